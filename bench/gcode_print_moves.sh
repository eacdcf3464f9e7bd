#!/usr/bin/env bash
# Counts the printing moves of G-code files and how many of them are short in XY.
#
#   gcode_print_moves.sh FILE.gcode [FILE.gcode ...]
#
# A printing move is a G1/G01 (or an arc, measured end to end) while the pump is on (M3/M03/M4/M04 .. M5/M05) or one that raises E
# or A, as the G-code check counts it. One TSV row per file: file, printing moves, moves under
# 0.05 mm (what the check lists as short segments), under 0.25 mm (the default minimum segment
# length), under 2 mm, and the shortest printing move above 0 mm. Pair it with
# mesh_slice_worker.sh, e.g. the same tube meshed below and above the compact route's face count:
#   python3 bench/make_twist_mesh.py /tmp/w291k.stl 800 90
#   python3 bench/make_twist_mesh.py /tmp/w323k.stl 800 100
#   for m in w291k w323k; do bench/mesh_slice_worker.sh build/MurvaneWorker /tmp/$m.stl /tmp/$m.gcode; done
#   bench/gcode_print_moves.sh /tmp/w291k.gcode /tmp/w323k.gcode
# and the 1.2 M-face tube at 20 mm layers with 50 mm beads:
#   python3 bench/make_twist_mesh.py /tmp/t1208k.stl
#   LAYER_HEIGHT=20 BEAD_WIDTH=50 bench/mesh_slice_worker.sh build/MurvaneWorker /tmp/t1208k.stl /tmp/t1208k.gcode
#   bench/gcode_print_moves.sh /tmp/t1208k.gcode
set -eu
printf 'file\tprint_moves\tunder_0.05mm\tunder_0.25mm\tunder_2mm\tshortest_mm\n'
for file in "$@"; do
    LC_ALL=C awk -v name="$(basename "$file")" '
    function word(tok) { return substr(tok, 2) + 0 }
    BEGIN { x = 0; y = 0; e = 0; a = 0; pump = 0; absolute = 1; absolute_e = 1; n = 0; s005 = 0; s025 = 0; s2 = 0; shortest = -1 }
    {
        sub(/;.*/, ""); sub(/\(.*\)/, "")
        line = toupper($0)
        m = split(line, t, /[ \t]+/)
        cmd = ""; hx = 0; hy = 0; he = 0; ha = 0
        for (i = 1; i <= m; i++) {
            if (t[i] == "") continue
            c = substr(t[i], 1, 1)
            if (cmd == "" && (c == "G" || c == "M")) { cmd = t[i]; continue }
            if (c == "X") { hx = 1; vx = word(t[i]) }
            else if (c == "Y") { hy = 1; vy = word(t[i]) }
            else if (c == "E") { he = 1; ve = word(t[i]) }
            else if (c == "A") { ha = 1; va = word(t[i]) }
        }
        if (cmd == "M3" || cmd == "M03" || cmd == "M4" || cmd == "M04") { pump = 1; next }
        if (cmd == "M5" || cmd == "M05") { pump = 0; next }
        if (cmd == "G90") { absolute = 1; next }
        if (cmd == "G91") { absolute = 0; next }
        if (cmd == "M82") { absolute_e = 1; next }
        if (cmd == "M83") { absolute_e = 0; next }
        feed = (cmd == "G1" || cmd == "G01" || cmd == "G2" || cmd == "G02" || cmd == "G3" || cmd == "G03")
        if (!feed && cmd != "G0" && cmd != "G00") next
        nx = hx ? (absolute ? vx : x + vx) : x
        ny = hy ? (absolute ? vy : y + vy) : y
        de = 0; da = 0
        if (he) { ne = absolute_e ? ve : e + ve; de = ne - e; e = ne }
        if (ha) { na = absolute_e ? va : a + va; da = na - a; a = na }
        if (feed && (pump || de > 1e-7 || da > 1e-7)) {
            n++
            d = sqrt((nx - x) * (nx - x) + (ny - y) * (ny - y))
            if (d > 0) {
                if (d < 0.05) s005++
                if (d < 0.25) s025++
                if (shortest < 0 || d < shortest) shortest = d
            }
            if (d < 2) s2++
        }
        x = nx; y = ny
    }
    END { printf "%s\t%d\t%d\t%d\t%d\t%.4f\n", name, n, s005, s025, s2, shortest }
    ' "$file"
done
