// One QApplication for the recording_ui tests (widgets run offscreen).
#include <QApplication>

#include "QtTestApp.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QApplication>);
}  // namespace
