#!/bin/sh
# Runs the app commands through orvan-exec on a new database and checks the answers by line,
# then the app tables themselves with the sqlite3 tool: names are trimmed, repeated tables
# dropped, a new app differing only in letter case from another is refused, a rename may
# change the case, a reorder must name every app once, and a dropped table leaves its apps.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

expect 3 '{"Ok":{"response":"apps","data":[{"name":"Sales","tables":["orders","customers"]}]}}'
expect 4 '{"name":"Office","tables":[]}]'
expect 5 '"key":"apps.nameTaken","params":{"name":"SALES"}'
expect 6 '"key":"apps.noSuchTable","params":{"name":"Front","table":"stock"}'
expect 7 '"data":[{"name":"sales","tables":["customers"]},{"name":"Office","tables":[]}]'
expect 8 '"key":"apps.twice","params":{"name":"Office"}'
expect 9 '"key":"apps.everyApp"'
expect 10 '"data":[{"name":"Office","tables":[]},{"name":"sales","tables":["customers"]}]'
expect 12 '"data":[{"name":"Office","tables":[]},{"name":"sales","tables":[]}]'
expect 13 "there is no app called ' Nope '"
expect 14 '"data":[{"name":"sales","tables":[]}]'

[ "$(db "SELECT group_concat(name || '=' || position) FROM _sys_apps")" = 'sales=2' ] || {
  echo "the apps are not as left: $(db "SELECT group_concat(name || '=' || position) FROM _sys_apps")"; fail=1; }
[ "$(db "SELECT count(*) FROM _sys_app_tables")" = 0 ] || {
  echo "app tables are left behind: $(db "SELECT * FROM _sys_app_tables")"; fail=1; }
exit $fail
