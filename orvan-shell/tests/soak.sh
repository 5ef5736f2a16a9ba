#!/usr/bin/env bash
# A window that lives for hours: the real program under a private session bus and a virtual
# screen answers 20,000 sequential `execute` calls of its page, each one waited for before
# the next, the way the pages call it. The program's main loop must stay free throughout;
# the run is bounded, so a window that stops answering fails instead of hanging.
#
# Usage: soak.sh <orvanta built with tests> [calls]   (SOAK_SECONDS bounds the run, 420 s by
# default; run on demand: a sanitised build takes minutes for 20,000 calls)
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$@"
fi
program=$2
calls=${3:-20000}
limit=${SOAK_SECONDS:-420}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/private_home.sh"
export ORVAN_SELF_TEST_SECONDS=$((limit - 10))
# Started once the page shows its database; answers "wait" until every call is answered.
export ORVAN_SELF_TEST="(() => {
  const s = window.orvanSoak;
  if (s === undefined) {
    const db = document.querySelector('[data-test=sidebar-database] .truncate');
    if (!db || db.textContent.trim() !== 'My Database') return 'wait';
    window.orvanSoak = { done: 0, problem: null, started: Date.now() };
    (async () => {
      const body = JSON.stringify({ command: { command: 'list_tables' } });
      for (let i = 0; i < $calls; i++) {
        const text = await (await fetch('ipc/execute', { method: 'POST', body })).text();
        if (!text.startsWith('{\"ok\":')) { window.orvanSoak.problem = 'call ' + i + ' answered ' + text; return; }
        window.orvanSoak.done = i + 1;
      }
    })().catch((e) => { window.orvanSoak.problem = String(e); });
    return 'wait';
  }
  if (s.problem) return s.problem;
  return s.done === $calls ? 'ok ' + s.done + ' calls in ' + (Date.now() - s.started) + ' ms' : 'wait';
})()"

started=$(date +%s)
timeout -s KILL "$limit" "$program" "$work/db" >"$work/log" 2>&1 &
pid=$!
result=""
while kill -0 "$pid" 2>/dev/null; do
  result=$(grep -m1 "self-test: ready" "$work/log" || true)
  [ -n "$result" ] && break
  sleep 1
done
echo "soak: ${result:-no answer} ($(( $(date +%s) - started ))s)"
kill -USR1 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
case "$result" in
  "Orvanta self-test: ready ok $calls calls"*) exit 0 ;;
  *) tail -20 "$work/log"; exit 1 ;;
esac
