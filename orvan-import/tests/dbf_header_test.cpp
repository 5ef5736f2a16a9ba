/*
 * Checks how a dBASE table's header is read and what is derived from it: field descriptors, text
 * encoding, record counts, a suggested table name and the memo file beside the table. The tests
 * that need a table describe it in a TableLayout, turn it into bytes, write them to a temporary
 * folder and read them back by path. Damaged input is made by patching or cutting those bytes
 * before they are written. Some tests keep a header or source in memory while the files on disk
 * change, so the order of writing, opening and checking matters there.
 */
#include <gtest/gtest.h>

#include "orvan/import/dbf.hpp"
#include "dbf_test_files.hpp"

namespace orvan::import {
namespace {

using testing::FieldLayout;
using testing::pad;
using testing::table_bytes;
using testing::TableLayout;
using testing::TempFolder;
using testing::write_file;

using testing::said_key;
using testing::said_of;

TEST(DbfHeader, ReadsDescriptorsAndTheirNames) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"NAME\0xyz", 'C', 20}, {"  ", 'N', 10, 2}, {"\xc9T\xc9", 'D', 8}};
  // The literal above stops at its NUL when it becomes a string, so the name is set again with an
  // explicit length of 8. That puts "xyz" after the NUL, and the reader must drop it.
  spec.fields[0].name = std::string("NAME\0xyz", 8);
  spec.language_driver = 0x57;
  write_file(dir / "t.dbf", table_bytes(spec));
  auto header = read_header(dir / "t.dbf");
  ASSERT_TRUE(header) << header.error().text();
  ASSERT_EQ(header->descriptors.size(), 3u);
  EXPECT_EQ(header->descriptors[0].name, "NAME");
  // A name made only of blanks comes back empty, yet its descriptor is kept, so the positions of
  // later fields do not shift.
  EXPECT_EQ(header->descriptors[1].name, "");
  EXPECT_EQ(header->descriptors[1].type_letter, 'N');
  EXPECT_EQ(header->descriptors[1].length, 10);
  EXPECT_EQ(header->descriptors[1].decimal_count, 2);
  EXPECT_EQ(header->descriptors[2].name, "ÉTÉ");  // ISO 8859-1, whatever the table says
  EXPECT_EQ(header->version, 0x03);
  EXPECT_EQ(header->language_driver, 0x57);
  // The extra 1 is the deletion flag that leads each record, giving 39 bytes here.
  EXPECT_EQ(header->record_length, 1 + 20 + 10 + 8);

  // The names as the table's encoding spells them (0xC9 is ╔ in code page 437).
  auto source = DbfSource::open(dir / "t.dbf");
  ASSERT_TRUE(source);
  source->chosen_encoding = for_label("437");
  EXPECT_EQ(source->field_names()[2], "╔T╔");
}

TEST(DbfHeader, RefusesDamagedHeaders) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"A", 'C', 5}, {"B", 'C', 5}};
  const std::string good = table_bytes(spec);

  struct Case {
    std::string label;
    std::string bytes;
    std::string key;
  };
  // The intact header takes 32 bytes, two descriptors of 32 each and a terminator, 97 in all. The
  // 16-bit header length sits at offset 8, which is what the patches overwrite.
  std::string len32 = good, len40 = good, unended = good;
  testing::put16(len32, 8, 32);
  testing::put16(len40, 8, 40);
  // No terminator and a header length that ends inside the second descriptor.
  unended[64] = 'B';
  // The second descriptor spans bytes 64 to 95, so a header length of 90 cuts it off while the
  // first still fits.
  testing::put16(unended, 8, 90);
  std::vector<Case> cases = {
      {"shorter than 32 bytes", good.substr(0, 31), "import.fileUnreadable"},
      {"header length 32", len32, "import.fileUnreadable"},
      {"header length 40: no whole descriptor", len40, "import.fileUnreadable"},
      {"ends inside a descriptor", good.substr(0, 50), "import.fileUnreadable"},
      {"empty", "", "import.fileUnreadable"},
  };
  for (const Case& c : cases) {
    write_file(dir / "d.dbf", c.bytes);
    auto header = read_header(dir / "d.dbf");
    // This must stop the test on failure, because the next line takes the error out of the result.
    ASSERT_FALSE(header) << c.label;
    EXPECT_EQ(said_key(header.error()), c.key) << c.label;
  }
  write_file(dir / "u.dbf", unended);
  auto header = read_header(dir / "u.dbf");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->descriptors.size(), 1u);  // the second would run past the header

  auto gone = read_header(dir / "nowhere.dbf");
  ASSERT_FALSE(gone);
  EXPECT_EQ(said_key(gone.error()), "import.fileGone");
  // The message carries the bare file name, not the whole path.
  EXPECT_EQ(said_of(gone.error()).params.at("file"), "nowhere.dbf");
}

// The flag beside the encoding tells a guess from a statement: 0x03 and 0x00 both give
// windows-1252, but only 0x00 is marked as inferred.
TEST(DbfEncoding, FollowsTheLanguageDriver) {
  struct Case {
    std::uint8_t byte;
    std::string name;
    bool inferred;
  };
  const Case cases[] = {
      {0x01, "IBM437", false},       {0x11, "IBM437", false},       {0x02, "IBM850", false},
      {0x12, "IBM850", false},       {0x64, "IBM852", false},       {0x67, "IBM861", false},
      {0x08, "IBM865", false},       {0x66, "IBM865", false},       {0x03, "windows-1252", false},
      {0x57, "windows-1252", false}, {0x04, "macintosh", false},    {0x13, "Shift_JIS", false},
      {0x4D, "GBK", false},          {0x65, "IBM866", false},       {0x78, "Big5", false},
      {0x79, "EUC-KR", false},       {0x7C, "windows-874", false},  {0xC8, "windows-1250", false},
      {0xC9, "windows-1251", false}, {0xCA, "windows-1254", false}, {0xCB, "windows-1253", false},
      {0xF0, "UTF-8", false},        {0x00, "windows-1252", true},  {0x42, "windows-1252", true},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    TableLayout spec;
    spec.fields = {{"A", 'C', 1}};
    spec.language_driver = c.byte;
    write_file(dir / "e.dbf", table_bytes(spec));
    auto source = DbfSource::open(dir / "e.dbf");
    ASSERT_TRUE(source);
    auto [enc, inferred] = source->encoding();
    EXPECT_EQ(name(enc), c.name) << int(c.byte);
    EXPECT_EQ(inferred, c.inferred) << int(c.byte);
    // An explicit choice outranks the driver byte and is never reported as inferred, even in the
    // rows where the driver gave only a guess.
    source->chosen_encoding = for_label("cp865");
    auto chosen = source->encoding();
    EXPECT_EQ(name(chosen.first), "IBM865");
    EXPECT_FALSE(chosen.second);
  }
}

TEST(DbfCounting, CountsDeletedAmongTheRecordsThere) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"A", 'C', 3}};
  // Each record is a flag byte, "*" for deleted or a space, plus three bytes of text, so 4 bytes.
  for (int i = 0; i < 10; ++i) spec.records.push_back((i % 4 == 1 ? "*" : " ") + pad("r", 3));
  std::string bytes = table_bytes(spec);
  write_file(dir / "c.dbf", bytes);
  auto header = read_header(dir / "c.dbf");
  ASSERT_TRUE(header);
  EXPECT_EQ(count_deleted(dir / "c.dbf", *header), 3u);  // records 1, 5, 9

  // Cut after the 6th record: one deleted among them, no error.
  std::size_t header_length = 32 + 32 + 1;
  // Keeps 65 + 24 + 2 = 91 bytes: records 0 to 5 whole and half of record 6, which must not be
  // counted. The header read before the cut is used again, so the counts have to follow the file's
  // real size. Deleted records 1 and 5 remain.
  write_file(dir / "c.dbf", bytes.substr(0, header_length + 6 * 4 + 2));
  EXPECT_EQ(count_deleted(dir / "c.dbf", *header), 2u);
  auto counts = count_records(dir / "c.dbf", *header);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->present, 6u);

  // A count far past the file's end stops at its end.
  header->record_count = 0xFFFFFFFF;
  EXPECT_EQ(count_records(dir / "c.dbf", *header)->present, 6u);
}

TEST(DbfNames, SuggestsATableName) {
  EXPECT_EQ(suggested_name("/data/Sales 2020.dbf"), "Sales 2020");
  // A stem that is blank or missing falls back to "Imported", while a leading space before real
  // text is kept.
  EXPECT_EQ(suggested_name("/data/ .dbf"), "Imported");
  EXPECT_EQ(suggested_name("/data/"), "Imported");
  EXPECT_EQ(suggested_name("/data/ Orders.dbf"), " Orders");
}

// Ownership is judged by where a link leads, not where it lies: same.dbt resolves inside the
// folder and passes, away.dbt resolves outside and fails. A link without a target and a directory
// fail too.
TEST(DbfNames, OwnFilesOfAFolder) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory(dir / "other");
  write_file(dir / "sub" / "a.dbt", "x");
  write_file(dir / "other" / "b.dbt", "x");
  std::filesystem::create_symlink(dir / "sub" / "a.dbt", dir / "sub" / "same.dbt");
  std::filesystem::create_symlink(dir / "other" / "b.dbt", dir / "sub" / "away.dbt");
  std::filesystem::create_symlink(dir / "sub" / "none.dbt", dir / "sub" / "dangling.dbt");
  std::filesystem::create_directory(dir / "sub" / "folder.dbt");
  EXPECT_TRUE(is_own_file(dir / "sub" / "a.dbt", dir / "sub"));
  EXPECT_TRUE(is_own_file(dir / "sub" / "same.dbt", dir / "sub"));
  EXPECT_FALSE(is_own_file(dir / "sub" / "away.dbt", dir / "sub"));
  EXPECT_FALSE(is_own_file(dir / "sub" / "dangling.dbt", dir / "sub"));
  EXPECT_FALSE(is_own_file(dir / "sub" / "folder.dbt", dir / "sub"));
}

TEST(DbfMemoCompanion, FindsTheMemoFileInAnyCase) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"NOTES", 'M', 10}};
  write_file(dir / "CUSTOMER.DBF", table_bytes(spec));
  write_file(dir / "CUSTOMER.FPT", "");
  write_file(dir / "customer.dbt", "");
  auto source = DbfSource::open(dir / "CUSTOMER.DBF");
  ASSERT_TRUE(source);
  // With both kinds present, the .dbt file wins over the .FPT, although its name differs in case
  // from the table's.
  EXPECT_EQ(source->memo_companion(), dir / "customer.dbt");
  std::filesystem::remove(dir / "customer.dbt");
  std::filesystem::rename(dir / "CUSTOMER.FPT", dir / "Customer.Fpt");
  // The same source finds the renamed file, so the folder is searched at the time of the call and
  // not remembered from opening.
  EXPECT_EQ(source->memo_companion(), dir / "Customer.Fpt");
  std::filesystem::remove(dir / "Customer.Fpt");
  // A link out of the folder is not taken.
  std::filesystem::create_directory(dir / "else");
  write_file(dir / "else" / "x.dbt", "");
  std::filesystem::create_symlink(dir / "else" / "x.dbt", dir / "customer.dbt");
  EXPECT_EQ(source->memo_companion(), std::nullopt);

  // No memo field: no companion is looked for.
  TableLayout plain;
  plain.fields = {{"A", 'C', 1}};
  write_file(dir / "plain.dbf", table_bytes(plain));
  // This file would match by name, so the empty result below can only come from the table having
  // no memo field.
  write_file(dir / "plain.dbt", "");
  EXPECT_EQ(DbfSource::open(dir / "plain.dbf")->memo_companion(), std::nullopt);
}

}  // namespace
}  // namespace orvan::import
