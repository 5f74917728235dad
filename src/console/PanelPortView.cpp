// Extension-list items into the panel list: entries added, filled, painted, pruned.
#include "console/PanelPortView.h"

#include <QSet>

namespace console {

// Add ignores a port that is already listed, so this returns true for it as well. It returns false
// only for an index outside 0..1023, whose Item is null.
bool TPanelPortView::AddPanel(int port) {
    panels_.Add(port);
    const TPhonePanelItem* item = panels_.Item(port);
    return item && item->Listed;
}

// The entry is updated before it is painted, so the menu actions' idle test sees the latest state.
// A port outside 0..1023 is ignored.
void TPanelPortView::PaintExtension(const TExtensionItem& it) {
    TPhonePanelItem* item = panels_.Item(it.index);
    if (!item) return;
    item->Kind = it.kind;
    item->Number = it.number;
    item->State = it.state;
    item->Level = it.level;
    widgets_.ShowPanel(it.index,
                       console::PaintExtension(it.number, it.state, it.name, it.flags, colors_));
}

// Trunks keep their old Level; only extensions carry a level.
void TPanelPortView::PaintTrunk(const TExtensionItem& it) {
    TPhonePanelItem* item = panels_.Item(it.index);
    if (!item) return;
    item->Kind = it.kind;
    item->Number = it.number;
    item->State = it.state;
    widgets_.ShowPanel(it.index, console::PaintTrunk(it.number, it.state, it.name, colors_));
}

void TPanelPortView::PrunePanels() {
    // Only ports appended since the last ClearPortIds are kept; repeated IDs collapse in the set.
    panels_.Prune(QSet<int>(portIds_.begin(), portIds_.end()));
}

void TPanelPortView::SetPanelLevel(int port, int level) {
    // Only the entry changes; the panel is not repainted.
    if (TPhonePanelItem* item = panels_.Item(port)) item->Level = level;
}

}  // namespace console
