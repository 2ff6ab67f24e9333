"""The report bench/run_all.sh writes after its runs: docs/benchmarks.md with a header naming the
machine and what each script took, then the scripts' sections in the order they ran, followed by
any older section no script wrote this time.

    python3 bench/run_all_report.py <doc> <run log> <start time>

The run log holds one line per script: script=... section=... status=... seconds=...
"""
import os
import re
import sys

import benchdoc


def read_runs(log):
    with open(log) as lines:
        return [dict(re.findall(r"(\w+)=(.*?)(?= \w+=|$)", line.strip())) for line in lines]


def memory_total():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemTotal:"):
                return "%.1f GB" % (int(line.split()[1]) / 2**20)
    return "?"


def header(runs, started):
    total = sum(int(r["seconds"]) for r in runs)
    rows = "\n".join("| `%s` | %s | %s | %d s |" % (
        r["script"], r["section"], r["status"], int(r["seconds"])) for r in runs)
    return f"""# Benchmarks

Written by `bench/run_all.sh`, started {started}, which ran every benchmark below in one go
({total // 60} min {total % 60} s; each script builds what it runs). The figures set programs side
by side that ran in the same run, on this machine:

| machine | |
| --- | --- |
| CPUs (nproc) | {os.cpu_count()} x {benchdoc.cpu_model()} |
| memory | {memory_total()} |
| Wine | {benchdoc.version(['wine', '--version'])} |
| Linux | {os.uname().release} |
| date | {started} |

| script | section | result | run time |
| --- | --- | --- | --- |
{rows}

"""


def main():
    doc, log, started = sys.argv[1:4]
    runs = read_runs(log)
    text = open(doc).read() if os.path.exists(doc) else ""
    sections = {}
    order = []
    for part in re.split(r"(?m)^(?=## )", text)[1:]:
        name = part.splitlines()[0][3:].strip()
        sections[name] = part.rstrip("\n") + "\n"
        order.append(name)
    wanted = [r["section"] for r in runs]
    ordered = [s for s in wanted if s in sections] + [s for s in order if s not in wanted]
    with open(doc, "w") as out:
        out.write(header(runs, started) + "\n".join(sections[s] for s in ordered))
    print("[run_all] wrote", doc, "(sections: %s)" % ", ".join(ordered))


if __name__ == "__main__":
    main()
