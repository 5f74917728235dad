// The port manager's view of the status page built on the panel list: entries are added, filled,
// painted and pruned here; only the widgets (panel looks, refresh button, dialogs) are left to the
// window.
#pragma once

#include <QList>

#include "console/ConsoleView.h"
#include "console/PanelPainter.h"
#include "console/PhonePanelList.h"

namespace console {

// The widgets of the status page and the port dialogs. Main thread only.
class IPortWidgets {
  public:
    virtual ~IPortWidgets() = default;
    // Shows the looks of the panel of `port` (texts, colour, status-button glyph).
    virtual void ShowPanel(int port, const TPanelAppearance& looks) = 0;
    virtual void SetRefreshEnabled(bool enabled) = 0;
    virtual void ClearClassList() = 0;
    virtual void AppendClassLine(const QString& line) = 0;
    virtual void SetWakeupDialog(const QDate& date, const QString& hour, const QString& minute,
                                 int switchItem) = 0;
};

class TPanelPortView final : public IPortView {
  public:
    // The list, colours and widgets must outlive this view.
    TPanelPortView(TPhonePanelList& panels, const TStateColors& colors, IPortWidgets& widgets)
        : panels_(panels), colors_(colors), widgets_(widgets) {}

    bool AddPanel(int port) override;
    void PaintExtension(const TExtensionItem& item) override;
    void PaintTrunk(const TExtensionItem& item) override;
    void ClearPortIds() override { portIds_.clear(); }
    void AppendPortId(int port) override { portIds_.append(port); }
    void PrunePanels() override;
    void SetRefreshEnabled(bool enabled) override { widgets_.SetRefreshEnabled(enabled); }
    void ClearClassList() override { widgets_.ClearClassList(); }
    void AppendClassLine(const QString& line) override { widgets_.AppendClassLine(line); }
    void SetWakeupDialog(const QDate& date, const QString& hour, const QString& minute,
                         int switchItem) override {
        widgets_.SetWakeupDialog(date, hour, minute, switchItem);
    }
    void SetPanelLevel(int port, int level) override;

    // The hidden list of port indices reported in the current walk ("PortsID_ComboBox").
    const QList<int>& PortIds() const { return portIds_; }

  private:
    TPhonePanelList& panels_;
    const TStateColors& colors_;
    IPortWidgets& widgets_;
    QList<int> portIds_;
};

}  // namespace console
