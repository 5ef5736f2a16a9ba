#!/bin/sh
# Runs the field usage script through orvan-exec on a new database: customers.city is
# read by a form item, a button step, a macro, a saved find, a saved query, a report
# column and a report's sort, a role's record filter and a related panel on another
# table, and every one of them is listed; orders.city, of the same identifier, is read by
# none of them.
. "$(dirname "$0")/run_lib.sh"

expect 13 '{"Ok":{"response":"usage","data":{"relationships":[],"calculations":[],"checks":[],"unique_together":[],"saved_finds":["Oslo"],"forms":["Card","Copy","Order card"],"reports":["City list","Names by city"],"worksheets":["Cities"],"highlights":[],"roles":["User"],"summaries":[],"macros":["By city"],"tests":[]}}}'
expect 14 '{"Ok":{"response":"usage","data":{"relationships":[],"calculations":[],"checks":[],"unique_together":[],"saved_finds":[],"forms":[],"reports":[],"worksheets":[],"highlights":[],"roles":[],"summaries":[],"macros":[],"tests":[]}}}'
expect 15 '{"Err":'
for n in 1 2 3 4 5 6 7 8 9 10 11 12; do lacks $n '{"Err":'; done
exit $fail
