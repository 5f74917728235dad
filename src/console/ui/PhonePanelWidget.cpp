// A status panel: its labels, status button, drag start and drop target.
#include "console/ui/PhonePanelWidget.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>

#include "console/PhonePanelList.h"
#include "console/ui/StatusPage.h"

namespace console {

namespace {
// Only drags that carry this format are accepted in dragEnterEvent and dragMoveEvent, so other
// drops are refused.
constexpr auto kPanelMime = "application/x-pbxrec-phone-panel";

// The label is placed at fixed coordinates with no layout, so adjustSize after the font change
// sizes it to its text at that pixel size.
QLabel* NewLabel(const QString& text, int x, int y, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->move(x, y);
    label->adjustSize();
    return label;
}
}  // namespace

TPhonePanelWidget::TPhonePanelWidget(int index, TStatusPage& page, QWidget* parent)
    : QFrame(parent), index_(index), page_(page) {
    setObjectName(QStringLiteral("PhonePanel_%1").arg(index));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    const TPanelGeometry size;
    const int width = size.PanelWidth;
    setFixedSize(width, size.PanelHeight);
    setToolTip(QStringLiteral("端口:%1").arg(index));  // the exchange's port index
    setAutoFillBackground(true);
    setAcceptDrops(true);
    // The labels are positioned by hand at y 8, 23 and 39, and the status button sits 18 by 18 in
    // the top-right corner at x = width - 23.
    number_ = NewLabel(QStringLiteral("号码:"), 4, 8, kNumberPixels, this);
    status_ = NewLabel(QStringLiteral("状态:"), 4, 23, 12, this);
    name_ = NewLabel(QStringLiteral("姓名:"), 4, 39, 12, this);
    // A fixed width keeps the name label from growing past the panel's right edge however long the
    // name is.
    name_->setFixedWidth(width - 10);
    button_ = new QToolButton(this);
    button_->setAutoRaise(true);
    button_->setGeometry(width - 23, 5, 18, 18);
    button_->setCursor(Qt::PointingHandCursor);
    // The button reports this panel's index to the page rather than handling the click itself.
    connect(button_, &QToolButton::clicked, this, [this] { page_.StatusButtonClicked(index_); });
}

void TPhonePanelWidget::Paint(const TPanelAppearance& look, const QColor& color,
                              const QIcon& glyph) {
    FitNumber(look.NumberText);
    status_->setText(look.StateText);
    status_->adjustSize();
    name_->setText(look.NameText);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    button_->setIcon(glyph);
    // The glyph's enumerator is also kept as the dynamic property "glyph".
    button_->setProperty("glyph", int(look.Glyph));
}

void TPhonePanelWidget::FitNumber(const QString& text) {
    // The number never runs under the status button: a long one gets a smaller font, and one
    // that still does not fit is cut short.
    const int room = button_->x() - number_->x() - 1;
    QFont font = number_->font();
    int px = kNumberPixels;
    // Sizes are tried from 13 down to 11, stopping at the first size that fits. If none fits, px
    // ends at 10 and elidedText cuts the text to the room left before the button.
    for (; px > kNumberPixelsMin; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
    }
    font.setPixelSize(px);
    number_->setFont(font);
    number_->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, room));
    number_->adjustSize();
}

// Buttons other than the left one go to the base class. exec runs the drag until it ends, with an
// image of the panel under the cursor.
void TPhonePanelWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // The drag starts as the button goes down; a drop back on the same panel moves nothing.
    auto* mime = new QMimeData;
    // The payload is the panel's index as decimal text, which dropEvent reads back with toInt.
    mime->setData(QLatin1String(kPanelMime), QByteArray::number(index_));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction);
}

void TPhonePanelWidget::contextMenuEvent(QContextMenuEvent* event) {
    page_.PopupMenuFor(index_, event->globalPos());
}

void TPhonePanelWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QLatin1String(kPanelMime))) event->acceptProposedAction();
}

void TPhonePanelWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(QLatin1String(kPanelMime))) event->acceptProposedAction();
}

void TPhonePanelWidget::dropEvent(QDropEvent* event) {
    bool ok = false;
    // A payload that does not parse as a number is ignored, and the drop is not accepted.
    const int source = event->mimeData()->data(QLatin1String(kPanelMime)).toInt(&ok);
    if (ok && DropFrom(source, event->position().toPoint())) event->acceptProposedAction();
}

bool TPhonePanelWidget::DropFrom(int source, QPoint pos) {
    // A drop on the status button is not a drop on the panel.
    if (childAt(pos) == button_) return false;
    page_.DropPanel(source, index_);
    return true;
}

}  // namespace console
