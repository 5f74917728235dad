// The log window: makes sure the log writer thread runs and shows the written lines in a memo.
#include "core/ui/FormLog.h"

#include <QPlainTextEdit>
#include <QTimer>

#include "core/DiagnosticsLog.h"
#include "platform/ScreenText.h"

namespace core {

TForm_Log::TForm_Log(TDiagnosticsLog& log, QWidget* parent)
    : QWidget(parent), log_(log), flushTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("Form_Log"));
    setWindowTitle(QStringLiteral("Form_Log"));
    log.Start();  // does nothing when it runs already
    flushTimer_->setInterval(200);
    connect(flushTimer_, &QTimer::timeout, this, &TForm_Log::Flush);
}

TForm_Log::~TForm_Log() { log_.SetWrittenLineListener({}); }

void TForm_Log::ShowLinesIn(QPlainTextEdit* memo) {
    memo_ = memo;
    if (!memo) return;
    memo->setMaximumBlockCount(kMemoLines);
    if (!log_.DebugOn())
        memo->setPlaceholderText(
            QStringLiteral("诊断日志未开启（ini/sys.ini 中 [system] Debug=1 开启）"));
    // The memo is on the operator's screen: it shows the lines written in the operator's words
    // (the link, the calls, the storage); lines for the developer (internal names, English
    // errors of libraries) stay in the log file alone.
    memo->setToolTip(
        QStringLiteral("录音链路与录音的运行记录(完整的诊断日志在程序目录下按日期的文件夹中)"));
    log_.SetWrittenLineListener([this](const QString& line) {
        if (!platform::ForeignWords(line).isEmpty()) return;
        std::lock_guard lock(mutex_);
        pending_ << line;
        if (pending_.size() > kMemoLines) pending_.removeFirst();
    });
    flushTimer_->start();
}

void TForm_Log::Flush() {
    QStringList lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
    }
    if (memo_ && !lines.isEmpty()) memo_->appendPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace core
