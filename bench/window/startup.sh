#!/usr/bin/env bash
# How long the program's window takes to draw its first screen, against a bare WebKitGTK
# window loading a small page from a custom scheme (bare_window). Both run under a private
# session bus and a virtual screen, fresh data folders each round; the figure is the time
# from starting the process to the first frame of the page, median of the rounds.
#
# Usage: startup.sh <orvanta> <orvan_bare_window> [rounds]   (run on demand, not in CI)
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$@"
fi
program=$2
bare=$3
rounds=${4:-7}
export NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0 ORVAN_UPDATE_MANIFEST="https://127.0.0.1:9/latest.json"
# The program's page marks the frame in which it first shows a screen.
export ORVAN_SELF_TEST="(() => {
  const m = performance.getEntriesByName('orvan-drawn')[0];
  return m ? 'drawn ' + Math.round(performance.timeOrigin + m.startTime) : 'wait';
})()"

fresh() {
  local w
  w=$(mktemp -d)
  export HOME="$w/home" XDG_DATA_HOME="$w/data" XDG_CONFIG_HOME="$w/config" XDG_CACHE_HOME="$w/cache" XDG_RUNTIME_DIR="$w/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$w/db" && chmod 700 "$XDG_RUNTIME_DIR"
  echo "$w"
}

# One round: the milliseconds from starting the command to the drawn frame it reports.
measure() {
  local w t0 out drawn pid
  w=$(fresh)
  t0=$(date +%s%3N)
  "$@" "$w/db" >"$w/out" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    drawn=$(grep -o 'drawn [0-9]*' "$w/out" | head -1 | cut -d' ' -f2)
    [ -n "$drawn" ] && break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$w"
  [ -n "$drawn" ] && echo $((drawn - t0))
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }

program_times=() bare_times=()
for _ in $(seq 1 "$rounds"); do
  bare_times+=("$(measure "$bare" start)")
  program_times+=("$(measure "$program")")
done
b=$(printf '%s\n' "${bare_times[@]}" | grep . | median)
p=$(printf '%s\n' "${program_times[@]}" | grep . | median)
echo "bare window:    ${bare_times[*]} ms, median $b ms"
echo "program window: ${program_times[*]} ms, median $p ms"
[ -n "$b" ] && [ -n "$p" ] && awk -v p="$p" -v b="$b" 'BEGIN { printf "ratio: %.2f (target 1.15 or less)\n", p / b }'
