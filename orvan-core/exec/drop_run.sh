#!/bin/sh
# Runs the field drop script through orvan-exec on a new database: customers.city is read
# by a form item, a button step, a macro, a saved find, a saved query, two reports, a
# role's record filter, a panel on another table and a calculated field. While a macro's
# test reads it the drop is refused naming the macro; someone without the right to change
# the design is refused; then it is dropped, and the file is read with sqlite3: no stored
# design names it, the orders' own city stays. A missing field and a table's last field
# are refused.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1" 2>&1; }

for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 16 17; do lacks $n '{"Err":'; done
expect 15 '"key":"drop.readByTest","params":{"count":"1","field":"City","table":"Customers","uses.1":"the macro '"'"'Check'"'"'","uses.1.name":"Check","uses.1Key":"drop.testInMacro"}'
expect 18 '"key":"denied.schema"'
expect 19 '{"Ok":{"response":"table","data":{"ident":"customers"'
lacks 19 '"ident":"city"'
lacks 19 '"ident":"label"'
expect 20 '"saved_finds":[],"forms":[],"reports":[],"worksheets":[],"highlights":[],"roles":[],"summaries":[],"macros":[],"tests":[]'
expect 21 '"key":"schema.noSuchField","params":{"field":"city","table":"customers"}'
expect 22 '{"Ok":{"response":"table"'
expect 23 '"key":"drop.onlyField","params":{"field":"Name","table":"Customers"}'

# The column and the calculated field reading it are gone from the table and the catalog.
db "SELECT sql FROM sqlite_schema WHERE name = 'customers'" | grep -q '"city"\|"label"' && { echo "customers still has city or label:"; db ".schema customers"; fail=1; }
[ "$(db "SELECT group_concat(table_ident || '.' || field_ident, ',') FROM (SELECT * FROM _sys_field_meta ORDER BY 1, 2)")" = "customers.name,orders.city,orders.customer" ] || { echo "the catalog is not as dropped:"; db "SELECT table_ident, field_ident FROM _sys_field_meta"; fail=1; }
# No stored design reads it; the panel on the orders keeps its place without the column.
[ "$(db "SELECT count(*) FROM _sys_forms WHERE table_ident = 'customers' AND definition LIKE '%city%'")" = 0 ] || { echo "a form still names city"; fail=1; }
[ "$(db "SELECT json_extract(definition, '\$.items[0].columns') FROM _sys_forms WHERE name = 'Order card'")" = "[]" ] || { echo "the panel still shows city"; fail=1; }
[ "$(db "SELECT json_array_length(definition, '\$.steps') FROM _sys_macros WHERE name = 'By city'")" = 0 ] || { echo "the macro still sorts by city"; fail=1; }
[ "$(db "SELECT (SELECT count(*) FROM _sys_finds) + (SELECT count(*) FROM _sys_queries) + (SELECT count(*) FROM _sys_reports)")" = 0 ] || { echo "a find, query or report reading city is left"; fail=1; }
[ "$(db "SELECT row_filter FROM _sys_permissions WHERE table_ident = 'customers'")" = false ] || { echo "the role's filter still names city"; fail=1; }
[ "$(db 'PRAGMA integrity_check')" = ok ] || { echo "integrity check failed"; fail=1; }
[ -z "$(db 'PRAGMA foreign_key_check')" ] || { echo "foreign key check failed"; fail=1; }
exit $fail
