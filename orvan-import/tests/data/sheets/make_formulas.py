#!/usr/bin/python3
"""Writes formulas.xlsx with openpyxl, which saves formulas without their results."""

import sys

from openpyxl import Workbook

book = Workbook()
sheet = book.active
sheet.title = "Sums"
sheet.append(["Label", "Total"])
sheet.append(["first", 5])
sheet.append(["second", "=B2*2"])
sheet.append(["third", "=SUM(B2:B3)"])
book.save(sys.argv[1])
