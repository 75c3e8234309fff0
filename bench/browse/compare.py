#!/usr/bin/env python3
"""Our thumbnail listing against the peers, on the same 200 pictures, in rounds.

Each round runs, one after the other: our LoadFolder of the folder (a fresh
thumbnail list, timed inside the program by thumbs_bench), a Pillow loop
(open + nearest resize to 80x62, timed inside Python), `mogrify -sample 80x62!`
and `vipsthumbnail -s 80x62!` (one command each over all files, wall time,
thumbnails written to a scratch folder). The medians over the rounds are
compared, so that load from other work falls on every contender alike; the
ratios are the peer's time over ours. Wall time decides; CPU time (all
threads, children for the commands) shows the work itself, whatever the load. Then:
a second LoadFolder of the same folder, and our peak memory while listing,
above the program's idle size, in a fresh process.

usage: compare.py THUMBS_BENCH [--count 200] [--rounds 5] [--keep DIR]
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PEAK_LIMIT = 64 * 1024 * 1024


def ours(bench, folder):
    """Wall and CPU seconds (all threads) of one fresh LoadFolder, as thumbs_bench measures them."""
    out = subprocess.run(
        [bench, "--benchmark_filter=BM_LoadFolder/", "--benchmark_format=json",
         "--benchmark_min_time=1"],
        env=dict(os.environ, LUMIVO_BENCH_FOLDER=folder),
        check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b["name"].startswith("BM_LoadFolder/")]
    assert runs and runs[0]["pictures"] > 0, "nothing listed"
    return runs[0]["real_time"] / 1e3, runs[0]["cpu_s"]  # real time reported in ms


def again(bench, folder):
    out = subprocess.run(
        [bench, "--benchmark_filter=BM_LoadSameFolderAgain", "--benchmark_format=json"],
        env=dict(os.environ, LUMIVO_BENCH_FOLDER=folder),
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]["real_time"] / 1e6  # reported in us


def pillow(files):
    from PIL import Image
    nearest = getattr(Image, "Resampling", Image).NEAREST
    start, cpu = time.perf_counter(), time.process_time()
    for path in files:
        with Image.open(path) as picture:
            picture.resize((80, 62), nearest)
    return time.perf_counter() - start, time.process_time() - cpu


def command(argv, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keep", help="make the pictures here and keep them")
    args = parser.parse_args()

    root = args.keep or tempfile.mkdtemp(prefix="thumbs-bench-")
    folder = os.path.join(root, "pictures")
    scratch = os.path.join(root, "out")
    try:
        if not os.path.isdir(folder) or len(os.listdir(folder)) != args.count:
            shutil.rmtree(folder, ignore_errors=True)
            subprocess.run([args.bench, "--make", folder, str(args.count)], check=True)
        files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
        mogrify = ["mogrify", "-path", scratch, "-sample", "80x62!"] + files
        vips = ["vipsthumbnail", "-s", "80x62!", "-o", os.path.join(scratch, "%s.bmp")] + files

        names = ("ours", "pillow", "mogrify", "vipsthumbnail")
        wall = {k: [] for k in names}
        cpu = {k: [] for k in names}
        for n in range(args.rounds):
            for name, run in (("ours", lambda: ours(args.bench, folder)),
                              ("pillow", lambda: pillow(files)),
                              ("mogrify", lambda: command(mogrify, scratch)),
                              ("vipsthumbnail", lambda: command(vips, scratch))):
                w, c = run()
                wall[name].append(w)
                cpu[name].append(c)
            print(f"round {n + 1}: " + ", ".join(f"{k} {wall[k][-1]:.3f} s" for k in names),
                  flush=True)

        median = {k: statistics.median(v) for k, v in wall.items()}
        median_cpu = {k: statistics.median(v) for k, v in cpu.items()}
        second = again(args.bench, folder)
        peak = subprocess.run([args.bench, "--peak", folder], check=True, capture_output=True,
                              text=True).stdout.split()
        idle, above = int(peak[0]), int(peak[1])

        load = os.getloadavg()[0]
        print(f"\n{args.count} BMP pictures 640x480 -> 80x62, median of {args.rounds} rounds "
              f"({os.cpu_count()} cores, load average {load:.1f})")
        failed = False
        print(f"  {'':<28}{'wall':>8}   {'ratio':>6}     {'CPU':>8}   {'ratio':>6}")
        print(f"  {'ours (LoadFolder)':<28}{median['ours']:8.3f} s {'':>8}  "
              f"{median_cpu['ours']:8.3f} s")
        for peer, label in (("pillow", "Pillow nearest loop"),
                            ("mogrify", "mogrify -sample 80x62!"),
                            ("vipsthumbnail", "vipsthumbnail -s 80x62!")):
            ratio = median[peer] / median["ours"]
            ratio_cpu = median_cpu[peer] / median_cpu["ours"]
            verdict = "ours faster" if ratio > 1 else "PEER FASTER"
            failed |= ratio <= 1
            print(f"  {label:<28}{median[peer]:8.3f} s {ratio:6.2f}x   {median_cpu[peer]:8.3f} s "
                  f"{ratio_cpu:6.2f}x   {verdict}")
        print(f"  second LoadFolder, same folder: {second * 1e6:.2f} us")
        verdict = "within" if above < PEAK_LIMIT else "OVER"
        failed |= above >= PEAK_LIMIT
        print(f"  peak while listing: {above / 2**20:.1f} MB above idle ({idle / 2**20:.1f} MB); "
              f"limit 64 MB: {verdict}")
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
