#!/usr/bin/env bash
# How long the program's window takes to draw its first screen, against a bare WebKitGTK
# window loading a small page from a custom scheme (bare_window). Both run under a private
# session bus and a virtual screen, fresh data folders each round; the figure is the time
# from starting the process to the first frame of the page, median of the rounds.
#
# Usage: startup.sh <orvanta | snapshot folder> <orvan_bare_window | another orvanta>
#                   [rounds] [database]   (run on demand, not
# in CI), e.g.
#   bench/window/startup.sh build-rel/orvan-shell/orvanta build-rel/bench/orvan_bare_window 9
# Without a database the program starts on a new empty one (the schema designer); with one,
# each round opens a fresh copy of it (a database with tables starts on the table screen).
# The program reports its first frame through the self-test hook, which only a build with
# the tests has: measure a release build configured with -DORVAN_TESTS=ON.
# Given another build of the program in place of the bare window, the two builds alternate
# round by round on the same database: the way to tell a change from the machine's drift.
# Given a snapshot folder (snapshot.sh) in place of the program, the bare window shows the
# snapshot, painted as the program paints (on the processor and without GL where there is
# no usable render node): what the screen costs without the page's code.
# Against the bare window, each round also starts the bare window painted as the program
# paints, and the program is compared with both: with the bare window as WebKit sets itself
# up (the target), and like for like, where only the program's page and start differ.
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$@"
fi
program=$2
bare=$3
rounds=${4:-7}
database=${5:-}
[ -z "$database" ] || [ -f "$database" ] || { echo "startup.sh: $database is not a database file" >&2; exit 2; }
snapshot=
[ -d "$program" ] && snapshot=$program
commands=("$bare")
[ -z "$snapshot" ] && commands+=("$program")
for command in "${commands[@]}"; do
  [ -x "$command" ] || { echo "startup.sh: $command is not a program" >&2; exit 2; }
done
[ -z "$snapshot" ] || [ -f "$snapshot/index.html" ] || { echo "startup.sh: $snapshot has no index.html (make it with snapshot.sh)" >&2; exit 2; }
against=bare
grep -qa ORVAN_SELF_TEST_SECONDS "$bare" && against=build
if [ -z "$snapshot" ] && ! grep -qa ORVAN_SELF_TEST_SECONDS "$program"; then
  echo "startup.sh: $program has no self-test hook to report its first frame; build it with -DORVAN_TESTS=ON" >&2
  exit 2
fi
export NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0 ORVAN_UPDATE_MANIFEST="https://127.0.0.1:9/latest.json"
# The program's page marks the frame in which it first shows a screen, and the moments of
# its start-up before it; they come back with the frame as "name=ms" from the page's origin.
export ORVAN_SELF_TEST="(() => {
  const m = performance.getEntriesByName('orvan-drawn')[0];
  if (!m) return 'wait';
  const at = (t) => Math.round(t);
  const n = performance.getEntriesByType('navigation')[0];
  const phases = n ? ['page=' + at(n.responseEnd)] : [];
  for (const r of performance.getEntriesByType('resource')) {
    const file = r.name.split('/').pop();
    if (/^index-.*[.]js$/.test(file)) phases.push('bundle=' + at(r.responseEnd));
  }
  for (const e of performance.getEntriesByType('mark')) {
    if (e.name.startsWith('orvan-')) phases.push(e.name.slice(6) + '=' + at(e.startTime));
  }
  for (const e of performance.getEntriesByType('paint')) phases.push(e.name + '=' + at(e.startTime));
  return 'drawn ' + Math.round(performance.timeOrigin + m.startTime) + ' origin=' + Math.round(performance.timeOrigin) + ' ' + phases.join(' ');
})()"

# Sets w to a new folder and points the round's home and data folders into it. Called in
# the round's own shell: from a command substitution the folders would not reach the program.
fresh() {
  w=$(mktemp -d)
  export HOME="$w/home" XDG_DATA_HOME="$w/data" XDG_CONFIG_HOME="$w/config" XDG_CACHE_HOME="$w/cache" XDG_RUNTIME_DIR="$w/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$w/db" && chmod 700 "$XDG_RUNTIME_DIR"
}

# One round: the milliseconds from starting the command to the drawn frame it reports; the
# page phases go to the file named by $phases_to, one round a line.
# The command runs in a process group of its own, so that its web processes go with it
# and do not weigh on the next round.
measure() {
  local w t0 drawn pid line
  fresh
  t0=$(date +%s%3N)
  local target="$w/db"
  if [ -n "$opens" ]; then
    target="$w/$(basename "$opens")"
    cp "$opens" "$target"
  fi
  setsid "$@" "$target" >"$w/out" 2>&1 &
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
  line=$(grep -o 'drawn [0-9]* origin=.*' "$w/out" | head -1)
  # The native side: from starting the process to the page's origin (its navigation start).
  [ -n "$line" ] && echo "$line" | awk -v t0="$t0" '{ sub(/origin=/, "", $3); printf "start=%d", $3 - t0; for (i = 4; i <= NF; i++) printf " %s", $i; print "" }' >>"$phases_to"
  rm -rf "$w"
  [ -n "$drawn" ] && echo $((drawn - t0))
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }

phases_file=$(mktemp) bare_phases_file=$(mktemp) like_phases_file=$(mktemp)
# The graphics driver's shader cache belongs to the computer, not to the program: a desktop
# keeps it from one start to the next. It is kept for the whole run, and a round of each
# that is not counted fills it, while the data folders are new every round. (Without a GPU
# the bare window paints through Mesa's software GL, which is slow with an empty cache.)
shaders=$(mktemp -d)
export MESA_SHADER_CACHE_DIR=$shaders
trap 'rm -rf "$phases_file" "$bare_phases_file" "$like_phases_file" "$shaders"' EXIT
program_times=() bare_times=() like_times=()
# Round 0 only fills the shader cache: its phases go nowhere and its times are dropped below.
counted() { if [ "$round" = 0 ]; then echo /dev/null; else echo "$1"; fi; }
for round in $(seq 0 "$rounds"); do
  if [ "$against" = build ]; then
    phases_to=$(counted "$bare_phases_file") opens=$database
    bare_times+=("$(measure "$bare")")
  else
    phases_to=$(counted "$bare_phases_file") opens=
    bare_times+=("$(measure "$bare" start)")
    phases_to=$(counted "$like_phases_file")
    [ -z "$snapshot" ] && like_times+=("$(measure "$bare" --paint-as-program start)")
  fi
  phases_to=$(counted "$phases_file") opens=$database
  if [ -n "$snapshot" ]; then
    program_times+=("$(measure "$bare" --paint-as-program snapshot "$snapshot")")
  else
    program_times+=("$(measure "$program")")
  fi
done
bare_times=("${bare_times[@]:1}") program_times=("${program_times[@]:1}") like_times=("${like_times[@]:1}")
b=$(printf '%s\n' "${bare_times[@]}" | grep . | median)
l=$( ((${#like_times[@]})) && printf '%s\n' "${like_times[@]}" | grep . | median)
p=$(printf '%s\n' "${program_times[@]}" | grep . | median)
# A round that drew nothing in time is shown as "-" and left out of the median.
shown() { local t; for t in "$@"; do printf '%s ' "${t:--}"; done; }
label="bare window:   "
[ "$against" = build ] && label="other build:   "
echo "$label $(shown "${bare_times[@]}")ms, median $b ms"
[ -n "$l" ] && echo "bare, as we paint: $(shown "${like_times[@]}")ms, median $l ms"
shows="program window:"
[ -n "$snapshot" ] && shows="snapshot:      "
echo "$shows $(shown "${program_times[@]}")ms, median $p ms"
# The program's phases, each the median of the rounds in ms: start is the process start to
# the page's origin, the rest count from that origin.
phases() {
  awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); if (!(kv[1] in seen)) { seen[kv[1]] = 1; order[++n] = kv[1] } v[kv[1], ++c[kv[1]]] = kv[2] } }
    END { for (k = 1; k <= n; k++) { name = order[k]; m = c[name]; delete a
            for (j = 1; j <= m; j++) a[j] = v[name, j]
            for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
            printf "  %-12s %6d\n", name, a[int((m + 1) / 2)] } }' "$1"
}
[ -s "$bare_phases_file" ] && echo "$against phases (median ms):" && phases "$bare_phases_file"
[ -s "$like_phases_file" ] && echo "bare, as we paint, phases (median ms):" && phases "$like_phases_file"
who=program
[ -n "$snapshot" ] && who=snapshot
[ -s "$phases_file" ] && echo "$who phases (median ms):" && phases "$phases_file"
# The figures mean little on a busy machine: say how busy it was.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
target=" (target 1.15 or less)"
[ "$against" = build ] && target=" (this build against the other)"
[ -n "$snapshot" ] && target=" (the screen without the page's code, against the bare window)"
[ -n "$b" ] && [ -n "$p" ] && awk -v p="$p" -v b="$b" -v t="$target" 'BEGIN { printf "ratio: %.2f%s\n", p / b, t }'
[ -n "$l" ] && [ -n "$p" ] && awk -v p="$p" -v l="$l" 'BEGIN { printf "like for like: %.2f (against the bare window painted as the program paints)\n", p / l }'
