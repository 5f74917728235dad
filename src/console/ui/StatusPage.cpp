// The extension status page: toolbar, the grid of status panels, and what their menu and status
// button open.
#include "console/ui/StatusPage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "console/ConsoleMsgs.h"
#include "console/PanelActions.h"
#include "console/PortManager.h"
#include "console/ui/HintForm.h"
#include "console/ui/MoringCallForm.h"
#include "console/ui/PanelColors.h"
#include "console/ui/PanelMenu.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusLegend.h"

namespace console {

namespace {

// The kind a trunk's list entry holds; trunks get no status hint and are the only panels
// TrunkPanelName answers for.
constexpr int kTrunkKind = 5;
// The rights bit that, when set, bars the hint's apply button and the menu's trunk reset.
constexpr uint16_t kRightsNoTrunkReset = 0x10;

// The object name lets style sheets and lookups find the button.
QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Small drawn pictures for the status button: a handset mark in the login colour, a cross for
// do-not-disturb, a line for a trunk.
QIcon DrawGlyph(PanelGlyph glyph) {
    // A transparent fill lets the button behind show around the drawn mark.
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Trunk glyphs ignore the login flags; the other glyphs are a green circle when logged in,
    // grey otherwise, with a red slash over it for do-not-disturb.
    const bool trunk = glyph == PanelGlyph::Trunk || glyph == PanelGlyph::TrunkError;
    const bool on = glyph == PanelGlyph::LoginOn || glyph == PanelGlyph::LoginOnNoDisturb;
    const bool dnd =
        glyph == PanelGlyph::LoginOnNoDisturb || glyph == PanelGlyph::LoginOffNoDisturb;
    if (trunk) {
        p.setPen(QPen(glyph == PanelGlyph::TrunkError ? Qt::red : Qt::darkBlue, 2));
        p.drawLine(2, 8, 14, 8);
        p.drawLine(4, 4, 4, 12);
        p.drawLine(12, 4, 12, 12);
    } else {
        p.setBrush(on ? QColor(0, 160, 0) : QColor(128, 128, 128));
        p.setPen(Qt::NoPen);
        p.drawEllipse(3, 3, 10, 10);
    }
    if (dnd) {
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(3, 3, 13, 13);
    }
    return QIcon(pix);
}

}  // namespace

TStatusPage::TStatusPage(core::TStateColors& colors, platform::INotifier& notifier,
                         platform::ILogSink& log, QString layoutFile, QString errorGlyphFile,
                         QWidget* parent)
    : QWidget(parent),
      colors_(colors),
      notifier_(notifier),
      log_(log),
      layoutFile_(std::move(layoutFile)),
      errorGlyphFile_(std::move(errorGlyphFile)),
      list_(static_cast<IPhonePanelView&>(*this), colors) {
    setObjectName(QStringLiteral("PhoneStatus_Page"));
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 2, 2, 2);
    auto* save = Button(QStringLiteral("保存布局"), "savePhones_tefxButton", bar);
    refresh_ = Button(QStringLiteral("刷新状态"), "RefrshPhones_tefxButton", bar);
    host_ = Button(QStringLiteral("主机IP:"), "HostIP_tefxButton", bar);
    auto* clear = Button(QStringLiteral("清空布局"), "clearPhonePanel_tefxButton", bar);
    auto* load = Button(QStringLiteral("装载布局"), "LoadPhones_tefxButton", bar);
    // Clear and load are built and connected below but never added to the bar's layout and are
    // hidden, so only save, refresh and host show.
    clear->hide();
    load->hide();
    for (QWidget* w : {static_cast<QWidget*>(save), static_cast<QWidget*>(refresh_),
                       static_cast<QWidget*>(host_)})
        barLayout->addWidget(w);
    barLayout->addStretch();
    // The legend on a row of its own, so that the console fits a 1280-pixel-wide screen.
    legend_ = new TStatusLegend(colors_, this);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("TeScrollBox1"));
    // Not resizable: content_ keeps the size PlacePanel gives it, so the scroll bars appear once
    // panels reach past the viewport.
    scroll_->setWidgetResizable(false);
    scroll_->verticalScrollBar()->setSingleStep(10);
    content_ = new QWidget;
    scroll_->setWidget(content_);
    // Viewport resizes make the list relay its panels; wheel events over the viewport are handled
    // in eventFilter.
    scroll_->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(legend_);
    layout->addWidget(scroll_, 1);

    // Each menu choice acts on menuPort_, which PrepareMenu sets before the menu opens.
    menu_ = new TPanelMenu(this);
    connect(menu_, &TPanelMenu::CallChosen, this, &TStatusPage::MenuCall);
    connect(menu_, &TPanelMenu::TransferChosen, this, &TStatusPage::MenuTransfer);
    connect(menu_, &TPanelMenu::WakeupChosen, this, &TStatusPage::MenuWakeup);
    connect(menu_, &TPanelMenu::ResetTrunkChosen, this, &TStatusPage::MenuResetTrunk);

    hint_ = new THintForm(this);
    moring_ = new TMoringCallForm(this);

    connect(save, &QPushButton::clicked, this, &TStatusPage::SaveLayout);
    connect(load, &QPushButton::clicked, this, &TStatusPage::LoadLayout);
    connect(clear, &QPushButton::clicked, this, [this] { list_.Clear(); });
    connect(refresh_, &QPushButton::clicked, this, &TStatusPage::Refresh);
    connect(host_, &QPushButton::clicked, this, &TStatusPage::HostButtonClicked);
    // The hint and wake-up forms act through actions_, which exists only after Attach; requests
    // made before it are dropped.
    connect(hint_, &THintForm::LevelRequested, this, [this](int port, int level) {
        if (actions_) actions_->SetServiceLevel(port, level);
    });
    connect(moring_, &TMoringCallForm::SetRequested, this, [this](const QDate& d, int h, int m) {
        if (actions_) actions_->SetWakeup(d, h, m);
    });
    connect(moring_, &TMoringCallForm::CancelRequested, this, [this] {
        if (actions_) actions_->CancelWakeup();
    });
}

TStatusPage::~TStatusPage() = default;

// A second Attach replaces the actions with new ones built on the new managers.
void TStatusPage::Attach(TPortManager& ports, TCallControl& calls) {
    ports_ = &ports;
    actions_ = std::make_unique<TPanelActions>(calls, ports, notifier_);
}

void TStatusPage::SetColorChooser(std::function<QColor(const QColor&)> chooser) {
    legend_->SetChooser(std::move(chooser));
}

void TStatusPage::ChooseLegendColor(int state) { legend_->Choose(state); }

QColor TStatusPage::LegendColor(int state) const { return legend_->Color(state); }

bool TStatusPage::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        // The relayout reads ContainerWidth, which is the viewport's new width.
        list_.Relayout();
    } else if (event->type() == QEvent::Wheel && scroll_ &&
               (watched == scroll_->viewport() || wheelAreas_.contains(watched))) {
        // A standard wheel notch is 120 units of angleDelta; integer division drops part notches,
        // so y = 240 scrolls 20 pixels up, while a touchpad step of 60 gives 0 and scrolls
        // nothing, yet is still consumed.
        const int notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
        QScrollBar* bar = scroll_->verticalScrollBar();
        // A positive delta (wheel turned away) lowers the value and shows content nearer the top;
        // QScrollBar clamps the value to its range.
        bar->setValue(bar->value() - 10 * notches);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TStatusPage::RouteWheelFrom(QWidget* area) {
    // An area already routed is skipped so its filter is not installed twice.
    if (!area || wheelAreas_.contains(area)) return;
    wheelAreas_.insert(area);
    area->installEventFilter(this);
    // Dropping the area when it is destroyed keeps wheelAreas_ from holding a dead pointer.
    connect(area, &QObject::destroyed, this, [this, area] { wheelAreas_.remove(area); });
}

int TStatusPage::ContainerWidth() const { return scroll_->viewport()->width(); }

QPoint TStatusPage::ScrollPosition() const {
    return {scroll_->horizontalScrollBar()->value(), scroll_->verticalScrollBar()->value()};
}

void TStatusPage::CreatePanel(int index) {
    // The panel is a child of content_, so it scrolls with it; panels_ maps the list index to its
    // widget.
    auto* panel = new TPhonePanelWidget(index, *this, content_);
    panels_.insert(index, panel);
    panel->show();
}

void TStatusPage::FreePanel(int index) {
    // The panel may be inside its own drag or menu: free it once control is back in the loop.
    if (TPhonePanelWidget* panel = panels_.take(index)) {
        panel->hide();
        panel->deleteLater();
    }
}

void TStatusPage::PlacePanel(int index, int x, int y) {
    TPhonePanelWidget* panel = panels_.value(index);
    if (!panel) return;
    panel->move(x, y);
    // The content's height only grows here: with content 200 high, a 40-pixel panel placed at y =
    // 300 makes it 344; the width is at least the viewport's.
    const int width = std::max(ContainerWidth(), x + panel->width());
    const int height = std::max(content_->height(), y + panel->height() + 4);
    content_->resize(width, height);
}

bool TStatusPage::AddPanel(int port) {
    // Add may leave the port unlisted; the answer tells the caller whether it is listed now.
    list_.Add(port);
    const TPhonePanelItem* item = list_.Item(port);
    return item && item->Listed;
}

QIcon TStatusPage::Glyph(PanelGlyph glyph) {
    auto it = glyphs_.find(glyph);
    if (it != glyphs_.end()) return *it;
    QIcon icon;
    if (glyph == PanelGlyph::TrunkError) {
        QPixmap pix(errorGlyphFile_);
        if (!pix.isNull()) {
            icon = QIcon(pix);
        } else {
            // A missing picture must not stop the extension walk: draw one instead.
            log_.DebugLog(QStringLiteral("中继故障图标 %1 无法读取").arg(errorGlyphFile_));
        }
    }
    // Every glyph but a readable trunk-fault picture is drawn.
    if (icon.isNull()) icon = DrawGlyph(glyph);
    glyphs_.insert(glyph, icon);
    return icon;
}

void TStatusPage::Paint(int index, const TPanelAppearance& look) {
    // An index with no panel widget is ignored.
    if (TPhonePanelWidget* panel = panels_.value(index))
        panel->Paint(look, ToQColor(look.Color, palette()), Glyph(look.Glyph));
}

void TStatusPage::PaintExtension(const TExtensionItem& item) {
    TPhonePanelItem* entry = list_.Item(item.index);
    if (!entry) return;
    // Kind, number, state and level are kept in the list entry for the menu, the status button and
    // TrunkPanelName; an unknown index is neither stored nor painted.
    entry->Kind = item.kind;
    entry->Number = item.number;
    entry->State = item.state;
    entry->Level = item.level;
    Paint(item.index,
          console::PaintExtension(item.number, item.state, item.name, item.flags, colors_));
}

void TStatusPage::PaintTrunk(const TExtensionItem& item) {
    TPhonePanelItem* entry = list_.Item(item.index);
    if (!entry) return;
    // A trunk's level is not touched and keeps whatever the entry held.
    entry->Kind = item.kind;
    entry->Number = item.number;
    entry->State = item.state;
    Paint(item.index, console::PaintTrunk(item.number, item.state, item.name, colors_));
}

void TStatusPage::SetRefreshEnabled(bool enabled) { refresh_->setEnabled(enabled); }
void TStatusPage::ClearClassList() { hint_->ClearClassList(); }
void TStatusPage::AppendClassLine(const QString& line) { hint_->AppendClassLine(line); }

void TStatusPage::SetWakeupDialog(const QDate& date, const QString& hour, const QString& minute,
                                  int switchItem) {
    moring_->Fill(date, hour, minute, switchItem);
}

void TStatusPage::SetPanelLevel(int port, int level) {
    // Only the stored level changes; the next StatusButtonClicked shows it.
    if (TPhonePanelItem* entry = list_.Item(port)) entry->Level = level;
}

void TStatusPage::LoadLayout() {
    const TLayoutResult r = list_.LoadLayout(layoutFile_);
    // The error is logged each time; the damage balloon is shown again only after a save has
    // replaced the damaged file.
    if (!r.Error.isEmpty()) log_.DebugLog(r.Error);
    // Told once, not at every login; a balloon, as this runs while a message is being handled.
    if (r.Damaged && !damageReported_) {
        damageReported_ = true;
        notifier_.Balloon(
            QStringLiteral("信息提示"),
            QStringLiteral("布局文件已损坏,未能装载;\"保存布局\"将写入新的布局文件。"),
            platform::BoxIcon::Warning);
    }
    // The legend is redrawn from the state colours after the load.
    legend_->Refresh();
}

void TStatusPage::SaveLayout() {
    const TLayoutResult r = list_.SaveLayout(layoutFile_);
    if (!r.Ok) {
        log_.DebugLog(r.Error);
        notifier_.Balloon(QStringLiteral("信息提示"), QStringLiteral("保存布局失败!"),
                          platform::BoxIcon::Error);
    } else if (!r.KeptAs.isEmpty()) {
        damageReported_ = false;
        notifier_.Balloon(QStringLiteral("信息提示"),
                          QStringLiteral("已写入新的布局文件,损坏的文件保存为%1").arg(r.KeptAs),
                          platform::BoxIcon::Information);
    }
}

void TStatusPage::Refresh() {
    // Before Attach there is no port manager and nothing happens.
    if (ports_) ports_->StartExtensionWalk();
}

void TStatusPage::LoadPanelsAndRefresh() {
    // The layout first, so the walk finds the panels to fill.
    LoadLayout();
    Refresh();
}

void TStatusPage::SetHostIP(const QString& host) {
    host_->setText(QStringLiteral("主机IP:%1").arg(host));
    host_->setToolTip(QStringLiteral("点击登录:%1").arg(host));
}

void TStatusPage::ApplyConsoleRights(uint16_t rights) {
    // Bit 0x10 set bars both the hint's apply and the menu's trunk reset; clear allows both.
    const bool allowed = !(rights & kRightsNoTrunkReset);
    hint_->SetApplyEnabled(allowed);
    menu_->SetTrunkResetAllowed(allowed);
}

std::optional<QString> TStatusPage::TrunkPanelName(int port) const {
    const TPhonePanelItem* item = list_.Item(port);
    const TPhonePanelWidget* panel = panels_.value(port);
    // Only a trunk with both a list entry and a widget has a name; the text is what its panel
    // shows now.
    if (!item || !panel || item->Kind != kTrunkKind) return std::nullopt;
    return panel->NameLabel()->text();
}

void TStatusPage::PrepareMenu(int index) {
    // If the index has no list entry, menuPort_ still moves to it but the menu keeps its earlier
    // preparation, and the menu actions then find no item.
    menuPort_ = index;
    if (const TPhonePanelItem* item = list_.Item(index)) menu_->PrepareFor(item->Kind);
}

QMenu* TStatusPage::PanelMenu() const { return menu_; }

void TStatusPage::PopupMenuFor(int index, const QPoint& globalPos) {
    PrepareMenu(index);
    menu_->popup(globalPos);
}

void TStatusPage::DropPanel(int source, int target) { list_.Move(source, target); }

void TStatusPage::MenuCall() {
    const TPhonePanelItem* item = list_.Item(menuPort_);
    if (item && actions_) actions_->Call(*item);
}

void TStatusPage::MenuTransfer() {
    const TPhonePanelItem* item = list_.Item(menuPort_);
    if (item && actions_) actions_->Transfer(*item);
}

void TStatusPage::MenuWakeup() {
    const TPhonePanelItem* item = list_.Item(menuPort_);
    if (!item) return;
    moring_->SetExtension(item->Number);
    if (actions_) actions_->QueryWakeup(menuPort_);
    // open is window-modal and returns at once; the wake-up query's reply comes back through
    // SetWakeupDialog, which fills the open form.
    moring_->open();  // modal; the reply fills it while it is open
}

void TStatusPage::MenuResetTrunk() {
    if (actions_) actions_->ResetTrunk(menuPort_);
}

void TStatusPage::StatusButtonClicked(int index) {
    const TPhonePanelItem* item = list_.Item(index);
    TPhonePanelWidget* panel = panels_.value(index);
    // Trunks have no status hint.
    if (!item || !panel || item->Kind == kTrunkKind) return;
    // Beside the status button: right edge 20 pixels past the button, a little below the panel top.
    const QPoint button = panel->mapToGlobal(panel->StatusButton()->pos());
    const QPoint top = panel->mapToGlobal(QPoint(0, 0));
    // With the button at global x = 500 and a 200-wide hint, the hint's left is 320 and its right
    // edge 520; with the panel top at y = 100 and a 150-high hint, its top is 215.
    hint_->move(button.x() + 20 - hint_->width(), top.y() + hint_->height() - 35);
    hint_->ShowFor(index, item->Number, item->Level);
}

}  // namespace console
