#!/bin/sh
# Runs the steering script through orvan-exec: every #advance that is not a number of
# seconds the clock can be moved on by is refused as a bad steering line (a number past
# what the clock counts included), and the engine goes on with its clock where it was.
. "$(dirname "$0")/run_lib.sh"
refusal='{"Err":{"error":"invalid","data":{"message":"#advance wants a number of seconds, a hundred years at most in all","said":null}}}'
for n in 1 2 3 4 5 6 10; do expect "$n" "$refusal"; done
expect 7 '"response":"table"'
expect 8 '"inserted":[1]'
# The lease is timed from the clock a hundred years on, without overflowing.
expect 9 '"response":"lock"'
expect 11 '{"Ok":{"response":"pong","data":{"token":"still here"}}}'
[ "$(wc -l < "$dir/out.jsonl")" -eq 11 ] || { echo "expected 11 answers"; cat "$dir/out.jsonl"; fail=1; }
exit $fail
