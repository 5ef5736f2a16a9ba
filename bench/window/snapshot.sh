#!/usr/bin/env bash
# Takes a snapshot of the program's first screen: the page as drawn, without its scripts,
# with the style sheet it uses. Given to startup.sh in place of the program, the bare
# window shows the snapshot: what that screen's elements, styles, fonts and painting cost
# without the page's code, beside the program's own start.
#
# Usage: snapshot.sh <orvanta> <folder> [database]   (run on demand, not in CI), e.g.
#   bench/window/snapshot.sh build-rel/orvan-shell/orvanta /tmp/first-screen
#   bench/window/startup.sh /tmp/first-screen build-rel/bench/orvan_bare_window 9
# The program must be a build with the tests (-DORVAN_TESTS=ON), run from its build tree,
# where its pages lie beside it.
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$@"
fi
program=$2
folder=$3
database=${4:-}
pages="$(dirname "$program")/pages"
[ -x "$program" ] || { echo "snapshot.sh: $program is not a program" >&2; exit 2; }
[ -d "$pages/assets" ] || { echo "snapshot.sh: no pages beside $program (run it from its build tree)" >&2; exit 2; }
[ -z "$database" ] || [ -f "$database" ] || { echo "snapshot.sh: $database is not a database file" >&2; exit 2; }
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
export HOME="$w/home" XDG_DATA_HOME="$w/data" XDG_CONFIG_HOME="$w/config" XDG_CACHE_HOME="$w/cache" XDG_RUNTIME_DIR="$w/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$w/db" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 ORVAN_UPDATE_MANIFEST="https://127.0.0.1:9/latest.json"
export ORVAN_SELF_TEST="(() => {
  if (!performance.getEntriesByName('orvan-drawn')[0]) return 'wait';
  const copy = document.documentElement.cloneNode(true);
  for (const e of copy.querySelectorAll('script, link[rel=\"modulepreload\"]')) e.remove();
  return 'snapshot ' + encodeURIComponent('<!doctype html>' + copy.outerHTML);
})()"
target="$w/db"
if [ -n "$database" ]; then
  target="$w/$(basename "$database")"
  cp "$database" "$target"
fi
"$program" "$target" >"$w/out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'self-test: ready snapshot ' "$w/out" && break
  sleep 0.05
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
line=$(grep -o 'self-test: ready snapshot .*' "$w/out" | head -1)
[ -n "$line" ] || { echo "snapshot.sh: the program drew no first screen" >&2; exit 1; }
mkdir -p "$folder/assets"
cp "$pages"/assets/*.css "$folder/assets/"
printf '%s' "${line#self-test: ready snapshot }" | python3 -c 'import sys, urllib.parse; sys.stdout.write(urllib.parse.unquote(sys.stdin.read()))' >"$folder/index.html"
echo "snapshot.sh: $(grep -o '<[a-z]' "$folder/index.html" | wc -l) elements in $folder/index.html"
