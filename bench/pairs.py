#!/usr/bin/env python3
"""Times two commands as whole processes in alternating pairs.

Usage: pairs.py [--pairs N] [--warmup N] [--env NAME=VALUE ...] -- A... --vs B...

Each pair runs A and B back to back, which first alternating from pair to
pair, so that a drift of the machine falls on both alike; it prints the
median wall time of each, and the median and the 10th to 90th percentile
of the ratio A / B pair by pair. Their output goes to /dev/null.
"""
import os
import statistics
import sys
import time


def run(argv, env):
    begin = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    end = time.perf_counter_ns()
    if status != 0:
        sys.exit(f"pairs.py: {' '.join(argv)} failed ({status})")
    return end - begin


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(fraction * len(values)))]


def main():
    args = sys.argv[1:]
    pairs, warmup, env = 100, 5, dict(os.environ)
    while args and args[0] != "--":
        if args[0] == "--pairs":
            pairs = int(args[1])
        elif args[0] == "--warmup":
            warmup = int(args[1])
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
    times_a, times_b, ratios = [], [], []
    for pair in range(pairs):
        if pair % 2 == 0:
            ta, tb = run(a, env), run(b, env)
        else:
            tb, ta = run(b, env), run(a, env)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
    print(f"A {statistics.median(times_a) / 1e6:.3f} ms, B {statistics.median(times_b) / 1e6:.3f} ms"
          f" (medians of {pairs} pairs); A / B {statistics.median(ratios):.3f}x"
          f" [{percentile(ratios, 0.1):.3f}-{percentile(ratios, 0.9):.3f}]")


main()
