#!/usr/bin/python3
"""Prints the N CPUs that were idlest over one second, idlest first (default N = 1): the bench
scripts pin their runs there, away from whatever else the machine is doing.

    read -r CPU SERVER_CPU < <(python3 bench/idle_cpus.py 2)
"""

import sys
import time


def counters():
    out = {}
    with open("/proc/stat") as stat:
        for line in stat:
            f = line.split()
            if f[0].startswith("cpu") and f[0] != "cpu":
                out[f[0][3:]] = (int(f[4]) + int(f[5]), sum(int(x) for x in f[1:]))
    return out


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    a = counters()
    time.sleep(1)
    b = counters()
    idle = sorted((((b[c][0] - a[c][0]) / max(1, b[c][1] - a[c][1]), c) for c in b), reverse=True)
    print(" ".join(c for _, c in idle[:count]))


if __name__ == "__main__":
    main()
