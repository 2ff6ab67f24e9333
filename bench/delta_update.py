#!/usr/bin/python3
"""The update through a delta against the full update, side by side in one run; bench/
delta_update.sh runs its three parts.

    delta_update.py make --work DIR [--files N]
        the release of bench/delta_size.py (N files, every twentieth 1-50 MB, the rest 1-200 KB)
        as version 1.0 and its next release 1.1 (10% of the files changed: half edited in five
        places inside the large files, half small files replaced whole; 1% added, 1% dropped),
        packed by scripts/make-package into DIR/packages: 1.0.zip, 1.1.zip and the delta
        1.0-1.1.zip. Kept, and made again only when N or this script's release changes.
    delta_update.py runs --work DIR --bin BIN --url BASE --rounds N
        inside a display and a warm wineserver: ROUNDS rounds of two updates of the real updater
        (a copy in DIR), the full one (1.1.zip from BASE) and the one through the delta
        (1.0-1.1.zip, its full package beside it), taking turns to go first, each over the same
        installed release 1.0 laid out afresh on the disk: the tree and, in the reserved folder,
        its manifest, as the updater leaves a release it installed. Each lasts from the
        updater's start to its finished state (the log's "finished: " line); then the tree is
        held against 1.1's manifest. Prints one key=value line per update.
    delta_update.py report --work DIR --results FILE --access-log FILE --doc DOC
                           --server-cpu S --cpus LIST --load TEXT
        the figures, the targets checked, written under "## Delta update".

Peak memory is the resident high-water mark (VmHWM) the host's kernel keeps for the updater's
Wine process, read from /proc/PID/status until the finished state: it counts the pages of every
file view the process touched (the patch rebuild maps the base and the rebuilt file whole), which
a Windows working set counts too, and it needs nothing inside the updater. Under Wine the
process's own GetProcessMemoryInfo is read from that same place.
"""

import argparse
import base64
import datetime
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import textwrap
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import benchdoc  # noqa: E402
import delta_size  # noqa: E402
import whole_update  # noqa: E402

UPDATER = "KivaroUpdater.exe"
MANIFEST = ".kvupdate-manifest.json"
# The release's stamp: a kept release is taken only when it was made with the same settings.
RELEASE = "1"
POLL_SECONDS = 0.02
PATIENCE_SECONDS = 900
# The log's lines of the outcome: the finished state, or the failure message.
OUTCOMES = ["finished: ", "failed: "]
# The steps of an update in its log, each named by the phase that ends with it.
PHASES = [("start", "start: "), ("fetch", "download complete"), ("unpack", "  files: "),
          ("swap", "swap: "), ("finish", "finished: ")]
TARGET_SIZE = 0.10
TARGET_TIME = 0.2


def packages_of(work):
    folder = os.path.join(work, "packages")
    return {name: os.path.join(folder, name + ".zip") for name in ("1.0", "1.1", "1.0-1.1")}


def manifest_in(package):
    with zipfile.ZipFile(package) as z:
        return z.read(MANIFEST)


def make(args):
    work = os.path.abspath(args.work)
    stamp = os.path.join(work, "release.stamp")
    wanted = "release=%s files=%d\n" % (RELEASE, args.files)
    packages = packages_of(work)
    if os.path.exists(stamp) and open(stamp).read() == wanted and \
            all(os.path.exists(p) for p in packages.values()):
        print("release kept in %s" % work)
        return
    shutil.rmtree(work, ignore_errors=True)
    old, new = os.path.join(work, "1.0"), os.path.join(work, "1.1")
    rng = random.Random(22)
    names = delta_size.lay_out(old, args.files, rng)
    delta_size.next_release(old, new, names, rng)
    os.makedirs(os.path.dirname(packages["1.0"]))
    delta_size.make(old, packages["1.0"], "--version", "1.0")
    seconds = delta_size.make(new, packages["1.1"], "--version", "1.1", "--delta-from",
                              packages["1.0"], "--delta-out", packages["1.0-1.1"])
    with open(stamp, "w") as f:
        f.write(wanted)
    print("made 1.0, 1.1 and the delta in %s (packing 1.1 and the delta: %.1f s)" % (work, seconds))


def lay_out_installed(work, install):
    """Release 1.0 as the updater leaves one it installed, with a stand-in of the client's program
    (in no manifest, so never touched), written through to the disk before the run."""
    shutil.rmtree(install, ignore_errors=True)
    shutil.copytree(os.path.join(work, "1.0"), install)
    os.makedirs(os.path.join(install, ".kvupdate"))
    with open(os.path.join(install, ".kvupdate", "manifest.json"), "wb") as f:
        f.write(manifest_in(packages_of(work)["1.0"]))
    open(os.path.join(install, "Kivaro.exe"), "wb").close()
    subprocess.run(["sync"], check=True)


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def held_against(install, manifest):
    """How many of the manifest's files the tree lacks or holds other bytes of, and how many files
    of no manifest it holds beside the client's program and the reserved folder."""
    listed = {f["name"]: f for f in manifest["files"]}
    wrong = 0
    for name, f in listed.items():
        path = os.path.join(install, name)
        if not os.path.isfile(path) or os.path.getsize(path) != f["size"] or \
                file_sha256(path) != f["sha256"]:
            wrong += 1
    extra = 0
    for folder, dirs, files in os.walk(install):
        rel = os.path.relpath(folder, install)
        if rel == ".kvupdate":
            dirs[:] = []
            continue
        for name in files:
            path = os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")
            if path not in listed and path != "Kivaro.exe":
                extra += 1
    return wrong, extra


def first_lines(log, texts):
    """The time (seconds of the log's clock) of the first line of the log that holds each of
    `texts` that is there."""
    found = {}
    try:
        with open(log, encoding="utf-8-sig", errors="replace") as f:
            for line in f:
                for text in texts:
                    if text not in found and text in line:
                        stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
                        found[text] = stamp.timestamp()
    except OSError:
        pass
    return found


def phases(log):
    """Seconds from the log's first line to the last byte of what was fetched, then on to the
    unpacked staging, to the swap done (for a delta: the patched files rebuilt first, and every
    staged file checked), and to the finished state."""
    at = first_lines(log, [text for _, text in PHASES])
    times = [at.get(text) for _, text in PHASES]
    return " ".join("%s_seconds=%.3f" % (name, b - a if a is not None and b is not None else -1)
                    for (name, _), a, b in zip(PHASES[1:], times, times[1:]))


def one_update(work, bin_dir, base, kind, round_, new_manifest):
    """One update by the real updater over a fresh release 1.0, from its start to its finished
    state; the tree then held against 1.1's manifest."""
    exe_dir = os.path.join(work, "updater")
    install = os.path.join(work, "install")
    shutil.rmtree(os.path.join(exe_dir, "tmp"), ignore_errors=True)
    lay_out_installed(work, install)
    packages = packages_of(work)
    tag = "%s-%d" % (kind, round_)
    request = {"url": "%s/1.1.zip?run=%s" % (base, tag), "path": whole_update.windows_path(install),
               "sha256": file_sha256(packages["1.1"])}
    if kind == "delta":
        request["delta"] = {"url": "%s/1.0-1.1.zip?run=%s" % (base, tag),
                            "sha256": file_sha256(packages["1.0-1.1"])}
    parameter = base64.b64encode(json.dumps(request, separators=(",", ":")).encode()).decode()
    log = os.path.join(exe_dir, "tmp", "update.log")
    start = time.monotonic()
    updater = subprocess.Popen(["wine", whole_update.windows_path(os.path.join(exe_dir, UPDATER)),
                                parameter], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=exe_dir)
    ended = {}
    peak = 0
    while time.monotonic() - start < PATIENCE_SECONDS and updater.poll() is None:
        peak = max(peak, whole_update.high_water_kb(updater.pid))
        ended = first_lines(log, OUTCOMES)
        if ended:
            break
        time.sleep(POLL_SECONDS)
    seconds = time.monotonic() - start
    peak = max(peak, whole_update.high_water_kb(updater.pid))
    whole_update.finish(updater)
    wrong, extra = held_against(install, new_manifest)
    shutil.rmtree(install, ignore_errors=True)
    os.makedirs(os.path.join(work, "logs"), exist_ok=True)
    if os.path.exists(log):
        shutil.copy(log, os.path.join(work, "logs", tag + ".log"))
    fell_back = "delta not taken" in first_lines(log, ["delta not taken"])
    ok = "finished: " in ended and wrong == 0
    return ("name=%s round=%d ok=%d seconds=%.3f peak_kb=%d wrong=%d extra=%d fallback=%d "
            "tag=%s %s" % (kind, round_, ok, seconds, peak, wrong, extra, fell_back, tag,
                           phases(log)))


def timed(commands):
    """Seconds the host commands take, one after another; None when one fails."""
    start = time.monotonic()
    for command in commands:
        if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            return None
    return time.monotonic() - start


def rebuild_parts(work, bin_dir, round_):
    """The delta's work for its patched files, part by part: under Wine by bench_delta_rebuild
    (the updater's own SHA-256 and rebuild step), and natively by `openssl dgst -sha256` and
    `zstd -d --patch-from` as the floor, on the bases of release 1.0 kept in the work folder."""
    scratch = os.path.join(work, "parts")
    staging = os.path.join(scratch, "staging")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(staging)
    base_dir = os.path.join(work, "1.0")
    with zipfile.ZipFile(packages_of(work)["1.0-1.1"]) as z:
        text = z.read(MANIFEST)
        patched = json.loads(text)["delta"]["patched"]
        for p in patched:
            z.extract(p["name"], staging)
    manifest = os.path.join(scratch, "manifest.json")
    with open(manifest, "wb") as f:
        f.write(text)
    patches = [os.path.join(scratch, "%d.zst" % i) for i in range(len(patched))]
    for p, patch in zip(patched, patches):
        shutil.copy(os.path.join(staging, p["name"]), patch)
    subprocess.run(["sync"], check=True)
    probe = subprocess.run(["wine", whole_update.windows_path(
        os.path.join(bin_dir, "bench_delta_rebuild.exe"))] + [
            whole_update.windows_path(p) for p in (manifest, base_dir, staging)],
        capture_output=True, text=True)
    fields = (probe.stdout.strip().splitlines() or ["ok=0"])[-1]
    shutil.rmtree(staging)
    subprocess.run(["sync"], check=True)
    bases = [os.path.join(base_dir, p["base"]) for p in patched]
    results = [patch + ".rebuilt" for patch in patches]
    parts = [
        ("native_base_sha_seconds", [["openssl", "dgst", "-sha256"] + bases]),
        ("native_rebuild_seconds", [["zstd", "-q", "-d", "-f", "--long=31", "--patch-from=" + base,
                                     patch, "-o", result]
                                    for base, patch, result in zip(bases, patches, results)]),
        ("native_result_sha_seconds", [["openssl", "dgst", "-sha256"] + results]),
    ]
    native = " ".join("%s=%.3f" % (name, timed(commands) or -1) for name, commands in parts)
    shutil.rmtree(scratch, ignore_errors=True)
    return "name=parts round=%d %s %s" % (round_, fields, native)


def runs(args):
    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "updater"), exist_ok=True)
    shutil.copy2(os.path.join(args.bin, UPDATER), os.path.join(work, "updater", UPDATER))
    new_manifest = json.loads(manifest_in(packages_of(work)["1.1"]))
    for round_ in range(1, args.rounds + 1):
        for kind in (("full", "delta") if round_ % 2 else ("delta", "full")):
            print(one_update(work, args.bin, args.url, kind, round_, new_manifest), flush=True)
        print(rebuild_parts(work, args.bin, round_), flush=True)


def served(access_log):
    """Bytes nginx sent for each run's tag, by the file asked for: {tag: {file: bytes}}."""
    out = {}
    for line in open(access_log):
        uri, status, sent = line.split()
        path, _, query = uri.partition("?")
        tag = query.partition("run=")[2]
        files = out.setdefault(tag, {})
        files[os.path.basename(path)] = files.get(os.path.basename(path), 0) + int(sent)
    return out


def reflowed(text):
    """Markdown whose paragraphs of prose are filled to 96 columns again, after the figures put
    into them; tables and headings stay as they are."""
    blocks = []
    for block in text.split("\n\n"):
        if block.startswith(("|", "#")):
            blocks.append(block)
        else:
            blocks.append(textwrap.fill(" ".join(block.split()), 96, break_on_hyphens=False,
                                        break_long_words=False))
    return "\n\n".join(blocks).rstrip("\n") + "\n"


def report(args):
    work = os.path.abspath(args.work)
    packages = packages_of(work)
    results = [dict(kv.split("=", 1) for kv in line.split())
               for line in open(args.results) if line.startswith("name=")]
    sent = served(args.access_log)
    full_bytes, delta_bytes = (os.path.getsize(packages[n]) for n in ("1.1", "1.0-1.1"))
    new = json.loads(manifest_in(packages["1.1"]))
    sizes = {f["name"]: f["size"] for f in new["files"]}
    plan = json.loads(manifest_in(packages["1.0-1.1"]))["delta"]
    patched = plan["patched"]
    largest = max((sizes[p["name"]] for p in patched), default=0)
    tree_bytes = sum(sizes.values())
    of = lambda kind: [r for r in results if r["name"] == kind]
    full, delta = of("full"), of("delta")
    best = lambda rows: min(float(r["seconds"]) for r in rows)
    peak = lambda rows: max(int(r["peak_kb"]) for r in rows)
    size_ratio = delta_bytes / full_bytes
    time_ratio = best(delta) / best(full)
    per_round = [float(d["seconds"]) / float(f["seconds"]) for d in delta for f in full
                 if d["round"] == f["round"]]
    memory_limit_kb = peak(full) + 2 * largest / 1024
    for r in full + delta:
        r["fetched"] = sent.get(r["tag"], {})
    fetched_right = all(set(r["fetched"]) == {"1.1.zip"} for r in full) and \
        all(set(r["fetched"]) == {"1.0-1.1.zip"} for r in delta)
    updates = [r for r in results if r["name"] in ("full", "delta")]
    complete = all(r["ok"] == "1" for r in updates)
    targets = [
        ("the delta at most %.2f of the full package" % TARGET_SIZE, size_ratio <= TARGET_SIZE,
         "%.4f (%s / %s bytes)" % (size_ratio, format(delta_bytes, ","), format(full_bytes, ","))),
        ("the update through the delta at most %.1fx the full update's time (best times)"
         % TARGET_TIME, time_ratio <= TARGET_TIME,
         "%.3fx (%.3f s / %.3f s)" % (time_ratio, best(delta), best(full))),
        ("the delta's peak at most the full update's + 2x the largest patched file",
         peak(delta) <= memory_limit_kb,
         "%.1f MB <= %.1f MB + 2 x %.1f MB" % (peak(delta) / 1024, peak(full) / 1024,
                                              largest / 2**20)),
        ("every update finished with 1.1's files, byte for byte", complete,
         "%d of %d" % (sum(r["ok"] == "1" for r in updates), len(updates))),
        ("each update fetched its own package alone (nginx's log)", fetched_right,
         "yes" if fetched_right else "no"),
    ]
    for text, met, figure in targets:
        print("%-78s %-6s %s" % (text, "met" if met else "MISSED", figure))
    parts = of("parts")
    part_keys = ["base_sha_seconds", "rebuild_seconds", "result_sha_seconds"]
    least = lambda key: min(float(r[key]) for r in parts)
    fastest = min(delta, key=lambda r: float(r["seconds"]))
    print("the delta's patched files (%.1f MB): under Wine the bases' SHA-256 %.3f s, the rebuild "
          "step %.3f s, the results' SHA-256 %.3f s; natively %.3f s, %.3f s, %.3f s" % (
              sum(sizes[p["name"]] for p in patched) / 1e6,
              *(least(k) for k in part_keys), *(least("native_" + k) for k in part_keys)))
    rows = "\n".join("| %s | %s | %s | %s | %s | %s | %s | %.1f | %s | %s | %s | %s |" % (
        r["round"], r["name"], r["seconds"], r["fetch_seconds"], r["unpack_seconds"],
        r["swap_seconds"], r["finish_seconds"], int(r["peak_kb"]) / 1024,
        ", ".join("%s %s" % (name, format(n, ",")) for name, n in sorted(r["fetched"].items())),
        "yes" if r["fallback"] == "1" else "no", r["extra"], "yes" if r["ok"] == "1" else "NO")
        for r in updates)
    part_rows = "\n".join("| %s | %s | %s | %s | %.1f | %s | %s | %s |" % (
        r["round"], r["base_sha_seconds"], r["rebuild_seconds"], r["result_sha_seconds"],
        int(r["peak_ws_kb"]) / 1024, r["native_base_sha_seconds"], r["native_rebuild_seconds"],
        r["native_result_sha_seconds"]) for r in parts)
    limit_seconds = TARGET_TIME * best(full)
    patched_bytes = sum(sizes[p["name"]] for p in patched)
    large_all = sum(1 for n in sizes.values() if n >= 1 << 20)
    large_patched = sum(1 for p in patched if sizes[p["name"]] >= 1 << 20)
    missed_time = "" if time_ratio <= TARGET_TIME else f"""
What stands between the time and its target ({limit_seconds:.3f} s, a fifth of the full
update's): the delta patches {len(patched)} files, among them {large_patched} of the release's
{large_all} large ones (half the changes are edits inside large files, and a twentieth of the
files are large), {patched_bytes / 1e6:.0f} MB or {patched_bytes / tree_bytes:.0%} of the
release's bytes, and after its fetch the update reads each of them twice through SHA-256: every
base, on several threads before anything is rebuilt ({least("base_sha_seconds"):.3f} s one after
another measured apart), and every rebuilt file in the check against the manifest, also on several
threads ({least("result_sha_seconds"):.3f} s one after another measured apart); the rebuild step,
the bases judged and the files rebuilt one at a time, takes {least("rebuild_seconds"):.3f} s.
Wine 8's CNG hashes at about
{patched_bytes / 1e6 / least("base_sha_seconds"):.0f} MB/s on one thread here, where `openssl`,
which uses the CPU's SHA extensions, reads the bases in {least("native_base_sha_seconds"):.3f} s:
with the bases hashed at that speed the delta's fastest run would be about
{float(fastest["seconds"]) - least("base_sha_seconds") + least("native_base_sha_seconds"):.1f} s.
Windows' own CNG uses those extensions where the CPU has them.
"""
    section = f"""## Delta update

`bench/delta_update.sh`, run {datetime.date.today().isoformat()}: the release of "Delta size"
({len(new['files'])} files of 1.1, {tree_bytes / 1e6:.0f} MB; every twentieth file 1-50 MB, the
rest 1-200 KB; 10% changed, half of them the large files edited in five places of 64 bytes,
half small files replaced whole; 1% added, 1% dropped), packed by `scripts/make-package`:
the full package 1.1 and the delta from 1.0 ({len(patched)} files patched, the largest
{largest / 2**20:.1f} MB, {len(plan['whole'])} whole). Served by nginx on 127.0.0.1
behind `limit_rate 10m` (CPU {args.server_cpu}); {len(full)} rounds of the real
`KivaroUpdater.exe` under Wine and Xvfb, the full update and the update through the delta taking
turns to go first, each over the same installed release 1.0 laid out afresh on the disk (ext4)
with its manifest in `.kvupdate`, from the updater's start to its finished state (its log's
"finished: " line); Xvfb, the wineserver and the updater on CPUs {args.cpus}.
{benchdoc.machine()}. The machine was shared with four other engineers' builds and tests
(load average at the start: {args.load}): the times are those of a loaded machine.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

Best times: the full update {best(full):.3f} s, through the delta {best(delta):.3f} s:
**{time_ratio:.3f}x** (median of the rounds' own ratios {statistics.median(per_round):.3f}).
The delta is **{size_ratio:.4f}** of the full package. Peak memory is the resident high-water
mark the host's kernel keeps for the updater's Wine process (VmHWM in `/proc/PID/status`, read
every {POLL_SECONDS * 1000:.0f} ms until the finished state): it needs nothing inside the shipped
exe, and it counts Wine's own libraries and every page of a mapped file the process touched, as
the rebuild's views of the base and the rebuilt file are (a Windows working set counts those
too); the probe below reports `GetProcessMemoryInfo`'s peak working set beside it. Full
{peak(full) / 1024:.1f} MB, delta {peak(delta) / 1024:.1f} MB, against a limit of
{memory_limit_kb / 1024:.1f} MB (the full update's peak and twice the largest patched file,
{largest / 2**20:.1f} MB).

Each update in phases, from its log: from its first line to the last byte of the package or
the delta ("fetch", the start-up included); then the package judged and unpacked into staging,
what is unchanged left where it is ("unpack"); then, for the delta, every patched file rebuilt
from its installed base, and for both every staged file checked against the manifest and the
swap's renames ("swap"); then the commit to the finished state ("finish"). "Files of no manifest
left" counts the files 1.0 had and 1.1 dropped that are still in place after the update.

| round | update | seconds | fetch s | unpack s | swap s | finish s | peak MB | nginx sent (bytes) | fell back to the full package | files of no manifest left | 1.1 in place |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
{rows}
{missed_time}
The delta's work for its {len(patched)} patched files measured apart in each round, on the bases
of 1.0: under Wine by `bench_delta_rebuild.exe` (the updater's own `Sha256OfFile` of every base;
its rebuild step `RebuildPatchedFiles`, which judges every base by its SHA-256 again, on several
threads, and then rebuilds from each one at a time; `Sha256OfFile` of every rebuilt file, one
after another; its peak working set from `GetProcessMemoryInfo`), and natively by `openssl dgst
-sha256` and `zstd -d --patch-from` on the same files, as the floor.

| round | bases' SHA-256 s | rebuild step s | results' SHA-256 s | peak working set MB | native bases' SHA-256 s | native rebuild s | native results' SHA-256 s |
| --- | --- | --- | --- | --- | --- | --- | --- |
{part_rows}

What the figures do not show: a player's line is rarely as steady as `limit_rate`, and its
latency is not 127.0.0.1's; the disk here kept the installed files in the page cache (each
release was laid out right before its run), so the reads of the installed files that the delta
rebuilds from and that both updates hash cost less than on a cold disk; Windows' own file
system and scheduler (every file operation here goes through the one wineserver); a package key
(the exe measured carries none, so neither signature was fetched).
"""
    benchdoc.write_section(args.doc, "Delta update", reflowed(section))
    print("\nwritten to", args.doc, "under \"## Delta update\"")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("--work", required=True)
    m.add_argument("--files", type=int, default=400)
    r = sub.add_parser("runs")
    r.add_argument("--work", required=True)
    r.add_argument("--bin", required=True)
    r.add_argument("--url", required=True)
    r.add_argument("--rounds", type=int, default=2)
    p = sub.add_parser("report")
    p.add_argument("--work", required=True)
    p.add_argument("--results", required=True)
    p.add_argument("--access-log", required=True)
    p.add_argument("--doc", required=True)
    p.add_argument("--server-cpu", default="?")
    p.add_argument("--cpus", default="?")
    p.add_argument("--load", default="?")
    args = parser.parse_args()
    {"make": make, "runs": runs, "report": report}[args.command](args)


if __name__ == "__main__":
    main()
