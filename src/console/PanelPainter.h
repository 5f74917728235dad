// How a status panel looks for an extension or trunk item of the exchange: texts, colour, glyph.
#pragma once

#include <QString>
#include <cstdint>

#include "core/LineStates.h"

namespace console {

// Which picture the panel's status button shows.
enum class PanelGlyph {
    LoginOn,            // phone user logged in
    LoginOnNoDisturb,   // logged in, do-not-disturb on
    LoginOff,           // nobody logged in
    LoginOffNoDisturb,  // nobody logged in, do-not-disturb on
    Trunk,              // a trunk
    TrunkError,         // a trunk whose line is faulty
};

struct TPanelAppearance {
    QString NumberText;
    QString StateText;
    QString NameText;
    core::TColor Color = 0;
    PanelGlyph Glyph = PanelGlyph::LoginOff;
};

inline constexpr int kTrunkLineError = 12;  // trunk state: line fault

// An extension (kinds 1 and 4). `flags` bit 0: phone user logged in; bit 2: do-not-disturb. A
// state outside the table shows "Error" in the colour of "其它".
TPanelAppearance PaintExtension(const QString& number, int state, const QString& name,
                                uint16_t flags, const core::TStateColors& colors);
// A trunk (kind 5): idle in the idle colour, a line fault in the idle colour with the error glyph,
// any other state in the busy-trunk colour.
TPanelAppearance PaintTrunk(const QString& number, int state, const QString& name,
                            const core::TStateColors& colors);

}  // namespace console
