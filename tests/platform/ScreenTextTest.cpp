// Which words would put another language on the operator's screen: English words and other
// platforms' names are caught; abbreviations, numbers, addresses, paths, file names and settings
// as they are written in the settings file are not.
#include <gtest/gtest.h>

#include "platform/ScreenText.h"

using platform::ForeignWords;

namespace {

TEST(ScreenTextTest, FindsTheEnglishWordsAndLeavesNamesAndAbbreviations) {
    const struct {
        const char* text;
        QStringList foreign;
    } cases[] = {
        {"Indy UDP server", {"Indy", "server"}},
        {"Winsock_TCP Error:Connection refused", {"Winsock", "Error", "Connection", "refused"}},
        {"Port:", {"Port"}},
        {"录音链路:正在连接 127.0.0.1:5003,上次:连接被拒绝", {}},
        {"PBX登录参数 IP: HTTP 18097 UDP 15010", {}},
        {"是(Y)", {}},
        {"PBX录音系统 ver:3.1.0单机版", {}},
        {"数据库文件 /tmp/a b/Database/Notes_DB.db 无法写入", {}},
        {"ini/sys.ini 中 [system] Debug=1 开启", {}},
        {"语音 error.log 与 C:\\rec\\voice", {}},
        {"显示 Folder 与 Dec 14", {"Folder", "Dec"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ForeignWords(QString::fromUtf8(c.text)), c.foreign) << c.text;
}

}  // namespace
