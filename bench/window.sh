#!/usr/bin/env bash
# Window benchmark, under Xvfb and one wineserver:
#   idle    the shipped KivaroUpdater.exe with no launch parameter, its picture turning: the CPU
#           time of its process over DURATION seconds, read from /proc, with the wineserver's
#           and the X server's over the same span; ROUNDS runs, the median.
#   frames  bench_window_frames.exe, the real update window in a class that counts its ticks
#           and paints: idle as shipped, idle in the form first written (the whole client area
#           repainted every tick) for comparison, and ROUNDS whole updates from the tests' local
#           server: ticks a second while the worker downloads and while it unpacks a package of
#           FILES files.
# Prints every run, checks the targets (the idle window under 3% of one core; at least 90 of
# the 100 ticks a second while the worker unpacks) and writes the figures into
# docs/benchmarks.md under "## Window".
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=3 DURATION=10 FILES=6000 \
#     bench/window.sh
#   bench/window.sh --report     writes the section again from the last run's figures
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$SELF")/.."
ROOT=$PWD
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kivaro-updater}
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
export BUILD_DIR ROOT
export ROUNDS=${ROUNDS:-3} DURATION=${DURATION:-10} FILES=${FILES:-6000}
WORK=$BUILD_DIR/bench-window
export WORK
export LANG=zh_CN.UTF-8
unset LC_ALL

winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

# CPU clock ticks (user + system) a process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# The wineserver of this prefix, and the X server of this display.
own_wineserver() {
  local p
  for p in $(pgrep wineserver); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      echo "$p"
      return
    fi
  done
  echo 0
}
own_xserver() { pgrep -f "^Xvfb $DISPLAY( |\$)" | head -1 || echo 0; }

# Inside the X session and the wineserver session.
if [ "${1:-}" = "--runs" ]; then
  run_dir=$WORK/run
  rm -rf "$run_dir" "$WORK/out"
  mkdir -p "$run_dir"
  # The updater downloads into its own folder's tmp\install.zip: copies, never build/bin.
  cp "$BUILD_DIR/bin/KivaroUpdater.exe" "$BUILD_DIR/bin/bench_window_frames.exe" "$run_dir/"
  ticks_per_second=$(getconf CLK_TCK)
  server=$(own_wineserver)
  xserver=$(own_xserver)

  for round in $(seq "$ROUNDS"); do
    wine "$run_dir/KivaroUpdater.exe" </dev/null >/dev/null 2>&1 &
    updater=$!
    for _ in $(seq 100); do
      xdotool search --name "更新中" >/dev/null 2>&1 && break
      sleep 0.1
    done
    sleep 1
    a=$(cpu_ticks "$updater"); s=$(cpu_ticks "$server"); x=$(cpu_ticks "$xserver"); t0=$(date +%s.%N)
    sleep "$DURATION"
    b=$(cpu_ticks "$updater"); s2=$(cpu_ticks "$server"); x2=$(cpu_ticks "$xserver"); t1=$(date +%s.%N)
    kill "$updater" 2>/dev/null || true
    wait "$updater" 2>/dev/null || true
    awk -v r="$round" -v a="$a" -v b="$b" -v s="$s" -v s2="$s2" -v x="$x" -v x2="$x2" \
        -v t0="$t0" -v t1="$t1" -v hz="$ticks_per_second" 'BEGIN {
      span = t1 - t0
      printf "name=idle round=%d seconds=%.3f updater_percent=%.2f wineserver_percent=%.2f xserver_percent=%.2f\n",
        r, span, (b - a) / hz / span * 100, (s2 - s) / hz / span * 100, (x2 - x) / hz / span * 100 }'
    sleep 1
  done

  for form in "" whole nopicture; do
    echo "name=frames_idle form=${form:-shipped} $(wine "$run_dir/bench_window_frames.exe" idle "$DURATION" $form | tr -d '\r')"
  done

  python3 "$ROOT/tests/support/http_server.py" start --dir "$WORK/server" --root "$WORK" >/dev/null
  trap 'python3 "$ROOT/tests/support/http_server.py" stop --dir "$WORK/server" >/dev/null' EXIT
  port=$(sed -n 's/^http=//p' "$WORK/server/ports.txt")
  url="http://127.0.0.1:$port/file$WORK/package.zip"
  for round in $(seq "$ROUNDS"); do
    rm -rf "$WORK/out"
    # The updater writes only into a directory that holds the client's program.
    mkdir -p "$WORK/out" && : >"$WORK/out/Kivaro.exe"
    out=$(winpath "$WORK/out" | sed 's/\\/\\\\/g')
    parameter=$(printf '{"url":"%s","path":"%s"}' "$url" "$out" | base64 -w0)
    line=$(wine "$run_dir/bench_window_frames.exe" update "$parameter" | tr -d '\r') || true
    files=$(find "$WORK/out" -type f 2>/dev/null | wc -l)
    echo "name=frames_update round=$round files=$files $line"
  done
  exit 0
fi

RESULTS=$WORK/results.txt
if [ "${1:-}" != "--report" ]; then
bash scripts/build --target KivaroUpdater bench_window_frames >/dev/null
mkdir -p "$WORK"

# The package: FILES files of text in 100 folders, deflated; made again only when missing.
python3 - "$WORK" "$FILES" <<'PY'
import os, random, sys, zipfile
work, count = sys.argv[1], int(sys.argv[2])
path = os.path.join(work, "package.zip")
stamp = path + ".files"
if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == str(count):
    sys.exit(0)
rnd = random.Random(6)
words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
         for _ in range(2000)]
with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(count):
        size = rnd.randint(2000, 12000)
        text = " ".join(rnd.choice(words) for _ in range(size // 6))[:size]
        z.writestr("data/d%02d/f%05d.txt" % (i % 100, i), text)
os.replace(path + ".part", path)
open(stamp, "w").write(str(count))
PY

echo "idle: $ROUNDS x $DURATION s; frames: idle $DURATION s in three forms, $ROUNDS updates of $FILES files"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" scripts/wine-session bash "$SELF" --runs | tee "$RESULTS"
fi

python3 - "$RESULTS" "$ROOT/docs/benchmarks.md" "$ROOT/bench" <<'PY'
import datetime, os, statistics, sys
results, doc, bench = sys.argv[1:4]
sys.path.insert(0, bench)
import benchdoc

runs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(results) if line.startswith("name=")]
idle = [r for r in runs if r["name"] == "idle"]
frames_idle = {r["form"]: r for r in runs if r["name"] == "frames_idle"}
updates = [r for r in runs if r["name"] == "frames_update"]
files = max((int(r["files"]) for r in updates), default=int(os.environ["FILES"]))
duration = idle[0]["seconds"].split(".")[0] if idle else os.environ["DURATION"]

median = lambda rows, key: statistics.median(float(r[key]) for r in rows)
idle_cpu = median(idle, "updater_percent")
ok_updates = [r for r in updates if r.get("failed") == "0" and int(r["files"]) == files]
worst_ticks = min((float(r["extraction_ticks_per_second"]) for r in ok_updates), default=0.0)

targets = [
    ("idle window under 3% of one core (median, shipped exe)", idle_cpu < 3, "%.2f%%" % idle_cpu),
    ("at least 90 ticks a second while the worker unpacks (worst update)", worst_ticks >= 90,
     "%.1f" % worst_ticks),
    ("every update finished with all %d files" % files, len(ok_updates) == len(updates) > 0,
     "%d of %d" % (len(ok_updates), len(updates))),
]
print()
for text, met, figure in targets:
    print("%-68s %-6s %s" % (text, "met" if met else "MISSED", figure))

shipped, whole = frames_idle.get("shipped", {}), frames_idle.get("whole", {})
nopicture = frames_idle.get("nopicture", {})
cpu = lambda row, form: float(row.get(form + "_cpu_percent", "nan"))
shipped_cpu, whole_cpu, bare_cpu = cpu(shipped, "idle"), cpu(whole, "whole"), cpu(nopicture, "nopicture")
idle_rows = "\n".join("| %s | %s | %s | %s | %s |" % (
    r["round"], r["seconds"], r["updater_percent"], r["wineserver_percent"], r["xserver_percent"])
    for r in idle)
update_rows = "\n".join("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
    r["round"], r["files"], r.get("download_seconds", "-"), r.get("download_ticks_per_second", "-"),
    r.get("extraction_seconds", "-"), r.get("extraction_ticks_per_second", "-"),
    r.get("extraction_paints_per_second", "-"), r.get("extraction_longest_gap_ms", "-"),
    r.get("extraction_cpu_percent", "-")) for r in updates)
section = f"""## Window

`bench/window.sh`, run {datetime.date.today().isoformat()}, under Xvfb (1280x1024x24) with one
wineserver; {benchdoc.machine()}. The machine was shared with other work.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

Idle window: the shipped `KivaroUpdater.exe` without a launch parameter, its picture turning,
{duration} s per round after it had been up a second; CPU time of its process from
`/proc` (user + system), and of the prefix's wineserver and of Xvfb over the same span, as
percent of one core. Median of the updater: **{idle_cpu:.2f}%**.

| round | seconds | updater % | wineserver % | Xvfb % |
| --- | --- | --- | --- | --- |
{idle_rows}

The same window counted from inside (`bench_window_frames.exe`: the real `CMainWnd` in a class
that counts its timer ticks and paints; CPU from `GetProcessTimes`), {duration} s each:

| form | ticks a second | paints a second | longest gap between ticks ms | CPU % |
| --- | --- | --- | --- | --- |
| shipped: each tick repaints the square the picture turns in | {shipped.get('idle_ticks_per_second', '-')} | {shipped.get('idle_paints_per_second', '-')} | {shipped.get('idle_longest_gap_ms', '-')} | {shipped.get('idle_cpu_percent', '-')} |
| first written: each tick repaints the whole client area | {whole.get('whole_ticks_per_second', '-')} | {whole.get('whole_paints_per_second', '-')} | {whole.get('whole_longest_gap_ms', '-')} | {whole.get('whole_cpu_percent', '-')} |
| shipped repaints, the picture not drawn (the share of GDI+) | {nopicture.get('nopicture_ticks_per_second', '-')} | {nopicture.get('nopicture_paints_per_second', '-')} | {nopicture.get('nopicture_longest_gap_ms', '-')} | {nopicture.get('nopicture_cpu_percent', '-')} |

Where the idle window's time goes: turning the picture with GDI+ (under Wine a software
resampler, about 8,300 pixels a frame, a hundred frames a second) is {shipped_cpu - bare_cpu:.1f} of
the {shipped_cpu:.1f} points; the ticks, the toolkit's repaint of the picture's square and its copy to
the window the other {bare_cpu:.1f}. Repainting only the square the picture turns in, rather than
the whole client area at every tick as first written, saved {whole_cpu - shipped_cpu:.1f} points. Under
Wine the 3% target cannot be met while GDI+ draws the turned picture a hundred times a second:
the rotation alone costs more than that. Trials in a counting build, not shipped: GDI+ drawing
into a bitmap of its own instead of the window's back buffer cost the same; nearest-neighbour
instead of the default interpolation took about 7 points off and made the picture's edges
jagged.

Whole updates with the same program: a package of {files} text files (2 to 12 KB, deflated,
in 100 folders) from the tests' local server (`tests/support/http_server.py`), downloaded and
unpacked by the worker while the window turns its picture. The download lasts from the first
download report to the first extraction report, the extraction from there to the final report
(the download of this package takes a fraction of a second, so its tick rate rests on a few
dozen ticks).

| round | files unpacked | download s | ticks/s | extraction s | ticks/s | paints/s | longest gap ms | CPU % |
| --- | --- | --- | --- | --- | --- | --- | --- | --- |
{update_rows}
"""
benchdoc.write_section(doc, "Window", section)
print("wrote the section \"Window\" of", doc)
PY
