// Texts, colours and glyphs of the status panels.
#include "console/PanelPainter.h"

namespace console {

namespace {
constexpr int kOtherState = 8;      // colour of "其它"
constexpr int kBusyTrunkColor = 9;  // colour of a trunk that is neither idle nor faulty
constexpr int kIdle = 1;
}  // namespace

// A state in 0..kExtStateCount-1 takes its own colour; any other state, e.g. -1, takes colors[8].
// A blank name shows "...".
TPanelAppearance PaintExtension(const QString& number, int state, const QString& name,
                                uint16_t flags, const core::TStateColors& colors) {
    TPanelAppearance a;
    a.NumberText = QStringLiteral("[%1]").arg(number);
    a.StateText = QStringLiteral("[%1]").arg(core::ExtStateName(state));
    a.NameText = name.isEmpty() ? QStringLiteral("...") : name;
    const bool inTable = state >= 0 && state < core::kExtStateCount;
    a.Color = colors[size_t(inTable ? state : kOtherState)];
    // Only bits 0 and 2 are read; e.g. flags 0x5 gives LoginOnNoDisturb, and 0x2 gives LoginOff.
    const bool loggedIn = flags & 0x1;
    const bool noDisturb = flags & 0x4;
    a.Glyph = loggedIn ? (noDisturb ? PanelGlyph::LoginOnNoDisturb : PanelGlyph::LoginOn)
                       : (noDisturb ? PanelGlyph::LoginOffNoDisturb : PanelGlyph::LoginOff);
    return a;
}

// kIdle serves as both the state and the colour index. For example, state 12 gives colors[1] with
// the TrunkError glyph, and state 7 gives colors[9]. Unlike extensions, the state text has no
// brackets and a blank name stays blank.
TPanelAppearance PaintTrunk(const QString& number, int state, const QString& name,
                            const core::TStateColors& colors) {
    TPanelAppearance a;
    a.NumberText = QStringLiteral("中继[%1]").arg(number);
    a.NameText = name;
    a.StateText = core::TrunkStateName(state);
    a.Glyph = PanelGlyph::Trunk;
    if (state == kIdle) {
        a.Color = colors[kIdle];
    } else if (state == kTrunkLineError) {
        a.Color = colors[kIdle];
        a.Glyph = PanelGlyph::TrunkError;
    } else {
        a.Color = colors[kBusyTrunkColor];
    }
    return a;
}

}  // namespace console
