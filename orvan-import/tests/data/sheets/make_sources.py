#!/usr/bin/env python3
"""Writes the flat ODF sources (.fods) of the spreadsheet fixtures.

make.sh turns them into xlsx, xls and ods with LibreOffice, into xlsb with the npm
package xlsx, and writes the reference readings beside them."""

import sys
from pathlib import Path

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:date-style style:name="Nd"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
 <number:date-style style:name="Ndt"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:date-style>
 <number:time-style style:name="Nt"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
 <number:time-style style:name="Nu" number:truncate-on-overflow="false"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
 <number:number-style style:name="Nn"><number:number number:decimal-places="0" number:min-integer-digits="1"/></number:number-style>
 <style:style style:name="cd" style:family="table-cell" style:data-style-name="Nd"/>
 <style:style style:name="cdt" style:family="table-cell" style:data-style-name="Ndt"/>
 <style:style style:name="ct" style:family="table-cell" style:data-style-name="Nt"/>
 <style:style style:name="cu" style:family="table-cell" style:data-style-name="Nu"/>
 <style:style style:name="cn" style:family="table-cell" style:data-style-name="Nn"/>
 <style:style style:name="cfar" style:family="table-cell"><style:table-cell-properties fo:background-color="#ffff00"/></style:style>
 <style:style style:name="tshow" style:family="table"><style:table-properties table:display="true"/></style:style>
 <style:style style:name="thide" style:family="table"><style:table-properties table:display="false"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
"""
TAIL = "</office:spreadsheet></office:body></office:document>\n"


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def text(s):
    return f'<table:table-cell office:value-type="string"><text:p>{esc(s)}</text:p></table:table-cell>'


def num(v, style=None):
    st = f' table:style-name="{style}"' if style else ""
    return f'<table:table-cell{st} office:value-type="float" office:value="{v}"><text:p>{v}</text:p></table:table-cell>'


def date(iso, style="cd"):
    return f'<table:table-cell table:style-name="{style}" office:value-type="date" office:date-value="{iso}"><text:p>{iso}</text:p></table:table-cell>'


def time(dur, style="ct"):
    return f'<table:table-cell table:style-name="{style}" office:value-type="time" office:time-value="{dur}"><text:p>{dur}</text:p></table:table-cell>'


def boolean(b):
    v = "true" if b else "false"
    return f'<table:table-cell office:value-type="boolean" office:boolean-value="{v}"><text:p>{v.upper()}</text:p></table:table-cell>'


def na():
    return '<table:table-cell table:formula="of:=NA()" office:value-type="float" office:value="0"><text:p>#N/A</text:p></table:table-cell>'


def blank(n=1):
    return f'<table:table-cell table:number-columns-repeated="{n}"/>' if n > 1 else "<table:table-cell/>"


def row(*cells):
    return "<table:table-row>" + "".join(cells) + "</table:table-row>\n"


def blank_rows(n):
    return f'<table:table-row table:number-rows-repeated="{n}"><table:table-cell/></table:table-row>\n'


def table(name, rows, hidden=False):
    style = "thide" if hidden else "tshow"
    return f'<table:table table:name="{esc(name)}" table:style-name="{style}">' + "".join(rows) + "</table:table>\n"


def document(tables, null_date=None):
    settings = ""
    if null_date:
        settings = f'<table:calculation-settings><table:null-date table:date-value="{null_date}"/></table:calculation-settings>'
    return HEAD + settings + "".join(tables) + TAIL


def cases():
    data = [
        row(text("Name"), text("Born"), text("When"), text("Start"), text("Length"), text("Big"),
            text("Flag"), text("Score"), text("Check")),
        row(text("Ada"), date("1899-12-30"), date("2024-03-01T14:30:00", "cdt"), time("PT14H30M00S"),
            time("PT30H00M00S", "cu"), num("9007199254740994", "cn"), boolean(True), num("2.5"), num("1")),
        row(text("Grace"), date("1900-01-01"), date("2024-03-01T00:00:00", "cdt"), time("PT00H01M00S"),
            time("PT00H30M00S", "cu"), num("12", "cn"), boolean(False), num("-0.125"), na()),
        row(text("Alan"), date("1900-02-28"), date("1999-12-31T23:59:59", "cdt"), time("PT23H59M00S"),
            time("PT36H00M00S", "cu"), num("7", "cn"), boolean(True), num("1e-3"), num("3")),
        row(text("  Edsger  "), date("1900-03-01"), date("1900-01-01T06:00:00", "cdt"), time("PT00H00M01S"),
            time("PT00H00M00S", "cu"), num("-5", "cn"), boolean(False), num("100"), num("4")),
        row(text("Barbara"), date("2024-02-29"), date("1800-06-15T12:00:00", "cdt"), time("PT12H00M00S"),
            time("PT99H59M59S", "cu"), num("0", "cn"), boolean(True), num("0.1"), num("5")),
    ]
    offset = [blank_rows(3),
              row(blank(2), text("Code"), text("Amount"), blank(), text("Note")),
              row(blank(2), text("A1"), num("10"), na(), text("first")),
              row(blank(2), text("B2"), num("20.5"), na(), blank()),
              row(blank(2), na(), na(), na()),
              row(blank(2), text("C3"), num("-3"), na(), text("last")),
              f'<table:table-row table:number-rows-repeated="1048567"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>\n',
              row(blank(16383), '<table:table-cell table:style-name="cfar"/>')]
    guess = [row(text("Name"), num("2024")), row(text("Ada"), num("1815")), row(text("Alan"), num("1912"))]
    minutes = [row(text("Minute"))] + [
        row(time(f"PT{m // 60:02d}H{m % 60:02d}M00S")) for m in range(1440)]
    return document([table("Blank", [blank_rows(1)]), table("Data", data), table("Offset", offset),
                     table("Guess", guess), table("Minutes", minutes),
                     table("Secret", [row(text("Kept")), row(text("x"))], hidden=True)])


def hidden():
    return document([table("Visible", [blank_rows(1)]),
                     table("Secret", [row(text("Name"), text("Age")), row(text("Ada"), num("36"))],
                           hidden=True)])


def epoch1904():
    return document([table("Dates", [
        row(text("Day"), text("Moment"), text("Clock")),
        row(date("1904-01-01"), date("2024-03-01T14:30:00", "cdt"), time("PT08H15M30S")),
        row(date("1904-01-02"), date("1904-01-01T12:00:00", "cdt"), time("PT23H59M59S")),
        row(date("2024-02-29"), date("1999-12-31T00:00:00", "cdt"), time("PT00H00M00S")),
    ])], null_date="1904-01-01")


def accents():
    # Excel 95 keeps its texts in the workbook's code page, not in Unicode.
    return document([table("Namen", [
        row(text("Name"), text("Stadt"), text("Betrag")),
        row(text("Zoë"), text("Köln"), num("12.5")),
        row(text("Ångström"), text("Årsta"), num("-3")),
        row(text("Café €"), text("Besançon"), num("1000000")),
    ])])


def formula(f, kind, value):
    attr = {"string": f'office:string-value="{esc(value)}"',
            "boolean": f'office:boolean-value="{value}"'}[kind]
    return (f'<table:table-cell table:formula="{esc(f)}" office:value-type="{kind}" {attr}>'
            f'<text:p>{esc(value)}</text:p></table:table-cell>')


def texts():
    # More shared text than one record holds, some of it beyond Latin-1, two texts longer
    # than a record, and formulas whose results are texts and booleans.
    rows = [row(text("Line"), text("Text"), text("Joined"), text("Late"))]
    for i in range(1, 701):
        t = f"Zeile {i:04d} " + ("ΑΒΓ δ " if i % 3 == 0 else "abc d ") + "x" * (i % 40)
        rows.append(row(num(str(i)), text(t), formula(f'of:="r"&[.A{i + 1}]', "string", f"r{i}"),
                        formula(f"of:=[.A{i + 1}]>350", "boolean", "true" if i > 350 else "false")))
    rows.append(row(num("701"), text("α" * 5000), text("b" * 9000)))
    return document([table("Texts", rows)])


if __name__ == "__main__":
    out = Path(sys.argv[1])
    (out / "cases.fods").write_text(cases(), encoding="utf-8")
    (out / "hidden.fods").write_text(hidden(), encoding="utf-8")
    (out / "epoch1904.fods").write_text(epoch1904(), encoding="utf-8")
    (out / "accents.fods").write_text(accents(), encoding="utf-8")
    (out / "texts.fods").write_text(texts(), encoding="utf-8")
