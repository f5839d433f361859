#!/usr/bin/python3
"""quorvane farm render: one render cut into frame ranges, each rendered by `quorvane render`
as a task on a Dask cluster, then joined without re-encoding.

Started by `quorvane farm ...` with Debian's own python3 (it sees python3-distributed).
The pixel work stays in `quorvane render`; this driver only plans, schedules and joins.
"""

import argparse
import ctypes
import fractions
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130
CONTAINERS = {".mkv", ".mp4", ".mov"}
USAGE = """usage: quorvane farm render -i IN -o OUT [render options] [farm options]

Renders IN to OUT as `quorvane render` would, cut into frame ranges that run as tasks on a
Dask cluster (a local one by default) and are joined without re-encoding; audio,
subtitles, metadata and chapters are copied once from IN. OUT is .mkv (lossless FFV1
segments, or the --codec given), .mp4 or .mov.

farm options:
  --chunks N          cut the job into N ranges of frames (default: two per worker)
  --chunk-seconds S   ranges of S seconds of input each (instead of --chunks)
  --scheduler ADDR    run on the Dask cluster at ADDR (tcp://HOST:8786); its workers need
                      Quorvane installed and must see IN, OUT and the work folder at the
                      same paths (a shared file system)
  --workers N         local cluster: N single-threaded workers (default: one per core)
  --workdir DIR       segments go in a folder made inside DIR (default: beside OUT); the
                      folder is removed when the job ends, done or not
  --quorvane PATH     the program the tasks run (default: the one that started this)
  --progress-fd N     key=value progress blocks on file descriptor N, as render writes them
  -y, -n, -q          as for render

Every other option goes to each range's render unchanged (-s, --set, --clock, --size,
--codec, --crf, --preset, --pix-fmt, --module, ...). @N, @Ts and --clock count on the
input's own timeline, so every range draws exactly what the whole render draws there.

exit status: 0 done, 1 failure (a range's error is named with its frames), 2 usage,
130 interrupted (nothing is left under OUT).
"""


class FarmError(Exception):
    def __init__(self, message, code=EXIT_FAILURE):
        super().__init__(message)
        self.code = code


def fail(message, code=EXIT_FAILURE):
    raise FarmError(message, code)


# ---- the plan ----------------------------------------------------------------------------

def parse_args(argv):
    if not argv or argv[0] in ("-h", "--help", "help"):
        sys.stdout.write(USAGE)
        sys.exit(EXIT_OK if argv else EXIT_USAGE)
    if argv[0] != "render":
        fail("farm: unknown command '%s' (the farm runs 'render'; see 'quorvane farm --help')" % argv[0], EXIT_USAGE)
    p = argparse.ArgumentParser(prog="quorvane farm render", add_help=False, allow_abbrev=False)
    p.add_argument("-i", "--input")
    p.add_argument("-o", "--output")
    p.add_argument("--chunks", type=int)
    p.add_argument("--chunk-seconds", type=float)
    p.add_argument("--scheduler")
    p.add_argument("--workers", type=int)
    p.add_argument("--workdir")
    p.add_argument("--quorvane")
    p.add_argument("--progress-fd", type=int)
    p.add_argument("--start", type=float, default=0.0)
    p.add_argument("--frames", type=int)
    p.add_argument("-y", "--overwrite", action="store_true")
    p.add_argument("-n", "--no-overwrite", action="store_true")
    p.add_argument("-q", "--quiet", action="store_true")
    p.add_argument("-h", "--help", action="store_true")
    try:
        args, rest = p.parse_known_args(argv[1:])
    except SystemExit:
        fail("farm render: bad options (see 'quorvane farm --help')", EXIT_USAGE)
    if args.help:
        sys.stdout.write(USAGE)
        sys.exit(EXIT_OK)
    if not args.input or not args.output:
        fail("farm render: -i IN and -o OUT are both needed", EXIT_USAGE)
    if args.overwrite and args.no_overwrite:
        fail("farm render: -y and -n contradict each other", EXIT_USAGE)
    if args.chunks is not None and args.chunk_seconds is not None:
        fail("farm render: give --chunks or --chunk-seconds, not both", EXIT_USAGE)
    if args.chunks is not None and args.chunks < 1:
        fail("farm render: --chunks must be at least 1", EXIT_USAGE)
    if args.chunk_seconds is not None and not args.chunk_seconds > 0:
        fail("farm render: --chunk-seconds must be more than 0", EXIT_USAGE)
    if args.start < 0 or (args.frames is not None and args.frames < 1):
        fail("farm render: --start must be 0 or more and --frames at least 1", EXIT_USAGE)
    ext = os.path.splitext(args.output)[1].lower()
    if ext not in CONTAINERS:
        fail("farm render: %s: the farm writes .mkv, .mp4 or .mov files" % args.output, EXIT_USAGE)
    for bad in ("-i", "--input", "-o", "--output", "-", "null"):
        if bad in rest[:1]:
            fail("farm render: unexpected '%s'" % bad, EXIT_USAGE)
    if any(a == "--control" or a.startswith("--control=") for a in rest):
        fail("farm render: --control steers one render; the farm's ranges render apart, on many machines", EXIT_USAGE)
    args.render = rest
    args.ext = ext
    return args


def probe(path):
    """Frame rate, frame count and streams of the input, read by ffprobe (demuxing only)."""
    if not os.path.isfile(path):
        fail("farm render: %s: not a readable file (the farm cuts files, not streams)" % path)
    cmd = ["ffprobe", "-v", "error", "-count_packets", "-show_entries",
           "stream=index,codec_type,codec_name,avg_frame_rate,r_frame_rate,nb_read_packets:format=duration",
           "-of", "json", path]
    try:
        out = subprocess.run(cmd, capture_output=True, check=True, text=True).stdout
    except FileNotFoundError:
        fail("farm render: the ffprobe program is needed (Debian's ffmpeg package)")
    except subprocess.CalledProcessError as e:
        fail("farm render: %s: cannot read it: %s" % (path, e.stderr.strip() or "ffprobe failed"))
    info = json.loads(out)
    video = [s for s in info.get("streams", []) if s.get("codec_type") == "video"]
    if not video:
        fail("farm render: %s: no video stream" % path)
    v = video[0]
    rate = None
    for key in ("avg_frame_rate", "r_frame_rate"):
        try:
            r = fractions.Fraction(v.get(key, "0/0"))
        except (ValueError, ZeroDivisionError):
            continue
        if r > 0:
            rate = r
            break
    if rate is None:
        fail("farm render: %s: the video has no frame rate to cut it by" % path)
    frames = int(v.get("nb_read_packets") or 0)
    if frames <= 0:
        fail("farm render: %s: the video has no frames" % path)
    return {"rate": rate, "frames": frames, "streams": info.get("streams", [])}


def plan_ranges(total_first, total_count, chunks):
    """Ranges (first frame, count) covering total_count frames from total_first."""
    chunks = max(1, min(chunks, total_count))
    size = math.ceil(total_count / chunks)
    ranges = []
    first = total_first
    end = total_first + total_count
    while first < end:
        ranges.append((first, min(size, end - first)))
        first += size
    return ranges


def start_of(frame, rate):
    """A --start that begins exactly at `frame`: a tenth of a frame before its time, so the
    container's rounding of times never drops or adds one."""
    if frame == 0:
        return None
    return "%.9f" % float((fractions.Fraction(frame) - fractions.Fraction(1, 10)) / rate)


# ---- one range, on a worker -----------------------------------------------------------------

def _die_with_parent():
    # A worker that goes (killed, or its cluster closed) takes its render with it.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class RangeLost(Exception):
    """The render of a range was killed: the task is run again."""


def render_range(job):
    """Runs `quorvane render` for one range into its segment (under a temporary name, renamed
    when whole, so a task run twice leaves one segment). Returns (range index, exit status,
    message); raises RangeLost when the render was killed, so Dask runs it again."""
    import distributed

    segment = job["segment"]
    part = segment[: -len(job["ext"])] + ".part" + job["ext"]
    cmd = [job["quorvane"], "render", "-i", job["input"]]
    if job["start"] is not None:
        cmd += ["--start", job["start"]]
    read_fd, write_fd = os.pipe()
    cmd += ["--frames", str(job["count"])] + job["render"] + ["-y", "-q", "--progress-fd", str(write_fd), "-o", part]
    # In the folder the job was given from (the same path on a shared file system), so
    # relative script, module and --set image paths name what they named there.
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            pass_fds=(write_fd,), preexec_fn=_die_with_parent, cwd=job["cwd"])
    os.close(write_fd)
    queue = None
    try:
        queue = distributed.Queue(job["queue"])
    except Exception:  # progress is a nicety: a range renders without it
        queue = None

    def follow():
        with os.fdopen(read_fd, "r", errors="replace") as progress:
            last = 0.0
            for line in progress:
                if line.startswith("frame=") and queue is not None and time.monotonic() - last > 0.4:
                    last = time.monotonic()
                    try:
                        queue.put((job["index"], int(line[6:].strip() or 0)))
                    except Exception:
                        pass

    reader = threading.Thread(target=follow, daemon=True)
    reader.start()
    _, err = proc.communicate()
    reader.join(timeout=5)
    message = err.decode("utf-8", "replace").strip()
    if proc.returncode == 0:
        os.replace(part, segment)
        return job["index"], 0, message
    if os.path.exists(part):
        os.unlink(part)
    if proc.returncode < 0:
        raise RangeLost("range %d: render killed by signal %d" % (job["index"], -proc.returncode))
    if proc.returncode == EXIT_INTERRUPTED:
        raise RangeLost("range %d: render interrupted" % job["index"])
    return job["index"], proc.returncode, message


# ---- the job ------------------------------------------------------------------------------

class Progress:
    def __init__(self, total, rate, fd, quiet):
        self.total, self.rate, self.quiet = total, float(rate), quiet
        self.done = {}
        self.began = time.monotonic()
        self.last = 0.0
        self.out = os.fdopen(fd, "w", buffering=1, closefd=False) if fd is not None else None
        self.tty = sys.stderr.isatty() and not quiet

    def frames(self):
        return sum(self.done.values())

    def update(self, index, frames, final=False):
        self.done[index] = max(self.done.get(index, 0), frames)
        self.show(final=False)

    def show(self, final):
        now = time.monotonic()
        if not final and now - self.last < 0.5:
            return
        self.last = now
        n = self.frames()
        elapsed = max(now - self.began, 1e-6)
        fps = n / elapsed
        if self.out is not None:
            self.out.write("frame=%d\nfps=%.2f\nout_time_us=%d\nspeed=%.3gx\nprogress=%s\n" % (
                n, fps, int(n / self.rate * 1e6), (n / self.rate) / elapsed, "end" if final else "continue"))
        if self.tty:
            eta = (self.total - n) / fps if fps > 0 else 0
            line = "farm: %d/%d frames  %.1f fps  ETA %d:%02d" % (n, self.total, fps, eta // 60, eta % 60)
            width = shutil.get_terminal_size((80, 20)).columns
            sys.stderr.write("\r" + line[: max(width - 1, 1)] + "\033[K" + ("\n" if final else ""))
            sys.stderr.flush()


def check_output(args):
    out = os.path.abspath(args.output)
    if os.path.exists(args.input) and os.path.exists(out) and os.path.samefile(args.input, out):
        fail("farm render: %s: the output is the input" % args.output)
    if os.path.exists(out) and not args.overwrite:
        fail("farm render: %s exists (use -y to overwrite)" % args.output)
    if not os.path.isdir(os.path.dirname(out) or "."):
        fail("farm render: %s: no such folder" % os.path.dirname(out))
    return out


def join(jobs, args, info, first, count, work, out):
    """One file from the segments (video copied) with the input's other streams, metadata
    and chapters, under a temporary name renamed when whole."""
    listing = os.path.join(work, "segments.txt")
    with open(listing, "w") as f:
        for j in jobs:
            # Each segment's exact length, so the joins add no gap from rounded file times.
            f.write("file '%s'\nduration %.9f\n" % (j["segment"].replace("'", "'\\''"),
                                                    float(fractions.Fraction(j["count"]) / info["rate"])))
    part = os.path.join(work, "joined" + args.ext)
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", listing]
    whole = first == 0 and count == info["frames"]
    if not whole:
        cmd += ["-ss", "%.6f" % float(fractions.Fraction(first) / info["rate"]),
                "-t", "%.6f" % float(fractions.Fraction(count) / info["rate"])]
    cmd += ["-i", args.input, "-map", "0:v:0"]
    mp4 = args.ext in (".mp4", ".mov")
    audio = [s for s in info["streams"] if s.get("codec_type") == "audio"]
    subs = [s for s in info["streams"] if s.get("codec_type") == "subtitle"]
    codecs = ["-c", "copy"]
    notes = []
    for n, s in enumerate(audio):
        cmd += ["-map", "1:a:%d" % n]
        if mp4 and str(s.get("codec_name", "")).startswith("pcm_"):
            codecs += ["-c:a:%d" % n, "aac", "-b:a:%d" % n, "192k"]
            notes.append("audio stream %d (%s) encoded to AAC: %s cannot hold it as it is" % (n, s["codec_name"], args.ext))
    for n, s in enumerate(subs):
        if mp4 and s.get("codec_name") != "mov_text":
            notes.append("subtitle stream %d (%s) left out: %s holds only mov_text" % (n, s.get("codec_name"), args.ext))
            continue
        cmd += ["-map", "1:s:%d" % n]
    cmd += ["-map_metadata", "1", "-map_chapters", "1"] + codecs + ["-y", part]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail("farm render: joining the segments failed: %s" % (r.stderr.strip() or "ffmpeg failed"))
    os.replace(part, out)
    return notes


def check_render(quorvane, args, first, rate):
    """The render's own mistakes (an unknown option, a script error, a missing script or
    module) are the same in every range: found here on one frame, before a cluster starts."""
    cmd = [quorvane, "render", "-i", args.input]
    if start_of(first, rate) is not None:
        cmd += ["--start", start_of(first, rate)]
    cmd += list(args.render) + ["-an", "--frames", "1", "-q", "-o", "null"]
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode < 0 or r.returncode == EXIT_INTERRUPTED:
        raise KeyboardInterrupt
    if r.returncode != 0:
        message = r.stderr.decode("utf-8", "replace").strip()
        if message.startswith("quorvane: "):
            message = message[len("quorvane: "):]
        fail("farm render: %s" % (message or "render failed"), r.returncode)


def run(args):
    out = check_output(args)
    info = probe(args.input)
    rate = info["rate"]
    first = math.ceil(args.start * rate - fractions.Fraction(1, 1000)) if args.start > 0 else 0
    available = info["frames"] - first
    if available <= 0:
        fail("farm render: --start %g is at or past the end of %s (%d frames at %s fps)" % (
            args.start, args.input, info["frames"], rate))
    count = min(available, args.frames) if args.frames else available

    quorvane = args.quorvane or os.environ.get("QUORVANE_PROGRAM") or shutil.which("quorvane")
    if not quorvane:
        fail("farm render: cannot find the quorvane program (give --quorvane PATH)")
    check_render(quorvane, args, first, rate)

    try:
        import distributed
    except ImportError:
        fail("farm render: Dask's distributed scheduler is missing (apt-get install python3-distributed)")

    parent = args.workdir or os.path.dirname(out) or "."
    work = os.path.join(os.path.abspath(parent), ".quorvane-farm-%s" % uuid.uuid4().hex[:12])
    os.makedirs(work)
    cluster = client = None
    try:
        if args.scheduler:
            try:
                client = distributed.Client(args.scheduler, timeout="20s")
            except (OSError, ValueError) as e:
                fail("farm render: --scheduler %s: cannot reach the scheduler: %s" % (args.scheduler, e))
            workers = max(1, len(client.scheduler_info().get("workers", {})))
        else:
            workers = args.workers or len(os.sched_getaffinity(0)) or 1
            # Ctrl-C reaches the whole process group: the workers are started ignoring it (this
            # process closes them), or each would print its own traceback.
            previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
            try:
                cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                                   host="127.0.0.1", dashboard_address=None, silence_logs=50,
                                                   # the scheduler's web server still starts without
                                                   # a dashboard; any free loopback port, so a second
                                                   # farm (or anything on 8787) gets no warning
                                                   scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
            finally:
                signal.signal(signal.SIGINT, previous)
            client = distributed.Client(cluster)
        if args.chunk_seconds:
            chunks = math.ceil(count / (args.chunk_seconds * float(rate)))
        else:
            chunks = args.chunks or 2 * workers
        ranges = plan_ranges(first, count, chunks)
        queue_name = "quorvane-progress-" + os.path.basename(work)
        queue = distributed.Queue(queue_name, client=client)
        # Segments carry the video alone (the join takes the other streams from the input
        # once): an audio stream's own start would shift the joined times.
        render = list(args.render) + ["-an"]
        jobs = []
        for index, (f, n) in enumerate(ranges):
            jobs.append({"index": index, "first": f, "count": n, "start": start_of(f, rate), "input": os.path.abspath(args.input),
                         "render": render, "quorvane": os.path.abspath(quorvane), "ext": args.ext,
                         "segment": os.path.join(work, "segment-%05d%s" % (index, args.ext)), "queue": queue_name, "cwd": os.getcwd()})
        futures = [client.submit(render_range, j, key="quorvane-%s-range-%d" % (os.path.basename(work), j["index"]),
                                 retries=3, pure=False) for j in jobs]
        progress = Progress(count, rate, args.progress_fd, args.quiet)
        pending = set(futures)
        while pending:
            try:
                for index, frames in queue.get(timeout=0.3, batch=True) or []:
                    progress.update(index, frames)
            except Exception:
                time.sleep(0.1)
            for fut in [f for f in pending if f.done()]:
                pending.discard(fut)
                try:
                    index, status, message = fut.result()
                except Exception as e:
                    fail("farm render: a range could not be rendered: %s" % e)
                if status != 0:
                    j = jobs[index]
                    for other in pending:
                        other.cancel()
                    fail("farm render: range %d (frames %d-%d): %s" % (index, j["first"], j["first"] + j["count"] - 1,
                                                                      message or "render failed"), status)
                progress.update(index, jobs[index]["count"])
        progress.done = {j["index"]: j["count"] for j in jobs}
        notes = join(jobs, args, info, first, count, work, out)
        progress.show(final=True)
        if not args.quiet:
            for n in notes:
                sys.stderr.write("quorvane: note: %s\n" % n)
            sys.stderr.write("quorvane: farm: %d frames in %d ranges on %d workers -> %s\n" % (
                count, len(ranges), workers, args.output))
    finally:
        if client is not None:
            try:
                client.close(timeout=10)
            except Exception:
                pass
        if cluster is not None:
            try:
                cluster.close(timeout=10)
            except Exception:
                pass
        shutil.rmtree(work, ignore_errors=True)
    return EXIT_OK


def main(argv):
    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    try:
        args = parse_args(argv)
        return run(args)
    except FarmError as e:
        sys.stderr.write("quorvane: %s\n" % e)
        return e.code
    except KeyboardInterrupt:
        sys.stderr.write("\nquorvane: farm: interrupted; nothing was written\n")
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
