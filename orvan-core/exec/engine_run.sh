#!/bin/sh
# Runs a command script through orvan-exec on a new database and checks the answers that
# matter by line: the worked-out value read back, the stale batch refused whole, the
# record put back within 900 seconds and refused after, and a summary across a saved
# relationship.
. "$(dirname "$0")/run_lib.sh"
expect 3 '"ident":"double"'
expect 5 '{"type":"integer","value":42}'
expect 7 '{"Err":{"error":"stale","data":{"table":"customers","rows":[2,1]}}}'
expect 9 '{"Ok":{"response":"committed","data":{"inserted":[2],"updated":0,"deleted":0}}}'
expect 11 '"key":"undelete.gone"'
expect 12 '"high":9,"start_over":false'
# A summary over a saved relationship: Ann has two orders.
expect 13 '"response":"relationship"'
expect 14 '"ident":"order_count"'
expect 16 '{"type":"integer","value":2},{"type":"integer","value":2}],"audit"'
expect 17 '"name":"orders"'
# An offset past every signed 64-bit number reads past the end, not from a wrapped one.
expect 18 '"rows":[],"offset":18446744073709551615,"total":1'
# The stale batch changed nothing: record 1 keeps the price of the one good update.
sqlite3 "$dir/run.crv" 'SELECT price FROM customers WHERE _id = 1' | grep -qx 1 || { echo "record 1 changed"; fail=1; }
exit $fail
