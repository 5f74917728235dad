// Colours of the layout file (RGB or system colours) as screen colours, and back.
#pragma once

#include <QColor>
#include <QPalette>

#include "core/LineStates.h"

namespace console {

// An RGB value as it stands; a system colour from the palette (button face, tooltip background,
// window, ...); an unknown system colour as the palette's window colour.
QColor ToQColor(core::TColor color, const QPalette& palette);
// A chosen screen colour as an RGB value.
core::TColor FromQColor(const QColor& color);

}  // namespace console
