// The fakepbx program's console side: its list file, the console's traffic as text, and a whole
// conversation with the console logic: login, heartbeats, extension and class walks, a ringing
// call, a phone state and an SMS status injected by command.
#include <gtest/gtest.h>

#include <QCommandLineParser>

#include "console/Console.h"
#include "console/ConsoleFakes.h"
#include "fakepbx/ConsoleSide.h"
#include "platform/Clock.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;

namespace {

using namespace fakepbx;
using namespace testsupport;

TEST(ConsoleSideTest, ListFileLinesAndErrors) {
    QString error;
    // The list puts its entries in index order: ext 0 (8000) comes first, trunk 1 second and ext 3
    // (Carol) third, while the line starting with # is skipped.
    const auto d = ParseConsoleDirectory(
        "# desk\next 3 8003 Carol 7 2\ntrunk 1 6100\nclass 国内 长途\next 0 8000\n", &error);
    ASSERT_TRUE(d.has_value()) << error.toStdString();
    ASSERT_EQ(d->extensions.size(), 3u);
    EXPECT_EQ(d->extensions[0].number, "8000");  // by index
    // An ext line without state and level fields gets state 1.
    EXPECT_EQ(d->extensions[0].state, 1);
    // A trunk line yields an entry of kind 5.
    EXPECT_EQ(d->extensions[1].kind, 5);
    EXPECT_EQ(d->extensions[2].name, "Carol");
    EXPECT_EQ(d->extensions[2].state, 7);
    EXPECT_EQ(d->extensions[2].level, 2);
    // A class line keeps everything after the keyword, inner space included, as one class name.
    EXPECT_EQ(d->classes, QStringList{QStringLiteral("国内 长途")});
    for (const char* bad : {"ext x 8001", "ext 1024 8001", "trunk 1", "class", "phone 1 2 3"}) {
        EXPECT_FALSE(ParseConsoleDirectory(QString::fromUtf8(bad), &error).has_value()) << bad;
        EXPECT_TRUE(error.startsWith("line 1:")) << bad;
    }
}

TEST(ConsoleSideTest, ConversationWithTheConsole) {
    QStringList out;
    // Every line the fake writes is collected in out, so the checks below can look for its traffic
    // as text.
    FakeConsoleSide side([&out](const QString& line) { out << line; });
    QCommandLineParser p;
    p.addOption({"listen", "", "address", "127.0.0.1"});
    FakeConsoleSide::AddOptions(p);
    // Port 0 lets the system pick a free port; the real one is read back through
    // side.Pbx().Port().
    ASSERT_TRUE(p.parse({"fakepbx", "--console-port", "0"}));
    QString error;
    ASSERT_TRUE(side.Start(p, 50, &error)) << error.toStdString();

    THostParam host;
    console::test::RecordingView view;
    console::test::RecordingPorts ports;
    console::test::RecordingConRecords records;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    FakeClock clock;
    RecordingLogSink log;
    console::TConsole c{host, view, ports, records, prompter, notifier, clock, log};
    ASSERT_TRUE(c.link.Connect("127.0.0.1", QString::number(side.Pbx().Port())));
    ASSERT_TRUE(c.link.SendLogin("8001", "pw"));
    // State ID 5 is the sign the test waits for that the login went through.
    ASSERT_TRUE(WaitUntil([&] { return c.state.ID == 5; }));
    c.portManager.StartExtensionWalk();
    // The walk counts as done once four classes have arrived, and five ports are painted by then.
    ASSERT_TRUE(WaitUntil([&] { return ports.classes.size() == 4; }));
    EXPECT_EQ(ports.painted.size(), 5u);
    EXPECT_EQ(ports.classes.front(), QStringLiteral("1:内部"));
    // Resetting the counter makes the wait see a heartbeat that arrives after this point.
    c.state.PulseSeen = 0;
    ASSERT_TRUE(WaitUntil([&] { return c.state.PulseSeen == 1; }));  // heartbeats
    EXPECT_TRUE(out.contains("console login user 8001"));
    EXPECT_TRUE(out.contains("console: key 0x85"));
    EXPECT_TRUE(out.contains("console: extension list from 0"));

    // Each command is sent from the fake's side, and the console's state changes only when the
    // message reaches it, hence a wait after each one.
    ASSERT_TRUE(side.RunCommand({"ring", "6001", "Ann"}));
    ASSERT_TRUE(WaitUntil([&] { return c.state.PhoneState == 2; }));
    EXPECT_EQ(c.state.PeerTelNo, "6001");
    ASSERT_TRUE(side.RunCommand({"phone", "7", "6001"}));
    ASSERT_TRUE(WaitUntil([&] { return c.state.PhoneState == 7; }));
    ASSERT_TRUE(side.RunCommand({"sms", "4", "9"}));
    ASSERT_TRUE(WaitUntil([&] { return view.calls.contains("Sms(16)"); }));
    // In the other direction, a divert from the console shows up in the fake's text as a dial
    // line.
    c.calls.NetPhoneDivert("8003");
    ASSERT_TRUE(WaitUntil([&] { return out.contains("console: dial 8003"); }));
    EXPECT_FALSE(side.RunCommand({"call", "1", "2"}));  // not a console command
}

}  // namespace
