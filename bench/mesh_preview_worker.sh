#!/usr/bin/env bash
# Times MurvaneWorker mesh_preview on one mesh without a cache (wall, user and system time by
# GNU time), and with strace at hand counts the threads it starts and the progress-file writes.
#
#   mesh_preview_worker.sh WORKER MESH.stl
#
# bench/make_twist_mesh.py writes the 1.2 M-face test mesh. The run folder is a fresh temporary one.
set -eu
worker=$1
mesh=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/request.json" <<JSON
{"paths": ["$mesh"], "cache_dir": "$work/cache", "progress_path": "$work/progress.json", "rebuild_cache": true}
JSON
/usr/bin/time -o "$work/time.txt" -f "wall %e s, user %U s, system %S s" \
    "$worker" mesh_preview "$work/request.json" "$work/result.json"
cat "$work/time.txt"
if command -v strace > /dev/null; then
    rm -rf "$work/cache"
    strace -f -e trace=clone,clone3,rename -o "$work/trace.txt" \
        "$worker" mesh_preview "$work/request.json" "$work/result.json"
    echo "threads started: $(grep -cE 'clone3?\(' "$work/trace.txt" | head -1)"
    echo "progress writes: $(grep -c "progress.json\") = 0" "$work/trace.txt")"
fi
