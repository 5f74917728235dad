// Message boxes and tray balloons, behind interfaces so that logic never needs a display and tests
// can script the operator's answers.
#pragma once

#include <QString>

namespace platform {

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, Yes, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// Modal message boxes. Main thread only.
class IPrompter {
  public:
    virtual ~IPrompter() = default;
    // Shows a box and returns the operator's answer. `defaultAnswer` is what a run without a
    // display (or a scripted test that has no answer queued) takes.
    virtual BoxAnswer Ask(const QString& title, const QString& text, BoxIcon icon,
                          BoxButtons buttons, BoxAnswer defaultAnswer) = 0;
    void Inform(const QString& title, const QString& text) {
        Ask(title, text, BoxIcon::Information, BoxButtons::Ok, BoxAnswer::Ok);
    }
    void Warn(const QString& title, const QString& text) {
        Ask(title, text, BoxIcon::Warning, BoxButtons::Ok, BoxAnswer::Ok);
    }
    void Error(const QString& title, const QString& text) {
        Ask(title, text, BoxIcon::Error, BoxButtons::Ok, BoxAnswer::Ok);
    }
};

// Tray balloons (title, text, icon; shown 10 seconds). Main thread only.
class INotifier {
  public:
    virtual ~INotifier() = default;
    virtual void Balloon(const QString& title, const QString& text, BoxIcon icon) = 0;
};

}  // namespace platform
