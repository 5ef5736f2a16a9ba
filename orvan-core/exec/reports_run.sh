#!/bin/sh
# Runs the saved-report and pin commands through orvan-exec on a new database and checks
# the answers that matter by line, then the file itself with the sqlite3 tool: a save
# answers the tidied report and stores that text; a name a case apart is taken; a rename
# keeps the pin in its place; Cal, whose role reads people but not items, is shown no
# report or pin on items and may not pin, delete or overwrite one; every kind of run,
# with a hostile answer, and Cal refused a run that reads items through a relationship.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

stock='{"name":"Stock","table":"items","title":null,"page":{"paper":"a4","orientation":"portrait","margin_mm":50.0},"layout":{"layout":"list","columns":[{"via":null,"field":"name","heading":null,"width":12}],"group_by":null,"totals":[{"field":"qty","summary":"sum","label":null}]},"records":{"records":"all"},"sort":[],"parameters":[],"text_pt":null,"web_template":null}'
expect 3 "{\"Ok\":{\"response\":\"report\",\"data\":$stock}}"
expect 4 '"key":"design.reportTaken","params":{"name":"stock"}'
expect 5 '"response":"report"'
expect 6 '"data":[{"report":{"name":"Folk"'
expect 6 "},\"folder\":null,\"created_at\":\""
expect 6 "{\"report\":$stock,\"folder\":\"Shelf\",\"created_at\":\""
expect 8 '{"Ok":{"response":"pins","data":{"reports":["Stock","Folk"],"queries":[]}}}'
expect 9 '"key":"design.noReportToPin","params":{"name":"stock"}'
expect 10 '"data":{"name":"Goods"'
expect 11 '{"Ok":{"response":"pins","data":{"reports":["Goods","Folk"],"queries":[]}}}'
expect 12 '"a list report needs at least one column"'
expect 13 '"error":"not_found"'
# Cal.
expect 17 '"data":[{"report":{"name":"Folk"'
lacks 17 '"Goods"'
expect 18 '{"Ok":{"response":"pins","data":{"reports":["Folk"],"queries":[]}}}'
expect 19 '"key":"denied.read"'
expect 20 '"key":"denied.read"'
expect 21 '"key":"denied.change"'
expect 22 '"key":"denied.change"'
expect 23 '"key":"denied.change"'
expect 24 '{"Ok":{"response":"pins","data":{"reports":[],"queries":[]}}}'
# The host again.
expect 25 '{"Ok":{"response":"pins","data":{"reports":["Goods"],"queries":[]}}}'
expect 26 '{"Ok":{"response":"done"}}'
expect 27 '{"Ok":{"response":"pins","data":{"reports":[],"queries":[]}}}'
expect 28 '"data":[{"report":{"name":"Folk"'
lacks 28 '"Goods"'
[ "$(db "SELECT group_concat(name, ',') FROM _sys_reports")" = "Folk" ] || { echo "the reports are not as left"; fail=1; }
[ "$(db "SELECT value FROM _sys_meta WHERE key = 'pinned_reports'")" = '[]' ] || { echo "the pins are not as left"; fail=1; }
[ "$(db "SELECT json_extract(definition, '\$.layout.kind') FROM _sys_reports")" = "pie" ] || { echo "the stored chart does not read"; fail=1; }
# Runs, checked against the same file read by the sqlite3 tool.
oslo=$(db "SELECT count(*) FROM people WHERE city = 'Oslo'")
expect 32 "{\"key\":{\"type\":\"text\",\"value\":\"Oslo\"},\"rows\":[[{\"type\":\"text\",\"value\":\"Ann\"}],[{\"type\":\"text\",\"value\":\"Cy\"}]],\"count\":$oslo,"
expect 32 "\"total_rows\":$(db "SELECT count(*) FROM people"),"
qty=$(db "SELECT i.qty FROM people p LEFT JOIN items i ON i._id = p._id WHERE p.name = 'Bob'")
expect 33 "[{\"type\":\"text\",\"value\":\"Bob\"},{\"type\":\"integer\",\"value\":$qty}]"
expect 33 '[{"type":"text","value":"Cy"},{"type":"null"}]'
expect 34 "\"grand_total\":{\"type\":\"integer\",\"value\":$(db "SELECT count(name) FROM people")}"
expect 35 "\"chart\":{\"labels\":[{\"type\":\"text\",\"value\":\"Oslo\"},{\"type\":\"text\",\"value\":\"Rome\"}],\"figures\":[{\"type\":\"integer\",\"value\":$oslo},"
expect 36 '"total_rows":0,"listed_rows":0'
expect 36 "\"answers\":[{\"type\":\"text\",\"value\":\"x' OR '1'='1\"}]"
# Cal reads people but not items.
expect 37 '"response":"ran"'
expect 38 '"key":"denied.read"'
expect 39 '"key":"denied.read"'
exit $fail
