// Default sanitizer options of every test binary: leak reports from system libraries are
// suppressed (tests/lsan.supp), undefined behaviour stops the test.
extern "C" {
const char* __lsan_default_options() {
    return "suppressions=" PBXREC_LSAN_SUPP ":print_suppressions=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}
