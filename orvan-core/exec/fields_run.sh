#!/bin/sh
# Runs the field-settings script through orvan-exec on a new database and checks the
# answers that matter by line, then the file itself with the sqlite3 tool: a join that a
# summary counts across is refused, then deleted with the summary taken along; a default
# is given to a new record; the fields are described in their new order.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

expect 4 '"ident":"order_count"'
expect 5 '"key":"join.inUse","params":{"count":"1","name":"orders","uses.1":"'"'"'Order count'"'"' on Customers counts records through it"'
expect 6 '{"Ok":{"response":"done"}}'
expect 7 '{"Ok":{"response":"relationships","data":[]}}'
lacks 8 '"order_count"'
expect 10 '"ident":"tier","display_name":"Tier","field_type":{"kind":"integer"},"required":false,"unique":false,"display_order":1,"calculated":false,"formula":null,"summarises":false,"default_value":{"default":"value","value":{"type":"integer","value":3}}'
# Ann was added without a tier and starts out with the default.
expect 12 '"values":[{"type":"text","value":"Ann"},{"type":"integer","value":3}]'
expect 13 '"fields":[{"ident":"tier"'
expect 14 '"fields":[{"ident":"tier","display_name":"Tier"'
expect 14 '"display_order":1,"calculated":false,"formula":null,"summarises":false,"default_value":null'
# The refused deletion raised no notice: nine changes, nine notices.
expect 15 '"high":9,'

# The file agrees: the join and the summary's catalog row are gone, and no view is left
# reading across the join.
[ "$(db 'SELECT count(*) FROM _sys_relationships')" = 0 ] || { echo "the join is still stored"; fail=1; }
[ "$(db 'SELECT count(*) FROM _sys_relationship_fields')" = 0 ] || { echo "its pairs are still stored"; fail=1; }
[ "$(db "SELECT count(*) FROM _sys_field_meta WHERE field_ident = 'order_count'")" = 0 ] || { echo "the summary field is still there"; fail=1; }
[ "$(db "SELECT count(*) FROM sqlite_schema WHERE type = 'view'")" = 0 ] || { echo "a view is left"; fail=1; }
# The default lives in the column, so an insert from outside gets it too.
db "INSERT INTO customers (name) VALUES ('Outside')"
[ "$(db "SELECT tier FROM customers WHERE name = 'Outside'")" = 3 ] || { echo "the column has no default 3"; fail=1; }
[ "$(db "SELECT group_concat(field_ident, ',') FROM (SELECT field_ident FROM _sys_field_meta WHERE table_ident = 'customers' ORDER BY display_order)")" = "tier,name" ] || { echo "the catalog keeps the old order"; fail=1; }
[ "$(db 'PRAGMA integrity_check')" = ok ] || { echo "integrity check failed"; fail=1; }
exit $fail
