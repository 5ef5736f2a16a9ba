# Shared by the orvan-exec check scripts: runs the command script ($2) through orvan-exec
# ($1) on a new database and offers checks of the answers by line.
set -eu
exec_bin=$1
script=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$exec_bin" --db "$dir/run.crv" --create Shop < "$script" > "$dir/out.jsonl"
line() { sed -n "$1p" "$dir/out.jsonl"; }
fail=0
expect() {
  if ! line "$1" | grep -qF -- "$2"; then
    echo "line $1 lacks $2:"; line "$1"; fail=1
  fi
}
lacks() {
  if line "$1" | grep -qF -- "$2"; then
    echo "line $1 still has $2:"; line "$1"; fail=1
  fi
}
