// One line of the main window's status area: a state that is shown whole where it fits, on a
// second line where it does not, and cut at its end only beyond that, so that what comes first
// (the cause and the place: port, path, address) always shows; the whole text is its tooltip.
#pragma once

#include <QLabel>

namespace core {

// Main thread only. Takes the width its place gives it and never asks for more, so a long text
// neither widens the window nor pushes the other states aside.
class TStatusLine : public QLabel {
    Q_OBJECT
  public:
    explicit TStatusLine(QWidget* parent = nullptr);

    // The whole text; what shows is as much of it as two lines of the width hold.
    void SetFullText(const QString& text);
    const QString& FullText() const { return full_; }
    // The text as shown now, its lines joined ("…" at its end when cut).
    QString ShownText() const { return shown_; }
    // 1: the text stays on one line, cut at its end (a place of fixed size); 2 at start.
    void SetMaxLines(int lines) {
        maxLines_ = lines;
        Fit();
    }
    // True: the line is hidden while its text is empty (a state that has nothing to say yet).
    void SetHideWhenEmpty(bool hide) {
        hideWhenEmpty_ = hide;
        if (hide) setVisible(!full_.isEmpty());
    }
    // Shows the text as a link with this target (clicked: linkActivated), in `colour`.
    void SetLink(const QString& target, const QString& colour);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Fit();

    QString full_;
    QString shown_;
    QString linkTarget_;
    QString linkColour_;
    int lines_ = 1;  // lines the text takes at the present width (1 or 2)
    int maxLines_ = 2;
    bool hideWhenEmpty_ = false;
};

}  // namespace core
