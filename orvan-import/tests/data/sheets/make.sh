#!/usr/bin/env bash
# Makes the spreadsheet fixtures in this folder and their reference readings in ref/:
# LibreOffice turns the flat ODF sources into xlsx, xls and ods, the npm package xlsx
# (SheetJS) turns the xlsx into xlsb, openpyxl writes formulas without results and
# numbers with all their digits, and
# LibreOffice writes every sheet of every file as CSV, each cell as it shows it.
# Needs soffice, node with xlsx on NODE_PATH, and Debian's python3-openpyxl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
office() { soffice -env:UserInstallation="file://$work/profile" --headless "$@" >/dev/null; }

python3 "$here/make_sources.py" "$work"
for kind in xlsx xls ods; do office --convert-to "$kind" --outdir "$here" "$work"/*.fods; done
node "$here/to_xlsb.js" "$here/cases.xlsx" "$here/hidden.xlsx" "$here/epoch1904.xlsx"
/usr/bin/python3 "$here/make_formulas.py" "$here"

rm -rf "$here/ref" && mkdir -p "$here/ref"
# 44 comma, 34 quote, 76 UTF-8, from line 1, cells as shown, every sheet (-1).
csv='csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'
for f in cases hidden epoch1904; do
  for kind in xlsx xls ods xlsb; do
    cp "$here/$f.$kind" "$work/$f-$kind.$kind"
    office --convert-to "$csv" --outdir "$here/ref" "$work/$f-$kind.$kind"
  done
done
