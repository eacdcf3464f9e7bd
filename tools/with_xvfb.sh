#!/usr/bin/env bash
# Runs a window test program under a private Xvfb with Mesa's software OpenGL. Each run claims a
# display number with an atomic mkdir before it starts the server, so many test programs can
# start at once without two of them landing on the same display (xvfb-run -a races there).
set -uo pipefail
screen="${MURVANE_XVFB_SCREEN:-1920x1080x24}"
xpid=""
claim=""
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; fi
  if [ -n "$claim" ]; then rmdir "$claim" 2>/dev/null; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT
for _ in $(seq 1 100); do
  n=$((1000 + RANDOM % 30000))
  mkdir "/tmp/.murvane-xvfb-$n" 2>/dev/null || continue
  claim="/tmp/.murvane-xvfb-$n"
  if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
    rmdir "$claim"; claim=""; continue
  fi
  Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 1 200); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.025
  done
  if [ -S "/tmp/.X11-unix/X$n" ]; then
    DISPLAY=":$n" "$@"
    exit $?
  fi
  kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; xpid=""
  rmdir "$claim"; claim=""
done
echo "with_xvfb.sh: no free X display" >&2
exit 1
