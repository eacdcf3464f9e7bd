#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the desktop program.
# "./run.sh worker ARGS" starts the command-line worker instead.
# Only the program started is built; ./test.sh builds the rest in the same folder.
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "worker" ]; then
  shift
  ./tools/build.sh --target MurvaneWorker
  exec ./build/MurvaneWorker "$@"
fi
./tools/build.sh --target Murvane --target MurvaneWorker
exec ./build/Murvane "$@"
