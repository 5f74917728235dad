#!/usr/bin/env bash
# Installs the Debian packages that the server and its tests need (idempotent).
#   scripts/setup.sh --fuzz [PACKAGE...]   also clang and the given packages (the fuzz build's
#                                          libFuzzer runtime, asked for by scripts/fuzz.sh only)
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev libqt6sql6-sqlite qt6-qpa-plugins
  libsodium-dev libgtest-dev libgmock-dev
  sqlite3 libsqlite3-dev fonts-wqy-microhei qt6-translations-l10n xvfb curl wget iproute2 clang-format
)
if [ "${1:-}" = "--fuzz" ]; then
  shift
  PACKAGES+=(clang "$@")
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
