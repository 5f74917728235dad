// One QApplication for the core window tests (widgets run offscreen).
#include <QApplication>

#include "QtTestApp.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QApplication>);
}  // namespace
