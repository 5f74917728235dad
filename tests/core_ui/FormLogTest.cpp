// The log window shows the diagnostics log's lines in the main page's memo as they are written,
// and says when the log is switched off.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "core/DiagnosticsLog.h"
#include "core/ui/FormLog.h"
#include "platform/Clock.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

TEST(FormLogTest, MemoShowsEachLineOnceItIsWrittenAndKeepsTheNewest) {
    QTemporaryDir dir;
    SystemClock clock;
    TDiagnosticsLog log(dir.path() + QStringLiteral("/"), clock, /*periodMs=*/5);
    log.SetDebug(1);
    log.DebugLog(QStringLiteral("before the window"));
    QPlainTextEdit memo;
    {
        TForm_Log form(log);
        form.ShowLinesIn(&memo);
        EXPECT_TRUE(memo.placeholderText().isEmpty());
        // A line for the developer, in English, stays in the file: the screen is Chinese.
        log.DebugLog(QStringLiteral("Record spool: kept 2 rows"));
        log.DebugLog(QStringLiteral("CH:3 启动录音! 号码:8001"));
        ASSERT_TRUE(WaitUntil(
            [&] { return memo.toPlainText().contains(QStringLiteral("启动录音")); }, 60s));
        // The line as written to the file: time stamp, colon, text.
        EXPECT_TRUE(memo.toPlainText().contains(QStringLiteral(":CH:3 启动录音! 号码:8001")));
        EXPECT_FALSE(memo.toPlainText().contains(QStringLiteral("spool")));

        for (int i = 0; i < TForm_Log::kMemoLines + 50; ++i) {
            log.DebugLog(QStringLiteral("第 %1 行").arg(i));
            if (i % 500 == 0) WaitUntil([&] { return log.Pending() == 0; }, 60s);
        }
        const QString last = QStringLiteral("第 %1 行").arg(TForm_Log::kMemoLines + 49);
        ASSERT_TRUE(WaitUntil([&] { return memo.toPlainText().endsWith(last); }, 60s));
        EXPECT_LE(memo.blockCount(), TForm_Log::kMemoLines);
    }
    // Gone with the window: later lines reach the file only.
    log.DebugLog(QStringLiteral("窗口之后"));
    log.Stop();
    QApplication::processEvents();
    EXPECT_FALSE(memo.toPlainText().contains(QStringLiteral("窗口之后")));
}

TEST(FormLogTest, MemoSaysHowToSwitchTheLogOnWhenItIsOff) {
    QTemporaryDir dir;
    SystemClock clock;
    TDiagnosticsLog log(dir.path() + QStringLiteral("/"), clock, 5);
    QPlainTextEdit memo;
    TForm_Log form(log);
    form.ShowLinesIn(&memo);
    EXPECT_TRUE(memo.placeholderText().contains(QStringLiteral("Debug=1")));
    log.Stop();
}

}  // namespace
