// Default sanitizer options of every test binary: leak reports from system libraries are
// suppressed (tests/lsan.supp), undefined behaviour stops the test. ThreadSanitizer looks only at
// our own code's accesses: the Qt libraries are not instrumented, so the locks inside them are
// invisible to it, and its interceptors would report Qt's own lock-guarded copies as races.
extern "C" {
const char* __lsan_default_options() {
    return "suppressions=" PBXREC_LSAN_SUPP ":print_suppressions=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1:second_deadlock_stack=1";
}
}
