// A status line that keeps the head of its text in view at any width.
#include "core/ui/StatusLine.h"

#include <QResizeEvent>
#include <algorithm>

namespace core {

TStatusLine::TStatusLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void TStatusLine::SetFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    Fit();
    if (hideWhenEmpty_) setVisible(!full_.isEmpty());
}

void TStatusLine::SetLink(const QString& target, const QString& colour) {
    linkTarget_ = target;
    linkColour_ = colour;
    setTextFormat(Qt::RichText);
    Fit();
}

QSize TStatusLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

QSize TStatusLine::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + 2 * margin() + m.left() + m.right(),
            lines_ * fontMetrics().lineSpacing() + 2 * margin() + m.top() + m.bottom()};
}

void TStatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void TStatusLine::Fit() {
    // Only the text's own width counts: the label's frame and margins are not text.
    const int room = contentsRect().width() - 2 * margin();
    const QFontMetrics fm = fontMetrics();
    QString first = full_;
    QString second;
    if (room > 0 && maxLines_ == 1) {
        first = fm.elidedText(full_, Qt::ElideRight, room);
    } else if (room > 0 && fm.horizontalAdvance(full_) > room) {
        // The longest head that fits takes the first line; the rest goes on a second one, cut
        // at its end only when it does not fit there either.
        int fits = 0;
        int over = int(full_.size());
        while (over - fits > 1) {
            const int mid = (fits + over) / 2;
            (fm.horizontalAdvance(full_.left(mid)) <= room ? fits : over) = mid;
        }
        if (fits > 0 && full_.at(fits - 1).isHighSurrogate()) --fits;
        first = full_.left(fits);
        second = fm.elidedText(full_.mid(fits), Qt::ElideRight, room);
    }
    shown_ = first + second;
    const int lines = second.isEmpty() ? 1 : 2;
    if (lines != lines_) {
        lines_ = lines;
        updateGeometry();
    }
    if (linkTarget_.isEmpty()) {
        setText(second.isEmpty() ? first : first + QLatin1Char('\n') + second);
    } else {
        QString html = first.toHtmlEscaped();
        if (!second.isEmpty()) html += QStringLiteral("<br>") + second.toHtmlEscaped();
        setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                    .arg(linkTarget_, linkColour_, html));
    }
}

}  // namespace core
