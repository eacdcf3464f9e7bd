#!/usr/bin/env bash
# Peak resident memory and wall time of the 3D HTML view of a 30 MB G-code (GNU time), and the
# same for reading its segments alone. Run from the build folder configured with
# -DMURVANE_BUILD_BENCH=ON:
#
#   gcode_3d_html_memory.sh [TOOL] [GCODE] [HTML]
#
# TOOL defaults to ./bench/gcode_3d_html_view. A GCODE that does not exist yet is generated there
# (30 MB: 1 000 layers of fine rings of straight moves between pump words, as the worker writes
# them); without GCODE it is generated in a temporary folder. The page goes to HTML (kept) or to
# the temporary folder.
set -eu
tool=${1:-./bench/gcode_3d_html_view}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcode=${2:-$work/large.gcode}
if [ ! -e "$gcode" ]; then
    python3 - "$gcode" <<'PY'
import math, sys
with open(sys.argv[1], "w") as out:
    out.write("G21\n;LAYER_Z_REFERENCE=TOP\nG90\nG00 Z50.000\nM05\nS1560 F7500\n")
    for layer in range(1, 1001):
        z = 10.0 * layer
        r = 400.0 + 100.0 * math.sin(layer / 50.0)
        out.write("G00 Z%.3f F9000\nG00 X%.3f Y1000.000 F9000\nM03\n" % (z, 1000.0 + r))
        for i in range(1, 1041):
            t = 2.0 * math.pi * i / 1040 + layer * 0.01
            out.write("G01 X%.3f Y%.3f F7500\n" % (1000.0 + r * math.cos(t), 1000.0 + r * math.sin(t)))
        out.write("M05\n")
    out.write("G00 Z10050.000\n")
PY
fi
html=${3:-$work/large_gcode_3d.html}
echo "G-code: $(stat -c %s "$gcode") bytes"
for mode in view reader; do
    if [ "$mode" = view ]; then
        /usr/bin/time -v -o "$work/time.txt" "$tool" "$gcode" "$html" > /dev/null
    else
        /usr/bin/time -v -o "$work/time.txt" "$tool" --reader "$gcode" > /dev/null
    fi
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    echo "$mode: wall $wall, peak RSS $((rss / 1024)) MB"
done
