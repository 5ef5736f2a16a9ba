#!/bin/sh
# Two processes on one file: orvan-exec has the file open and has answered a first read
# when the sqlite3 tool takes the write lock and holds an edit open for a second; then
# orvan-exec changes the table's schema. Each change waits for the edit to end rather
# than failing with "database is locked", and the edit survives the rebuilds.
set -eu
exec_bin=$1
dir=$(mktemp -d)
holder=
runner=
finish() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  [ -z "$runner" ] || kill "$runner" 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT
db="$dir/run.crv"
"$exec_bin" --db "$db" --create Shop > "$dir/setup.jsonl" <<'LINES'
{"command":"create_table","args":{"display_name":"Items","fields":[{"display_name":"Name","field_type":{"kind":"text","max_len":null}},{"display_name":"Qty","field_type":{"kind":"integer"}}]}}
{"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":"Pen"},"qty":{"type":"integer","value":1}}}]}}
LINES
[ "$(grep -c '"Ok"' "$dir/setup.jsonl")" = 2 ] || { cat "$dir/setup.jsonl"; exit 1; }

# Waits until `test` holds, at most ten seconds.
wait_for() {
  tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || { echo "$2"; exit 1; }
    sleep 0.05
  done
}

# orvan-exec reads its lines from a pipe this script writes as it goes.
mkfifo "$dir/lines"
"$exec_bin" --db "$db" < "$dir/lines" > "$dir/out.jsonl" &
runner=$!
exec 3> "$dir/lines"
echo '{"command":"query_rows","args":{"table":"items","limit":10}}' >&3
wait_for '[ "$(wc -l < "$dir/out.jsonl")" -ge 1 ]' "orvan-exec never answered the first read"

sqlite3 "$db" > "$dir/holder.log" 2>&1 <<LINES &
BEGIN IMMEDIATE;
UPDATE items SET qty = qty + 10;
.shell touch "$dir/held"
.shell sleep 1
COMMIT;
LINES
holder=$!
wait_for '[ -e "$dir/held" ]' "the other process never took the lock"

cat >&3 <<'LINES'
{"command":"set_field_default","args":{"table":"items","field":"qty","default_value":{"default":"value","value":{"type":"integer","value":3}}}}
{"command":"add_field","args":{"table":"items","field":{"display_name":"Double","field_type":{"kind":"integer"},"formula":"Qty * 2"}}}
{"command":"reorder_fields","args":{"table":"items","fields":["double","qty","name"]}}
LINES
exec 3>&-
wait "$runner" || { echo "orvan-exec failed"; exit 1; }
runner=
wait "$holder" || { echo "the other process failed"; cat "$dir/holder.log"; exit 1; }
holder=
fail=0
n=0
while IFS= read -r answer; do
  n=$((n + 1))
  case "$answer" in
    '{"Ok":'*) ;;
    *) echo "line $n failed: $answer"; fail=1 ;;
  esac
done < "$dir/out.jsonl"
[ "$n" = 4 ] || { echo "$n answers instead of 4"; fail=1; }
[ "$(sqlite3 "$db" 'SELECT qty FROM items')" = 11 ] || { echo "the other process's edit is lost"; fail=1; }
exit $fail
