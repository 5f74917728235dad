// One QCoreApplication for the platform tests (queued calls to the test's thread need it).
#include "QtTestApp.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);
}  // namespace
