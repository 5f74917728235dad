// The status page's panels: one entry per exchange port, chained in display order, laid out in a
// flowing grid, reordered by drag and drop and saved to / loaded from the layout file.
#pragma once

#include <QPoint>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>

#include "core/LineStates.h"

namespace console {

// What the list asks of the window that shows the panels. Positions are logical: relative to the
// top-left of the scrolled content, not to the visible part.
class IPhonePanelView {
  public:
    virtual ~IPhonePanelView() = default;
    // Width of the container; it sets the number of columns.
    virtual int ContainerWidth() const = 0;
    // Current horizontal and vertical scroll positions of the container.
    virtual QPoint ScrollPosition() const = 0;
    // Creates the panel of port `index` with its labels and status button (caption "ID:<index>").
    virtual void CreatePanel(int index) = 0;
    // Frees the panel of port `index` with its children.
    virtual void FreePanel(int index) = 0;
    // Puts the panel of port `index` at logical position (x, y).
    virtual void PlacePanel(int index, int x, int y) = 0;
};

// Grid geometry of the panels.
struct TPanelGeometry {
    int PanelHeight = 57;
    int PanelWidth = 88;  // room for "中继[NNNN]" beside the status button
    int HGap = 4;         // PanelWidth + HGap must be > 0
    int VGap = 4;
    int OriginX = 4;
    int OriginY = 4;
};

// One port's entry. Kind 1 or 4: extension; 5: trunk; 0 until the first item arrives.
struct TPhonePanelItem {
    int Kind = 0;
    QString Number;
    int State = 0;
    int Level = 0;
    bool Listed = false;
    int Next = -1;
    int Prev = -1;
    int X = 0;  // logical position
    int Y = 0;
};

// Outcome of a layout load or save.
struct TLayoutResult {
    bool Ok = true;
    QString Error;         // what went wrong, for the log or a notice
    bool Damaged = false;  // load: the file is not a layout file (it is kept until a save)
    QString KeptAs;  // save: where the damaged file was moved before the fresh one was written
};

// The list of status panels. Used on the main thread only; it has no lock.
class TPhonePanelList {
  public:
    static constexpr int kMaxPorts = 1024;  // port indices 0..1023
    static constexpr int kHead = 1024;      // sentinel slots, never a port index
    static constexpr int kTail = 1025;

    // `view` and `stateColors` must outlive the list. The layout file reads and writes the colours.
    TPhonePanelList(IPhonePanelView& view, core::TStateColors& stateColors,
                    TPanelGeometry geometry = {});
    TPhonePanelList(const TPhonePanelList&) = delete;
    TPhonePanelList& operator=(const TPhonePanelList&) = delete;

    static bool IsPortIndex(int index) { return index >= 0 && index < kMaxPorts; }

    // Appends port `index` to the display order and creates its panel, unless it is listed already.
    // An index outside 0..1023 is ignored.
    void Add(int index);
    // Recomputes the columns and the position of every listed panel.
    void Relayout();
    // Drag reorder: puts `source` before `target` when the target sits higher (or level and further
    // left), else after it; then relays out. Nothing when they are equal or either is not listed.
    void Move(int source, int target);
    // Takes the entry out of the chain and frees its panel; the others keep their places.
    void Remove(int index);
    // Removes every listed entry.
    void Clear();
    // Removes every listed entry whose index is not in `reported`, then relays out.
    void Prune(const QSet<int>& reported);

    // Reads the layout file: colours into the state colours, then Add for each saved panel. A file
    // that does not exist marks the layout as loaded (so that a save can create it); a file that
    // cannot be read or parsed changes nothing (a damaged one is marked Damaged).
    TLayoutResult LoadLayout(const QString& fileName);
    // Writes the layout file atomically, only once a layout has been loaded or the file was found
    // damaged: the damaged file is then first moved aside ("<file>.damaged", or with a number when
    // that exists) and kept there.
    TLayoutResult SaveLayout(const QString& fileName);
    bool Loaded() const { return loaded_; }

    // The entry of port `index`; nullptr outside 0..1023.
    TPhonePanelItem* Item(int index);
    const TPhonePanelItem* Item(int index) const;
    // Listed port indices in display order.
    QList<int> Order() const;
    int Columns() const { return columns_; }
    // Position of a panel as the user sees it: logical position minus the scroll positions.
    QPoint VisiblePosition(int index) const;

  private:
    void ComputeColumns();
    QPoint PlaceAfter(int prev) const;
    void InsertBefore(int i, int j);
    void InsertAfter(int i, int j);
    void Unlink(int i);

    IPhonePanelView& view_;
    core::TStateColors& stateColors_;
    const TPanelGeometry geometry_;
    int columns_ = 0;
    bool loaded_ = false;
    bool damaged_ = false;
    std::array<TPhonePanelItem, kMaxPorts + 2> items_;
};

}  // namespace console
