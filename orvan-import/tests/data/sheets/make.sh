#!/usr/bin/env bash
# Makes the spreadsheet fixtures in this folder and their reference readings in ref/:
# LibreOffice turns the flat ODF sources into xlsx, xls and ods, the npm package xlsx
# (SheetJS) turns the xlsx into xlsb, Gnumeric writes Excel 95 workbooks and texts.xls,
# openpyxl writes formulas without results and numbers with all their digits, and
# LibreOffice writes every sheet of every file as CSV, each cell as it shows it.
# Needs soffice, ssconvert (Debian's gnumeric), node with xlsx on NODE_PATH, and Debian's
# python3-openpyxl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
office() { soffice -env:UserInstallation="file://$work/profile" --headless "$@" >/dev/null; }

python3 "$here/make_sources.py" "$work"
for kind in xlsx xls ods; do
  office --convert-to "$kind" --outdir "$here" "$work"/{cases,hidden,epoch1904}.fods
done
# Excel 95 (BIFF7, which LibreOffice only reads): Gnumeric's ssconvert from LibreOffice's
# xlsx, texts in the workbook's code page.
office --convert-to xlsx --outdir "$work" "$work/accents.fods"
excel95() { ssconvert -T Gnumeric_Excel:excel_biff7 "$1" "$2" 2>/dev/null; }
excel95 "$here/cases.xlsx" "$here/cases95.xls"
excel95 "$work/accents.xlsx" "$here/accents95.xls"
# Gnumeric keeps the text results of formulas, which LibreOffice writes as 0.
office --convert-to xlsx --outdir "$work" "$work/texts.fods"
ssconvert -T Gnumeric_Excel:excel_biff8 "$work/texts.xlsx" "$here/texts.xls" 2>/dev/null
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
for f in texts cases95 accents95; do
  cp "$here/$f.xls" "$work/$f-xls.xls"
  office --convert-to "$csv" --outdir "$here/ref" "$work/$f-xls.xls"
done
