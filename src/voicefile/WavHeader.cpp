// The bytes of the voice files' WAV header.
#include "voicefile/WavHeader.h"

#include <cstring>

namespace voicefile {

namespace {

// Writes the low byte first, so 0x1234 becomes the bytes 0x34, 0x12; each cast keeps only the low
// 8 bits of its shift.
void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void PutWavLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetWavLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool WavSizesMatch(const uint8_t* header, int64_t fileBytes) {
    // Refuses a file shorter than the header, and a file whose RIFF size (its length less 8)
    // cannot fit the 32-bit field. Testing fileBytes - 8 bounds the larger of the two size fields,
    // so neither can wrap.
    if (fileBytes < kWavHeaderBytes || fileBytes - 8 > UINT32_MAX) return false;
    const auto dataBytes = static_cast<uint32_t>(fileBytes - kWavHeaderBytes);
    // For a 1,044-byte file, the data size must read 1,000 and the RIFF size 1,036; all other
    // header bytes are ignored.
    return GetWavLe32(header + kWavDataSizeOffset) == dataBytes &&
           GetWavLe32(header + kWavRiffSizeOffset) == WavRiffSize(dataBytes);
}

std::array<uint8_t, kWavHeaderBytes> MakeWavHeader(uint32_t dataBytes, uint32_t sampleRate,
                                                   uint16_t bytesPerSample) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    PutWavLe32(p + kWavRiffSizeOffset, WavRiffSize(dataBytes));
    // "WAVE" and the "fmt " chunk id are adjacent, so one 8-byte copy writes both, and the 16 that
    // follows is the length of the fmt chunk's body.
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutWavLe32(p + 16, 16);
    PutLe16(p + 20, kWavFormatALaw);
    PutLe16(p + 22, 1);
    PutWavLe32(p + 24, sampleRate);
    // Byte rate is samples per second times bytes per sample: 8,000 × 1 = 8,000 with the defaults.
    // Block align and bits per sample below come from the same bytesPerSample.
    PutWavLe32(p + 28, sampleRate * bytesPerSample);
    PutLe16(p + 32, bytesPerSample);
    PutLe16(p + 34, static_cast<uint16_t>(8 * bytesPerSample));
    std::memcpy(p + 36, "data", 4);
    PutWavLe32(p + kWavDataSizeOffset, dataBytes);
    return h;
}

}  // namespace voicefile
