// The record query page offscreen: first show, search from the controls, masking, playback by
// double-click and deletion through the toolbar, on a seeded database and voice folder.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>

#include "RecordsFixture.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/RecordQueryPage.h"
#include "support/EngineSeam.h"

using namespace platform;
using namespace records;

namespace {

// 44000 bytes make five and a half seconds at the 8000 bytes a second that the player's duration
// test below bears out. The player is expected to show this as "00:05", so the half second is
// dropped, not rounded up.
const QByteArray kFiveSeconds(8000 * 5 + 4000, char(0xD5));

class RecordQueryPageTest : public RecordsFixture {
  protected:
    // Seeds four calls. idA and idB on 10 March have their voice files written. idOld on 1 March
    // and idNoCaller (null caller) have no files, so playing idOld reports a missing file. Neither
    // file name is written to disk.
    void SetUp() override {
        RecordsFixture::SetUp();
        fileA = WriteVoiceFile("20260310", "a.wav", MakeAlawWav(kFiveSeconds));
        fileB = WriteVoiceFile("20260310", "b.wav", MakeAlawWav(kFiveSeconds));
        idA = Seed({"13912345678", "8001", "2026-03-10 09:00:00", "2026-03-10 09:00:05", 5,
                    "20260310", "a.wav"});
        idB = Seed({"8002", "13800000000", "2026-03-10 10:00:00", "2026-03-10 10:00:05", 5,
                    "20260310", "b.wav"});
        idOld = Seed({"8003", "8004", "2026-03-01 10:00:00", "2026-03-01 10:01:00", 60, "20260301",
                      "old.wav"});
        idNoCaller = Seed({QVariant(), "8004", "2026-03-10 11:00:00", "2026-03-10 11:01:00", 60,
                           "20260310", "n.wav"});
    }
    // The page is handed raw pointers to the widgets, so it is destroyed first, while they still
    // exist.
    void TearDown() override {
        page.reset();
        widgets.reset();
        RecordsFixture::TearDown();
    }

    // A fresh page on fresh widgets, as the main window would give it.
    void MakePage(bool hide) {
        // Same order as in TearDown: the old page goes before the widgets it points at are
        // replaced.
        page.reset();
        widgets = std::make_unique<Widgets>();
        // The prompter, the logs and the player belong to the fixture, so a test reads back what
        // the page said, logged or played. `hide` decides whether numbers are masked.
        TRecordQueryDeps deps{db_, hide, VoiceRoot(), &prompter, &log, &player, &errorLog};
        page = std::make_unique<TRecordQueryPage>(deps, &widgets->searchPage, &widgets->grid,
                                                  &widgets->deleteButton);
    }
    template <typename W>
    W* Find(const char* name) {
        // The page's search controls are looked up by object name among the children of the search
        // page the page was given.
        W* w = widgets->searchPage.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // With all four filters unticked, every stored record matches. This is the baseline list that
    // most tests start from.
    void SearchAll() {
        for (const char* box :
             {"CheckBox_StartTime", "CheckBox_StopTime", "CheckBox_Caller", "CheckBox_Called"})
            Find<QCheckBox>(box)->setChecked(false);
        Find<QPushButton>("Button_Search")->click();
    }
    std::vector<qint64> ListedIds() {
        std::vector<qint64> ids;
        for (int i = 0; i < page->Model().rowCount(); ++i) ids.push_back(page->Model().Row(i).id);
        return ids;
    }
    // Returns -1 for a record that is not listed, which the deletion tests use to check that a row
    // has left the list.
    int RowOf(qint64 id) {
        for (int i = 0; i < page->Model().rowCount(); ++i)
            if (page->Model().Row(i).id == id) return i;
        return -1;
    }
    void SelectRecord(qint64 id) {
        // Select adds to the current selection instead of replacing it, so two calls leave two
        // rows selected for deletion.
        widgets->grid.selectionModel()->select(
            widgets->grid.model()->index(RowOf(id), 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void DoubleClickRow(int row) {
        // The page's double-click handler is called directly, with the view's current index
        // standing for the clicked row. No mouse event is involved.
        widgets->grid.setCurrentIndex(widgets->grid.model()->index(row, 0));
        page->DBGridEh_RecordDblClick();
    }
    QString Cell(int row, int col) {
        return widgets->grid.model()->data(widgets->grid.model()->index(row, col)).toString();
    }

    QString fileA, fileB;
    qint64 idA = 0, idB = 0, idOld = 0, idNoCaller = 0;
    ScriptedPrompter prompter;
    RecordingLogSink log;
    RecordingLogSink errorLog;
    // With no output device, files can load but never play. The playback test checks for exactly
    // that.
    TAudioPlay_Form player{QAudioDevice()};  // no audio output device
    struct Widgets {
        QWidget searchPage;
        QTableView grid;
        QToolButton deleteButton;
    };
    std::unique_ptr<Widgets> widgets;
    std::unique_ptr<TRecordQueryPage> page;
};

// "Now" is 11 March 15:30. The range runs from 10 March 00:00:01 to 11 March 23:59:59, which
// leaves idOld out. idNoCaller falls inside the range but has no caller, so it is left out too.
// Newer calls come first: idB (10:00) before idA (09:00).
TEST_F(RecordQueryPageTest, FirstShowSearchesYesterdayToTodayWithBothNumbersStored) {
    MakePage(false);
    page->ApplyFirstShowDefaults(QDateTime(QDate(2026, 3, 11), QTime(15, 30, 0)));
    EXPECT_EQ(Find<QDateEdit>("DateTimePicker_StartDate")->date(), QDate(2026, 3, 10));
    EXPECT_EQ(Find<QDateEdit>("DateTimePicker_EndDate")->date(), QDate(2026, 3, 11));
    EXPECT_EQ(Find<QTimeEdit>("DateTimePicker_StartTime")->time(), QTime(0, 0, 1));
    EXPECT_EQ(Find<QTimeEdit>("DateTimePicker_EndTime")->time(), QTime(23, 59, 59));
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idB, idA}));
    EXPECT_EQ(widgets->grid.model()->headerData(4, Qt::Horizontal).toString(), "通话时长");
    EXPECT_EQ(widgets->grid.columnWidth(0), 103);
    EXPECT_EQ(widgets->grid.selectionMode(), QAbstractItemView::ExtendedSelection);
}

// Unfiltered, the list is newest first. Called "8004" matches idOld and idNoCaller. Adding caller
// "800" keeps idOld ("8003") and drops idNoCaller, whose caller is null.
TEST_F(RecordQueryPageTest, SearchFollowsTheTickBoxesAndEdits) {
    MakePage(false);
    SearchAll();
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idNoCaller, idB, idA, idOld}));
    Find<QCheckBox>("CheckBox_Called")->setChecked(true);
    Find<QLineEdit>("Edit_Called")->setText("8004");
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idNoCaller, idOld}));
    Find<QCheckBox>("CheckBox_Caller")->setChecked(true);
    Find<QLineEdit>("Edit_Caller")->setText("800");
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idOld}));
}

// A number holding a control character (pasted) is refused with a message; the list stays.
TEST_F(RecordQueryPageTest, ControlCharacterInANumberIsRefused) {
    // Each number edit is tried in turn. Exactly one message box is added per attempt, and the
    // list stays the same. The edit is cleared afterwards, but its box stays ticked.
    MakePage(false);
    SearchAll();
    const std::vector<qint64> before = ListedIds();
    for (const char* edit : {"Edit_Caller", "Edit_Called"}) {
        const size_t boxes = prompter.Boxes().size();
        Find<QCheckBox>(edit == std::string("Edit_Caller") ? "CheckBox_Caller" : "CheckBox_Called")
            ->setChecked(true);
        Find<QLineEdit>(edit)->setText(QString("80") + QChar(0) + "04");
        Find<QPushButton>("Button_Search")->click();
        ASSERT_EQ(prompter.Boxes().size(), boxes + 1) << edit;
        EXPECT_EQ(prompter.Boxes().back().text, QStringLiteral("号码中不能含有控制字符!"));
        EXPECT_EQ(ListedIds(), before) << edit;
        Find<QLineEdit>(edit)->clear();
    }
}

// Masking keeps three characters and pads with stars to eleven, whatever the length: "13912345678"
// and "8001" both become eleven characters. The caption instead keeps two characters and the
// original length, e.g. "8001" becomes "80**". The player is shared between passes, so it is
// closed each time.
TEST_F(RecordQueryPageTest, HiddenNumbersShowMaskedInTheListAndInTheCaption) {
    for (bool hide : {false, true}) {
        MakePage(hide);
        SearchAll();
        const int row = RowOf(idA);
        EXPECT_EQ(Cell(row, 0), hide ? "139********" : "13912345678");
        EXPECT_EQ(Cell(row, 1), hide ? "800********" : "8001");
        EXPECT_EQ(Cell(row, 4), "00:00:05");
        DoubleClickRow(row);
        EXPECT_EQ(player.windowTitle(), hide ? "13*********--80**" : "13912345678--8001");
        EXPECT_TRUE(player.isVisible());
        player.close();
    }
}

// idB's file exists, so no box appears. The file loads but does not play. Timer1Timer is called by
// hand so that the labels take the player's state.
TEST_F(RecordQueryPageTest, PlaybackLoadsTheFileAndSaysWhenNoDeviceCanPlayIt) {
    MakePage(false);
    SearchAll();
    DoubleClickRow(RowOf(idB));
    EXPECT_TRUE(prompter.Boxes().empty());
    EXPECT_TRUE(player.IsLoaded());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.DurationText(), "00:05");
    EXPECT_EQ(player.PositionText(), "00:00");
    EXPECT_EQ(player.StatusText(), "没有可用的音频输出设备，无法播放");
    player.Timer1Timer();
    EXPECT_EQ(player.findChild<QLabel*>("StaticText_TimeLong")->text(), "通话时长:00:05 ");
    EXPECT_EQ(player.findChild<QLabel*>("StaticText_StartTime")->text(), "00:00");
    EXPECT_TRUE(player.findChild<QLabel*>("StaticText2")->text().isEmpty());
}

// "crafted" names a file that climbs out of its day folder; it is logged as refused and reported
// like a missing file. "nameless" has no folder or name, so its message carries no path. idOld's
// message shows the full path under the voice root.
TEST_F(RecordQueryPageTest, MissingEmptyAndRefusedFilesAreReportedAndNotPlayed) {
    const qint64 crafted = Seed({"1", "2", "2026-03-10 12:00:00", "2026-03-10 12:00:01", 1,
                                 "20260310", "../../Notes_DB.db"});
    const qint64 nameless =
        Seed({"1", "2", "2026-03-10 12:00:00", "2026-03-10 12:00:02", 1, "", ""});
    MakePage(false);
    DoubleClickRow(0);  // no search yet: the list is not open
    EXPECT_TRUE(prompter.Boxes().empty());
    SearchAll();
    DoubleClickRow(RowOf(idOld));
    DoubleClickRow(RowOf(crafted));
    DoubleClickRow(RowOf(nameless));
    // One message per double-click, in the order the rows were clicked.
    ASSERT_EQ(prompter.Texts().size(), 3u);
    EXPECT_EQ(prompter.Texts()[0], "语音文件不存在!:" + VoiceRoot() + "/20260301/old.wav");
    EXPECT_TRUE(prompter.Texts()[1].startsWith("语音文件不存在!:"));
    EXPECT_EQ(prompter.Texts()[2], "语音文件不存在!");
    EXPECT_FALSE(player.isVisible());
    EXPECT_FALSE(player.IsLoaded());
    EXPECT_TRUE(log.Contains("refused"));
}

// This double-click is a real mouse event sent to the viewport, so it goes through the view rather
// than the direct handler call. With an empty list, the message carries no path.
TEST_F(RecordQueryPageTest, EmptyListDoubleClickSaysNoVoiceFile) {
    MakePage(false);
    Find<QLineEdit>("Edit_Caller")->setText("no such number");
    Find<QPushButton>("Button_Search")->click();
    ASSERT_EQ(page->Model().rowCount(), 0);
    QWidget* viewport = widgets->grid.viewport();
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5),
                      viewport->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &click);
    EXPECT_EQ(prompter.Texts(), std::vector<QString>{"语音文件不存在!"});
}

// The first click is answered No and deletes nothing. The second is answered Yes and deletes both
// selected records. idOld had no voice file, yet its row is still removed. The list is then
// reloaded without the two records.
TEST_F(RecordQueryPageTest, DeleteRemovesTheSelectedRowsAndFilesAndNothingElse) {
    MakePage(false);
    SearchAll();
    SelectRecord(idA);
    SelectRecord(idOld);
    prompter.Answer(BoxAnswer::No);
    widgets->deleteButton.click();
    EXPECT_EQ(prompter.Texts().back(), "确定删除该2条通话记录吗?");
    EXPECT_EQ(prompter.Boxes().back().icon, BoxIcon::Warning);
    EXPECT_TRUE(RowExists(idA));

    prompter.Answer(BoxAnswer::Yes);
    widgets->deleteButton.click();
    EXPECT_EQ(prompter.Boxes().size(), 2u);  // no failure to report
    EXPECT_FALSE(RowExists(idA));
    EXPECT_FALSE(RowExists(idOld));
    EXPECT_FALSE(QFileInfo::exists(fileA));
    EXPECT_TRUE(RowExists(idB));
    EXPECT_TRUE(QFileInfo::exists(fileB));
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idNoCaller, idB}));
}

// Nothing selected: the operator is told to select, not asked about deleting "0" records.
TEST_F(RecordQueryPageTest, NothingSelectedIsToldToSelectAndNothingIsDeleted) {
    // Yes is queued, but the only box is an information box, so no deletion was ever confirmed.
    MakePage(false);
    SearchAll();
    const std::vector<qint64> listed = ListedIds();
    widgets->grid.clearSelection();
    prompter.Clear();
    prompter.Answer(BoxAnswer::Yes);
    widgets->deleteButton.click();
    ASSERT_EQ(prompter.Boxes().size(), 1u);
    EXPECT_EQ(prompter.Boxes()[0].text, "请先选择要删除的通话记录!");
    EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Information);
    EXPECT_EQ(ListedIds(), listed);
}

// stuck.wav is a directory holding a child, so removing it as a file fails. That record stays both
// in the table and in the list, while idB is deleted. The report counts the one record that
// failed.
TEST_F(RecordQueryPageTest, FailedDeletionIsReportedAndTheListStaysTrue) {
    ASSERT_TRUE(QDir().mkpath(VoiceRoot() + "/20260310/stuck.wav/inner"));
    const qint64 stuck =
        Seed({"7", "8", "2026-03-10 13:00:00", "2026-03-10 13:00:01", 1, "20260310", "stuck.wav"});
    MakePage(false);
    SearchAll();
    SelectRecord(stuck);
    SelectRecord(idB);
    prompter.Answer(BoxAnswer::Yes);
    widgets->deleteButton.click();
    ASSERT_EQ(prompter.Boxes().size(), 2u);
    EXPECT_EQ(prompter.Texts()[1], "有1条通话记录未能删除!");
    EXPECT_TRUE(RowExists(stuck));
    EXPECT_NE(RowOf(stuck), -1);
    EXPECT_FALSE(RowExists(idB));
    EXPECT_EQ(RowOf(idB), -1);
    EXPECT_TRUE(log.Contains("DeleteCallRecord ExceptMsg:remove "));
}

// 8000 × 3725 bytes give 3725 s, which is 1 h 2 min 5 s, shown as "1:02:05". Seeking to sample
// 8000 × 65 + 100 shows "01:05", because the extra 100 samples are under a second, while
// PositionSamples keeps the exact sample. Stopping resets the position; closing unloads the file
// and empties the position text.
TEST_F(RecordsFixture, PlayerPositionAndDurationForAKnownFile) {
    TAudioPlay_Form player{QAudioDevice()};
    const QString path =
        WriteVoiceFile("20260310", "long.wav", MakeAlawWav(QByteArray(8000 * 3725, char(0x55))));
    ASSERT_TRUE(player.Play(path));
    EXPECT_EQ(player.DurationText(), "1:02:05");
    EXPECT_EQ(player.PositionText(), "00:00");
    player.SeekSample(8000 * 65 + 100);
    EXPECT_EQ(player.PositionText(), "01:05");
    EXPECT_EQ(player.PositionSamples(), 8000 * 65 + 100);
    player.Stop();
    EXPECT_EQ(player.PositionText(), "00:00");
    player.show();
    player.close();
    EXPECT_FALSE(player.isVisible());
    EXPECT_FALSE(player.IsLoaded());
    EXPECT_EQ(player.PositionText(), "");

    const QString notWav = WriteVoiceFile("20260310", "text.wav", "not a wav file at all");
    EXPECT_FALSE(player.Play(notWav));
    EXPECT_FALSE(player.IsLoaded());
    EXPECT_EQ(player.StatusText(), "无法播放该语音文件（不是A-law格式的WAV文件）");
    EXPECT_FALSE(player.Play(VoiceRoot() + "/20260310/missing.wav"));
    EXPECT_EQ(player.StatusText(), "无法打开该语音文件");
}

}  // namespace

// The label is empty before any search and shows 4 when all four fixture rows are listed. With one
// page plus five "7001" calls, the first page gives only a lower bound; after every page is
// fetched, the exact count is shown. "7001" has a run of three digits, so fetchMore reads the
// pages without waiting on a background reader.
TEST_F(RecordQueryPageTest, SearchSaysHowManyRowsItFoundOrThatItFoundNone) {
    MakePage(false);
    QLabel* found = Find<QLabel>("Label_Found");
    EXPECT_TRUE(found->text().isEmpty()) << "no search yet";
    SearchAll();
    EXPECT_EQ(found->text(), "找到 4 条记录");
    Find<QCheckBox>("CheckBox_Caller")->setChecked(true);
    Find<QLineEdit>("Edit_Caller")->setText("no such number");
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(found->text(), "未找到记录");

    // More rows than one page: a lower bound until the list has read them all.
    for (int i = 0; i < TRecordListModel::kPageSize + 5; ++i)
        Seed(
            {"7001", "7002", "2026-03-11 10:00:00", "2026-03-11 10:00:05", 5, "20260311", "x.wav"});
    Find<QLineEdit>("Edit_Caller")->setText("7001");
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(found->text(), QStringLiteral("找到 %1 条以上记录").arg(TRecordListModel::kPageSize));
    while (page->Model().canFetchMore()) page->Model().fetchMore();
    EXPECT_EQ(found->text(), QStringLiteral("找到 %1 条记录").arg(TRecordListModel::kPageSize + 5));
}

// A call stored after the search shows in the list at once; while the operator works in the list
// (a row selected) it stays as it is and the count says that new calls came, until "搜索".
TEST_F(RecordQueryPageTest, CallsStoredAfterTheSearchShowUnlessTheOperatorWorksInTheList) {
    // A call at 15:31 on 11 March falls inside the first-show range, so with nothing selected
    // NewRecordsStored lists it at once. Once a row is selected, the later call is held back and
    // only the label says new calls came. Pressing "搜索" lists the held-back call.
    MakePage(false);
    page->ApplyFirstShowDefaults(QDateTime(QDate(2026, 3, 11), QTime(15, 30, 0)));
    ASSERT_EQ(ListedIds(), (std::vector<qint64>{idB, idA}));
    const qint64 idNew = Seed(
        {"8005", "8006", "2026-03-11 15:31:00", "2026-03-11 15:31:09", 9, "20260311", "new.wav"});
    page->NewRecordsStored();
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idNew, idB, idA}));
    QLabel* found = Find<QLabel>("Label_Found");
    EXPECT_EQ(found->text(), "找到 3 条记录");

    SelectRecord(idA);
    const qint64 idLater = Seed(
        {"8007", "8008", "2026-03-11 15:40:00", "2026-03-11 15:40:05", 5, "20260311", "later.wav"});
    page->NewRecordsStored();
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idNew, idB, idA}));
    EXPECT_EQ(found->text(), QStringLiteral("找到 3 条记录,有新的通话记录,按\"搜索\"显示"));
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idLater, idNew, idB, idA}));
    EXPECT_EQ(found->text(), "找到 4 条记录");
}

// The database fails while the rows of the list's next page are read: the count never looks
// whole, it says in red that the list stopped short and points to the error log, until the next
// search that reads well.
TEST_F(RecordQueryPageTest, AReadErrorInTheRowsSaysTheListIsIncomplete) {
    // Together with the four fixture rows there are kPageSize + 104 rows, so the second page holds
    // 104. The fault is set at half the engine steps that whole second page took. The failing page
    // adds no rows, the label turns red, and one error log line is written. The next clean search
    // lists every row and clears the style.
    for (int i = 0; i < TRecordListModel::kPageSize + 100; ++i)
        Seed(
            {"7001", "7002", "2026-03-11 10:00:00", "2026-03-11 10:00:05", 5, "20260311", "x.wav"});
    MakePage(false);
    QLabel* found = Find<QLabel>("Label_Found");
    EngineSeam seam;
    seam.Watch(db_);
    SearchAll();
    ASSERT_TRUE(page->Model().canFetchMore());
    seam.ResetSteps();
    page->Model().fetchMore();
    const long steps = seam.Steps();
    ASSERT_EQ(page->Model().rowCount(), TRecordListModel::kPageSize + 104);

    SearchAll();
    seam.FailAt(steps / 2);
    page->Model().fetchMore();
    EXPECT_TRUE(seam.Failed());
    EXPECT_EQ(page->Model().rowCount(), TRecordListModel::kPageSize);
    EXPECT_EQ(found->text(), QStringLiteral("读取记录出错,列表不完整(已列出 %1 条),详见 error.log")
                                 .arg(TRecordListModel::kPageSize));
    EXPECT_TRUE(found->styleSheet().contains("red"));
    ASSERT_EQ(errorLog.Lines().size(), 1);
    EXPECT_TRUE(prompter.Boxes().empty());  // no box: the list itself says it

    SearchAll();
    while (page->Model().canFetchMore()) page->Model().fetchMore();
    EXPECT_EQ(found->text(),
              QStringLiteral("找到 %1 条记录").arg(TRecordListModel::kPageSize + 104));
    EXPECT_TRUE(found->styleSheet().isEmpty());
}

// "8_0" matches idB ("8002") and idOld ("8003"). The narrower "8_02" matches only idB, and it
// supersedes the first search before that one ends. After deletion, the list reloads in the
// background too and shows "正在搜索..." until only idOld remains.
TEST_F(RecordQueryPageTest, SearchReadInTheBackgroundSaysItIsSearchingThenTheCount) {
    MakePage(false);
    QLabel* found = Find<QLabel>("Label_Found");
    SearchAll();
    // "8_0" has no three characters in a row: the list reads it in the background.
    Find<QCheckBox>("CheckBox_Caller")->setChecked(true);
    Find<QLineEdit>("Edit_Caller")->setText("8_0");
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(found->text(), "正在搜索...");
    EXPECT_EQ(page->Model().rowCount(), 0);
    // A new search while it runs supersedes it.
    Find<QLineEdit>("Edit_Caller")->setText("8_02");
    Find<QPushButton>("Button_Search")->click();
    EXPECT_EQ(found->text(), "正在搜索...");
    ASSERT_TRUE(WaitWhileSearching(page->Model()));
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idB}));
    EXPECT_EQ(found->text(), "找到 1 条记录");

    // Deleting reloads the list the same way.
    Find<QLineEdit>("Edit_Caller")->setText("8_0");
    Find<QPushButton>("Button_Search")->click();
    ASSERT_TRUE(WaitWhileSearching(page->Model()));
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idB, idOld}));
    SelectRecord(idB);
    prompter.Answer(BoxAnswer::Yes);
    page->ToolButton1Click();
    EXPECT_EQ(found->text(), "正在搜索...");
    ASSERT_TRUE(WaitWhileSearching(page->Model()));
    EXPECT_EQ(ListedIds(), (std::vector<qint64>{idOld}));
    EXPECT_EQ(found->text(), "找到 1 条记录");
    EXPECT_FALSE(QFileInfo::exists(fileB));
}
