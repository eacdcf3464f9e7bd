#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the desktop program.
# "./run.sh worker ARGS" starts the command-line worker instead.
set -euo pipefail
cd "$(dirname "$0")"
./tools/build.sh
if [ "${1:-}" = "worker" ]; then
  shift
  exec ./build/MurvaneWorker "$@"
fi
exec ./build/Murvane "$@"
