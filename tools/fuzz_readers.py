#!/usr/bin/env python3
"""Mutation runner for the file readers (STL, OBJ, DXF, G-code).

Builds mutated files from small seeds and runs each through bench/fuzz/fuzz_readers, built with
AddressSanitizer, under a memory cap and a time limit per case. Prints how many cases were read
or refused cleanly, crashed, hung, went over the memory cap or let a raw library error escape,
and keeps every case that was not clean for replay.

    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURVANE_BUILD_GUI=OFF \\
          -DMURVANE_BUILD_TESTS=OFF -DMURVANE_BUILD_BENCH=ON \\
          -DCMAKE_CXX_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \\
          -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
    cmake --build build-asan -j6 --target fuzz_readers
    tools/fuzz_readers.py --binary build-asan/bench/fuzz_readers --cases 2500 --jobs 6

With --slice every STL and OBJ case that reads is also previewed and sliced, and a refusal in a
geometry or number library's own words counts as a raw error.

Not part of the test run: it takes tens of minutes.
"""
import argparse
import concurrent.futures
import os
import pathlib
import random
import re
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

EXTREME_NUMBERS = [b"1e30", b"-1e30", b"1e309", b"-1e309", b"nan", b"-inf", b"inf", b"1e-320", b"0", b"-0",
                   b"99999999999999999999999", b"-2147483649", b"4294967296", b"1e18", b"\xae", b"200\xae0",
                   b"0x10", b"1,5", b"", b"+", b"-", b".", b"1e", b"9" * 400]


def ascii_stl_box(lo=(0, 0, 0), hi=(100, 80, 60)):
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    corners = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
               (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
             (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    lines = ["solid box"]
    for f in faces:
        lines.append("  facet normal 0 0 0\n    outer loop")
        for i in f:
            lines.append("      vertex %g %g %g" % corners[i])
        lines.append("    endloop\n  endfacet")
    lines.append("endsolid box")
    return ("\n".join(lines) + "\n").encode(), corners, faces


def binary_stl_box():
    _, corners, faces = ascii_stl_box((0, 0, 0), (50, 50, 200))
    out = bytearray(b"binary seed".ljust(80, b" "))
    out += struct.pack("<I", len(faces))
    for f in faces:
        out += struct.pack("<3f", 0, 0, 0)
        for i in f:
            out += struct.pack("<3f", *corners[i])
        out += b"\0\0"
    return bytes(out)


def obj_long_face_seed():
    # One polygon with many corners in random order: a self-crossing fan.
    rng = random.Random(7)
    corners = list(range(1, 2001))
    rng.shuffle(corners)
    verts = "".join("v %d %d %d\n" % (rng.randint(0, 1000), rng.randint(0, 1000), rng.randint(0, 100))
                    for _ in corners)
    return (verts + "f " + " ".join(map(str, corners)) + "\n").encode()


def obj_seed():
    return (b"# seed\nv 0 0 0\nv 100 0 0\nv 100 100 0\nv 0 100 0\nv 0 0 50\nv 100 0 50\nv 100 100 50\n"
            b"v 0 100 50\nvt 0 0\nvn 0 0 1\nf 1 2 3 4\nf 5/1 8/1 7/1 6/1\nf 1//1 5//1 6//1 2//1\n"
            b"f -7 -6 -2 -3\nf 3 4 8 7\nf 4 1 5 8\ng part\nusemtl none\nf 1 2 3 4 5 6 7 8\n")


def dxf_seed():
    parts = ["0", "SECTION", "2", "HEADER", "9", "$INSUNITS", "70", "4", "0", "ENDSEC",
             "0", "SECTION", "2", "ENTITIES",
             "0", "LINE", "8", "0", "10", "0", "20", "0", "11", "100", "21", "0",
             "0", "LINE", "8", "0", "10", "100", "20", "0", "11", "100", "21", "100",
             "0", "LINE", "8", "0", "10", "100", "20", "100", "11", "0", "21", "100",
             "0", "LINE", "8", "0", "10", "0", "20", "100", "11", "0", "21", "0",
             "0", "LWPOLYLINE", "8", "0", "90", "4", "70", "1", "10", "200", "20", "0", "42", "0.5",
             "10", "300", "20", "0", "10", "300", "20", "100", "10", "200", "20", "100",
             "0", "CIRCLE", "8", "0", "10", "500", "20", "50", "40", "25",
             "0", "ARC", "8", "0", "10", "600", "20", "50", "40", "30", "50", "0", "51", "270",
             "0", "SPLINE", "8", "0", "70", "8", "71", "3", "72", "8", "73", "4",
             "40", "0", "40", "0", "40", "0", "40", "0", "40", "1", "40", "1", "40", "1", "40", "1",
             "10", "700", "20", "0", "10", "750", "20", "80", "10", "800", "20", "-20", "10", "850", "20", "0",
             "0", "ENDSEC", "0", "EOF"]
    return ("\n".join(parts) + "\n").encode()


def gcode_seeds():
    seeds = []
    for folder in ("tests/data/gcode", "tests/data/gcode_check"):
        for path in sorted((ROOT / folder).glob("*.gcode")):
            seeds.append(path.read_bytes())
    seeds.append(b"G21\nG90\nG0 X0 Y0 Z10\nM03 S1500\nG1 X100 Y0 Z0.5 F3000\nG2 X200 Y0 I50 J0\n"
                 b"G3 X100 Y0 R50\nG1 X100 Y100 Z20.5 A3.5 E1.25\nM05\nG4 P500\nM30\n")
    return seeds


def seeds_for(kind):
    if kind == "stl":
        return [ascii_stl_box()[0], binary_stl_box()]
    if kind == "obj":
        return [obj_seed(), obj_seed(), obj_long_face_seed()]
    if kind == "dxf":
        return [dxf_seed()]
    return gcode_seeds()


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.random()
        if not data:
            data += rng.choice(EXTREME_NUMBERS)
            continue
        at = rng.randrange(len(data))
        if choice < 0.2:  # flip bits
            data[at] ^= 1 << rng.randrange(8)
        elif choice < 0.3:  # random byte
            data[at] = rng.randrange(256)
        elif choice < 0.4:  # cut
            del data[at:at + rng.randint(1, 64)]
        elif choice < 0.5:  # truncate
            del data[at:]
        elif choice < 0.65:  # replace a number with an extreme one
            numbers = list(re.finditer(rb"[-+]?\d+(\.\d+)?([eE][-+]?\d+)?", bytes(data)))
            if numbers:
                m = rng.choice(numbers)
                data[m.start():m.end()] = rng.choice(EXTREME_NUMBERS)
        elif choice < 0.75:  # repeat a chunk
            chunk = data[at:at + rng.randint(1, 200)]
            data[at:at] = chunk * rng.randint(1, 50)
        elif choice < 0.85:  # duplicate or drop a line
            lines = bytes(data).split(b"\n")
            i = rng.randrange(len(lines))
            if rng.random() < 0.5:
                lines.insert(i, lines[i])
            else:
                del lines[i]
            data = bytearray(b"\n".join(lines))
        elif choice < 0.87:  # a run of lines repeated thousands of times (joins, welds, fans)
            lines = bytes(data).split(b"\n")
            i = rng.randrange(len(lines))
            k = rng.randint(1, 14)
            lines[i:i + k] = lines[i:i + k] * max(1, rng.randint(1000, 30000) // k)
            data = bytearray(b"\n".join(lines))
        elif choice < 0.92:  # insert special bytes
            data[at:at] = rng.choice([b"\0", b"\r", b"\xff\xfe", b"\xef\xbb\xbf", b"\xae", b"\n\n", b" ", b"\t"])
        else:  # splice with itself
            other = rng.randrange(len(data))
            data[at:at] = data[other:other + rng.randint(1, 400)]
    return bytes(data)


def classify(code, stdout, stderr):
    if code == 124:
        return "hang"
    if ("hard rss limit exhausted" in stderr or "allocation-size-too-big" in stderr
            or "out-of-memory" in stderr or "malloc limit" in stderr or "exceeds maximum supported size" in stderr):
        return "over_cap"
    if "ERROR: AddressSanitizer" in stderr or "runtime error:" in stderr or code < 0 or code >= 128:
        return "crash"
    if code == 3:
        return "raw_error"
    if code == 0:
        return "refused" if stdout.startswith("refused:") else "read"
    return "crash"


def run_case(binary, kind, path, timeout_s, cap_mb, slice_too=False):
    env = dict(os.environ)
    if slice_too:
        env["FUZZ_JOBS"] = "1"
    env["ASAN_OPTIONS"] = ("detect_leaks=0:allocator_may_return_null=0:hard_rss_limit_mb=%d:malloc_limit_mb=%d:"
                           "max_allocation_size_mb=%d" % (cap_mb, cap_mb, cap_mb))
    cmd = ["timeout", "-s", "KILL", str(timeout_s), str(binary), kind, str(path)]
    proc = subprocess.run(cmd, env=env, capture_output=True)
    code = proc.returncode
    if code == -9 or code == 137:
        code = 124
    stderr = proc.stderr.decode("utf-8", "replace")
    return classify(code, proc.stdout.decode("utf-8", "replace"), stderr), stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(ROOT / "build-asan" / "bench" / "fuzz_readers"))
    parser.add_argument("--cases", type=int, default=2500, help="mutated files per reader")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=int, default=30, help="seconds per case")
    parser.add_argument("--cap-mb", type=int, default=2048, help="memory cap per case")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kinds", default="stl,obj,dxf,gcode")
    parser.add_argument("--slice", action="store_true", help="also preview and slice the meshes that read")
    parser.add_argument("--keep", default=str(ROOT / "build-asan" / "fuzz_findings"),
                        help="folder for the cases that were not clean")
    args = parser.parse_args()

    keep = pathlib.Path(args.keep)
    keep.mkdir(parents=True, exist_ok=True)
    totals = {}
    with tempfile.TemporaryDirectory(prefix="fuzz_readers_") as work:
        work = pathlib.Path(work)
        for kind in args.kinds.split(","):
            rng = random.Random("%d-%s" % (args.seed, kind))
            seeds = seeds_for(kind)
            cases = []
            for i in range(args.cases):
                data = mutate(rng.choice(seeds), rng)
                path = work / ("%s_%05d.%s" % (kind, i, kind))
                path.write_bytes(data)
                cases.append(path)
            counts = {}
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
                futures = {pool.submit(run_case, args.binary, kind, p, args.timeout, args.cap_mb, args.slice): p for p in cases}
                for future in concurrent.futures.as_completed(futures):
                    path = futures[future]
                    outcome, stderr = future.result()
                    counts[outcome] = counts.get(outcome, 0) + 1
                    if outcome not in ("read", "refused"):
                        target = keep / outcome
                        target.mkdir(exist_ok=True)
                        (target / path.name).write_bytes(path.read_bytes())
                        (target / (path.name + ".log")).write_text(stderr[-20000:])
                    path.unlink()
            totals[kind] = counts
            print("%-6s %s" % (kind, " ".join("%s=%d" % kv for kv in sorted(counts.items()))), flush=True)
    bad = sum(n for counts in totals.values() for k, n in counts.items() if k not in ("read", "refused"))
    print("cases not clean: %d (kept in %s)" % (bad, keep))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
