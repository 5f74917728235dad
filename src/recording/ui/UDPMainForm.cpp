// The voice receiver window.
#include "recording/ui/UDPMainForm.h"

#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/PortMessage.h"
#include "platform/Prompter.h"
#include "recording/VoicePipeline.h"

namespace recording {

namespace {

// Returns the first non-loopback IPv4 address among all interfaces, in the order Qt lists them;
// with none, it falls back to the loopback text so the label is never empty.
QString FirstLocalIPv4() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
    return QStringLiteral("127.0.0.1");
}

// Adds one captioned read-only value row and returns its label so the caller can fill it later;
// the object name lets the label be found by name.
QLabel* AddValue(QFormLayout* form, const QString& caption, const char* name) {
    auto* value = new QLabel;
    value->setObjectName(QString::fromLatin1(name));
    form->addRow(caption, value);
    return value;
}

}  // namespace

TUDPMainForm::TUDPMainForm(TVoicePipeline& voice, platform::IPrompter& prompter,
                           QString testFilePath, QWidget* parent)
    : QWidget(parent), voice_(voice), prompter_(prompter), testFilePath_(std::move(testFilePath)) {
    setObjectName(QStringLiteral("UDPMainForm"));
    setWindowTitle(QStringLiteral("录音语音接收"));

    auto* source = new QGroupBox(QStringLiteral("本机"));
    auto* form = new QFormLayout(source);
    HostName = AddValue(form, QStringLiteral("主机名:"), "HostName");
    HostAddress = AddValue(form, QStringLiteral("主机地址:"), "HostAddress");
    Port = AddValue(form, QStringLiteral("UDP 端口:"), "Port");
    BufferSize = AddValue(form, QStringLiteral("接收缓冲区(字节):"), "BufferSize");

    LogFlag = new QPushButton(QStringLiteral("记录十六进制数据"));
    LogFlag->setObjectName(QStringLiteral("LogFlag"));
    Button1 = new QPushButton(QStringLiteral("测试文件"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setVisible(false);
    Button2 = new QPushButton(QStringLiteral("模拟录音数据"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setVisible(false);
    UDPMemo = new QPlainTextEdit;
    UDPMemo->setObjectName(QStringLiteral("UDPMemo"));
    UDPMemo->setReadOnly(true);
    // The memo keeps at most kMemoLines blocks and drops the oldest, so a long dump cannot grow
    // without bound.
    UDPMemo->setMaximumBlockCount(kMemoLines);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source);
    layout->addWidget(LogFlag);
    layout->addWidget(Button1);
    layout->addWidget(Button2);
    layout->addWidget(UDPMemo, 1);

    connect(LogFlag, &QPushButton::clicked, this, &TUDPMainForm::LogFlagClick);
    connect(Button1, &QPushButton::clicked, this, &TUDPMainForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TUDPMainForm::Button2Click);

    // The receiver thread queues dump lines; they reach the memo in batches, so that a full
    // stream of datagrams cannot flood the event loop.
    flushTimer_ = new QTimer(this);
    // Pending dump lines reach the memo at most once every 200 ms, whatever the datagram rate.
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &TUDPMainForm::FlushHexLines);
    flushTimer_->start();
    // The form becomes the receiver's dump sink here and is removed again in the destructor, so
    // that lines are never handed to a destroyed form.
    voice_.Receiver().SetHexSink(this);
}

TUDPMainForm::~TUDPMainForm() { voice_.Receiver().SetHexSink(nullptr); }

// The writer is started even when the UDP port failed; the caller gets the UDP result and decides
// whether the program goes on.
bool TUDPMainForm::FormCreate() {
    const bool ok = StartUdp();
    voice_.Writer().Start();
    return ok;
}

// A second call after success returns true at once. The labels first show the configured port, and
// are then replaced by the port and buffer size the receiver reports.
bool TUDPMainForm::StartUdp() {
    if (started_) return true;
    HostName->setText(QHostInfo::localHostName());
    HostAddress->setText(FirstLocalIPv4());
    Port->setText(QString::number(voice_.Config().udp.port));
    const UdpStartResult r = voice_.Receiver().Start(voice_.Config().udp);
    // started_ stays false here, so a later call tries the port again.
    if (!r.ok) {
        // The program cannot record without its voice port: the box says which port and that
        // the program ends.
        prompter_.Error(windowTitle(), platform::PortUnavailableText(QStringLiteral("录音语音接收"),
                                                                     QStringLiteral("UDP"),
                                                                     voice_.Config().udp.port) +
                                           QStringLiteral("，程序将退出。\n请检查网络配置。"));
        return false;
    }
    started_ = true;
    Port->setText(QString::number(r.port));
    BufferSize->setText(QString::number(r.bufferBytes));
    return true;
}

// Runs on the receiver thread. Only the newest kMemoLines lines are kept, because the memo could
// show no more of them anyway.
void TUDPMainForm::HexLine(const QString& line) {
    std::lock_guard lk(hexMutex_);
    hexPending_ << line;
    if (hexPending_.size() > kMemoLines) hexPending_.removeFirst();
}

// Swapping under the lock empties the queue at once, so the slower memo appends run without
// holding the mutex.
void TUDPMainForm::FlushHexLines() {
    QStringList lines;
    {
        std::lock_guard lk(hexMutex_);
        lines.swap(hexPending_);
    }
    for (const QString& l : lines) UDPMemo->appendPlainText(l);
}

void TUDPMainForm::LogFlagClick() { voice_.Receiver().ToggleHexLog(); }

// With no path set, nothing happens. A missing file is created with 100 bytes, all zero except the
// first and last; an existing file gets 5 more bytes. Open failures are ignored.
void TUDPMainForm::Button1Click() {
    if (testFilePath_.isEmpty()) return;
    QFile f(testFilePath_);
    if (!f.exists()) {
        QByteArray bytes(100, '\0');
        bytes[0] = '9';
        bytes[99] = '!';
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    } else if (f.open(QIODevice::Append)) {
        f.write(QByteArray("~\0\0\0\0", 5));
    }
}

void TUDPMainForm::Button2Click() {
    // bounded(10, 100) gives 10..99, so the block is 2050..20295 bytes (k = 10: 205 × 10 = 2050),
    // zero except for the text at its start, and is queued for channel 0.
    const int k = QRandomGenerator::global()->bounded(10, 100);
    QByteArray block(205 * k, '\0');
    const QByteArray head("test Record 0");
    block.replace(0, head.size(), head);
    voice_.Receiver().QueueTestAudio(0, block);
}

}  // namespace recording
