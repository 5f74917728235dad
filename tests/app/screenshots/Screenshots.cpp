// Renders the windows of a real start-up offscreen into PNG files for the README, after the
// simulated exchange has made real calls with audio:   app_screenshots <output folder>
// main-window.png (the recorded calls listed, a storage fault), search-page.png, backup-page.png,
// playback.png, settings-window.png. Nothing is written into the windows but what the program shows
// itself.
#include <sys/socket.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "CoreStart.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"
#include "fakepbx/CallRunner.h"
#include "fakepbx/FakePbx.h"
#include "platform/ui/QtTranslations.h"
#include "recording/ui/UDPMainForm.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/RecordQueryPage.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace recording;
using namespace records;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool Save(QWidget* w, const QString& file) {
    QApplication::processEvents();
    const bool ok = w->grab().save(file);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return ok;
}

int Fail(const char* why) {
    std::fprintf(stderr, "app_screenshots: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // A program folder of its own, fresh each time, with the diagnostics log on so that the main
    // page's log shows the calls as they come. Its free-space limit lies above any disk's free
    // space: the status bar shows the storage fault that the program finds, long path and all,
    // beside the link's state.
    const QString base = QDir::tempPath() + QStringLiteral("/pbxrec-screenshots");
    QDir(base).removeRecursively();
    const QString home = base + QStringLiteral("/客户服务中心/录音服务器");
    QDir().mkpath(home + QStringLiteral("/ini"));
    App();
    platform::InstallQtTranslations(*qApp);  // as the program does at its start
    {
        const uint16_t queryPort = FreePort(SOCK_STREAM);
        QFile ini(home + QStringLiteral("/ini/sys.ini"));
        if (queryPort == 0 || !ini.open(QIODevice::WriteOnly))
            return Fail("cannot prepare the program folder");
        ini.write("[system]\nDebug=1\nRemotePort=" + QByteArray::number(queryPort) +
                  "\n[Record]\nMinFreeDiskMB=99999999\n");
    }

    fakepbx::FakePbx pbx;
    if (!pbx.Listen()) return Fail("the simulated exchange cannot listen");
    pbx.SetAnswerKeepAlive(true);
    CoreStart start(home);
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    if (!main || !start.ctx.Modules.Core.RecordQuery || !start.ctx.StartRecordService)
        return Fail("the start-up did not complete");

    // The voice port the program opened, as its voice receiver window shows it.
    quint16 voicePort = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* udp = qobject_cast<TUDPMainForm*>(w)) voicePort = udp->Port->text().toUShort();
    fakepbx::FakeCallRunner calls(
        pbx, [](const QString& line) { std::fprintf(stderr, "fakepbx: %s\n", qPrintable(line)); });
    QString error;
    if (voicePort == 0 || !calls.OpenVoice(voicePort, &error)) return Fail("no voice port");

    // The operator points the link at the exchange and starts the recording service.
    main->show();
    main->LinkControls().Edit_RecordPort->setText(QString::number(pbx.Port()));
    start.ctx.StartRecordService();
    const fakepbx::CallSpec made[] = {
        {1, 6, "8001", "6120"}, {2, 4, "8002", "6121"}, {5, 3, "13912345678", "8005"}};
    for (const fakepbx::CallSpec& c : made) calls.Call(c);
    bool idle = false;
    calls.WhenIdle([&idle] { idle = true; });
    if (!WaitUntil([&] { return idle; }, 120s)) return Fail("the calls did not end");

    // "搜索" lists them once their rows are stored.
    TRecordListModel& list = start.ctx.Modules.Core.RecordQuery->Model();
    auto* search = main->SearchPage()->findChild<QPushButton*>(QStringLiteral("Button_Search"));
    const bool listed = WaitUntil(
        [&] {
            search->click();
            RunEventsFor(300ms);
            return list.rowCount() >= static_cast<int>(std::size(made));
        },
        120s);
    if (!listed) return Fail("the calls' rows did not appear");
    RunEventsFor(1500ms);  // the log memo shows the last lines

    auto* pages = main->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    bool ok = Save(main, out + QStringLiteral("/main-window.png"));
    pages->setCurrentWidget(main->SearchPage());
    ok = Save(main, out + QStringLiteral("/search-page.png")) && ok;
    pages->setCurrentWidget(main->BackupPage());
    ok = Save(main, out + QStringLiteral("/backup-page.png")) && ok;
    pages->setCurrentIndex(0);

    // A double-click on the first row plays it.
    QTableView* grid = main->RecordGrid();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    start.ctx.Modules.Core.RecordQuery->DBGridEh_RecordDblClick();
    RunEventsFor(1200ms);
    ok = Save(start.ctx.Modules.Core.AudioPlay_Form.get(), out + QStringLiteral("/playback.png")) &&
         ok;
    start.ctx.Modules.Core.AudioPlay_Form->hide();

    main->findChild<QAction*>(QStringLiteral("N6"))->trigger();
    ok = Save(start.ctx.Modules.Core.sysset_Form.get(),
              out + QStringLiteral("/settings-window.png")) &&
         ok;
    start.ctx.Modules.Core.sysset_Form->hide();
    return ok ? 0 : 1;
}
