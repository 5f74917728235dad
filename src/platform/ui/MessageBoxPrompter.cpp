// Message boxes through QMessageBox, and the headless form of them.
#include "platform/ui/MessageBoxPrompter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/LogSink.h"
#include "platform/Termination.h"

namespace platform {

namespace {
// Maps each BoxIcon to its QMessageBox icon, with Error becoming Critical; None, and any value the
// switch does not name, falls through to NoIcon.
QMessageBox::Icon ToQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// True when the variable is absent or set to an empty value, so an exported but empty DISPLAY
// counts as no display.
bool Unset(const char* name) {
    const char* v = std::getenv(name);
    return !v || !*v;
}
}  // namespace

bool IsHeadlessPlatform() {
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// An explicit QT_QPA_PLATFORM choice is never overridden; "offscreen" is set only when all three
// variables are absent or empty.
void ChooseHeadlessPlatformWithoutDisplay() {
    if (Unset("QT_QPA_PLATFORM") && Unset("DISPLAY") && Unset("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text, BoxIcon icon,
                                            BoxButtons buttons, BoxAnswer defaultAnswer,
                                            QWidget* parent) {
    // Built with no buttons, so that only the ones the switch below adds appear.
    auto box =
        std::make_unique<QMessageBox>(ToQt(icon), title, text, QMessageBox::NoButton, parent);
    switch (buttons) {
        case BoxButtons::Ok:
            box->addButton(QMessageBox::Ok);
            break;
        case BoxButtons::Yes:
            box->addButton(QMessageBox::Yes);
            break;
        case BoxButtons::YesNo:
            box->addButton(QMessageBox::Yes);
            box->addButton(QMessageBox::No);
            break;
    }
    // Any default answer other than Yes or No selects Ok. When that button is not on the box (for
    // example a No default with BoxButtons::Ok), button() returns null and no default is set,
    // leaving Qt's own choice.
    const auto defaultButton = defaultAnswer == BoxAnswer::No    ? QMessageBox::No
                               : defaultAnswer == BoxAnswer::Yes ? QMessageBox::Yes
                                                                 : QMessageBox::Ok;
    if (QAbstractButton* b = box->button(defaultButton))
        box->setDefaultButton(qobject_cast<QPushButton*>(b));
    return box;
}

TMessageBoxPrompter::TMessageBoxPrompter(ILogSink& log, bool headless, QWidget* parent)
    : log_(log), headless_(headless), parent_(parent) {}

BoxAnswer TMessageBoxPrompter::Ask(const QString& title, const QString& text, BoxIcon icon,
                                   BoxButtons buttons, BoxAnswer defaultAnswer) {
    // Once the program is ending nobody waits for an answer: the default is taken.
    if (headless_ || TerminationRequested()) {
        // Only the text goes to stderr; the log line carries both title and text.
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
        log_.DebugLog(QStringLiteral("Box %1: %2").arg(title, text));
        return defaultAnswer;
    }
    // Warnings and errors also go to stderr, for whoever started the program from a terminal.
    if (icon == BoxIcon::Warning || icon == BoxIcon::Error) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
    }
    // The box is a temporary that is destroyed as soon as exec() returns; the answer is mapped
    // from the standard button it reports.
    const int r = MakeMessageBox(title, text, icon, buttons, defaultAnswer, parent_)->exec();
    if (TerminationRequested()) return defaultAnswer;  // closed by the end of the program
    if (r == QMessageBox::Yes) return BoxAnswer::Yes;
    if (r == QMessageBox::No) return BoxAnswer::No;
    if (r == QMessageBox::Ok) return BoxAnswer::Ok;
    return defaultAnswer;  // closed without a button (Esc)
}

}  // namespace platform
