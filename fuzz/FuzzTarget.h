// What every fuzz target is made of: its body (one input in, no state kept between inputs that
// could change a later verdict), a check for the properties the parser promises, and a reader
// that turns the input's bytes into sizes and choices.
//
// PBXREC_FUZZ_TARGET(name) { ... } defines the body of target `name` over (data, size). In the
// libFuzzer build (PBXREC_FUZZ_MAIN defined) the body becomes the program's LLVMFuzzerTestOneInput;
// otherwise it is registered under its name for the replay test, which feeds it every seed and
// regression input with the normal compiler and sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

using Body = void (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    Body body;
};

// The registered targets (replay build only), in no particular order.
std::vector<Target>& Registry();
bool Register(const char* name, Body body);

// A promised property did not hold: reports `what` with its place and stops the input. In the
// libFuzzer build this aborts (the input is kept as a finding); in the replay build it throws
// PropertyFailed, which the replay test reports against the input's file.
[[noreturn]] void PropertyFailed(const char* what, const char* file, int line);

// Reads sizes and choices from the front of an input; past its end every read gives 0 and
// Bytes() gives what is left (possibly nothing). Never reads outside the input.
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() {
        const uint16_t lo = U8();
        return static_cast<uint16_t>(lo | (U8() << 8));
    }
    // Up to n bytes (fewer at the end of the input).
    std::string Bytes(size_t n) {
        const size_t take = n < Left() ? n : Left();
        std::string out(reinterpret_cast<const char*>(data_ + at_), take);
        at_ += take;
        return out;
    }
    std::string Rest() { return Bytes(Left()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz

#define PBXREC_FUZZ_CHECK(cond, what)                                    \
    do {                                                                 \
        if (!(cond)) ::fuzz::PropertyFailed((what), __FILE__, __LINE__); \
    } while (0)

#ifdef PBXREC_FUZZ_MAIN
#define PBXREC_FUZZ_TARGET(name)                                              \
    static void FuzzBody_##name(const uint8_t* data, size_t size);            \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        FuzzBody_##name(data, size);                                          \
        return 0;                                                             \
    }                                                                         \
    static void FuzzBody_##name(const uint8_t* data, size_t size)
#else
#define PBXREC_FUZZ_TARGET(name)                                   \
    static void FuzzBody_##name(const uint8_t* data, size_t size); \
    [[maybe_unused]] static const bool kFuzzRegistered_##name =    \
        ::fuzz::Register(#name, &FuzzBody_##name);                 \
    static void FuzzBody_##name(const uint8_t* data, size_t size)
#endif
