#!/usr/bin/python3
"""Draws the side-by-side figures of bench/compare.py (its --json file) as one SVG chart:
per size, ours and FFmpeg's CPU time per frame for every scene with the floor marked,
and the real-video jobs' wall and CPU times. Needs Debian's python3-matplotlib.

    /usr/bin/python3 bench/chart.py compare.json out/bench.svg [--title TEXT]
"""
import argparse
import json

import matplotlib

matplotlib.use("agg")
import matplotlib.pyplot as plt  # noqa: E402

OURS, FFMPEG, FLOOR, TARGET = "#d9822b", "#4a7ab5", "#333333", "#000000"


def size_label(size):
    return {"1920x1080": "1080p", "3840x2160": "4K", "1280x720": "720p"}.get(size, size)


def raw_panel(ax, rows, floor, size):
    names = [r["scene"] for r in rows]
    x = range(len(rows))
    width = 0.4
    ours = [r["ours"] * 1e3 for r in rows]
    ff = [r["ff"] * 1e3 for r in rows]
    ax.bar([i - width / 2 for i in x], ours, width, color=OURS, label="quorvane render")
    ax.bar([i + width / 2 for i in x], ff, width, color=FFMPEG, label="ffmpeg (filter chain)")
    top = max(ours + ff)
    marks = [(i, ff[i] * r["target"]) for i, r in enumerate(rows) if r["target"] is not None]
    if marks:
        ax.hlines([m[1] for m in marks], [m[0] - width for m in marks], [m[0] for m in marks], colors=TARGET,
                  linewidth=2, label="target for ours (FFmpeg's x the target ratio)")
    for i, r in enumerate(rows):
        ax.text(i, max(ours[i], ff[i]) + top * 0.015, "%.2f" % r["ratio"], ha="center", va="bottom",
                fontsize=8, color="black" if r["target"] is None or r["ratio"] <= r["target"] else "#b00000")
    if floor:
        ax.axhline(floor["ours"] * 1e3, color=FLOOR, linestyle="--", linewidth=1,
                   label="floor: one copy out of the mapped file")
    ax.set_xticks(list(x))
    ax.set_xticklabels(names, rotation=30, ha="right", fontsize=9)
    ax.set_xlim(-0.6, len(rows) - 0.4)
    ax.set_ylim(0, top * 1.12)
    ax.set_ylabel("CPU ms per frame")
    ax.set_title("%s raw BGR24, single-threaded%s" % (
        size_label(size), "; floor %.2f ms" % (floor["ours"] * 1e3) if floor else ""), fontsize=10, loc="left")
    ax.grid(axis="y", color="#dddddd", linewidth=0.6)
    ax.set_axisbelow(True)


def video_panel(ax, rows):
    labels = []
    groups = []
    for r in rows:
        name = {"job": "text + logo + clock", "decode": "decode only",
                "convert": "decode + BGR24"}.get(r["scene"], r["scene"])
        groups += [(name + "\nwall", r["ours_wall"], r["ff_wall"], r["ratio"], r["target"]),
                   (name + "\nCPU", r["ours_cpu"], r["ff_cpu"], r["cpu_ratio"], None)]
    width = 0.4
    top = max(max(g[1], g[2]) for g in groups)
    for i, (label, ours, ff, ratio, target) in enumerate(groups):
        ax.bar(i - width / 2, ours, width, color=OURS)
        ax.bar(i + width / 2, ff, width, color=FFMPEG)
        if target is not None:
            ax.hlines(ff * target, i - width, i, colors=TARGET, linewidth=2)
        ax.text(i, max(ours, ff) + top * 0.015, "%.2f" % ratio, ha="center", va="bottom", fontsize=8,
                color="black" if target is None or ratio <= target else "#b00000")
        labels.append(label)
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels(labels, fontsize=9)
    ax.set_ylim(0, top * 1.15)
    ax.set_ylabel("seconds")
    ax.set_title("10 s of 1080p60 H.264 + AAC, default threads: to H.264 CRF 18; decoded only; decoded + BGR24 "
                 "(ours: the decode-only command)",
                 fontsize=10, loc="left")
    ax.grid(axis="y", color="#dddddd", linewidth=0.6)
    ax.set_axisbelow(True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("json")
    ap.add_argument("svg")
    ap.add_argument("--title", default="quorvane render and ffmpeg side by side")
    args = ap.parse_args()
    with open(args.json) as f:
        data = json.load(f)
    rows = data["rows"] if isinstance(data, dict) else data
    sizes = []
    for r in rows:
        if r["kind"] == "raw" and r["size"] not in sizes:
            sizes.append(r["size"])
    video = [r for r in rows if r["kind"] == "video"]

    plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "quorvane-bench", "font.size": 9})
    heights = [3.6] * len(sizes) + ([2.6] if video else [])
    fig, axes = plt.subplots(len(heights), 1, figsize=(10, sum(heights) + 0.6),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    axes = axes[:, 0]
    for ax, size in zip(axes, sizes):
        floor = next((r for r in rows if r["kind"] == "floor" and r["size"] == size), None)
        raw_panel(ax, [r for r in rows if r["kind"] == "raw" and r["size"] == size], floor, size)
    if video:
        video_panel(axes[-1], video)
    handles, labels = axes[0].get_legend_handles_labels()
    order = sorted(range(len(labels)), key=lambda k: ("quorvane" not in labels[k], "ffmpeg" not in labels[k]))
    fig.suptitle(args.title + " (numbers above the bars: ours / FFmpeg's; red: target not met)",
                 fontsize=11, x=0.01, ha="left")
    fig.tight_layout(rect=(0, 0, 1, 0.95))
    fig.legend([handles[k] for k in order], [labels[k] for k in order], loc="upper left", ncol=4, fontsize=8,
               frameon=False, bbox_to_anchor=(0.01, 0.965))
    if args.svg.endswith(".png"):  # for a look without an SVG viewer
        fig.savefig(args.svg, dpi=110)
    else:
        fig.savefig(args.svg, format="svg", metadata={"Date": None})


if __name__ == "__main__":
    main()
