// The status page's colour legend.
#include "console/ui/StatusLegend.h"

#include <QColorDialog>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "console/ui/PanelColors.h"

namespace console {

namespace {

// One cell of the legend: the panel's object name, the caption shown to its left, and the
// extension state whose colour the panel shows. The state is both the panel's "state" property and
// its slot in panels_, so each entry's state must lie below core::kExtStateCount and differ from
// every other entry's.
struct LegendEntry {
    const char* name;
    const char* caption;
    int state;
};
const LegendEntry kLegend[] = {
    {"Idle_Panel", "空闲:", 1},
    {"connect_Panel", "通话:", 7},
    {"Outservice_Panel", "维护忙:", 0},
    {"CalledRing_Panel", "被叫振铃:", 2},
    {"BackcallRing_Panel", "回叫振铃:", 3},
    {"Dial_Panel", "拨号:", 4},
    {"Oncall_Panel", "回铃:", 5},
    {"Hurryup_Panel", "催挂:", 6},
    {"Other_Panel", "其它:", 8},
};

}  // namespace

TStatusLegend::TStatusLegend(core::TStateColors& colors, QWidget* parent)
    : QWidget(parent), colors_(colors) {
    // Two rows, so that the console fits a 1024-pixel-wide screen with every caption whole.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(2, 0, 2, 2);
    layout->setVerticalSpacing(2);
    constexpr int kPerRow = 5;
    int i = 0;
    for (const LegendEntry& e : kLegend) {
        // Each entry takes two grid columns, caption then panel, five entries a row: the sixth
        // entry (i = 5) lands in row 1, columns 0 and 1; the ninth (i = 8) in row 1, columns 6 and
        // 7.
        const int row = i / kPerRow, column = 2 * (i % kPerRow);
        ++i;
        auto* caption = new QLabel(QString::fromUtf8(e.caption), this);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(caption, row, column);
        auto* panel = new QFrame(this);
        panel->setObjectName(QLatin1String(e.name));
        panel->setFixedSize(25, 25);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAutoFillBackground(true);
        panel->setProperty("state", e.state);
        // Double-clicks on the panel reach Choose through this legend's eventFilter.
        panel->installEventFilter(this);
        panels_[size_t(e.state)] = panel;
        layout->addWidget(panel, row, column + 1);
    }
    // The stretch in column 10, past the last panel, keeps the cells packed to the left.
    layout->setColumnStretch(2 * kPerRow, 1);
    chooser_ = [this](const QColor& current) { return QColorDialog::getColor(current, this); };
    Refresh();
}

void TStatusLegend::Refresh() {
    for (size_t s = 0; s < panels_.size(); ++s) {
        // A null slot is a state with no legend entry.
        if (!panels_[s]) continue;
        QPalette pal = panels_[s]->palette();
        // The Window role is what autoFillBackground paints, and it is what Color reads back.
        pal.setColor(QPalette::Window, ToQColor(colors_[s], palette()));
        panels_[s]->setPalette(pal);
    }
}

QColor TStatusLegend::Color(int state) const {
    // A state out of range, or with no panel, gives an invalid QColor.
    if (state < 0 || state >= core::kExtStateCount || !panels_[size_t(state)]) return {};
    return panels_[size_t(state)]->palette().color(QPalette::Window);
}

void TStatusLegend::Choose(int state) {
    if (state < 0 || state >= core::kExtStateCount || !panels_[size_t(state)]) return;
    const QColor chosen = chooser_(Color(state));
    if (!chosen.isValid()) return;
    // This writes into the shared state colours, so every other user of colors_ sees the new
    // colour; Refresh then repaints the legend.
    colors_[size_t(state)] = FromQColor(chosen);
    Refresh();
}

bool TStatusLegend::eventFilter(QObject* watched, QEvent* event) {
    // Only the legend panels carry a "state" property, so other objects' double-clicks pass on;
    // returning true keeps the double-click from going further.
    if (event->type() == QEvent::MouseButtonDblClick && watched->property("state").isValid()) {
        Choose(watched->property("state").toInt());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace console
