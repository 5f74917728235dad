// The voice receiver window: shows where the voice datagrams are received, switches their
// hexadecimal dump and holds two hidden test buttons. Hidden in the default layout.
#pragma once

#include <QStringList>
#include <QWidget>
#include <mutex>

#include "recording/UdpVoiceReceiver.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace platform {
class IPrompter;
}  // namespace platform

namespace recording {

class TVoicePipeline;

// Main thread only, except HexLine (the receiver thread), which only queues the line.
class TUDPMainForm : public QWidget, public IVoiceHexSink {
    Q_OBJECT
  public:
    // `voice` and `prompter` must outlive the window. `testFilePath` is the file of the hidden
    // "TestFile" button (empty: the button does nothing).
    TUDPMainForm(TVoicePipeline& voice, platform::IPrompter& prompter, QString testFilePath = {},
                 QWidget* parent = nullptr);
    ~TUDPMainForm() override;

    // What creating the window does: StartUdp, then the WAV writer starts. Returns false when the
    // port could not be opened: the error box has been shown and the program must end.
    bool FormCreate();
    // Opens the voice port once and fills the labels; false (after the error box) on failure.
    bool StartUdp();

    void HexLine(const QString& line) override;  // any thread

    // Controls, by the names the rest of the program and the tests use.
    QLabel* HostName = nullptr;
    QLabel* HostAddress = nullptr;
    QLabel* Port = nullptr;
    QLabel* BufferSize = nullptr;
    QPushButton* LogFlag = nullptr;
    QPushButton* Button1 = nullptr;  // "测试文件" (TestFile), hidden
    QPushButton* Button2 = nullptr;  // "模拟录音数据", hidden
    QPlainTextEdit* UDPMemo = nullptr;

    static constexpr int kMemoLines = 1000;  // the dump keeps only the newest lines

  private:
    void LogFlagClick();
    void Button1Click();
    void Button2Click();
    void FlushHexLines();

    TVoicePipeline& voice_;
    platform::IPrompter& prompter_;
    const QString testFilePath_;
    bool started_ = false;
    QTimer* flushTimer_ = nullptr;

    std::mutex hexMutex_;
    QStringList hexPending_;  // guarded by hexMutex_
};

}  // namespace recording
