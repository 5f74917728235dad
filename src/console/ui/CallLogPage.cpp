// Shows the console's call log by kind of call, calls back, redials and deletes rows.
#include "console/ui/CallLogPage.h"

#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/LogSink.h"

namespace console {

namespace {

// Fills four tabbed lists from the latest 100 call-log rows and acts on the selected row. Reload
// copies the store's rows into rows_ in reverse order and uses Shows to decide which tabs list
// each row, by its state. Each item carries its row ID under Qt::UserRole. CurrentRecord maps a
// list's current item back into rows_ by that ID, and CallBack and DeleteCurrent both work from
// it. A successful delete reloads every list.
bool Shows(int tab, int state) {
    switch (tab) {
        case TCallLogPage::kLatestIncoming:
            return state == static_cast<int>(TConCallState::Missed) ||
                   state == static_cast<int>(TConCallState::Answered);
        case TCallLogPage::kMissed:
            return state == static_cast<int>(TConCallState::Missed);
        case TCallLogPage::kAnswered:
            return state == static_cast<int>(TConCallState::Answered);
        case TCallLogPage::kDialled:
            return state == static_cast<int>(TConCallState::Dialled);
    }
    return false;
}

}  // namespace

TCallLogPage::TCallLogPage(TConRecordsStore& store, platform::ILogSink& log, QWidget* parent)
    : QWidget(parent), store_(store), log_(log) {
    tabs_ = new QTabWidget(this);
    // The title order must match the Tab values 0 to 3, because the loop index is cast to Tab.
    const char* const titles[] = {"最新来电", "未接来电", "已接来电", "已拨电话"};
    for (int t = 0; t < 4; ++t) {
        auto* list = new QListWidget(tabs_);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(
            list, &QWidget::customContextMenuRequested, this, [this, list, t](const QPoint& at) {
                // The menu is built anew for each request: "重拨" on the dialled tab, "回叫"
                // elsewhere. Both actions go through that tab's current item.
                QMenu menu(this);
                const Tab tab = static_cast<Tab>(t);
                menu.addAction(tab == kDialled ? QStringLiteral("重拨") : QStringLiteral("回叫"),
                               this, [this, tab] { CallBack(tab); });
                menu.addAction(QStringLiteral("删除"), this, [this, tab] { DeleteCurrent(tab); });
                menu.exec(list->viewport()->mapToGlobal(at));
            });
        connect(list, &QListWidget::itemDoubleClicked, this,
                [this, t] { CallBack(static_cast<Tab>(t)); });
        lists_[static_cast<size_t>(t)] = list;
        tabs_->addTab(list, QString::fromUtf8(titles[t]));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
}

void TCallLogPage::Reload() {
    auto rows = store_.Latest(100);
    // On a failed read, rows_ and all four lists keep their previous contents.
    if (!rows.Ok()) {
        log_.DebugLog(QStringLiteral("通话记录读取失败: ") + rows.Error);
        return;
    }
    // If the store returns rows A, B, C, rows_ holds C, B, A, and every list shows its items in
    // that order.
    rows_.assign(rows.Value.rbegin(), rows.Value.rend());
    for (int t = 0; t < 4; ++t) {
        QListWidget* list = lists_[static_cast<size_t>(t)];
        list->clear();
        for (size_t i = 0; i < rows_.size(); ++i) {
            const TConRecord& r = rows_[i];
            // A row can appear in two lists: a missed call shows under both 最新来电 and 未接来电. A row
            // whose state is none of the three known ones is listed nowhere.
            if (!Shows(t, r.State)) continue;
            auto* item =
                new QListWidgetItem(r.DateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                        QStringLiteral("  ") + r.TelNos,
                                    list);
            // The ID, not a position, is stored because each list holds only a subset of rows_. A
            // list index would not match a rows_ index.
            item->setData(Qt::UserRole, r.ID);
        }
    }
}

const TConRecord* TCallLogPage::CurrentRecord(Tab tab) const {
    const QListWidgetItem* item = List(tab)->currentItem();
    if (!item) return nullptr;
    const int id = item->data(Qt::UserRole).toInt();
    // This is a linear search over at most 100 rows. The returned pointer is valid only until the
    // next Reload reassigns rows_.
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const TConRecord& r) { return r.ID == id; });
    return it != rows_.end() ? &*it : nullptr;
}

void TCallLogPage::CallBack(Tab tab) {
    const TConRecord* r = CurrentRecord(tab);
    if (r && !r->TelNos.isEmpty() && r->TelNos != QStringLiteral("?"))
        emit DialRequested(r->TelNos);
}

void TCallLogPage::DeleteCurrent(Tab tab) {
    const TConRecord* r = CurrentRecord(tab);
    if (!r) return;
    // On failure, the row stays in rows_ and the lists. On success, Reload reads the table again,
    // so the row leaves all four lists.
    if (const core::DbStatus s = store_.Delete(r->ID); !s.Ok()) {
        log_.DebugLog(QStringLiteral("通话记录删除失败: ") + s.Error);
        return;
    }
    Reload();
}

}  // namespace console
