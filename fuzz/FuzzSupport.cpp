// The target registry, the property-failure report and the Qt helpers of the fuzz targets.
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "FuzzTarget.h"

namespace fuzz {

// A function-local static, so registrations made by other files' static initializers find the
// vector built, whatever their order.
std::vector<Target>& Registry() {
    static std::vector<Target> targets;
    return targets;
}

bool Register(const char* name, Body body) {
    Registry().push_back({name, body});
    return true;
}

void PropertyFailed(const char* what, const char* file, int line) {
#ifdef PBXREC_FUZZ_MAIN
    std::fprintf(stderr, "==PROPERTY FAILED== %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    // Aborting lets libFuzzer keep the input as a finding.
    std::abort();
#else
    throw std::runtime_error(std::string("property failed: ") + what + " (" + file + ":" +
                             std::to_string(line) + ")");
#endif
}

void EnsureCoreApp() {
    if (QCoreApplication::instance()) return;
    // Static because QCoreApplication keeps references to argc and argv; the app is never deleted.
    static int argc = 1;
    static char name[] = "pbxrec_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

QString ScratchDir() {
    // Created on the first call and removed by its destructor at exit; every call returns the same
    // path.
    static QTemporaryDir dir;
    return dir.path();
}

}  // namespace fuzz
