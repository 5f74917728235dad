// Conversion between the layout file's colour values and screen colours.
#include "console/ui/PanelColors.h"

namespace console {

QColor ToQColor(core::TColor color, const QPalette& palette) {
    if ((color & 0xFF000000u) == 0)
        return QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF));
    switch (color & 0xFFu) {
        case 5:
            return palette.color(QPalette::Base);  // window
        case 8:
            return palette.color(QPalette::Text);  // window text
        case 15:
            return palette.color(QPalette::Button);  // button face
        case 24:
            return palette.color(QPalette::ToolTipBase);  // tooltip background
        case 26:
            return palette.color(QPalette::Highlight);  // hot-track
        default:
            return palette.color(QPalette::Window);
    }
}

core::TColor FromQColor(const QColor& color) {
    return core::RgbColor(uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()));
}

}  // namespace console
