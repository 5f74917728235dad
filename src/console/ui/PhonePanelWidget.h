// One status panel: number, state and name labels and the status button of one exchange port.
#pragma once

#include <QFrame>

#include "console/PanelPainter.h"

class QLabel;
class QToolButton;

namespace console {

class TStatusPage;

// Owned by the status page's scroll content; the page frees it when the port leaves the list.
class TPhonePanelWidget : public QFrame {
    Q_OBJECT
  public:
    TPhonePanelWidget(int index, TStatusPage& page, QWidget* parent);

    int Index() const { return index_; }
    void Paint(const TPanelAppearance& look, const QColor& color, const QIcon& glyph);
    QLabel* NumberLabel() const { return number_; }
    QLabel* StatusLabel() const { return status_; }
    QLabel* NameLabel() const { return name_; }
    QToolButton* StatusButton() const { return button_; }
    // Panel `source` dropped at `pos` (panel coordinates): moved before or after this one, unless
    // it landed on the status button. True when it was taken.
    bool DropFrom(int source, QPoint pos);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    static constexpr int kNumberPixels = 13;
    static constexpr int kNumberPixelsMin = 10;
    void FitNumber(const QString& text);
    const int index_;
    TStatusPage& page_;
    QLabel* number_;
    QLabel* status_;
    QLabel* name_;
    QToolButton* button_;
};

}  // namespace console
