#pragma once

// Reading one record on every road it can arrive by: JSON text (members in text order,
// repeats refused), a parsed document (members by name, the last repeat kept) and content
// held from text; checked against its written form and exact byte count.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/input.hpp"

namespace orvan::core::roads {

template <class R>
json::Result<R> by_text(const std::string& text) {
  return json::from_text<R>(text);
}
template <class R>
json::Result<R> by_tree(const std::string& text) {
  return json::from_tree<R>(nlohmann::json::parse(text));
}
template <class R>
json::Result<R> by_held(const std::string& text) {
  json::TextInput in(text);
  auto content = in.capture();
  if (!content) return std::unexpected(content.error());
  return json::from_content<R>(*content);
}

// An accepted record: `given` reads alike on the three roads and writes as `written`.
struct Reads {
  std::string given;
  std::string written;
};
// A refused record: the reader's message starts with `refusal` on the text and document roads.
struct Refused {
  std::string given;
  std::string refusal;
};

template <class R>
void check(const std::vector<Reads>& accepted, const std::vector<Refused>& refused) {
  for (const auto& c : accepted) {
    auto text = by_text<R>(c.given);
    auto tree = by_tree<R>(c.given);
    auto held = by_held<R>(c.given);
    ASSERT_TRUE(text.has_value()) << c.given << ": " << text.error().message;
    ASSERT_TRUE(tree.has_value()) << c.given << ": " << tree.error().message;
    ASSERT_TRUE(held.has_value()) << c.given << ": " << held.error().message;
    EXPECT_EQ(*text, *tree) << c.given;
    EXPECT_EQ(*text, *held) << c.given;
    EXPECT_EQ(json::to_text(*text), c.written) << c.given;
    EXPECT_EQ(json::text_size(*text), c.written.size()) << c.given;
    auto again = by_text<R>(c.written);
    ASSERT_TRUE(again.has_value()) << c.written << ": " << again.error().message;
    EXPECT_EQ(*again, *text) << c.written;
  }
  for (const auto& c : refused) {
    auto text = by_text<R>(c.given);
    auto tree = by_tree<R>(c.given);
    ASSERT_FALSE(text.has_value()) << c.given;
    ASSERT_FALSE(tree.has_value()) << c.given;
    EXPECT_EQ(text.error().message.rfind(c.refusal, 0), 0u)
        << c.given << "\n  got: " << text.error().message;
    EXPECT_EQ(tree.error().message.rfind(c.refusal, 0), 0u)
        << c.given << "\n  got: " << tree.error().message;
  }
}

}  // namespace orvan::core::roads
