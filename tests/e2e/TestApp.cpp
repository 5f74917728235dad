// One QCoreApplication for the e2e tests (sockets and timers need it).
#include "QtTestApp.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);
}  // namespace
