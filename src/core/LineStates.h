// Display names and colours of the line states the exchange reports, and number masking.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace core {

// A colour as the console's layout file stores it: a system colour (top byte all ones, low bits
// the system colour number) or an RGB value (red in the lowest byte, then green, then blue).
using TColor = uint32_t;
inline constexpr TColor SystemColor(uint32_t index) { return 0xFF000000u | index; }
inline constexpr TColor RgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

inline constexpr int kExtStateCount = 11;    // extension state codes 0..10
inline constexpr int kTrunkStateCount = 23;  // trunk state codes 0..22

// Names of the extension states, by state code.
extern const std::array<const char*, kExtStateCount> ExtStateNames;
// Names of the trunk states, by state code.
extern const std::array<const char*, kTrunkStateCount> TrunkStateNames;

// The colours of the extension states. The console's colour legend and layout file change them
// at run time, so the program keeps its own copy made from the initial table.
using TStateColors = std::array<TColor, kExtStateCount>;
TStateColors InitialStateColors();

// Name of a state code; "故障" (fault) for a code outside the table.
QString ExtStateName(int code);
QString TrunkStateName(int code);

// A copy of `text` in which every character at 1-based position FromPos..ToPos is `ch`; the length
// never changes.
QString MaskChars(const QString& text, QChar ch, int fromPos, int toPos);
// Keeps the first two characters and those after the 11th; the 3rd to the 11th become '*'.
QString MaskPhoneNo(const QString& number);

}  // namespace core
