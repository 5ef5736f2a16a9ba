/*
 * Pins how a display name becomes an identifier and how the identifier then behaves. Tables of
 * exact results cover sanitising, cutting and the keyword check, and later tables cover
 * from_display_name, where those effects meet a caller-supplied test for names already taken. The
 * quoting test sends quoted names through an in-memory SQLite database and reads them back. The
 * remaining tests fix comparison, hashing and the JSON form, both as a plain string and as a map
 * key. The tests share small helpers but no mutable state.
 */
#include "orvan/core/identifier.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/field_access.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {
namespace {

using FieldValues = std::map<Identifier, Value>;

// Here n counts copies, not bytes: repeat("é", 70) is 70 characters in 140 bytes, which lets the
// length rows tell a character limit from a byte limit. Zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The transparent std::less<> lets contains take the string_view candidate as it is; with the
// default comparator the lambda would not compile, since a string_view does not convert implicitly
// to std::string.
Identifier make(std::string_view display, std::string_view fallback = "field",
                const std::set<std::string, std::less<>>& taken = {}) {
  return Identifier::from_display_name(display, fallback,
                                       [&](std::string_view c) { return taken.contains(c); });
}

// An underscore in the input is kept, while another folded character adds one only if the output
// does not already end in one. So "a _b" gives "a__b" but "a_ b" gives "a_b". Outer underscores
// go, and a name that starts with a digit or other numeric character gains "f_"; the ² in "x²" is
// not first, so nothing is added.
TEST(IdentifierSanitise, LowersKeepsLettersAndDigitsAndFoldsTheRest) {
  // The row of 62 letters plus " b" fixes the order of steps: folding gives 64 characters, and the
  // cut to 63 leaves a final underscore. Trimming after the cut would lose it.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Customer Name", "customer_name"},
      {"e-mail", "e_mail"},
      {"Q1 / Q2 sales", "q1_q2_sales"},
      {"It's", "it_s"},
      {"  Total (£)  ", "total"},
      {"a _b", "a__b"},
      {"a_ b", "a_b"},
      {"__a__", "a"},
      {"Größe", "größe"},
      {"Año Fiscal", "año_fiscal"},
      {"ΣΟΦΙΑ", "σοφια"},
      // İ lowers to i and a combining dot, a mark without the Alphabetic property.
      {"İstanbul", "i_stanbul"},
      {"ǅemal", "ǆemal"},
      {"2024 Sales", "f_2024_sales"},
      {"½ price", "f_½_price"},
      {"٣ items", "f_٣_items"},
      {"Ⅻ", "f_ⅻ"},
      {"x²", "x²"},
      {"tab\there", "tab_here"},
      {"emoji 😀 name", "emoji_name"},
      {"___", ""},
      {"!!!", ""},
      {"", ""},
      {repeat("a", 62) + " b", repeat("a", 62) + "_"},
      {repeat("a", 70), repeat("a", 63)},
      {repeat("é", 70), repeat("é", 63)},
  };
  for (const auto& [display, result] : rows) EXPECT_EQ(sanitise(display), result) << display;
  // The limit is 63 characters, not bytes: é takes two bytes in UTF-8, so 63 of them are 126
  // bytes.
  EXPECT_EQ(sanitise(repeat("é", 70)).size(), 126u);
}

// Counts are code points. Two characters of "héllo" are three bytes, and a cut after two bytes
// would split the é. A count past the end returns the whole text, and zero returns an empty one.
TEST(IdentifierSanitise, CutsByCharacters) {
  EXPECT_EQ(truncate_chars("héllo", 2), "hé");
  EXPECT_EQ(truncate_chars("héllo", 9), "héllo");
  EXPECT_EQ(truncate_chars("😀😀", 1), "😀");
  EXPECT_EQ(truncate_chars("abc", 0), "");
}

TEST(IdentifierReserved, IsSqlitesOwnKeywordList) {
  // The table is fixed in the program; it must be the linked library's list, word for word.
  int count = sqlite3_keyword_count();
  // A linked SQLite with another number of keywords fails here even when its words are all in the
  // table. The loop below only proves that the library's words are in the table; the negative
  // samples after it probe the other direction.
  EXPECT_EQ(count, 147);
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    int length = 0;
    ASSERT_EQ(sqlite3_keyword_name(i, &name, &length), SQLITE_OK);
    // SQLite does not end the keyword with a zero byte, so the string must be built from the
    // pointer and the length together.
    std::string word(name, static_cast<std::size_t>(length));
    EXPECT_TRUE(is_reserved_word(word)) << word;
    std::string lower = word;
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the detour through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_reserved_word(lower)) << lower;
    EXPECT_EQ(sqlite3_keyword_check(word.c_str(), length), 1);
  }
  // Near misses: words one letter too long or too short, a joined phrase, an accented letter and
  // the empty string. They fail if the check matches a prefix or ignores length.
  for (const char* word :
       {"order_by", "orders", "ORDE", "", "customer", "ordér", "abortx", "WITHOUTS"}) {
    EXPECT_FALSE(is_reserved_word(word)) << word;
  }
  // ABORT and WITHOUT are the alphabetical ends of the keyword list, so together with "abortx" and
  // "WITHOUTS" above they probe both edges of the table.
  EXPECT_TRUE(is_reserved_word("Abort"));
  EXPECT_TRUE(is_reserved_word("without"));
}

// A display name that sanitises to nothing gives way to the fallback, and a fallback that also
// yields nothing gives way to "field". A keyword gains a trailing underscore before clashes are
// looked at, so "Select" with "select_" taken becomes "select__2". The keyword check sees the
// sanitised text: "ORDER BY" is "order_by", which is no keyword.
TEST(IdentifierMake, FallbacksKeywordsAndClashes) {
  struct Row {
    std::string display;
    std::string fallback;
    std::set<std::string, std::less<>> taken;
    std::string result;
  };
  // Numbered names stay within 63 characters by shortening the stem, not the number. With 63
  // letters taken, "_2" needs two characters and leaves 61; once "_2" to "_9" are taken too, "_10"
  // needs three and leaves 60. The é rows show that the stem is also cut by characters.
  const std::vector<Row> rows = {
      {"Customer Name", "field", {}, "customer_name"},
      {"___", "record", {}, "record"},
      {"!!!", "field", {}, "field"},
      {"", "", {}, "field"},
      {"", "!!", {}, "field"},
      {"Order", "field", {}, "order_"},
      {"ORDER BY", "field", {}, "order_by"},
      {"Select", "field", {"select_"}, "select__2"},
      {"Name", "field", {"name"}, "name_2"},
      {"Name", "field", {"name", "name_2"}, "name_3"},
      {"", "record", {"record"}, "record_2"},
      {repeat("a", 70), "field", {}, repeat("a", 63)},
      {repeat("a", 70), "field", {repeat("a", 63)}, repeat("a", 61) + "_2"},
      {repeat("a", 70),
       "field",
       {repeat("a", 63), repeat("a", 61) + "_2", repeat("a", 61) + "_3", repeat("a", 61) + "_4",
        repeat("a", 61) + "_5", repeat("a", 61) + "_6", repeat("a", 61) + "_7",
        repeat("a", 61) + "_8", repeat("a", 61) + "_9"},
       repeat("a", 60) + "_10"},
      {repeat("é", 70), "field", {repeat("é", 63)}, repeat("é", 61) + "_2"},
      {repeat("a", 62) + " b", "field", {}, repeat("a", 62) + "_"},
  };
  for (const auto& row : rows) {
    Identifier id = make(row.display, row.fallback, row.taken);
    EXPECT_EQ(id.text(), row.result) << row.display;
  }
}

// The callback says "taken" to the first two questions, when asked holds one and then two entries,
// and "free" to the third. The record shows that bare "order" is never offered, because the
// keyword underscore is added first, and that no candidate is asked about twice.
TEST(IdentifierMake, AsksAboutThePlainResultThenEachNumberedCandidate) {
  std::vector<std::string> asked;
  Identifier id = Identifier::from_display_name("Order", "field", [&](std::string_view c) {
    asked.emplace_back(c);
    return asked.size() < 3;
  });
  EXPECT_EQ(id.text(), "order__3");
  EXPECT_EQ(asked, (std::vector<std::string>{"order_", "order__2", "order__3"}));
}

// A plain function, so that the test below covers a function passed by name next to a lambda and a
// std::function.
bool nothing_taken(std::string_view) { return false; }

TEST(IdentifierMake, TakesAnyKindOfTest) {
  // Only "a" counts as taken, so the first numbered candidate, "a_2", is accepted at once.
  const auto constant = [](std::string_view c) { return c == "a"; };
  EXPECT_EQ(Identifier::from_display_name("A", "field", constant).text(), "a_2");
  EXPECT_EQ(Identifier::from_display_name("A", "field", nothing_taken).text(), "a");
  std::function<bool(std::string_view)> wrapped = constant;
  EXPECT_EQ(Identifier::from_display_name("A", "field", wrapped).text(), "a_2");
}

TEST(IdentifierMake, ATableTestIgnoringAsciiCaseAvoidsEveryExistingName) {
  // As the engine plans a table: existing and dropped table names compared ignoring
  // ASCII case, since SQLite's names are case-insensitive.
  std::vector<std::string> existing{"Customers", "CUSTOMERS_2"};
  auto taken = [&](std::string_view c) {
    for (const auto& e : existing) {
      // The sizes are compared first because this form of std::equal reads as many characters from
      // c as e has; a shorter c would be read past its end.
      if (e.size() == c.size() && std::equal(e.begin(), e.end(), c.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return true;
      }
    }
    return false;
  };
  // "customers" matches "Customers" and "customers_2" matches "CUSTOMERS_2" once case is ignored,
  // so the first free candidate is "customers_3". An exact comparison would have returned
  // "customers" and clashed inside SQLite.
  EXPECT_EQ(Identifier::from_display_name("customers", "record", taken).text(), "customers_3");
}

// Quoting wraps the text in double quotes and doubles those inside: a"b has three characters, four
// after doubling and six with the outer pair. An empty name still gets its outer pair.
TEST(IdentifierQuoted, DoublesInnerQuotesAndWorksInSqlite) {
  EXPECT_EQ(Identifier("a\"b").quoted(), "\"a\"\"b\"");
  EXPECT_EQ(Identifier("a\"b").quoted().size(), 6u);
  EXPECT_EQ(Identifier("Customer Name").quoted(), "\"Customer Name\"");
  EXPECT_EQ(Identifier("").quoted(), "\"\"");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // These column names hold quotes, a keyword, a space, non-ASCII letters and an apostrophe, so a
  // quoting mistake shows either as a failed CREATE TABLE or as a different name read back.
  const std::vector<std::string> names = {"a\"b", "order", "Customer Name", "\"\"", "größe", "x'y"};
  std::string create = "CREATE TABLE " + Identifier("t\"1").quoted() + " (";
  for (std::size_t i = 0; i < names.size(); ++i)
    create += (i ? ", " : "") + Identifier(names[i]).quoted() + " TEXT";
  // STRICT tables demand a type for each column, which is why TEXT follows the names above.
  create += ") STRICT";
  ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", -1, &st,
                               nullptr),
            SQLITE_OK);
  // SQLITE_STATIC tells SQLite not to copy the text; that holds here because a string literal
  // outlives the statement.
  sqlite3_bind_text(st, 1, "t\"1", -1, SQLITE_STATIC);
  std::vector<std::string> seen;
  // The pointer from sqlite3_column_text is only good until the next step or the finalize, so the
  // text is copied into seen straight away.
  while (sqlite3_step(st) == SQLITE_ROW)
    seen.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  // The statement must go first: sqlite3_close refuses with SQLITE_BUSY while one is still open
  // and leaves the connection allocated.
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(seen, names);
}

// Order follows unsigned byte values: "Z" is 0x5A, "_" 0x5F, "a" 0x61, and "é" begins with 0xC3.
// Compared as signed chars, "é" would sort before "z".
TEST(IdentifierValue, ComparesExactlyAndOrdersByBytes) {
  EXPECT_NE(Identifier("Name"), Identifier("name"));
  EXPECT_LT(Identifier("Z"), Identifier("a"));
  EXPECT_LT(Identifier("_id"), Identifier("a"));
  EXPECT_LT(Identifier("z"), Identifier("é"));  // bytes, not code page or locale
  EXPECT_EQ(fmt::format("[{}]", Identifier("Customer Name")), "[Customer Name]");
  // Equal texts must hash alike for the two "a" entries to merge; "A" stays separate, which leaves
  // two.
  std::unordered_set<Identifier> set{Identifier("a"), Identifier("a"), Identifier("A")};
  EXPECT_EQ(set.size(), 2u);

  // The pair lookup is ordered and case-exact: neither (f, t) nor (t, F) matches the stored (t,
  // f).
  std::vector<std::pair<Identifier, Identifier>> pairs{{Identifier("t"), Identifier("f")}};
  EXPECT_TRUE(contains_pair(pairs, Identifier("t"), Identifier("f")));
  EXPECT_FALSE(contains_pair(pairs, Identifier("f"), Identifier("t")));
  EXPECT_FALSE(contains_pair(pairs, Identifier("t"), Identifier("F")));
}

// Reading an identifier from JSON does not sanitise it: "Customer Name" keeps its capital letters
// and space, and an empty string is accepted.
TEST(IdentifierJson, PlainStringsListsAndMaps) {
  using json::from_text;
  using json::to_text;
  auto id = from_text<Identifier>(R"("Customer Name")");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), "Customer Name");
  EXPECT_EQ(id->quoted(), "\"Customer Name\"");
  EXPECT_EQ(from_text<Identifier>(R"("")")->text(), "");
  EXPECT_EQ(to_text(Identifier("a\"b")), R"("a\"b")");
  EXPECT_EQ(from_text<Identifier>("5").error().message,
            "invalid type: integer `5`, expected a string at line 1 column 1");

  std::vector<std::vector<Identifier>> lists{{Identifier("a"), Identifier("b")}, {}};
  EXPECT_EQ(to_text(lists), R"([["a","b"],[]])");
  EXPECT_EQ(to_text(std::optional<Identifier>{}), "null");
  EXPECT_FALSE(from_text<std::optional<Identifier>>("null")->has_value());

  // The keys are given out of order on purpose. std::map sorts them by byte value, so the written
  // object starts with "_id", then "a", then "b".
  FieldValues row{{Identifier("b"), Value::integer(2)},
                  {Identifier("a"), Value::integer(1)},
                  {Identifier("_id"), Value::integer(0)}};
  EXPECT_EQ(
      to_text(row),
      R"({"_id":{"type":"integer","value":0},"a":{"type":"integer","value":1},"b":{"type":"integer","value":2}})");
  // A repeated map key is not an error: the later value wins on both roads, so "a" ends as 9 and
  // two entries remain. Described records differ, since their repeated members are refused when
  // read from text.
  const char* twice =
      R"({"a":{"type":"integer","value":1},"b":{"type":"null"},"a":{"type":"integer","value":9}})";
  for (const auto& read : {from_text<FieldValues>(twice),
                           json::from_tree<FieldValues>(nlohmann::json::parse(twice))}) {
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(read->at(Identifier("a")), Value::integer(9));
  }
  EXPECT_TRUE(from_text<FieldValues>("{}")->empty());
  EXPECT_EQ(from_text<FieldValues>("[]").error().message,
            "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(FieldAccessJson, StoredAsACompactObjectByField) {
  using json::from_text;
  using json::to_text;
  FieldAccessMap access{{Identifier("salary"), FieldAccess::hidden},
                        {Identifier("Name"), FieldAccess::read_only}};
  // Members come out in the map's byte order, "N" (0x4E) before "s" (0x73), and without spaces, so
  // equal maps give equal stored text.
  std::string stored = to_text(access);
  EXPECT_EQ(stored, R"({"Name":"read_only","salary":"hidden"})");
  // Whitespace after the value is allowed, while the first refused row shows that further text is
  // not.
  auto back = from_text<FieldAccessMap>(stored + " \n");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, access);

  // The columns count from one and point at the last character read: in {"a":"Hidden"} the closing
  // quote of the value is column 13, and in {"a":null} the final l is column 9. A sequence is
  // refused at its opening bracket, before its contents are read.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"a":"hidden"} x)", "trailing characters at line 1 column 16"},
      {R"({"a":"Hidden"})",
       "unknown variant `Hidden`, expected `read_only` or `hidden` at line 1 column 13"},
      {R"({"a":1})", "invalid type: integer `1`, expected enum FieldAccess at line 1 column 6"},
      {R"({"a":null})", "invalid type: null, expected enum FieldAccess at line 1 column 9"},
      {R"(["hidden"])", "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const auto& [text, message] : refused) {
    auto r = from_text<FieldAccessMap>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

}  // namespace
}  // namespace orvan::core
