// The status area of the main window at the size it opens at (877 pixels wide): each state keeps
// the part that names its place (address and port, path, voice port) in view, and one long fault
// never squeezes or hides another state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "CoreStart.h"
#include "app/ServiceModules.h"
#include "core/ui/MainForm.h"
#include "core/ui/StatusLine.h"
#include "recording/StorageMonitor.h"
#include "recording/VoiceLossReport.h"
#include "recording/ui/UDPMainForm.h"
#include "support/WaitUntil.h"

using namespace app;
using namespace core;

namespace {

TStatusLine* Line(TMain_Form* main, const char* name) {
    return main->findChild<TStatusLine*>(QString::fromLatin1(name));
}

TEST(StatusTextsTest, EachStateShowsItsPlaceAtTheNaturalWidthWhateverElseIsWrong) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    TServiceModules& s = start.ctx.Modules.Services;
    ASSERT_TRUE(main && s.Storage && s.UDPMainForm);
    main->show();
    QApplication::processEvents();
    ASSERT_EQ(main->width(), 877);

    // The exchange cannot be reached: the state names the address, the port and the cause.
    const quint16 closedPort = testsupport::FreePort(SOCK_STREAM);  // reserved, nobody listens
    ASSERT_NE(closedPort, 0);
    const QString exchange = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    main->LinkControls().Edit_RecordPort->setText(QString::number(closedPort));
    main->ToggleRecordService();
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return main->LinkStatusShown().contains(QStringLiteral("连接被拒绝"));
    })) << main->LinkStatusShown().toStdString();

    // Two storage faults with long paths, and no voice from the exchange.
    const QString deep = home.filePath(
        QStringLiteral("录音数据/二〇二六年/第四季度/营业部/客户服务中心/Database/Notes_DB.db"));
    s.Storage->SetDatabaseError(QStringLiteral("写入 %1 失败").arg(deep));
    s.Storage->SetSpoolError(QStringLiteral("写入 %1 失败").arg(home.filePath("ini/spool")));
    const QString voicePort = s.UDPMainForm->Port->text();
    main->ShowVoiceLoss(recording::TVoiceLossReport::SilenceText(12, QStringLiteral("127.0.0.1"),
                                                                 voicePort.toUShort()));
    QApplication::processEvents();

    const struct {
        const char* line;
        QString place;
    } cases[] = {{"StatusBar_LinkState", exchange},
                 {"StatusBar_LinkState", QStringLiteral("连接被拒绝")},
                 {"Label_StorageState", deep},
                 {"StatusBar_VoiceLoss", QStringLiteral("UDP %1").arg(voicePort)}};
    for (const auto& c : cases) {
        TStatusLine* line = Line(main, c.line);
        ASSERT_NE(line, nullptr) << c.line;
        EXPECT_TRUE(line->isVisible()) << c.line;
        EXPECT_TRUE(line->ShownText().contains(c.place))
            << c.line << ": " << line->ShownText().toStdString() << " (" << line->width()
            << " px) lacks " << c.place.toStdString();
    }
    // The second storage fault does not hide the first: both are in the line's tooltip.
    const QString tip = Line(main, "Label_StorageState")->toolTip();
    EXPECT_TRUE(tip.contains(deep) && tip.contains(home.filePath("ini/spool")))
        << tip.toStdString();
    main->ToggleRecordService();
    main->hide();
}

}  // namespace
