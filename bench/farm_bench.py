#!/usr/bin/python3
"""The farm against one process: a 1080p H.264 job (text, keyed logo, clock; x264 medium,
CRF 18) rendered by `quorvane render` and by `quorvane farm render` on a local cluster of
1, 2 and 4 workers, every run pinned to the same cores (taskset), wall times compared.

  bench/farm_bench.py --quorvane build/release/bin/quorvane [--seconds 60] [--cores 0-3] [--reps 1]
Prints a Markdown table; --json writes the figures.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit("farm_bench: %s failed: %s" % (" ".join(cmd[:4]), r.stderr.strip()[-400:]))
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvane", required=True)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--cores", default="0-3")
    p.add_argument("--reps", type=int, default=1)
    p.add_argument("--json")
    a = p.parse_args()
    quorvane = os.path.abspath(a.quorvane)
    module = os.path.join(os.path.dirname(quorvane), "..", "lib", "Quorvane.ax")
    cores = int(subprocess.run(["taskset", "-c", a.cores, "nproc"], capture_output=True, text=True).stdout or 1)
    tmp = tempfile.mkdtemp(prefix="qv-farm-bench-")
    try:
        src = os.path.join(tmp, "in.mp4")
        run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi",
             "-i", "sine=frequency=440:sample_rate=48000", "-t", str(a.seconds), "-c:v", "libx264", "-preset",
             "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", src])
        logo = os.path.join(tmp, "logo.png")
        run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=magenta:s=200x120,drawbox=x=20:y=20:w=160:h=80:c=yellow:t=fill",
             "-frames:v", "1", logo])
        settings = ["--module", module, "--clock", "2024-06-01 12:00:00", "--crf", "18", "--preset", "medium",
                    "--set", 'SetText 0 "Quorvane farm"', "--set", 'SetTextFont 0 "Liberation Sans" 48',
                    "--set", "SetTextPosition 0 60 60", "--set", "SetTextVisible 0 1",
                    "--set", 'SetImageFile 0 "%s"' % logo, "--set", "SetImagePosition 0 1600 40",
                    "--set", "SetImageTransparency 0 255 0 255 128", "--set", "SetImageVisible 0 1",
                    "--set", "SetDateVisible 1"]
        env = dict(os.environ, QUORVANE_REGISTRY=os.path.join(tmp, "registry"))
        pin = ["taskset", "-c", a.cores]

        def timed(cmd):
            out = os.path.join(tmp, "out.mp4")
            if os.path.exists(out):
                os.unlink(out)
            began = time.monotonic()
            run(pin + cmd + ["-o", out], env=env)
            return time.monotonic() - began

        rows = {"1 process": []}
        for workers in (1, 2, 4):
            rows["farm, %d workers" % workers] = []
        for _ in range(a.reps):
            rows["1 process"].append(timed([quorvane, "render", "-q", "-i", src] + settings))
            for workers in (1, 2, 4):
                rows["farm, %d workers" % workers].append(timed(
                    [quorvane, "farm", "render", "-q", "-i", src, "--workers", str(workers), "--chunks", str(2 * workers)]
                    + settings))
        single = statistics.median(rows["1 process"])
        print("%g s of 1080p30 H.264 + AAC (text, keyed logo at half opacity, clock; x264 medium CRF 18), "
              "every run on cores %s (%d cores), median of %d:" % (a.seconds, a.cores, cores, a.reps))
        print()
        print("| run | wall time | speed-up over 1 process |")
        print("|---|---|---|")
        figures = []
        for name, times in rows.items():
            t = statistics.median(times)
            figures.append({"run": name, "wall": t, "speedup": single / t})
            print("| %s | %.1f s | %.2fx |" % (name, t, single / t))
        if a.json:
            json.dump({"seconds": a.seconds, "cores": cores, "rows": figures}, open(a.json, "w"), indent=1)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
