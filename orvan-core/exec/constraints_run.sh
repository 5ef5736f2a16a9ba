#!/bin/sh
# Runs the constraint and type-change script through orvan-exec on a new database: required,
# unique and unique-together are refused naming what stands in the way, then accepted once
# the records are fixed; a rule the records break is refused; a table and a field are
# renamed; a text field is retyped to whole numbers as previewed; someone without the right
# to change the design is refused every one of these; a table is dropped. Then the file is
# read with sqlite3.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1" 2>&1; }

expect 3 '"key":"required.empty","params":{"count":"1","field":"Email","ids.1":"2","table":"People"}'
expect 4 '"key":"unique.repeats","params":{"count":"1","field":"Email","table":"People","values.1":"'"'"'a@x'"'"' on 2 records"'
expect 5 '"key":"unique.recordsClash","params":{"count":"2","pairs.1":"Forename '"'"'Ann'"'"'"'
for n in 7 8 9 11 13 15; do expect $n '{"Ok":{"response":"table"'; done
expect 8 '"ident":"email","display_name":"Email","field_type":{"kind":"text","max_len":null},"required":true,"unique":true'
expect 9 '"unique_together":[["forename","surname"]]'
expect 10 '"key":"rules.broken","params":{"count":"1"'
expect 12 '"display_name":"Contacts"'
expect 14 '"display_name":"Given name"'
expect 17 '"records":5,"kept":2,"lost":2,"examples":["12.5","x"]'
expect 18 '"records":5,"kept":2,"lost":2,"examples":["12.5","x"]'
expect 19 '"ident":"email","display_name":"Email","field_type":{"kind":"text","max_len":null},"required":true,"unique":false'
expect 20 '"unique_together":[]'
for n in 22 23 24 25 26 27 28 29 30 31 32 33; do expect $n '"key":"denied.schema"'; done

# The file holds the constraints itself.
db "SELECT sql FROM sqlite_schema WHERE name = 'people'" | grep -qF '"email" TEXT NOT NULL' || { echo "email is not NOT NULL"; fail=1; }
db "INSERT INTO people (forename, surname) VALUES ('Zed', 'Lee')" | grep -qF 'NOT NULL constraint failed' || { echo "sqlite3 took a record without an email"; fail=1; }
db "INSERT INTO people (email, age) VALUES ('z@x', 200)" | grep -qF 'CHECK constraint failed' || { echo "sqlite3 took an age past the rule"; fail=1; }
[ "$(db "SELECT group_concat(coalesce(code, '-') || '/' || _version, ',') FROM (SELECT * FROM people ORDER BY _id)")" = "12/1,-/3,7/2,-/1,-/0" ] || { echo "the codes are not as previewed:"; db "SELECT _id, code, _version FROM people"; fail=1; }
[ "$(db "SELECT folder || ':' || display_name FROM _sys_table_meta WHERE table_ident = 'people'")" = "Clients:Contacts" ] || { echo "the folder or name is not stored"; fail=1; }
[ "$(db 'PRAGMA integrity_check')" = ok ] || { echo "integrity check failed"; fail=1; }
[ -z "$(db 'PRAGMA foreign_key_check')" ] || { echo "foreign key check failed"; fail=1; }
expect 35 '{"Ok":{"response":"done"}}'
[ "$(db "SELECT count(*) FROM sqlite_schema WHERE name = 'scratch'")" = 0 ] || { echo "the dropped table is still there"; fail=1; }
[ "$(db "SELECT value FROM _sys_meta WHERE key = 'retired_tables'")" = '["scratch"]' ] || { echo "the dropped table is not retired"; fail=1; }
exit $fail
