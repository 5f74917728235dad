// Playing and deleting a call record in the whole program's start-up, where the recording engine
// is linked and running beside the record list: the record's stored voice path, the recording
// pipeline and the new voice file of a starting call are three types, and leaving scope with one
// runs its own destructor only.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include "AppTestApp.h"
#include "CoreStart.h"
#include "app/CoreModules.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "records/RecordsFixture.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/RecordQueryPage.h"

using namespace app;
using namespace core;
using namespace platform;

TEST(RecordPlaybackTest, PlaysAndDeletesARecordWhileTheRecordingEngineRuns) {
    QTemporaryDir home;
    CoreStart start(home.path());
    ASSERT_TRUE(start.errors.isEmpty()) << start.errors.join('\n').toStdString();
    TCoreModules& core = start.ctx.Modules.Core;
    ASSERT_NE(core.RecordQuery, nullptr);
    // The recording engine's voice pipeline runs in this start, beside the record list.
    ASSERT_TRUE(start.seq.Created().contains(QStringLiteral("TUDPMainForm")));

    // One call as the recorder leaves it: a five-second A-law file in its day folder and its row;
    // and one stored before day folders: no day folder, the file's full path as its name.
    const QString voiceRoot = core.Sys_DM->DBDir() + QLatin1String(TSys_DM::kVoiceFolder);
    struct Case {
        const char* name;
        QString folder;
        QString file;
        QString shortDir;
        QString voiceFileName;
    };
    const Case cases[] = {
        {"day folder", voiceRoot + "/20260310", voiceRoot + "/20260310/a.wav", "20260310", "a.wav"},
        {"stored before day folders", voiceRoot + "/old", voiceRoot + "/old/b.wav", "",
         voiceRoot + "/old/b.wav"},
    };
    TMain_Form* main = core.Main_Form.get();
    for (const char* box :
         {"CheckBox_StartTime", "CheckBox_StopTime", "CheckBox_Caller", "CheckBox_Called"})
        main->SearchPage()->findChild<QCheckBox*>(QString::fromLatin1(box))->setChecked(false);
    QTableView* grid = main->RecordGrid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        {
            QFile f(c.file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(MakeAlawWav(QByteArray(8000 * 5, char(0xD5))));
        }
        QSqlQuery insert(core.Sys_DM->MainConnection().Db());
        insert.prepare(QStringLiteral(
            "insert into Record_Table (Caller, Called, startTime, connectTime, voiceFileName, "
            "DurationTime, shortDir) values ('8001', '8002', '2026-03-10 09:00:00', "
            "'2026-03-10 09:00:05', ?, 5, ?)"));
        insert.addBindValue(c.voiceFileName);
        insert.addBindValue(c.shortDir);
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();

        main->SearchPage()->findChild<QPushButton*>(QStringLiteral("Button_Search"))->click();
        ASSERT_EQ(grid->model()->rowCount(), 1);

        // Play: the file is loaded into the playback window (no audio device here: nothing
        // sounds).
        grid->setCurrentIndex(grid->model()->index(0, 0));
        core.RecordQuery->DBGridEh_RecordDblClick();
        EXPECT_TRUE(core.AudioPlay_Form->IsLoaded());
        EXPECT_EQ(core.AudioPlay_Form->DurationText(), QStringLiteral("00:05"));

        // Delete from the toolbar: the row and the file it plays go, after the question.
        grid->selectRow(0);
        start.prompter.Answer(BoxAnswer::Yes);
        main->DeleteRecordButton()->click();
        EXPECT_EQ(start.prompter.Texts().back(), QStringLiteral("确定删除该1条通话记录吗?"));
        EXPECT_FALSE(QFileInfo::exists(c.file));
        QSqlQuery count(core.Sys_DM->MainConnection().Db());
        ASSERT_TRUE(count.exec(QStringLiteral("select count(*) from Record_Table")) &&
                    count.next());
        EXPECT_EQ(count.value(0).toInt(), 0);
        EXPECT_EQ(grid->model()->rowCount(), 0);
    }
}
