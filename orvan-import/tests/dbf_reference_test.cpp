// Tables written by python3-dbf, read here and by python3-dbfread, compared value by value.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvan/import/dbf.hpp"
#include "dbf_test_files.hpp"

#ifndef ORVAN_IMPORT_FIXTURES
#error "ORVAN_IMPORT_FIXTURES names the folder of the fixture scripts"
#endif

namespace orvan::import {
namespace {

using testing::TempFolder;

// The Python with python3-dbf and python3-dbfread: Debian's, where a newer one may shadow it.
std::string python() {
  // Both modules must import under the same interpreter, so each candidate runs a one-line probe
  // with its output thrown away, and the first that exits with 0 is taken. If neither does, the
  // empty string tells SetUp() to skip.
  for (const char* p : {"/usr/bin/python3", "python3"}) {
    std::string probe = std::string(p) + " -c 'import dbf, dbfread' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return p;
  }
  return {};
}

// SetUp() has the Python script fill a fresh folder for each test; compare() then reads one table
// of it twice, as raw cells and as converted rows.
class DbfReference : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string py = python();
    if (py.empty()) GTEST_SKIP() << "python3-dbf and python3-dbfread are not installed";
    // ORVAN_IMPORT_FIXTURES has to be a string literal, since it is joined with the literal after
    // it at compile time. The single quotes keep a folder with blanks in its path as one argument.
    std::string run = py + " " + ORVAN_IMPORT_FIXTURES "/make_dbf.py '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    expected = nlohmann::json::parse(testing::read_file(dir / "expected.json"));
  }

  // Every record of `table` as this reader reads it, against dbfread's.
  void compare(const std::string& table) {
    // An ASSERT that fails in here leaves only compare(), not the test that called it; the trace
    // adds the table's name to the failure message.
    SCOPED_TRACE(table);
    const auto& want = expected.at(table);
    auto source = DbfSource::open(dir / table);
    ASSERT_TRUE(source) << source.error().text();
    auto names = source->field_names();
    ASSERT_EQ(names.size(), want.at("fields").size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], want.at("fields")[i].get<std::string>()) << "field " << i;
    }
    std::vector<DbfRecord> records;
    auto read = source->each_record([&](const DbfRecord& r, std::uint64_t) {
      // Records are copied out so that the cells can be checked after the read; returning true
      // asks for the next one.
      records.push_back(r);
      return true;
    });
    ASSERT_TRUE(read) << read.error().text();
    const auto& rows = want.at("records");
    ASSERT_EQ(records.size(), rows.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
      for (std::size_t c = 0; c < names.size(); ++c) {
        expect_same(records[r].cells[c], rows[r][c], r, c);
      }
    }
    // Converted to the proposed types, every value dbfread has arrives.
    auto preview = source->preview(5);
    ASSERT_TRUE(preview);
    // rows_as() takes one type per field, matched by position, so the types are gathered in the
    // preview's field order.
    std::vector<core::FieldType> types;
    for (const auto& f : preview->fields) types.push_back(f.field_type);
    auto converted = source->rows_as(types);
    ASSERT_TRUE(converted) << converted.error().text();
    ASSERT_EQ(converted->rows.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < names.size(); ++c) {
        // Only null against not null is compared, because the values were already checked as
        // cells. A value lost in conversion shows up as a null where dbfread has none.
        EXPECT_EQ(converted->rows[r][c].is_null(), rows[r][c].is_null())
            << "row " << r << " column " << c << ": " << converted->rows[r][c].diagnostic();
      }
    }
  }

  // The JSON kind of the expected value picks the check: null wants an Empty cell, a boolean a
  // YesNo, a number an equal double, and the rest is compared as rendered text.
  static void expect_same(const Cell& cell, const nlohmann::json& want, std::size_t r,
                          std::size_t c) {
    std::string where = "row " + std::to_string(r) + " column " + std::to_string(c) + ": " +
                        render(cell) + " against " + want.dump();
    if (want.is_null()) {
      EXPECT_TRUE(std::holds_alternative<cell::Empty>(cell)) << where;
    } else if (want.is_boolean()) {
      const auto* yes = std::get_if<cell::YesNo>(&cell);
      ASSERT_TRUE(yes) << where;
      EXPECT_EQ(yes->value, want.get<bool>()) << where;
    } else if (want.is_number()) {
      // The cell is written as number text and parsed back, so 12.50 and 12.5 would compare equal;
      // there is no tolerance beyond that.
      auto text = written(cell, core::field_type::Number{});
      ASSERT_TRUE(text) << where;
      EXPECT_EQ(std::strtod(text->c_str(), nullptr), want.get<double>()) << where;
    } else {
      EXPECT_TRUE(cell.has_content()) << where;
      EXPECT_EQ(render(cell), want.get<std::string>()) << where;
    }
  }

  TempFolder dir;
  nlohmann::json expected;
};

TEST_F(DbfReference, DBaseThreeWithDbtInCodePage437) { compare("db3_437.dbf"); }
TEST_F(DbfReference, FoxProWithFptInCodePage850) { compare("fox_850.dbf"); }
TEST_F(DbfReference, VisualFoxProBinaryKindsInCodePage1252) { compare("vfp_1252.dbf"); }
TEST_F(DbfReference, NonAsciiDuplicateAndBlankFieldNames) { compare("names_850.dbf"); }

// The 10 rows leave out the 2 deleted records, which are reported apart.
TEST_F(DbfReference, DeletedRecordsAreCountedNotRead) {
  auto source = DbfSource::open(dir / "db3_437.dbf");
  ASSERT_TRUE(source);
  auto preview = source->preview(5);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->skipped_deleted, 2u);
  EXPECT_EQ(preview->rows, 10u);
  EXPECT_EQ(preview->encoding, "IBM437");
  EXPECT_EQ(preview->warnings.size(), 1u);
}

TEST_F(DbfReference, AMissingMemoFileLeavesTheRestAndSaysSo) {
  // This passes only if dbfread, too, has null for the memos that cannot be fetched.
  compare("nomemo.dbf");
  auto source = DbfSource::open(dir / "nomemo.dbf");
  auto preview = source->preview(5);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->remarks.size(), 1u);
  EXPECT_EQ(preview->remarks[0].message,
            "The long text in 'NOTES' is kept in a separate file ('nomemo.dbt') that is not beside "
            "'nomemo.dbf', so it will not be brought in. To bring it in, copy 'nomemo.dbt' into "
            "the folder of 'nomemo.dbf' and open 'nomemo.dbf' again.");
  auto rows = source->rows_as({core::field_type::Text{}, core::field_type::Memo{}});
  ASSERT_TRUE(rows);
  // python3-dbf gives even the empty memo a block, so all three are lost.
  EXPECT_EQ(rows->tally.emptied[1], 3u);
  EXPECT_EQ(rows->rows[1][0], core::Value::text("b"));
}

// A pointer past the end costs only its own value: the three dashes among the five samples are the
// 3 values the remark counts, while "two" and "four" still arrive.
TEST_F(DbfReference, MemoPointersPastTheEnd) {
  compare("pastend.dbf");
  auto source = DbfSource::open(dir / "pastend.dbf");
  auto preview = source->preview(5);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->remarks.size(), 1u);
  EXPECT_EQ(preview->remarks[0].message,
            "3 long-text values in 'NOTES' point at text that 'pastend.dbt' does not hold, so they "
            "will arrive empty. Everything else in 'pastend.dbf' will be imported.");
  EXPECT_EQ(preview->fields[1].samples, (std::vector<std::string>{"—", "two", "—", "four", "—"}));
}

}  // namespace
}  // namespace orvan::import
