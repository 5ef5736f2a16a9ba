/*
 * Checks CSV export from the text of one value up to whole files. The fixture's table t has its
 * expected bytes in golden, and the in-memory and the file export are both held against them. The
 * failure tests place known content at the target first and require it to survive, since an export
 * may replace a file only once it is complete. Python's csv reader and the sqlite3 shell serve as
 * independent witnesses, so the tests that use them need both programs on the machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "export/fenced.hpp"
#include "failing_calls.hpp"
#include "orvan/core/records/csv.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::run;
namespace ft = field_type;
namespace fs = std::filesystem;

// A text gets an apostrophe when it starts with =, @, +, -, a tab or a carriage return, unless the
// whole of it is a signed number: "-12.5" and "+3" stay, "-1a" does not. Only the first character
// counts, so "a=b" stays too. Typed numbers are never prefixed and are written without an
// exponent, 1e21 as a 1 with 21 zeros.
TEST(WrittenDown, ValuesAndTheApostropheRule) {
  struct Case {
    Value value;
    std::string text;
  };
  std::vector<Case> cases{
      {Value::null(), ""},
      {Value::text("=1+2"), "'=1+2"},
      {Value::text("@x"), "'@x"},
      {Value::text("\tx"), "'\tx"},
      {Value::text("\rx"), "'\rx"},
      {Value::text("+"), "'+"},
      {Value::text("-"), "'-"},
      {Value::text("-12.5"), "-12.5"},
      {Value::text("+3"), "+3"},
      {Value::text("-1a"), "'-1a"},
      {Value::text("a=b"), "a=b"},
      {Value::integer(-42), "-42"},
      {Value::number(1e21), "1000000000000000000000"},
      {Value::number(2.5), "2.5"},
      {Value::number(3.0), "3"},
      {Value::number(0.1), "0.1"},
      {Value::number(1e-7), "0.0000001"},
      {Value::number(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value::boolean(true), "true"},
      {Value::decimal("-12.50"), "-12.50"},
      {Value::date("2024-02-29"), "2024-02-29"},
  };
  for (const Case& c : cases) EXPECT_EQ(written_down(c.value), c.text) << c.text;
}

class Exporting : public testing::RecordsFile {
 protected:
  void SetUp() override {
    RecordsFile::SetUp();
    // The labels are part of the test: "=Name" needs the apostrophe in the header and "Amount,
    // total" needs quotes. The decimal field is stored as a whole number of hundredths, so -1250
    // below is exported as -12.50.
    table("t", "T",
          {{field("a", "=Name", ft::Text{})}, {field("n", "Amount, total", ft::Decimal{2})},
           {field("x", "X", ft::Number{})}, {field("hid", "Hid", ft::Text{})}});
    run(db(),
        "INSERT INTO t (_id, a, n, x, hid) VALUES (1, 'say \"hi\"', -1250, 1e21, 's'), "
        "(2, '-12.5', 250, 2.5, 's'), (3, '=SUM(A1)', NULL, NULL, 's'), (4, 'two\nlines', 0, -3, 's')");
    // Each record holds 's' in hid, so a hidden column that slipped through would break the
    // comparison with golden.
    sight_.hidden = {Identifier("hid")};
  }
  records::Sight sight_;
};

// A UTF-8 byte order mark, then CR LF after each record, including the last. The line break inside
// the quoted cell stays a bare LF, as stored. NULL gives an empty cell.
const std::string golden =
    "\xEF\xBB\xBF'=Name,\"Amount, total\",X\r\n"
    "\"say \"\"hi\"\"\",-12.50,1000000000000000000000\r\n"
    "-12.5,2.50,2.5\r\n"
    "'=SUM(A1),,\r\n"
    "\"two\nlines\",0.00,-3\r\n";

TEST_F(Exporting, TextAndFileGiveTheSameGoldenBytes) {
  auto text = export_csv_text(db(), Identifier("t"), std::nullopt, {}, sight_);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(text->text, golden);
  EXPECT_EQ(text->records, 4u);

  fs::path out = at("out.csv");
  // The target already has content, so this also covers replacing a file, not just creating one.
  testing::write_file(out, "earlier");
  auto n = export_csv(db(), Identifier("t"), std::nullopt, {}, out, sight_);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 4u);
  // Binary mode keeps CR LF as written, which a byte comparison needs.
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), golden);
  // The export is prepared under a name containing .part and renamed into place; after a success
  // no such file may remain.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().native().find(".part"), std::string::npos) << entry.path();
}

TEST_F(Exporting, PythonsCsvReadsEveryValueBack) {
  fs::path out = at("py.csv");
  ASSERT_TRUE(export_csv(db(), Identifier("t"), std::nullopt, {}, out, sight_).has_value());
  // utf-8-sig drops the byte order mark, which would otherwise stick to the first header, and
  // newline='' leaves line breaks inside quotes to the csv module. repr makes each string's exact
  // content visible.
  std::string command = "python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1], "
                        "encoding='utf-8-sig', newline=''))); print(repr(r))\" '" +
                        out.native() + "'";
  std::string got;
  // If python3 cannot be started, got stays without the expected list and the comparison below
  // fails; the test does not skip.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t k = 0;
    while ((k = std::fread(buffer, 1, sizeof buffer, p)) > 0) got.append(buffer, k);
    ::pclose(p);
  }
  // The apostrophes come back as part of the text, and the NULL cells come back as empty strings:
  // CSV cannot tell NULL from an empty text.
  EXPECT_EQ(got,
            "[[\"'=Name\", 'Amount, total', 'X'], ['say \"hi\"', '-12.50', "
            "'1000000000000000000000'], ['-12.5', '2.50', '2.5'], [\"'=SUM(A1)\", '', ''], "
            "['two\\nlines', '0.00', '-3']]\n");
}

TEST_F(Exporting, AFailedExportLeavesTheEarlierFileWhole) {
  fs::path out = at("keep.csv");
  testing::write_file(out, "earlier");
  // The table does not exist, so the export fails on the database side, and the file must not have
  // been emptied or replaced by then.
  auto r = export_csv(db(), Identifier("missing"), std::nullopt, {}, out, sight_);
  ASSERT_FALSE(r.has_value());
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
  // Here the table is fine and the folder is missing, so the failure comes from the file side.
  auto bad = export_csv(db(), Identifier("t"), std::nullopt, {}, at("no/such/dir.csv"), sight_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("cannot be written"), std::string::npos);
}

// A write the file system refuses is told in words the user can act on, and the earlier
// file stays whole.
TEST_F(Exporting, AFailedWriteIsToldWithItsKey) {
  using testing::FailingCall;
  const fs::path out = at("rows.csv");
  // Messages have to show the path the user chose, not the temporary name the data is first
  // written under.
  const std::string shown = out.string();
  struct Case {
    FailingCall::Call call;
    int error;
    Said said;
  };
  // A full disk and a used-up quota share one key, whether write reports it or only fsync does. A
  // read-only disk and a missing permission have keys of their own with the path. EIO has none, so
  // it falls back to the general key with the system's own words.
  const Case cases[] = {
      {FailingCall::write, ENOSPC, Said("file.diskFull")},
      {FailingCall::write, EDQUOT, Said("file.diskFull")},
      {FailingCall::fsync, ENOSPC, Said("file.diskFull")},
      {FailingCall::open, EROFS, Said("file.readOnlyDisk", {{"path", shown}})},
      {FailingCall::rename, EACCES, Said("file.noPermission", {{"path", shown}})},
      {FailingCall::write, EIO,
       Said("export.writeFailed", {{"path", shown}, {"why", std::strerror(EIO)}})},
  };
  for (const Case& c : cases) {
    const std::string row = fmt::format("call {} errno {}", static_cast<int>(c.call), c.error);
    // Written anew each round, so a case that damaged the file cannot disturb the next one.
    testing::write_file(out, "earlier");
    {
      // The object lives only inside this block and is gone before the file is read back below.
      FailingCall failing(c.call, c.error, "rows.csv");
      auto r = export_csv(db(), Identifier("t"), std::nullopt, {}, out, sight_);
      ASSERT_FALSE(r.has_value()) << row;
      ASSERT_NE(r.error().message(), nullptr) << row << ": " << r.error().text();
      EXPECT_EQ(*r.error().message(), c.said) << row;
    }
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier") << row;
  }
  // No call is made to fail here: the missing folder gives a genuine error, and only its key is
  // compared.
  auto missing = export_csv(db(), Identifier("t"), std::nullopt, {}, at("no/such/dir.csv"), sight_);
  ASSERT_FALSE(missing.has_value());
  ASSERT_NE(missing.error().message(), nullptr);
  EXPECT_EQ(missing.error().message()->key, "export.writeFailed");
}

// A device, a folder or a link at the chosen path is refused and left as it was: renaming
// the export into place would have put a plain file where it stood.
TEST_F(Exporting, OnlyAPlainFileIsWrittenOver) {
  testing::write_file(at("target.csv"), "earlier");
  fs::create_directory(at("empty folder"));
  fs::create_directory(at("folder"));
  testing::write_file(at("folder") / "inside.txt", "inside");
  fs::create_symlink(at("target.csv"), at("link.csv"));
  // The link's target does not exist. A check that follows links would take this name for free, so
  // the export has to look at the link itself.
  fs::create_symlink(at("nowhere.csv"), at("dangling.csv"));
  // Opening a pipe for writing normally waits for a reader. An export that opened the path before
  // checking its type could hang here instead of failing.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    fs::file_type type;
  };
  const std::vector<Case> cases = {
      {"empty folder", fs::file_type::directory},
      {"folder", fs::file_type::directory},
      {"link.csv", fs::file_type::symlink},
      {"dangling.csv", fs::file_type::symlink},
      {"pipe", fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    const fs::path path = at(c.name);
    auto r = export_csv(db(), Identifier("t"), std::nullopt, {}, path, sight_);
    ASSERT_FALSE(r.has_value()) << c.name;
    ASSERT_NE(r.error().message(), nullptr) << c.name;
    EXPECT_EQ(*r.error().message(), Said("export.notAFile", {{"path", path.string()}})) << c.name;
    EXPECT_EQ(r.error().text(), path.string() +
                                    " is not a plain file, so the records were not written over "
                                    "it. Choose another name for the export.")
        << c.name;
    // symlink_status does not follow links, so a link replaced by a plain file would be noticed.
    EXPECT_EQ(fs::symlink_status(path).type(), c.type) << c.name;
  }
  auto held = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A refusal must also not write through a link or into a folder: the link's target and the file
  // inside keep their content, and the dangling link's target is not created.
  EXPECT_EQ(held(at("target.csv")), "earlier");
  EXPECT_EQ(held(at("folder") / "inside.txt"), "inside");
  EXPECT_FALSE(fs::exists(at("nowhere.csv")));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().native().find(".part"), std::string::npos) << entry.path();
}

TEST_F(Exporting, TextIsCappedAtThirtyTwoMebibytes) {
  table("big", "B", {{field("s", "S", ft::Memo{})}});
  // BOM 3 + header "S\r\n" 3 + rows of 1000 'a' + CRLF (1002 bytes each)
  const std::size_t fixed = 6;
  // For a limit of 32 MiB, 33,554,432 bytes, this gives 33,487 rows taking 33,553,974 bytes. That
  // leaves 452, of which CR LF takes 2, so last is 450. The remainder has to be at least 2, or the
  // unsigned last would wrap around.
  const std::size_t rows = (csv_text_limit - fixed) / 1002;
  const std::size_t last = csv_text_limit - fixed - rows * 1002 - 2;  // fills to the byte
  // In SQLite's printf a precision on %c repeats the character, so each row holds 1000 letters
  // that need neither quotes nor an apostrophe.
  run(db(), fmt::format("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {}) "
                        "INSERT INTO big (_id, s) SELECT i, printf('%.*c', 1000, 'a') FROM c",
                        rows));
  run(db(), fmt::format("INSERT INTO big (_id, s) VALUES ({}, printf('%.*c', {}, 'b'))", rows + 1, last));
  auto full = export_csv_text(db(), Identifier("big"), std::nullopt, {}, {});
  ASSERT_TRUE(full.has_value()) << full.error().text();
  // Exactly the limit is still allowed; the single byte added next is what tips it over.
  EXPECT_EQ(full->text.size(), csv_text_limit);
  run(db(), fmt::format("UPDATE big SET s = s || 'b' WHERE _id = {}", rows + 1));
  auto over = export_csv_text(db(), Identifier("big"), std::nullopt, {}, {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message()->key, "export.tooMany");
}

// Each cell on a line of its own, in a table whose columns take any storage class: the
// value each kind of field reads from what is stored, written down and fenced; texts
// repaired only where they are not valid UTF-8.
TEST_F(Exporting, CellsOfEveryStorageClassAsTheirValuesWriteThem) {
  // Same order as the fields of the table below, because a column's position here decides how many
  // commas surround its cell.
  const std::vector<std::string> columns{"tx", "me", "it", "nu", "de", "bo", "da"};
  // The empty second entry leaves the column without a declared type, so SQLite stores each value
  // as given. A TEXT column would turn the 7 in tx into '7' and the case would test nothing.
  table("cells", "Cells",
        {{field("tx", "Text", ft::Text{}), ""},
         {field("me", "Memo", ft::Memo{}), ""},
         {field("it", "Integer", ft::Integer{}), ""},
         {field("nu", "Number", ft::Number{}), ""},
         {field("de", "Decimal", ft::Decimal{2}), ""},
         {field("bo", "Boolean", ft::Boolean{}), ""},
         {field("da", "Date", ft::Date{}), ""}});
  struct Case {
    std::string column;
    std::string sql;
    std::string cell;
  };
  // CAST of a blob to TEXT is how invalid UTF-8 gets into a text. A cut-off sequence, E2 82,
  // becomes one replacement character, while C0 AF gives two and ED A0 80 three. A stored class
  // that does not fit the field is written by kind, as in Integer(7). Dates get no apostrophe,
  // even when the stored text starts with =.
  const std::vector<Case> cases{
      {"tx", "'plain'", "plain"},
      {"tx", "'Zürich — 東京 🙂 \uFFFD'", "Zürich — 東京 🙂 \uFFFD"},
      {"tx", "'a, \"b\"'", "\"a, \"\"b\"\"\""},
      {"tx", "CAST(X'41FF42' AS TEXT)", "A\uFFFDB"},
      {"tx", "CAST(X'6162636465666768FF' AS TEXT)", "abcdefgh\uFFFD"},
      {"tx", "CAST(X'41E282' AS TEXT)", "A\uFFFD"},
      {"tx", "CAST(X'C0AF' AS TEXT)", "\uFFFD\uFFFD"},
      {"tx", "CAST(X'EDA080' AS TEXT)", "\uFFFD\uFFFD\uFFFD"},
      {"tx", "CAST(X'3DFF2C' AS TEXT)", "\"'=\uFFFD,\""},
      {"tx", "7", "Integer(7)"},
      {"tx", "X'00FF'", "\"Blob([0, 255])\""},
      {"me", "'@x'", "'@x"},
      {"it", "42", "42"},
      {"it", "-9223372036854775808", "-9223372036854775808"},
      {"it", "2.5", "2.5"},
      {"it", "'=1'", "'=1"},
      {"it", "X'0102'", "\"Blob([1, 2])\""},
      {"nu", "2.5", "2.5"},
      {"nu", "1e21", "1000000000000000000000"},
      {"nu", "7", "7"},
      {"de", "1250", "12.50"},
      {"bo", "0", "false"},
      {"bo", "1", "true"},
      {"da", "'=2024-02-29'", "=2024-02-29"},
      {"da", "CAST(X'32FF' AS TEXT)", "2\uFFFD"},
      {"da", "3.5", "Real(3.5)"},
  };
  // A hex escape takes in all hex digits that follow, so a first label beginning with A to F would
  // be swallowed by \xBF and would need a split literal.
  std::string expected = "\xEF\xBB\xBFText,Memo,Integer,Number,Decimal,Boolean,Date\r\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    run(db(), fmt::format("INSERT INTO cells (_id, {}) VALUES ({}, {})", cases[i].column, i + 1,
                          cases[i].sql));
    // Each record fills one column and leaves six NULL. For nu, place is 3: three commas before
    // the cell and three after it.
    std::size_t place = std::ranges::find(columns, cases[i].column) - columns.begin();
    expected += std::string(place, ',') + cases[i].cell +
                std::string(columns.size() - 1 - place, ',') + "\r\n";
  }
  auto text = export_csv_text(db(), Identifier("cells"), std::nullopt, {}, {});
  ASSERT_TRUE(text.has_value()) << text.error().text();
  // Comparing line by line lets a failure name its column and SQL. It works because no case
  // contains a line break; the header goes first, since it belongs to no case.
  std::istringstream got(text->text), want(expected);
  std::string got_line, want_line;
  std::getline(got, got_line);
  std::getline(want, want_line);
  EXPECT_EQ(got_line, want_line);
  for (const Case& c : cases) {
    std::getline(got, got_line);
    std::getline(want, want_line);
    EXPECT_EQ(got_line, want_line) << c.column << " " << c.sql;
  }
  // Compares the whole text once more, which also catches extra output after the last expected
  // line and any line ending getline hides.
  EXPECT_TRUE(text->text == expected);

  fs::path out = at("cells.csv");
  ASSERT_TRUE(export_csv(db(), Identifier("cells"), std::nullopt, {}, out, {}).has_value());
  std::ifstream in(out, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == expected);
}

// With every field hidden, each record is an empty line.
TEST_F(Exporting, EveryFieldHiddenGivesEmptyLines) {
  records::Sight none;
  // These are all the fields of t, so no cell is left and no comma either. Header and four records
  // give five line ends after the byte order mark.
  none.hidden = {Identifier("a"), Identifier("n"), Identifier("x"), Identifier("hid")};
  auto text = export_csv_text(db(), Identifier("t"), std::nullopt, {}, none);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(text->text, "\xEF\xBB\xBF\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(text->records, 4u);
}

// Fields of CSV text as the sqlite3 shell writes it: quoted fields with doubled quotes,
// records ending in CR LF or LF outside quotes.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  // True between an opening and its closing quote, where commas and line breaks are data.
  bool quoted = false;
  // Tells whether the current record has begun, so that a last record without a line end is not
  // lost.
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // A quote followed by another stands for one quote, and the second is skipped: "a""b" in
      // quotes reads as a"b. Testing this before the single quote keeps the field from being
      // closed too early.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
      // An empty quoted field adds no character, so the opening quote itself has to mark the
      // record as begun.
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      // A string that was moved from has unspecified content, so it is cleared before it is filled
      // again.
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A carriage return is dropped only in front of a line feed; one standing alone outside
      // quotes is kept as data.
      continue;
    } else if (c == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  // Text that ends with a line end leaves both conditions false here and adds no empty record.
  if (any || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The export of 10,000 records, unsorted and sorted, against the sqlite3 shell's csv output
// of the same rows in the same order: after the formula apostrophe and the quoting the
// export applies, the bytes are the same.
TEST_F(Exporting, TenThousandRecordsMatchTheSqliteShell) {
  table("many", "Many",
        {{field("t", "Text", ft::Text{})},
         {field("w", "Word", ft::Text{})},
         {field("n", "Number", ft::Integer{})},
         {field("d", "Day", ft::Date{})}});
  // Texts with commas, quotes, line breaks, formulas, signed numbers, non-ASCII and
  // empties; words of small letters only, so the shell's byte order is also the
  // collation's, with many ties for the id to break.
  run(db(),
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10000) "
      "INSERT INTO many (_id, t, w, n, d) SELECT i, CASE i % 12 "
      "WHEN 0 THEN 'plain ' || i WHEN 1 THEN 'a, b' WHEN 2 THEN 'say \"' || i || '\"' "
      "WHEN 3 THEN 'two' || char(10) || 'lines' WHEN 4 THEN '=SUM(A' || i || ')' "
      "WHEN 5 THEN '-' || i WHEN 6 THEN '-x' || i WHEN 7 THEN '@' || i "
      "WHEN 8 THEN 'Zürich ' || i WHEN 9 THEN '' WHEN 10 THEN NULL "
      "ELSE 'cr' || char(13) || 'here' END, "
      "substr('abcdefghij', 1 + i % 7, 1 + i % 3) || substr('kqz', 1 + i % 3, 1), "
      "CASE WHEN i % 13 = 0 THEN NULL ELSE (i * 7919) % 1000 - 500 END, "
      "printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28) FROM c");
  struct Case {
    std::string what;
    std::vector<SortKey> sort;
    std::string order;
  };
  // Each order given to the shell ends in _id, because the export breaks ties by id. Where i
  // divides by 13, n is NULL; SQLite sorts NULL lowest, so those records come last in the
  // descending case, and the export has to agree.
  const std::vector<Case> cases{
      {"unsorted", {}, "_id"},
      {"by a text field", {{Identifier("w"), false}}, "w, _id"},
      {"by a number, descending", {{Identifier("n"), true}}, "n DESC, _id"},
      {"by two fields", {{Identifier("w"), true}, {Identifier("n"), false}}, "w DESC, n, _id"},
  };
  for (const Case& c : cases) {
    fs::path out = at("many.csv");
    auto n = export_csv(db(), Identifier("many"), std::nullopt, c.sort, out, {});
    ASSERT_TRUE(n.has_value()) << c.what << ": " << n.error().text();
    EXPECT_EQ(*n, 10000u) << c.what;
    std::ifstream in(out, std::ios::binary);
    const std::string exported(std::istreambuf_iterator<char>(in), {});

    // The shell is a process of its own and sees only what is committed to the file. The query
    // sits inside single quotes, so an order may not contain any. Errors are sent to the output so
    // that they appear in the failure message below.
    std::string command = "sqlite3 -batch -cmd '.mode csv' '" + file().native() +
                          "' 'SELECT t, w, n, d FROM many ORDER BY " + c.order + "' 2>&1";
    std::string shell;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[8192];
      std::size_t k = 0;
      while ((k = std::fread(buffer, 1, sizeof buffer, p)) > 0) shell.append(buffer, k);
      ::pclose(p);
    }
    std::string expected = "\xEF\xBB\xBFText,Word,Number,Day\r\n";
    const auto rows = csv_rows(shell);
    // Stops on a wrong count, such as when the shell printed an error, before thousands of rows
    // are compared for nothing.
    ASSERT_EQ(rows.size(), 10000u) << c.what << ": " << shell.substr(0, 200);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) expected += ',';
        // The apostrophe has to go in before the quoting: once a cell is fenced it starts with a
        // quote, and a formula would no longer be recognised. "=SUM(A4)" gains the apostrophe,
        // while "-5" and the negative values of n pass unchanged as signed numbers.
        expected += export_::fenced(neutralised(row[i]));
      }
      expected += "\r\n";
    }
    // Compared as a bool so that a difference does not print both texts of 10,000 records.
    EXPECT_TRUE(exported == expected) << c.what << ": the export differs from the shell's rows";
  }
}

}  // namespace
}  // namespace orvan::core
