// One QCoreApplication for the client-service tests, and room for a thousand sockets.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>

namespace {
class AppEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        // The pool test holds 513 client and 512 server sockets in this one process.
        rlimit lim{};
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096) {
            lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        static int argc = 1;
        static char name[] = "clientservice_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

  private:
    QCoreApplication* app_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace
