#!/usr/bin/env python3
"""Where a recorded run's CPU time goes, per event, from two perf profiles.

Usage: perf_split.py N RECORDED PLAIN

RECORDED and PLAIN are `perf record --call-graph dwarf` profiles (of
cpu-clock, whose counts are nanoseconds) of the same program, recorded and
plain, that made N events. Prints, in nanoseconds per event: the plain
run's CPU time and the recorded one's, and of the recorded one what was
spent reading the clocks (clock_gettime, the system call for a thread's
CPU clock within it), writing the timeline at exit (with, apart, naming
each event's code by its module and address), and in the OpenMP runtime
itself, beside the plain run's time in the runtime.
"""
import re
import subprocess
import sys


def report(profile, *options):
    return subprocess.run(["perf", "report", "-i", profile, "--stdio", "-g", "none", *options],
                          capture_output=True, text=True, check=True).stdout


def split(profile, events):
    """The profile's nanoseconds per event: in all, and in each part."""
    symbols = report(profile, "--children", "--sort", "symbol")
    total = float(re.search(r"Event count \(approx\.\): (\d+)", symbols).group(1))
    inclusive = {}
    for line in symbols.splitlines():
        found = re.match(r"\s+([\d.]+)%\s+[\d.]+%\s+\[[.k]\] (.*?)\s+-\s", line)
        if found:
            inclusive.setdefault(found.group(2), float(found.group(1)) / 100)
    runtime = 0.0
    for line in report(profile, "--no-children", "--sort", "dso").splitlines():
        found = re.match(r"\s+([\d.]+)%\s+(\S+)", line)
        if found and re.match(r"lib(gomp|omp)\.so", found.group(2)):
            runtime += float(found.group(1)) / 100
    per_event = total / events
    return {
        "all": per_event,
        "clocks": inclusive.get("__vdso_clock_gettime", 0.0) * per_event,
        "writing": inclusive.get("write_timeline_file", 0.0) * per_event,
        "naming code": inclusive.get("(anonymous namespace)::CodeModules::write", 0.0) * per_event,
        "runtime": runtime * per_event,
    }


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    events = int(sys.argv[1])
    recorded, plain = split(sys.argv[2], events), split(sys.argv[3], events)
    print(f"plain {plain['all']:.0f}, recorded {recorded['all']:.0f}: clocks {recorded['clocks']:.0f},"
          f" writing {recorded['writing']:.0f} (naming code {recorded['naming code']:.0f}),"
          f" runtime {recorded['runtime']:.0f} (plain {plain['runtime']:.0f})")


main()
