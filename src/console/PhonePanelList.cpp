// The status page's panel list: chain in display order, grid placement, reorder, layout file.
#include "console/PhonePanelList.h"

#include <QFile>
#include <QSaveFile>

#include "console/PanelLayoutFile.h"

namespace console {

namespace {
TLayoutResult LayoutFailure(const QString& error) {
    TLayoutResult r;
    r.Ok = false;
    r.Error = error;
    return r;
}
// A note keeps Ok true and carries its text in Error, so callers must test Ok, not whether Error
// is empty.
TLayoutResult LayoutNote(const QString& note) {
    TLayoutResult r;
    r.Error = note;
    return r;
}
}  // namespace

TPhonePanelList::TPhonePanelList(IPhonePanelView& view, core::TStateColors& stateColors,
                                 TPanelGeometry geometry)
    : view_(view), stateColors_(stateColors), geometry_(geometry) {
    // The sentinels are marked listed and point at each other, which makes an empty chain
    // head.Next == kTail. Because kTail is listed, InsertBefore(index, kTail) in Add can append.
    items_[kHead].Listed = true;
    items_[kHead].Next = kTail;
    items_[kTail].Listed = true;
    items_[kTail].Prev = kHead;
}

TPhonePanelItem* TPhonePanelList::Item(int index) {
    // The sentinel slots 1024 and 1025 fail IsPortIndex, so Item never exposes them.
    return IsPortIndex(index) ? &items_[size_t(index)] : nullptr;
}

const TPhonePanelItem* TPhonePanelList::Item(int index) const {
    return IsPortIndex(index) ? &items_[size_t(index)] : nullptr;
}

QList<int> TPhonePanelList::Order() const {
    QList<int> order;
    for (int i = items_[kHead].Next; i != kTail; i = items_[size_t(i)].Next) order.append(i);
    return order;
}

QPoint TPhonePanelList::VisiblePosition(int index) const {
    const TPhonePanelItem* item = Item(index);
    // An index outside 0..1023 gives (0, 0).
    if (!item) return {};
    return QPoint(item->X, item->Y) - view_.ScrollPosition();
}

void TPhonePanelList::ComputeColumns() {
    // Integer division gives whole columns only; e.g. width 500 and a pitch of 92 give 5 columns,
    // and a width under 92 gives 0.
    columns_ = view_.ContainerWidth() / (geometry_.PanelWidth + geometry_.HGap);
}

// Position of the entry that follows `prev` in the chain. The row step includes OriginY, and the
// last-column test is an equality, so with no whole column (Columns 0) all panels stay in one row.
QPoint TPhonePanelList::PlaceAfter(int prev) const {
    const TPanelGeometry& g = geometry_;
    if (prev == kHead) return {g.OriginX, g.OriginY};
    const TPhonePanelItem& p = items_[size_t(prev)];
    const int pitch = g.PanelWidth + g.HGap;
    // With 5 columns the last column sits at X = 4 * 92 + 4 = 372. The next panel starts a new row
    // at OriginX, with Y = p.Y + 4 + 57 + 4, e.g. from 4 to 69.
    if (p.X == (columns_ - 1) * pitch + g.OriginX)
        return {g.OriginX, p.Y + g.OriginY + g.PanelHeight + g.VGap};
    return {p.X + pitch, p.Y};
}

void TPhonePanelList::Relayout() {
    ComputeColumns();
    // The walk must go from the head, because each position is derived from the predecessor's
    // position, which was just updated.
    for (int i = items_[kHead].Next; i != kTail; i = items_[size_t(i)].Next) {
        TPhonePanelItem& item = items_[size_t(i)];
        const QPoint pos = PlaceAfter(item.Prev);
        item.X = pos.x();
        item.Y = pos.y();
        view_.PlacePanel(i, item.X, item.Y);
    }
}

void TPhonePanelList::Add(int index) {
    // Only the new panel is placed; the others keep their places, even if the recomputed column
    // count has changed.
    ComputeColumns();
    if (!IsPortIndex(index)) return;
    TPhonePanelItem& item = items_[size_t(index)];
    if (item.Listed) return;
    // Inserting before the tail appends, and the panel is created before it is placed.
    InsertBefore(index, kTail);
    view_.CreatePanel(index);
    const QPoint pos = PlaceAfter(item.Prev);
    item.X = pos.x();
    item.Y = pos.y();
    view_.PlacePanel(index, item.X, item.Y);
}

void TPhonePanelList::Move(int source, int target) {
    if (source == target || !IsPortIndex(source) || !IsPortIndex(target)) return;
    const TPhonePanelItem& s = items_[size_t(source)];
    const TPhonePanelItem& t = items_[size_t(target)];
    if (!s.Listed || !t.Listed) return;
    // Every panel sits at its logical position in the scrolled content, so comparing logical
    // positions is comparing what the user sees.
    const bool before = t.Y < s.Y || (t.Y == s.Y && t.X < s.X);
    // InsertBefore and InsertAfter overwrite the source's links without touching its old
    // neighbours. Unlinking first rejoins those neighbours; without it they would still point at
    // the source.
    Unlink(source);
    if (before)
        InsertBefore(source, target);
    else
        InsertAfter(source, target);
    Relayout();
}

void TPhonePanelList::Remove(int index) {
    if (!IsPortIndex(index) || !items_[size_t(index)].Listed) return;
    Unlink(index);
    // There is no relayout here, so gaps stay until a Relayout.
    view_.FreePanel(index);
}

void TPhonePanelList::Clear() {
    while (items_[kHead].Next != kTail) Remove(items_[kHead].Next);
}

void TPhonePanelList::Prune(const QSet<int>& reported) {
    for (int i = items_[kHead].Next; i != kTail;) {
        // Next is saved first because Remove resets the entry's links to -1.
        const int next = items_[size_t(i)].Next;
        if (!reported.contains(i)) Remove(i);
        i = next;
    }
    Relayout();
}

void TPhonePanelList::InsertBefore(int i, int j) {
    TPhonePanelItem& b = items_[size_t(j)];
    // If the anchor is not in the chain, nothing happens, and entry i keeps its old links.
    if (!b.Listed) return;
    TPhonePanelItem& a = items_[size_t(i)];
    const int p = b.Prev;
    items_[size_t(p)].Next = i;
    a.Prev = p;
    a.Next = j;
    a.Listed = true;
    b.Prev = i;
}

void TPhonePanelList::InsertAfter(int i, int j) {
    TPhonePanelItem& b = items_[size_t(j)];
    if (!b.Listed) return;
    TPhonePanelItem& a = items_[size_t(i)];
    const int n = b.Next;
    b.Next = i;
    a.Prev = j;
    a.Next = n;
    a.Listed = true;
    items_[size_t(n)].Prev = i;
}

void TPhonePanelList::Unlink(int i) {
    TPhonePanelItem& a = items_[size_t(i)];
    if (!a.Listed) return;
    items_[size_t(a.Prev)].Next = a.Next;
    items_[size_t(a.Next)].Prev = a.Prev;
    // -1 marks an entry that is in no chain.
    a.Prev = -1;
    a.Next = -1;
    a.Listed = false;
}

TLayoutResult TPhonePanelList::LoadLayout(const QString& fileName) {
    QFile file(fileName);
    if (!file.exists()) {
        // Nothing to overwrite: a later save may create the file.
        loaded_ = true;
        return LayoutNote(QStringLiteral("布局文件 %1 不存在").arg(fileName));
    }
    // On an open failure neither loaded_ nor damaged_ is set, so a later SaveLayout writes nothing
    // over the file.
    if (!file.open(QIODevice::ReadOnly))
        return LayoutFailure(
            QStringLiteral("打开布局文件 %1 失败: %2").arg(fileName, file.errorString()));
    QString error;
    const auto layout = ParsePanelLayout(file.readAll(), &error);
    if (!layout) {
        // loaded_ is left unchanged, while damaged_ lets SaveLayout move the file aside before
        // writing.
        damaged_ = true;
        TLayoutResult r =
            LayoutFailure(QStringLiteral("布局文件 %1 无法读取: %2").arg(fileName, error));
        r.Damaged = true;
        return r;
    }
    loaded_ = true;
    damaged_ = false;
    // Up to nine colours are copied, each into the slot of its attribute's state. Colours after
    // the first gap keep their current values.
    for (qsizetype k = 0; k < layout->Colors.size(); ++k)
        stateColors_[size_t(kLayoutColorAttrs[size_t(k)].State)] = core::TColor(layout->Colors[k]);
    // The count covers panel elements with a bad ID and IDs outside 0..1023. A duplicate ID is
    // dropped silently by Add and is not counted.
    int ignored = layout->SkippedPanels;
    for (int id : layout->PanelIds) {
        if (IsPortIndex(id))
            Add(id);
        else
            ++ignored;
    }
    if (ignored > 0)
        return LayoutNote(
            QStringLiteral("布局文件 %1: 忽略 %2 个面板项").arg(fileName).arg(ignored));
    return {};
}

TLayoutResult TPhonePanelList::SaveLayout(const QString& fileName) {
    // Without a load or a damaged file, this returns Ok and writes nothing.
    if (!loaded_ && !damaged_) return {};
    QString keptAs;
    if (damaged_ && QFile::exists(fileName)) {
        keptAs = fileName + QStringLiteral(".damaged");
        for (int n = 1; QFile::exists(keptAs); ++n)
            keptAs = fileName + QStringLiteral(".damaged.%1").arg(n);
        // If the rename fails, damaged_ stays set, so the next save tries the move again.
        if (!QFile::rename(fileName, keptAs))
            return LayoutFailure(
                QStringLiteral("损坏的布局文件 %1 未能改名为 %2").arg(fileName, keptAs));
    }
    // Once the damaged file has been moved aside, later saves write normally and never rename
    // again.
    damaged_ = false;
    loaded_ = true;
    std::array<int32_t, 9> colors{};
    for (size_t k = 0; k < kLayoutColorAttrs.size(); ++k)
        colors[k] = int32_t(stateColors_[size_t(kLayoutColorAttrs[k].State)]);
    QList<TLayoutPanel> panels;
    for (int i : Order()) {
        // The saved left and top are visible positions, with the scroll taken off. LoadLayout
        // reads only the IDs and places the panels by their order.
        const QPoint pos = VisiblePosition(i);
        panels.append({i, pos.x(), pos.y()});
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return LayoutFailure(
            QStringLiteral("打开布局文件 %1 失败: %2").arg(fileName, file.errorString()));
    file.write(FormatPanelLayout(colors, panels));
    if (!file.commit())
        return LayoutFailure(
            QStringLiteral("写入布局文件 %1 失败: %2").arg(fileName, file.errorString()));
    TLayoutResult done;
    done.KeptAs = keptAs;
    return done;
}

}  // namespace console
