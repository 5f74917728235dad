// One QCoreApplication for the benchmarks' tests (processes need it).
#include "QtTestApp.h"

namespace {
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);
}  // namespace
