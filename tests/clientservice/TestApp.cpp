// One QCoreApplication for the client-service tests, and room for a thousand sockets.
#include <sys/resource.h>

#include "QtTestApp.h"

namespace {
// The pool test holds 513 client and 512 server sockets in this one process.
void RaiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096) {
        lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>(RaiseFileLimit));
}  // namespace
