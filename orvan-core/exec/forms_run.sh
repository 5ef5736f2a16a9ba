#!/bin/sh
# Runs form saves through orvan-exec on a new database and checks the answers by line, then
# the design tables with the sqlite3 tool: a form's save refuses nine steps on a button, a
# run over every record whose macro leaves the record, an event naming no macro, an event
# that would re-trigger itself or run over every record, and a step naming a macro that is
# not there, each with its key and sentence and nothing stored; renaming a saved find, a
# saved query and a form rewrites the steps that name them in forms and macros; a join with
# a form's panel on it is deleted only with the panel taken along. A second
# run, after macros running in circles are put in with the sqlite3 tool, refuses buttons
# that run them.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

expect 8 '"message":"a button can do 8 things, and '"'"'Go'"'"' does 9.'
expect 9 '"key":"design.loopMoves"'
expect 9 '"message":"'"'"'Mark'"'"' cannot run on every record: its step '"'"'Go to record'"'"' leaves the record it is on, and a run has to stay on each record until its steps are done"'
expect 10 '"key":"design.openedNoMacro","params":{"form":"Card","name":"Nope","table":"Items"}'
expect 10 "'Card' runs 'Nope' when it opens, and 'Items' has no macro by that name"
expect 11 '"key":"design.newStartsNew","params":{"form":"Card","name":"Add"}'
expect 11 "'Add' creates a new record itself, so running it whenever a new record is created on 'Card' would never stop"
expect 12 '"key":"design.openedLoops","params":{"form":"Card","name":"Each"}'
expect 12 "'Each' runs a macro on every record found, so it cannot run whenever 'Card' opens"
expect 13 '"key":"design.noSuchMacro"'
expect 14 '{"Ok":{"response":"form","data":{"name":"Card","width":96,'
expect 14 '"when_opened":"Fine","when_new":null}}}'
expect 15 '"data":[{"form":{"name":"Card"'
expect 16 '"response":"macro"'
expect 17 '{"Ok":{"response":"done"}}'
expect 18 '{"Ok":{"response":"done"}}'
expect 19 '"response":"form"'
expect 20 '"steps":[{"step":"run_find","name":"Lowest"},{"step":"open_summary","name":"Stock count"},{"step":"for_each_record","name":"Fine"},{"step":"show_form","form":"Card 2"}]'
expect 23 '"response":"form"'
expect 24 '"key":"join.inUse"'
expect 24 '"uses.1.form":"Panels","uses.1.table":"Items"'
expect 24 '"uses.1Key":"join.use.form"'
expect 25 '{"Ok":{"response":"done"}}'

# Only the forms saved whole are stored; the renames reached every step that named them.
[ "$(db "SELECT group_concat(name, ',') FROM (SELECT name FROM _sys_forms ORDER BY name)")" = 'Card 2,Front,Panels' ] ||
  { echo "the forms stored are not Card 2, Front and Panels"; fail=1; }
[ "$(db "SELECT json_array_length(definition, '\$.items') || json_extract(definition, '\$.items[0].item') FROM _sys_forms WHERE name = 'Panels'")" = 1box ] ||
  { echo "Panels kept its panel: $(db "SELECT definition FROM _sys_forms WHERE name = 'Panels'")"; fail=1; }
[ "$(db 'SELECT count(*) FROM _sys_relationships')" = 0 ] || { echo "the join is still stored"; fail=1; }
[ "$(db "SELECT json_extract(definition, '\$.items[0].steps[0].form') FROM _sys_forms WHERE name = 'Front'")" = 'Card 2' ] ||
  { echo "Front does not show Card 2"; fail=1; }
[ "$(db "SELECT json_extract(definition, '\$.steps[0].name') || '|' || json_extract(definition, '\$.steps[1].name') FROM _sys_macros WHERE name = 'Opener'")" = 'Lowest|Stock count' ] ||
  { echo "Opener did not follow the renames: $(db "SELECT definition FROM _sys_macros WHERE name = 'Opener'")"; fail=1; }
[ "$(db "SELECT count(*) FROM _sys_forms WHERE instr(definition, '\"Low\"') + instr(definition, '\"Stock\"') + instr(definition, '\"Card\"') > 0")" = 0 ] ||
  { echo "a form still names an old name"; fail=1; }

db "INSERT INTO _sys_macros (table_ident, name, definition) VALUES
  ('items', 'Self', '{\"name\":\"Self\",\"steps\":[{\"step\":\"run_macro\",\"name\":\"Self\"}]}'),
  ('items', 'Ping', '{\"name\":\"Ping\",\"steps\":[{\"step\":\"run_macro\",\"name\":\"Pong\"}]}'),
  ('items', 'Pong', '{\"name\":\"Pong\",\"steps\":[{\"step\":\"run_macro\",\"name\":\"Ping\"}]}')"
"$exec_bin" --db "$dir/run.crv" > "$dir/out2.jsonl" <<'LINES'
{"command":"save_form","args":{"table":"items","form":{"name":"Loops","items":[{"item":"button","label":"Go","at":{"x":1,"y":1,"w":8,"h":2},"steps":[{"step":"run_macro","name":"Self"}]}]},"rename_from":null}}
{"command":"save_form","args":{"table":"items","form":{"name":"Loops","items":[{"item":"button","label":"Go","at":{"x":1,"y":1,"w":8,"h":2},"steps":[{"step":"run_macro_if","when":"Qty > 1","then":"Fine","otherwise":"Ping"}]}]},"rename_from":null}}
LINES
second() { sed -n "$1p" "$dir/out2.jsonl"; }
second 1 | grep -qF "\"key\":\"design.macroRunsItself\",\"params\":{\"name\":\"Self\"}" ||
  { echo "a button running Self:"; second 1; fail=1; }
second 2 | grep -qF "'Ping' runs 'Pong', which runs 'Ping', so it would never stop" ||
  { echo "a button running Ping:"; second 2; fail=1; }
second 2 | grep -qF '"key":"design.macroLoop"' || { echo "the circle's key:"; second 2; fail=1; }
[ "$(db "SELECT count(*) FROM _sys_forms WHERE name = 'Loops'")" = 0 ] || { echo "Loops was stored"; fail=1; }
exit $fail
