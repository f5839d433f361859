#!/usr/bin/env python3
"""Side-by-side cost of the same pictures through `quorvane render` and the ffmpeg program.

Both read the same raw BGR24 frames (generated once, on a RAM-backed file system when there
is room), both write to the null output, both single-threaded. For each scene and size the
median CPU time (user + system) per frame is reported, start-up excluded:
per frame = (time for all frames - time for one frame) / (frames - 1).
"""
import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

FPS = 30
FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
FFMPEG_THREADS = ["-threads", "1", "-filter_threads", "1", "-filter_complex_threads", "1"]


def run_measured(cmd, stdin_path=None):
    """Runs cmd, returns (cpu seconds of the child, peak resident KiB). Fails loudly."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    finally:
        if stdin_path:
            stdin.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("bench: command failed (%d): %s\n%s" % (code, " ".join(cmd), err[-2000:]))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def texts_script(n, effect=0, first=0):
    lines = []
    for k in range(n):
        i = first + k
        lines += [
            'SetText %d "Overlay text number %d"' % (i, i),
            "SetTextPosition %d %d %d" % (i, 20 + (k % 4) * 300, 20 + (k // 4) * 30),
            "SetTextFont %d \"Arial\" 20" % i,
            "SetTextEffect %d %d" % (i, effect),
            "SetTextVisible %d 1" % i,
        ]
    return lines


def ffmpeg_texts(n, outline=False):
    parts = []
    for k in range(n):
        x, y = 20 + (k % 4) * 300, 20 + (k // 4) * 30
        colour = "fontcolor=black@0:bordercolor=0x00FF00:borderw=1" if outline else "fontcolor=red"
        parts.append("drawtext=fontfile=%s:text='Overlay text number %d':x=%d:y=%d:fontsize=20:%s"
                     % (FONT, k, x, y, colour))
    return parts


def logos_script(n, logo):
    lines = []
    for i in range(n):
        lines += [
            'SetImageFile %d "%s"' % (i, logo),
            "SetImagePosition %d %d %d" % (i, 40 + (i % 5) * 240, 200 + (i // 5) * 120),
            "SetImageTransparency %d 0 0 0 128" % i,
            "SetImageVisible %d 1" % i,
        ]
    return lines


def ffmpeg_logos(n, logo, base="[0:v]"):
    """A filter graph that keys black out of the logo, halves its opacity and lays n copies."""
    graph = ["movie=%s,format=rgba,colorkey=black:0.01:0,colorchannelmixer=aa=0.5,split=%d%s"
             % (logo, n, "".join("[l%d]" % i for i in range(n)))]
    prev = base
    for i in range(n):
        x, y = 40 + (i % 5) * 240, 200 + (i // 5) * 120
        out = "[v%d]" % i
        graph.append("%s[l%d]overlay=%d:%d:format=rgb%s" % (prev, i, x, y, out))
        prev = out
    return ";".join(graph), prev


def scenes(w, h, logo):
    hide = ["SetDateVisible 0"]
    side = min(w, h)
    rotate = "transpose=clock,crop=%d:%d:0:0,pad=%d:%d:0:0:black" % (side, side, w, h)
    stamp = ("drawtext=fontfile=/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf:"
             "text='%{localtime\\:%m/%d/%Y }':x=0:y=100:fontsize=12:fontcolor=white")
    heavy_graph, heavy_out = ffmpeg_logos(10, logo, base="[neg]")
    heavy_graph = "[0:v]negate[neg];" + heavy_graph + ";%s%s,%s[out]" % (
        heavy_out, ",".join(ffmpeg_texts(10)), stamp)
    logo1_graph, logo1_out = ffmpeg_logos(1, logo)
    logo10_graph, logo10_out = ffmpeg_logos(10, logo)
    return [
        # name, our settings lines, ffmpeg -vf or ("complex", graph, output label)
        ("passthrough", hide, "null"),
        ("stamp only", [], stamp),
        ("1 text", hide + texts_script(1), ",".join(ffmpeg_texts(1))),
        ("10 texts", hide + texts_script(10), ",".join(ffmpeg_texts(10))),
        ("60 texts", hide + texts_script(60), ",".join(ffmpeg_texts(60))),
        ("outlined text", hide + texts_script(1, effect=1), ",".join(ffmpeg_texts(1, outline=True))),
        ("1 logo", hide + logos_script(1, logo), ("complex", logo1_graph, logo1_out)),
        ("10 logos", hide + logos_script(10, logo), ("complex", logo10_graph, logo10_out)),
        ("rotate 90", hide + ["SetFrameOrientation 1"], rotate),
        ("negative", hide + ["SetFrameNegative 1"], "negate"),
        ("heavy", ["SetFrameNegative 1"] + logos_script(10, logo) + texts_script(10),
         ("complex", heavy_graph, "[out]")),
    ]


def ffmpeg_cmd(ffmpeg, raw, w, h, frames, filt):
    cmd = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error"] + FFMPEG_THREADS + [
        "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "%dx%d" % (w, h), "-r", str(FPS), "-i", raw]
    if isinstance(filt, tuple):
        cmd += ["-filter_complex", filt[1], "-map", filt[2]]
    else:
        cmd += ["-vf", filt]
    return cmd + ["-frames:v", str(frames), "-f", "null", "-"]


def ours_cmd(quorvane, raw, w, h, frames, script):
    return [quorvane, "render", "-q", "-i", "-", "--size", "%dx%d" % (w, h), "--fps", str(FPS),
            "--frames", str(frames), "-s", script, "-o", "null"]


def per_frame(sides, frames, reps):
    """Median CPU seconds per frame and the peak resident KiB of the longest run, for each
    side: (command for n frames, stdin path or None). The sides take turns in every
    repetition, so a burst of load elsewhere on the machine falls on both alike."""
    samples = [[] for _ in sides]
    peaks = [0 for _ in sides]
    for _ in range(reps):
        for k, (cmd_for, stdin_path) in enumerate(sides):
            full, rss = run_measured(cmd_for(frames), stdin_path)
            one, _ = run_measured(cmd_for(1), stdin_path)
            samples[k].append(max(full - one, 0.0) / (frames - 1))
            peaks[k] = max(peaks[k], rss)
    return [(statistics.median(samples[k]), peaks[k]) for k in range(len(sides))]


def make_input(ffmpeg, workdir, w, h, frames):
    raw = os.path.join(workdir, "in-%dx%d.bgr" % (w, h))
    subprocess.run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=%d" % (w, h, FPS), "-frames:v", str(frames),
                    "-pix_fmt", "bgr24", "-f", "rawvideo", raw], check=True)
    return raw


def make_logo(workdir):
    """A 200x80 logo: a colour gradient disc on black, so the key has something to remove."""
    logo = os.path.join(workdir, "logo.png")
    subprocess.run(["convert", "-size", "200x80", "xc:black", "-fill", "gradient:orange-blue",
                    "-draw", "roundrectangle 10,10 190,70 20,20", logo], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(logo):
        subprocess.run(["convert", "-size", "200x80", "xc:black", "-fill", "orange",
                        "-draw", "roundrectangle 10,10 190,70 20,20", logo], check=True)
    return logo


def pick_workdir(bytes_needed):
    shm = "/dev/shm"
    if os.path.isdir(shm) and shutil.disk_usage(shm).free > bytes_needed * 2:
        return tempfile.mkdtemp(prefix="qv-bench-", dir=shm)
    return tempfile.mkdtemp(prefix="qv-bench-")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--quorvane", required=True)
    ap.add_argument("--ffmpeg", default="ffmpeg")
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--sizes", default="1920x1080,1280x720")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()

    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    need = sum(w * h * 3 * args.frames for w, h in sizes)
    workdir = pick_workdir(need)
    rows = []
    try:
        logo = make_logo(workdir)
        for w, h in sizes:
            raw = make_input(args.ffmpeg, workdir, w, h, args.frames)
            base_ours = base_ff = None
            for name, lines, filt in scenes(w, h, logo):
                script = os.path.join(workdir, "scene.txt")
                with open(script, "w") as f:
                    f.write("\n".join(lines) + "\n")
                # ours reads the raw frames on standard input, ffmpeg from the file
                (ours, ours_rss), (ff, ff_rss) = per_frame(
                    [(lambda n: ours_cmd(args.quorvane, raw, w, h, n, script), raw),
                     (lambda n: ffmpeg_cmd(args.ffmpeg, raw, w, h, n, filt), None)],
                    args.frames, args.reps)
                if name == "passthrough":
                    base_ours, base_ff = ours, ff
                shown = [a.replace(logo, "logo.png") for a in ffmpeg_cmd("ffmpeg", "in.bgr", w, h, args.frames, filt)]
                rows.append({
                    "size": "%dx%d" % (w, h), "scene": name, "ours": ours, "ff": ff,
                    "ours_above": ours - base_ours, "ff_above": ff - base_ff,
                    "ours_rss": ours_rss, "ff_rss": ff_rss,
                    "cmd": shlex.join(shown),
                })
                print("bench: %s %-14s ours %.3f ms/frame, ffmpeg %.3f ms/frame"
                      % (rows[-1]["size"], name, ours * 1e3, ff * 1e3), file=sys.stderr)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    out = ["| size | scene | ours ms/frame | ffmpeg ms/frame | ours above passthrough | "
           "ffmpeg above passthrough | ratio ours/ffmpeg | peak RSS ours / ffmpeg (MiB) |",
           "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = r["ours"] / r["ff"] if r["ff"] > 0 else float("nan")
        out.append("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.0f / %.0f |" % (
            r["size"], r["scene"], r["ours"] * 1e3, r["ff"] * 1e3, r["ours_above"] * 1e3,
            r["ff_above"] * 1e3, ratio, r["ours_rss"] / 1024, r["ff_rss"] / 1024))
    out += ["", "FFmpeg commands (input `in.bgr`: the raw BGR24 frames; the logo path shortened):", ""]
    for r in rows:
        out.append("- %s %s: `%s`" % (r["size"], r["scene"], r["cmd"]))
    print("\n".join(out))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
