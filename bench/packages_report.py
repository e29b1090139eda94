#!/usr/bin/env python3
"""The table of one bench/packages.sh run: size and build time of both self-contained packages,
and the time to the first window of each way, from hyperfine's JSON files."""

import argparse
import os
import statistics
import subprocess

from report import decile, load_batches, pooled

WAYS = [("system", "launcher, system's Java 17 and JavaFX (not self-contained)"),
        ("bundled", "make-javafx-deb package: launcher, bundled runtime and JavaFX"),
        ("no-cds", "the same without the runtime's CDS archive"),
        ("jpackage", "jpackage package")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--deb", action="append", default=[], help="LABEL=FILE")
    args = parser.parse_args()
    print("| | .deb | Installed-Size | build |")
    print("|---|---|---|---|")
    for label, path in (d.split("=", 1) for d in args.deb):
        size = os.path.getsize(path)
        installed = subprocess.run(["dpkg-deb", "-f", path, "Installed-Size"], capture_output=True,
                                   text=True, check=True).stdout.strip()
        with open(os.path.join(args.work, f"{label}.seconds")) as f:
            seconds = float(f.read())
        print(f"| {label} | {size:,} bytes ({size / 2**20:.1f} MiB) | {int(installed):,} KiB "
              f"| {seconds:.1f} s |")
    times = pooled(load_batches(args.work, "window"))
    base = statistics.median(times["system"])
    print()
    print("| time to the first window | median | p10–p90 | / system's Java |")
    print("|---|---|---|---|")
    for way, label in WAYS:
        values = times[way]
        median = statistics.median(values)
        print(f"| {label} | {median:.0f} ms | {decile(values, 1):.0f}–{decile(values, 9):.0f} ms "
              f"| {median / base:.3f} |")
    print(f"\n{len(times['system'])} starts each")


if __name__ == "__main__":
    main()
