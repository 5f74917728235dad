// Message boxes for the operator, or, in a run without a display, their text on stderr and in the
// log with the box's default answer taken, so that a headless run never waits on a box.
#pragma once

#include <memory>

#include "platform/Prompter.h"

class QMessageBox;
class QWidget;

namespace platform {

class ILogSink;

// Main thread only; a QApplication must exist. Once the program is ending (TerminationRequested)
// no box is shown and a box that was open answers its default. The log sink and parent must outlive
// the prompter.
class TMessageBoxPrompter final : public IPrompter {
  public:
    // `headless` chooses the mode; IsHeadlessPlatform() is the usual value.
    TMessageBoxPrompter(ILogSink& log, bool headless, QWidget* parent = nullptr);

    BoxAnswer Ask(const QString& title, const QString& text, BoxIcon icon, BoxButtons buttons,
                  BoxAnswer defaultAnswer) override;

  private:
    ILogSink& log_;
    const bool headless_;
    QWidget* parent_;
};

// The box that TMessageBoxPrompter shows for these arguments, not yet shown (tests read its texts).
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text, BoxIcon icon,
                                            BoxButtons buttons, BoxAnswer defaultAnswer,
                                            QWidget* parent = nullptr);

// True when the application runs on a platform that shows nothing ("offscreen" or "minimal").
bool IsHeadlessPlatform();
// Before the application object exists: chooses the "offscreen" platform when none is set and no
// display is reachable (neither DISPLAY nor WAYLAND_DISPLAY), so the program can start headless.
void ChooseHeadlessPlatformWithoutDisplay();

}  // namespace platform
