#!/usr/bin/env bash
# Every benchmark of the project in one go, writing docs/benchmarks.md: the per-area scripts,
# in this order, each writing its own section,
#   bench/extraction.sh    "## Extraction"    UnzipAllFromFile against its floor and native unzip,
#                                             growth from 1,000 to 100,000 entries
#   bench/parallel_extraction.sh
#                          "## Parallel extraction"
#                                             UnzipAllInParallel against UnzipAllFromFile, 4 CPUs and 1
#   bench/download.sh      "## Download"      HttpDownloadToFile against a bare WinHTTP loop and curl
#   bench/window.sh        "## Window"        the window's idle CPU beside a floor window, its frame
#                                             rate while unpacking, on 1 CPU and on 4
#   bench/whole_update.sh  "## Whole update"  the real updater against curl -o + native unzip, in
#                                             phases, on 4 CPUs and on 1, its peak beside a floor
#   bench/delta_update.sh  "## Delta update"  the update through a delta against the full update
#                                             behind limit_rate 10m: bytes, time, peak memory
# then a header with the machine it ran on and what each script took, and the sections put in
# that order (bench/run_all_report.py). A script that fails is reported and the others still
# run; the exit code is then 1.
# Takes about 20 minutes on a 15-core machine (the delta benchmark packs its release first).
# Each script's own settings (ROUNDS, ...) can be given in the environment; each script builds
# what it runs.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater bench/run_all.sh
# No -e: a benchmark that fails must not keep the others from running.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
DOC=$ROOT/docs/benchmarks.md
STARTED=$(date -u +"%Y-%m-%d %H:%M UTC")

LOG=$BUILD_DIR/bench-run_all.txt
: >"$LOG"
failed=0
for entry in extraction.sh:Extraction parallel_extraction.sh:"Parallel extraction" \
             download.sh:Download window.sh:Window whole_update.sh:"Whole update" \
             delta_update.sh:"Delta update"; do
  script=bench/${entry%%:*}
  section=${entry#*:}
  echo "[run_all] $script ($section)"
  t0=$(date +%s)
  if bash "$script"; then status=ok; else status=failed; failed=1; fi
  seconds=$(( $(date +%s) - t0 ))
  echo "[run_all] $script: $status after $seconds s"
  echo "script=$script section=$section status=$status seconds=$seconds" >>"$LOG"
done

python3 bench/run_all_report.py "$DOC" "$LOG" "$STARTED"
exit $failed
