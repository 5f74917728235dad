// The layout of the voice files' 44-byte WAV header, written by the WAV writer and read by the
// player: one place for the constants, the field offsets and the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace voicefile {

constexpr int kWavHeaderBytes = 44;
constexpr uint16_t kWavFormatALaw = 6;  // the format tag of G.711 A-law

// The two little-endian size fields that change as audio is appended: the RIFF size (the file's
// length less 8) and the data size (the audio bytes).
constexpr int kWavRiffSizeOffset = 4;
constexpr int kWavDataSizeOffset = 40;

// `v` as the 4 little-endian bytes of a header field.
void PutWavLe32(uint8_t* p, uint32_t v);
// The header field whose 4 little-endian bytes start at `p`.
uint32_t GetWavLe32(const uint8_t* p);

// True when the two size fields of `header` (kWavHeaderBytes at least) are those of a whole file
// of `fileBytes` bytes, whatever the other bytes are.
bool WavSizesMatch(const uint8_t* header, int64_t fileBytes);

// The RIFF size that belongs to `dataBytes` of audio.
constexpr uint32_t WavRiffSize(uint32_t dataBytes) { return dataBytes + kWavHeaderBytes - 8; }

// The header of an A-law, 8,000 Hz, mono, 8-bit file holding `dataBytes` of audio.
std::array<uint8_t, kWavHeaderBytes> MakeWavHeader(uint32_t dataBytes, uint32_t sampleRate = 8000,
                                                   uint16_t bytesPerSample = 1);

// True when byte `offset` of the header lies in one of the two size fields.
constexpr bool IsWavSizeByte(int offset) {
    return (offset >= kWavRiffSizeOffset && offset < kWavRiffSizeOffset + 4) ||
           (offset >= kWavDataSizeOffset && offset < kWavDataSizeOffset + 4);
}

}  // namespace voicefile
