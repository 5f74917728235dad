// One Qt application object for a whole test binary, made before the first test and deleted after
// the last: timers, sockets and (offscreen) widgets need one.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <utility>

template <class App>
class QtAppEnvironment final : public ::testing::Environment {
  public:
    // `before` runs first in SetUp (for example to raise a process limit).
    explicit QtAppEnvironment(std::function<void()> before = {}) : before_(std::move(before)) {}
    void SetUp() override {
        if (before_) before_();
        if (QCoreApplication::instance()) return;
        // Widgets of the tests never need a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "pbxrec_tests";
        static char* argv[] = {name, nullptr};
        app_ = new App(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    std::function<void()> before_;
    App* app_ = nullptr;
};
