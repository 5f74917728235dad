// The voice files' WAV header: its bytes and the size fields an append patches.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "voicefile/WavHeader.h"

using namespace voicefile;

// The table is the whole header for 4096 bytes of audio, so any change to a format field or to the
// field order must also change this table.
TEST(WavHeader, ALawMono8kHeaderBytes) {
    const auto h = MakeWavHeader(4096);
    const std::vector<uint8_t> expected = {
        0x52, 0x49, 0x46, 0x46, 0x24, 0x10, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F,
        0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), expected);
}

TEST(WavHeader, SizeFieldsAreTheOnlyBytesThatDependOnTheAudio) {
    const auto a = MakeWavHeader(0);
    // Every byte of 0x01020304 is non-zero, so every byte of both size fields differs from the
    // header for 0. The loop then sees exactly which indices IsWavSizeByte must report.
    const auto b = MakeWavHeader(0x01020304);
    for (int i = 0; i < kWavHeaderBytes; ++i)
        EXPECT_EQ(a[static_cast<size_t>(i)] != b[static_cast<size_t>(i)], IsWavSizeByte(i)) << i;
    uint8_t riff[4];
    PutWavLe32(riff, WavRiffSize(0x01020304));
    EXPECT_EQ(
        std::vector<uint8_t>(riff, riff + 4),
        std::vector<uint8_t>(b.begin() + kWavRiffSizeOffset, b.begin() + kWavRiffSizeOffset + 4));
    // The size fields are little-endian: 0x01020304 is stored lowest byte first, so 0x04 is at the
    // offset and 0x01 is three bytes after it.
    EXPECT_EQ(b[kWavDataSizeOffset], 0x04);
    EXPECT_EQ(b[kWavDataSizeOffset + 3], 0x01);
}

TEST(WavHeader, SizesMatchOnlyAWholeFileOfThatSize) {
    // Here the RIFF size still counts 1000 bytes of audio but the data size counts 2000. No file
    // length fits both, so 1044 and 2044 are both rejected below.
    auto half = MakeWavHeader(1000);  // an append of 1,000 bytes with only one field patched yet
    PutWavLe32(half.data() + kWavDataSizeOffset, 2000);
    const struct {
        std::array<uint8_t, kWavHeaderBytes> header;
        int64_t fileBytes;
        bool match;
    } cases[] = {
        {MakeWavHeader(1000), 1044, true},
        {MakeWavHeader(0), 44, true},
        {MakeWavHeader(1000), 1045, false},  // audio beyond what the header counts
        {MakeWavHeader(1000), 1043, false},
        {half, 2044, false},
        {half, 1044, false},
        {MakeWavHeader(0), 43, false},
        {MakeWavHeader(0xFFFFFFFF - 36), int64_t{0xFFFFFFFF} + 8, true},  // the largest RIFF
        {MakeWavHeader(0xFFFFFFFF - 36), int64_t{0xFFFFFFFF} + 8 + (int64_t{1} << 32), false},
    };
    // The last two cases share the low 32 bits (0xFFFFFFFF + 8 and that plus 2^32). Only the first
    // may match, so the length comparison must not truncate the file size to 32 bits.
    for (const auto& c : cases)
        EXPECT_EQ(WavSizesMatch(c.header.data(), c.fileBytes), c.match) << c.fileBytes;
}
