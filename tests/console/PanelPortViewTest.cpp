// An extension walk through the port manager fills the real panel list: entries added in place,
// their fields set, their looks shown, unreported panels pruned.
#include <gtest/gtest.h>

#include <QMap>

#include "ConsoleRig.h"
#include "console/PanelPortView.h"

using namespace console;
using namespace console::test;

namespace {

class PanelsOnly : public IPhonePanelView {
  public:
    QMap<int, QPoint> live;
    int ContainerWidth() const override { return 400; }
    QPoint ScrollPosition() const override { return {}; }
    void CreatePanel(int index) override { live.insert(index, {}); }
    void FreePanel(int index) override { live.remove(index); }
    void PlacePanel(int index, int x, int y) override { live[index] = {x, y}; }
};

class Widgets : public IPortWidgets {
  public:
    QMap<int, TPanelAppearance> shown;
    bool refresh = true;
    void ShowPanel(int port, const TPanelAppearance& looks) override { shown[port] = looks; }
    void SetRefreshEnabled(bool e) override { refresh = e; }
    void ClearClassList() override {}
    void AppendClassLine(const QString&) override {}
    void SetWakeupDialog(const QDate&, const QString&, const QString&, int) override {}
};

QByteArray Item(int16_t index, int16_t kind, int8_t level, const char* number) {
    return BuildExtensionItem(9, TExtensionItem{1, index, kind, 0, number, "n", level, 1});
}

}  // namespace

TEST(PanelPortViewTest, WalkFillsAndPrunesThePanelList) {
    ConsoleRig rig;
    rig.LogIn();
    PanelsOnly panelView;
    TStateColors colors = InitialStateColors();
    TPhonePanelList list(panelView, colors);
    list.Add(3);  // a panel from the saved layout that the exchange no longer reports
    list.Add(1);  // and one it does: it keeps its place
    Widgets widgets;
    TPanelPortView view(list, colors, widgets);
    TPortManager pm(rig.sender, view, rig.view, rig.prompter, rig.notifier, rig.records, rig.clock,
                    rig.log);
    pm.StartExtensionWalk();
    EXPECT_FALSE(widgets.refresh);
    pm.OnExtensionListItem(Item(0, 1, 2, "8000"));
    pm.OnExtensionListItem(Item(1, 5, 7, "T1"));
    pm.OnExtensionListItem(Item(2, 3, 0, "x"));
    pm.OnExtensionListItem(Item(-1, 0, 0, ""));
    EXPECT_EQ(list.Order(), (QList<int>{1, 0}));
    EXPECT_EQ(panelView.live.keys(), (QList<int>{0, 1}));
    EXPECT_EQ(view.PortIds(), (QList<int>{0, 1}));
    EXPECT_EQ(list.Item(0)->Kind, 1);
    EXPECT_EQ(list.Item(0)->Number, "8000");
    EXPECT_EQ(list.Item(0)->Level, 2);
    EXPECT_EQ(list.Item(1)->Kind, 5);
    EXPECT_EQ(list.Item(1)->Level, 0);  // a trunk item never sets the level
    EXPECT_EQ(widgets.shown.value(0).NumberText, PaintExtension("8000", 0, "n", 1, colors).NumberText);
    EXPECT_EQ(widgets.shown.value(1).Glyph, PaintTrunk("T1", 0, "n", colors).Glyph);
    EXPECT_TRUE(widgets.refresh);

    // A successful level change lands on the entry.
    pm.Level = 4;
    pm.OnServiceLevelReply(BuildMarkedReply(pbx::MsgType::ServiceLevel, 9, 1, 0, "000000"));
    EXPECT_EQ(list.Item(0)->Level, 4);
}
