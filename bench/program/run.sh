#!/usr/bin/env bash
# Builds pbxrec and the program benchmark optimised (their own build folder) and runs it:
#   bench/program/run.sh [seconds=60] [channels=512]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPBXREC_TESTS=OFF >/dev/null
cmake --build "$build" --target program_bench -j 4
"$build/bench/program/program_bench" --seconds "${1:-60}" --channels "${2:-512}"
