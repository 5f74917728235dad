// The console's extension status page "分机状态": toolbar, colour legend (TStatusLegend), the grid
// of status panels with its drag-and-drop order and layout file, the panels' menu (TPanelMenu,
// acting through TPanelActions), the status button and the two dialogs they open.
#pragma once

#include <QColor>
#include <QIcon>
#include <QMap>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

#include "console/ConsoleView.h"
#include "console/PanelPainter.h"
#include "console/PhonePanelList.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

class QMenu;
class QPushButton;
class QScrollArea;

namespace console {

class TCallControl;
class TPanelActions;
class TPortManager;
class THintForm;
class TMoringCallForm;
class TPanelMenu;
class TPhonePanelWidget;
class TStatusLegend;

// Main thread only. The page fills the panels the port manager reports and sends the user's
// actions through the port manager and the call-control commands once they are attached.
class TStatusPage : public QWidget, public IPortView, private IPhonePanelView {
    Q_OBJECT
  public:
    // `colors` (the state colours) and the sinks outlive the page. `layoutFile` is the layout
    // file's path, `errorGlyphFile` the picture of a faulty trunk.
    TStatusPage(core::TStateColors& colors, platform::INotifier& notifier, platform::ILogSink& log,
                QString layoutFile, QString errorGlyphFile, QWidget* parent = nullptr);
    ~TStatusPage() override;

    // The console logic, once it exists (it is built with this page as its port view).
    void Attach(TPortManager& ports, TCallControl& calls);

    TPhonePanelList& Panels() { return list_; }
    THintForm& HintForm() { return *hint_; }
    TMoringCallForm& MoringCallForm() { return *moring_; }
    TPhonePanelWidget* PanelWidget(int index) const { return panels_.value(index); }

    // IPortView
    bool AddPanel(int port) override;
    void PaintExtension(const TExtensionItem& item) override;
    void PaintTrunk(const TExtensionItem& item) override;
    void ClearPortIds() override { reported_.clear(); }
    void AppendPortId(int port) override { reported_.insert(port); }
    void PrunePanels() override { list_.Prune(reported_); }
    void SetRefreshEnabled(bool enabled) override;
    void ClearClassList() override;
    void AppendClassLine(const QString& line) override;
    void SetWakeupDialog(const QDate& date, const QString& hour, const QString& minute,
                         int switchItem) override;
    void SetPanelLevel(int port, int level) override;

    // "装载布局" then "刷新状态", as after each successful login.
    void LoadPanelsAndRefresh();
    void LoadLayout();
    void SaveLayout();
    void Refresh();
    // The host button shows the address of the latest console login.
    void SetHostIP(const QString& host);
    // Bit 4 of the rights word bars "应用..." and "中继复位".
    void ApplyConsoleRights(uint16_t rights);
    // The name on a trunk's panel, for the no-disturb call announcement.
    std::optional<QString> TrunkPanelName(int port) const;
    // Where a legend colour is chosen (a colour dialog in service); invalid: cancelled.
    void SetColorChooser(std::function<QColor(const QColor&)> chooser);
    // Double-click on the legend panel of `state`.
    void ChooseLegendColor(int state);
    QColor LegendColor(int state) const;

    // The wheel anywhere over `area` (the console panel) scrolls the status panels, 10 pixels a
    // notch.
    void RouteWheelFrom(QWidget* area);

    // Called by the panels.
    void PrepareMenu(int index);
    void PopupMenuFor(int index, const QPoint& globalPos);
    void DropPanel(int source, int target);
    void StatusButtonClicked(int index);
    QMenu* PanelMenu() const;

  signals:
    // The host button: open the login window on its network page.
    void HostButtonClicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // IPhonePanelView
    int ContainerWidth() const override;
    QPoint ScrollPosition() const override;
    void CreatePanel(int index) override;
    void FreePanel(int index) override;
    void PlacePanel(int index, int x, int y) override;

    QIcon Glyph(PanelGlyph glyph);
    void Paint(int index, const TPanelAppearance& look);
    void MenuCall();
    void MenuTransfer();
    void MenuWakeup();
    void MenuResetTrunk();

    core::TStateColors& colors_;
    platform::INotifier& notifier_;
    platform::ILogSink& log_;
    const QString layoutFile_;
    const QString errorGlyphFile_;
    TPhonePanelList list_;
    TPortManager* ports_ = nullptr;
    std::unique_ptr<TPanelActions> actions_;
    QSet<int> reported_;
    QSet<QObject*> wheelAreas_;
    QMap<int, TPhonePanelWidget*> panels_;
    QMap<PanelGlyph, QIcon> glyphs_;
    bool damageReported_ = false;  // the damaged layout file was told to the operator
    int menuPort_ = -1;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* host_ = nullptr;
    TStatusLegend* legend_ = nullptr;
    TPanelMenu* menu_ = nullptr;
    THintForm* hint_ = nullptr;
    TMoringCallForm* moring_ = nullptr;
};

}  // namespace console
