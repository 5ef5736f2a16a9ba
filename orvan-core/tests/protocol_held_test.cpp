#include <gtest/gtest.h>

#include "orvan/core/protocol/held.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

using fx::by_text;
using fx::by_tree;

struct SampleTag {
  static constexpr std::string_view name = "Sample";
};
using Sample = Held<SampleTag>;

TEST(HeldRecords, AreWrittenBackExactlyAsTheyCame) {
  for (std::string_view text :
       {R"({"b":1,"a":[true,null,{"x":-2.5}],"b":"again"})", R"([1,"two",{}])", "null",
        R"("caf\u00e9 \"quoted\"")", "18446744073709551615", "-9223372036854775808"}) {
    SCOPED_TRACE(text);
    auto held = by_text<Sample>(text);
    ASSERT_TRUE(held);
    auto again = by_text<Sample>(json::to_text(*held));
    ASSERT_TRUE(again);
    EXPECT_EQ(json::to_text(*again), json::to_text(*held));
    EXPECT_EQ(json::text_size(*held), json::to_text(*held).size());
  }
  EXPECT_EQ(json::to_text(by_text<Sample>(R"({ "b" : 1 , "a" : 2 })").value()), R"({"b":1,"a":2})");
}

TEST(HeldRecords, CompareAsJsonValuesWhateverTheMemberOrder) {
  const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},  // of a repeat the last counts
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"([1,2])", R"([2,1])", false},
      {"1", "1.0", false},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", true},
      {R"("a")", R"("A")", false},
  };
  for (const auto& [a, b, same] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + std::string(b));
    EXPECT_EQ(by_text<Sample>(a).value() == by_text<Sample>(b).value(), same);
  }
  // The tree road reorders objects; the held record stays the same value.
  std::string_view text = R"({"table":"t","layout":{"layout":"list"},"name":"r"})";
  EXPECT_EQ(by_tree<Sample>(text).value(), by_text<Sample>(text).value());
}

TEST(HeldRecords, MembersAreFoundByNameTheLastRepeatWinning) {
  auto held = by_text<Sample>(R"({"table":"a","n":5,"table":"b"})").value();
  ASSERT_NE(json::member_text(held.content, "table"), nullptr);
  EXPECT_EQ(*json::member_text(held.content, "table"), "b");
  EXPECT_EQ(json::member_text(held.content, "n"), nullptr) << "not a string";
  EXPECT_EQ(json::member(held.content, "missing"), nullptr);
  auto list = by_text<Sample>(R"(["table"])").value();
  EXPECT_EQ(json::member(list.content, "table"), nullptr) << "only objects have members";
}

TEST(UnionWords, ListsOfEqualLengthKeepTheirOwnWords) {
  static constexpr std::array<json::Variant, 2> first{{{"a", "A"}, {"b", "B"}}};
  static constexpr std::array<json::Variant, 2> second{{{"x", "X"}, {"y", "Y"}}};
  EXPECT_EQ(json::words_of(first), "one of `a`, `b`");
  EXPECT_EQ(json::words_of(second), "one of `x`, `y`");
  EXPECT_EQ(&json::words_of(first), &json::words_of(first)) << "made once";
}

}  // namespace
}  // namespace orvan::core
