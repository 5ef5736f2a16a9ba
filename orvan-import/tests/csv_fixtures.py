#!/usr/bin/env python3
"""Writes the delimited-text fixtures into a folder with Python's csv module and iconv,
and beside them "fixtures.json": for each file what a reader should guess and every
record as Python's csv reader reads it (the line it begins on, the cells as read and
the cells stripped)."""

import csv
import json
import os
import subprocess
import sys

out = sys.argv[1]
fixtures = []


def at(name):
    return os.path.join(out, name)


def write(name, rows, delimiter=",", terminator="\r\n", quoting=csv.QUOTE_MINIMAL,
          encoding="utf-8"):
    with open(at(name), "w", encoding=encoding, newline="") as f:
        csv.writer(f, delimiter=delimiter, lineterminator=terminator,
                   quoting=quoting).writerows(rows)


def iconv(source, name, to):
    with open(at(name), "wb") as f:
        subprocess.run(["iconv", "-f", "UTF-8", "-t", to, at(source)], stdout=f, check=True)
    os.remove(at(source))


def reference(name, encoding, delimiter, header, detected, inferred, label=None,
              raw_utf8=False, sniffed=None, sniffed_header=None):
    """`delimiter` and `header` are the file's; `sniffed` and `sniffed_header` what the
    guess gives when it differs (from the first ten records)."""
    records = []
    with open(at(name), encoding=encoding, newline="") as f:
        reader = csv.reader(f, delimiter=delimiter)
        while True:
            start = reader.line_num + 1
            try:
                record = next(reader)
            except StopIteration:
                break
            if record:  # a blank line is no record
                records.append({"line": start, "raw": record,
                                "cells": [c.strip() for c in record]})
    fixtures.append({"file": name, "delimiter": delimiter, "header": header,
                     "sniffed": sniffed or delimiter,
                     "sniffed_header": header if sniffed_header is None else sniffed_header,
                     "detected": detected, "inferred": inferred, "label": label,
                     "raw_utf8": raw_utf8, "records": records})


# Ten plain rows first: the delimiter is guessed from the first ten records.
people = [["Name", "Ville", "Note", "Prix"]] + [
    [name, town, "note %d" % i, "%d.%02d" % (i, i * 7 % 100)]
    for i, (name, town) in enumerate([
        ("René Lefèvre", "Genève"), ("Jürgen Groß", "Köln"), ("François", "Besançon"),
        ("Crème brûlée", "Élodie"), ("Ñandú", "Málaga"), ("Øyvind", "Tromsø"),
        ("Àlex Ç", "Girona"), ("Zoë", "Noël"), ("Ærøskøbing", "Fyn"),
        ("Ève", "Orléans")])
] + [
    ["Quote", "Ville", 'il a dit "ça va"', "1"],
    ["Break", "Köln", "zwei\nZeilen", "3.20"],
    ["Inside", "Besançon", "déjà vu; encore, aussi", ""],
    ["", "", "", "0.25"],
]

# UTF-8 with quoted line breaks (LF and CRLF), doubled quotes, delimiters inside quotes.
write("quoted.csv", [
    ["Name", "Note", "Amount"],
    ["Pen", 'say "hi"', "1.50"],
    ["Two\nlines", "comma, inside", "-3"],
    ["CRLF\r\ninside", '""', ""],
    ["Zoë", "naïve café ✓", "12"],
    ["", "  padded  ", "7.25"],
])
reference("quoted.csv", "utf-8", ",", True, "UTF-8", False, raw_utf8=True)

# A byte-order mark, every cell quoted, semicolons, LF line ends.
write("marked.csv", people, delimiter=";", terminator="\n", quoting=csv.QUOTE_ALL,
      encoding="utf-8-sig")
reference("marked.csv", "utf-8-sig", ";", True, "UTF-8", False)

# Windows-1252 through iconv: not UTF-8, so the detector guesses.
write("latin.tmp", people, delimiter=";")
iconv("latin.tmp", "latin.csv", "CP1252")
reference("latin.csv", "cp1252", ";", True, "windows-1252", True)

# Windows-1252 whose first letter past ASCII lies far past the sample the guess starts
# from: the rest of the file says it is not UTF-8.
write("late-latin.tmp", [["Id", "Name", "Town"]] + [
    [str(i), "Name %d" % i, "Town %d" % (i % 40)] for i in range(1, 2900)] + [
    [str(2900 + i), name, town] for i, (name, town, _, _) in enumerate(people[1:11])] + [
    [str(i), "François Müller", "Genève"] for i in range(2910, 3001)])
iconv("late-latin.tmp", "late-latin.csv", "CP1252")
reference("late-latin.csv", "cp1252", ",", True, "windows-1252", True)

# Code page 850, read as the user names it.
write("dos.tmp", people, delimiter=";")
iconv("dos.tmp", "dos850.csv", "CP850")
reference("dos850.csv", "cp850", ";", True, "IBM850", False, label="IBM850")

# UTF-16 with its mark, tab-separated.
write("wide.tmp", people, delimiter="\t")
iconv("wide.tmp", "wide16.tsv", "UTF-16")
reference("wide16.tsv", "utf-16", "\t", True, "UTF-16LE", False)

# No header (the first row holds numbers), pipes, rows of different lengths.
write("ragged.txt", [
    ["1", "Pen", "2.5"],
    ["2", "Ink"],
    ["3", "Pad", "1", "extra | piped"],
    ["4"],
    ["5", "", "3.75"],
], delimiter="|", terminator="\n")
# Unequal counts of "|" on its lines: the guess is ",", which makes the first row a header.
reference("ragged.txt", "utf-8", "|", False, "UTF-8", False, raw_utf8=True, sniffed=",",
          sniffed_header=True)

# Semicolons, tabs and pipes with a quoted line break and quoted delimiters in the first
# records: the guess reads quotes, so it still finds the file's delimiter.
broken = [["Name", "Note", "Amount"],
          ["Pen", "two\nlines", "1,50"],
          ["Ink", "a; b, c | d\te", "2,75"],
          ["Pad", "", "3"]]
for name, delimiter in (("broken-semicolon.csv", ";"), ("broken-tab.tsv", "\t"),
                        ("broken-pipe.txt", "|")):
    write(name, broken, delimiter=delimiter)
    reference(name, "utf-8", delimiter, True, "UTF-8", False, raw_utf8=True)

# What no writer makes but files hold: blank lines, a lone CR as line end, text after a
# closing quote, quotes inside unquoted cells, blanks around cells, a quote left open.
with open(at("tricky.csv"), "wb") as f:
    f.write(b'a,b,c\r\n\r\n1,"x"y,3\nplain "quote" in,2,3\r spaced , "q" ,z\n"",,\n'
            b'"multi\r\nline\rcell",2,3\n\n\n  \nlast,"unclosed\nfield')
reference("tricky.csv", "utf-8", ",", True, "UTF-8", False, raw_utf8=True)

with open(at("fixtures.json"), "w", encoding="utf-8") as f:
    json.dump(fixtures, f, ensure_ascii=True, indent=1)
