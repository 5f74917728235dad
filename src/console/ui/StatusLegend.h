// The colour legend of the status page: one small panel per extension state, in the state's
// colour; a double-click chooses a new colour for that state.
#pragma once

#include <QColor>
#include <QWidget>
#include <array>
#include <functional>

#include "console/PanelPainter.h"

class QFrame;

namespace console {

// Main thread only. `colors` (the state colours) outlives the legend.
class TStatusLegend : public QWidget {
    Q_OBJECT
  public:
    explicit TStatusLegend(core::TStateColors& colors, QWidget* parent = nullptr);

    // Shows the state colours themselves, so that a saved layout holds what the panels use.
    void Refresh();
    QColor Color(int state) const;
    // Asks the chooser for a new colour of `state`; a cancelled choice changes nothing.
    void Choose(int state);
    // Where a colour is chosen (a colour dialog in service); invalid: cancelled.
    void SetChooser(std::function<QColor(const QColor&)> chooser) { chooser_ = std::move(chooser); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    core::TStateColors& colors_;
    std::array<QFrame*, core::kExtStateCount> panels_{};
    std::function<QColor(const QColor&)> chooser_;
};

}  // namespace console
