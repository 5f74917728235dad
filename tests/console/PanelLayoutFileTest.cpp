// Tests of the status page's layout file: the exact text written, reading older files, the
// Loaded rule and the colour step.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "console/PanelLayoutFile.h"
#include "console/PhonePanelList.h"
#include "platform/GbkCodec.h"

using namespace core;

namespace {

using namespace console;

// The width is fixed at 300 and the scroll can be set, while panel creation and placement do
// nothing. Saved places therefore come only from the list's own layout arithmetic.
class NoWindow : public IPhonePanelView {
  public:
    QPoint scroll;
    int ContainerWidth() const override { return 300; }
    QPoint ScrollPosition() const override { return scroll; }
    void CreatePanel(int) override {}
    void FreePanel(int) override {}
    void PlacePanel(int, int, int) override {}
};

constexpr TPanelGeometry kGeom{50, 90, 10, 5, 2, 10};

// A file that cannot be opened reads as empty bytes, so a missing file compares like an empty one.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An ASSERT failure here returns only from this helper, and the calling test keeps running.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Members are built in declaration order. dir must exist before path uses it, and view and colors
// before list takes them. The tests change colors after the list is built and see the effect in
// the saved file and after loads.
struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath("PhonePanels.xml");
    NoWindow view;
    TStateColors colors = InitialStateColors();
    TPhonePanelList list{view, colors, kGeom};
};

TEST(PanelLayoutFileTest, SavedFileHasTheExactLayout) {
    Fixture f;
    // With colors[s] = 100+s, each number in the file shows its index. The attributes run index 1,
    // 7, 2, 3, 4, 5, 6, 0, 8, not in array order.
    for (size_t s = 0; s < f.colors.size(); ++s) f.colors[s] = TColor(100 + s);
    f.colors[1] = SystemColor(15);              // written as a negative number
    ASSERT_TRUE(f.list.LoadLayout(f.path).Ok);  // no file yet: a save may create it
    for (int i : {12, 3, 40, 7}) f.list.Add(i);
    // Moving 7 onto 3's place gives the written order 12, 7, 3, 40. The fourth panel then starts a
    // new row at left 2.
    f.list.Move(7, 3);
    // The vertical scroll of 20 shows up in the written Top values, -10 for the first row and 55
    // for the second.
    f.view.scroll = {0, 20};
    ASSERT_TRUE(f.list.SaveLayout(f.path).Ok);
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
        "<PhonePanels>\n"
        "  <PhonePanelsGrp1 name=\"Normal\" Color_IDLE=\"-16777201\" Color_Connect=\"107\" "
        "Color_CalledRing=\"102\" Color_BackCallRing=\"103\" Color_Dial=\"104\" "
        "Color_Oncall=\"105\" "
        "Color_Hurryup=\"106\" Color_OutService=\"100\" Color_Other=\"108\">\n"
        "    <PhonePanel ID=\"12\" left=\"2\" Top=\"-10\"/>\n"
        "    <PhonePanel ID=\"7\" left=\"102\" Top=\"-10\"/>\n"
        "    <PhonePanel ID=\"3\" left=\"202\" Top=\"-10\"/>\n"
        "    <PhonePanel ID=\"40\" left=\"2\" Top=\"55\"/>\n"
        "  </PhonePanelsGrp1>\n"
        "</PhonePanels>\n";
    // Comparing as std::string makes a mismatch print as readable text.
    EXPECT_EQ(ReadAll(f.path).toStdString(), expected.toStdString());
}

TEST(PanelLayoutFileTest, LoadRestoresOrderAndColoursNotSavedPlaces) {
    Fixture f;
    // An older file: CRLF, extra attributes and elements, places that disagree with the grid.
    WriteAll(f.path,
             "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
             "<PhonePanels>\r\n"
             " <PhonePanelsGrp1 name=\"Normal\" Color_IDLE=\"255\" Color_Connect=\"-16777192\" "
             "Color_CalledRing=\"3\" Color_BackCallRing=\"4\" Color_Dial=\"5\" Color_Oncall=\"6\" "
             "Color_Hurryup=\"7\" Color_OutService=\"8\" Color_Other=\"9\" extra=\"x\">\r\n"
             "  <PhonePanel ID=\"9\" left=\"500\" Top=\"500\"/>\r\n"
             "  <Note ID=\"11\">\xd6\xd0\xce\xc4</Note>\r\n"
             "  <PhonePanel ID=\"2\" left=\"0\" Top=\"0\" name=\"x\"/>\r\n"
             "  <PhonePanel ID=\"abc\"/>\r\n"
             "  <PhonePanel/>\r\n"
             "  <PhonePanel ID=\"1024\"/>\r\n"
             "  <PhonePanel ID=\"-1\"/>\r\n"
             "  <PhonePanel ID=\"9\"/>\r\n"
             "  <PhonePanel ID=\"0\"/>\r\n"
             " </PhonePanelsGrp1>\r\n"
             "</PhonePanels>\r\n");
    // Bad or repeated panel items are skipped but still count as success. The skip count is
    // reported in Error, and the repeated 9 is not added twice.
    const TLayoutResult result = f.list.LoadLayout(f.path);
    EXPECT_TRUE(result.Ok);
    EXPECT_TRUE(result.Error.contains(QStringLiteral("忽略 4 个面板项")))
        << result.Error.toStdString();
    EXPECT_TRUE(f.list.Loaded());
    EXPECT_EQ(f.list.Order(), QList<int>({9, 2, 0}));
    // Panel 9 is placed by the grid at X 2, not at the left="500" saved in the file.
    EXPECT_EQ(f.list.Item(9)->X, 2);
    EXPECT_EQ(f.colors[1], 255u);
    // Color_Connect -16777192 reads back as SystemColor(24). Writing SystemColor(15) gave
    // -16777201, the same offset from the same base.
    EXPECT_EQ(f.colors[7], SystemColor(24));
    // Color_OutService fills index 0 and Color_Other index 8, matching the save order.
    EXPECT_EQ(f.colors[0], 8u);
    EXPECT_EQ(f.colors[8], 9u);
}

// Colours are taken only in the fixed attribute order, stopping at the first one that is missing,
// empty or unreadable. A skipped Color_Connect stops after one, and an out-of-range Color_Other
// stops after eight. Panel IDs are still read in every case.
TEST(PanelLayoutFileTest, ColourStepStopsAtTheFirstBadAttribute) {
    struct Case {
        const char* attrs;
        int applied;  // how many of the nine (in attribute order) were taken
    };
    const Case cases[] = {
        {"Color_IDLE=\"1\" Color_Connect=\"2\" Color_CalledRing=\"x\" Color_BackCallRing=\"4\"", 2},
        {"Color_IDLE=\"1\" Color_CalledRing=\"3\"", 1},
        {"Color_Connect=\"2\"", 0},
        {"Color_IDLE=\"\"", 0},
        {"Color_IDLE=\"1\" Color_Connect=\"2\" Color_CalledRing=\"3\" Color_BackCallRing=\"4\" "
         "Color_Dial=\"5\" Color_Oncall=\"6\" Color_Hurryup=\"7\" Color_OutService=\"8\" "
         "Color_Other=\"99999999999\"",
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        const QByteArray text = QByteArray("<PhonePanels><PhonePanelsGrp1 name=\"Normal\" ") +
                                c.attrs + "><PhonePanel ID=\"4\"/></PhonePanelsGrp1></PhonePanels>";
        const auto layout = ParsePanelLayout(text);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->Colors.size(), c.applied);
        // The values are written as 1, 2, 3, … in attribute order, so slot k must hold k+1.
        for (int k = 0; k < c.applied; ++k) EXPECT_EQ(layout->Colors[k], k + 1);
        EXPECT_EQ(layout->PanelIds, QList<int>({4}));
    }
}

// A save before any successful load leaves an existing file alone, even though the call returns
// Ok.
TEST(PanelLayoutFileTest, NothingIsWrittenBeforeALayoutWasLoaded) {
    Fixture f;
    WriteAll(f.path, "precious");
    f.list.Add(1);
    EXPECT_TRUE(f.list.SaveLayout(f.path).Ok);
    EXPECT_EQ(ReadAll(f.path), "precious");
    // A file that does not parse changes nothing; it is damaged, so the next save keeps it beside
    // the fresh file it writes.
    const TLayoutResult result = f.list.LoadLayout(f.path);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Damaged);
    EXPECT_FALSE(f.list.Loaded());
    EXPECT_EQ(f.list.Order(), QList<int>({1}));
    const TLayoutResult saved = f.list.SaveLayout(f.path);
    EXPECT_TRUE(saved.Ok);
    EXPECT_EQ(saved.KeptAs, f.path + ".damaged");
    // The damaged bytes move to path + ".damaged", and the new file holds the current order {1}.
    EXPECT_EQ(ReadAll(f.path + ".damaged"), "precious");
    ASSERT_TRUE(ParsePanelLayout(ReadAll(f.path)).has_value());
    EXPECT_EQ(ParsePanelLayout(ReadAll(f.path))->PanelIds, QList<int>({1}));
}

// The cases are an empty file, a file cut short, a foreign root element and a second root after
// the first. Each gets a fresh fixture, and none may change colours, order or the Loaded flag.
TEST(PanelLayoutFileTest, UnreadableOrForeignFilesChangeNothing) {
    const QByteArray cases[] = {
        "",
        "<PhonePanels><PhonePanelsGrp1 Color_IDLE=\"1\"><PhonePanel ID=\"3\"/>",  // cut short
        "<Other><PhonePanelsGrp1 Color_IDLE=\"1\"><PhonePanel ID=\"3\"/></PhonePanelsGrp1></Other>",
        "<PhonePanels><PhonePanelsGrp1 Color_IDLE=\"1\"/></PhonePanels><PhonePanels/>",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.toStdString());
        Fixture f;
        const TStateColors before = f.colors;
        WriteAll(f.path, text);
        EXPECT_FALSE(f.list.LoadLayout(f.path).Ok);
        EXPECT_FALSE(f.list.Loaded());
        EXPECT_EQ(f.colors, before);
        EXPECT_TRUE(f.list.Order().isEmpty());
    }
}

// A PhonePanel directly under the root, with no group element, is not read. Colours and order stay
// as they were, yet the layout counts as loaded.
TEST(PanelLayoutFileTest, FileWithoutGroupOnlyMarksTheLayoutLoaded) {
    Fixture f;
    const TStateColors before = f.colors;
    WriteAll(f.path,
             "<?xml version=\"1.0\" encoding=\"GB2312\"?><PhonePanels><PhonePanel "
             "ID=\"3\"/></PhonePanels>");
    EXPECT_TRUE(f.list.LoadLayout(f.path).Ok);
    EXPECT_TRUE(f.list.Loaded());
    EXPECT_EQ(f.colors, before);
    EXPECT_TRUE(f.list.Order().isEmpty());
}

// Panels already in the list keep their places (7, 8). Listed IDs not yet present are added after
// them in file order (5, 6). A second load changes nothing.
TEST(PanelLayoutFileTest, LoadingTwiceKeepsListedOrderAndAppendsTheRest) {
    Fixture f;
    ASSERT_TRUE(f.list.LoadLayout(f.path).Ok);
    for (int i : {5, 6, 7}) f.list.Add(i);
    ASSERT_TRUE(f.list.SaveLayout(f.path).Ok);
    f.list.Clear();
    for (int i : {7, 8}) f.list.Add(i);
    ASSERT_TRUE(f.list.LoadLayout(f.path).Ok);
    EXPECT_EQ(f.list.Order(), QList<int>({7, 8, 5, 6}));
    ASSERT_TRUE(f.list.LoadLayout(f.path).Ok);
    EXPECT_EQ(f.list.Order(), QList<int>({7, 8, 5, 6}));
}

TEST(PanelLayoutFileTest, SaveReplacesTheFileAndFailsLoudlyInAMissingFolder) {
    Fixture f;
    ASSERT_TRUE(f.list.LoadLayout(f.path).Ok);
    f.list.Add(1);
    ASSERT_TRUE(f.list.SaveLayout(f.path).Ok);
    f.list.Add(2);
    ASSERT_TRUE(f.list.SaveLayout(f.path).Ok);
    EXPECT_EQ(ParsePanelLayout(ReadAll(f.path))->PanelIds, QList<int>({1, 2}));
    // Only the target file is left in the folder after two saves.
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files), QStringList({"PhonePanels.xml"}));
    // Saving into a folder that does not exist fails with a non-empty error instead of succeeding
    // quietly.
    const TLayoutResult bad = f.list.SaveLayout(f.dir.filePath("missing/PhonePanels.xml"));
    EXPECT_FALSE(bad.Ok);
    EXPECT_FALSE(bad.Error.isEmpty());
}

}  // namespace
