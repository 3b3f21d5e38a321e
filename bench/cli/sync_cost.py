#!/usr/bin/env python3
"""The cost of making changes durable: whole `firma` processes of two builds, interleaved.

Measures, for the demo data set with its tables in files and with its company, settings and
warehouse tables in SQLite:
  - a first selection (`firma select --data D` on a fresh copy of a new demo, which writes its
    repairs, appends and creates tables),
  - a selection of a data set selected before (which writes nothing),
  - `firma settings set TERMIN_PL 14 --data D` (one change),
with the program of each build in turn, run after run, alternating which goes first. The
figure is the median of each over all rounds. The data sets live under DIR, which should be on
a real disk: on tmpfs a sync costs nothing.

Usage: bench/cli/sync_cost.py BEFORE AFTER [DIR] (DIR defaults to /var/tmp; ROUNDS=40)
Both programs should be Release builds (-DCMAKE_BUILD_TYPE=Release).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def file_system_of(path):
    best, kind = "", "?"
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            mount, fs_type = fields[1], fields[2]
            if path.startswith(mount) and len(mount) > len(best):
                best, kind = mount, fs_type
    return kind


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - start) * 1000


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    programs = {"before": os.path.realpath(sys.argv[1]), "after": os.path.realpath(sys.argv[2])}
    base = os.path.realpath(sys.argv[3] if len(sys.argv) > 3 else "/var/tmp")
    rounds = int(os.environ.get("ROUNDS", "40"))
    kind = file_system_of(base)
    if kind in ("tmpfs", "ramfs"):
        print(f"warning: {base} is on {kind}, where a sync costs nothing")
    work = tempfile.mkdtemp(prefix="firma-sync-cost-", dir=base)
    try:
        times = {}
        for store, flags in (("files", []), ("sqlite", ["--sql"])):
            template = os.path.join(work, f"template-{store}")
            subprocess.run([programs["after"], "demo", template, *flags], check=True,
                           stdout=subprocess.DEVNULL)
            selected, settings = {}, {}
            for name, program in programs.items():
                selected[name] = os.path.join(work, f"{store}-{name}-selected")
                settings[name] = os.path.join(work, f"{store}-{name}-settings")
                shutil.copytree(template, selected[name])
                shutil.copytree(template, settings[name])
                subprocess.run([program, "select", "--data", selected[name]],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run([program, "settings", "set", "TERMIN_PL", "14", "--data",
                                settings[name]], stdout=subprocess.DEVNULL)
            for r in range(rounds):
                order = list(programs.items())
                if r % 2:
                    order.reverse()
                for name, program in order:
                    fresh = os.path.join(work, "fresh")
                    shutil.copytree(template, fresh)
                    runs = {
                        "first selection": [program, "select", "--data", fresh],
                        "selection of a data set selected before":
                            [program, "select", "--data", selected[name]],
                        "settings set TERMIN_PL 14":
                            [program, "settings", "set", "TERMIN_PL", "14", "--data",
                             settings[name]],
                    }
                    for what, command in runs.items():
                        times.setdefault((store, what, name), []).append(timed(command))
                    shutil.rmtree(fresh)
        print(f"{rounds} rounds, data sets under {base} ({kind})")
        for (store, what, name), samples in times.items():
            if name != "before":
                continue
            before = statistics.median(samples)
            after = statistics.median(times[(store, what, "after")])
            print(f"{store:6} {what:40} before {before:7.2f} ms  after {after:7.2f} ms  "
                  f"({after - before:+.2f} ms)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
