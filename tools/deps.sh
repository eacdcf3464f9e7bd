#!/usr/bin/env bash
# Installs the Debian packages the build needs (with --tests: and the tests); only the missing ones.
set -euo pipefail
# What the two programs need to build and run. The build folder is configured with the test
# programs too (so ./test.sh later rebuilds nothing), which needs GoogleTest present.
PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev
  libgeos-dev libpolyclipping-dev nlohmann-json3-dev libzip-dev libpugixml-dev zlib1g-dev libssl-dev libicu-dev
  libgtest-dev libgmock-dev
  python3 libqt6svg6 libgl1-mesa-dri
  qt6-translations-l10n
)
# What only the tests and benchmarks use: ./test.sh passes --tests.
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(libbenchmark-dev locales libxml2-utils chromium xvfb xauth)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A decimal-comma locale, so the tests can prove number text never follows the process locale.
if [ "${1:-}" = "--tests" ] && ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 >/dev/null 2>&1 || true
  fi
fi
