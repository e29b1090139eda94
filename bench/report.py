#!/usr/bin/env python3
"""Table, target check and chart of one bench/run.sh run, from hyperfine's JSON files."""

import argparse
import datetime
import glob
import json
import os
import statistics
import struct
import subprocess
import sys

LAUNCHER_VS_FLOOR = 1.05
LAUNCHER_VS_DIRECT = 1.03
PEAK_RSS_KIB = 1024
BINARY_BYTES = 1024 * 1024
WINDOW_ORDER = ["java direct", "launcher", "sh script", "jpackage app-image"]


def load_batches(work, name):
    """Per batch, in the order they ran: every timed run of each command, in milliseconds."""
    paths = glob.glob(os.path.join(work, f"{name}-*.json"))
    paths.sort(key=lambda path: int(path.rsplit("-", 1)[1].split(".")[0]))
    batches = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            results = json.load(f)["results"]
        batches.append({r["command"]: [t * 1000 for t in r["times"]] for r in results})
    return batches


def pooled(batches):
    times = {}
    for batch in batches:
        for command, values in batch.items():
            times.setdefault(command, []).extend(values)
    return times


def ratio_spread(batches, numerator, denominator, parts=5):
    """Lowest and highest ratio of medians over consecutive fifths of the run: how much the
    figure would move between five shorter runs."""
    size = len(batches) // parts
    if size == 0:
        return None
    ratios = []
    for k in range(parts):
        times = pooled(batches[k * size:(k + 1) * size])
        ratios.append(statistics.median(times[numerator]) / statistics.median(times[denominator]))
    return min(ratios), max(ratios)


def ratio_figure(ratio, spread):
    if spread is None:
        return f"{ratio:.3f}"
    return f"{ratio:.3f} (fifths of the run: {spread[0]:.3f}–{spread[1]:.3f})"


def decile(values, k):
    return statistics.quantiles(values, n=10, method="inclusive")[k - 1]


def is_static(path):
    """True when the ELF file asks for no program interpreter (PT_INTERP), i.e. is static."""
    with open(path, "rb") as f:
        header = f.read(64)
        phoff, = struct.unpack_from("<Q", header, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", header, 0x36)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return all(struct.unpack_from("<I", table, i * phentsize)[0] != 3 for i in range(phnum))


def peak_rss_kib(work):
    with open(os.path.join(work, "hwm"), encoding="ascii") as f:
        return int(f.read().split()[1])


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} cores, {model}"


class Table:
    def __init__(self):
        self.rows = []
        self.missed = []

    def add(self, measure, figure, target="", met=None):
        verdict = "" if met is None else ("met" if met else "missed")
        if met is False:
            self.missed.append(measure)
        self.rows.append(f"| {measure} | {figure} | {target} | {verdict} |")

    def print(self):
        print("| measure | figure | target | |\n|---|---|---|---|")
        print("\n".join(self.rows))


def floor_rows(table, batches):
    times = pooled(batches)
    floor, launcher = statistics.median(times["floor"]), statistics.median(times["launcher"])
    table.add("stand-in: spawn_wait / launcher, medians", f"{floor:.2f} / {launcher:.2f} ms")
    ratio = launcher / floor
    table.add("launcher/floor", ratio_figure(ratio, ratio_spread(batches, "launcher", "floor")),
              f"≤ {LAUNCHER_VS_FLOOR}", ratio <= LAUNCHER_VS_FLOOR)


def window_rows(table, batches):
    times = pooled(batches)
    direct = statistics.median(times["java direct"])
    chart = []
    for name in WINDOW_ORDER:
        values = times[name]
        median = statistics.median(values)
        low, high = decile(values, 1), decile(values, 9)
        chart.append((name, median, low, high))
        table.add(f"first window: {name}", f"{median:.0f} ms (p10–p90 {low:.0f}–{high:.0f})")
    for name in WINDOW_ORDER[1:]:
        ratio = statistics.median(times[name]) / direct
        target, met = ("", None)
        if name == "launcher":
            target, met = f"≤ {LAUNCHER_VS_DIRECT}", ratio <= LAUNCHER_VS_DIRECT
        table.add(f"first window: {name}/direct",
                  ratio_figure(ratio, ratio_spread(batches, name, "java direct")), target, met)
    return chart


def draw_chart(chart, work, out, note):
    data = os.path.join(work, "window.dat")
    with open(data, "w", encoding="utf-8") as f:
        for name, median, low, high in chart:
            f.write(f'"{name}" {median:.1f} {low:.1f} {high:.1f}\n')
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "first-window.gp")
    subprocess.run(["gnuplot", "-e", f"data='{data}'; out='{out}'; note='{note}'", script], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--work", required=True, help="folder of the run's JSON files")
    parser.add_argument("--launcher", required=True, help="the launcher binary measured")
    parser.add_argument("--commit", default="unknown")
    parser.add_argument("--floor-rounds", type=int, required=True)
    parser.add_argument("--window-rounds", type=int, required=True)
    parser.add_argument("--chart", help="SVG file for the first-window chart")
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()

    table = Table()
    floor_rows(table, load_batches(args.work, "floor"))
    window = load_batches(args.work, "window")
    chart = window_rows(table, window) if window else None
    rss = peak_rss_kib(args.work)
    table.add("launcher peak resident memory (VmHWM)", f"{rss} KiB", "≤ 1 MiB", rss <= PEAK_RSS_KIB)
    size = os.path.getsize(args.launcher)
    static = is_static(args.launcher)
    table.add("launcher binary", f"{size:,} bytes, {'static' if static else 'dynamic'}",
              "≤ 1 MiB, static", size <= BINARY_BYTES and static)

    today = datetime.date.today().isoformat()
    print(f"\n{today}, {machine()}, launcher at commit {args.commit}; rounds: "
          f"{args.floor_rounds} for the floor, {args.window_rounds} for each way to the first window\n")
    table.print()
    if chart and args.chart:
        draw_chart(chart, args.work, args.chart,
                   f"{today}, commit {args.commit}, {args.window_rounds} starts each, under Xvfb")
        print(f"\nchart: {args.chart}")
    if table.missed:
        print(f"\nmissed: {', '.join(table.missed)}", file=sys.stderr)
        if args.check:
            sys.exit(1)


if __name__ == "__main__":
    main()
