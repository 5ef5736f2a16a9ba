#!/usr/bin/env python3
"""Writes into a folder the same five records as a CSV file (Python's csv module: a header
line, and a first record whose quoted note spans three lines) and as a workbook (openpyxl:
a header row), for an import to name their rows."""

import csv
import os
import sys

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
