#!/usr/bin/env bash
# Writes the workbooks the spreadsheet benchmark reads into DIR (default: the system's
# temporary folder, orvan-sheet-bench): a CSV of 1,000,000 rows and 10 columns written by
# Python's csv module, and the same rows as xlsx and ods written by LibreOffice; and the
# first 65,535 rows, as many as an xls sheet holds below its header, as CSV and as xls.
set -euo pipefail
dir=${1:-${TMPDIR:-/tmp}/orvan-sheet-bench}
mkdir -p "$dir"
python3 - "$dir/rows.csv" <<'PY'
import csv, sys
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["id", "name", "amount", "day", "clock", "city", "count", "ratio", "flag", "note"])
    for i in range(1_000_000):
        w.writerow([i, f"name {i % 9973}", f"{(i * 37) % 100000 / 100:.2f}",
                    f"20{i % 24:02d}-{1 + i % 12:02d}-{1 + i % 28:02d}",
                    f"{i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d}", ["Lyon", "Oslo", "Lima"][i % 3],
                    (i * 13) % 1000, (i % 1000) / 7, "true" if i % 2 else "false", f"row {i}"])
PY
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for kind in xlsx ods; do
  [ -s "$dir/rows.$kind" ] && continue
  soffice -env:UserInstallation="file://$profile" --headless --infilter="CSV:44,34,76,1" \
    --convert-to "$kind" --outdir "$dir" "$dir/rows.csv" >/dev/null
done
head -n 65536 "$dir/rows.csv" > "$dir/rows65k.csv"
if [ ! -s "$dir/rows65k.xls" ]; then
  soffice -env:UserInstallation="file://$profile" --headless --infilter="CSV:44,34,76,1" \
    --convert-to xls --outdir "$dir" "$dir/rows65k.csv" >/dev/null
fi
ls -l "$dir"
