/*
 * Checks that the program folder comes from a --home option, or from the executable's folder when
 * there is none, that it ends in a slash, and that named files and folders are built under it.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "platform/AppPaths.h"

using namespace platform;

TEST(AppPaths, HomeOptionOrExecutableFolder) {
    EXPECT_EQ(AppPaths::FromArguments({"pbxrec", "--home", "/srv/rec"}).AppDir(), "/srv/rec/");
    // A trailing slash is not doubled.
    EXPECT_EQ(AppPaths::FromArguments({"pbxrec", "--home=/srv/rec/"}).AppDir(), "/srv/rec/");
    EXPECT_EQ(AppPaths::FromArguments({"pbxrec"}).AppDir(),
              QFileInfo(ExecutablePath()).absolutePath() + "/");
    // A bare --home at the end of the arguments gives an empty string.
    EXPECT_EQ(HomeOption({"pbxrec", "--home"}), QString());  // no value given
}

TEST(AppPaths, NamedPlaces) {
    const AppPaths p("/srv/rec");
    EXPECT_EQ(p.SysIni(), "/srv/rec/ini/sys.ini");
    EXPECT_EQ(p.OemIni(), "/srv/rec/ini/OEM.ini");
    EXPECT_EQ(p.SecretKeyFile(), "/srv/rec/ini/secret.key");
    EXPECT_EQ(p.DefaultDbFile(), "/srv/rec/Database/Notes_DB.db");
    // The day folder is named year_month_day, with a two-digit month and day.
    EXPECT_EQ(p.LogDayDir(QDate(2024, 1, 31)), "/srv/rec/2024_01_31/");
}

TEST(AppPaths, FolderOfTakesEitherSeparator) {
    EXPECT_EQ(FolderOf("/srv/rec/Database/Notes_DB.db"), "/srv/rec/Database/");
    EXPECT_EQ(FolderOf("D:\\rec\\Notes_DB.mdb"), "D:\\rec\\");
    // A name without a separator has no folder part and gives an empty string.
    EXPECT_EQ(FolderOf("Notes_DB.db"), QString());
}
