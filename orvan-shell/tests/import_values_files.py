#!/usr/bin/env python3
"""Writes into a folder the delimited files whose letters and values an import must keep as
the file writes them, with Python's csv module and iconv."""

import csv
import os
import subprocess
import sys

out = sys.argv[1]


def at(name):
    return os.path.join(out, name)


def write(name, rows, encoding="utf-8", mode="w"):
    with open(at(name), mode, encoding=encoding, newline="") as f:
        csv.writer(f).writerows(rows)


def iconv(source, name, to):
    with open(at(name), "wb") as f:
        subprocess.run(["iconv", "-f", "UTF-8", "-t", to, at(source)], stdout=f, check=True)
    os.remove(at(source))


# Windows-1252 whose first letters past ASCII are ones every Western code page shares: the
# letters only Icelandic has come at rows 50,000 and 51,000.
late = {3: ("François Müller", "Genève"), 50000: ("Björk Guðmundsdóttir", "Reykjavík"),
        51000: ("Þór Ýmisson", "Akureyri")}
write("western-late.csv", [["id", "name", "town"]] + [
    [i, *late.get(i, ("Name %d" % i, "Town %d" % (i % 40)))] for i in range(1, 60001)],
    encoding="cp1252")

# ASCII past the first 64 KiB, then Western names, then one name repeated 57,000 times with
# two others late.
people = [("René Lefèvre", "Genève"), ("Jürgen Groß", "Köln"), ("François", "Besançon"),
          ("Crème brûlée", "Élodie"), ("Ñandú", "Málaga"), ("Øyvind", "Tromsø"),
          ("Àlex Ç", "Girona"), ("Zoë", "Noël"), ("Ærøskøbing", "Fyn"), ("Ève", "Orléans")]
rows = [["Id", "Name", "Town"]] + [[i, "Name %d" % i, "Town %d" % (i % 40)] for i in range(1, 2900)]
rows += [[2900 + i, n, t] for i, (n, t) in enumerate(people)]
late = {55000: ("Åsa Østergård", "Malmö"), 58000: ("João Silva", "São Paulo")}
rows += [[i, *late.get(i, ("François Müller", "Genève"))] for i in range(2910, 60001)]
write("latin-late.csv", rows, encoding="cp1252")

# UTF-8 with one row written by a Windows-1252 writer at row 2,950.
write("utf8-one-byte.csv", [["id", "name"], [1, "Zoë"]] + [[i, "Name %d" % i] for i in range(2, 2950)])
write("utf8-one-byte.csv", [[2950, "José"]], encoding="cp1252", mode="a")
write("utf8-one-byte.csv", [[i, "Name %d" % i] for i in range(2951, 3001)], mode="a")

# Windows-1252 with a letter that Windows-1253 has no character for.
write("western.csv", [["id", "name"], [1, "Òscar"], [2, "Ñandú"], [3, "Ana"]], encoding="cp1252")

# Codes whose trailing zeros tell them apart.
write("codes.csv", [["code", "name"], ["1.1", "a"], ["1.10", "b"], ["1.100", "c"], ["2.0", "d"],
                    ["2.00", "e"]])
# Halves past the rows the types are guessed from, then a code with a trailing zero.
write("halves.csv", [["part"]] + [["%d.5" % i] for i in range(1, 601)] + [["1.10"]])
write("zips.csv", [["zip", "town"], ["01234", "Aa"], ["56789", "Bb"]])

# UTF-16 without a byte order mark, both byte orders, and big-endian with one.
names = [["id", "name"]] + [[i, "Zoë Łukasz %d" % i] for i in range(1, 201)]
for name, to in (("wide-le.csv", "UTF-16LE"), ("wide-be.csv", "UTF-16BE")):
    write("wide.tmp", names)
    iconv("wide.tmp", name, to)
write("wide.tmp", names, encoding="utf-8-sig")
iconv("wide.tmp", "wide-be-marked.csv", "UTF-16BE")
