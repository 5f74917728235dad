/*
 * Checks how ParseProgramOptions reads the home folder and the quit delay, given as a separate
 * value or after "=".
 */
#include <gtest/gtest.h>

#include "app/ProgramMain.h"

using namespace app;

TEST(ProgramOptions, HomeAndQuitAfter) {
    const TProgramOptions o =
        ParseProgramOptions({"pbxrec", "--home", "/srv/rec", "--quit-after-ms", "250"});
    EXPECT_EQ(o.Home, "/srv/rec");
    EXPECT_EQ(o.QuitAfterMs, 250);
    EXPECT_EQ(ParseProgramOptions({"pbxrec", "--quit-after-ms=0"}).QuitAfterMs, 0);
    // An absent, non-numeric or negative delay gives -1, while 0 is kept as a real delay.
    EXPECT_EQ(ParseProgramOptions({"pbxrec"}).QuitAfterMs, -1);
    EXPECT_EQ(ParseProgramOptions({"pbxrec", "--quit-after-ms", "soon"}).QuitAfterMs, -1);
    EXPECT_EQ(ParseProgramOptions({"pbxrec", "--quit-after-ms", "-5"}).QuitAfterMs, -1);
}
