// One QApplication for the console window tests (widgets run offscreen).
#include <QApplication>
#include <gtest/gtest.h>

namespace {
// Builds the one `QApplication` before any test runs and deletes it after all have finished.
class AppEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // Set before the application is constructed, because Qt picks its platform plugin then.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because `QApplication` keeps references to `argc` and `argv` for as
        // long as it lives.
        static int argc = 1;
        static char name[] = "console_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
};
// Registered during static initialisation; gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace
