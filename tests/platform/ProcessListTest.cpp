/*
 * Tests IsAlreadyRunning and ListProcessIds on a fake process directory built in a temporary
 * folder, and ProcessHasExePath on this test's own real process. IsAlreadyRunning gets the
 * executable's path and a root to scan. The table expects true only when a second numeric entry's
 * exe link names the same path, compared without regard to case. It expects false for a copy in
 * another folder, a link ending in " (deleted)", a missing link, or a root that cannot be read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/AppPaths.h"
#include "platform/ProcessList.h"

using namespace platform;

namespace {

// A fake /proc: one folder per process with an "exe" link (or none, for an unreadable process).
class FakeProc {
  public:
    // A null exe leaves the folder without an exe link, which models a process whose link cannot
    // be read.
    void Add(uint32_t pid, const char* exe) {
        const QString p = dir_.filePath(QString::number(pid));
        QDir().mkpath(p);
        if (exe) ::symlink(exe, QFile::encodeName(p + "/exe").constData());
    }
    QString Root() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, const char*>> procs;
    bool expected;
};

class SingleInstance : public testing::TestWithParam<Case> {};

TEST_P(SingleInstance, CountsOtherCopiesOfTheSameExecutable) {
    FakeProc proc;
    for (const auto& [pid, exe] : GetParam().procs) proc.Add(pid, exe);
    // With a single matching entry the result is false, so the caller's own process does not count
    // as another copy.
    EXPECT_EQ(IsAlreadyRunning("/opt/pbx/pbxrec", proc.Root()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleInstance,
    testing::Values(
        Case{"OwnProcessOnly", {{100, "/opt/pbx/pbxrec"}, {1, "/sbin/init"}}, false},
        Case{"SecondCopy", {{100, "/opt/pbx/pbxrec"}, {200, "/opt/pbx/pbxrec"}}, true},
        Case{"SecondCopyCaseDiffers", {{100, "/opt/pbx/pbxrec"}, {200, "/OPT/Pbx/PBXREC"}}, true},
        Case{"CopyFromOtherFolder", {{100, "/opt/pbx/pbxrec"}, {200, "/tmp/x/pbxrec"}}, false},
        Case{"ReplacedExecutable",
             {{100, "/opt/pbx/pbxrec"}, {200, "/opt/pbx/pbxrec (deleted)"}},
             false},
        Case{"UnreadableProcess", {{100, "/opt/pbx/pbxrec"}, {200, nullptr}}, false}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(SingleInstanceEdge, UnreadableProcessListLetsTheProgramStart) {
    EXPECT_FALSE(IsAlreadyRunning("/opt/pbx/pbxrec", "/no/such/proc"));
}

TEST(SingleInstanceEdge, NonNumericEntriesAreNotProcesses) {
    FakeProc proc;
    proc.Add(100, "/opt/pbx/pbxrec");
    // "self" is not numeric, so it is skipped even though its link matches. Only 100 is listed,
    // and no second copy is found.
    QDir(proc.Root()).mkpath("self");
    ::symlink("/opt/pbx/pbxrec", QFile::encodeName(proc.Root() + "/self/exe").constData());
    EXPECT_EQ(*ListProcessIds(proc.Root()), std::vector<uint32_t>{100});
    EXPECT_FALSE(IsAlreadyRunning("/opt/pbx/pbxrec", proc.Root()));
}

TEST(SingleInstanceEdge, RealProcListsThisProcessWithItsExecutable) {
    // Other copies of this test binary may run in parallel, so only this process is checked.
    const QString self = ExecutablePath();
    ASSERT_FALSE(self.isEmpty());
    const auto ids = ListProcessIds();
    ASSERT_TRUE(ids);
    EXPECT_NE(std::find(ids->begin(), ids->end(), uint32_t(::getpid())), ids->end());
    EXPECT_TRUE(ProcessHasExePath(uint32_t(::getpid()), self));
    // A path that merely starts with the executable's path must not match.
    EXPECT_FALSE(ProcessHasExePath(uint32_t(::getpid()), self + "x"));
}

}  // namespace
