#!/usr/bin/env python3
"""Writes into a folder the same five records as a CSV file (Python's csv module: a header
line, and a first record whose quoted note spans three lines) and as a workbook (openpyxl:
a header row), for an import to name their rows; and a dBase table (python3-dbf) in
Windows-1252 with a letter that Windows-1253 has no character for."""

import csv
import os
import sys

import dbf
import openpyxl

out = sys.argv[1]
header = ["Code", "Name", "Note"]
records = [
    ["B1", "Ann", "one\ntwo\nthree"],
    ["B2", "Bob", "x"],
    ["B1", "Cy", "y"],
    ["A1", "Di", "z"],
    ["B5", "", "w"],
]

with open(os.path.join(out, "rows.csv"), "w", encoding="utf-8", newline="") as f:
    w = csv.writer(f)
    w.writerow(header)
    w.writerows(records)

book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Rows"
sheet.append(header)
for r in records:
    sheet.append(r)
book.save(os.path.join(out, "rows.xlsx"))

table = dbf.Table(os.path.join(out, "western.dbf"), "id N(5,0); name C(20); note M",
                  codepage="cp1252", dbf_type="db3")
table.open(dbf.READ_WRITE)
for row in [(1, "Òscar", "Òscar again"), (2, "Ñandú", "n"), (3, "Ana", "a")]:
    table.append(row)
table.close()
