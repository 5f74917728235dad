// Replays every fuzz target's seed corpus (fuzz/corpus/<target>/) and every input that ever found a
// fault (fuzz/regressions/<target>/) through the target's body, so that the normal build checks
// them: a property that fails is reported with the input's file; a crash or sanitizer report
// ends the test binary with the sanitizer's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzTarget.h"

namespace fuzz {
// A target shows as its name in test output.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir(PBXREC_FUZZ_DIR);

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs one input from a buffer of exactly its size, as libFuzzer does, so that a read past the
// input is a read past the allocation.
void Replay(const fuzz::Target& target, const std::string& bytes, const std::string& what) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    try {
        target.body(exact.get(), bytes.size());
    } catch (const std::exception& e) {
        ADD_FAILURE() << target.name << " on " << what << ": " << e.what();
    }
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplayTest : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzReplayTest, SeedsAndRegressionInputsHoldEveryProperty) {
    const fuzz::Target& t = GetParam();
    Replay(t, std::string(), "the empty input");
    for (const char* kind : {"corpus", "regressions"}) {
        for (const fs::path& file : FilesIn(kFuzzDir / kind / t.name)) {
            SCOPED_TRACE(file.string());
            Replay(t, ReadFile(file), file.string());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(fuzz::Registry()),
                         [](const ::testing::TestParamInfo<fuzz::Target>& info) {
                             return std::string(info.param.name);
                         });

// Every target has seeds from the real formats, and every folder of inputs belongs to a target
// (a misspelt folder would silently never be replayed).
TEST(FuzzCorpusTest, EveryTargetHasSeedsAndEveryInputFolderATarget) {
    std::set<std::string> names;
    for (const fuzz::Target& t : fuzz::Registry()) {
        names.insert(t.name);
        EXPECT_FALSE(FilesIn(kFuzzDir / "corpus" / t.name).empty()) << t.name << " has no seeds";
    }
    for (const char* kind : {"corpus", "regressions"}) {
        if (!fs::is_directory(kFuzzDir / kind)) continue;
        for (const auto& e : fs::directory_iterator(kFuzzDir / kind)) {
            if (e.is_directory()) {
                EXPECT_TRUE(names.count(e.path().filename().string()))
                    << e.path() << " names no fuzz target";
            }
        }
    }
}

}  // namespace
