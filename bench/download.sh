#!/usr/bin/env bash
# Download benchmark: a 256 MB package served by nginx on 127.0.0.1, fetched in the same run by
#   engine  the updater's HttpDownloadToFile under Wine (bench_download_engine.exe),
#   bare    the plainest WinHTTP read loop under Wine (bench_download_bare.exe), the floor,
#   curl    native curl,
#   resumed the updater's download again, from the tests' server (tests/support/http_server.py),
#           which cuts the first answer at half and then takes ranges,
# ROUNDS times each, interleaved. Prints every run, the best times, the ratios and the peak
# memory, checks the targets (engine within 1.05x of bare, a progress call for every piece,
# under 24 MB peak, the resumed download's body bytes on the wire at most 1.05x of the package,
# as the server counts what it sent) and writes the figures into docs/benchmarks.md under
# "## Download".
#
# nginx runs as this script's own process (no daemon, no master), with a config in a temp
# directory and a free port; it ends with the script. Wine programs and the wineserver share
# one CPU (taskset; the idlest one unless BENCH_CPU says), as do curl, so that the figures are
# steadier.
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=5 SIZE_MB=256 bench/download.sh
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
ROUNDS=${ROUNDS:-5}
SIZE_MB=${SIZE_MB:-256}
# The two CPUs that were idlest over one second, unless given: other work on the machine
# shares whatever CPU it likes, and a busy one makes single runs vary a lot.
read -r IDLE1 IDLE2 < <(python3 bench/idle_cpus.py 2)
CPU=${BENCH_CPU:-$IDLE1}
SERVER_CPU=${BENCH_SERVER_CPU:-$IDLE2}

# One run of one contender; prints its key=value line with name= and round= in front.
run_one() {
  local name=$1 round=$2 line target
  case $name in
    engine|bare)
      target="$WORK/out/$name.zip"
      line=$(wine "$BUILD_DIR/bin/bench_download_$name.exe" "$URL" "$WIN_OUT\\$name.zip" | tr -d '\r')
      ;;
    resumed)
      # A tag of the round's own: the server cuts only the first answer of a tag.
      target="$WORK/out/resumed.zip"
      local url="$RESUME_BASE/tag=bench-$round/ranges/etag=bench/chunk=1048576/cut=$((PACKAGE_BYTES / 2)),-/file$WORK/www/Kivaro-bench.zip"
      line=$(wine "$BUILD_DIR/bin/bench_download_engine.exe" "$url" "$WIN_OUT\\resumed.zip" | tr -d '\r')
      line="$line sent=$(awk -v tag="tag=bench-$round/" 'index($0, tag) && / -> 20[06], / { for (i = 1; i < NF; i++) if ($i == "->") n += $(i + 2) } END { print n + 0 }' "$WORK/server/server.log")"
      ;;
    curl)
      target="$WORK/out/curl.zip"
      local t0 t1 rss
      t0=$(date +%s.%N)
      rss=$( { /usr/bin/time -f '%M' curl -sf -o "$target" "$URL"; } 2>&1 )
      t1=$(date +%s.%N)
      line=$(printf 'ok=1 seconds=%.3f bytes=%s pieces=0 calls=0 zero_calls=0 peak_ws_kb=%s peak_private_kb=0' \
        "$(awk "BEGIN { print $t1 - $t0 }")" "$(stat -c %s "$target")" "$rss")
      ;;
  esac
  if ! cmp -s "$target" "$WORK/www/Kivaro-bench.zip"; then line="${line/ok=1/ok=0}"; fi
  rm -f "$target"
  echo "name=$name round=$round $line"
}

# Inside the wineserver session: every round, the three contenders one after the other.
if [ "${1:-}" = "--runs" ]; then
  for round in $(seq "$ROUNDS"); do
    for name in engine bare curl resumed; do run_one "$name" "$round"; done
  done
  exit 0
fi

bash scripts/build --target bench_download_engine bench_download_bare >/dev/null

WORK=$(mktemp -d /tmp/kivaro-bench-download.XXXXXX)
cleanup() {
  stop_nginx
  python3 "$ROOT/tests/support/http_server.py" stop --dir "$WORK/server" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/out" "$WORK/logs" "$WORK/temp"

echo "making a ${SIZE_MB} MB package..."
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom >"$WORK/www/Kivaro-bench.zip"
PACKAGE_BYTES=$(stat -c %s "$WORK/www/Kivaro-bench.zip")

PORT=$(free_port)
start_nginx "$WORK" "$SERVER_CPU" "
  access_log off;
  tcp_nopush on;
  keepalive_timeout 5;
  server { listen 127.0.0.1:$PORT; root $WORK/www; }"
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$PORT/Kivaro-bench.zip" -r 0-0 && break
  sleep 0.1
done
URL="http://127.0.0.1:$PORT/Kivaro-bench.zip"
WIN_OUT="Z:$(echo "$WORK/out" | tr / '\\')"
python3 "$ROOT/tests/support/http_server.py" start --dir "$WORK/server" --root "$WORK/www" >/dev/null
RESUME_BASE="http://127.0.0.1:$(sed -n 's/^http=//p' "$WORK/server/ports.txt")"


echo "downloading $URL ($PACKAGE_BYTES bytes), $ROUNDS rounds, Wine and curl on CPU $CPU, nginx on CPU $SERVER_CPU"
RESULTS="$WORK/results.txt"
export URL WORK WIN_OUT BUILD_DIR ROUNDS RESUME_BASE PACKAGE_BYTES
taskset -c "$CPU" scripts/wine-session bash "$SELF" --runs | tee "$RESULTS"

PYTHONPATH="$ROOT/bench" python3 - "$RESULTS" "$PACKAGE_BYTES" "$ROOT/docs/benchmarks.md" <<'PY'
import datetime, os, sys

import benchdoc

results, size, doc = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = []
for line in open(results):
    fields = dict(kv.split("=", 1) for kv in line.split())
    if "name" in fields:
        runs.append(fields)

def of(name):
    return [r for r in runs if r["name"] == name]

def best(name):
    return min(float(r["seconds"]) for r in of(name))

def mbps(seconds):
    return size / seconds / (1024 * 1024)

all_ok = all(r["ok"] == "1" for r in runs)
engine, bare, curl = best("engine"), best("bare"), best("curl")
ratio = engine / bare
# Engine over bare loop within each round, whose two runs are next to each other in time.
round_ratios = sorted(float(e["seconds"]) / float(b["seconds"])
                      for e, b in zip(of("engine"), of("bare")))
median_ratio = round_ratios[len(round_ratios) // 2] if len(round_ratios) % 2 else \
    (round_ratios[len(round_ratios) // 2 - 1] + round_ratios[len(round_ratios) // 2]) / 2
peak_kb = max(int(r["peak_ws_kb"]) for r in of("engine"))
peak_private_kb = max(int(r["peak_private_kb"]) for r in of("engine"))
bare_peak_kb = max(int(r["peak_ws_kb"]) for r in of("bare"))
curl_peak_kb = max(int(r["peak_ws_kb"]) for r in of("curl"))
# Every piece told: one growing call per piece and exactly one closing call, in every run.
every_piece = all(int(r["zero_calls"]) == 1 and int(r["calls"]) == int(r["pieces"]) + 1
                  and int(r["bytes"]) == size for r in of("engine"))
# The resumed download: what the server sent of the body over all its answers, per package.
resumed_ratio = max(int(r["sent"]) / size for r in of("resumed"))
resumes = sorted({int(r["resumes"]) for r in of("resumed")})
resumed_best = min(float(r["seconds"]) for r in of("resumed"))
pieces = [int(r["pieces"]) for r in of("engine")]
bare_reads = [int(r["pieces"]) for r in of("bare")]

targets = [
    ("HttpDownloadToFile within 1.05x of the bare WinHTTP loop", ratio <= 1.05, "%.3fx" % ratio),
    ("progress callback called for every piece", every_piece,
     "%s calls for %s pieces" % ([int(r["calls"]) for r in of("engine")], pieces)),
    ("peak memory under 24 MB", peak_kb < 24 * 1024, "%.1f MB" % (peak_kb / 1024)),
    ("every file complete and identical to the package", all_ok, "yes" if all_ok else "NO"),
    ("cut once at half and resumed: bytes received at most 1.05x of the package",
     resumed_ratio <= 1.05 and resumes == [1], "%.3fx, %s resume(s)" % (resumed_ratio, resumes)),
]

print()
print("best of %d: engine %.3f s (%.1f MB/s), bare WinHTTP %.3f s (%.1f MB/s), curl %.3f s (%.1f MB/s)"
      % (len(of("engine")), engine, mbps(engine), bare, mbps(bare), curl, mbps(curl)))
print("ratio engine / bare WinHTTP: %.3f of the best times, %.3f median of the rounds" % (ratio, median_ratio))
print("ratio engine / curl: %.2f (bare WinHTTP / curl: %.2f)" % (engine / curl, bare / curl))
print("peak memory: engine %.1f MB working set (%.1f MB private), bare loop %.1f MB, curl %.1f MB (max RSS)"
      % (peak_kb / 1024, peak_private_kb / 1024, bare_peak_kb / 1024, curl_peak_kb / 1024))
for text, met, figure in targets:
    print("%-60s %-6s %s" % (text, "met" if met else "MISSED", figure))

rows = "\n".join("| %s | %s | %s | %.1f | %s | %s | %s |" % (
    r["round"], r["name"], r["seconds"], mbps(float(r["seconds"])), r["peak_ws_kb"],
    r["pieces"] if r["name"] != "curl" else "-", r["calls"] if r["name"] in ("engine", "resumed") else "-")
    for r in runs)
section = f"""## Download

`bench/download.sh`, run {datetime.date.today().isoformat()}: a {size // (1024 * 1024)} MB package
served by nginx ({benchdoc.version(['nginx', '-v']).replace('nginx version: ', '')}) on 127.0.0.1, fetched in the same run by
`HttpDownloadToFile` under Wine (`bench_download_engine.exe`: one reference on the shared
manager, a progress callback), by a bare WinHTTP read loop under Wine (`bench_download_bare.exe`:
open, connect, send, receive, `WinHttpReadData` of 64 KB until it answers nothing, write each
piece) and by native curl, {len(of('engine'))} rounds interleaved. Wine programs, their
wineserver and curl pinned to one CPU, nginx to another. {benchdoc.machine()}.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

Best times: `HttpDownloadToFile` {engine:.3f} s ({mbps(engine):.1f} MB/s), bare WinHTTP loop
{bare:.3f} s ({mbps(bare):.1f} MB/s), curl {curl:.3f} s ({mbps(curl):.1f} MB/s).
Ratio to the bare loop: **{ratio:.3f}** of the best times; the median of the rounds' own ratios
(each round runs the two side by side) is {median_ratio:.3f}. Single runs on this shared machine
vary by 20% and more. Ratio to curl: {engine / curl:.2f} (the bare loop's own:
{bare / curl:.2f}): under Wine, WinHTTP itself reads the socket 8 KB at a time with wineserver
round trips, which no caller can change; on Windows that gap does not exist.
Cut once at half by the tests' server and resumed with a ranged request: the server sent
**{resumed_ratio:.3f}x** of the package's bytes in the worst round (the bytes the engine wrote:
the package, exactly), best time {resumed_best:.3f} s with the 1 s wait before the resume
(that server is Python, not nginx: its time is no speed figure).
Peak memory (`GetProcessMemoryInfo`, peak working set): `HttpDownloadToFile`
{peak_kb / 1024:.1f} MB ({peak_private_kb / 1024:.1f} MB private), bare loop
{bare_peak_kb / 1024:.1f} MB, curl {curl_peak_kb / 1024:.1f} MB (max RSS); loading WinHTTP alone
costs about 18 MB under Wine.

| round | program | seconds | MB/s | peak working set KB | pieces | progress calls |
| --- | --- | --- | --- | --- | --- | --- |
{rows}
"""

benchdoc.write_section(doc, "Download", section)
print("\nwritten to", doc, "under \"## Download\"")
PY
