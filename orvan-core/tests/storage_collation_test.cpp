#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core {
namespace {

// A fresh in-memory connection with the collation and functions, the schema untrusted as
// every connection of the program has it.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    ASSERT_TRUE(register_collation(db_).has_value());
  }
  void TearDown() override { sqlite3_close(db_); }

  std::vector<std::string> texts(const std::string& sql) {
    auto st = Statement::prepare(db_, sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().description());
    std::vector<std::string> out;
    while (st && st->step().value_or(false)) out.push_back(st->text(0).value_or("<not text>"));
    return out;
  }
  std::string one(const std::string& sql) {
    auto all = texts(sql);
    return all.empty() ? "<none>" : all.front();
  }
  std::string fold_of(const std::string& sql_value) {
    return one("SELECT orvan_fold(" + sql_value + ")");
  }

  sqlite3* db_ = nullptr;
};

TEST_F(Connection, OrdersCaseThenLetterAndNumbersByValue) {
  ASSERT_TRUE(execute_batch(db_,
                            "CREATE TABLE t(x TEXT);"
                            "INSERT INTO t VALUES ('Item 10'),('b'),('A'),('Item 9'),('a');"));
  EXPECT_EQ(texts("SELECT x FROM t ORDER BY x COLLATE orvan_text"),
            (std::vector<std::string>{"a", "A", "b", "Item 9", "Item 10"}));
  EXPECT_EQ(texts("SELECT x FROM t ORDER BY orvan_key(x)"),
            (std::vector<std::string>{"a", "A", "b", "Item 9", "Item 10"}));
}

TEST_F(Connection, CanonicallyEquivalentTextsCollateEqual) {
  EXPECT_EQ(compare_text("e\xCC\x81", "\xC3\xA9"), 0);
  EXPECT_EQ(sort_key("e\xCC\x81"), sort_key("\xC3\xA9"));
  auto st = Statement::prepare(db_, "SELECT ('e' || char(769)) = char(233) COLLATE orvan_text");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->integer(0).value_or(-1), 1);
}

TEST_F(Connection, FoldsEveryStorageClass) {
  struct Case {
    std::string sql;
    std::string folded;
  } cases[] = {
      {"'HeLLo World'", "hello world"},
      {"'\xC3\x80\xC3\x89\xC3\x8E'", "\xC3\xA0\xC3\xA9\xC3\xAE"},                  // ÀÉÎ
      {"'\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3'", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},  // ΟΔΟΣ -> οδοσ
      {"'\xCF\x82\xCE\xB1'", "\xCF\x83\xCE\xB1"},                                  // ςα -> σα
      {"'Stra\xC3\x9F"
       "e'",
       "stra\xC3\x9F"
       "e"},                                      // ß stays
      {"'\xC4\xB0stanbul'", "i\xCC\x87stanbul"},  // root rules, not Turkish ones
      {"12", "12"},
      {"-3", "-3"},
      {"2.5", "2.5"},
      {"3.0", "3"},
      {"1e3", "1000"},
      {"1e-7", "0.0000001"},
      {"9e999", "inf"},
      {"-9e999", "-inf"},
      {"X'414243'", "abc"},
      {"X'41FF42'",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_of(c.sql), c.folded) << c.sql;
}

TEST_F(Connection, NullGivesNullAndArityIsChecked) {
  auto st = Statement::prepare(db_, "SELECT orvan_fold(NULL) IS NULL, orvan_key(NULL) IS NULL");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->integer(0).value_or(0), 1);
  EXPECT_EQ(st->integer(1).value_or(0), 1);
  for (const char* sql : {"SELECT orvan_fold()", "SELECT orvan_fold('a','b')", "SELECT orvan_key()",
                          "SELECT orvan_key('a','b')"}) {
    auto bad = Statement::prepare(db_, sql);
    ASSERT_FALSE(bad.has_value()) << sql;
    EXPECT_NE(bad.error().description().find("wrong number of arguments"), std::string::npos)
        << sql;
  }
}

// orvan_like and orvan_same stand in for a LIKE over orvan_fold and an equality of two
// folds: over texts where folding is not plain ASCII lower-casing (the Kelvin sign folds
// to "k", a dotted capital I to two characters, a final sigma, invalid bytes, a NUL
// inside) and values of every storage class, each must answer exactly as its long form.
TEST_F(Connection, LikeAndSameAnswerAsTheFoldsTheyStandFor) {
  ASSERT_TRUE(execute_batch(db_, "CREATE TABLE v(x); CREATE TABLE p(pat);"));
  auto insert_all = [&](const char* sql, const std::vector<std::string>& texts) {
    auto in = Statement::prepare(db_, sql);
    ASSERT_TRUE(in.has_value());
    for (const std::string& t : texts) {
      in->bind(1, t);
      ASSERT_TRUE(in->run().has_value());
      in->reset();
    }
  };
  const std::vector<std::string> values = {"",
                                           "Lyon",
                                           "LYON",
                                           "lyon",
                                           "Lyon ",
                                           "Z\xC3\xBCrich",
                                           "Z\xC3\x9CRICH",
                                           "z\xC3\xBCrich",
                                           "\xC5\x81\xC3\xB3"
                                           "d\xC5\xBA",
                                           "\xC5\x81\xC3\x93"
                                           "D\xC5\xB9",
                                           "\xE2\x84\xAA"
                                           "elvin",
                                           "Kelvin",
                                           "kelvin",
                                           "\xC4\xB0stanbul",
                                           "i\xCC\x87stanbul",
                                           "istanbul",
                                           "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                           "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                                           "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
                                           "\xFF",
                                           "a\xC3",
                                           "a\xEF\xBF\xBD",
                                           std::string("a\0b", 3),
                                           std::string("a\0c", 3),
                                           "A_b",
                                           "a%b",
                                           "a\\b",
                                           "50%",
                                           "Person 4242",
                                           "\xC3\x89mile 4242",
                                           "\xC3\x89MILE",
                                           "e\xCC\x81mile",
                                           "ab",
                                           "aB"};
  insert_all("INSERT INTO v(x) VALUES (?1)", values);
  ASSERT_TRUE(
      execute_batch(db_, "INSERT INTO v(x) VALUES (NULL), (42), (4.5), (1e-7), (X'41FF');"));
  const std::vector<std::string> patterns = {
      "",         "%",          "_",         "__",     "lyon",       "%yon",
      "ly_n",     "%\\%%",      "%\\_%",     "%\\\\%", "%\xC3\xBC%", "%k%",
      "k%",       "i\xCC\x87%", "%\xCF\x83", "%4242%", "%mile%",     "%\xEF\xBF\xBD%",
      "4%",       "%e-%",       "%.5",       "%A%",    "a_",         "a\\",
      "\xC3\xA9%"};
  insert_all("INSERT INTO p(pat) VALUES (?1)", patterns);
  ASSERT_TRUE(execute_batch(db_, "INSERT INTO p(pat) VALUES (NULL);"));
  EXPECT_EQ(texts("SELECT quote(pat) || ' ' || quote(x) FROM v, p WHERE orvan_like(pat, x) IS NOT "
                  "(orvan_fold(x) LIKE pat ESCAPE '\\')"),
            std::vector<std::string>{});
  EXPECT_EQ(texts("SELECT quote(a.x) || ' ' || quote(b.x) FROM v a, v b WHERE orvan_same(a.x, b.x) "
                  "IS NOT (orvan_fold(a.x) = orvan_fold(b.x))"),
            std::vector<std::string>{});
  // and they find what they should, not merely agree
  EXPECT_EQ(one("SELECT '' || count(*) FROM v WHERE orvan_same(x, 'KELVIN')"), "3");
  EXPECT_EQ(one("SELECT '' || count(*) FROM v WHERE orvan_same(x, 'z\xC3\xBCRICH')"), "3");
  EXPECT_EQ(one("SELECT '' || count(*) FROM v WHERE orvan_like('%4242%', x)"), "2");
  EXPECT_EQ(one("SELECT '' || count(*) FROM v WHERE orvan_like('%mile%', x)"), "3");

  // a pattern past SQLite's limit for LIKE is refused alike
  sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 8);
  for (const char* sql :
       {"SELECT 'ab' LIKE '%%%%%%%%%%b' ESCAPE '\\'", "SELECT orvan_like('%%%%%%%%%%b', 'ab')"}) {
    auto st = Statement::prepare(db_, sql);
    ASSERT_TRUE(st.has_value()) << sql;
    EXPECT_FALSE(st->step().has_value()) << sql;
  }
}

TEST_F(Connection, FunctionsWorkInsideTheUntrustedSchema) {
  ASSERT_TRUE(
      execute_batch(db_,
                    "CREATE TABLE p(name TEXT, folded TEXT GENERATED ALWAYS AS (orvan_fold(name)));"
                    "CREATE INDEX p_key ON p(orvan_key(name));"
                    "CREATE VIEW v AS SELECT orvan_fold(name) AS f FROM p;"
                    "INSERT INTO p(name) VALUES ('Zed'),('ann');"))
      << "";
  EXPECT_EQ(texts("SELECT f FROM v ORDER BY f"), (std::vector<std::string>{"ann", "zed"}));
  EXPECT_EQ(texts("SELECT folded FROM p ORDER BY orvan_key(name)"),
            (std::vector<std::string>{"ann", "zed"}));
}

// Random texts from several scripts, with digits, case pairs and combining marks, so
// that ties and numeric runs are frequent.
std::vector<std::string> random_texts(std::size_t n) {
  static const std::vector<std::string> pieces = {"a",
                                                  "A",
                                                  "b",
                                                  "B",
                                                  "z",
                                                  "\xC3\xA9",
                                                  "e\xCC\x81",
                                                  "\xC3\x89",
                                                  "\xC3\x9F",
                                                  "ss",
                                                  " ",
                                                  "-",
                                                  "_",
                                                  "0",
                                                  "1",
                                                  "9",
                                                  "10",
                                                  "007",
                                                  "\xCE\xB1",
                                                  "\xCE\x91",
                                                  "\xCF\x82",
                                                  "\xD0\xB6",
                                                  "\xD0\x96",
                                                  "\xD8\xB9",
                                                  "\xE4\xB8\xAD",
                                                  "\xE3\x81\x82",
                                                  "\xE0\xA4\x95",
                                                  "\xD7\x90",
                                                  "\xF0\x9F\x98\x80",
                                                  "Item ",
                                                  "\xEF\xBC\x91"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 6);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string s;
    for (std::size_t k = length(rng); k > 0; --k) s += pieces[pick(rng)];
    out.push_back(std::move(s));
  }
  return out;
}

TEST_F(Connection, KeyOrderEqualsCollationOrderOverManyTexts) {
  auto all = random_texts(10000);
  ASSERT_TRUE(execute_batch(db_, "CREATE TABLE r(id INTEGER PRIMARY KEY, x TEXT);"));
  {
    auto ins = Statement::prepare(db_, "INSERT INTO r(id, x) VALUES (?1, ?2)");
    ASSERT_TRUE(ins.has_value());
    for (std::size_t i = 0; i < all.size(); ++i) {
      ins->bind(1, static_cast<std::int64_t>(i)).bind(2, all[i]);
      ASSERT_TRUE(ins->run().has_value());
      ins->reset();
    }
  }
  // Ties broken by id on both sides, so equal texts must also tie under the key.
  auto by_collation = texts("SELECT id FROM r ORDER BY x COLLATE orvan_text, id");
  auto by_key = texts("SELECT id FROM r ORDER BY orvan_key(x), id");
  ASSERT_EQ(by_collation.size(), all.size());
  EXPECT_EQ(by_key, by_collation);

  // And pair by pair, on a sample: the sign of the key comparison is the collation's.
  for (std::size_t i = 0; i + 1 < 2000; ++i) {
    int c = compare_text(all[i], all[i + 1]);
    auto ka = sort_key(all[i]);
    auto kb = sort_key(all[i + 1]);
    int k = std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end())   ? -1
            : std::lexicographical_compare(kb.begin(), kb.end(), ka.begin(), ka.end()) ? 1
                                                                                       : 0;
    ASSERT_EQ((c > 0) - (c < 0), k) << i;
  }
}

// ICU's root collator with numeric ordering, as the collation is defined; none if ICU
// refuses.
std::unique_ptr<icu::Collator> root_numeric() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (c) c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) c.reset();
  return c;
}

icu::UnicodeString utf16(const std::string& s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

// The comparison works on the UTF-8 bytes; ICU over UTF-16 copies of the texts, as the
// collation is defined, must give the same sign for every pair of a table of awkward texts:
// ASCII that differs only in case or digits, equal starts that part late, combining marks
// after an equal start, contractions, ill-formed and truncated bytes, NUL.
TEST(Comparison, AgreesWithIcuOverUtf16) {
  const std::unique_ptr<icu::Collator> icu = root_numeric();
  ASSERT_TRUE(icu);
  const std::vector<std::string> texts = {
      "",
      "a",
      "A",
      "b",
      "ab",
      "aB",
      "a b",
      "a-b",
      "a_b",
      "Item 9",
      "Item 10",
      "Item 09",
      "Item 9a",
      "x1",
      "x01",
      "x001",
      "0",
      "00",
      "1.5",
      "1,5",
      "Person 123456",
      "Person 123457",
      "Person 12345",
      "Person 1234560",
      "same start, late difference: a",
      "same start, late difference: B",
      "e",
      "e\xCC\x81",  // e + combining acute
      "\xC3\xA9",   // é precomposed
      "e\xCC\x81x",
      "ex",
      "\xC3\xA9x",
      "ch",
      "c\xCC\x8C",  // c + combining caron
      "\xC4\x8D",   // č
      "\xC3\x85",   // Å
      "A\xCC\x8A",  // A + ring
      "stra\xC3\x9F"
      "e",  // straße
      "strasse",
      "\xE0\xB8\x81\xE0\xB9\x80",  // Thai, prevowel after consonant
      "\xE0\xB9\x80\xE0\xB8\x81",
      "\xE1\x84\x80\xE1\x85\xA1",  // Hangul jamo
      "\xEA\xB0\x80",              // 가
      "\xE4\xB8\xAD",
      "\xF0\x9F\x98\x80",  // emoji
      "\xFF",
      "a\x80",
      "a\xC3",              // truncated two-byte sequence
      "a\xE4\xB8",          // truncated three-byte sequence
      "a\xEF\xBF\xBD",      // a real U+FFFD
      "a\xC0\xAF",          // overlong
      "a\xED\xA0\x80",      // a surrogate spelled in UTF-8
      "a\xF4\x90\x80\x80",  // past U+10FFFF
      std::string("a\0b", 3),
      std::string("a\0c", 3),
      "\t",
      " ",
      "~",
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      UErrorCode e = U_ZERO_ERROR;
      int want = icu->compare(utf16(a), utf16(b), e);
      ASSERT_TRUE(U_SUCCESS(e));
      int got = compare_text(a, b);
      EXPECT_EQ((got > 0) - (got < 0), want) << '"' << a << "\" against \"" << b << '"';
    }
  }
}

// Pairs that share a start and then part, as a sorted column's neighbours do: every
// printable ASCII character, runs of digits with and without leading zeros, two-byte
// letters with and without an ASCII letter's primary weight, and near the parting the
// characters that leave the order to ICU (a combining mark, a digit of another script,
// the Kelvin sign, control characters, NUL); then every two-byte character against every
// printable ASCII one. Each pair must order as ICU over UTF-16 orders it.
TEST(Comparison, TextsPartingAfterASharedStartOrderAsIcuOrdersThem) {
  const std::unique_ptr<icu::Collator> icu = root_numeric();
  ASSERT_TRUE(icu);
  std::vector<std::string> pieces;
  for (char c = 0x20; c < 0x7F; ++c) pieces.emplace_back(1, c);
  for (const char* p : {"0",
                        "00",
                        "007",
                        "1",
                        "12",
                        "99",
                        "100",
                        "9999999999999999999999",
                        "000000000000000000000000000000000001",
                        "Person ",
                        "person ",
                        "\xC3\xA9",
                        "\xC3\x89",
                        "\xC3\xA6",
                        "\xC3\x9F",
                        "\xC4\xB1",
                        "\xC5\x81",
                        "\xC7\x84",
                        "\xCE\xB1",
                        "\xD0\x96",
                        "\xDF\x80",
                        "\xC2\xA0",
                        "\xC2\xB2",
                        "\xC3\x97",
                        "\xCC\x81",
                        "\xD9\xA3",
                        "\xE2\x84\xAA",
                        "\t",
                        "\x01",
                        "\x7F",
                        "\xFF"})
    pieces.emplace_back(p);
  pieces.emplace_back(std::string(1, '\0'));
  std::mt19937 rng(75);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 4);
  auto some = [&] {
    std::string s;
    for (int k = length(rng); k > 0; --k) s += pieces[pick(rng)];
    return s;
  };
  for (int i = 0; i < 100000; ++i) {
    const std::string start = some();
    const std::string a = start + some();
    const std::string b = start + some();
    UErrorCode e = U_ZERO_ERROR;
    const int want = icu->compare(utf16(a), utf16(b), e);
    ASSERT_TRUE(U_SUCCESS(e));
    const int got = compare_text(a, b);
    ASSERT_EQ((got > 0) - (got < 0), want) << '"' << a << "\" against \"" << b << '"';
  }
  // every pair of printable characters alone, then inside numbers' neighbourhood
  for (const std::string& x : pieces) {
    for (const std::string& y : pieces) {
      for (const std::string& around : {std::string(), std::string("7")}) {
        const std::string a = around + x + around;
        const std::string b = around + y;
        UErrorCode e = U_ZERO_ERROR;
        const int want = icu->compare(utf16(a), utf16(b), e);
        const int got = compare_text(a, b);
        ASSERT_EQ((got > 0) - (got < 0), want) << '"' << a << "\" against \"" << b << '"';
      }
    }
  }
  for (unsigned cp = 0x80; cp < 0x800; ++cp) {
    const std::string c{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    for (char x = 0x20; x < 0x7F; ++x) {
      for (const std::string& after : {std::string(), std::string("9"), std::string("\xCC\x81")}) {
        const std::string a = "P" + c + after;
        const std::string b = "P" + std::string(1, x) + "z";
        UErrorCode e = U_ZERO_ERROR;
        const int want = icu->compare(utf16(a), utf16(b), e);
        const int got = compare_text(a, b);
        ASSERT_EQ((got > 0) - (got < 0), want) << '"' << a << "\" against \"" << b << '"';
      }
    }
  }
}

// Folding a character at a time gives what ICU gives for the whole text: every
// two-byte character alone and between others, then random texts of sigmas in every
// position, a dotted capital I, combining marks, three- and four-byte characters and
// invalid bytes.
TEST(Folding, AgreesWithIcuLowerCasingTheWholeText) {
  auto icu_fold = [](const std::string& s) {
    icu::UnicodeString u = utf16(s);
    u.toLower(icu::Locale::getRoot());
    u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x03C2)),
                     icu::UnicodeString(static_cast<UChar32>(0x03C3)));
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  std::vector<std::string> pieces;
  for (unsigned cp = 0x80; cp < 0x800; ++cp) {
    const std::string c{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    for (const std::string& s : {c, "A" + c, c + "B", "\xCE\xA3" + c + "\xCE\xA3"})
      ASSERT_EQ(fold(s), icu_fold(s)) << cp;
    if (cp % 7 == 0 || (cp >= 0x370 && cp < 0x400)) pieces.push_back(c);
  }
  for (const char* p :
       {"\xCE\xA3", "\xCF\x82", "\xC4\xB0", "I", "\xCC\x87", "\xCC\x81", " ", "x", "\xE2\x84\xAA",
        "\xE1\xBA\x9E", "\xF0\x90\x90\x80", "\xFF", "\xC3", "\xA9", "\xC0\xAF", "\xED\xA0\x80"})
    pieces.emplace_back(p);
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 8);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int k = length(rng); k > 0; --k) s += pieces[pick(rng)];
    ASSERT_EQ(fold(s), icu_fold(s)) << '"' << s << '"';
  }
}

TEST(SortKey, LongTextsGetWholeKeys) {
  std::string long_text(5000, 'x');
  std::string longer = long_text + "y";
  auto a = sort_key(long_text);
  auto b = sort_key(longer);
  EXPECT_LT(a, b);
  // Text made of characters whose keys outgrow three bytes per input byte.
  std::string han;
  for (int i = 0; i < 200; ++i) han += "\xEF\xBF\xBD\xE4\xB8\xAD";
  EXPECT_EQ(compare_text(han, han + "a") < 0, sort_key(han) < sort_key(han + "a"));
}

}  // namespace
}  // namespace orvan::core
