#!/bin/sh
# Two processes on one file: while the sqlite3 tool holds an edit open for a second,
# orvan-exec changes the table's schema. Each change waits for the edit to end rather
# than failing with "database is locked", and the edit survives the rebuilds.
set -eu
exec_bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/run.crv"
"$exec_bin" --db "$db" --create Shop > "$dir/setup.jsonl" <<'LINES'
{"command":"create_table","args":{"display_name":"Items","fields":[{"display_name":"Name","field_type":{"kind":"text","max_len":null}},{"display_name":"Qty","field_type":{"kind":"integer"}}]}}
{"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":"Pen"},"qty":{"type":"integer","value":1}}}]}}
LINES
[ "$(grep -c '"Ok"' "$dir/setup.jsonl")" = 2 ] || { cat "$dir/setup.jsonl"; exit 1; }

sqlite3 "$db" > "$dir/holder.log" 2>&1 <<LINES &
BEGIN IMMEDIATE;
UPDATE items SET qty = qty + 10;
.shell touch "$dir/held"
.shell sleep 1
COMMIT;
LINES
holder=$!
tries=0
while [ ! -e "$dir/held" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "the other process never took the lock"; cat "$dir/holder.log"; exit 1; }
  sleep 0.05
done

"$exec_bin" --db "$db" > "$dir/out.jsonl" <<'LINES'
{"command":"set_field_default","args":{"table":"items","field":"qty","default_value":{"default":"value","value":{"type":"integer","value":3}}}}
{"command":"add_field","args":{"table":"items","field":{"display_name":"Double","field_type":{"kind":"integer"},"formula":"Qty * 2"}}}
{"command":"reorder_fields","args":{"table":"items","fields":["double","qty","name"]}}
LINES
wait "$holder" || { echo "the other process failed"; cat "$dir/holder.log"; exit 1; }
fail=0
n=0
while IFS= read -r answer; do
  n=$((n + 1))
  case "$answer" in
    '{"Ok":'*) ;;
    *) echo "change $n failed: $answer"; fail=1 ;;
  esac
done < "$dir/out.jsonl"
[ "$n" = 3 ] || { echo "$n answers instead of 3"; fail=1; }
[ "$(sqlite3 "$db" 'SELECT qty FROM items')" = 11 ] || { echo "the other process's edit is lost"; fail=1; }
exit $fail
