#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it. Extra arguments go to pbxrec
# (for example: --home /var/lib/pbxrec).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPBXREC_TESTS=OFF -DPBXREC_WERROR=OFF
cmake --build "$root/build/release" --target pbxrec
exec "$root/build/release/src/app/pbxrec" "$@"
