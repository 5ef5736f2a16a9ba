#!/usr/bin/env bash
# The real program under a private session bus and a virtual screen: it starts on a new
# database, shows the entry page (a screenshot is kept), keeps the database's lock while
# open, hands a second start over to the first process, closes its window through the
# close handshake when asked (SIGUSR1), and releases the lock. SIGTERM, SIGINT and SIGHUP
# end it just as cleanly. Without a usable session bus, two starts each run alone and the
# journal says why.
#
# Usage: smoke.sh <orvanta> <folder for the screenshot>
# A build without the tests (a release build) has no self-test hook: it counts as ready
# once its window is shown and it holds the database's lock, and the run without a bus,
# which reads the journal through the hook, is left out.
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  # Again, inside a private session bus and a virtual screen.
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$0" --inside "$@"
fi
program=$2
out=$3
mkdir -p "$out"
work=$(mktemp -d)
trap '[ -n "${KEEP_SMOKE:-}" ] || rm -rf "$work"' EXIT

. "$(dirname "$0")/private_home.sh"
# Ready once the page shows the database it opened; any refusal it shows fails at once.
export ORVAN_SELF_TEST="(() => {
  const db = document.querySelector('[data-test=sidebar-database] .truncate');
  if (db && db.textContent.trim() === 'My Database') return 'ok';
  const problem = document.querySelector('[role=alert]');
  return problem ? 'shows: ' + problem.textContent : 'wait';
})()"

# The self-test hook is compiled into test builds only; its name is in the program then.
hooked() { grep -qa ORVAN_SELF_TEST_SECONDS "$program"; }

# Waits for the program `pid`, writing to `log`, to be ready on the database `db`; says
# how it went: "Orvanta self-test: ready ok" from the hook, "window shown" without it.
ready_on() {
  local log=$1 pid=$2 db=$3
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    if hooked; then
      grep -q "self-test: ready" "$log" && { grep "self-test: ready" "$log"; return; }
    elif xwininfo -root -tree 2>/dev/null | grep -q '"Orvanta' && ! flock -n "$db.lock" true; then
      sleep 3  # the page, given time to load
      echo "window shown"
      return
    fi
    sleep 0.2
  done
}
expected_ready() { if hooked; then echo "Orvanta self-test: ready ok"; else echo "window shown"; fi; }

run() {
  local db="$work/db/My Database.crv"
  "$program" "$work/db" >"$work/first.log" 2>&1 &
  local pid=$!
  local ready
  ready=$(ready_on "$work/first.log" "$pid" "$db")
  sleep 0.5
  import -window root "$out/smoke.png"
  echo "smoke: $ready"
  [ "$ready" = "$(expected_ready)" ] || { cat "$work/first.log"; kill "$pid"; return 1; }
  if flock -n "$db.lock" true; then echo "smoke: the open database's lock is not held"; kill "$pid"; return 1; fi

  # A second start hands its command line over and ends without a window of its own.
  timeout 20 "$program" "orvan://table/00000000000000000000000000000000/books" >"$work/second.log" 2>&1
  local second=$?
  [ "$second" -eq 0 ] || { echo "smoke: the second start ended with $second"; cat "$work/second.log"; kill "$pid"; return 1; }
  kill -0 "$pid" || { echo "smoke: the first process ended"; return 1; }

  kill -USR1 "$pid"  # a close request, as the window's close button makes
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "smoke: the program ended with $status"; cat "$work/first.log"; return 1; }
  # A start that works says nothing alarming on the console.
  if grep -q "ERROR" "$work/first.log"; then
    echo "smoke: a start that worked printed errors:"; grep "ERROR" "$work/first.log"; return 1
  fi
  for _ in $(seq 1 50); do flock -n "$db.lock" true && { echo "smoke: closed, lock released"; return 0; }; sleep 0.1; done
  echo "smoke: the lock is still held after the program ended"
  return 1
}

# Each ending signal: the program closes its database, frees the lock and ends with 0.
ended() {
  local signal
  for signal in TERM INT HUP; do
    mkdir -p "$work/$signal"
    local db="$work/$signal/My Database.crv"
    "$program" "$work/$signal" >"$work/$signal.log" 2>&1 &
    local pid=$!
    [ "$(ready_on "$work/$signal.log" "$pid" "$db")" = "$(expected_ready)" ] ||
      { echo "smoke: not ready before SIG$signal"; cat "$work/$signal.log"; kill "$pid"; return 1; }
    kill -"$signal" "$pid"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { echo "smoke: SIG$signal ended the program with $status"; cat "$work/$signal.log"; return 1; }
    flock -n "$db.lock" true || { echo "smoke: the lock is still held after SIG$signal"; return 1; }
    [ ! -e "$db-wal" ] || { echo "smoke: the database was not closed on SIG$signal"; return 1; }
  done
  echo "smoke: SIGTERM, SIGINT and SIGHUP each closed the database and ended the program"
}

# Without a session bus: each start runs on its own, and the journal (read through the
# diagnostics report, as a user would send it) says one program per computer is not kept.
alone() {
  hooked || { echo "smoke: no self-test hook in this build: the run without a bus is left out"; return 0; }
  local script="(() => {
    if (location.protocol !== 'orvanta-app:') return 'wait';
    if (!window.orvanNoBus) {
      window.orvanNoBus = 'wait';
      fetch('ipc/diagnostics_report', { method: 'POST', body: '{}' }).then((answer) => answer.text()).then(
        (text) => {
          const envelope = JSON.parse(text);
          window.orvanNoBus = typeof envelope.ok === 'string' && envelope.ok.includes(
            'one program per computer is not kept: no session bus this program can use') ? 'ok' : 'the journal lacks the line';
        },
        (e) => { window.orvanNoBus = 'failed: ' + e; });
    }
    return window.orvanNoBus;
  })()"
  mkdir -p "$work/alone1" "$work/alone2" "$work/nobus"
  local pids=() n
  for n in 1 2; do
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/nobus/none" XDG_RUNTIME_DIR="$work/nobus" \
      ORVAN_SELF_TEST="$script" "$program" "$work/alone$n" >"$work/alone$n.log" 2>&1 &
    pids+=($!)
  done
  local ok=0
  for _ in $(seq 1 150); do
    ok=0
    for n in 1 2; do grep -q "self-test: ready ok" "$work/alone$n.log" && ok=$((ok + 1)); done
    [ "$ok" -eq 2 ] && break
    sleep 0.2
  done
  for n in 1 2; do kill -USR1 "${pids[$((n - 1))]}" 2>/dev/null; done
  for n in 1 2; do wait "${pids[$((n - 1))]}" 2>/dev/null; done
  if [ "$ok" -ne 2 ]; then
    echo "smoke: without a bus the two starts did not both run alone"
    cat "$work/alone1.log" "$work/alone2.log"
    return 1
  fi
  echo "smoke: without a bus both starts ran alone and the journal says so"
}

run && ended && alone
