/*
 * Pins two things an update import relies on: how a value is reduced to a form that can be
 * compared, and how a file's rows are condensed into a digest. A value goes through key_part and
 * then append_part to become an encoded key, while stored gives the form compared for written
 * values, and the two may disagree on purpose. A Digester takes rows in order and must be told to
 * finish before file is read; its parts fill up as runs of rows are completed.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvan/import/update/digest.hpp"
#include "orvan/import/update/stored.hpp"

namespace orvan::import::update {
namespace {

using core::Value;

// Builds a text field without a maximum length. With several set, the added rule makes the lines
// of a text count as a set: "b\na\na" and "a\nb" then compare equal, while without it they differ.
core::FieldDef field_of(bool several) {
  core::FieldDef f;
  f.ident = core::Identifier("f");
  f.display_name = "F";
  f.field_type = core::field_type::Text{};
  if (several) {
    core::Rule rule;
    rule = core::rule::OneOf{{Value::text("a"), Value::text("b")}, true};
    f.rules.push_back(rule);
  }
  return f;
}

TEST(StoredForms, DecimalsAreComparedByTheirCanonicalDigits) {
  const struct {
    std::string text, digits;
  } cases[] = {{"5", "5"},        {"5.00", "5"},        {"+005", "5"},
               {"5.", "5"},       {"-0.0", "0"},        {".5", "0.5"},
               {"-0.50", "-0.5"}, {" 42.50 ", "42.5"},  {"-12.3400", "-12.34"},
               {"000", "0"},      {"-007.010", "-7.01"}};
  // The sign, the zeros and the point are settled separately: "-007.010" keeps its minus, loses
  // the leading zeros and the last zero, and becomes "-7.01". A bare ".5" gains a zero in front,
  // and "-0.0" loses its sign so that zero has one spelling.
  for (const auto& c : cases) EXPECT_EQ(canonical_decimal(c.text), c.digits) << c.text;
}

TEST(StoredForms, KeysAndWrittenValuesCompareAsTheirFieldHoldsThem) {
  const struct {
    const char* label;
    Value a, b;
    bool several;
    // The flags are separate because a key is more lenient than a stored value. " Smith " matches
    // "Smith" as a key, yet the two are different written values.
    bool same_key, same_stored;
  } cases[] = {
      {"blanks around a text", Value::text(" Smith "), Value::text("Smith"), false, true, false},
      {"letter case", Value::text("SMITH"), Value::text("Smith"), false, false, false},
      {"decimal and its shorter digits", Value::decimal("42.50"), Value::decimal("42.5"), false,
       true, true},
      {"integer and equal decimal", Value::integer(5), Value::decimal("5.00"), false, true, true},
      {"integer and its text", Value::integer(5), Value::text("5"), false, false, false},
      {"minus zero and zero", Value::number(-0.0), Value::number(0.0), false, true, true},
      {"close numbers", Value::number(0.1 + 0.2), Value::number(0.3), false, false, false},
      {"booleans", Value::boolean(true), Value::boolean(false), false, false, false},
      {"lines in another order", Value::text("b\na\na"), Value::text("a\nb"), true, true, true},
      {"lines of a plain text", Value::text("b\na"), Value::text("a\nb"), false, false, false},
      {"date and the same text", Value::date("2024-01-02"), Value::text("2024-01-02"), false, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const core::FieldDef f = field_of(c.several);
    auto ka = key_part(c.a, f), kb = key_part(c.b, f);
    // Both parts are dereferenced below. A missing one ends the whole test here, so the cases
    // after it are not run.
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(*ka == *kb, c.same_key);
    std::string ea, eb;
    // Matching may work on the encoded bytes alone, so equality has to hold in both directions:
    // equal parts give equal bytes and different parts give different bytes.
    append_part(ea, *ka);
    append_part(eb, *kb);
    EXPECT_EQ(ea == eb, c.same_key) << "the encoded keys agree with the parts";
    EXPECT_EQ(*stored(c.a, f) == *stored(c.b, f), c.same_stored);
  }
}

TEST(StoredForms, NullAndBlankTextsHaveNone) {
  const core::FieldDef f = field_of(false);
  // The last text mixes a blank, a tab and a no-break space, so blank here covers more than the
  // ASCII space.
  for (const Value& v : {Value::null(), Value::text(""), Value::text(" \t\u00a0")}) {
    EXPECT_FALSE(stored(v, f)) << v.diagnostic();
    EXPECT_FALSE(key_part(v, f)) << v.diagnostic();
  }
}

TEST(StoredForms, EncodedKeysOfSeveralPartsCannotRunTogether) {
  const core::FieldDef f = field_of(false);
  // Plain concatenation would give "abc" for both keys, and a record keyed on ("ab", "c") would be
  // taken for one keyed on ("a", "bc"). The encoding has to mark where each part ends.
  std::string ab_c, a_bc;
  append_part(ab_c, *key_part(Value::text("ab"), f));
  append_part(ab_c, *key_part(Value::text("c"), f));
  append_part(a_bc, *key_part(Value::text("a"), f));
  append_part(a_bc, *key_part(Value::text("bc"), f));
  EXPECT_NE(ab_c, a_bc);
}

TEST(StoredForms, EncodedKeysRiseAsTheirNumbersAndTextsOfALengthRise) {
  core::FieldDef number = field_of(false);
  number.field_type = core::field_type::Number{};
  const core::FieldDef text = field_of(false);
  // These numbers defeat simpler encodings: as decimal text 10 sorts before 2, and the raw bits of
  // negative doubles sort above the positive ones and in reverse.
  const std::vector<std::pair<Value, const core::FieldDef*>> rising = {
      {Value::number(-1e300), &number}, {Value::number(-2.5), &number},
      {Value::number(-1e-300), &number}, {Value::number(0), &number},
      {Value::number(1e-300), &number},  {Value::number(2), &number},
      {Value::number(10), &number},      {Value::number(1e300), &number},
      {Value::text("A9"), &text},        {Value::text("B1"), &text},
      {Value::text("A10"), &text}};
  std::string before;
  for (const auto& [value, field] : rising) {
    std::string key;
    append_part(key, *key_part(value, *field));
    // Order is asked for only between neighbours whose keys begin with the same byte. A pair whose
    // first bytes differ passes unchecked, so no order between such groups is promised here.
    if (!before.empty() && before[0] == key[0]) {
      EXPECT_LT(before, key) << value.diagnostic();
    }
    before = key;
  }
}

// Rows are numbered from 2, and the emptied columns apply to the first row only. In the last case
// below, index 1 is that row's second column, the one holding null.
std::string digest_of(const std::vector<std::vector<Value>>& rows,
                      const std::vector<std::uint32_t>& emptied_in_first = {}) {
  Digester d;
  for (std::size_t i = 0; i < rows.size(); ++i)
    d.row(i + 2, rows[i], i == 0 ? emptied_in_first : std::vector<std::uint32_t>{});
  d.finish();
  return d.file();
}

TEST(FileDigest, ChangesWithWhatTheRowsHoldAndNothingElse) {
  const std::vector<std::vector<Value>> rows = {{Value::text("a"), Value::integer(1)},
                                                {Value::null(), Value::decimal("2.5")}};
  const std::string base = digest_of(rows);
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, digest_of(rows)) << "the same rows give the same digest";
  // The digest is stricter than a key: integer 1 and decimal "1" would match as keys, but here a
  // change of kind alone must show.
  const struct {
    const char* label;
    std::vector<std::vector<Value>> rows;
    std::vector<std::uint32_t> emptied;
  } changed[] = {
      {"a value", {{Value::text("b"), Value::integer(1)}, rows[1]}, {}},
      {"a kind", {{Value::text("a"), Value::decimal("1")}, rows[1]}, {}},
      {"a row fewer", {rows[0]}, {}},
      {"a column fewer", {{Value::text("a")}, rows[1]}, {}},
      {"the rows' order", {rows[1], rows[0]}, {}},
      {"an unreadable value that is null all the same",
       {{Value::text("a"), Value::null()}, rows[1]},
       {1}},
  };
  // The same null without the emptied mark. Turning 1 into null already changes the digest, so
  // only a comparison with this one proves that the mark itself counts.
  const std::string unread_null = digest_of({{Value::text("a"), Value::null()}, rows[1]});
  for (const auto& c : changed) {
    SCOPED_TRACE(c.label);
    const std::string d = digest_of(c.rows, c.emptied);
    EXPECT_NE(d, base);
    if (!c.emptied.empty()) {
      EXPECT_NE(d, unread_null) << "emptied and empty differ";
    }
  }
}

TEST(FileDigest, EachRunOfRowsHasItsOwnPart) {
  Digester d;
  // One row more than two full runs leaves a last run of a single row, which becomes the third
  // part only when finish is called.
  for (std::uint64_t i = 0; i < Digester::rows_per_part * 2 + 1; ++i)
    d.row(i + 1, std::vector<Value>{Value::integer(static_cast<std::int64_t>(i % 7))}, {});
  EXPECT_EQ(d.parts().size(), 2u);
  d.finish();
  ASSERT_EQ(d.parts().size(), 3u);
  EXPECT_NE(d.parts()[0], d.parts()[1]);
}

}  // namespace
}  // namespace orvan::import::update
