#!/bin/sh
# Runs the macro commands through orvan-exec on a new database and checks the answers by
# line, then the file itself with the sqlite3 tool: a name is stored trimmed, the step
# limit, a macro that runs itself, a run over every record that leaves its record and a
# name taken in other letter case are refused; Cal, whose role only reads items, may list
# and ask about its macros but not save or delete one. A form is then put in beside them
# with the sqlite3 tool, and a second run renames Mark: the form's button and event and
# every macro running it follow, exactly, on that table only; a delete leaves them be.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

expect 3 '{"Ok":{"response":"macro","data":{"name":"Mark","steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"},{"step":"save_record"}]}}}'
expect 4 '{"Ok":{"response":"macro","data":{"name":"Month end"'
expect 5 '"message":"a button can do 8 things, and '"'"'Nine'"'"' does 9.'
expect 6 '"key":"design.macroRunsItself","params":{"name":"Loop"}'
expect 7 '"key":"design.loopMoves"'
expect 7 'its step '"'"'Go to record'"'"' leaves the record it is on'
expect 8 '"key":"design.macroTaken","params":{"name":"mark","table":"Items"}'
expect 9 '{"Ok":{"response":"macros","data":[{"macro":{"name":"Mark","steps":[{"step":"set_field"'
expect 9 '{"macro":{"name":"Month end","steps":[{"step":"for_each_record","name":"Mark"},{"step":"show_message","formula":"\"Done\""}]},"created_at":"'
expect 10 '{"Ok":{"response":"macro_usage","data":{"forms":[],"macros":["Month end"]}}}'
expect 11 '{"Ok":{"response":"macro","data":{"name":"Stepper","steps":[{"step":"run_macro","name":"Month end"},{"step":"sort_by","field":"qty","descending":false}]}}}'
expect 12 '"response":"macro"'
# Cal.
expect 16 '"response":"macros"'
expect 17 '"key":"denied.change","params":{"table":"Items"}'
expect 18 '"key":"denied.change"'
expect 19 '{"Ok":{"response":"macro_usage","data":{"forms":[],"macros":["Month end"]}}}'
expect 20 '"key":"denied.read"'

[ "$(db "SELECT count(*) FROM _sys_macros WHERE table_ident = 'items'")" = 3 ] ||
  { echo "items should keep Mark, Month end and Stepper"; fail=1; }
[ "$(db "SELECT name FROM _sys_macros WHERE definition LIKE '{\"name\":\"Mark\",%' AND table_ident = 'items'")" = Mark ] ||
  { echo "Mark is not stored trimmed"; fail=1; }

# A form of items and one of people, as the form designer stores them.
db "INSERT INTO _sys_forms (table_ident, name, definition, updated_at) VALUES
  ('items', 'Card', '{\"name\":\"Card\",\"items\":[{\"item\":\"button\",\"label\":\"Bump\",\"at\":{\"x\":0,\"y\":0,\"w\":4,\"h\":2},\"steps\":[{\"step\":\"run_macro\",\"name\":\"Mark\"},{\"step\":\"run_macro\",\"name\":\"mark\"}]}],\"when_opened\":null,\"when_new\":\"Mark\"}', 'then'),
  ('people', 'Person', '{\"name\":\"Person\",\"items\":[{\"item\":\"button\",\"label\":\"Go\",\"at\":{\"x\":0,\"y\":0,\"w\":4,\"h\":2},\"steps\":[{\"step\":\"run_macro\",\"name\":\"Mark\"}]}],\"when_new\":\"Mark\"}', 'then');
  UPDATE _sys_macros SET updated_at = 'then'"
"$exec_bin" --db "$dir/run.crv" > "$dir/out2.jsonl" <<'LINES'
{"command":"macro_usage","args":{"table":"items","name":"Mark"}}
{"command":"save_macro","args":{"table":"items","macro":{"name":"Add one","steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"},{"step":"save_record"}]},"rename_from":" MARK "}}
{"command":"macro_usage","args":{"table":"items","name":"Add one"}}
{"command":"delete_macro","args":{"table":"items","name":" add ONE "}}
LINES
second() { sed -n "$1p" "$dir/out2.jsonl"; }
second 1 | grep -qF '{"forms":["Card"],"macros":["Month end"]}' || { echo "usage before the rename:"; second 1; fail=1; }
second 2 | grep -qF '{"Ok":{"response":"macro","data":{"name":"Add one"' || { echo "the rename:"; second 2; fail=1; }
second 3 | grep -qF '{"forms":["Card"],"macros":["Month end"]}' || { echo "usage after the rename:"; second 3; fail=1; }
second 4 | grep -qF '{"Ok":{"response":"done"}}' || { echo "the delete:"; second 4; fail=1; }

card=$(db "SELECT definition FROM _sys_forms WHERE name = 'Card'")
[ "$card" = '{"name":"Card","width":96,"items":[{"item":"button","label":"Bump","at":{"x":0,"y":0,"w":4,"h":2},"steps":[{"step":"run_macro","name":"Add one"},{"step":"run_macro","name":"mark"}]}],"when_opened":null,"when_new":"Add one"}' ] ||
  { echo "the form of items did not follow exactly: $card"; fail=1; }
[ "$(db "SELECT updated_at FROM _sys_forms WHERE name = 'Card'")" != then ] || { echo "Card kept its time"; fail=1; }
[ "$(db "SELECT updated_at FROM _sys_forms WHERE name = 'Person'")" = then ] || { echo "the form of people was written"; fail=1; }
[ "$(db "SELECT definition FROM _sys_macros WHERE name = 'Month end'")" = '{"name":"Month end","steps":[{"step":"for_each_record","name":"Add one"},{"step":"show_message","formula":"\"Done\""}]}' ] ||
  { echo "Month end did not follow"; fail=1; }
[ "$(db "SELECT updated_at FROM _sys_macros WHERE name = 'Stepper'")" = then ] || { echo "Stepper was written"; fail=1; }
[ "$(db "SELECT group_concat(table_ident || ':' || name, ',') FROM (SELECT * FROM _sys_macros ORDER BY table_ident, name)")" = 'items:Month end,items:Stepper,people:Mark' ] ||
  { echo "the macros left are not as expected"; fail=1; }
exit $fail
