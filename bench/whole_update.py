#!/usr/bin/python3
"""The whole-update benchmark's two halves; bench/whole_update.sh runs them.

    whole_update.py runs --work DIR --bin BIN --url URL --package ZIP --rounds N --cpus C
        inside a display and a warm wineserver: ROUNDS rounds, each one whole update by the
        real updater (a copy in DIR, the launch parameter naming a folder in DIR, the package
        from URL) and one by native `curl -o` followed by native `unzip` of the same package,
        the two taking turns to go first, then the floor process of the peak memory; then ROUNDS
        updates by the updater over the same version already installed (unpacked there by
        native unzip beforehand, not timed), where every installed file is confirmed unchanged
        and stays where it is. Prints one key=value line per run, marked with C, the number of CPUs it ran on.
    whole_update.py players --work DIR --bin BIN --packages DIR --url NAME=URL... --rounds N
        the case players live, on a disk file system: version 1.0 (the reference tree) installed
        and version 1.1 with a tenth of its files changed, then with every file changed, fetched
        at each rate NAME from its URL; the real updater over the installed tree against native
        `curl -o` followed by `unzip -o` over the same tree, taking turns to go first. Prints one
        key=value line per run: the wait after the last byte, the phases, the bytes written.
    whole_update.py report --results FILE --package ZIP --doc docs/benchmarks.md --server-cpu S
        the figures, checked and written under "## Whole update".

The updater's run lasts from its start to the moment it deletes the unpacked package, which it
does right before it reports the finished state; its phases are seen from outside. Peak memory is the Linux high-water mark of resident memory (VmHWM) for the
updater's process, and the maximum resident size (/usr/bin/time) of curl and of unzip.
"""

import argparse
import base64
import datetime
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
UPDATER = "KivaroUpdater.exe"
FLOOR = "bench_peak_floor.exe"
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
    """The files of an installed tree; the updater's reserved folder, where it keeps the release
    manifest, and the manifest entry `unzip` writes are no part of it."""
    files = total = 0
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d != ".kvupdate"]
            names = [n for n in names if n != ".kvupdate-manifest.json"]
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


def run_updater(work, url, package_bytes, expected, round_, cpus, installed=None):
    """One whole update (`installed`: a package unpacked into the install directory beforehand),
    its phases seen from outside: start-up until tmp\\install.zip appears,
    the download until it holds every byte, the extraction (the package judged, then unpacked
    into staging) until the swap's journal appears, the swap until the journal has gone, and the
    finish until the package is deleted, right before the finished state."""
    exe_dir = os.path.join(work, "updater")
    install = os.path.join(work, "install")
    shutil.rmtree(os.path.join(exe_dir, "tmp"), ignore_errors=True)
    shutil.rmtree(install, ignore_errors=True)
    os.makedirs(install)
    if installed:
        subprocess.run(["unzip", "-qq", "-o", installed, "-d", install], check=True)
    # The updater writes only into a directory that holds the client's program; a stand-in of it
    # is taken out again before the unpacked tree is compared.
    client = os.path.join(install, "Kivaro.exe")
    stand_in = not os.path.exists(client)
    if stand_in:
        open(client, "wb").close()
    package = os.path.join(exe_dir, "tmp", "install.zip")
    journal = os.path.join(install, ".kvupdate", "journal")
    parameter = base64.b64encode(json.dumps(
        {"url": url, "path": windows_path(install)}, separators=(",", ":")).encode()).decode()
    start = time.monotonic()
    updater = subprocess.Popen(["wine", windows_path(os.path.join(exe_dir, UPDATER)), parameter],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=exe_dir)
    created = downloaded = swap_start = swap_end = done = None
    peak = 0
    while time.monotonic() - start < PATIENCE_SECONDS and updater.poll() is None:
        now = time.monotonic()
        try:
            size = os.path.getsize(package)
            if created is None:
                created = now
            if downloaded is None and size == package_bytes:
                downloaded = now
            if downloaded is not None:
                if os.path.exists(journal):
                    swap_start = swap_start or now
                elif swap_start is not None and swap_end is None:
                    swap_end = now
        except OSError:
            if created is not None:
                done = now
                break
        peak = max(peak, high_water_kb(updater.pid))
        time.sleep(POLL_SECONDS)
    peak = max(peak, high_water_kb(updater.pid))
    if stand_in and os.path.exists(client) and os.path.getsize(client) == 0:
        os.remove(client)
    ok = done is not None and tree_manifest(install) == expected
    finish(updater)
    shutil.rmtree(install, ignore_errors=True)
    end = done if done is not None else time.monotonic()
    created = created if created is not None else end
    downloaded = downloaded if downloaded is not None else end
    # A swap quicker than one poll is seen at its end only.
    swap_end = swap_end or end
    swap_start = swap_start or swap_end
    return ("name=%s cpus=%s round=%d ok=%d seconds=%.3f startup_seconds=%.3f "
            "download_seconds=%.3f unpack_seconds=%.3f swap_seconds=%.3f finish_seconds=%.3f "
            "peak_kb=%d exit=%s" % (
                "updater_over" if installed else "updater", cpus, round_, ok, end - start, created - start, downloaded - created,
                swap_start - downloaded, swap_end - swap_start, end - swap_end, peak,
                updater.returncode))


def run_floor(bin_dir, url, package_bytes, round_, cpus):
    """The floor of the peak: a window, GDI+ and one WinHTTP GET of the package, its resident
    high-water mark read once the body has been read."""
    floor = subprocess.Popen(["wine", windows_path(os.path.join(bin_dir, FLOOR)), url],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    line = floor.stdout.readline().strip()
    peak = high_water_kb(floor.pid)
    floor.stdin.close()
    floor.wait(30)
    ok = line == "done bytes=%d" % package_bytes
    return "name=floor cpus=%s round=%d ok=%d peak_kb=%d" % (cpus, round_, ok, peak)


def timed(command):
    """Seconds and maximum resident kilobytes of one native command."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    rss = int(done.stderr.strip().splitlines()[-1]) if done.stderr.strip() else 0
    return done.returncode == 0, seconds, rss


def run_native(work, url, expected, round_, cpus):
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
    return ("name=native cpus=%s round=%d ok=%d seconds=%.3f download_seconds=%.3f "
            "unpack_seconds=%.3f peak_kb=%d curl_kb=%d unzip_kb=%d" % (
                cpus, round_, ok, curl_seconds + unzip_seconds, curl_seconds, unzip_seconds,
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
                line = run_updater(work, args.url, package_bytes, expected, round_, args.cpus)
            else:
                line = run_native(work, args.url, expected, round_, args.cpus)
            print(line, flush=True)
        print(run_floor(args.bin, args.url, package_bytes, round_, args.cpus), flush=True)
    for round_ in range(1, args.rounds + 1):
        print(run_updater(work, args.url, package_bytes, expected, round_, args.cpus,
                          args.package), flush=True)


def changed_bytes(old_package, new_package):
    """The unpacked bytes of the entries of `new_package` that `old_package` lacks or holds
    otherwise (by size and CRC-32)."""
    import zipfile
    with zipfile.ZipFile(old_package) as z:
        old = {i.filename: (i.file_size, i.CRC) for i in z.infolist()}
    with zipfile.ZipFile(new_package) as z:
        return sum(i.file_size for i in z.infolist()
                   if not i.is_dir() and old.get(i.filename) != (i.file_size, i.CRC))


def over_section(runs_, package):
    """The subsection of the whole update over the installed version, and its targets."""
    over = [r for r in runs_ if r["name"] in ("over_updater", "over_native")]
    if not over:
        return "", []
    folder = os.path.dirname(package)
    cpu_list = next((r["list"] for r in runs_ if r["name"] == "pinned_over"), "?")
    rates = list(dict.fromkeys(r["rate"] for r in over))
    best = lambda rows, key: min(float(r[key]) for r in rows) if rows else float("nan")
    of = lambda name, rate, case: [r for r in over if r["name"] == name and r["rate"] == rate
                                   and r["case"] == case and r["ok"] == "1"]
    written = lambda r: int(r["process_bytes"]) + int(r["server_bytes"])
    cases = {"v11-tenth": ("a tenth changed", 0.5), "v11-all": ("every file changed", 2.0)}
    targets, notes, missed = [], [], []
    for case, (label, limit) in cases.items():
        zip_path = os.path.join(folder, case + ".zip")
        package_bytes = os.path.getsize(zip_path)
        changed = changed_bytes(package, zip_path)
        for rate in rates:
            ours, native = of("over_updater", rate, case), of("over_native", rate, case)
            if not ours or not native:
                targets.append(("%s, %s: every run complete" % (label, rate), False, "NO"))
                continue
            wait, unzip = best(ours, "wait_seconds"), best(native, "wait_seconds")
            targets.append(("%s, %s: wait after the last byte at most %.1fx `unzip -o`'s" % (
                label, rate, limit), wait <= limit * unzip,
                "%.2fx (%.3f s / %.3f s)" % (wait / unzip, wait, unzip)))
            if wait > limit * unzip:
                run = min(ours, key=lambda r: float(r["wait_seconds"]))
                parts = {"judging the package and unpacking what differs (every unchanged "
                         "file opened afresh to confirm it is the one the table hashed, and "
                         "hashed then where the table had not reached it)":
                         run["table_to_unpacked"],
                         "the swap (its plan, the journal flushed to the disk, two renames per "
                         "replaced file)": run["unpack_to_swapped"],
                         "the commit and the finished report": run["commit_to_finished"]}
                biggest = max(parts, key=lambda k: float(parts[k]))
                missed.append("- Missed, %s at %s: %.3f s over the target's %.3f s; the largest "
                              "part is %s, %s s." % (label, rate, wait - limit * unzip,
                                                     limit * unzip, biggest, parts[biggest]))
            least = min(written(r) for r in ours)
            floor = package_bytes + changed
            if case == "v11-tenth":
                targets.append(("%s, %s: bytes written at most 1.2x the package + the changed "
                                "files" % (label, rate), least <= 1.2 * floor,
                                "%.2fx (%.1f MB / %.1f MB)" % (least / floor, least / 2**20,
                                                              floor / 2**20)))
            fastest = min(ours, key=lambda r: float(r["wait_seconds"]))
            notes.append(
                "- %s, %s: after the last byte the updater judged the package and unpacked what "
                "differs in %s s, swapped in %s s, committed in %s s and showed the finished "
                "state %s s later (the backups then went in %s s, after it); files %s; %s "
                "installed files kept their inodes; the table of the installed files: %s, "
                "beside a download of %s s. It wrote %.1f MB (the package %.1f MB, the "
                "changed files %.1f MB), curl + `unzip -o` %.1f MB." % (
                    label, rate, fastest["table_to_unpacked"], fastest["unpack_to_swapped"],
                    fastest["swap_to_commit"], fastest["commit_to_finished"],
                    fastest["cleanup_seconds"], fastest["counts"].replace("_", " "),
                    fastest["kept_inodes"], fastest.get("table", "?").replace("_", " "),
                    fastest.get("download_seconds", "?"), written(fastest) / 2**20,
                    package_bytes / 2**20,
                    changed / 2**20, min(int(r["written_bytes"]) for r in native) / 2**20))
    rows = "\n".join("| %s | %s | %s | %s | %s | %s | %.1f | %s |" % (
        r["rate"], r["case"], r["round"], "updater" if r["name"] == "over_updater" else "curl + unzip -o",
        r.get("download_seconds", "-"), r["wait_seconds"],
        (written(r) if r["name"] == "over_updater" else int(r["written_bytes"])) / 2**20,
        "yes" if r["ok"] == "1" else "NO") for r in over)
    text = f"""### Over the installed version

The case players live, {datetime.date.today().isoformat()} (`PARTS=over OVER_ROUNDS={max(int(r["round"]) for r in over)}
bench/whole_update.sh`): the reference tree installed as
version 1.0 on the disk (ext4: on tmpfs the kernel counts no bytes written), then version 1.1
with a tenth of its files changed and with every file changed (`bench/make_packages.py
--versions`), served by nginx unlimited and behind `limit_rate` 10 MB/s; the real updater over
the installed tree against `curl -o` followed by `unzip -o` over the same tree, taking turns to
go first, everything on CPUs {cpu_list}. The wait after the last byte: for the updater from its
log's "download complete" line to its "finished" line (the finished state reported to the
window); for the native pair `unzip -o`'s time. Bytes written: the kernel's count of the Wine
process (its reaped children's output blocks) and of the wineserver's `/proc/<pid>/io`; for the
native pair curl's and unzip's.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + """

""" + "\n".join(notes + missed) + f"""

Before the manifest's digests judged the unchanged files (run 2026-12-21 on the same machine,
the same trees in packages without a manifest, every unchanged entry inflated and compared byte
for byte with its file): judging the package and unpacking what differs took 1.928 s (10 MB/s)
and 1.814 s (unlimited) with a tenth changed, 4.023 s and 5.198 s with every file changed; the
whole wait after the last byte was 3.254 s, 2.847 s, 9.251 s and 11.160 s, with swaps of
1.224 s, 0.912 s, 5.084 s and 5.778 s.

The packages carry the release manifest: the updater judges each unchanged file by the SHA-256
its installed-file table took while the package came (one read pass for CRC-32 and SHA-256 on a
thread below normal priority), and after the last byte only opens each file afresh to confirm it
is still the one hashed; a file the table had not reached, or that changed since, is hashed then
("hashed after the download" in the files line). Under Wine each of those opens goes through the
one single-threaded wineserver, shared here with the other work of the machine; the swap flushes
its journal to a disk other work keeps busy. The updater's download column is its log's
"download:" line to its "download complete" line, with the table reading beside it.
`unzip -o` over the same tree is slow here because it rewrites every file on that disk. The
machine was shared with other work: single runs of either vary by half from one run to the next.

| rate | version 1.1 | round | program | download s | wait after the last byte s | written MB | complete |
| --- | --- | --- | --- | --- | --- | --- | --- |
{rows}
"""
    return text, targets


def report(args):
    sys.path.insert(0, HERE)
    import benchdoc

    runs_ = [dict(kv.split("=", 1) for kv in line.split())
             for line in open(args.results) if line.startswith("name=")]
    over_text, over_targets = over_section(runs_, args.package)
    for text, met, figure in over_targets:
        print("%-70s %-6s %s" % (text, "met" if met else "MISSED", figure))
    if not any(r["name"] == "pinned" for r in runs_):
        # Only the part over the installed version ran: the rest of the section stays.
        old = open(args.doc).read()
        start = old.index("## Whole update")
        end = old.find("\n## ", start + 1)
        end = len(old) if end < 0 else end + 1
        kept = old[start:end].split("### Over the installed version")[0].rstrip() + "\n\n"
        benchdoc.write_section(args.doc, "Whole update", kept + over_text)
        print("\nwritten to", args.doc, "under \"## Whole update\"")
        return
    pinned = {r["cpus"]: r["list"] for r in runs_ if r["name"] == "pinned"}
    of = lambda name, cpus: [r for r in runs_ if r["name"] == name and r["cpus"] == cpus]
    best = lambda rows, key="seconds": min(float(r[key]) for r in rows)
    manifest = dict(kv.split("=") for kv in manifest_of(args.package).split())
    packed_mb = os.path.getsize(args.package) / 2**20
    limits = {"4": 1.2, "1": 1.8}
    targets, summaries, phase_rows, over_notes = [], [], [], []
    all_ok = all(r["ok"] == "1" for r in runs_ if "ok" in r)
    for cpus in sorted(pinned, reverse=True):
        ours, native, floor = of("updater", cpus), of("native", cpus), of("floor", cpus)
        if not ours or not native:
            continue
        ratio = best(ours) / best(native)
        per_round = [float(u["seconds"]) / float(n["seconds"]) for u in ours for n in native
                     if u["round"] == n["round"]]
        ours_peak = max(int(r["peak_kb"]) for r in ours)
        floor_peak = max(int(r["peak_kb"]) for r in floor) if floor else 0
        label = "%s CPU%s" % (cpus, "" if cpus == "1" else "s")
        limit = limits.get(cpus, 1.2)
        targets.append(("whole update at most %.1fx curl -o + unzip (best times, %s)" % (limit, label),
                        ratio <= limit, "%.2fx (%.3f s / %.3f s)" % (ratio, best(ours), best(native))))
        targets.append(("peak memory at most 1.3x the floor process (%s)" % label,
                        floor_peak > 0 and ours_peak <= 1.3 * floor_peak,
                        "%.2fx (%.1f MB / %.1f MB)" % (ours_peak / max(1, floor_peak),
                                                       ours_peak / 1024, floor_peak / 1024)))
        fastest = min(ours, key=lambda r: float(r["seconds"]))
        summaries.append((label, pinned[cpus], ratio, statistics.median(per_round), fastest,
                          best(native), best(native, "download_seconds"),
                          best(native, "unpack_seconds"), ours_peak, floor_peak,
                          max(int(r["curl_kb"]) for r in native),
                          max(int(r["unzip_kb"]) for r in native)))
        over = of("updater_over", cpus)
        if over:
            over_notes.append(
                "- %s: the updater over the installed version %.3f s (its extraction %.3f s, its "
                "swap %.3f s), %.2fx of the update into an empty folder." % (
                    label, best(over), best(over, "unpack_seconds"), best(over, "swap_seconds"),
                    best(over) / best(ours)))
        phase_rows.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            label, fastest["startup_seconds"], fastest["download_seconds"],
            fastest["unpack_seconds"], fastest["swap_seconds"], fastest["finish_seconds"],
            fastest["seconds"]))
    targets.append(("every update complete, file count and bytes as packed", all_ok,
                    "yes" if all_ok else "NO"))

    print()
    for (label, cpu_list, ratio, median_ratio, fastest, native_s, curl_s, unzip_s, peak, floor_peak,
         curl_kb, unzip_kb) in summaries:
        print("%s (%s): updater %s s (start-up %s, download %s, extraction %s, swap %s, finish %s), "
              "curl + unzip %.3f s (curl %.3f + unzip %.3f); ratio %.2f, median of rounds %.2f; "
              "peak %.1f MB, floor %.1f MB" % (
                  label, cpu_list, fastest["seconds"], fastest["startup_seconds"],
                  fastest["download_seconds"], fastest["unpack_seconds"], fastest["swap_seconds"],
                  fastest["finish_seconds"], native_s, curl_s, unzip_s, ratio, median_ratio,
                  peak / 1024, floor_peak / 1024))
    for line in over_notes:
        print(line[2:])
    for text, met, figure in targets:
        print("%-70s %-6s %s" % (text, "met" if met else "MISSED", figure))

    rows = "\n".join("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.1f | %s |" % (
        r["cpus"], r["round"], {"updater": "updater", "updater_over": "updater over 1.0",
                                "native": "curl + unzip", "floor": "floor process"}[r["name"]],
        r.get("seconds", "-"), r.get("startup_seconds", "-"), r.get("download_seconds", "-"),
        r.get("unpack_seconds", "-"), r.get("swap_seconds", "-"), r.get("finish_seconds", "-"),
        int(r["peak_kb"]) / 1024, "yes" if r["ok"] == "1" else "NO")
        for r in runs_ if r["name"] != "pinned")
    notes = "\n".join(
        "- %s (CPUs %s): the updater %s s against curl + unzip %.3f s (curl %.3f s, unzip %.3f s): "
        "**%.2fx** (median of the rounds' own ratios %.2f); peak memory %.1f MB against the floor "
        "process's %.1f MB (curl %.1f MB, unzip %.1f MB)." % (
            label, cpu_list, fastest["seconds"], native_s, curl_s, unzip_s, ratio, median_ratio,
            peak / 1024, floor_peak / 1024, curl_kb / 1024, unzip_kb / 1024)
        for (label, cpu_list, ratio, median_ratio, fastest, native_s, curl_s, unzip_s, peak,
             floor_peak, curl_kb, unzip_kb) in summaries)
    section = f"""## Whole update

`bench/whole_update.sh`, run {datetime.date.today().isoformat()}: one whole update of the
extraction benchmark's reference package ({manifest['files']} files,
{int(manifest['bytes']) / 2**20:.1f} MB unpacked, {packed_mb:.1f} MB packed), served by nginx on
127.0.0.1 (CPU {args.server_cpu}), {len(of('updater', '4'))} rounds, the two taking turns to go
first: the real `KivaroUpdater.exe` under Wine and Xvfb (a copy with the launch parameter, from
its start until it deletes the package right before its finished state) against native
`curl -o` followed by native `unzip` of the same package; after each round the floor process
(`bench_peak_floor.exe`: a window, GDI+ started and one WinHTTP GET of the package, its body
thrown away). Everything of the run (Xvfb, the wineserver, the updater, curl, unzip) pinned to
the four idlest CPUs, then to the idlest one; the install directories in /dev/shm.
{benchdoc.machine()}. The machine was shared with other work.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

{notes}

The updater's fastest run in phases, seen from outside by polling every 5 ms: start-up (the
process started, the window up, the request sent) until `tmp\\install.zip` appears; the
download until it holds every byte; the extraction (the package judged whole, then unpacked
into the staging folder) until the swap's journal appears; the swap until the journal has
gone; the finish until the package is deleted.

| CPUs | start-up s | download s | extraction s | swap s | finish s | whole s |
| --- | --- | --- | --- | --- | --- | --- |
""" + "\n".join(phase_rows) + f"""

The updater applies the package all or nothing: judged whole, unpacked into a staging folder
inside the install directory, swapped in by renames and committed; over the installed version
("updater over 1.0", {len(of('updater_over', '4'))} rounds after the others: the same version
installed) every installed file is read during the download, confirmed byte for byte against
its entry and left where it is; nothing is staged or moved.

""" + "\n".join(over_notes) + f"""

Peak memory is the resident high-water mark (VmHWM; for a Wine process it counts Wine's own
libraries too). Most of the gap to curl + unzip is Wine's: its WinHTTP reads the socket 8 KB at
a time (see "Download"), and every file created goes through the one single-threaded
wineserver (see "Extraction" and "Parallel extraction").

| CPUs | round | program | seconds | start-up s | download s | extraction s | swap s | finish s | peak MB | complete |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
{rows}
"""
    benchdoc.write_section(args.doc, "Whole update", section + "\n" + over_text)
    print("\nwritten to", args.doc, "under \"## Whole update\"")


# ---- Over the installed version ----

LOG_STEPS = [("fetch", "download: "), ("download", "download complete"), ("table", "installed files: "),
             ("unpacked", "unpacking "), ("counted", "  files: "), ("swapped", "swap: "),
             ("committed", "commit: "), ("finished", "finished: "), ("cleaned", "cleanup: ")]


def log_times(path):
    """The time of the first line of each step of LOG_STEPS in the updater's log, and the lines."""
    times, lines = {}, {}
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        for line in f:
            stamp = line[:23]
            for key, text in LOG_STEPS:
                if key not in times and text in line:
                    times[key] = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()
                    lines[key] = line.split("  ", 1)[-1].strip()
    return times, lines


def wineserver_writes():
    """write_bytes of this prefix's wineserver."""
    prefix = os.environ.get("WINEPREFIX", "").encode()
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() != "wineserver":
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix + b"\0" not in f.read() + b"\0":
                    continue
            with open("/proc/%s/io" % pid) as f:
                total += int(dict(l.split(": ") for l in f.read().splitlines())["write_bytes"])
        except OSError:
            pass
    return total


def inodes(root):
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = os.stat(path).st_ino
    return out


def lay_out_old(install, old_package):
    shutil.rmtree(install, ignore_errors=True)
    os.makedirs(install)
    subprocess.run(["unzip", "-qq", "-o", old_package, "-d", install], check=True)
    subprocess.run(["sync"], check=True)


def updater_over(work, url, package_bytes, expected, old_package, rate, case, round_):
    """The real updater over the installed version 1.0, until the finished state is reported."""
    exe_dir = os.path.join(work, "updater")
    install = os.path.join(work, "install")
    shutil.rmtree(os.path.join(exe_dir, "tmp"), ignore_errors=True)
    lay_out_old(install, old_package)
    client = os.path.join(install, "Kivaro.exe")
    open(client, "wb").close()
    before = inodes(install)
    package = os.path.join(exe_dir, "tmp", "install.zip")
    log = os.path.join(exe_dir, "tmp", "update.log")
    parameter = base64.b64encode(json.dumps(
        {"url": url, "path": windows_path(install)}, separators=(",", ":")).encode()).decode()
    server_before = wineserver_writes()
    children_before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_oublock
    start = time.monotonic()
    updater = subprocess.Popen(["wine", windows_path(os.path.join(exe_dir, UPDATER)), parameter],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=exe_dir)
    finished = False
    while time.monotonic() - start < PATIENCE_SECONDS and updater.poll() is None:
        try:
            with open(log, encoding="utf-8-sig", errors="replace") as f:
                finished = "finished: " in f.read()
        except OSError:
            pass
        if finished:
            break
        time.sleep(0.05)
    after_finish = inodes(install) if finished else {}
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(updater.pid)],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "mousemove", "--window", window] +
                       [str(c) for c in FINISH_BUTTON] + ["click", "1"], capture_output=True)
    deadline = time.monotonic() + 60
    while updater.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if updater.poll() is None:
        updater.kill()
    # What the Wine process wrote, from the kernel's accounting of the children this process
    # has reaped (xdotool, reaped meanwhile, writes nothing), and what the wineserver wrote.
    process_bytes = (resource.getrusage(resource.RUSAGE_CHILDREN).ru_oublock - children_before) * 512
    server_bytes = wineserver_writes() - server_before
    times, lines = log_times(log)
    os.remove(client)
    ok = finished and tree_manifest(install) == expected and not os.path.exists(package)
    kept = sum(1 for path, ino in after_finish.items() if before.get(path) == ino)
    t = lambda a, b: times[b] - times[a] if a in times and b in times else -1
    return ("name=over_updater rate=%s case=%s round=%d ok=%d download_seconds=%.3f "
            "wait_seconds=%.3f table_to_unpacked=%.3f unpack_to_swapped=%.3f swap_to_commit=%.3f "
            "commit_to_finished=%.3f cleanup_seconds=%.3f kept_inodes=%d process_bytes=%d "
            "server_bytes=%d counts=%s table=%s" % (
                rate, case, round_, ok, t("fetch", "download"), t("download", "finished"),
                t("download", "unpacked"),
                t("unpacked", "swapped"), t("swapped", "committed"), t("committed", "finished"),
                t("finished", "cleaned"), kept, process_bytes, server_bytes,
                lines.get("counted", "?").replace("files: ", "").replace(" ", "_"),
                lines.get("table", "?").replace("installed files: ", "").replace(" ", "_")))


def native_over(work, url, expected, old_package, rate, case, round_):
    package = os.path.join(work, "native.zip")
    out = os.path.join(work, "native")
    lay_out_old(out, old_package)
    if os.path.exists(package):
        os.remove(package)
    curl = blocks_timed(["curl", "-sf", "-o", package, url])
    unzip = blocks_timed(["unzip", "-qq", "-o", package, "-d", out])
    ok = curl[0] and unzip[0] and tree_manifest(out) == expected
    shutil.rmtree(out, ignore_errors=True)
    os.remove(package)
    return ("name=over_native rate=%s case=%s round=%d ok=%d download_seconds=%.3f "
            "wait_seconds=%.3f written_bytes=%d" % (rate, case, round_, ok, curl[1], unzip[1],
                                                    curl[2] + unzip[2]))


def blocks_timed(command):
    """Success, seconds and bytes written (the kernel's 512-byte output blocks) of a command."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%O"] + command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    blocks = int(done.stderr.strip().splitlines()[-1]) if done.stderr.strip() else 0
    return done.returncode == 0, seconds, blocks * 512


def run_players(args):
    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "updater"), exist_ok=True)
    shutil.copy2(os.path.join(args.bin, UPDATER), os.path.join(work, "updater", UPDATER))
    old = os.path.join(args.packages, "reference.zip")
    for rate, base in (u.split("=", 1) for u in args.url):
        for case in ("v11-tenth", "v11-all"):
            zip_path = os.path.join(args.packages, case + ".zip")
            expected = manifest_of(zip_path)
            url = base + "/" + case + ".zip"
            for round_ in range(1, args.rounds + 1):
                order = ["updater", "native"] if round_ % 2 else ["native", "updater"]
                for name in order:
                    if name == "updater":
                        line = updater_over(work, url, os.path.getsize(zip_path), expected,
                                            old, rate, case, round_)
                    else:
                        line = native_over(work, url, expected, old, rate, case, round_)
                    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("runs")
    r.add_argument("--work", required=True)
    r.add_argument("--bin", required=True)
    r.add_argument("--url", required=True)
    r.add_argument("--package", required=True)
    r.add_argument("--rounds", type=int, default=3)
    r.add_argument("--cpus", default="1")
    o = sub.add_parser("players")
    o.add_argument("--work", required=True)
    o.add_argument("--bin", required=True)
    o.add_argument("--packages", required=True)
    o.add_argument("--url", action="append", required=True)
    o.add_argument("--rounds", type=int, default=2)
    p = sub.add_parser("report")
    p.add_argument("--results", required=True)
    p.add_argument("--package", required=True)
    p.add_argument("--doc", required=True)
    p.add_argument("--server-cpu", default="?")
    args = parser.parse_args()
    {"runs": runs, "players": run_players, "report": report}[args.command](args)


if __name__ == "__main__":
    main()
