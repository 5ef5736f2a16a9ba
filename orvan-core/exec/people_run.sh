#!/bin/sh
# Runs the people commands through orvan-exec on a new database and checks the answers
# that matter by line: accounts made and listed, a desk administrator refused changing
# their own account, a suspended account shut out and let back in, a grant that shows its
# holder only some records and fields, and the history of an edit as each caller sees it.
# Then the file itself: no password kept or answered as typed.
. "$(dirname "$0")/run_lib.sh"
expect 3 '{"Ok":{"response":"user_id","data":1}}'
expect 4 '{"Ok":{"response":"user_id","data":2}}'
expect 5 '{"id":1,"login":"bea","display_name":"Bea","is_active":true,"is_admin":true,"role":"Administrator"},{"id":2,"login":"cal","display_name":"Cal","is_active":true,"is_admin":false,"role":"User"}'
# Bea, signed in at a desk, proves her password by changing it.
expect 6 '{"Ok":{"response":"done"}}'
expect 7 '"key":"people.suspendSelf"'
expect 8 '"key":"people.reroleSelf"'
expect 9 '"key":"people.deleteSelf"'
expect 11 '"permissions":{"read":true,"create":false,"update":false,"delete":false},"filter":"Qty >= 2","field_access":{"qty":"hidden"}'
# Cal suspended is shut out even from ping, and back in once reactivated.
expect 13 '"key":"denied.accountGone"'
# The grant: Cal reads pear and plum only, without their quantities, and changes nothing.
expect 15 '"columns":["name"],"rows":[{"id":2,'
expect 15 '{"id":3,'
expect 15 '"total":2,'
lacks 15 '"apple"'
expect 16 '"key":"denied.change"'
expect 17 '"key":"denied.administer"'
# The host's edit in the history: all of it for the host, the visible field for Cal.
expect 19 '"field":"qty","field_name":"Qty","at":'
expect 19 '"old":{"type":"text","value":"plum"},"new":{"type":"text","value":"damson"},"kind":"changed"'
expect 20 '"old":{"type":"text","value":"plum"},"new":{"type":"text","value":"damson"},"kind":"changed"'
lacks 20 '"field":"qty"'
expect 21 '{"entries":[],"more":false'
lacks 22 '"row_id":1,'
lacks 22 '"field":"qty"'
# One people_changed for each of the five changes made: two accounts, a grant, suspend, reactivate.
expect 23 '{"notice":"people_changed"},{"notice":"people_changed"},{"notice":"people_changed"},{"notice":"people_changed"},{"notice":"people_changed"},{"notice":"row_changed"'
expect 24 '{"entries":[],"more":false}'
expect 26 '"data":[{"id":1,"login":"bea"'
lacks 26 '"cal"'
# Bea is still an active administrator and no password is kept or answered as typed.
sqlite3 "$dir/run.crv" "SELECT is_active FROM _sys_users WHERE login = 'bea'" | grep -qx 1 || { echo "bea changed"; fail=1; }
sqlite3 "$dir/run.crv" "SELECT count(*) FROM _sys_users WHERE password_hash LIKE '%secret%' OR password_hash NOT LIKE '\$argon2id\$%'" | grep -qx 0 || { echo "a password is kept as typed"; fail=1; }
if grep -qF 'secret' "$dir/out.jsonl"; then echo "an answer carries a password"; fail=1; fi
exit $fail
