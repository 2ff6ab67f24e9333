#!/usr/bin/env bash
# Whole-update benchmark: the extraction benchmark's reference package (about 140 MB packed,
# 5,000 files) served by nginx on 127.0.0.1, updated in the same run by
#   updater  the real KivaroUpdater.exe under Wine and Xvfb, started with the launch parameter,
#            until it has downloaded, unpacked and deleted the package,
#   native   native `curl -o` followed by native `unzip` of the same package,
# ROUNDS times each, taking turns to go first (bench/whole_update.py), and after each round the
# floor of the peak memory (bench_peak_floor.exe: a window, GDI+ and one WinHTTP GET of the
# package). All of it twice: on the four idlest CPUs, then on the idlest one. Prints every run,
# the updater's phases (start-up, download, extraction, swap, finish), the ratios and the peak
# memory of each, checks the targets and writes them into docs/benchmarks.md under
# "## Whole update".
#
# Then the case players live (PARTS: "empty over" by default; "over" alone skips the above):
# the reference tree installed as version 1.0 on a disk file system ($BUILD_DIR, where the
# bytes written show in the kernel's accounting; on tmpfs they stay 0), and version 1.1 with a
# tenth of its files changed, then with every file changed (bench/make_packages.py --versions),
# fetched from nginx unlimited and behind its limit_rate of 10 MB/s: the updater against
# `curl -o` + `unzip -o` over the same tree, OVER_ROUNDS times each, on the four idlest CPUs:
# the wait after the last byte, the updater's phases from its log, the bytes written.
#
# The package is the one bench/extraction.sh keeps in $BUILD_DIR/bench-extraction; when it is
# missing, bench/make_packages.py makes it (the reference package only). Xvfb, the
# wineserver, the updater, curl and unzip share the run's CPUs (taskset), nginx has one of its
# own; the install directories are in /dev/shm.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=3 bench/whole_update.sh
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
ROUNDS=${ROUNDS:-3}
OVER_ROUNDS=${OVER_ROUNDS:-2}
PARTS=${PARTS:-empty over}
PACKAGES=$BUILD_DIR/bench-extraction
PACKAGE=$PACKAGES/reference.zip
export LANG=zh_CN.UTF-8
unset LC_ALL

bash scripts/build --target KivaroUpdater bench_peak_floor >/dev/null

if [ ! -f "$PACKAGE" ] || [ ! -f "$PACKAGES/reference.manifest" ] ||
   { [[ $PARTS == *over* ]] && [ ! -f "$PACKAGES/v11-all.manifest" ]; }; then
  echo "making the packages with bench/make_packages.py"
  mkdir -p "$PACKAGES"
  python3 bench/make_packages.py "$PACKAGES" --versions
fi

# nginx's CPU: the idlest one now; the runs take the idlest of the others when they start.
SERVER_CPU=${BENCH_SERVER_CPU:-$(python3 bench/idle_cpus.py 1)}

WORK=$(mktemp -d /dev/shm/kivaro-bench-whole.XXXXXX)
DISK_WORK=$(mktemp -d "$BUILD_DIR/bench-whole-disk.XXXXXX")
cleanup() {
  stop_nginx
  rm -rf "$WORK" "$DISK_WORK"
}
trap cleanup EXIT
PORT=$(free_port)
LIMITED_PORT=$(free_port)
start_nginx "$WORK/nginx" "$SERVER_CPU" "
  access_log off;
  server { listen 127.0.0.1:$PORT; root $PACKAGES; }
  server { listen 127.0.0.1:$LIMITED_PORT; root $PACKAGES; limit_rate 10000000; }"
URL="http://127.0.0.1:$PORT/reference.zip"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$URL" && break; sleep 0.1; done

echo "whole update of $PACKAGE ($(stat -c %s "$PACKAGE") bytes), $ROUNDS rounds on 4 CPUs, then on 1, nginx on CPU $SERVER_CPU"
RESULTS=$BUILD_DIR/bench-whole-update.txt
: >"$RESULTS"
for cpus in $([[ $PARTS == *empty* ]] && echo 4 1); do
  list=$(python3 bench/idle_cpus.py "$(nproc)" | tr ' ' '\n' | grep -vx "$SERVER_CPU" | head -"$cpus" | paste -sd,)
  echo "name=pinned cpus=$cpus list=$list" | tee -a "$RESULTS"
  taskset -c "$list" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" scripts/wine-session \
    python3 "$ROOT/bench/whole_update.py" runs --work "$WORK" --bin "$BUILD_DIR/bin" --url "$URL" \
    --package "$PACKAGE" --rounds "$ROUNDS" --cpus "$cpus" | tee -a "$RESULTS"
done
if [[ $PARTS == *over* ]]; then
  list=$(python3 bench/idle_cpus.py "$(nproc)" | tr ' ' '\n' | grep -vx "$SERVER_CPU" | head -4 | paste -sd,)
  echo "name=pinned_over cpus=4 list=$list" | tee -a "$RESULTS"
  taskset -c "$list" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" scripts/wine-session \
    python3 "$ROOT/bench/whole_update.py" players --work "$DISK_WORK" --bin "$BUILD_DIR/bin" \
    --packages "$PACKAGES" --url "10MB/s=http://127.0.0.1:$LIMITED_PORT" \
    --url "unlimited=http://127.0.0.1:$PORT" --rounds "$OVER_ROUNDS" | tee -a "$RESULTS"
fi
python3 "$ROOT/bench/whole_update.py" report --results "$RESULTS" --package "$PACKAGE" \
  --doc "$ROOT/docs/benchmarks.md" --server-cpu "$SERVER_CPU"
