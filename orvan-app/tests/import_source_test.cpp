// The import service's front half on real files: the kind a name says, the reading
// options as the page sends them, and the preview of each kind with its proposed plan,
// opened with those options.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/source.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::app::import {
namespace {

using testing_support::TempFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

// Only the name is passed in, so none of these files has to exist. The extension is matched
// without regard to case, and the error carries it in lower case.
TEST(ImportKind, TheExtensionDecidesTheReaderAndRefusesWhatNoReaderTakes) {
  // The last dot of the file name is the one that counts: "/a.b/CUSTOMER.DBF" is a dBASE file
  // despite the dot in its folder. Several extensions share one kind, so the kind alone doesn't
  // tell the file format.
  const std::vector<std::pair<std::string, SourceKind>> known = {
      {"DATA.CSV", SourceKind::delimited},      {"data.Csv", SourceKind::delimited},
      {"notes.TXT", SourceKind::delimited},     {"cut.tsv", SourceKind::delimited},
      {"/a.b/CUSTOMER.DBF", SourceKind::dbase}, {"book.xlsx", SourceKind::spreadsheet},
      {"book.XLSM", SourceKind::spreadsheet},   {"book.xlsb", SourceKind::spreadsheet},
      {"old.xls", SourceKind::spreadsheet},     {"calc.ods", SourceKind::spreadsheet},
      {"shop.mdb", SourceKind::access},         {"shop.AccDB", SourceKind::access},
  };
  for (const auto& [name, kind] : known) {
    SCOPED_TRACE(name);
    auto got = source_kind(name);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, kind);
  }

  // Both advice texts begin after the extension, with a leading space, because the extension is
  // put in front of them: ".fp7" and this text make one sentence. They are compared character for
  // character, curly quotes and arrow included.
  const std::string filemaker =
      " files: this is a FileMaker file, which Orvanta cannot read directly. In FileMaker, "
      "show all records and choose File → Export Records…, pick Comma-Separated Text and "
      "tick “Include field names”. Then import the file it makes here, one table at a time.";
  const std::string approach =
      " files: this is a Lotus Approach view file — the forms, reports and joins, not the "
      "records. Approach kept the records in .dbf files in the same folder; import those "
      "here, then draw the forms and reports again.";
  // The advice in English and, for the pages, by key with the extension.
  const auto other = [](std::string extension, const std::string& advice,
                        const std::string& product) {
    // The expected error holds the finished English sentence and, beside it, a key with the
    // extension as its parameter, so a page can word the same advice in another language.
    return import_service_error::OtherProduct{
        extension + advice,
        core::Said("import.otherProduct." + product, {{"extension", extension}})};
  };
  // Three edges to keep apart. "archive.tar.gz" is refused for ".gz" alone. "notes." has an
  // extension, an empty one, reported as ".". ".hidden" and "README" have none, since a leading
  // dot starts a name, and that error carries the whole path as given.
  const std::vector<std::pair<std::string, ImportServiceError>> refused = {
      {"report.xlam", import_service_error::UnknownKind{".xlam"}},
      {"book.xlt", import_service_error::UnknownKind{".xlt"}},
      {"archive.tar.gz", import_service_error::UnknownKind{".gz"}},
      {"notes.", import_service_error::UnknownKind{"."}},
      {"scan.PDF", import_service_error::UnknownKind{".pdf"}},
      {"/tmp/x/.hidden", import_service_error::NoExtension{"/tmp/x/.hidden"}},
      {"README", import_service_error::NoExtension{"README"}},
      {"sales.FP7", other(".fp7", filemaker, "filemaker")},
      {"old.fp3", other(".fp3", filemaker, "filemaker")},
      {"clients.fmp12", other(".fmp12", filemaker, "filemaker")},
      {"APP.APR", other(".apr", approach, "approach")},
      {"app.vew", other(".vew", approach, "approach")},
  };
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name);
    auto got = source_kind(name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
  EXPECT_EQ(ImportServiceError(other(".fp7", filemaker, "filemaker")).text(), ".fp7" + filemaker);
  // Nothing is read: a refused kind is refused before the file is looked for.
  auto opened = Source::open("/no/such/folder/sales.fp5", {});
  ASSERT_FALSE(opened);
  // The folder doesn't exist either, so an error about a missing file here would mean that the
  // disk was consulted before the name.
  EXPECT_EQ(opened.error(), ImportServiceError(other(".fp5", filemaker, "filemaker")));
  // The pages word the advice by its key.
  const core::CommandError refusal = app::to_command_error(opened.error());
  // An assertion rather than an expectation, because the next line dereferences the pointer.
  ASSERT_NE(refusal.said(), nullptr);
  EXPECT_EQ(refusal.said()->key, "import.otherProduct.filemaker");
}

TEST(ImportKind, TheLowerExtensionOfANameLowersOnlyAsciiLetters) {
  // An empty string and no value differ: "notes." ends in a dot and gives "", while ".hidden"
  // gives nothing. In "..x" the last dot is not the first character, so "x" counts. Ä lies outside
  // ASCII and stays as it is, while the B beside it is lowered.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"A.DBF", "dbf"},         {"a.b.Fpt", "fpt"}, {"notes.", ""}, {".hidden", std::nullopt},
      {"README", std::nullopt}, {"", std::nullopt}, {"x.ÄB", "Äb"}, {"..x", "x"},
  };
  for (const auto& [name, extension] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lower_extension(name), extension);
  }
}

TEST(ImportReadOptions, ComeAsAnObjectOrAShortArrayWithNullForUnset) {
  // An array is read by position: delimiter, has_header, encoding, part. A short one leaves the
  // rest unset, so [",",true] sets the first two. Null counts as absent in either shape, and an
  // object member with an unknown name, such as "other", is passed over.
  const std::vector<std::pair<std::string, ReadOptions>> accepted = {
      {R"({})", {}},
      {R"({"delimiter":";","has_header":false,"encoding":"cp437","part":"Sheet2"})",
       {";", false, "cp437", "Sheet2"}},
      {R"({"delimiter":null,"has_header":null,"encoding":null,"part":null,"other":[1]})", {}},
      {R"([",",true])", {",", true, std::nullopt, std::nullopt}},
      {R"([null,null,"utf-8","T"])", {std::nullopt, std::nullopt, "utf-8", "T"}},
      {R"([])", {}},
  };
  for (const auto& [text, options] : accepted) {
    SCOPED_TRACE(text);
    // The options can be decoded from an already parsed tree or straight from text, and both ways
    // must give equal results for the same input.
    auto tree = json::from_tree<ReadOptions>(nlohmann::json::parse(text));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, options);
    auto read = json::from_text<ReadOptions>(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, options);
  }
  // An array may be short but not long: a fifth item is refused, though an unknown object member
  // is not. Values aren't converted either, so "yes" is no boolean and 44 is no delimiter. The
  // messages are matched on a fragment only.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"([",",true,"utf-8","T","fifth"])", "invalid length"},
      {R"("comma")", "struct ReadOptions"},
      {R"(7)", "struct ReadOptions"},
      {R"({"has_header":"yes"})", "a boolean"},
      {R"({"delimiter":44})", "a string"},
  };
  for (const auto& [text, words] : refused) {
    SCOPED_TRACE(text);
    auto read = json::from_tree<ReadOptions>(nlohmann::json::parse(text));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(words), std::string::npos) << read.error().message;
  }
  // Checked from text only: a parsed nlohmann object keeps one value for a key, so the repeated
  // member would be gone before the tree decoder saw it.
  auto twice = json::from_text<ReadOptions>(R"({"part":"A","part":"B"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `part`"), std::string::npos)
      << twice.error().message;
}

// The said key of an error as the page receives it, empty when it has none.
std::string key_of(const ImportServiceError& error) {
  // Goes through the same conversion that the other tests check directly, so the key compared is
  // the converted error's and not one read from the import error itself.
  core::CommandError e = app::to_command_error(error);
  return e.said() != nullptr ? e.said()->key : "";
}

// GoogleTest builds a new fixture object for each test, so each has its own folder and files of
// the same name in two tests can't meet.
class ImportPreviewFiles : public ::testing::Test {
 protected:
  // Runs Python with the program on standard input; false when it fails.
  bool python(const std::string& program) {
    // The program is saved as make.py in the test's folder and run from there; a second call in
    // the same test would overwrite it. The program has to name its output paths itself, as no
    // arguments are passed.
    const fs::path script = dir_ / "make.py";
    write_file(script, program);
    // The script's output is thrown away, so a caller has only the result to go by and should say
    // in its assertion what is needed.
    return std::system(("/usr/bin/python3 '" + script.native() + "' >/dev/null 2>&1").c_str()) == 0;
  }
  // The Access reader's location comes from the build. Only tests that open Access files or share
  // a call with them need to pass this; the others use the default.
  Readers readers() const { return {lib::access::Reader::at(ORVAN_ACCESS_READER)}; }
  std::vector<std::string> names(const ImportPreview& p) const {
    std::vector<std::string> out;
    for (const auto& f : p.preview.fields) out.push_back(f.source_name);
    return out;
  }
  TempFolder dir_;
};

TEST_F(ImportPreviewFiles, DelimitedTextProposesAPlanAndTellsItsDelimiterToSendBack) {
  const fs::path tsv = dir_ / "Stock list.tsv";
  // The csv module quotes a field that holds a quote and doubles the quotes inside, so the note
  // reaches the file as "a, ""b""" and the sample below shows it undone. The empty newline setting
  // keeps Python from altering the line ends that the module writes.
  ASSERT_TRUE(
      python("import csv\n"
             "with open(r'" +
             tsv.native() +
             "', 'w', newline='', encoding='utf-8') as f:\n"
             "    w = csv.writer(f, dialect='excel-tab')\n"
             "    w.writerow(['Item', 'Qty', 'Note'])\n"
             "    w.writerow(['Bolt', '12', 'a, \"b\"'])\n"
             "    w.writerow(['Nut', '7', 'Ωμέγα'])\n"));
  auto p = preview(tsv, {});
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->path, tsv.native());
  EXPECT_EQ(p->kind, SourceKind::delimited);
  // Two characters, a backslash and a t, not a tab byte.
  EXPECT_EQ(p->delimiter, "\\t");
  ASSERT_EQ(names(*p), (std::vector<std::string>{"Item", "Qty", "Note"}));
  EXPECT_EQ(p->preview.fields[2].samples, (std::vector<std::string>{"a, \"b\"", "Ωμέγα"}));
  // The plan handed out is the preview's own proposal, unchanged: the table is named after the
  // file without its extension, and a column holding 12 and 7 becomes an integer.
  EXPECT_EQ(p->plan, p->preview.plan());
  EXPECT_EQ(p->plan.table_name, "Stock list");
  EXPECT_EQ(p->plan.fields[1].field_type, core::FieldType(core::field_type::Integer{}));

  // The delimiter the page was told, sent back, reads the file the same way.
  auto again = preview(tsv, {p->delimiter, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->preview, p->preview);
  EXPECT_EQ(again->delimiter, "\\t");

  // Written with its members in order, the delimiter as \t.
  const auto tree = nlohmann::ordered_json::parse(json::to_text(*p));
  std::vector<std::string> members;
  for (const auto& [k, v] : tree.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"path", "kind", "preview", "plan", "delimiter"}));
  EXPECT_EQ(tree["kind"], "delimited");
  EXPECT_EQ(tree["delimiter"], "\\t");
  EXPECT_EQ(tree["plan"]["fields"][0]["display_name"], "Item");
}

TEST_F(ImportPreviewFiles, TheDelimiterAndHeaderOptionsReplaceWhatWasSniffed) {
  const fs::path csv = dir_ / "mixed.csv";
  // As many commas as semicolons on each line: the sniffer takes the comma.
  write_file(csv, "a;b,c\n1;2,3\n4;5,6\n");
  struct Case {
    std::optional<std::string> delimiter;
    std::optional<bool> has_header;
    std::string delimiter_used;
    std::vector<std::string> columns;
    std::uint64_t rows;
  };
  // A usable delimiter wins even where it fits badly: a tab, absent from the file, leaves one
  // column "a;b,c". An empty one, ";;" and "·", which is two bytes in UTF-8, fall back to the
  // sniffed comma. With the header turned off the first line counts as data, so there are 3 rows
  // instead of 2.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ",", {"a;b", "c"}, 2},
      {";", std::nullopt, ";", {"a", "b,c"}, 2},
      {";;", std::nullopt, ",", {"a;b", "c"}, 2},
      {"", std::nullopt, ",", {"a;b", "c"}, 2},
      {"\t", std::nullopt, "\\t", {"a;b,c"}, 2},
      {"·", std::nullopt, ",", {"a;b", "c"}, 2},
      {";", false, ";", {"", ""}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delimiter.value_or("(none)") + (c.has_header ? " no header" : ""));
    auto p = preview(csv, {c.delimiter, c.has_header, std::nullopt, std::nullopt});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->delimiter, c.delimiter_used);
    EXPECT_EQ(p->preview.rows, c.rows);
    ASSERT_EQ(p->preview.fields.size(), c.columns.size());
    // In the case without a header the two empty strings only give the number of columns, so the
    // names are not compared.
    if (c.has_header) continue;
    EXPECT_EQ(names(*p), c.columns);
  }
}

TEST_F(ImportPreviewFiles, AnEncodingOptionOverridesTheFileAndAnUnknownLabelIsRefused) {
  const fs::path table = dir_ / "shop.dbf";
  // The table records its code page, which is what the case without an encoding option relies on.
  // The path is given without its extension, and the library adds .dbf.
  ASSERT_TRUE(
      python("import dbf\n"
             "t = dbf.Table(r'" +
             (dir_ / "shop").native() +
             "', 'name C(20)', dbf_type='db3', codepage='cp1252')\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append(('façade',))\n"
             "t.close()\n"))
      << "python3-dbf is needed";
  const fs::path csv = dir_ / "latin.csv";
  // The literal is split because a hex escape takes every hex digit that follows: the a, d and e
  // of "ade" would otherwise be swallowed into it.
  write_file(csv,
             "name\nfa\xE7"
             "ade\n");

  struct Case {
    fs::path file;
    std::optional<std::string> encoding;
    std::string sample;
    std::string reported;
  };
  // The byte E7 is ç in windows-1252 and τ in code page 437, so one byte shows which encoding was
  // used. The reported name is the canonical one, not the label sent: "437" and "cp437" both give
  // IBM437, and "latin1" gives windows-1252.
  const std::vector<Case> cases = {
      {table, std::nullopt, "façade", "windows-1252"}, {table, "437", "faτade", "IBM437"},
      {table, "latin1", "façade", "windows-1252"},     {csv, "cp437", "faτade", "IBM437"},
      {csv, "windows-1252", "façade", "windows-1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().native() + " " + c.encoding.value_or("(none)"));
    auto p = preview(c.file, {std::nullopt, std::nullopt, c.encoding, std::nullopt});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->preview.fields.at(0).samples, (std::vector<std::string>{c.sample}));
    EXPECT_EQ(p->preview.encoding, c.reported);
    // An encoding that was asked for must not be marked as inferred. Nothing is asserted about the
    // mark when the option is unset.
    if (c.encoding) {
      EXPECT_FALSE(p->preview.encoding_inferred);
    }
  }
  for (const fs::path& file : {table, csv}) {
    // The second label is a real encoding's name, yet it gets the same refusal as the invented
    // one.
    for (std::string label : {"klingon", "iso-2022-kr"}) {
      SCOPED_TRACE(file.filename().native() + " " + label);
      auto p = preview(file, {std::nullopt, std::nullopt, label, std::nullopt});
      ASSERT_FALSE(p);
      EXPECT_EQ(key_of(p.error()), "import.encodingUnknown");
      // The label comes back exactly as sent, as a parameter for the page and in quotes in the
      // English text.
      EXPECT_EQ(app::to_command_error(p.error()).said()->params.at("encoding"), label);
      EXPECT_NE(p.error().text().find("'" + label + "'"), std::string::npos);
    }
  }
}

TEST_F(ImportPreviewFiles, SpreadsheetsTakeTheSheetAndHeaderOptionsAndHaveNoDelimiter) {
  for (std::string ext : {"xlsx", "xls", "xlsb", "ods"}) {
    SCOPED_TRACE(ext);
    const fs::path book = fs::path(ORVAN_SHEETS_DIR) / ("cases." + ext);
    // The delimiter and encoding are sent on purpose: a workbook must open as if they were unset.
    // With no part named, the sheet "Data" is taken.
    auto first = preview(book, {";", std::nullopt, "cp437", std::nullopt});
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->kind, SourceKind::spreadsheet);
    EXPECT_EQ(first->delimiter, std::nullopt);
    EXPECT_EQ(first->preview.part, "Data");
    EXPECT_EQ(nlohmann::json::parse(json::to_text(*first))["delimiter"], nullptr);

    // With the header turned off, the heading "Name" becomes the first sample and its row is
    // counted among the 3.
    auto guess = preview(book, {std::nullopt, false, std::nullopt, "Guess"});
    ASSERT_TRUE(guess) << guess.error().text();
    EXPECT_EQ(guess->preview.part, "Guess");
    EXPECT_EQ(guess->preview.rows, 3u);
    ASSERT_EQ(guess->preview.fields.size(), 2u);
    EXPECT_EQ(guess->preview.fields[0].samples[0], "Name");
  }
}

TEST_F(ImportPreviewFiles, AccessFilesTakeTheTableOptionAndIgnoreTheTextOptions) {
  const fs::path file = fs::path(ORVAN_ACCESS_FIXTURES) / "V2010-test.accdb";
  auto first = preview(file, {"\t", true, std::nullopt, std::nullopt}, readers());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->kind, SourceKind::access);
  EXPECT_EQ(first->delimiter, std::nullopt);
  EXPECT_EQ(first->preview.part, "Table1");
  EXPECT_EQ(first->preview.rows, 2u);
  EXPECT_EQ(first->plan.fields.size(), first->preview.fields.size());

  // The header option is false here, yet the columns keep the names a and b, because an Access
  // table has its own field names and no header row.
  auto third = preview(file, {",", false, std::nullopt, "Table3"}, readers());
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(third->preview.part, "Table3");
  EXPECT_EQ(names(*third), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ImportPreviewFiles, AFileThatCannotBeReadIsNamedInTheUsersSentence) {
  write_file(dir_ / "junk.dbf", "not a table");
  write_file(dir_ / "junk.xlsx", "not a workbook");
  // A workbook of openpyxl's whose sheet is then cut in the middle of its rows, and one
  // whose every sheet is empty, with a second empty sheet to ask for.
  const std::string made = (dir_ / "make.py").native();
  // Written and run without the helper because this program takes the folder as an argument.
  // Copying the entries into a new archive gives the shortened sheet a matching checksum, so the
  // zip container stays sound and only the sheet's XML breaks off.
  write_file(made,
             "import openpyxl, sys, zipfile\n"
             "folder = sys.argv[1]\n"
             "book = openpyxl.Workbook()\n"
             "for i in range(200): book.active.append(['a%d' % i, i])\n"
             "book.save(folder + '/whole.xlsx')\n"
             "with zipfile.ZipFile(folder + '/whole.xlsx') as src, "
             "zipfile.ZipFile(folder + '/damaged.xlsx', 'w') as out:\n"
             "    for item in src.infolist():\n"
             "        data = src.read(item.filename)\n"
             "        if item.filename == 'xl/worksheets/sheet1.xml': data = data[:len(data) // 2]\n"
             "        out.writestr(item, data)\n"
             "empty = openpyxl.Workbook()\n"
             "empty.create_sheet('Second')\n"
             "empty.save(folder + '/empty.xlsx')\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + made + "' '" + dir_.path().native() + "'").c_str()), 0)
      << "python3-openpyxl is needed";
  struct Case {
    fs::path file;
    ReadOptions options;
    std::string key;
  };
  // The missing files have extensions that are accepted, so they get past the check of the kind
  // and fail on the lookup. The empty workbook gives three different answers: no sheet has rows,
  // the named sheet exists without rows, or there is no sheet of that name.
  const std::vector<Case> cases = {
      {dir_ / "gone.csv", {}, "import.fileGone"},
      {dir_ / "gone.dbf", {}, "import.fileGone"},
      {dir_ / "gone.xlsx", {}, "import.fileGone"},
      {dir_ / "junk.dbf", {}, "import.fileUnreadable"},
      {dir_ / "junk.xlsx", {}, "import.fileUnreadable"},
      {dir_ / "empty.xlsx", {}, "import.sheet.noneHasRows"},
      {dir_ / "empty.xlsx", {std::nullopt, std::nullopt, std::nullopt, "Second"},
       "import.sheet.noRows"},
      {dir_ / "empty.xlsx", {std::nullopt, std::nullopt, std::nullopt, "Third"},
       "import.sheet.noSuchSheet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().native() + " " + c.options.part.value_or(""));
    auto p = preview(c.file, c.options, readers());
    ASSERT_FALSE(p);
    EXPECT_EQ(key_of(p.error()), c.key) << p.error().text();
    // Only the errors about the file itself must quote its name; the sheet errors are held to
    // their key alone.
    if (c.key.starts_with("import.file")) {
      EXPECT_NE(p.error().text().find("'" + c.file.filename().native() + "'"), std::string::npos)
          << p.error().text();
    }
  }
  // The cut is met by the preview or by a read of every row, as a check makes.
  auto damaged = preview(dir_ / "damaged.xlsx", {}, readers());
  std::optional<ImportServiceError> refused;
  if (!damaged) refused = damaged.error();
  if (damaged) {
    auto source = Source::open(dir_ / "damaged.xlsx", {}, readers());
    ASSERT_TRUE(source) << source.error().text();
    // Reads with the column types the preview proposed, so a failure here comes from the broken
    // sheet met further down than the preview went.
    auto rows = source->rows_as(damaged->plan.types());
    ASSERT_FALSE(rows);
    refused = rows.error();
  }
  // One of the two branches has filled this by now: either the preview failed, or the read of the
  // rows did, as asserted above. Both must end in the same key.
  const ImportServiceError& rows = *refused;
  EXPECT_EQ(key_of(rows), "import.fileUnreadable") << rows.text();
}

}  // namespace
}  // namespace orvan::app::import
