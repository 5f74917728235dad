// The start-up order, the stop of every thread at the end, and the event loop that survives an
// exception escaping an event handler.
#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>

#include "AppTestApp.h"
#include "app/Application.h"
#include "app/StartupSequence.h"

using namespace app;

// Slots filled in shuffled order are created in slot order (Main_Form first, Form_Log last); then
// the service, logger and loop callbacks run, then the shutdown hooks run in reverse order of
// registration.
TEST(StartupSequenceTest, CreatesFilledSlotsInOrderThenServiceLoggerLoopAndStops) {
    TStartupSequence seq;
    QStringList events;
    // Filled out of order on purpose: the slot decides the order, not the filling.
    for (StartupSlot s : {StartupSlot::Form_Log, StartupSlot::UDPMainForm, StartupSlot::Sys_DM,
                          StartupSlot::sysset_Form, StartupSlot::Main_Form}) {
        // s is captured by value so each factory records its own slot's class, not the loop
        // variable's last value.
        seq.Fill(s, [&events, s] { events << QString::fromLatin1(StartupSlotClass(s)); });
    }
    seq.OnShutdown([&] { events << QStringLiteral("stop log writer"); });
    seq.OnShutdown([&] { events << QStringLiteral("stop wav writer"); });
    // An unfilled slot is skipped by CreateAll, so GSM_Form never shows up among the events.
    EXPECT_FALSE(seq.IsFilled(StartupSlot::GSM_Form));

    seq.CreateAll([&](const QString& e) { events << e; });
    const int code = seq.Run([&] { events << QStringLiteral("service"); },
                             [&] { events << QStringLiteral("logger"); },
                             [&] {
                                 events << QStringLiteral("loop");
                                 return 0;
                             });
    seq.Shutdown();  // a second call stops nothing twice

    // The stop hooks appear once, after the loop: Run already shut down, and the later Shutdown
    // added nothing.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events,
              (QStringList{"TMain_Form", "Tsysset_Form", "TSys_DM", "TUDPMainForm", "TForm_Log",
                           "service", "logger", "loop", "stop wav writer", "stop log writer"}));
    EXPECT_EQ(seq.Created(),
              (QStringList{"TMain_Form", "Tsysset_Form", "TSys_DM", "TUDPMainForm", "TForm_Log"}));
}

// A throwing factory is reported as "class: message" through the callback, and the slots after it
// are still created.
TEST(StartupSequenceTest, FailingCreationIsReportedAndStartUpGoesOn) {
    TStartupSequence seq;
    QStringList reports;
    bool logCreated = false;
    seq.Fill(StartupSlot::Sys_DM, [] { throw std::runtime_error("no database"); });
    seq.Fill(StartupSlot::Form_Log, [&] { logCreated = true; });
    seq.CreateAll([&](const QString& e) { reports << e; });
    EXPECT_EQ(reports, QStringList{QStringLiteral("TSys_DM: no database")});
    EXPECT_TRUE(logCreated);
}

// RequestTerminate during creation still lets CreateAll finish the remaining slots; Run then skips
// the loop, runs the shutdown hooks and returns a nonzero code.
TEST(StartupSequenceTest, TerminateRequestSkipsTheLoopButStopsThreads) {
    TStartupSequence seq;
    bool udpCreated = false, logCreated = false, loopRan = false, stopped = false;
    seq.Fill(StartupSlot::UDPMainForm, [&] {
        udpCreated = true;
        seq.RequestTerminate();  // its port is taken
    });
    seq.Fill(StartupSlot::Form_Log, [&] { logCreated = true; });
    seq.OnShutdown([&] { stopped = true; });
    seq.CreateAll([](const QString&) {});
    const int code = seq.Run({}, {}, [&] {
        loopRan = true;
        return 0;
    });
    EXPECT_TRUE(udpCreated);
    EXPECT_TRUE(logCreated);  // the remaining modules are still created
    EXPECT_FALSE(loopRan);
    EXPECT_TRUE(stopped);
    EXPECT_NE(code, 0);
}

// A std::exception from a queued handler is logged by its message, anything else as "unknown
// exception", and exec keeps running until the later timer quits with 0.
TEST(ApplicationTest, ExceptionInEventHandlerIsLoggedAndLoopGoesOn) {
    TApplication& app = App();
    QStringList logged;
    app.SetExceptionLogger([&](const QString& m) { logged << m; });
    bool later = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
    QTimer::singleShot(0, [&] { throw 42; });
    QTimer::singleShot(5, [&] {
        later = true;
        app.quit();
    });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(later);
    EXPECT_EQ(logged, (QStringList{"handler failed", "unknown exception"}));
    // Clears the logger so later tests on the shared App() do not write into this test's local
    // list once it is gone.
    app.SetExceptionLogger({});
}
