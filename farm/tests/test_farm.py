"""End to end: `quorvane farm render` on a local Dask cluster (loopback only) against the
single-process render of the same job."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ.get("QV_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "debug"))
QUORVANE = os.path.join(BINARY_DIR, "bin", "quorvane")

# Lines that fall across the ranges' edges: a frame number, a time, and the stamp, whose
# clock changes every second of the input's own time.
SETTINGS = ["--clock", "2024-06-01 12:00:00",
            "--set", "SetDateVisible 1", "--set", "SetDateFormat 3",
            "--set", 'SetText 0 "farm"', "--set", 'SetTextFont 0 "Liberation Sans" 14', "--set", "SetTextVisible 0 1",
            "--set", "@37 SetFrameNegative 1", "--set", "@2.1s SetFrameOrientation 2",
            "--set", "@70 SetTextPosition 0 100 100"]


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def frame_hashes(path):
    """(pts, md5) of every video frame, as FFmpeg decodes it."""
    r = run("ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-")
    assert r.returncode == 0, r.stderr
    rows = [line.split(",") for line in r.stdout.splitlines() if line and not line.startswith("#")]
    return [(int(f[2]), f[5].strip()) for f in rows]


def frame_times(path):
    r = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path)
    assert r.returncode == 0, r.stderr
    return sorted(round(float(t.strip(",")), 3) for t in r.stdout.split())


def streams(path):
    r = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "csv=p=0", path)
    assert r.returncode == 0, r.stderr
    return r.stdout.split()


class Farm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qv-farm-")
        cls.input = os.path.join(cls.dir, "in.mp4")
        r = run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi",
                "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                "-g", "50", "-c:a", "aac", cls.input)
        assert r.returncode == 0, r.stderr
        cls.single = os.path.join(cls.dir, "single.mkv")
        r = run(QUORVANE, "render", "-q", "-i", cls.input, "-o", cls.single, *SETTINGS)
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def farm(self, *args):
        return run(QUORVANE, "farm", "render", "-q", "--workers", "2", *args)

    def test_ranges_are_frame_identical_to_one_process(self):
        want = frame_hashes(self.single)
        self.assertEqual(len(want), 100)
        for chunks in (3, 7):
            with self.subTest(chunks=chunks):
                out = os.path.join(self.dir, "farm%d.mkv" % chunks)
                r = self.farm("-i", self.input, "-o", out, "--chunks", str(chunks), *SETTINGS)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(frame_hashes(out), want)
                self.assertEqual(streams(out)[:2], ["video", "audio"])

    def test_h264_keeps_the_frames_times_and_one_audio_stream(self):
        single = os.path.join(self.dir, "single.mp4")
        r = run(QUORVANE, "render", "-q", "-i", self.input, "-o", single, *SETTINGS)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.dir, "farm.mp4")
        r = self.farm("-i", self.input, "-o", out, "--chunk-seconds", "1.5", *SETTINGS)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(frame_times(out), frame_times(single))
        kinds = streams(out)
        self.assertEqual(kinds.count("audio"), 1)
        self.assertAlmostEqual(float(kinds[-1]), float(streams(single)[-1]), delta=0.05)

    def test_a_worker_killed_in_its_range_is_replaced(self):
        # The program the tasks run kills its worker (SIGKILL) the first time range 1
        # starts: Dask starts a new worker and runs the range again.
        marker = os.path.join(self.dir, "killed-once")
        wrapper = os.path.join(self.dir, "quorvane-killing-its-worker")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *"--start 1.356"*) if [ ! -e "%s" ]; then : > "%s"; kill -9 $PPID; exit 1; fi;; esac\n'
                    'exec "%s" "$@"\n' % (marker, marker, QUORVANE))
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
        out = os.path.join(self.dir, "killed.mkv")
        r = self.farm("-i", self.input, "-o", out, "--chunks", "3", "--quorvane", wrapper, *SETTINGS)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(marker))
        self.assertEqual(frame_hashes(out), frame_hashes(self.single))

    def test_a_failing_range_fails_the_job_and_leaves_nothing(self):
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        out = os.path.join(self.dir, "failed.mkv")
        r = self.farm("-i", self.input, "-o", out, "--chunks", "3", "--workdir", work,
                      "--set", "@80 SetTextPosition 99 0 0")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("range 2 (frames 68-99)", r.stderr)
        self.assertIn("SetTextPosition", r.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(os.listdir(work), [])
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith(".quorvane-farm")], [])

    def test_usage_mistakes_need_no_cluster(self):
        cases = [
            (["-i", self.input], 2, "-i IN and -o OUT"),
            (["-i", self.input, "-o", "x.png"], 2, ".mkv, .mp4 or .mov"),
            (["-i", self.input, "-o", self.single], 1, "exists (use -y to overwrite)"),
            (["-i", self.input, "-o", self.input, "-y"], 1, "the output is the input"),
            (["-i", self.input, "-o", "x.mkv", "--chunks", "0"], 2, "--chunks"),
            (["-i", self.input, "-o", os.path.join(self.dir, "late.mkv"), "--start", "9"], 1, "past the end"),
            (["-i", self.input, "-o", "x.mkv", "--frmes", "3"], 2, "did you mean --frames?"),
            (["-i", self.input, "-o", "x.mkv", "-s", os.path.join(self.dir, "none.qvs")], 1, "none.qvs: cannot read script"),
            (["-i", self.input, "-o", "x.mkv", "--set", "SetTxt 0"], 2, "--set:1:1: unknown setter 'SetTxt'"),
            (["-i", self.input, "-o", "x.mkv", "--control", "c.sock"], 2, "--control steers one render"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                r = self.farm(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr)


if __name__ == "__main__":
    unittest.main()
