#!/bin/sh
# Runs the saved-find, saved-query and pin commands through orvan-exec on a new database
# and checks the answers that matter by line, then the file itself with the sqlite3 tool:
# a find with two requests and an omit counts what the same WHERE counts; a query's groups
# and totals are those of a hand-written GROUP BY; a rename keeps the pin in its place;
# and Cal, whose role reads and changes people but not items, is refused items and shown no saved
# find, query or pin of it.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

expect 5 '{"Ok":{"response":"done"}}'
expect 6 '"data":[{"name":"Oslo folk","find":{"requests":[{"criteria":[{"field":"city","test":"is"'
# Oslo or a name starting with A, less those owing under 1.00.
found=$(db "SELECT count(*) FROM people WHERE (lower(city) = 'oslo' OR name LIKE 'A%') AND NOT (amount < 100)")
expect 7 "\"total\":$found,"
[ "$found" = 3 ] || { echo "the find should find 3, sqlite3 says $found"; fail=1; }
expect 8 '{"Ok":{"response":"done"}}'
expect 9 '{"Ok":{"response":"find_usage","data":{"reports":[],"forms":[],"macros":[]}}}'
expect 11 '"columns":[{"label":"City","field_type":{"kind":"text","max_len":null},"summary":null},{"label":"Owed","field_type":{"kind":"decimal","scale":2},"summary":"sum"},{"label":"Name","field_type":{"kind":"integer"},"summary":"count"}]'
rows=$(db "SELECT group_concat(r, ',') FROM (SELECT '[{\"type\":\"text\",\"value\":\"' || city || '\"},{\"type\":\"decimal\",\"value\":\"' || printf('%.2f', sum(amount) / 100.0) || '\"},{\"type\":\"integer\",\"value\":' || count(name) || '}]' AS r FROM people GROUP BY city ORDER BY city)")
expect 11 "\"rows\":[$rows],\"truncated\":false"
expect 12 '"data":[{"name":"By city","query":{"table":"people","group_by":["city"]'
expect 16 '{"Ok":{"response":"pins","data":{"reports":[],"queries":["By city","On items"]}}}'
expect 17 '{"Ok":{"response":"query_usage","data":{"forms":[]}}}'
expect 19 '{"Ok":{"response":"pins","data":{"reports":[],"queries":["Cities","On items"]}}}'
# Cal.
expect 23 '"key":"denied.read","params":{"table":"Items"}'
expect 24 '"data":[{"name":"Oslo people"'
expect 25 '"data":[{"name":"Cities"'
lacks 25 '"On items"'
expect 26 '{"Ok":{"response":"pins","data":{"reports":[],"queries":["Cities"]}}}'
expect 27 '"key":"denied.read"'
expect 28 '"key":"denied.read"'
expect 29 '"key":"denied.change"'
expect 30 '"key":"denied.change"'
expect 31 '"key":"denied.change"'
expect 32 '"key":"denied.read"'
expect 33 '"key":"denied.read"'
expect 34 '"key":"denied.read"'
expect 35 '"response":"tabulated"'
# The host again.
expect 36 '{"Ok":{"response":"pins","data":{"reports":[],"queries":["On items"]}}}'
expect 37 '{"Ok":{"response":"done"}}'
expect 39 '{"Ok":{"response":"finds","data":[]}}'
expect 40 '"data":[{"name":"On items"'
lacks 40 '"Cities"'
[ "$(db "SELECT count(*) FROM _sys_finds")" = 0 ] || { echo "a find is left"; fail=1; }
[ "$(db "SELECT name FROM _sys_queries")" = "On items" ] || { echo "the queries are not as left"; fail=1; }
[ "$(db "SELECT value FROM _sys_meta WHERE key = 'pinned_queries'")" = '["On items"]' ] || { echo "the pins are not as left"; fail=1; }
exit $fail
