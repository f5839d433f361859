#!/usr/bin/env python3
"""Side-by-side cost of the same pictures through `quorvane render` and the ffmpeg program.

Raw scenes: both programs read the same raw BGR24 frames (generated once per size, on a
RAM-backed file system when there is room) and write to the null output, both
single-threaded. A side's CPU time per frame (user + system of the whole process, every
thread) has start-up taken out: (time for N frames - time for 1 frame) / (N - 1).
Every repetition measures every scene, the passthrough and the floor included, with the
two programs taking turns (the first to go alternates between repetitions); the ratio
ours / FFmpeg's is taken within each repetition and the median of those ratios is
reported, so a slow spell of the shared machine falls on both sides alike.

The floor is what any host of this design pays per frame at least: the one copy into the
output sample that the transform filter makes, out of the input file's mapping (where a
raw file on standard input reaches the filter), measured the same way with a small
program copying each frame out of a mapping of the file into one buffer, mapped as the
host maps standard input (qv_floor_copy, given with --floor-copy; without it a Python
loop doing the same copy, which costs more).

Real video: a 10 s 1080p60 H.264 + AAC file made with the ffmpeg program's lavfi sources,
rendered with a text, a keyed logo at half opacity and a clock to H.264 (x264 medium,
CRF 18, the audio copied) by both programs with their default threads; wall and CPU
time of the whole process. Decode-only: the same file to the null output (FFmpeg only
decodes; we decode and convert every picture to BGR24 for the filter, which copies it
into its output sample). Decode and convert: FFmpeg with the conversion we make, through
its scale filter with our libswscale flags, for what that conversion costs it (no target).

GStreamer element (with --gst-plugin-dir): the same raw frames through `quorvaneoverlay`
in gst-launch-1.0 (filesrc, one frame a block, ! rawvideoparse ! quorvaneoverlay ! fakesink)
against `quorvane render` of the same frames and script, per frame as above, the two taking
turns. The element's share is the pipeline with it less the same pipeline without it (what
GStreamer itself spends reading and parsing the frames); its ratio to `quorvane render`'s
CPU time per frame is the figure with a target.

Our module is pinned with --module, and QUORVANE_REGISTRY points at a private empty
registry, so no installed or registered module is measured by accident.
"""
import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FPS = 30
FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
STAMP_FONT = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"
MONO_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FFMPEG_THREADS = ["-threads", "1", "-filter_threads", "1", "-filter_complex_threads", "1"]
FFMPEG_QUIET = ["-nostdin", "-hide_banner", "-loglevel", "error"]

# ours / FFmpeg's, median of per-repetition ratios (raw scenes, single-threaded)
TARGETS = {"passthrough": 1.15, "negative": 0.7, "heavy": 0.5, "60 texts": None}
DEFAULT_TARGET = 1.0
EXACT_SCENES = {"passthrough", "rotate 90", "negative"}  # the scenes whose pictures can match
VIDEO_TARGETS = {"job": 1.0, "decode": 1.1, "convert": None}
# Our conversion of a decoded picture (HD: BT.709, limited range in, full range out), as
# FFmpeg's scale filter writes it.
BGR24_AS_OURS = ("scale=in_color_matrix=bt709:in_range=limited:out_range=full:"
                 "flags=bicubic+accurate_rnd+full_chroma_int,format=bgr24")
# The floor: each frame copied once out of a mapping of the raw file, as the filter copies it.
FLOOR_PROGRAM = ("import mmap, sys\n"
                 "path, frame, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                 "with open(path, 'rb') as f:\n"
                 "    m = memoryview(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ))\n"
                 "    out = bytearray(frame)\n"
                 "    for i in range(n):\n"
                 "        out[:] = m[i * frame:(i + 1) * frame]\n")
GST_SCENES = ["passthrough", "10 texts", "heavy"]
GST_TARGET = 1.2  # the element's CPU per frame / quorvane render's



class Run:
    def __init__(self, cpu, wall, rss):
        self.cpu, self.wall, self.rss = cpu, wall, rss


def run_measured(cmd, stdin_path=None, env=None, stdout=None):
    """Runs cmd; returns its whole-process CPU seconds, wall seconds and peak resident KiB.
    A failing command stops the benchmark with its message."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=stdout or subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        err = proc.stderr.read().decode(errors="replace")
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        proc.stderr.close()
    finally:
        if stdin_path:
            stdin.close()
    if proc.returncode != 0:
        sys.exit("bench: command failed (%d): %s\n%s" % (proc.returncode, shlex.join(cmd), err[-2000:]))
    return Run(usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss)


def output_digest(cmd, stdin_path=None, env=None):
    """SHA-256 and length of what cmd writes on standard output. Read in pieces: a child
    started from a large parent reports the parent's peak memory as its own."""
    digest, length = hashlib.sha256(), 0
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin, \
            tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=err, env=env)
        while True:
            piece = proc.stdout.read(1 << 20)
            if not piece:
                break
            digest.update(piece)
            length += len(piece)
        proc.stdout.close()
        if proc.wait() != 0:
            err.seek(0)
            sys.exit("bench: command failed (%d): %s\n%s" % (proc.returncode, shlex.join(cmd),
                                                            err.read().decode(errors="replace")[-2000:]))
    return digest.hexdigest(), length


# ---- scenes -------------------------------------------------------------------------------

def texts_script(n, effect=0):
    lines = []
    for i in range(n):
        lines += [
            'SetText %d "Overlay text number %d"' % (i, i),
            "SetTextPosition %d %d %d" % (i, 20 + (i % 4) * 300, 20 + (i // 4) * 30),
            'SetTextFont %d "Arial" 20' % i,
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
    """(name, our settings lines, ffmpeg -vf chain or ("complex", graph, output label))."""
    hide = ["SetDateVisible 0"]
    side = min(w, h)
    # Cut the visible square first, then turn only that: the cheapest FFmpeg chain giving
    # our picture (turn-then-cut turns the whole frame first).
    rotate = "crop=%d:%d:0:0,transpose=clock,pad=%d:%d:0:0:black" % (side, side, w, h)
    stamp = ("drawtext=fontfile=%s:text='%%{localtime\\:%%m/%%d/%%Y }':x=0:y=100:fontsize=12:"
             "fontcolor=white" % STAMP_FONT)
    heavy_graph, heavy_out = ffmpeg_logos(10, logo, base="[neg]")
    heavy_graph = "[0:v]negate[neg];" + heavy_graph + ";%s%s,%s[out]" % (
        heavy_out, ",".join(ffmpeg_texts(10)), stamp)
    logo1_graph, logo1_out = ffmpeg_logos(1, logo)
    logo10_graph, logo10_out = ffmpeg_logos(10, logo)
    return [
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


class Tools:
    def __init__(self, args, workdir):
        self.quorvane, self.module, self.ffmpeg = args.quorvane, args.module, args.ffmpeg
        registry = os.path.join(workdir, "registry")
        open(registry, "w").close()
        self.env = dict(os.environ, QUORVANE_REGISTRY=registry)

    def ours(self, raw_args, script, tail):
        return [self.quorvane, "render", "-q", "--module", self.module] + raw_args + ["-s", script] + tail

    def ffmpeg_raw(self, raw, w, h, frames, filt, tail=("-f", "null", "-")):
        cmd = [self.ffmpeg] + FFMPEG_QUIET + FFMPEG_THREADS + [
            "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "%dx%d" % (w, h), "-r", str(FPS), "-i", raw]
        if isinstance(filt, tuple):
            cmd += ["-filter_complex", filt[1], "-map", filt[2]]
        else:
            cmd += ["-vf", filt]
        return cmd + ["-frames:v", str(frames)] + list(tail)

    def ours_raw(self, w, h, frames, script, tail=("-o", "null")):
        return self.ours(["-i", "-", "--size", "%dx%d" % (w, h), "--fps", str(FPS), "--frames", str(frames)],
                         script, list(tail))


def per_frame(cmd_for, frames, stdin_path, env):
    full = run_measured(cmd_for(frames), stdin_path, env)
    one = run_measured(cmd_for(1), stdin_path, env)
    return max(full.cpu - one.cpu, 0.0) / (frames - 1), full.rss


def make_input(ffmpeg, workdir, w, h, frames):
    raw = os.path.join(workdir, "in-%dx%d.bgr" % (w, h))
    subprocess.run([ffmpeg] + FFMPEG_QUIET + ["-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (w, h, FPS),
                    "-frames:v", str(frames), "-pix_fmt", "bgr24", "-f", "rawvideo", raw], check=True)
    return raw


def make_logo(workdir):
    """A 200x80 logo: a colour gradient rounded box on black, so the key has something to remove."""
    logo = os.path.join(workdir, "logo.png")
    subprocess.run(["convert", "-size", "200x80", "xc:black", "-fill", "gradient:orange-blue",
                    "-draw", "roundrectangle 10,10 190,70 20,20", logo],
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


def write_script(path, lines):
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def shown(cmd, replace):
    # the 10 and 60 texts: the first drawtext stands for the others
    cmd = [re.sub(r"(,drawtext=[^,;\[]*'Overlay text number [1-9][0-9]*'[^,;\[]*)+",
                  ",drawtext=... (the same at the next positions)", a) for a in cmd]
    text = shlex.join(cmd)
    for long, short in replace:
        text = text.replace(long, short)
    return text


# ---- raw scenes ---------------------------------------------------------------------------

def bench_size(tools, args, workdir, w, h, logo, log):
    raw = make_input(args.ffmpeg, workdir, w, h, args.frames)
    size = "%dx%d" % (w, h)
    all_scenes = scenes(w, h, logo)
    scripts = {name: write_script(os.path.join(workdir, "scene-%d.qvs" % k), lines)
               for k, (name, lines, _) in enumerate(all_scenes)}
    frame = w * h * 3
    if args.floor_copy:
        floor_cmd = lambda n: [args.floor_copy, raw, str(frame), str(n)]
    else:
        floor_cmd = lambda n: [sys.executable, "-c", FLOOR_PROGRAM, raw, str(frame), str(n)]

    # Same bytes? Both write their first frames as raw BGR24. Scenes with text or logos are
    # drawn by different rasterisers and blends, so only the others can match.
    check_frames = min(3, args.frames)
    same = {}
    for name, _, filt in all_scenes:
        if name not in EXACT_SCENES:
            same[name] = None
            continue
        a = output_digest(tools.ours_raw(w, h, check_frames, scripts[name], ("-o", "-")), raw, tools.env)
        b = output_digest(tools.ffmpeg_raw(raw, w, h, check_frames, filt,
                                           ("-f", "rawvideo", "-pix_fmt", "bgr24", "-")))
        same[name] = a == b

    samples = {name: {"ours": [], "ff": [], "ratio": [], "rss_ours": 0, "rss_ff": 0} for name, _, _ in all_scenes}
    floors = []
    for rep in range(args.reps):
        for name, _, filt in all_scenes:
            s = samples[name]
            sides = [("ours", lambda n: tools.ours_raw(w, h, n, scripts[name]), raw, tools.env),
                     ("ff", lambda n: tools.ffmpeg_raw(raw, w, h, n, filt), None, None)]
            if rep % 2:
                sides.reverse()
            got = {}
            for key, cmd_for, stdin_path, env in sides:
                got[key], rss = per_frame(cmd_for, args.frames, stdin_path, env)
                s["rss_" + key] = max(s["rss_" + key], rss)
            if name == "passthrough":
                floors.append(per_frame(floor_cmd, args.frames, raw, None)[0])
            s["ours"].append(got["ours"])
            s["ff"].append(got["ff"])
            s["ratio"].append(got["ours"] / got["ff"] if got["ff"] > 0 else float("nan"))
        log("%s repetition %d/%d done" % (size, rep + 1, args.reps))
    os.remove(raw)

    base = samples["passthrough"]
    rows = []
    replace = [(logo, "logo.png"), (raw, "in.bgr")]
    for name, _, filt in all_scenes:
        s = samples[name]
        rows.append({
            "kind": "raw", "size": size, "scene": name,
            "ours": statistics.median(s["ours"]), "ff": statistics.median(s["ff"]),
            "ratio": statistics.median(s["ratio"]), "ratio_min": min(s["ratio"]), "ratio_max": max(s["ratio"]),
            "ours_above": statistics.median(a - b for a, b in zip(s["ours"], base["ours"])),
            "ff_above": statistics.median(a - b for a, b in zip(s["ff"], base["ff"])),
            "ours_rss": s["rss_ours"], "ff_rss": s["rss_ff"], "same_bytes": same[name],
            "target": TARGETS.get(name, DEFAULT_TARGET),
            "cmd": shown(tools.ffmpeg_raw(raw, w, h, args.frames, filt), replace),
        })
        log("%s %-14s ours %.3f ms, ffmpeg %.3f ms, ratio %.2f%s" % (
            size, name, rows[-1]["ours"] * 1e3, rows[-1]["ff"] * 1e3, rows[-1]["ratio"],
            ", same bytes" if same[name] else ""))
    floor_ratios = [f / b for f, b in zip(floors, base["ff"]) if b > 0]
    rows.append({"kind": "floor", "size": size, "scene": "floor (one copy out of the mapped file)",
                 "ours": statistics.median(floors), "ff": statistics.median(base["ff"]),
                 "ratio": statistics.median(floor_ratios), "ratio_min": min(floor_ratios),
                 "ratio_max": max(floor_ratios)})
    return rows


# ---- the GStreamer element ---------------------------------------------------------------

def bench_gst(tools, args, workdir, w, h, logo, log):
    """quorvaneoverlay in gst-launch-1.0 against quorvane render, on the same raw frames."""
    raw = make_input(args.ffmpeg, workdir, w, h, args.frames)
    size = "%dx%d" % (w, h)
    frame = w * h * 3
    env = dict(tools.env, GST_PLUGIN_PATH=args.gst_plugin_dir,
               GST_REGISTRY=os.path.join(workdir, "gst-registry.bin"))
    chosen = [(name, lines) for name, lines, _ in scenes(w, h, logo) if name in GST_SCENES]
    scripts = {name: write_script(os.path.join(workdir, "gst-%d.qvs" % k), lines)
               for k, (name, lines) in enumerate(chosen)}

    def pipeline(n, script):
        cmd = ["gst-launch-1.0", "-q", "filesrc", "location=" + raw, "blocksize=%d" % frame, "num-buffers=%d" % n,
               "!", "rawvideoparse", "width=%d" % w, "height=%d" % h, "format=bgr", "framerate=%d/1" % FPS]
        if script:
            cmd += ["!", "quorvaneoverlay", "module=" + tools.module, "script=" + script]
        return cmd + ["!", "fakesink", "sync=false"]

    run_measured(pipeline(1, scripts[chosen[0][0]]), None, env)  # the plugin registry, once
    rows = []
    for name, _ in chosen:
        got = {"ours": [], "gst": [], "bare": [], "ratio": []}
        for rep in range(args.reps):
            sides = [("ours", lambda n: tools.ours_raw(w, h, n, scripts[name]), raw),
                     ("gst", lambda n: pipeline(n, scripts[name]), None),
                     ("bare", lambda n: pipeline(n, None), None)]
            if rep % 2:
                sides.reverse()
            this = {}
            for key, cmd_for, stdin_path in sides:
                this[key] = per_frame(cmd_for, args.frames, stdin_path, env)[0]
                got[key].append(this[key])
            element = this["gst"] - this["bare"]
            got["ratio"].append(element / this["ours"] if this["ours"] > 0 else float("nan"))
        rows.append({
            "kind": "gst", "size": size, "scene": name,
            "ours": statistics.median(got["ours"]), "gst": statistics.median(got["gst"]),
            "bare": statistics.median(got["bare"]),
            "element": statistics.median(a - b for a, b in zip(got["gst"], got["bare"])),
            "ratio": statistics.median(got["ratio"]), "ratio_min": min(got["ratio"]),
            "ratio_max": max(got["ratio"]), "target": GST_TARGET,
        })
        r = rows[-1]
        log("%s %-14s gst-launch %.3f ms (bare %.3f, element %.3f), quorvane render %.3f ms, ratio %.2f" % (
            size, name, r["gst"] * 1e3, r["bare"] * 1e3, r["element"] * 1e3, r["ours"] * 1e3, r["ratio"]))
    os.remove(raw)
    return rows


# ---- real video ---------------------------------------------------------------------------

def make_video(ffmpeg, workdir):
    """10 s of 1080p60 H.264 (High profile, CABAC, as cameras and phones write it) with AAC stereo."""
    path = os.path.join(workdir, "in.mp4")
    subprocess.run([ffmpeg] + FFMPEG_QUIET + [
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo",
        "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
        "-g", "120", "-c:a", "aac", "-b:a", "128k", path], check=True)
    return path


def video_job(tools, args, workdir, logo, log):
    video = make_video(args.ffmpeg, workdir)
    job = write_script(os.path.join(workdir, "job.qvs"), [
        'SetText 0 "Live from the main stage"',
        'SetTextFont 0 "Liberation Sans" 48',
        "SetTextColor 0 255 255 255",
        "SetTextPosition 0 40 40",
        "SetTextVisible 0 1",
        'SetImageFile 0 "%s"' % logo,
        "SetImageTransparency 0 0 0 0 128",
        "SetImagePosition 0 1680 40",
        "SetImageVisible 0 1",
        "SetDateFormat 4",
        'SetDateFont "DejaVu Sans Mono" 32',
        "SetDatePosition 40 1000",
    ])
    plain = write_script(os.path.join(workdir, "plain.qvs"), ["SetDateVisible 0"])
    clock = "2026-12-26 12:00:00"
    epoch = 1798286400  # the same moment, for FFmpeg's pts-driven clock
    out_ours = os.path.join(workdir, "ours.mp4")
    out_ff = os.path.join(workdir, "ff.mp4")
    graph = ("movie=%s,format=rgba,colorkey=black:0.01:0,colorchannelmixer=aa=0.5[logo];"
             "[0:v][logo]overlay=1680:40,"
             "drawtext=fontfile=%s:text='Live from the main stage':x=40:y=40:fontsize=48:fontcolor=white,"
             "drawtext=fontfile=%s:text='%%{pts\\:localtime\\:%d\\:%%T}':x=40:y=1000:fontsize=32:"
             "fontcolor=white[v]" % (logo, FONT, MONO_FONT, epoch))
    encode = ["-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy"]
    jobs = [
        ("job", "text + keyed logo at half opacity + clock, to H.264 CRF 18 medium (audio copied)",
         tools.ours(["-i", video, "--clock", clock], job,
                    ["--codec", "h264", "--crf", "18", "--preset", "medium", "--pix-fmt", "yuv420p", "-o", out_ours]),
         [args.ffmpeg] + FFMPEG_QUIET + ["-y", "-i", video, "-filter_complex", graph, "-map", "[v]", "-map", "0:a"]
         + encode + [out_ff]),
        ("decode", "decode only, to the null output",
         tools.ours(["-i", video], plain, ["-o", "null"]),
         [args.ffmpeg] + FFMPEG_QUIET + ["-i", video, "-an", "-f", "null", "-"]),
        ("convert", "decode and convert to BGR24 with the same libswscale flags, to the null output",
         tools.ours(["-i", video], plain, ["-o", "null"]),
         [args.ffmpeg] + FFMPEG_QUIET + ["-i", video, "-an", "-vf", BGR24_AS_OURS, "-f", "null", "-"]),
    ]
    rows = []
    sizes = [0, 0]
    for key, what, ours_cmd, ff_cmd in jobs:
        wall, cpu = {"ours": [], "ff": []}, {"ours": [], "ff": []}
        rss = {"ours": 0, "ff": 0}
        ratios_wall, ratios_cpu = [], []
        for rep in range(args.video_reps):
            sides = [("ours", ours_cmd, tools.env, out_ours), ("ff", ff_cmd, None, out_ff)]
            if rep % 2:
                sides.reverse()
            got = {}
            for side, cmd, env, written in sides:
                if os.path.exists(written):  # each run writes a new file
                    os.remove(written)
                got[side] = run_measured(cmd, None, env)
                wall[side].append(got[side].wall)
                cpu[side].append(got[side].cpu)
                rss[side] = max(rss[side], got[side].rss)
            ratios_wall.append(got["ours"].wall / got["ff"].wall)
            ratios_cpu.append(got["ours"].cpu / got["ff"].cpu)
            if key == "job" and rep == 0:
                counts = [frame_count(args.ffmpeg, p) for p in (out_ours, out_ff)]
                if counts[0] != counts[1]:
                    sys.exit("bench: the job wrote %d frames, FFmpeg's chain %d" % tuple(counts))
                sizes = [os.path.getsize(p) for p in (out_ours, out_ff)]
        for p in (out_ours, out_ff):
            if os.path.exists(p):
                os.remove(p)
        if key == "convert":
            # The conversion is the same: the first frames as raw BGR24, byte for byte.
            a = output_digest(tools.ours(["-i", video, "--frames", "3"], plain, ["-o", "-"]), None, tools.env)
            b = output_digest([args.ffmpeg] + FFMPEG_QUIET + ["-i", video, "-an", "-frames:v", "3", "-vf",
                                                             BGR24_AS_OURS, "-f", "rawvideo", "-"])
            what += "; the first 3 frames %s" % ("the same bytes" if a == b else "**not the same bytes**")
        rows.append({
            "kind": "video", "scene": key, "what": what,
            "ours_bytes": sizes[0] if key == "job" else None, "ff_bytes": sizes[1] if key == "job" else None,
            "ours_wall": statistics.median(wall["ours"]), "ff_wall": statistics.median(wall["ff"]),
            "ours_cpu": statistics.median(cpu["ours"]), "ff_cpu": statistics.median(cpu["ff"]),
            "ratio": statistics.median(ratios_wall), "ratio_min": min(ratios_wall), "ratio_max": max(ratios_wall),
            "cpu_ratio": statistics.median(ratios_cpu),
            "ours_rss": rss["ours"], "ff_rss": rss["ff"], "target": VIDEO_TARGETS[key],
            "cmd": shown(ff_cmd, [(logo, "logo.png"), (video, "in.mp4"), (out_ff, "out.mp4")]),
            "ours_cmd": shown(ours_cmd, [(logo, "logo.png"), (video, "in.mp4"), (out_ours, "out.mp4"),
                                         (job, "job.qvs"), (plain, "plain.qvs"), (tools.module, "Quorvane.ax"),
                                         (tools.quorvane, "quorvane")]),
        })
        r = rows[-1]
        log("video %-6s ours %.2f s wall %.2f s CPU, ffmpeg %.2f s wall %.2f s CPU, wall ratio %.2f" % (
            key, r["ours_wall"], r["ours_cpu"], r["ff_wall"], r["ff_cpu"], r["ratio"]))
    os.remove(video)
    return rows


def frame_count(ffmpeg, path):
    probe = shutil.which("ffprobe", path=os.path.dirname(shutil.which(ffmpeg) or ffmpeg) or None) or "ffprobe"
    out = subprocess.run([probe, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return int(out.strip() or 0)


# ---- report -------------------------------------------------------------------------------

def verdict(ratio, target):
    if target is None:
        return "—"
    return "<= %.2f %s" % (target, "met" if ratio <= target else "**not met**")


def markdown(rows, args):
    out = ["Raw BGR24 frames from a RAM-backed file to the null output, both single-threaded. CPU time "
           "(user + system, every thread) per frame, start-up taken out: (%d frames - 1 frame) / %d. "
           "%d repetitions; in each, every scene, the passthrough and the floor, the two programs taking "
           "turns; the ratio is the median of the per-repetition ratios (their range beside it). "
           "\"Same bytes\": both programs' first frames, written as raw BGR24, compared byte for byte "
           "(not for texts and logos: another rasteriser and blend)." % (args.frames, args.frames - 1, args.reps),
           "",
           "| size | scene | ours ms/frame | FFmpeg ms/frame | ours / FFmpeg | range | target | "
           "ours above passthrough | FFmpeg above passthrough | same bytes | peak RSS ours / FFmpeg (MiB) |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        if r["kind"] == "raw":
            out.append("| %s | %s | %.3f | %.3f | %.2f | %.2f–%.2f | %s | %.3f | %.3f | %s | %.0f / %.0f |" % (
                r["size"], r["scene"], r["ours"] * 1e3, r["ff"] * 1e3, r["ratio"], r["ratio_min"],
                r["ratio_max"], verdict(r["ratio"], r["target"]), r["ours_above"] * 1e3, r["ff_above"] * 1e3,
                {True: "yes", False: "**no**", None: "—"}[r["same_bytes"]], r["ours_rss"] / 1024, r["ff_rss"] / 1024))
        elif r["kind"] == "floor":
            out.append("| %s | *floor: one copy out of the mapped file* | %.3f | %.3f (passthrough) | %.2f | "
                       "%.2f–%.2f | | | | | |" % (r["size"], r["ours"] * 1e3, r["ff"] * 1e3, r["ratio"],
                                                  r["ratio_min"], r["ratio_max"]))
    gst = [r for r in rows if r["kind"] == "gst"]
    if gst:
        out += ["", "The GStreamer element: the same raw frames through `gst-launch-1.0 filesrc ! rawvideoparse ! "
                "quorvaneoverlay ! fakesink` and through `quorvane render`, CPU time per frame as above, %d "
                "repetitions taking turns. The element's share is the pipeline less the same pipeline without "
                "the element; the ratio (the median of the per-repetition ratios) is that share over `quorvane "
                "render`'s CPU time per frame." % args.reps, "",
                "| size | scene | pipeline ms/frame | without the element | the element | quorvane render | "
                "element / render | range | target |",
                "|---|---|---|---|---|---|---|---|---|"]
        for r in gst:
            out.append("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f–%.2f | %s |" % (
                r["size"], r["scene"], r["gst"] * 1e3, r["bare"] * 1e3, r["element"] * 1e3, r["ours"] * 1e3,
                r["ratio"], r["ratio_min"], r["ratio_max"], verdict(r["ratio"], r["target"])))
    video = [r for r in rows if r["kind"] == "video"]
    if video:
        out += ["", "Real video: 10 s of 1080p60 H.264 (High profile) + AAC stereo, made with the ffmpeg "
                "program's lavfi sources; both programs with their default threads on the same cores; whole-"
                "process wall and CPU time, median of %d, the two taking turns; the ratio is the median of "
                "the per-repetition wall-time ratios." % args.video_reps, "",
                "| job | ours wall s | FFmpeg wall s | ours / FFmpeg (wall) | range | target | ours CPU s | "
                "FFmpeg CPU s | ours / FFmpeg (CPU) | peak RSS ours / FFmpeg (MiB) | output ours / FFmpeg (MB) |",
                "|---|---|---|---|---|---|---|---|---|---|---|"]
        for r in video:
            written = ("%.1f / %.1f" % (r["ours_bytes"] / 1e6, r["ff_bytes"] / 1e6)) if r.get("ours_bytes") else ""
            out.append("| %s | %.2f | %.2f | %.2f | %.2f–%.2f | %s | %.2f | %.2f | %.2f | %.0f / %.0f | %s |" % (
                r["what"], r["ours_wall"], r["ff_wall"], r["ratio"], r["ratio_min"], r["ratio_max"],
                verdict(r["ratio"], r["target"]), r["ours_cpu"], r["ff_cpu"], r["cpu_ratio"],
                r["ours_rss"] / 1024, r["ff_rss"] / 1024, written))
    out += ["", "<details><summary>The commands (`in.bgr` the raw frames, `logo.png` the 200x80 logo; the 10 "
            "and 60 texts repeat the 1-text `drawtext` at x = 20 + 300 (k mod 4), y = 20 + 30 (k div 4))"
            "</summary>", ""]
    sizes = sorted({r["size"] for r in rows if r["kind"] == "raw"}, key=lambda s: int(s.split("x")[0]))
    for r in rows:
        if r["kind"] == "raw" and r["size"] == sizes[0]:
            out.append("- %s %s: `%s`" % (r["size"], r["scene"], r["cmd"]))
    out.append("- floor: `%s in.bgr FRAME N`, each frame copied out of a mapping of the file into one buffer "
               "(FRAME = W x H x 3 bytes)" % ("qv_floor_copy" if args.floor_copy else
                                               "python3 -c PROGRAM (FLOOR_PROGRAM in bench/compare.py)"))
    out.append("- ours, every raw scene: `quorvane render -q --module Quorvane.ax -i - --size WxH --fps %d "
               "--frames N -s SCENE.qvs -o null < in.bgr` (the scene scripts are in `bench/compare.py`)" % FPS)
    for r in video:
        out.append("- %s, ours: `%s`" % (r["scene"], r["ours_cmd"]))
        out.append("- %s, FFmpeg: `%s`" % (r["scene"], r["cmd"]))
    out += ["", "</details>"]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quorvane", required=True, help="the quorvane program")
    ap.add_argument("--module", required=True, help="the Quorvane.ax to measure")
    ap.add_argument("--ffmpeg", default="ffmpeg")
    ap.add_argument("--frames", type=int, default=120, help="frames per raw run (default 120)")
    ap.add_argument("--reps", type=int, default=3, help="repetitions of the raw scenes (default 3)")
    ap.add_argument("--sizes", default="1920x1080,3840x2160")
    ap.add_argument("--video-reps", type=int, default=2, help="repetitions of the real-video jobs (default 2); "
                    "0 leaves them out")
    ap.add_argument("--gst-plugin-dir", help="the directory of libgstquorvane.so: also measure the GStreamer "
                    "element against quorvane render")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--floor-copy", help="the qv_floor_copy program, for the raw passthrough's floor")
    args = ap.parse_args()
    if args.frames < 2 or args.reps < 1 or args.video_reps < 0:
        ap.error("--frames needs at least 2, --reps at least 1, --video-reps at least 0")
    for path in (args.quorvane, args.module):
        if not os.path.isfile(path):
            ap.error("%s: no such file" % path)
    args.quorvane, args.module = os.path.abspath(args.quorvane), os.path.abspath(args.module)
    if args.floor_copy:
        if not os.path.isfile(args.floor_copy):
            ap.error("%s: no such file" % args.floor_copy)
        args.floor_copy = os.path.abspath(args.floor_copy)
    if args.gst_plugin_dir:
        if not os.path.isfile(os.path.join(args.gst_plugin_dir, "libgstquorvane.so")):
            ap.error("%s: no libgstquorvane.so there" % args.gst_plugin_dir)
        if not shutil.which("gst-launch-1.0"):
            ap.error("--gst-plugin-dir: no gst-launch-1.0 on the PATH")
        args.gst_plugin_dir = os.path.abspath(args.gst_plugin_dir)

    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    started = time.monotonic()
    log = lambda msg: print("bench: %s (%.0f s)" % (msg, time.monotonic() - started), file=sys.stderr)
    workdir = pick_workdir(max(w * h * 3 * args.frames for w, h in sizes))
    rows = []
    try:
        tools = Tools(args, workdir)
        logo = make_logo(workdir)
        for w, h in sizes:
            rows += bench_size(tools, args, workdir, w, h, logo, log)
        if args.gst_plugin_dir:
            for w, h in sizes:
                rows += bench_gst(tools, args, workdir, w, h, logo, log)
        if args.video_reps:
            rows += video_job(tools, args, workdir, logo, log)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(markdown(rows, args))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"frames": args.frames, "reps": args.reps, "video_reps": args.video_reps, "rows": rows},
                      f, indent=1)


if __name__ == "__main__":
    main()
