#!/usr/bin/env bash
# How long the program's window takes to draw its first screen, against a bare WebKitGTK
# window loading a small page from a custom scheme (bare_window). Both run under a private
# session bus and a virtual screen, fresh data folders each round; the figure is the time
# from starting the process to the first frame of the page, median of the rounds.
#
# Usage: startup.sh <orvanta> <orvan_bare_window> [rounds]   (run on demand, not in CI)
# The program reports its first frame through the self-test hook, which only a build with
# the tests has: measure a release build configured with -DORVAN_TESTS=ON.
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$@"
fi
program=$2
bare=$3
rounds=${4:-7}
if ! grep -qa ORVAN_SELF_TEST_SECONDS "$program"; then
  echo "startup.sh: $program has no self-test hook to report its first frame; build it with -DORVAN_TESTS=ON" >&2
  exit 2
fi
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
# The command runs in a process group of its own, so that its web processes go with it
# and do not weigh on the next round.
measure() {
  local w t0 out drawn pid
  w=$(fresh)
  t0=$(date +%s%3N)
  setsid "$@" "$w/db" >"$w/out" 2>&1 &
  pid=$!
  # As long as the program's self-test waits (30 s): a round dropped for being slow would
  # flatter the median.
  for _ in $(seq 1 600); do
    drawn=$(grep -o 'drawn [0-9]*' "$w/out" | head -1 | cut -d' ' -f2)
    [ -n "$drawn" ] && break
    sleep 0.05
  done
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # Until the last of the group is gone.
  for _ in $(seq 1 100); do
    pgrep -g "$pid" >/dev/null || break
    sleep 0.05
  done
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
# A round that drew nothing in time is shown as "-" and left out of the median.
shown() { local t; for t in "$@"; do printf '%s ' "${t:--}"; done; }
echo "bare window:    $(shown "${bare_times[@]}")ms, median $b ms"
echo "program window: $(shown "${program_times[@]}")ms, median $p ms"
# The figures mean little on a busy machine: say how busy it was.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
[ -n "$b" ] && [ -n "$p" ] && awk -v p="$p" -v b="$b" 'BEGIN { printf "ratio: %.2f (target 1.15 or less)\n", p / b }'
