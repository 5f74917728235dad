// The voice receiver window, offscreen: opening the port, the error box when it is taken, the hex
// log switch and the capped dump.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>

#include "platform/LogSink.h"
#include "platform/ScriptedPrompter.h"
#include "recording/VoicePipeline.h"
#include "recording/ui/UDPMainForm.h"
#include "support/ShownTexts.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace recording;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Builds a pipeline config that listens only on loopback; port 0 lets the system pick a free port,
// which is why the first test only expects the shown Port to be above zero, and the 8192-byte ring
// keeps each test small.
VoicePipelineConfig LoopbackConfig(uint16_t port) {
    VoicePipelineConfig cfg;
    cfg.udp.port = port;
    cfg.udp.bindAddress = htonl(INADDR_LOOPBACK);
    cfg.ringBytes = 8192;
    return cfg;
}

// A successful FormCreate must raise no box and leave both the receiver and the writer running,
// with the host fields filled in and the simulate button kept hidden.
TEST(UDPMainForm, OpensThePortAndShowsIt) {
    std::atomic<bool> accept{false};
    NullLogSink log;
    TVoicePipeline voice(accept, log, LoopbackConfig(0));
    ScriptedPrompter prompter;
    TUDPMainForm form(voice, prompter);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("录音语音接收"));
    ASSERT_TRUE(form.FormCreate());
    EXPECT_TRUE(prompter.Boxes().empty());
    EXPECT_TRUE(voice.Receiver().Active());
    EXPECT_TRUE(voice.Writer().Running());
    EXPECT_GT(form.Port->text().toInt(), 0);
    EXPECT_GT(form.BufferSize->text().toInt(), 0);
    EXPECT_FALSE(form.HostName->text().isEmpty());
    EXPECT_FALSE(form.HostAddress->text().isEmpty());
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("Button2"))->isHidden());
}

TEST(UDPMainForm, PortTakenShowsTheErrorBox) {
    // Binding a datagram socket to loopback port 0 takes a system-chosen port, and getsockname
    // reads that number back so the pipeline can be pointed at a port already in use; holder stays
    // open until the end so the port remains taken while FormCreate runs.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);

    std::atomic<bool> accept{false};
    NullLogSink log;
    TVoicePipeline voice(accept, log, LoopbackConfig(ntohs(a.sin_port)));
    ScriptedPrompter prompter;
    TUDPMainForm form(voice, prompter);
    EXPECT_FALSE(form.FormCreate());
    ASSERT_EQ(prompter.Boxes().size(), 1u);
    // Which port for what first, then that the program ends; an error with one "OK".
    EXPECT_EQ(prompter.Boxes()[0].text,
              QStringLiteral("录音语音接收无法启动: UDP 端口 %1 已被占用或无法打开，程序将退出。\n"
                             "请检查网络配置。")
                  .arg(ntohs(a.sin_port)));
    // The failure must show exactly one box, an error with a single OK button, and its text
    // carries the taken port number.
    EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Error);
    EXPECT_EQ(prompter.Boxes()[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(testsupport::ForeignTextsOfBoxes(prompter), QString());
    ::close(holder);
}

// The first click turns the receiver's hex log on and the second turns it off again; between them,
// the 600 datagrams fill the memo, which must settle at exactly kMemoLines lines and not exceed
// it.
TEST(UDPMainForm, LogFlagSwitchesTheDumpWhichKeepsTheNewestLines) {
    std::atomic<bool> accept{true};
    NullLogSink log;
    TVoicePipeline voice(accept, log, LoopbackConfig(0));
    voice.Receiver().SetPbxAddress(QStringLiteral("127.0.0.1"));
    ScriptedPrompter prompter;
    TUDPMainForm form(voice, prompter);

    form.LogFlag->click();
    EXPECT_TRUE(voice.Receiver().HexLog());
    std::vector<uint8_t> d(30, 0xAB);
    // Bytes 24 and 25 are set to 1 and 0 and bytes 26 to 29 stay 0xAB, so the newest dumped line
    // must end with "1 0" followed by four "AB" fields.
    d[24] = 1;
    d[25] = 0;
    const uint32_t pbx = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 600; ++i) voice.Receiver().HandleDatagram(pbx, d.data(), 30);
    EXPECT_TRUE(
        WaitUntil([&] { return form.UDPMemo->blockCount() >= TUDPMainForm::kMemoLines; }, 30s));
    EXPECT_EQ(form.UDPMemo->blockCount(), TUDPMainForm::kMemoLines);
    EXPECT_TRUE(form.UDPMemo->toPlainText().endsWith(QStringLiteral("1 0 AB AB AB AB ")));

    form.LogFlag->click();
    EXPECT_FALSE(voice.Receiver().HexLog());
}

TEST(UDPMainForm, SimulatedAudioGoesIntoChannelZero) {
    std::atomic<bool> accept{false};
    NullLogSink log;
    VoicePipelineConfig cfg = LoopbackConfig(0);
    // A much larger ring than the default of 8192 bytes, so the simulated audio can build up in
    // channel 0.
    cfg.ringBytes = 1024000;
    TVoicePipeline voice(accept, log, cfg);
    ScriptedPrompter prompter;
    TUDPMainForm form(voice, prompter);
    ASSERT_TRUE(form.FormCreate());
    // Clicking still runs the handler even though the button is hidden.
    form.Button2->click();  // hidden, but its handler is there
    EXPECT_TRUE(WaitUntil([&] { return voice.Rings()[0].Pending() > 0; }, 30s));
    const int32_t n = voice.Rings()[0].Pending();
    // The pending bytes must be a whole number of 205-byte blocks, from 2050 (ten blocks) up to 99
    // blocks, and the ring must begin with the text "test Record 0".
    EXPECT_EQ(n % 205, 0);
    EXPECT_GE(n, 2050);
    EXPECT_LE(n, 205 * 99);
    const auto s = voice.Rings()[0].View(0, 13);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.first), 13), QByteArray("test Record 0"));
}

}  // namespace
