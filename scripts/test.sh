#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. With --tsan, a second pass builds the threaded parts (the job thread, voice
# path, recording link, HTTP server, query service, record list's page reader, backup worker,
# settings saver, diagnostics log) under ThreadSanitizer in build/tsan and runs their tests. With
# --odr, every program is linked once more with link-time optimisation in build/odr, where two
# different definitions of one C++ entity in one program fail the link. Last, with clang
# installed, every fuzz target runs for 20 s (scripts/fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tsan=0
odr=0
for arg in "$@"; do
  case "$arg" in
    --tsan) tsan=1 ;;
    --odr) odr=1 ;;
    *) echo "usage: $0 [--tsan] [--odr]" >&2; exit 2 ;;
  esac
done
"$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPBXREC_SANITIZE=ON -DPBXREC_TESTS=ON
cmake --build "$build"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

if [ "$tsan" -eq 1 ]; then
  tsan_tests=(platform_tests voicefile_tests recording_tests webserver_tests clientservice_tests core_tests records_tests)
  tbuild="$root/build/tsan"
  cmake -S "$root" -B "$tbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPBXREC_TSAN=ON -DPBXREC_TESTS=ON
  cmake --build "$tbuild" --target "${tsan_tests[@]}"
  labels="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
  (cd "$tbuild" && ctest --output-on-failure -j "$(nproc)" --timeout 600 -L "$labels")
fi

if [ "$odr" -eq 1 ]; then
  obuild="$root/build/odr"
  cmake -S "$root" -B "$obuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPBXREC_ODR_CHECK=ON -DPBXREC_TESTS=ON
  cmake --build "$obuild"
fi

# Every fuzz target for 20 s with clang, when clang is there (skipped with a notice otherwise;
# only a fault found fails the run).
fuzz_jobs=$(( $(nproc) / 2 )); [ "$fuzz_jobs" -gt 4 ] && fuzz_jobs=4; [ "$fuzz_jobs" -lt 1 ] && fuzz_jobs=1
"$root/scripts/fuzz.sh" --ci -j "$fuzz_jobs" 20
