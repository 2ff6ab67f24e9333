#!/usr/bin/env bash
# Extraction benchmark. Builds a reference package (about 200 MB in about 5,000 files over 350
# directories: half compressible text, a quarter random bytes, a quarter half-random records)
# and unpacks it in the same run with
#   ours    the updater's UnzipAllFromFile under Wine (bench_extract.exe),
#   floor   under Wine, the same directories and files created and written to their sizes with
#           no inflating, plus zlib's inflating of the same data alone (bench_extract_floor.exe),
#   unzip   native Info-ZIP unzip,
# ROUNDS times each, interleaved, ours and the floor taking turns to go first. Then the growth:
# packages of GROWTH small entries (100 to a directory, in a two-level tree), ours beside the
# floor at each size, GROWTH_ROUNDS times each (twice from 50,000 entries on). Then the update
# itself, over the reference package already in place (unpacked by native unzip beforehand):
#   staged  the installer's staged update (bench_extract.exe --staged): judged whole, unpacked
#           into staging inside the install directory, swapped in by renames and committed,
# ROUNDS times, against ours on the same package (the unpacking refuses every name it did not
# write itself, so nothing of the updater writes over installed files any more: unpacking into
# an empty folder is what the staged update is measured against). Each run starts
# from a synced disk; the best time of each counts, as other work on the machine only ever
# makes a run slower.
# Prints every run, the best times, the ratios and the peak memory, checks the targets (ours
# within 1.10x of the floor, peak memory under 16 MB, per-entry time within 1.10x of the
# floor's at every size, the staged update within 1.15x of ours on the same package, with its
# peak memory under 16 MB) and writes the figures into docs/benchmarks.md under "## Extraction".
#
# Wine programs, their wineserver and unzip share one CPU (taskset; the idlest one unless
# BENCH_CPU says), so the figures are steady. Everything unpacks into BENCH_OUT, by default a
# folder in /dev/shm: the disk's journal and the writeback of other work on the machine would
# otherwise change single runs by a fifth, and clearing 100,000 files from it takes longer than
# writing them. Packages are kept in $BUILD_DIR/bench-extraction and made again only when
# missing.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=5 GROWTH="1000 10000 100000" \
#     GROWTH_ROUNDS=3 BENCH_CPU=7 bench/extraction.sh
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
ROUNDS=${ROUNDS:-5}
GROWTH=${GROWTH:-1000 10000 100000}
GROWTH_ROUNDS=${GROWTH_ROUNDS:-3}
PACKAGES=$BUILD_DIR/bench-extraction
export BENCH_OUT=${BENCH_OUT:-/dev/shm/kivaro-bench-extraction.$$}
OUT=$BENCH_OUT
export PACKAGES ROUNDS GROWTH GROWTH_ROUNDS

# Checks what a run left in $OUT against the package's manifest, then removes it.
check_and_clear() {
  local found
  found=$(find "$OUT" -type f -printf '%s\n' | awk '{ n++; s += $1 } END { printf "files=%d bytes=%d", n, s }')
  rm -rf "$OUT"
  [ "$found" = "$(cat "$1")" ] && echo 1 || echo 0
}

# One run of one contender on one package; prints its key=value line.
run_one() {
  local name=$1 package=$2 round=$3 line
  rm -rf "$OUT"
  sync
  case $name in
    ours) line=$(wine "$BUILD_DIR/bin/bench_extract.exe" "$(winpath "$PACKAGES/$package.zip")" "$(winpath "$OUT")" | tr -d '\r') || true ;;
    staged)
      # Over the same version already installed, as an update finds it.
      unzip -qq -o "$PACKAGES/$package.zip" -d "$OUT"
      sync
      line=$(wine "$BUILD_DIR/bin/bench_extract.exe" --staged "$(winpath "$PACKAGES/$package.zip")" "$(winpath "$OUT")" | tr -d '\r') || true
      ;;
    floor) line=$(wine "$BUILD_DIR/bin/bench_extract_floor.exe" "$(winpath "$PACKAGES/$package.zip")" "$(winpath "$OUT")" | tr -d '\r') || true ;;
    unzip)
      local t0 t1 rss
      t0=$(date +%s.%N)
      rss=$( { /usr/bin/time -f '%M' unzip -qq -o "$PACKAGES/$package.zip" -d "$OUT"; } 2>&1 )
      t1=$(date +%s.%N)
      line=$(printf 'result=0 seconds=%.3f peak_ws_kb=%s peak_private_kb=0' "$(awk "BEGIN { print $t1 - $t0 }")" "$rss")
      ;;
  esac
  local t0 ok
  t0=$(date +%s)
  ok=$(check_and_clear "$PACKAGES/$package.manifest")
  echo "name=$name package=$package round=$round ok=$ok cleanup_seconds=$(( $(date +%s) - t0 )) $line"
}

# Inside the wineserver session.
if [ "${1:-}" = "--runs" ]; then
  turns() { if [ $(($1 % 2)) = 1 ]; then echo ours floor; else echo floor ours; fi; }
  for round in $(seq "$ROUNDS"); do
    for name in $(turns "$round") unzip; do run_one "$name" reference "$round"; done
  done
  for round in $(seq "$ROUNDS"); do run_one staged reference "$round"; done
  for count in $GROWTH; do
    rounds=$GROWTH_ROUNDS
    if [ "$count" -ge 50000 ] && [ "$rounds" -gt 2 ]; then rounds=2; fi
    for round in $(seq "$rounds"); do
      for name in $(turns "$round"); do run_one "$name" "growth-$count" "$round"; done
    done
  done
  exit 0
fi

bash scripts/build --target bench_extract bench_extract_floor >/dev/null
mkdir -p "$PACKAGES"
trap 'rm -rf "$OUT"' EXIT

# The CPU that was idlest over one second: other work on the machine shares whatever CPU it
# likes, and a busy one makes single runs vary a lot.
CPU=${BENCH_CPU:-$(python3 bench/idle_cpus.py 1)}

python3 bench/make_packages.py "$PACKAGES" $GROWTH

echo "unpacking into $OUT, Wine programs and unzip on CPU $CPU: reference $ROUNDS rounds; growth $GROWTH, $GROWTH_ROUNDS rounds each (at most 2 from 50000)"
RESULTS="$PACKAGES/results.txt"
START=$(date +%s)
taskset -c "$CPU" scripts/wine-session bash "$SELF" --runs | tee "$RESULTS"
ELAPSED=$(( $(date +%s) - START ))

python3 - "$RESULTS" "$PACKAGES" "$ROOT" "$ELAPSED" <<'PY'
import datetime, os, re, sys

results, packages, root, elapsed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, os.path.join(root, "bench"))
import benchdoc

doc = os.path.join(root, "docs", "benchmarks.md")
runs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(results) if line.startswith("name=")]

def of(name, package):
    return [r for r in runs if r["name"] == name and r["package"] == package]

def best(name, package):
    return min(float(r["seconds"]) for r in of(name, package))

def manifest(package):
    return dict(kv.split("=") for kv in open(os.path.join(packages, package + ".manifest")).read().split())

ref = manifest("reference")
ours, floor, unzip = best("ours", "reference"), best("floor", "reference"), best("unzip", "reference")
floor_run = min(of("floor", "reference"), key=lambda r: float(r["seconds"]))
ratio = ours / floor
peak_kb = max(int(r["peak_ws_kb"]) for r in runs if r["name"] == "ours")
peak_private_kb = max(int(r["peak_private_kb"]) for r in runs if r["name"] == "ours")
all_ok = all(r["ok"] == "1" and r["result"] == "0" for r in runs)

growth = []
for package in sorted({r["package"] for r in runs if r["package"].startswith("growth-")},
                      key=lambda p: int(p.split("-")[1])):
    n = int(package.split("-")[1])
    o, f = best("ours", package), best("floor", package)
    growth.append((n, o, f, o / n * 1000, f / n * 1000, o / f))
growth_met = all(g[5] <= 1.10 for g in growth)
staged = best("staged", "reference")
staged_ratio = staged / ours
staged_peak_kb = max(int(r["peak_ws_kb"]) for r in of("staged", "reference"))

targets = [
    ("UnzipAllFromFile within 1.10x of the floor", ratio <= 1.10, "%.3fx" % ratio),
    ("peak memory under 16 MB", peak_kb < 16 * 1024, "%.1f MB" % (peak_kb / 1024)),
    ("per-entry time within 1.10x of the floor's at every size", growth_met,
     ", ".join("%d: %.3fx" % (g[0], g[5]) for g in growth)),
    ("staged update within 1.15x of unpacking into an empty folder", staged_ratio <= 1.15,
     "%.3fx" % staged_ratio),
    ("staged update's peak memory under 16 MB", staged_peak_kb < 16 * 1024,
     "%.1f MB" % (staged_peak_kb / 1024)),
    ("every file written, count and bytes as packed", all_ok, "yes" if all_ok else "NO"),
]

print()
print("reference: %s files, %.1f MB unpacked, %.1f MB packed" % (
    ref["files"], int(ref["bytes"]) / 2**20, os.path.getsize(os.path.join(packages, "reference.zip")) / 2**20))
print("best of %d: ours %.3f s, floor %.3f s (write %s s + inflate %s s), unzip %.3f s" % (
    len(of("ours", "reference")), ours, floor, floor_run["write_seconds"], floor_run["inflate_seconds"], unzip))
print("ratio ours / floor: %.3f; ours / unzip: %.2f (floor / unzip: %.2f)" % (ratio, ours / unzip, floor / unzip))
print("peak memory of ours: %.1f MB working set (%.1f MB private)" % (peak_kb / 1024, peak_private_kb / 1024))
print("update over the installed version: staged %.3f s, against ours %.3f s, ratio %.3f" % (
    staged, ours, staged_ratio))
for n, o, f, po, pf, r in growth:
    print("growth %6d entries: ours %.3f s (%.3f ms/entry), floor %.3f s (%.3f ms/entry), ratio %.3f" % (n, o, po, f, pf, r))
for text, met, figure in targets:
    print("%-58s %-6s %s" % (text, "met" if met else "MISSED", figure))
print("run time of the measuring part: %d s" % elapsed)

rows = "\n".join("| %s | %s | %s | %s | %s | %s | %s |" % (
    r["package"], r["round"], r["name"], r["seconds"],
    "%s + %s" % (r["write_seconds"], r["inflate_seconds"]) if r["name"] == "floor" else "-",
    "%s + %s" % (r["user_seconds"], r["kernel_seconds"]) if "user_seconds" in r else "-",
    r["peak_ws_kb"]) for r in runs)
unzip_match = re.match(r"UnZip [0-9.]+", benchdoc.version(["unzip", "-v"]))
unzip_name = unzip_match.group(0) if unzip_match else "unzip"
growth_rows = "\n".join("| %d | %.3f | %.3f | %.3f | %.3f | %.3f |" % g for g in growth)
section = f"""## Extraction

`bench/extraction.sh`, run {datetime.date.today().isoformat()}: a reference package of
{ref['files']} files in 350 directories, {int(ref['bytes']) / 2**20:.1f} MB unpacked and
{os.path.getsize(os.path.join(packages, 'reference.zip')) / 2**20:.1f} MB packed (half compressible
text, a quarter random bytes, a quarter half-random records; deflate level 6), unpacked in the
same run by `UnzipAllFromFile` under Wine (`bench_extract.exe`, with a sink that answers 0 like
the installer's), by the floor under Wine (`bench_extract_floor.exe`: every directory created
once, every file created, written in 16384-byte pieces, given its time and closed, with no
archive reading and no inflating; plus zlib inflating the same data from memory) and by native
{unzip_name}, {len(of('ours', 'reference'))} rounds interleaved (ours
and the floor taking turns to go first), best time of each, everything unpacked into a folder
in `/dev/shm` (tmpfs: the disk's journal and other work's writeback made single runs on ext4
vary by a fifth). Wine programs, their wineserver and unzip pinned to the idlest CPU; the
machine was shared with other work, which only ever makes a run slower. {benchdoc.machine()}.
The measuring part took {elapsed} s.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

Best times: `UnzipAllFromFile` {ours:.3f} s, floor {floor:.3f} s (write
{floor_run['write_seconds']} s + inflate {floor_run['inflate_seconds']} s), unzip {unzip:.3f} s.
Ratio to the floor: **{ratio:.3f}**. Ratio to native unzip: {ours / unzip:.2f} (the floor's own:
{floor / unzip:.2f}): under Wine every created file costs wineserver round trips that no
extractor can avoid. The floor adds up two parts measured apart, each with its own code and
data hot in the caches; an extractor interleaves them, one 16384-byte piece inflated and one
written at a time, and walks the archive's headers besides (about 4 us an entry in minizip,
the names' checks and the resolved path about 4 us more), so a few per cent stay above it
whatever the extractor does. Peak memory (`GetProcessMemoryInfo`, peak working set) of
`UnzipAllFromFile`: {peak_kb / 1024:.1f} MB ({peak_private_kb / 1024:.1f} MB private), at every
package size measured here.

The update over the installed version (the reference package unpacked there beforehand by
native unzip, not timed), {len(of('staged', 'reference'))} rounds, against `UnzipAllFromFile`
unpacking the same package into an empty folder ({ours:.3f} s; the unpacking refuses every name
it did not write itself, so nothing of the updater writes over installed files any more): the
staged update (judged whole, unpacked into staging inside the install directory, every
installed file moved aside and the staged one moved into its place, the journal and the
backups deleted) {staged:.3f} s: ratio **{staged_ratio:.3f}**, peak memory
{staged_peak_kb / 1024:.1f} MB. The renames move no data; what the staged update adds is two
renames and one deletion per file, and the package's central directory read once more.

Growth, small entries (200 to 2,000 bytes of text), 100 to a directory in a two-level tree
(best of the rounds at each size; at most two rounds from 50,000 entries on):

| entries | ours s | floor s | ours ms/entry | floor ms/entry | ratio |
| --- | --- | --- | --- | --- | --- |
{growth_rows}

The CPU time of the process (user + kernel, from start to exit, the wineserver's share not
in it) includes, for the floor, reading the whole archive into memory and listing it.

| package | round | program | seconds | floor write + inflate | CPU user + kernel s | peak working set KB |
| --- | --- | --- | --- | --- | --- | --- |
{rows}
"""

benchdoc.write_section(doc, "Extraction", section)
print("\nwritten to", doc, "under \"## Extraction\"")
PY
