#!/usr/bin/python3
"""Writes formulas.xlsx with openpyxl, which saves formulas without their results, and
exact.xlsx, whose numbers openpyxl writes with all their digits."""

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
