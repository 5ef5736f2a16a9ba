# Writes small spreadsheet files that claim far more than they hold, with Python's
# zipfile, into the folder given: each is a few kilobytes or megabytes on disk.
import os
import sys
import zipfile

out = sys.argv[1]
MIB = 1 << 20

ODS_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>{doctype}'
    '<office:document-content'
    ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
    ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
    ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
    '<office:body><office:spreadsheet><table:table table:name="Sheet1">'
)
ODS_TAIL = '</table:table></office:spreadsheet></office:body></office:document-content>'
FLOAT = 'office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>'


def ods(name, body, doctype=''):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
        z.writestr('content.xml', ODS_HEAD.format(doctype=doctype) + body + ODS_TAIL)


def xlsx(name, sheet, shared=None, workbook=None):
    """`sheet` and `shared` are lists of pieces, streamed one after another: a part too
    large to hold is never held."""
    main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
    rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
    package = 'http://schemas.openxmlformats.org/package/2006/relationships'

    def stream(z, part, head, pieces, tail):
        with z.open(part, 'w', force_zip64=True) as f:
            f.write(head.encode())
            for piece in pieces:
                f.write(piece if isinstance(piece, bytes) else piece.encode())
            f.write(tail.encode())

    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED,
                         compresslevel=1) as z:
        z.writestr('[Content_Types].xml',
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.'
                   'openxmlformats.org/package/2006/content-types"/>')
        z.writestr('_rels/.rels',
                   f'<Relationships xmlns="{package}"><Relationship Id="rId1" '
                   f'Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', workbook or
                   f'<workbook xmlns="{main}" xmlns:r="{rel}"><sheets>'
                   '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels',
                   f'<Relationships xmlns="{package}">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
                   '</Relationships>')
        stream(z, 'xl/worksheets/sheet1.xml', f'<worksheet xmlns="{main}"><sheetData>', sheet,
               '</sheetData></worksheet>')
        if shared is not None:
            stream(z, 'xl/sharedStrings.xml', f'<sst xmlns="{main}">', shared, '</sst>')


def repeated(text, total):
    piece = text * (MIB // len(text))
    for _ in range(total // len(piece)):
        yield piece


# One cell repeated across 16,384 columns on 65,536 rows: a billion cells in 700 bytes.
ods('repeats.ods', '<table:table-row table:number-rows-repeated="65536">'
    '<table:table-cell table:number-columns-repeated="16384" ' + FLOAT + '</table:table-row>')
# A value on the row after the last one a sheet has.
ods('late.ods', '<table:table-row table:number-rows-repeated="1048576"><table:table-cell/>'
    '</table:table-row><table:table-row><table:table-cell ' + FLOAT + '</table:table-row>')
# Values in columns past the last one.
ods('wide.ods', '<table:table-row><table:table-cell table:number-columns-repeated="16380"/>'
    '<table:table-cell table:number-columns-repeated="10" ' + FLOAT + '</table:table-row>')
# Elements nested a hundred thousand deep.
ods('deep.ods', '<table:table-row><table:table-cell><text:p>' + '<text:span>' * 100000 + 'x' +
    '</text:span>' * 100000 + '</text:p></table:table-cell></table:table-row>')
# An entity that stands for a gigabyte.
laughs = '<!DOCTYPE d [<!ENTITY a "' + 'a' * 1000 + '">' + ''.join(
    f'<!ENTITY {chr(98 + i)} "' + f'&{chr(97 + i)};' * 10 + '">' for i in range(6)) + ']>'
ods('doctype.ods', '<table:table-row><table:table-cell><text:p>&g;</text:p></table:table-cell>'
    '</table:table-row>', doctype=laughs)
xlsx('laughs.xlsx', [], workbook='<?xml version="1.0"?>' + laughs + '<workbook>&g;</workbook>')
# A workbook that lists 100,000 sheets, each to be looked up among as many relationships.
xlsx('sheets.xlsx', [], workbook='<workbook xmlns:r="http://schemas.openxmlformats.org/'
     'officeDocument/2006/relationships"><sheets>' + ''.join(
    f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i in range(100000)) +
    '</sheets></workbook>')
# One shared string of 512 MiB.
xlsx('string.xlsx', ['<row r="1"><c r="A1" t="s"><v>0</v></c></row>'],
     shared=['<si><t>', *repeated(b'a', 512 * MIB), '</t></si>'])
# One inline string of 512 MiB.
xlsx('inline.xlsx', ['<row r="1"><c r="A1" t="inlineStr"><is><t>', *repeated(b'a', 512 * MIB),
                     '</t></is></c></row>'])
# A shared string of 15 MiB in 64 cells of one row: a gigabyte of copies.
xlsx('copies.xlsx', ['<row r="1">' + '<c t="s"><v>0</v></c>' * 64 + '</row>'],
     shared=['<si><t>', *repeated(b'b', 15 * MIB), '</t></si>'])
# The same 15 MiB string once in each of 40 rows: 600 MiB in one batch of converted rows.
xlsx('reused.xlsx', ['<row r="%d"><c t="s"><v>0</v></c></row>' % (r + 1) for r in range(40)],
     shared=['<si><t>', *repeated(b'c', 15 * MIB), '</t></si>'])
