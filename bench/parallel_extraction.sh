#!/usr/bin/env bash
# Parallel extraction benchmark: the extraction benchmark's reference package (bench/extraction.sh
# keeps it in $BUILD_DIR/bench-extraction; bench/make_packages.py makes it when missing) unpacked
# into an empty folder, as into the staging folder, in the same run by
#   single    the single-threaded UnzipAllFromFile (bench_extract.exe),
#   parallel  UnzipAllInParallel with as many workers as the installer takes, min(4, CPUs), on the
#             one open package (bench_extract.exe --workers 0),
# ROUNDS times each, taking turns to go first, first with everything (the wineserver and the
# programs) on the four idlest CPUs, then on the idlest one. Best time of each; prints every
# run, checks the targets (on four CPUs the parallel run at most 0.6x of the single-threaded
# one, its peak memory under 16 MB, every file as packed) and writes the figures into
# docs/benchmarks.md under "## Parallel extraction". Everything unpacks into /dev/shm.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=5 bench/parallel_extraction.sh
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
ROUNDS=${ROUNDS:-5}
PACKAGES=$BUILD_DIR/bench-extraction
OUT=/dev/shm/kivaro-bench-parallel.$$
export PACKAGES ROUNDS OUT

if [ "${1:-}" = "--runs" ]; then
  cpus=$2
  for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) = 1 ]; then order="single parallel"; else order="parallel single"; fi
    for name in $order; do
      rm -rf "$OUT"
      sync
      mode=()
      [ "$name" = parallel ] && mode=(--workers 0)
      line=$(wine "$BUILD_DIR/bin/bench_extract.exe" "${mode[@]}" "$(winpath "$PACKAGES/reference.zip")" "$(winpath "$OUT")" | tr -d '\r') || true
      found=$(find "$OUT" -type f -printf '%s\n' | awk '{ n++; s += $1 } END { printf "files=%d bytes=%d", n, s }')
      ok=0
      [ "$found" = "$(cat "$PACKAGES/reference.manifest")" ] && ok=1
      rm -rf "$OUT"
      echo "name=$name cpus=$cpus round=$round ok=$ok $line"
    done
  done
  exit 0
fi

bash scripts/build --target bench_extract >/dev/null
if [ ! -f "$PACKAGES/reference.zip" ] || [ ! -f "$PACKAGES/reference.manifest" ]; then
  mkdir -p "$PACKAGES"
  python3 bench/make_packages.py "$PACKAGES"
fi
trap 'rm -rf "$OUT"' EXIT
RESULTS=$PACKAGES/parallel-results.txt
: >"$RESULTS"
for cpus in 4 1; do
  list=$(python3 bench/idle_cpus.py "$cpus" | tr ' ' ',')
  echo "name=pinned cpus=$cpus list=$list" | tee -a "$RESULTS"
  taskset -c "$list" scripts/wine-session bash "$SELF" --runs "$cpus" | tee -a "$RESULTS"
done

python3 - "$RESULTS" "$ROOT" <<'PY'
import datetime, os, sys
results, root = sys.argv[1:3]
sys.path.insert(0, os.path.join(root, "bench"))
import benchdoc

runs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(results) if line.startswith("name=")]
pinned = {r["cpus"]: r["list"] for r in runs if r["name"] == "pinned"}
of = lambda name, cpus: [r for r in runs if r["name"] == name and r["cpus"] == cpus]
best = lambda rows: min(float(r["seconds"]) for r in rows)
figures = {}
for cpus in pinned:
    single, parallel = best(of("single", cpus)), best(of("parallel", cpus))
    figures[cpus] = (single, parallel, parallel / single, of("parallel", cpus)[0]["workers"])
peak_kb = max(int(r["peak_ws_kb"]) for r in runs if r["name"] == "parallel")
all_ok = all(r["ok"] == "1" and r["result"] == "0" for r in runs if "result" in r)
single4, parallel4, ratio4, workers4 = figures["4"]
targets = [
    ("on 4 CPUs the parallel run at most 0.6x of the single-threaded one", ratio4 <= 0.6,
     "%.3fx (%.3f s / %.3f s, %s workers)" % (ratio4, parallel4, single4, workers4)),
    ("peak memory of the parallel run under 16 MB", peak_kb < 16 * 1024, "%.1f MB" % (peak_kb / 1024)),
    ("every file written, count and bytes as packed", all_ok, "yes" if all_ok else "NO"),
]
print()
for cpus, (s, p, q, w) in sorted(figures.items()):
    print("%s CPU(s) (%s): single %.3f s, parallel %.3f s with %s workers, ratio %.3f" % (cpus, pinned[cpus], s, p, w, q))
for text, met, figure in targets:
    print("%-70s %-6s %s" % (text, "met" if met else "MISSED", figure))
single1, parallel1, ratio1, workers1 = figures.get("1", (0, 0, 0, "?"))
rows = "\n".join("| %s | %s | %s | %s | %s | %s + %s | %s |" % (
    r["cpus"], r["round"], r["name"], r.get("workers", "-"), r["seconds"], r["user_seconds"],
    r["kernel_seconds"], r["peak_ws_kb"]) for r in runs if "seconds" in r)
section = f"""## Parallel extraction

`bench/parallel_extraction.sh`, run {datetime.date.today().isoformat()}: the extraction benchmark's
reference package unpacked into an empty folder (as into the staging folder) by the
single-threaded `UnzipAllFromFile` and by `UnzipAllInParallel` with as many workers as the
installer takes (min(4, CPUs)) on the one open package, {len(of('single', '4'))} rounds each,
taking turns to go first, the wineserver and the program pinned first to the four idlest CPUs
({pinned.get('4', '?')}), then to the idlest one ({pinned.get('1', '?')}); best time of each,
into `/dev/shm`. {benchdoc.machine()}. The machine was shared with other work.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

On four CPUs: single-threaded {single4:.3f} s, parallel {parallel4:.3f} s: **{ratio4:.3f}x**. On one
CPU (one worker: the parallel form then runs on the calling thread alone): single-threaded
{single1:.3f} s, parallel {parallel1:.3f} s ({ratio1:.3f}x). Under Wine every file the workers create
and close goes through the one wineserver, which serves one request at a time: the workers
overlap their inflating and their writes with each other's requests, not the requests
themselves.

| CPUs | round | run | workers | seconds | CPU user + kernel s | peak working set KB |
| --- | --- | --- | --- | --- | --- | --- |
{rows}
"""
benchdoc.write_section(os.path.join(root, "docs", "benchmarks.md"), "Parallel extraction", section)
print("\nwritten under \"## Parallel extraction\"")
PY
