// The console's windows of a start-up, as the tests and the screenshots find and use them.
#pragma once

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "CoreStart.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/LoginForm.h"
#include "console/ui/TasksForm.h"
#include "core/ui/MainForm.h"
#include "support/WaitUntil.h"

// The task list ("事务助理"), a window of its own; null before the start-up made it.
inline console::TTasksForm* TaskList() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* tasks = qobject_cast<console::TTasksForm*>(w)) return tasks;
    return nullptr;
}

// The console inside the main window.
inline console::TConsolePanel* ConsoleOf(core::TMain_Form& form) {
    return form.ConsolePanel()->findChild<console::TConsolePanel*>();
}

// sys.ini of `home` pointing the console at the exchange on `consolePort` with extension 8001, the
// console shown at the start when `shown`; the query service on a free port.
inline bool WriteConsoleSettings(const QString& home, quint16 consolePort, bool shown) {
    if (!WriteServicePort(home)) return false;
    QFile f(home + QStringLiteral("/ini/sys.ini"));
    if (!f.open(QIODevice::Append)) return false;
    f.write("[host]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(consolePort) +
            "\r\n[user]\r\nuserName=8001\r\n");
    if (shown) f.write("[Console]\r\nVisible=1\r\n");
    return true;
}

// Logs in as the operator does: "重登录", a password, "登录"; true once the exchange's session
// `sessionId` is the console's.
inline bool LogInFromTheLoginWindow(core::TMain_Form& form, int16_t sessionId) {
    console::TConsolePanel* panel = ConsoleOf(form);
    if (!panel) return false;
    form.ConsoleControls().TeSpeedButton9->click();
    console::TLoginForm& login = panel->LoginForm();
    login.findChild<QLineEdit*>(QStringLiteral("Pwd_TeMaskEdit"))->setText(QStringLiteral("pw"));
    login.findChild<QPushButton*>(QStringLiteral("Login_TeButton"))->click();
    return testsupport::WaitUntil([&] { return panel->Console().state.ID == sessionId; });
}
