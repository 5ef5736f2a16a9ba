#!/bin/sh
# Renames a field through orvan-exec on a new database, then reads the design tables with
# the sqlite3 tool: the formulas of the table's form buttons, of its macros' steps and of
# the buttons of a certificate on the table name the field by its new name; the field's
# own items, which name it by identifier, and the designs of another table whose field has
# the same name stay byte for byte with their times; the designs were checked when saved.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

for n in 1 2 3 4 5 6 7 8; do expect $n '{"Ok":'; done

db "UPDATE _sys_forms SET updated_at = 'then'; UPDATE _sys_macros SET updated_at = 'then';
  UPDATE _sys_reports SET updated_at = 'then'"
"$exec_bin" --db "$dir/run.crv" > "$dir/out2.jsonl" <<'LINES'
{"command":"rename_field","args":{"table":"items","field":"qty","display_name":"  On hand "}}
{"command":"list_macros","args":{"table":"items"}}
LINES
second() { sed -n "$1p" "$dir/out2.jsonl"; }
second 1 | grep -qF '"ident":"qty","display_name":"On hand"' || { echo "the rename:"; second 1; fail=1; }
second 2 | grep -qF '"formula":"[On hand] + 2"' || { echo "the macros listed:"; second 2; fail=1; }

[ "$(db "SELECT display_name FROM _sys_field_meta WHERE table_ident = 'items' AND field_ident = 'qty'")" = 'On hand' ] ||
  { echo "the name is not stored trimmed"; fail=1; }
card=$(db "SELECT definition FROM _sys_forms WHERE table_ident = 'items' AND name = 'Card'")
[ "$card" = '{"name":"Card","width":96,"items":[{"item":"field","field":"qty","at":{"x":0,"y":0,"w":10,"h":4},"label":null,"label_at":"above","style_name":null},{"item":"button","label":"Up","at":{"x":0,"y":6,"w":6,"h":2},"steps":[{"step":"set_field","field":"qty","formula":"[On hand] + 1"},{"step":"run_macro_if","when":"[On hand] > 3","then":"Bump","otherwise":null}]},{"item":"button","label":"Down","at":{"x":8,"y":6,"w":6,"h":2},"steps":[{"step":"set_field","field":"qty","formula":"[On hand] - 1"}]}],"when_opened":null,"when_new":null}' ] ||
  { echo "the form's buttons did not follow: $card"; fail=1; }
bump=$(db "SELECT definition FROM _sys_macros WHERE table_ident = 'items' AND name = 'Bump'")
[ "$bump" = '{"name":"Bump","steps":[{"step":"only_if","when":"[On hand] < 9"},{"step":"set_field","field":"qty","formula":"[On hand] + 2"},{"step":"show_message","formula":"\"Qty is \" & [On hand]"}]}' ] ||
  { echo "the macro's steps did not follow: $bump"; fail=1; }
award=$(db "SELECT json_extract(definition, '\$.layout.form.items[1].steps[0].formula') || '|' || json_extract(definition, '\$.layout.form.items[0].text') FROM _sys_reports WHERE name = 'Award'")
[ "$award" = '[On hand] * 2|{name} holds {qty}' ] || { echo "the certificate did not follow: $award"; fail=1; }

# What does not name the field keeps its text and its time.
[ "$(db "SELECT group_concat(name, ',') FROM (SELECT name FROM _sys_macros WHERE updated_at = 'then' UNION ALL SELECT name FROM _sys_forms WHERE updated_at = 'then' UNION ALL SELECT name FROM _sys_reports WHERE updated_at = 'then' ORDER BY name)")" = 'Person,Plain,Theirs' ] ||
  { echo "designs that do not name the field were written, or those that do were not"; fail=1; }
[ "$(db "SELECT json_extract(definition, '\$.steps[0].formula') FROM _sys_macros WHERE name = 'Plain'")" = '"Qty"' ] ||
  { echo "a text that only reads Qty was changed"; fail=1; }
[ "$(db "SELECT json_extract(definition, '\$.steps[0].formula') FROM _sys_macros WHERE name = 'Theirs'") $(db "SELECT json_extract(definition, '\$.items[0].steps[0].formula') FROM _sys_forms WHERE name = 'Person'")" = 'Qty + 1 Qty + 1' ] ||
  { echo "the designs of people changed"; fail=1; }
exit $fail
