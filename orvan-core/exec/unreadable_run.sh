#!/bin/sh
# Saves designs through orvan-exec, then breaks the stored JSON of a find, a form, a macro,
# a report and a saved query with the sqlite3 tool. A rename, a retype (its preview too)
# and a drop of the field they read still go through: each answer names the five by kind
# and name, the five rows keep their bytes and times, and the designs that read are
# followed as usual. A relationship is deleted only by someone who may change the design.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1" 2>&1; }

for n in 1 2 3 4 5 6 7 8 9 10 11 12; do expect $n '{"Ok":'; done

db "UPDATE _sys_forms SET definition = '{\"name\":\"Broken\",\"items\":7}' WHERE name = 'Broken';
  UPDATE _sys_macros SET definition = 'not json' WHERE name = 'Odd';
  UPDATE _sys_finds SET definition = '[1' WHERE name = 'Lost';
  UPDATE _sys_reports SET definition = '{}' WHERE name = 'Gone';
  UPDATE _sys_queries SET definition = '{\"table\":\"customers\",\"group_by\":7}' WHERE name = 'Bad'"
broken() {
  db "SELECT 'form', id, definition, updated_at FROM _sys_forms WHERE name = 'Broken'
    UNION ALL SELECT 'macro', id, definition, updated_at FROM _sys_macros WHERE name = 'Odd'
    UNION ALL SELECT 'find', id, definition, '' FROM _sys_finds WHERE name = 'Lost'
    UNION ALL SELECT 'report', id, definition, updated_at FROM _sys_reports WHERE name = 'Gone'
    UNION ALL SELECT 'query', id, definition, updated_at FROM _sys_queries WHERE name = 'Bad'"
}
before=$(broken)
[ "$(printf '%s\n' "$before" | wc -l)" = 5 ] || { echo "the broken designs are not all there: $before"; fail=1; }

"$exec_bin" --db "$dir/run.crv" > "$dir/out2.jsonl" <<'LINES'
{"command":"rename_field","args":{"table":"customers","field":"city","display_name":"Town"}}
{"command":"check_field_type","args":{"table":"customers","field":"region","field_type":{"kind":"integer"}}}
{"command":"change_field_type","args":{"table":"customers","field":"region","field_type":{"kind":"integer"}}}
{"command":"drop_field","args":{"table":"customers","field":"city"}}
{"command":"describe_table","args":{"table":"customers"}}
#caller {"name":"Cal","user_id":1,"at_host":false}
{"command":"delete_relationship","args":{"name":"Orders of a customer","take_dependants":true}}
#caller {"name":"Host","user_id":1,"at_host":true}
{"command":"delete_relationship","args":{"name":"Orders of a customer","take_dependants":true}}
LINES
second() { sed -n "$1p" "$dir/out2.jsonl"; }
named='"unreadable":[{"kind":"find","name":"Lost"},{"kind":"form","name":"Broken"},{"kind":"macro","name":"Odd"},{"kind":"report","name":"Gone"},{"kind":"worksheet","name":"Bad"}]'
second 1 | grep -qF '{"Ok":{"response":"table"' || { echo "the rename:"; second 1; fail=1; }
second 2 | grep -qF '{"Ok":{"response":"conversion"' || { echo "the preview:"; second 2; fail=1; }
second 3 | grep -qF '"kept":1,"lost":0' || { echo "the retype:"; second 3; fail=1; }
second 4 | grep -qF '{"Ok":{"response":"table"' || { echo "the drop:"; second 4; fail=1; }
for n in 1 2 3 4; do
  second $n | grep -qF -- "$named" || { echo "answer $n does not name the unreadable designs:"; second $n; fail=1; }
done
second 5 | grep -qF '"unreadable"' && { echo "a plain description names unreadable designs:"; second 5; fail=1; }
# Deleting a relationship needs the right to change the design.
second 6 | grep -qF '"key":"denied.schema"' || { echo "a non-designer deleted a relationship:"; second 6; fail=1; }
[ "$(second 7)" = '{"Ok":{"response":"done"}}' ] || { echo "the relationship delete:"; second 7; fail=1; }
[ "$(db "SELECT count(*) FROM _sys_relationships")" = 0 ] || { echo "the relationship is still stored"; fail=1; }

[ "$(broken)" = "$before" ] || { echo "an unreadable design was touched:"; echo "$before"; broken; fail=1; }
# The readable designs followed: the card lost the dropped field, the worksheet on the
# retyped field stays, the column is gone and the value converted.
[ "$(db "SELECT json_array_length(definition, '\$.items') FROM _sys_forms WHERE name = 'Card'")" = 0 ] || { echo "the card still shows city"; fail=1; }
[ "$(db "SELECT count(*) FROM _sys_queries WHERE name = 'Regions'")" = 1 ] || { echo "the regions worksheet went"; fail=1; }
[ "$(db "SELECT typeof(region) || ' ' || region FROM customers")" = "integer 7" ] || { echo "region was not converted"; fail=1; }
db "SELECT sql FROM sqlite_schema WHERE name = 'customers'" | grep -q '"city"' && { echo "customers still has city"; fail=1; }
[ "$(db 'PRAGMA integrity_check')" = ok ] || { echo "integrity check failed"; fail=1; }
exit $fail
