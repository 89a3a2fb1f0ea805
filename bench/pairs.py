#!/usr/bin/env python3
"""Times two commands as whole processes in alternating pairs.

Usage: pairs.py [--pairs N] [--warmup N] [--per N] [--env NAME=VALUE ...] -- A... --vs B...

Each pair runs A and B back to back, which first alternating from pair to
pair, so that a drift of the machine falls on both alike; it prints the
median wall time of each, and the median and the 10th to 90th percentile
of the ratio A / B pair by pair. With --per N it prints, in place of the
ratio, the same of the difference A - B over N, in nanoseconds, of wall
time and of CPU time (user and system, of all threads): what A adds to
each of N things that both do. Their output goes to /dev/null.
"""
import os
import statistics
import sys
import time


def run(argv, env):
    """The wall time and the CPU time of one run, in nanoseconds."""
    begin = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    end = time.perf_counter_ns()
    if status != 0:
        sys.exit(f"pairs.py: {' '.join(argv)} failed ({status})")
    return end - begin, (usage.ru_utime + usage.ru_stime) * 1e9


def spread(values, unit):
    return (f"{statistics.median(values):.0f} {unit}"
            f" [{percentile(values, 0.1):.0f} to {percentile(values, 0.9):.0f}]")


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(fraction * len(values)))]


def main():
    args = sys.argv[1:]
    pairs, warmup, per, env = 100, 5, 0, dict(os.environ)
    while args and args[0] != "--":
        if args[0] == "--pairs":
            pairs = int(args[1])
        elif args[0] == "--warmup":
            warmup = int(args[1])
        elif args[0] == "--per":
            per = int(args[1])
        elif args[0] == "--env":
            name, _, value = args[1].partition("=")
            env[name] = value
        else:
            sys.exit(__doc__)
        args = args[2:]
    if not args or "--vs" not in args:
        sys.exit(__doc__)
    split = args.index("--vs")
    a, b = args[1:split], args[split + 1:]
    for _ in range(warmup):
        run(a, env)
        run(b, env)
    times_a, times_b, ratios, wall_added, cpu_added = [], [], [], [], []
    for pair in range(pairs):
        if pair % 2 == 0:
            (ta, ca), (tb, cb) = run(a, env), run(b, env)
        else:
            (tb, cb), (ta, ca) = run(b, env), run(a, env)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
        if per > 0:
            wall_added.append((ta - tb) / per)
            cpu_added.append((ca - cb) / per)
    medians = (f"A {statistics.median(times_a) / 1e6:.3f} ms, B {statistics.median(times_b) / 1e6:.3f} ms"
               f" (medians of {pairs} pairs)")
    if per > 0:
        print(f"{medians}; (A - B) / {per}: wall {spread(wall_added, 'ns')},"
              f" CPU {spread(cpu_added, 'ns')}")
    else:
        print(f"{medians}; A / B {statistics.median(ratios):.3f}x"
              f" [{percentile(ratios, 0.1):.3f}-{percentile(ratios, 0.9):.3f}]")


main()
