"""Prints, from bench/run's hyperfine exports, one Markdown table of each
program's time over its baseline's (with --tool: with the timeline recorder
over without it, recording and loaded but unasked): median wall time, and
mean CPU time (user + system, which hyperfine reports as means)."""
import glob
import json
import os
import statistics
import sys


def timings(stem, program):
    """Every round of a pair pooled: (wall times, mean CPU) for the baseline
    and for the program."""
    pooled = {"baseline": ([], []), program: ([], [])}
    for path in sorted(glob.glob(stem + ".*.json")):
        with open(path) as export:
            for result in json.load(export)["results"]:
                walls, cpus = pooled[result["command"]]
                walls.extend(result["times"])
                cpus.append(result["user"] + result["system"])
    return pooled["baseline"], pooled[program]


def main():
    tool = sys.argv[1] == "--tool"
    args = sys.argv[2:] if tool else sys.argv[1:]
    out, nproc, presets = args[0], int(args[1]), args[2:]
    teams = [1, nproc] if tool else [1, 2, nproc, 4 * nproc]
    if tool:
        print(f"With the timeline recorder over without it, {nproc} cores; "
              "wall: medians, CPU: means of user + system.")
    else:
        print(f"Program time over baseline time, {nproc} cores; "
              "wall: medians, CPU: means of user + system.")
    print()
    print("| build | program | " + " | ".join(f"T = {t}" for t in teams) + " |")
    print("|---|---|" + "---|" * len(teams))
    # With --tool, each program twice: recording, and loaded but unasked.
    kinds = [("tool-", ""), ("idle-", ", unasked")] if tool else [("", "")]
    for preset in presets:
        for program in ("tunetrace", "blocksum"):
            for kind, label in kinds:
                cells = []
                for team in teams:
                    name = f"{preset}-{kind}{program}-{team}"
                    (base_walls, base_cpus), (walls, cpus) = timings(os.path.join(out, name),
                                                                     program)
                    wall = statistics.median(walls) / statistics.median(base_walls)
                    cpu = statistics.mean(cpus) / statistics.mean(base_cpus)
                    cells.append(f"{wall:.2f}× / {cpu:.2f}×")
                print(f"| {preset} | {program}{label} (wall / CPU) | " + " | ".join(cells) + " |")


main()
