// The console's panel-layout file (GBK XML).
//
// Input: the file's bytes.
// Properties: a layout read from the file, written and read again gives the same colours and
// panel order.
#include <array>

#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "console/PanelLayoutFile.h"

PBXREC_FUZZ_TARGET(panel_layout) {
    QString error;
    const std::optional<console::TPanelLayout> layout =
        console::ParsePanelLayout(fuzz::RawBytes(data, size), &error);
    if (!layout) {
        PBXREC_FUZZ_CHECK(!error.isEmpty(), "a refused file without a reason");
        return;
    }
    if (!layout->HasGroup ||
        layout->Colors.size() != static_cast<qsizetype>(console::kLayoutColorAttrs.size())) {
        return;
    }
    std::array<int32_t, 9> colors{};
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = layout->Colors[static_cast<qsizetype>(i)];
    QList<console::TLayoutPanel> panels;
    for (int id : layout->PanelIds) panels.append({id, 0, 0});
    const std::optional<console::TPanelLayout> again =
        console::ParsePanelLayout(console::FormatPanelLayout(colors, panels), &error);
    PBXREC_FUZZ_CHECK(again.has_value() && again->HasGroup, "a written layout does not read back");
    PBXREC_FUZZ_CHECK(again->Colors == layout->Colors,
                      "the colours changed on their way through the file");
    PBXREC_FUZZ_CHECK(again->PanelIds == layout->PanelIds && again->SkippedPanels == 0,
                      "the panel order changed on its way through the file");
}
