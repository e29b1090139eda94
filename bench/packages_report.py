#!/usr/bin/env python3
"""The tables of one bench/packages.sh run: for each application, size, Installed-Size and build
time of both self-contained packages and of make-javafx-deb's package on the system's Java, and
the time to their first window (the last with its class-data archive and without), from
hyperfine's JSON files, with make-javafx-deb's figures as ratios to jpackage's and the goals
beside them.

  packages_report.py --work DIR APP...
"""

import argparse
import glob
import io
import os
import statistics
import subprocess

from report import decile, load_batches, pooled, ratio_spread

TOOLS = ("make-javafx-deb", "jpackage")
WAYS = {"make-javafx-deb": "bundled", "jpackage": "jpackage"}
# make-javafx-deb's package as a share of jpackage's, at most.
GOALS = {".deb": 0.9, "build": 1.0, "first window": 0.65}


def package_figures(work, app, tool):
    deb, = glob.glob(os.path.join(work, f"{app}-{tool}", "*.deb"))
    installed = subprocess.run(["dpkg-deb", "-f", deb, "Installed-Size"], capture_output=True,
                               text=True, check=True).stdout.strip()
    seconds = []
    for suffix in ("seconds", "seconds.cpu"):
        path = os.path.join(work, f"{app}-{tool}.{suffix}")
        # Runs before processor time was measured have wall time alone.
        with open(path, encoding="utf-8") if os.path.exists(path) else io.StringIO("nan") as f:
            seconds.append(float(f.read()))
    return os.path.getsize(deb), int(installed), seconds


def system_java(work, app, batches, times):
    """The package on the system's Java: its figures, and its first window with and without
    the class-data archive, as ratios to jpackage's self-contained package."""
    size, installed, (seconds, cpu) = package_figures(work, app, "system-java")
    with open(os.path.join(work, f"{app}-system-archive.bytes"), encoding="utf-8") as f:
        archive = int(f.read())
    theirs = statistics.median(times[f"{app}-jpackage"])
    print(f"\nOn the system's Java: .deb {size:,} bytes, Installed-Size {installed:,} KiB, build "
          f"{seconds:.1f} s ({cpu:.1f} s); the archive its postinst made: {archive:,} bytes\n")
    print("| started | first window, median (p10–p90) | / jpackage's |")
    print("|---|---|---|")
    for way, what in ((f"{app}-system", "with the class-data archive"),
                      (f"{app}-system-plain", "without it (the JDK's default archive)")):
        values = times[way]
        spread = ratio_spread(batches, way, f"{app}-jpackage")
        print(f"| {what} | {statistics.median(values):.0f} ms ({decile(values, 1):.0f}–"
              f"{decile(values, 9):.0f}) | {statistics.median(values) / theirs:.3f}"
              + (f" (fifths of the run: {spread[0]:.3f}–{spread[1]:.3f})" if spread else "") + " |")
    print(f"\nGoal (at most): first window with the archive {GOALS['first window']} "
          f"({'met' if statistics.median(times[f'{app}-system']) / theirs <= GOALS['first window'] else 'not met'})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("apps", nargs="+")
    args = parser.parse_args()
    batches = load_batches(args.work, "window")
    times = pooled(batches)
    for app in args.apps:
        figures = {tool: package_figures(args.work, app, tool) for tool in TOOLS}
        windows = {tool: times[f"{app}-{WAYS[tool]}"] for tool in TOOLS}
        with open(os.path.join(args.work, f"{app}-archive.bytes"), encoding="utf-8") as f:
            archive = int(f.read())
        print(f"\n{app}\n")
        print("| | .deb | Installed-Size | build (processor time) | first window, median (p10–p90) |")
        print("|---|---|---|---|---|")
        for tool in TOOLS:
            size, installed, (seconds, cpu) = figures[tool]
            values = windows[tool]
            print(f"| {tool} | {size:,} bytes ({size / 2**20:.1f} MiB) | {installed:,} KiB "
                  f"| {seconds:.1f} s ({cpu:.1f} s) | {statistics.median(values):.0f} ms "
                  f"({decile(values, 1):.0f}–{decile(values, 9):.0f}) |")
        ours, theirs = figures["make-javafx-deb"], figures["jpackage"]
        ratios = {".deb": ours[0] / theirs[0], "build": ours[2][0] / theirs[2][0],
                  "first window": statistics.median(windows["make-javafx-deb"])
                  / statistics.median(windows["jpackage"])}
        spread = ratio_spread(batches, f"{app}-bundled", f"{app}-jpackage")
        print(f"| make-javafx-deb / jpackage | {ratios['.deb']:.3f} | {ours[1] / theirs[1]:.3f} "
              f"| {ratios['build']:.3f} ({ours[2][1] / theirs[2][1]:.3f}) | {ratios['first window']:.3f}"
              + (f" (fifths of the run: {spread[0]:.3f}–{spread[1]:.3f})" if spread else "") + " |")
        print(f"\nGoals (at most): " + ", ".join(
            f"{what} {goal} ({'met' if ratios[what] <= goal else 'not met'})"
            for what, goal in GOALS.items()))
        print(f"The class-data archive make-javafx-deb's postinst made: {archive:,} bytes "
              f"(not in Installed-Size).")
        system_java(args.work, app, batches, times)
    print(f"\n{len(times[f'{args.apps[0]}-bundled'])} starts each")


if __name__ == "__main__":
    main()
