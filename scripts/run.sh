#!/usr/bin/env bash
# Installs what is missing, builds the server and the tools the README uses (the simulated exchange
# fakepbx and the query client pbxquery, in build/release/tools/), and starts the server. Extra arguments go to pbxrec (for example: --home /var/lib/pbxrec). Without --home the
# server keeps its settings, database and recordings in data/ at the repository root, outside the
# build, made on first use with settings that point at an exchange on this machine (127.0.0.1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPBXREC_TESTS=OFF -DPBXREC_WERROR=OFF
cmake --build "$root/build/release" --target pbxrec fakepbx_tool pbxquery
for arg in "$@"; do
  case "$arg" in --home|--home=*) exec "$root/build/release/src/app/pbxrec" "$@" ;; esac
done
data="$root/data"
if [ ! -e "$data/ini/sys.ini" ]; then
  (umask 077 && mkdir -p "$data/ini" && printf '[host]\nIP=127.0.0.1\n' > "$data/ini/sys.ini")
fi
exec "$root/build/release/src/app/pbxrec" --home "$data" "$@"
