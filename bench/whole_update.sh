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
# The package is the one bench/extraction.sh keeps in $BUILD_DIR/bench-extraction; when it is
# missing, bench/make_packages.py makes it (the reference package only). Xvfb, the
# wineserver, the updater, curl and unzip share the run's CPUs (taskset), nginx has one of its
# own; the install directories are in /dev/shm.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=3 bench/whole_update.sh
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
ROUNDS=${ROUNDS:-3}
PACKAGES=$BUILD_DIR/bench-extraction
PACKAGE=$PACKAGES/reference.zip
export LANG=zh_CN.UTF-8
unset LC_ALL

bash scripts/build --target KivaroUpdater bench_peak_floor >/dev/null

if [ ! -f "$PACKAGE" ] || [ ! -f "$PACKAGES/reference.manifest" ]; then
  echo "making the reference package with bench/make_packages.py"
  mkdir -p "$PACKAGES"
  python3 bench/make_packages.py "$PACKAGES"
fi

# nginx's CPU: the idlest one now; the runs take the idlest of the others when they start.
SERVER_CPU=${BENCH_SERVER_CPU:-$(python3 bench/idle_cpus.py 1)}

WORK=$(mktemp -d /dev/shm/kivaro-bench-whole.XXXXXX)
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/temp"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx/temp/body;
  proxy_temp_path $WORK/nginx/temp/proxy;
  fastcgi_temp_path $WORK/nginx/temp/fastcgi;
  uwsgi_temp_path $WORK/nginx/temp/uwsgi;
  scgi_temp_path $WORK/nginx/temp/scgi;
  types { application/zip zip; }
  server { listen 127.0.0.1:$PORT; root $PACKAGES; }
}
EOF
taskset -c "$SERVER_CPU" nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" \
  -e "$WORK/nginx/logs/error.log" &
NGINX_PID=$!
URL="http://127.0.0.1:$PORT/reference.zip"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$URL" && break; sleep 0.1; done

echo "whole update of $PACKAGE ($(stat -c %s "$PACKAGE") bytes), $ROUNDS rounds on 4 CPUs, then on 1, nginx on CPU $SERVER_CPU"
RESULTS=$BUILD_DIR/bench-whole-update.txt
: >"$RESULTS"
for cpus in 4 1; do
  list=$(python3 bench/idle_cpus.py "$(nproc)" | tr ' ' '\n' | grep -vx "$SERVER_CPU" | head -"$cpus" | paste -sd,)
  echo "name=pinned cpus=$cpus list=$list" | tee -a "$RESULTS"
  taskset -c "$list" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" scripts/wine-session \
    python3 "$ROOT/bench/whole_update.py" runs --work "$WORK" --bin "$BUILD_DIR/bin" --url "$URL" \
    --package "$PACKAGE" --rounds "$ROUNDS" --cpus "$cpus" | tee -a "$RESULTS"
done
python3 "$ROOT/bench/whole_update.py" report --results "$RESULTS" --package "$PACKAGE" \
  --doc "$ROOT/docs/benchmarks.md" --server-cpu "$SERVER_CPU"
