"""Prints, from bench/run's hyperfine exports, one Markdown table of each
program's time over its baseline's: median wall time, and mean CPU time
(user + system, which hyperfine reports as means)."""
import json
import os
import sys


def timings(path):
    with open(path) as export:
        results = {r["command"]: r for r in json.load(export)["results"]}
    return results["baseline"], results[os.path.basename(path).split("-")[1]]


def main():
    out, nproc, presets = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    teams = [1, 2, nproc, 4 * nproc]
    print(f"Program time over baseline time, {nproc} cores; "
          "wall: medians, CPU: means of user + system.")
    print()
    print("| build | program | " + " | ".join(f"T = {t}" for t in teams) + " |")
    print("|---|---|" + "---|" * len(teams))
    for preset in presets:
        for program in ("tunetrace", "blocksum"):
            cells = []
            for team in teams:
                base, prog = timings(os.path.join(out, f"{preset}-{program}-{team}.json"))
                wall = prog["median"] / base["median"]
                cpu = (prog["user"] + prog["system"]) / (base["user"] + base["system"])
                cells.append(f"{wall:.2f}× / {cpu:.2f}×")
            print(f"| {preset} | {program} (wall / CPU) | " + " | ".join(cells) + " |")


main()
