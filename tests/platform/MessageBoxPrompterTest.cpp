/*
 * Checks that a headless TMessageBoxPrompter shows no box: the message text goes to stderr and to
 * the log sink, and Ask returns the default answer it was passed, here No.
 */
#include <gtest/gtest.h>

#include "platform/RecordingLogSink.h"
#include "platform/ui/MessageBoxPrompter.h"

using namespace platform;

TEST(MessageBoxPrompter, HeadlessBoxGoesToStderrAndLogAndTakesItsDefault) {
    RecordingLogSink log;
    TMessageBoxPrompter prompter(log, /*headless=*/true);
    testing::internal::CaptureStderr();
    const BoxAnswer a = prompter.Ask("t", QString::fromUtf8("确定要退出吗？"), BoxIcon::Question,
                                     BoxButtons::YesNo, BoxAnswer::No);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, BoxAnswer::No);
    EXPECT_NE(err.find("确定要退出吗？"), std::string::npos);
    EXPECT_TRUE(log.Contains(QString::fromUtf8("确定要退出吗？")));
}
