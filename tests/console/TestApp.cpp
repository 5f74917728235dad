// One QCoreApplication for the console tests (timers need it).
#include "QtTestApp.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);
}  // namespace
