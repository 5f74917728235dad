#!/usr/bin/env bash
# Builds the voice benchmark optimised (its own build folder) and runs it:
#   bench/voice/run.sh [seconds=60] [channels=512]
#   bench/voice/run.sh burst [seconds=5] [channels=512]   (starts and stops in one write each)
#   bench/voice/run.sh handover [minutes=8] [channels=120]   (short calls, quick handovers)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPBXREC_TESTS=OFF >/dev/null
cmake --build "$build" --target voice_bench -j 4
if [ "${1:-}" = handover ]; then
  exec "$build/bench/voice/voice_bench" handover --minutes "${2:-8}" --channels "${3:-120}"
fi
if [ "${1:-}" = burst ]; then
  exec "$build/bench/voice/voice_bench" burst --seconds "${2:-5}" --channels "${3:-512}"
fi
"$build/bench/voice/voice_bench" run --seconds "${1:-60}" --channels "${2:-512}"
