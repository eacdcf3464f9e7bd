#!/usr/bin/env bash
# Where the threads of one MurvaneWorker mesh slice sleep: the thread-seconds from a thread going
# to sleep to the wake-up another thread of the worker sends it, summed by the frames it slept
# under (perf sched_switch and sched_wakeup events with DWARF stacks; needs perf and the right to
# trace: root, or kernel.perf_event_paranoid <= 1). A thread put aside for another task (state R)
# does not count: that is load, not waiting.
#
#   worker_waits.sh WORKER MESH.stl [MESH.stl@X,Y ...]
#
# The request is bench/mesh_slice_worker.sh's (10 mm layers, 40 mm beads, 2 walls); one slice
# first fills the mesh cache. TOP (default 12) rows, FRAMES (default 4) frames of ours, of the
# geometry library or of the locks per row. Example, the four placed tubes:
#   bench/worker_waits.sh build/MurvaneWorker /tmp/t133.stl@500,500 /tmp/t212.stl@1300,500 \
#       /tmp/t260.stl@2200,500 /tmp/t133.stl@500,1400
set -eu
here=$(cd "$(dirname "$0")" && pwd)
worker=$(realpath "$1")
mesh=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/mesh_slice_worker.sh" "$worker" "$mesh" "$work/warm.gcode" "$@" > /dev/null
request=$work/warm.gcode.work/request.json
perf record -q -e sched:sched_switch -e sched:sched_wakeup --call-graph dwarf,16384 -o "$work/perf.data" \
    "$worker" mesh_slice "$request" "$work/result.json" > /dev/null 2>&1
perf script -i "$work/perf.data" -F tid,time,event,trace,ip,sym 2> /dev/null > "$work/events.txt"
python3 - "$work/events.txt" "${TOP:-12}" "${FRAMES:-4}" <<'PY'
import collections, re, sys
top, frames = int(sys.argv[2]), int(sys.argv[3])
asleep, slept, count = {}, collections.Counter(), collections.Counter()
def site(symbols):
    kept = []
    for s in symbols:
        if any(w in s for w in ("murvane", "geos", "lll_lock", "cond_wait", "malloc", "free")):
            kept.append(re.sub(r"\(.*", "", s)[:90])
            if len(kept) == frames:
                break
    return " <- ".join(kept) or "(other)"
for block in open(sys.argv[1]).read().split("\n\n"):
    lines = [l for l in block.split("\n") if l.strip()]
    if not lines:
        continue
    head = re.match(r"\s*(\d+)\s+([\d.]+):\s+sched:(sched_switch|sched_wakeup):\s+(.*)", lines[0])
    if not head:
        continue
    tid, t, event, trace = int(head[1]), float(head[2]), head[3], head[4]
    if event == "sched_switch":
        if not re.search(r"prev_state=R", trace):
            asleep[tid] = (t, site([l.split(None, 1)[1] for l in lines[1:] if len(l.split(None, 1)) > 1]))
    else:
        woken = re.search(r"pid=(\d+)", trace)
        if woken and int(woken[1]) in asleep:
            since, where = asleep.pop(int(woken[1]))
            slept[where] += t - since
            count[where] += 1
print(f"thread-seconds asleep\t{sum(slept.values()):.3f}")
print("seconds\tsleeps\tframes")
for where, seconds in slept.most_common(top):
    print(f"{seconds:.3f}\t{count[where]}\t{where}")
PY
