#!/usr/bin/env bash
# Makes the README's picture: the real program under a virtual screen on a small database
# of books, its table shown in the grid. Usage: make.sh <orvanta> <orvan-exec> <out.png>
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$@"
fi
program=$2 exec_bin=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../../orvan-shell/tests/private_home.sh"
db="$work/db/Books.crv"
here=$(dirname "$0")
python3 "$here/books.py" | "$exec_bin" --db "$db" --create Books >/dev/null
id=$(sqlite3 "$db" "SELECT value FROM _sys_meta WHERE key = 'database_id'")
"$program" "$db" >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Orvanta' && break
  sleep 0.2
done
sleep 3
# A second start hands the link over to the first window, which shows the table.
timeout 20 "$program" "orvan://table/$id/books" >/dev/null 2>&1 || true
sleep 3
import -window root "$work/shot.png"
kill -USR1 "$pid"; wait "$pid" || true
# Small enough to commit: 256 colours, stripped.
convert "$work/shot.png" -strip -colors 256 PNG8:"$out"
