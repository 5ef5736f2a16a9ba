// The Access source on real .mdb and .accdb files through the real reader program:
// every value equal to mdb-export's, the tables it offers and hides, protected files, and
// damaged files that end in a sentence while this process goes on.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "orvan/import/access.hpp"
#include "leftovers.hpp"

namespace orvan::import::access {
namespace {

using testing::no_children;
using testing::open_descriptors;

namespace fs = std::filesystem;

const fs::path fixtures = ORVAN_ACCESS_FIXTURES;

Reader real_reader() { return Reader::at(ORVAN_ACCESS_READER); }

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// mdb-export's rows of a table, each a list of its texts (Python's csv reads its CSV).
std::vector<std::vector<std::string>> exported(const fs::path& file, const std::string& table) {
  const std::string cmd = "mdb-export -H -b hex -T '%Y-%m-%d %H:%M:%S' -D '%Y-%m-%d' " +
                          quoted(file.string()) + " " + quoted(table) +
                          " | python3 -c 'import csv, json, sys\n"
                          "for r in csv.reader(sys.stdin): print(json.dumps(r))'";
  std::vector<std::vector<std::string>> rows;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string all;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  ::pclose(p);
  std::size_t start = 0;
  while (start < all.size()) {
    const auto nl = all.find('\n', start);
    rows.push_back(
        nlohmann::json::parse(all.substr(start, nl - start)).get<std::vector<std::string>>());
    start = nl + 1;
  }
  return rows;
}

bool have_tools() {
  return std::system("command -v mdb-export >/dev/null && command -v python3 >/dev/null") == 0;
}

std::string printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Whether our cell says what mdb-export wrote, compared by the column's type.
std::string compare(const Column& col, const Cell& ours, const std::string& theirs) {
  const auto& w = col.words;
  std::string want_text;
  if (w == "Yes/No") {
    if (ours != Cell(cell::YesNo{theirs == "1"})) return "yes/no";
    return {};
  }
  if (w == "Double" || w == "Single") {
    // mdb-export prints doubles with 16 significant digits and singles with 8.
    const char* f = w == "Double" ? "%.16g" : "%.8g";
    if (theirs.empty()) return std::holds_alternative<cell::Empty>(ours) ? "" : "empty";
    double v = 0;
    if (auto* x = std::get_if<cell::Whole>(&ours))
      v = static_cast<double>(x->value);
    else if (auto* y = std::get_if<cell::Fraction>(&ours))
      v = y->value;
    else
      return "not a number";
    return printed(f, v) == theirs ? "" : "number " + printed(f, v);
  }
  if (w == "Currency" || w.starts_with("Decimal")) {
    const Cell want = theirs.empty() ? Cell(cell::Empty{}) : Cell::fixed(theirs);
    return ours == want ? "" : "decimal";
  }
  if (w == "Date/Time") {
    if (theirs.empty()) return std::holds_alternative<cell::Empty>(ours) ? "" : "empty";
    std::string mine;
    if (auto* d = std::get_if<cell::Date>(&ours))
      mine = d->date + " " + d->time.value_or("00:00:00");
    if (auto* t = std::get_if<cell::Time>(&ours)) mine = "1899-12-30 " + t->text;
    return mine == theirs ? "" : "date " + mine;
  }
  // Integers, texts, long texts and replication IDs: the text as the cell holds it.
  const Cell want = Cell::text(theirs);
  if (w == "Byte" || w == "Integer" || w == "Long Integer" || w == "AutoNumber") {
    if (theirs.empty()) return std::holds_alternative<cell::Empty>(ours) ? "" : "empty";
    const auto* x = std::get_if<cell::Whole>(&ours);
    return x && std::to_string(x->value) == theirs ? "" : "integer";
  }
  return ours == want ? "" : "text '" + render(ours) + "'";
}

std::vector<fs::path> sample_files() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fixtures)) {
    const auto ext = e.path().extension();
    if (ext == ".mdb" || ext == ".accdb") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool is_protected(const fs::path& p) {
  const auto name = p.filename().string();
  return name.starts_with("encryption-") || name == "password-V2010_with-password.accdb";
}

TEST(AccessFiles, EveryValueOfEverySampleEqualsMdbExport) {
  if (!fs::exists(fixtures)) GTEST_SKIP() << "no Access samples at " << fixtures;
  if (!have_tools()) GTEST_SKIP() << "mdb-export or python3 missing";
  std::size_t compared = 0, tables = 0;
  for (const auto& file : sample_files()) {
    if (is_protected(file)) continue;
    auto src = AccessSource::open(file, real_reader());
    if (!src) {
      EXPECT_TRUE(file.filename().string().find("empty") != std::string::npos)
          << file << ": " << src.error().text();
      continue;
    }
    for (const auto& name : src->tables()) {
      src->part = name;
      auto table = src->read();
      ASSERT_TRUE(table) << file << " " << name << ": " << table.error().text();
      const auto theirs = exported(file, name);
      ASSERT_EQ(table->rows.size(), theirs.size()) << file << " " << name;
      EXPECT_EQ(table->skipped, 0u);
      ++tables;
      for (std::size_t r = 0; r < theirs.size(); ++r) {
        ASSERT_EQ(theirs[r].size(), table->columns.size()) << file << " " << name;
        std::size_t kept = 0;
        for (std::size_t c = 0; c < table->columns.size(); ++c) {
          const Column& col = table->columns[c];
          if (!col.field_type) continue;
          const Cell& ours = table->rows[r].at(kept++);
          // libmdb does not decode a Large Number; mdb-export writes nothing for it.
          if (col.words == "Large Number") {
            EXPECT_TRUE(std::holds_alternative<cell::Whole>(ours) ||
                        std::holds_alternative<cell::Empty>(ours));
            continue;
          }
          EXPECT_EQ(compare(col, ours, theirs[r][c]), "")
              << file.filename() << " " << name << " row " << r << " column " << col.name << " ("
              << col.words << "): mdb-export wrote '" << theirs[r][c] << "'";
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(tables, 30u);
  EXPECT_GT(compared, 100u);
  EXPECT_TRUE(no_children());
}

// mdb-schema's "Numeric (precision, scale)" declarations of a table's columns, by name.
std::map<std::string, std::pair<int, int>> declared_numerics(const fs::path& file) {
  std::map<std::string, std::pair<int, int>> out;
  FILE* p = ::popen(("mdb-schema " + quoted(file.string()) + " 2>/dev/null").c_str(), "r");
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    char name[256];
    int precision = 0, scale = 0;
    if (std::sscanf(line, " [%255[^]]] Numeric (%d, %d)", name, &precision, &scale) == 3)
      out[name] = {precision, scale};
  }
  ::pclose(p);
  return out;
}

TEST(AccessFiles, NumericColumnsAreDecimalsOfTheDeclaredPrecisionAndScale) {
  if (!fs::exists(fixtures)) GTEST_SKIP();
  if (!have_tools()) GTEST_SKIP() << "mdb-schema missing";
  std::size_t seen = 0;
  for (const char* name :
       {"V2000-numeric.mdb", "V2003-numeric.mdb", "V2007-numeric.accdb", "V2010-numeric.accdb"}) {
    const auto declared = declared_numerics(fixtures / name);
    ASSERT_FALSE(declared.empty()) << name;
    auto src = AccessSource::open(fixtures / name, real_reader());
    ASSERT_TRUE(src) << name;
    src->part = "test";
    auto table = src->read();
    ASSERT_TRUE(table) << name;
    for (const auto& col : table->columns) {
      const auto d = declared.find(col.name);
      if (d == declared.end()) continue;
      const auto [precision, scale] = d->second;
      EXPECT_EQ(col.words, fmt::format("Decimal ({}, {})", precision, scale))
          << name << " " << col.name;
      EXPECT_EQ(col.field_type,
                core::FieldType(core::field_type::Decimal{static_cast<std::uint8_t>(scale)}))
          << name << " " << col.name;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 24u);
}

TEST(AccessFiles, SystemTemporaryAndCompactingTablesAreHidden) {
  if (!fs::exists(fixtures)) GTEST_SKIP();
  struct Case {
    const char* file;
    std::vector<std::string> tables;
  };
  const Case cases[] = {
      // f_…_Data are system tables; MSysCompactError is not flagged but named as one.
      {"V2010-test.accdb", {"Table1", "Table2", "Table3", "Table4"}},
      {"V2007-numeric.accdb", {"test"}},
      {"V2016-withdeletedcol.accdb", {"Table1"}},
      {"V1997-test.mdb", {"Table1", "Table2", "Table3", "Table4"}},
  };
  for (const auto& c : cases) {
    auto src = AccessSource::open(fixtures / c.file, real_reader());
    ASSERT_TRUE(src) << c.file;
    EXPECT_EQ(src->tables(), c.tables) << c.file;
    EXPECT_TRUE(src->linked().empty());
  }
  auto empty = AccessSource::open(fixtures / "V2016-empty.accdb", real_reader());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(),
            (fixtures / "V2016-empty.accdb").string() + " holds no tables of its own.");
}

TEST(AccessFiles, ProtectedFilesAreRefusedWithTheAdvice) {
  if (!fs::exists(fixtures)) GTEST_SKIP();
  for (const char* name : {"encryption-office-agile-4.2.accdb", "encryption-office-agile-4.4.accdb",
                           "password-V2010_with-password.accdb"}) {
    auto src = AccessSource::open(fixtures / name, real_reader());
    ASSERT_FALSE(src) << name;
    EXPECT_EQ(src.error().text(),
              (fixtures / name).string() +
                  " is protected by a password, which this importer cannot open. In Access, open "
                  "it, choose File → Info → Decrypt Database, save it, and import that.");
  }
  // A database password of the Access 2000 format does not encrypt the file: it is read.
  auto jet4 = AccessSource::open(fixtures / "password-V2003_with-password.mdb", real_reader());
  ASSERT_TRUE(jet4);
  auto p = jet4->preview(5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rows, 3u);
}

TEST(AccessFiles, PreviewOfASampleTable) {
  if (!fs::exists(fixtures)) GTEST_SKIP();
  auto src = AccessSource::open(fixtures / "V2010-test.accdb", real_reader());
  ASSERT_TRUE(src);
  auto p = src->preview(5);
  ASSERT_TRUE(p);
  std::vector<std::string> types;
  for (const auto& f : p->fields) types.push_back(f.source_type);
  EXPECT_EQ(types, (std::vector<std::string>{"Short Text (50)", "Short Text (100)", "Byte",
                                             "Integer", "Long Integer", "Double", "Date/Time",
                                             "Currency", "Yes/No"}));
  EXPECT_EQ(p->fields[6].field_type, core::FieldType(core::field_type::Date{}));
  EXPECT_EQ(p->fields[6].samples, (std::vector<std::string>{"1981-12-12", "1974-09-21"}));
  EXPECT_EQ(p->fields[7].samples, (std::vector<std::string>{"0", "3.5"}));
  EXPECT_EQ(p->encoding, "UTF-16");
  auto old = AccessSource::open(fixtures / "V1997-test.mdb", real_reader());
  ASSERT_TRUE(old);
  EXPECT_EQ(old->version(), 0u);
  EXPECT_EQ(old->preview(5)->encoding, "the file's own code page");
  EXPECT_EQ(old->preview(5)->fields[0].source_type, "Short Text (50)");
}

// ---- damaged files ----

class AccessDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvan-access-damaged-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// What reading a file came to: a preview, or the error's text.
std::string outcome(const fs::path& file, const Reader& reader) {
  auto src = AccessSource::open(file, reader);
  if (!src) return src.error().text();
  for (const auto& t : src->tables()) {
    src->part = t;
    auto p = src->preview(5);
    if (!p) return p.error().text();
  }
  return "read";
}

bool is_damaged_sentence(const std::string& s) {
  return s.find(
             "could not be read: the file appears to be damaged. In Access, run Compact and "
             "Repair Database, save a copy, and import that.") != std::string::npos;
}

std::string flipped(std::string bytes, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n && i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

TEST_F(AccessDamaged, TruncatedFlippedAndForeignFilesEndInASentenceAndLeaveNothingBehind) {
  if (!fs::exists(fixtures)) GTEST_SKIP();
  const std::size_t before = open_descriptors();
  // In this sample the catalog's definition is page 2, Table1's definition page 74 and its
  // rows page 76.
  const std::string good = bytes_of(fixtures / "V2010-test.accdb");
  const std::string damaged = "damaged", refused = "refused", read = "read";
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", refused},
      {"text", "name,age\nAda,36\n", refused},
      {"the header page alone", good.substr(0, 4096), refused},
      {"cut before the catalog's rows", good.substr(0, good.size() / 2), refused},
      {"cut before Table1's rows", good.substr(0, 76 * 4096), damaged},
      {"cut inside Table1's rows", good.substr(0, 76 * 4096 + 1000), refused},
      {"Table1's row page flipped at its head", flipped(good, 76 * 4096, 16), damaged},
      {"the catalog's definition flipped", flipped(good, 2 * 4096, 64), refused},
      {"the header flipped past its version", flipped(good, 0x20, 16), read},
      {"the last page cut off", good.substr(0, good.size() - 4096), read},
  };
  for (const auto& c : cases) {
    const auto file = write("case.accdb", c.bytes);
    const std::string said = outcome(file, real_reader());
    const std::string got = is_damaged_sentence(said) ? damaged : said == "read" ? read : refused;
    EXPECT_EQ(got, c.want) << c.name << ": " << said;
    if (c.want == damaged) {
      EXPECT_EQ(said, "The table 'Table1' in " + file.string() +
                          " could not be read: the file appears to be damaged. In Access, run "
                          "Compact and Repair Database, save a copy, and import that.");
    }
    EXPECT_TRUE(no_children()) << c.name;
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(AccessDamaged, AMissingReaderProgramIsSaidSo) {
  const auto file = write("some.accdb", std::string(4096, '\0'));
  auto src = AccessSource::open(file, Reader{dir_ / "nowhere", ChildLimits{}, system_runner()});
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().text(), "access: the reader program could not be started: " +
                                    (dir_ / "nowhere").string() + ": No such file or directory");
}

TEST_F(AccessDamaged, AForeignFileIsAFileThatCannotBeReadInWords) {
  const auto file = write("notes.accdb", "name,age\nAda,36\n");
  auto src = AccessSource::open(file, real_reader());
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().text(),
            "'notes.accdb' could not be read: it is empty, damaged, or not the kind of file its "
            "name says.");
  const auto* refused = std::get_if<import_error::Command>(&src.error());
  ASSERT_TRUE(refused != nullptr && refused->error.said() != nullptr);
  EXPECT_EQ(refused->error.said()->key, "import.fileUnreadable");
}

TEST_F(AccessDamaged, AReaderInAnEndlessLoopIsStoppedAtItsDeadline) {
  if (!fs::exists(fixtures)) GTEST_SKIP();
  // The real reader lists the catalog; reading the table, it loops for ever (as libmdb does
  // on a long-text chain that leads back to itself), on a clock that runs fast.
  const auto script = write("loop.sh", std::string("#!/bin/sh\n[ \"$1\" = catalog ] && exec ") +
                                           ORVAN_ACCESS_READER + " \"$@\"\nwhile :; do :; done\n");
  fs::permissions(script, fs::perms::owner_all);
  auto t = std::chrono::steady_clock::time_point{};
  Reader r = Reader::at(script);
  r.limits.idle = std::chrono::seconds(20);
  r.limits.poll = std::chrono::milliseconds(1);
  // About real time while the catalog is read, then a second at each look.
  bool fast = false;
  r.limits.now = [&] {
    return t += fast ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(1);
  };
  const auto file = fixtures / "V2010-test.accdb";
  auto src = AccessSource::open(file, r);
  ASSERT_TRUE(src) << src.error().text();
  fast = true;
  auto p = src->preview(5);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "The table 'Table1' in " + file.string() +
                                  " could not be read: the file appears to be damaged. In Access, "
                                  "run Compact and Repair Database, save a copy, and import that.");
  EXPECT_TRUE(no_children());
  // The source stays usable: the real reader reads the same table.
  Reader real = real_reader();
  auto again = AccessSource::open(file, real);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->preview(5));
}

}  // namespace
}  // namespace orvan::import::access
