// The exchange's address on the main page: an empty or malformed one is refused with a box when
// the operator leaves the field, the address in use is put back and the link keeps it; a good one
// is taken for the next connect.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>

#include "CoreStart.h"
#include "app/ServiceModules.h"
#include "core/ui/MainForm.h"
#include "recording/RecordLink.h"

using namespace app;
using namespace core;
using namespace platform;

namespace {

TEST(ExchangeAddressTest, MainPageRefusesAnEmptyOrMalformedAddressAndKeepsTheOneInUse) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    recording::TRecordLink* link = start.ctx.Modules.Services.RecordLink.get();
    ASSERT_TRUE(main && link);
    QLineEdit* ip = main->LinkControls().Edit_RecordIP;
    ASSERT_EQ(ip->text(), QStringLiteral("127.0.0.1"));
    start.prompter.Clear();

    for (const char* typed : {"", " ", "192.168.1", "10.0.0.256", "交换机"}) {
        ip->setText(QString::fromUtf8(typed));
        EXPECT_EQ(link->Params().hostIP, QStringLiteral("127.0.0.1")) << typed;
        emit ip->editingFinished();
        EXPECT_EQ(ip->text(), QStringLiteral("127.0.0.1")) << typed;
        ASSERT_EQ(start.prompter.Boxes().size(), 1u) << typed;
        EXPECT_EQ(start.prompter.Boxes()[0].icon, BoxIcon::Error);
        EXPECT_TRUE(start.prompter.Boxes()[0].text.contains(QStringLiteral("交换机IP地址")))
            << start.prompter.Boxes()[0].text.toStdString();
        start.prompter.Clear();
    }
    ip->setText(QStringLiteral("192.0.2.15"));
    emit ip->editingFinished();
    EXPECT_TRUE(start.prompter.Boxes().empty());
    EXPECT_EQ(link->Params().hostIP, QStringLiteral("192.0.2.15"));
}

}  // namespace
