#!/usr/bin/env python3
"""Long reproductions of mesh_slice requests whose work has no reasonable end, run through the
worker program: each must be refused within a few seconds, and a run held to a small memory
limit must stay within a tenth above it (peak resident size of the child, sampled by the kernel).

    bench/mesh_work_limits.py build/MurvaneWorker [--keep DIR]

Cases: wall_count 1000 on a 999 m wall; a 0.01 mm layer on a 300 000-face twisted column
(bench/make_twist_mesh.py); five walls on that column at 0.05 mm layers, whose toolpath grows
past memory_limit_mb 256 and 512 after one and three minutes; four walls laid outside the 999 m
wall with memory_limit_mb 256, a single layer of about 300 MB (refused before slicing).
"""
import argparse
import json
import pathlib
import resource
import struct
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent


def write_box(path, x, y, z):
    v = [(0, 0, 0), (x, 0, 0), (x, y, 0), (0, y, 0), (0, 0, z), (x, 0, z), (x, y, z), (0, y, z)]
    f = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
         (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    out = bytearray(b"\0" * 80) + struct.pack("<I", len(f))
    for t in f:
        out += struct.pack("<3f", 0, 0, 0)
        for i in t:
            out += struct.pack("<3f", *v[i])
        out += b"\0\0"
    path.write_bytes(bytes(out))


def run(worker, work, name, model, **settings):
    request = {"specs": [{"path": str(model), "kind": "stl"}], "output_dir": str(work / name),
               "output_stem": name, "machine": "zu1", "layer_height": 10.0, "bead_width": 40.0,
               "wall_count": 2, "infill_density": 0.0, "mesh_cache_dir": str(work / "cache")}
    request.update(settings)
    request_path = work / (name + ".request.json")
    result_path = work / (name + ".result.json")
    request_path.write_text(json.dumps(request))
    started = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run([str(worker), "mesh_slice", str(request_path), str(result_path)], capture_output=True)
    seconds = time.monotonic() - started
    peak_mb = max(before, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss) / 1024.0
    result = json.loads(result_path.read_text()) if result_path.exists() else {}
    return seconds, peak_mb, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("worker")
    parser.add_argument("--keep", help="folder for the models and requests (a temporary one otherwise)")
    parser.add_argument("--refusal-seconds", type=float, default=5.0)
    args = parser.parse_args()
    worker = pathlib.Path(args.worker).resolve()
    bad = 0
    with tempfile.TemporaryDirectory(prefix="mesh_work_limits_") as temp:
        work = pathlib.Path(args.keep or temp)
        work.mkdir(parents=True, exist_ok=True)
        wall = work / "wall999.stl"
        column = work / "column.stl"
        write_box(wall, 999000, 200, 1000)
        subprocess.run([sys.executable, str(HERE / "make_twist_mesh.py"), str(column), "274", "274"], check=True)

        # The peak resident size of children only grows, so the refusals run first and the memory
        # cases from the smallest peak up.
        for name, model, settings in [("walls", wall, {"wall_count": 1000}),
                                      ("column", column, {"layer_height": 0.01})]:
            seconds, _, result = run(worker, work, name, model, **settings)
            refused = result.get("ok") is False and "Нарезка не закончится" in result.get("error", "")
            fine = refused and seconds <= args.refusal_seconds
            bad += not fine
            print("%-8s %s in %.1f s: %s" % (name, "refused" if refused else "NOT refused", seconds,
                                             result.get("error", "")), flush=True)
        memory_cases = [(wall, 256, {"wall_count": 4, "wall_direction": "outside"}),
                        (column, 256, {"layer_height": 0.05, "wall_count": 5}),
                        (column, 512, {"layer_height": 0.05, "wall_count": 5})]
        for k, (model, limit, settings) in enumerate(memory_cases):
            name = "memory%d" % k
            seconds, peak_mb, result = run(worker, work, name, model, memory_limit_mb=limit, **settings)
            fine = peak_mb <= 1.1 * limit
            bad += not fine
            print("%-8s peak %.0f MB at a limit of %d MB (%s) in %.1f s: %s" % (
                name, peak_mb, limit, "within 10 %" if fine else "over", seconds,
                result.get("error") or "finished"), flush=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
