#!/usr/bin/python3
"""The whole-update benchmark's two halves; bench/whole_update.sh runs them.

    whole_update.py runs --work DIR --url URL --package ZIP --rounds N
        inside a display and a warm wineserver: ROUNDS rounds, each one whole update by the
        real updater (a copy in DIR, the launch parameter naming a folder in DIR, the package
        from URL) and one by native `curl -o` followed by native `unzip` of the same package,
        the two taking turns to go first; then ROUNDS updates by the updater over the same
        version already installed (unpacked there by native unzip beforehand, not timed), where
        the staged update moves every installed file aside. Prints one key=value line per run.
    whole_update.py report --results FILE --package ZIP --doc docs/benchmarks.md --cpu C
        the figures, checked and written under "## Whole update".

The updater's run lasts from its start to the moment it deletes the unpacked package, which it
does right before it reports the finished state; its download ends when tmp\\install.zip holds
every byte. Peak memory is the Linux high-water mark of resident memory (VmHWM) for the
updater's process, and the maximum resident size (/usr/bin/time) of curl and of unzip.
"""

import argparse
import base64
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
UPDATER = "KivaroUpdater.exe"
# Client coordinates of the finishing button's centre in the 680x410 window.
FINISH_BUTTON = (349, 355)
POLL_SECONDS = 0.005
PATIENCE_SECONDS = 300


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def manifest_of(package):
    with open(os.path.splitext(package)[0] + ".manifest") as f:
        return f.read().strip()


def tree_manifest(root):
    files = total = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            total += os.path.getsize(os.path.join(folder, name))
    return "files=%d bytes=%d" % (files, total)


def high_water_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def finish(updater):
    """Presses the finishing button as a user would; ends the process if that does not."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(updater.pid)],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "mousemove", "--window", window] +
                       [str(c) for c in FINISH_BUTTON] + ["click", "1"], capture_output=True)
    try:
        updater.wait(10)
    except subprocess.TimeoutExpired:
        updater.kill()
        updater.wait()


def run_updater(work, url, package_bytes, expected, round_, installed=None):
    """One update; `installed`: a package unpacked into the install directory beforehand."""
    exe_dir = os.path.join(work, "updater")
    install = os.path.join(work, "install")
    shutil.rmtree(os.path.join(exe_dir, "tmp"), ignore_errors=True)
    shutil.rmtree(install, ignore_errors=True)
    if installed:
        subprocess.run(["unzip", "-qq", "-o", installed, "-d", install], check=True)
    package = os.path.join(exe_dir, "tmp", "install.zip")
    parameter = base64.b64encode(json.dumps(
        {"url": url, "path": windows_path(install)}, separators=(",", ":")).encode()).decode()
    start = time.monotonic()
    updater = subprocess.Popen(["wine", windows_path(os.path.join(exe_dir, UPDATER)), parameter],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=exe_dir)
    downloaded = done = None
    seen = False
    peak = 0
    while time.monotonic() - start < PATIENCE_SECONDS and updater.poll() is None:
        now = time.monotonic()
        try:
            size = os.path.getsize(package)
            seen = True
            if downloaded is None and size == package_bytes:
                downloaded = now
        except OSError:
            if seen:
                done = now
                break
        peak = max(peak, high_water_kb(updater.pid))
        time.sleep(POLL_SECONDS)
    peak = max(peak, high_water_kb(updater.pid))
    ok = done is not None and tree_manifest(install) == expected
    finish(updater)
    shutil.rmtree(install, ignore_errors=True)
    end = done if done is not None else time.monotonic()
    downloaded = downloaded if downloaded is not None else end
    return ("name=%s round=%d ok=%d seconds=%.3f download_seconds=%.3f unpack_seconds=%.3f "
            "peak_kb=%d exit=%s" % ("updater_over" if installed else "updater", round_, ok,
                                    end - start, downloaded - start, end - downloaded, peak,
                                    updater.returncode))


def timed(command):
    """Seconds and maximum resident kilobytes of one native command."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    rss = int(done.stderr.strip().splitlines()[-1]) if done.stderr.strip() else 0
    return done.returncode == 0, seconds, rss


def run_native(work, url, expected, round_):
    package = os.path.join(work, "native.zip")
    out = os.path.join(work, "native")
    shutil.rmtree(out, ignore_errors=True)
    if os.path.exists(package):
        os.remove(package)
    curl_ok, curl_seconds, curl_kb = timed(["curl", "-sf", "-o", package, url])
    unzip_ok, unzip_seconds, unzip_kb = timed(["unzip", "-qq", "-o", package, "-d", out])
    ok = curl_ok and unzip_ok and tree_manifest(out) == expected
    shutil.rmtree(out, ignore_errors=True)
    os.remove(package)
    return ("name=native round=%d ok=%d seconds=%.3f download_seconds=%.3f unpack_seconds=%.3f "
            "peak_kb=%d curl_kb=%d unzip_kb=%d" % (
                round_, ok, curl_seconds + unzip_seconds, curl_seconds, unzip_seconds,
                max(curl_kb, unzip_kb), curl_kb, unzip_kb))


def runs(args):
    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "updater"), exist_ok=True)
    shutil.copy2(os.path.join(args.bin, UPDATER), os.path.join(work, "updater", UPDATER))
    expected = manifest_of(args.package)
    package_bytes = os.path.getsize(args.package)
    for round_ in range(1, args.rounds + 1):
        order = ["updater", "native"] if round_ % 2 else ["native", "updater"]
        for name in order:
            if name == "updater":
                line = run_updater(work, args.url, package_bytes, expected, round_)
            else:
                line = run_native(work, args.url, expected, round_)
            print(line, flush=True)
    for round_ in range(1, args.rounds + 1):
        print(run_updater(work, args.url, package_bytes, expected, round_, args.package),
              flush=True)


def report(args):
    sys.path.insert(0, HERE)
    import benchdoc

    runs_ = [dict(kv.split("=", 1) for kv in line.split())
             for line in open(args.results) if line.startswith("name=")]
    of = lambda name: [r for r in runs_ if r["name"] == name]
    ours, native, over = of("updater"), of("native"), of("updater_over")
    if not ours or not native:
        raise SystemExit("no runs in " + args.results)
    best = lambda rows, key="seconds": min(float(r[key]) for r in rows)
    ratio = best(ours) / best(native)
    rounds = sorted({r["round"] for r in runs_})
    per_round = [float(u["seconds"]) / float(n["seconds"])
                 for rnd in rounds
                 for u in ours if u["round"] == rnd
                 for n in native if n["round"] == rnd]
    ours_peak = max(int(r["peak_kb"]) for r in ours)
    native_peak = max(int(r["peak_kb"]) for r in native)
    curl_peak = max(int(r["curl_kb"]) for r in native)
    unzip_peak = max(int(r["unzip_kb"]) for r in native)
    all_ok = all(r["ok"] == "1" for r in runs_)
    exits = sorted({r["exit"] for r in ours})
    manifest = dict(kv.split("=") for kv in manifest_of(args.package).split())
    packed_mb = os.path.getsize(args.package) / 2**20

    print()
    print("best of %d: updater %.3f s (download %.3f + unpack %.3f), curl + unzip %.3f s "
          "(curl %.3f + unzip %.3f)" % (
              len(ours), best(ours), best(ours, "download_seconds"), best(ours, "unpack_seconds"),
              best(native), best(native, "download_seconds"), best(native, "unpack_seconds")))
    print("ratio updater / (curl + unzip): %.2f best to best, median of the rounds %.2f" % (
        ratio, statistics.median(per_round)))
    print("peak memory: updater %.1f MB, curl %.1f MB, unzip %.1f MB" % (
        ours_peak / 1024, curl_peak / 1024, unzip_peak / 1024))
    if over:
        print("updater over the installed version: %.3f s (unpack %.3f), %.2fx of a fresh install"
              % (best(over), best(over, "unpack_seconds"), best(over) / best(ours)))
    print("every update complete: %s; updater exit codes: %s" % (
        "yes" if all_ok else "NO", ", ".join(exits)))

    rows = "\n".join("| %s | %s | %s | %s | %s | %.1f | %s |" % (
        r["round"], {"updater": "updater", "updater_over": "updater over 1.0"}.get(
            r["name"], "curl + unzip"), r["seconds"],
        r["download_seconds"], r["unpack_seconds"], int(r["peak_kb"]) / 1024,
        "yes" if r["ok"] == "1" else "NO") for r in runs_)
    section = f"""## Whole update

`bench/whole_update.sh`, run {datetime.date.today().isoformat()}: one whole update of the
extraction benchmark's reference package ({manifest['files']} files,
{int(manifest['bytes']) / 2**20:.1f} MB unpacked, {packed_mb:.1f} MB packed), served by nginx on
127.0.0.1, {len(ours)} rounds, the two taking turns to go first: the real `KivaroUpdater.exe`
under Wine and Xvfb (a copy with the launch parameter, from its start until it deletes the
unpacked package right before its finished state; the download ends when `tmp\\install.zip`
holds every byte) against native `curl -o` followed by native `unzip` of the same package.
Everything of the run (Xvfb, the wineserver, the updater, curl, unzip) on CPU {args.cpu}, nginx
on another; the install directories in /dev/shm. {benchdoc.machine()}.

| figure | value |
| --- | --- |
| updater / (curl + unzip), best times | **{ratio:.2f}** |
| updater / (curl + unzip), median of the rounds' own ratios | {statistics.median(per_round):.2f} |
| download, the updater's from its start (start-up and window included): updater / curl, best times | {best(ours, 'download_seconds') / best(native, 'download_seconds'):.2f} |
| unpack: updater / unzip, best times | {best(ours, 'unpack_seconds') / best(native, 'unpack_seconds'):.2f} |
| peak memory: updater / the larger of curl and unzip | {ours_peak / max(1, native_peak):.2f} ({ours_peak / 1024:.1f} MB against {native_peak / 1024:.1f} MB) |
| the updater over the installed version / into an empty folder, best times | {best(over) / best(ours) if over else float('nan'):.2f} (unpack {best(over, 'unpack_seconds') if over else float('nan'):.3f} s against {best(ours, 'unpack_seconds'):.3f} s) |
| every update complete, file count and bytes as packed | {'yes' if all_ok else 'NO'} |

Best times: the updater {best(ours):.3f} s (download {best(ours, 'download_seconds'):.3f} s, unpack
{best(ours, 'unpack_seconds'):.3f} s, start-up and window included); curl + unzip
{best(native):.3f} s (curl {best(native, 'download_seconds'):.3f} s, unzip
{best(native, 'unpack_seconds'):.3f} s). Peak memory (the resident high-water mark, which for a
Wine process counts Wine's own libraries too): the updater {ours_peak / 1024:.1f} MB, curl
{curl_peak / 1024:.1f} MB, unzip {unzip_peak / 1024:.1f} MB. Most of the gap is Wine's: its
WinHTTP reads the socket 8 KB at a time and every created file costs wineserver round trips (see
"Download" and "Extraction"); the rest is the window, which turns its picture and shows every
report on the same CPU while the worker unpacks. The updater applies the package all or nothing:
judged whole, unpacked into a staging folder inside the install directory, swapped in by renames
and committed; over the installed version ("updater over 1.0", {len(over)} rounds after the
others) every installed file is moved aside and its backup deleted at the commit.

| round | program | seconds | download s | unpack s | peak MB | complete |
| --- | --- | --- | --- | --- | --- | --- |
{rows}
"""
    benchdoc.write_section(args.doc, "Whole update", section)
    print("\nwritten to", args.doc, "under \"## Whole update\"")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("runs")
    r.add_argument("--work", required=True)
    r.add_argument("--bin", required=True)
    r.add_argument("--url", required=True)
    r.add_argument("--package", required=True)
    r.add_argument("--rounds", type=int, default=3)
    p = sub.add_parser("report")
    p.add_argument("--results", required=True)
    p.add_argument("--package", required=True)
    p.add_argument("--doc", required=True)
    p.add_argument("--cpu", default="?")
    args = parser.parse_args()
    runs(args) if args.command == "runs" else report(args)


if __name__ == "__main__":
    main()
