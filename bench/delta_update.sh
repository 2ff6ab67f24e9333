#!/usr/bin/env bash
# Delta-update benchmark, in one run: the release of bench/delta_size.py (FILES files, by default
# 400: every twentieth 1-50 MB) as version 1.0 and its next release 1.1, packed with its delta by
# scripts/make-package (bench/delta_update.py make; kept in $BUILD_DIR/bench-delta and made
# again only when FILES changes), served by nginx on 127.0.0.1 behind `limit_rate 10m`; then
# ROUNDS rounds of the real updater under Wine and Xvfb, the full update and the update through
# the delta taking turns to go first, each over release 1.0 installed afresh on the disk, from
# the updater's start to its finished state. Prints the delta's bytes against the full package,
# the time and the peak memory of the two updates, the ratios and whether each target is met,
# and writes them into docs/benchmarks.md under "## Delta update".
#
# A script of its own rather than a part of whole_update.*: its release is a make-package release
# with large files and a manifest, installed with that manifest, and its server logs what each
# update fetched; the whole-update benchmark's reference tree has neither.
#
# Xvfb, the wineserver and the updater share the four idlest CPUs (taskset), nginx has one of
# its own. Not part of scripts/test.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=3 FILES=400 bench/delta_update.sh
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
ROUNDS=${ROUNDS:-3}
FILES=${FILES:-400}
RELEASE=$BUILD_DIR/bench-delta
LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
export LANG=zh_CN.UTF-8
unset LC_ALL

bash scripts/build --target KivaroUpdater bench_delta_rebuild >/dev/null
python3 bench/delta_update.py make --work "$RELEASE" --files "$FILES"

SERVER_CPU=${BENCH_SERVER_CPU:-$(python3 bench/idle_cpus.py 1)}
WORK=$(mktemp -d /dev/shm/kivaro-bench-delta.XXXXXX)
cleanup() {
  stop_nginx
  rm -rf "$WORK" "$RELEASE/updater" "$RELEASE/install" "$RELEASE/parts"
}
trap cleanup EXIT
PORT=$(free_port)
# Kept beside the results, so that the report can be written again from both.
ACCESS_LOG=$BUILD_DIR/bench-delta-access.log
: >"$ACCESS_LOG"
start_nginx "$WORK" "$SERVER_CPU" "
  log_format sent '\$request_uri \$status \$body_bytes_sent';
  access_log $ACCESS_LOG sent;
  server { listen 127.0.0.1:$PORT; root $RELEASE/packages; limit_rate 10m; }"
URL="http://127.0.0.1:$PORT"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$URL/1.0.zip?run=probe" && break; sleep 0.1; done

CPUS=$(python3 bench/idle_cpus.py "$(nproc)" | tr ' ' '\n' | grep -vx "$SERVER_CPU" | head -4 | paste -sd,)
echo "delta update: $ROUNDS rounds on CPUs $CPUS, nginx (limit_rate 10m) on CPU $SERVER_CPU, load $LOAD"
RESULTS=$BUILD_DIR/bench-delta-update.txt
taskset -c "$CPUS" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" scripts/wine-session \
  python3 "$ROOT/bench/delta_update.py" runs --work "$RELEASE" --bin "$BUILD_DIR/bin" \
  --url "$URL" --rounds "$ROUNDS" | tee "$RESULTS"
python3 bench/delta_update.py report --work "$RELEASE" --results "$RESULTS" \
  --access-log "$ACCESS_LOG" --doc "$ROOT/docs/benchmarks.md" --server-cpu "$SERVER_CPU" \
  --cpus "$CPUS" --load "$LOAD"
