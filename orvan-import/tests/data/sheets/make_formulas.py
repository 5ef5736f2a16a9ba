#!/usr/bin/python3
"""Writes formulas.xlsx with openpyxl, which saves formulas without their results,
exact.xlsx, whose numbers openpyxl writes with all their digits, and late.xlsx, whose
second column holds nothing before row 5 of one sheet and row 1400 of the other."""

import sys

from openpyxl import Workbook

book = Workbook()
sheet = book.active
sheet.title = "Sums"
sheet.append(["Label", "Total"])
sheet.append(["first", 5])
sheet.append(["second", "=B2*2"])
sheet.append(["third", "=SUM(B2:B3)"])
book.save(sys.argv[1] + "/formulas.xlsx")

book = Workbook()
sheet = book.active
sheet.title = "Exact"
sheet.append(["Name", "Big"])
sheet.append(["a", 9007199254740994])
sheet.append(["b", "#N/A"])  # openpyxl writes the error codes as error cells
sheet.append(["c", 12])
book.save(sys.argv[1] + "/exact.xlsx")

book = Workbook()
for title, first in (("Soon", 5), ("Late", 1400)):
    sheet = book.create_sheet(title)
    sheet.append(["Name"])
    for row in range(2, 1501):
        sheet.append([f"n{row}", row if row >= first and row % 100 == first % 100 else None])
del book["Sheet"]
book.save(sys.argv[1] + "/late.xlsx")
