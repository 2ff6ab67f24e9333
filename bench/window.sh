#!/usr/bin/env bash
# Window benchmark, under Xvfb and one wineserver, run twice: everything (the X server, the
# wineserver and the programs) pinned to the idlest CPU, then to the four idlest (taskset):
#   idle    the shipped KivaroUpdater.exe with no launch parameter, its picture turning, and the
#           floor bench_window_floor.exe (a bare window whose 10 ms timer invalidates and paints
#           an empty square: Wine's own cost of the designed tick), taking turns: the CPU time
#           of each process over DURATION seconds, read from /proc, with the wineserver's and
#           the X server's over the same span; ROUNDS runs each, the median.
#   frames  bench_window_frames.exe, the real update window in a class that counts its ticks
#           and paints: idle as shipped and idle with the whole client area repainted every
#           tick (on one CPU), and ROUNDS whole updates from the tests' local server: ticks a
#           second while the worker downloads and while it unpacks a package of FILES files.
# Prints every run, checks the targets (the idle window at most 1.5x the floor and under 6% of
# one core; at least 90 of the 100 ticks a second while the worker unpacks; on one CPU and on
# four) and writes the figures into docs/benchmarks.md under "## Window".
#
#   BUILD_DIR=build WINEPREFIX=~/.wine-kivaro-updater ROUNDS=3 DURATION=10 FILES=6000 \
#     bench/window.sh
#   bench/window.sh --report     writes the section again from the last run's figures
set -euo pipefail
. "$(dirname "$(realpath "$0")")/preamble.sh"
export ROUNDS=${ROUNDS:-3} DURATION=${DURATION:-10} FILES=${FILES:-6000}
WORK=$BUILD_DIR/bench-window
export WORK
export LANG=zh_CN.UTF-8
unset LC_ALL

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
  cpus=$2
  run_dir=$WORK/run
  rm -rf "$run_dir" "$WORK/out"
  mkdir -p "$run_dir"
  # The updater downloads into its own folder's tmp\install.zip: copies, never build/bin.
  cp "$BUILD_DIR/bin/KivaroUpdater.exe" "$BUILD_DIR/bin/bench_window_frames.exe" \
    "$BUILD_DIR/bin/bench_window_floor.exe" "$run_dir/"
  ticks_per_second=$(getconf CLK_TCK)
  server=$(own_wineserver)
  xserver=$(own_xserver)

  # Started, up for a second, measured for DURATION seconds, ended.
  measure_idle() {
    local program=$1 title=$2 round=$3 pid a b s s2 x x2 t0 t1
    wine "$run_dir/$program" </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      xdotool search --name "$title" >/dev/null 2>&1 && break
      sleep 0.1
    done
    sleep 1
    a=$(cpu_ticks "$pid"); s=$(cpu_ticks "$server"); x=$(cpu_ticks "$xserver"); t0=$(date +%s.%N)
    sleep "$DURATION"
    b=$(cpu_ticks "$pid"); s2=$(cpu_ticks "$server"); x2=$(cpu_ticks "$xserver"); t1=$(date +%s.%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v r="$round" -v p="$program" -v c="$cpus" -v a="$a" -v b="$b" -v s="$s" -v s2="$s2" \
        -v x="$x" -v x2="$x2" -v t0="$t0" -v t1="$t1" -v hz="$ticks_per_second" 'BEGIN {
      span = t1 - t0
      printf "name=idle cpus=%d program=%s round=%d seconds=%.3f percent=%.2f wineserver_percent=%.2f xserver_percent=%.2f\n",
        c, p, r, span, (b - a) / hz / span * 100, (s2 - s) / hz / span * 100, (x2 - x) / hz / span * 100 }'
    sleep 1
  }
  for round in $(seq "$ROUNDS"); do
    # Turns at going first, so that neither always meets the machine's drifts first.
    if [ $((round % 2)) = 1 ]; then
      measure_idle KivaroUpdater.exe "更新中" "$round"
      measure_idle bench_window_floor.exe "window floor" "$round"
    else
      measure_idle bench_window_floor.exe "window floor" "$round"
      measure_idle KivaroUpdater.exe "更新中" "$round"
    fi
  done

  if [ "$cpus" = 1 ]; then
    for form in "" whole; do
      echo "name=frames_idle form=${form:-shipped} $(wine "$run_dir/bench_window_frames.exe" idle "$DURATION" $form | tr -d '\r')"
    done
  fi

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
    echo "name=frames_update cpus=$cpus round=$round files=$files $line"
  done
  exit 0
fi

RESULTS=$WORK/results.txt
if [ "${1:-}" != "--report" ]; then
bash scripts/build --target KivaroUpdater bench_window_frames bench_window_floor >/dev/null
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

echo "on 1 CPU, then on 4: idle $ROUNDS x $DURATION s beside the floor; frames: idle $DURATION s in two forms (1 CPU), $ROUNDS updates of $FILES files"
: >"$RESULTS"
for cpus in 1 4; do
  list=$(python3 bench/idle_cpus.py "$cpus" | tr ' ' ',')
  echo "name=pinned cpus=$cpus list=$list" | tee -a "$RESULTS"
  taskset -c "$list" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    scripts/wine-session bash "$SELF" --runs "$cpus" | tee -a "$RESULTS"
done
fi

python3 - "$RESULTS" "$ROOT/docs/benchmarks.md" "$ROOT/bench" <<'PY'
import datetime, os, statistics, sys
results, doc, bench = sys.argv[1:4]
sys.path.insert(0, bench)
import benchdoc

runs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(results) if line.startswith("name=")]
pinned = {r["cpus"]: r["list"] for r in runs if r["name"] == "pinned"}
idle = [r for r in runs if r["name"] == "idle"]
frames_idle = {r["form"]: r for r in runs if r["name"] == "frames_idle"}
updates = [r for r in runs if r["name"] == "frames_update"]
files = max((int(r["files"]) for r in updates), default=int(os.environ["FILES"]))
duration = idle[0]["seconds"].split(".")[0] if idle else os.environ["DURATION"]

median = lambda rows, key: statistics.median(float(r[key]) for r in rows) if rows else float("nan")
targets, per_cpus = [], {}
for cpus in sorted(pinned):
    mine = [r for r in idle if r["cpus"] == cpus]
    updater = median([r for r in mine if r["program"] == "KivaroUpdater.exe"], "percent")
    floor = median([r for r in mine if r["program"] == "bench_window_floor.exe"], "percent")
    ratio = updater / floor if floor > 0 else float("inf")
    ok_updates = [r for r in updates if r["cpus"] == cpus and r.get("failed") == "0" and int(r["files"]) == files]
    all_updates = [r for r in updates if r["cpus"] == cpus]
    worst_ticks = min((float(r["extraction_ticks_per_second"]) for r in ok_updates), default=0.0)
    per_cpus[cpus] = (updater, floor, ratio)
    label = "%s CPU%s" % (cpus, "" if cpus == "1" else "s")
    targets += [
        ("idle window at most 1.5x the floor's CPU (medians, %s)" % label, ratio <= 1.5,
         "%.2fx (%.2f%% / %.2f%%)" % (ratio, updater, floor)),
        ("idle window under 6%% of one core (median, %s)" % label, updater < 6, "%.2f%%" % updater),
        ("at least 90 ticks a second while the worker unpacks (worst update, %s)" % label,
         worst_ticks >= 90, "%.1f" % worst_ticks),
        ("every update finished with all %d files (%s)" % (files, label),
         len(ok_updates) == len(all_updates) > 0, "%d of %d" % (len(ok_updates), len(all_updates))),
    ]
print()
for text, met, figure in targets:
    print("%-78s %-6s %s" % (text, "met" if met else "MISSED", figure))

shipped, whole = frames_idle.get("shipped", {}), frames_idle.get("whole", {})
idle_rows = "\n".join("| %s | %s | %s | %s | %s | %s | %s |" % (
    r["cpus"], r["round"], "updater" if r["program"] == "KivaroUpdater.exe" else "floor",
    r["seconds"], r["percent"], r["wineserver_percent"], r["xserver_percent"]) for r in idle)
update_rows = "\n".join("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
    r["cpus"], r["round"], r["files"], r.get("download_seconds", "-"), r.get("download_ticks_per_second", "-"),
    r.get("extraction_seconds", "-"), r.get("extraction_ticks_per_second", "-"),
    r.get("extraction_paints_per_second", "-"), r.get("extraction_longest_gap_ms", "-"),
    r.get("extraction_cpu_percent", "-")) for r in updates)
medians = "; ".join("on %s CPU%s (CPUs %s) the updater **%.2f%%**, the floor %.2f%%, **%.2fx**" % (
    c, "" if c == "1" else "s", pinned[c], u, f, q) for c, (u, f, q) in sorted(per_cpus.items()))
section = f"""## Window

`bench/window.sh`, run {datetime.date.today().isoformat()}, under Xvfb (1280x1024x24) with one
wineserver, twice: the X server, the wineserver and the programs pinned to the idlest CPU, then
to the four idlest (`taskset`, CPUs picked by `bench/idle_cpus.py` just before each run);
{benchdoc.machine()}. The machine was shared with other work.

| target | result | figure |
| --- | --- | --- |
""" + "\n".join("| %s | %s | %s |" % (t, "met" if m else "missed", f) for t, m, f in targets) + f"""

Idle window: the shipped `KivaroUpdater.exe` without a launch parameter, its picture turning,
beside the floor `bench_window_floor.exe` (a bare window of the same size whose 10 ms timer
invalidates a 94 x 94 square that its paint fills with one colour: what Wine itself charges for
the designed tick), taking turns, {duration} s per round after each had been up a second; CPU
time of the process from `/proc` (user + system), and of the prefix's wineserver and of Xvfb
over the same span, as percent of one core. Medians: {medians}.

| CPUs | round | program | seconds | program % | wineserver % | Xvfb % |
| --- | --- | --- | --- | --- | --- | --- |
{idle_rows}

Each tick of the picture's timer turns the 64 x 64 picture with plain fixed-point bilinear code
over a cached copy of what lies beneath its 94 x 94 square and copies that square alone to the
window: no invalidation, no WM_PAINT, no GDI+. The same window counted from inside
(`bench_window_frames.exe`: the real `CMainWnd` in a class that counts its timer ticks and
paints; CPU from `GetProcessTimes`), {duration} s each, on one CPU:

| form | ticks a second | paints a second | longest gap between ticks ms | CPU % |
| --- | --- | --- | --- | --- |
| shipped: each tick composes and copies the square | {shipped.get('idle_ticks_per_second', '-')} | {shipped.get('idle_paints_per_second', '-')} | {shipped.get('idle_longest_gap_ms', '-')} | {shipped.get('idle_cpu_percent', '-')} |
| each tick also repaints the whole client area | {whole.get('whole_ticks_per_second', '-')} | {whole.get('whole_paints_per_second', '-')} | {whole.get('whole_longest_gap_ms', '-')} | {whole.get('whole_cpu_percent', '-')} |

Whole updates with the same program: a package of {files} text files (2 to 12 KB, deflated,
in 100 folders) from the tests' local server (`tests/support/http_server.py`), downloaded and
unpacked by the worker while the window turns its picture. The download lasts from the first
download report to the first extraction report, the extraction from there to the final report
(the download of this package takes a fraction of a second, so its tick rate rests on a few
dozen ticks).

| CPUs | round | files unpacked | download s | ticks/s | extraction s | ticks/s | paints/s | longest gap ms | CPU % |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
{update_rows}
"""
benchdoc.write_section(doc, "Window", section)
print("wrote the section \"Window\" of", doc)
PY
