#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "records/csv.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::run;
namespace ft = field_type;
namespace fs = std::filesystem;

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
    table("t", "T",
          {{field("a", "=Name", ft::Text{})}, {field("n", "Amount, total", ft::Decimal{2})},
           {field("x", "X", ft::Number{})}, {field("hid", "Hid", ft::Text{})}});
    run(db(),
        "INSERT INTO t (_id, a, n, x, hid) VALUES (1, 'say \"hi\"', -1250, 1e21, 's'), "
        "(2, '-12.5', 250, 2.5, 's'), (3, '=SUM(A1)', NULL, NULL, 's'), (4, 'two\nlines', 0, -3, 's')");
    sight_.hidden = {Identifier("hid")};
  }
  records::Sight sight_;
};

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
  testing::write_file(out, "earlier");
  auto n = export_csv(db(), Identifier("t"), std::nullopt, {}, out, sight_);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 4u);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), golden);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().native().find(".part"), std::string::npos) << entry.path();
}

TEST_F(Exporting, PythonsCsvReadsEveryValueBack) {
  fs::path out = at("py.csv");
  ASSERT_TRUE(export_csv(db(), Identifier("t"), std::nullopt, {}, out, sight_).has_value());
  std::string command = "python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1], "
                        "encoding='utf-8-sig', newline=''))); print(repr(r))\" '" +
                        out.native() + "'";
  std::string got;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t k = 0;
    while ((k = std::fread(buffer, 1, sizeof buffer, p)) > 0) got.append(buffer, k);
    ::pclose(p);
  }
  EXPECT_EQ(got,
            "[[\"'=Name\", 'Amount, total', 'X'], ['say \"hi\"', '-12.50', "
            "'1000000000000000000000'], ['-12.5', '2.50', '2.5'], [\"'=SUM(A1)\", '', ''], "
            "['two\\nlines', '0.00', '-3']]\n");
}

TEST_F(Exporting, AFailedExportLeavesTheEarlierFileWhole) {
  fs::path out = at("keep.csv");
  testing::write_file(out, "earlier");
  auto r = export_csv(db(), Identifier("missing"), std::nullopt, {}, out, sight_);
  ASSERT_FALSE(r.has_value());
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
  auto bad = export_csv(db(), Identifier("t"), std::nullopt, {}, at("no/such/dir.csv"), sight_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("cannot be written"), std::string::npos);
}

TEST_F(Exporting, TextIsCappedAtThirtyTwoMebibytes) {
  table("big", "B", {{field("s", "S", ft::Memo{})}});
  // BOM 3 + header "S\r\n" 3 + rows of 1000 'a' + CRLF (1002 bytes each)
  const std::size_t fixed = 6;
  const std::size_t rows = (csv_text_limit - fixed) / 1002;
  const std::size_t last = csv_text_limit - fixed - rows * 1002 - 2;  // fills to the byte
  run(db(), fmt::format("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {}) "
                        "INSERT INTO big (_id, s) SELECT i, printf('%.*c', 1000, 'a') FROM c",
                        rows));
  run(db(), fmt::format("INSERT INTO big (_id, s) VALUES ({}, printf('%.*c', {}, 'b'))", rows + 1, last));
  auto full = export_csv_text(db(), Identifier("big"), std::nullopt, {}, {});
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->text.size(), csv_text_limit);
  run(db(), fmt::format("UPDATE big SET s = s || 'b' WHERE _id = {}", rows + 1));
  auto over = export_csv_text(db(), Identifier("big"), std::nullopt, {}, {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message()->key, "export.tooMany");
}

}  // namespace
}  // namespace orvan::core
