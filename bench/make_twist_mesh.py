#!/usr/bin/env python3
"""Writes the twisted wavy hollow tube used by the large-mesh benchmarks as a binary STL.

    make_twist_mesh.py OUT.stl [M S]

M points per contour (default 580), S extrusion slices (default 520): 4*M*S side triangles plus
the two end caps (1,208,720 triangles with the defaults). Wall 80 mm, height 1500 mm, 120 degrees
of twist.
"""
import math
import struct
import sys


def main():
    out = sys.argv[1]
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 580
    s = int(sys.argv[3]) if len(sys.argv) > 3 else 520
    height, twist, wall = 1500.0, 120.0, 80.0

    def r_out(a):
        return 300 + 25 * math.sin(math.radians(7 * a)) + 10 * math.sin(math.radians(13 * a))

    base_out = []
    base_in = []
    for i in range(m):
        a = 360.0 * i / m
        ro = r_out(a)
        c, sn = math.cos(math.radians(a)), math.sin(math.radians(a))
        base_out.append((ro * c, ro * sn))
        base_in.append(((ro - wall) * c, (ro - wall) * sn))

    def ring(points, k):
        ang = -math.radians(twist * k / s)
        c, sn = math.cos(ang), math.sin(ang)
        z = height * k / s
        return [(x * c - y * sn, x * sn + y * c, z) for x, y in points]

    tri = struct.Struct("<12fH")
    count = 4 * m * s + 4 * m
    with open(out, "wb") as f:
        f.write(b"twist tube".ljust(80, b" "))
        f.write(struct.pack("<I", count))
        buf = []

        def put(a, b, c):
            buf.append(tri.pack(0.0, 0.0, 0.0, *a, *b, *c, 0))
            if len(buf) >= 65536:
                f.write(b"".join(buf))
                buf.clear()

        lo_o, lo_i = ring(base_out, 0), ring(base_in, 0)
        # bottom cap (facing down)
        for i in range(m):
            j = (i + 1) % m
            put(lo_o[i], lo_i[i], lo_o[j])
            put(lo_o[j], lo_i[i], lo_i[j])
        for k in range(s):
            hi_o, hi_i = ring(base_out, k + 1), ring(base_in, k + 1)
            for i in range(m):
                j = (i + 1) % m
                put(lo_o[i], lo_o[j], hi_o[j])
                put(lo_o[i], hi_o[j], hi_o[i])
                put(lo_i[i], hi_i[j], lo_i[j])
                put(lo_i[i], hi_i[i], hi_i[j])
            lo_o, lo_i = hi_o, hi_i
        # top cap (facing up)
        for i in range(m):
            j = (i + 1) % m
            put(lo_o[i], lo_o[j], lo_i[i])
            put(lo_o[j], lo_i[j], lo_i[i])
        f.write(b"".join(buf))


if __name__ == "__main__":
    main()
