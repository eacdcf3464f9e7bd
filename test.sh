#!/usr/bin/env bash
# Installs what is missing, builds Release and runs every test, in the C locale and in a
# decimal-comma one (no text may follow the process locale).
set -euo pipefail
cd "$(dirname "$0")"
./tools/build.sh
cd build
LC_ALL=C ctest --output-on-failure -j "$(nproc)" --timeout 600
LC_ALL=ru_RU.UTF-8 ctest --output-on-failure -j "$(nproc)" --timeout 600
