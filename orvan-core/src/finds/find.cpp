/*
 * Gives each test of a criterion its word and reads and writes criteria as JSON. A word's position
 * in `words` is the index of its alternative in Test, and the reader carries that number from the
 * word to the operand. The members of a criterion may come in any order, and an operand can be
 * read only once its test is known. So the reader sets "test" and "value" aside unread, and makes
 * sense of them after the object has ended.
 */
#include "orvan/core/finds/find.hpp"

#include <array>
#include <optional>

namespace orvan::core {

namespace {

// The order is that of Test's alternatives and of the cases in `read_operand`: "between" is index
// 6 in all three. A word added or moved in one place must be added or moved in the others.
constexpr std::array<std::string_view, 13> words{
    "is",       "is_not",      "less_than", "at_most", "more_than", "at_least",  "between",
    "contains", "starts_with", "ends_with", "matches", "empty",     "not_empty",
};

}  // namespace

std::string_view test_word(const Test& test) { return words[test.index()]; }

}  // namespace orvan::core

namespace orvan::json {

namespace {

using core::Test;
namespace test = core::test;

// These two are positions in `words` and have to move with it.
constexpr std::size_t empty_kind = 11;
constexpr std::size_t not_empty_kind = 12;

const std::string& kind_list() {
  // Built on the first call and kept, so the reference returned stays valid for later errors.
  static const std::string text = one_of(core::words);
  return text;
}

// Replays the content and describes its first token, which is how an error names a value that was
// set aside.
std::string describe_content(const Content& c) {
  ContentInput in(c);
  auto t = in.next();
  return t ? describe(*t) : std::string("value");
}

// The kind named by a set-aside "test" member.
Result<std::size_t> read_kind(const Content& c) {
  auto lookup = [](std::string_view word) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < core::words.size(); ++i) {
      if (core::words[i] == word) return i;
    }
    return std::nullopt;
  };
  // A kind may be written as a plain word, "empty", or as an object with that word as its single
  // key, {"empty":null} or {"empty":{}}. With any other content under the key it is refused.
  if (c.kind == Kind::String) {
    auto i = lookup(c.text);
    if (!i) return unknown_variant(c.text, kind_list());
    return *i;
  }
  if (c.kind != Kind::Object) return invalid_type(describe_content(c), "string or map");
  if (c.members.size() != 1) return invalid_value("map", "map with a single key");
  const Member& only = c.members.front();
  auto i = lookup(only.name);
  if (!i) return unknown_variant(only.name, kind_list());
  bool unit = only.value.kind == Kind::Null ||
              (only.value.kind == Kind::Object && only.value.members.empty());
  if (!unit) return invalid_type(describe_content(only.value), "unit");
  return *i;
}

// The member pointer tells both which test to build and which of its members to fill. The value
// goes into a local first, so `out` keeps its old test when reading fails.
template <class K, class F>
Read operand(Input& in, const Token& t, Test& out, F K::*member) {
  K k{};
  if (Read r = json::read(in, t, k.*member); !r) return r;
  out = std::move(k);
  return {};
}

// The operand of kind `kind` from a set-aside "value" member.
Read read_operand(std::size_t kind, const Content& c, Test& out) {
  ContentInput in(c);
  auto t = in.next();
  if (!t) return std::unexpected(t.error());
  switch (kind) {
    case 0:
      return operand(in, *t, out, &test::Is::value);
    case 1:
      return operand(in, *t, out, &test::IsNot::value);
    case 2:
      return operand(in, *t, out, &test::LessThan::value);
    case 3:
      return operand(in, *t, out, &test::AtMost::value);
    case 4:
      return operand(in, *t, out, &test::MoreThan::value);
    case 5:
      return operand(in, *t, out, &test::AtLeast::value);
    case 6: {
      // Between has two bounds, so it is read as a whole record and not through one member.
      test::Between b;
      if (Read r = json::read(in, *t, b); !r) return r;
      out = std::move(b);
      return {};
    }
    case 7:
      return operand(in, *t, out, &test::Contains::text);
    case 8:
      return operand(in, *t, out, &test::StartsWith::text);
    case 9:
      return operand(in, *t, out, &test::EndsWith::text);
    case 10:
      return operand(in, *t, out, &test::Matches::pattern);
    default:
      // Empty and not_empty take no operand, yet a "value" of null is accepted beside them;
      // anything else is an error.
      if (t->kind != Kind::Null) {
        return invalid_type(describe(*t), kind == empty_kind ? "unit variant Test::Empty"
                                                             : "unit variant Test::NotEmpty");
      }
      if (kind == empty_kind)
        out = test::Empty{};
      else
        out = test::NotEmpty{};
      return {};
  }
}

void make_unit(std::size_t kind, Test& out) {
  if (kind == empty_kind)
    out = test::Empty{};
  else
    out = test::NotEmpty{};
}

bool is_unit(std::size_t kind) { return kind == empty_kind || kind == not_empty_kind; }

// A member kept back for later; the list of these preserves the order in which they came.
struct SetAside {
  bool is_test = false;  // else "value"
  Content content;
};

std::string_view name_of(const SetAside& s) { return s.is_test ? "test" : "value"; }

}  // namespace

Read Codec<core::Criterion>::read(Input& in, const Token& t, core::Criterion& out) {
  if (t.kind != Kind::Object) {
    // The remainder of an array is consumed before the error is returned; a failure in doing so is
    // ignored, since this already ends in an error.
    if (t.kind == Kind::Array) (void)in.skip_rest();
    return invalid_type(describe(t), "struct Criterion");
  }
  bool field_seen = false;
  std::vector<SetAside> aside;
  while (true) {
    auto k = in.key();
    if (!k) return std::unexpected(k.error());
    if (!*k) break;
    std::string_view name = **k;
    if (name == "field") {
      // A second "field" is refused on the spot, whereas repeats of "test" and "value" come to
      // light after the loop, once their order is known.
      if (field_seen) return duplicate_field("field");
      field_seen = true;
      if (Read r = json::read(in, out.field); !r) return r;
    } else if (name == "test" || name == "value") {
      bool is_test = name == "test";
      auto c = in.capture();
      if (!c) return std::unexpected(c.error());
      aside.push_back(SetAside{is_test, std::move(*c)});
    } else {
      // Unknown members are passed over without an error.
      if (Read r = in.skip(); !r) return r;
    }
  }
  if (!field_seen) return missing_field("field");
  if (aside.empty()) return missing_field("test");

  // Whichever of the two came first decides how the second is taken: the kind is read from the
  // "test" member, then the operand from the "value" member.
  const SetAside& first = aside[0];
  std::size_t used = 1;
  if (first.is_test) {
    auto kind = read_kind(first.content);
    if (!kind) return std::unexpected(kind.error());
    if (aside.size() == 1) {
      // A test standing alone is complete only when it needs no operand:
      // {"field":…,"test":"empty"} passes, while "is" without a value lacks "value".
      if (!is_unit(*kind)) return missing_field("value");
      make_unit(*kind, out.test);
      return {};
    }
    if (aside[1].is_test) return duplicate_field("test");
    if (Read r = read_operand(*kind, aside[1].content, out.test); !r) return r;
    used = 2;
  } else {
    if (aside.size() == 1) return missing_field("test");
    if (!aside[1].is_test) return duplicate_field("value");
    auto kind = read_kind(aside[1].content);
    if (!kind) return std::unexpected(kind.error());
    if (Read r = read_operand(*kind, first.content, out.test); !r) return r;
    used = 2;
  }
  // Two members have been used by now, so a third must repeat one of them: for test, value, test
  // it is `aside[2]`, reported as a duplicate "test".
  if (aside.size() > used) return duplicate_field(name_of(aside[used]));
  return {};
}

void Codec<core::Criterion>::write(Writer& w, const core::Criterion& v) {
  w.begin_object();
  w.key("field");
  json::write(w, v.field);
  w.key("test");
  w.string(core::test_word(v.test));
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // The operand lies in a differently named member depending on the kind, so the branch is
        // chosen at compile time. Between is written whole, to match how it is read.
        if constexpr (std::is_same_v<K, test::Between>) {
          w.key("value");
          json::write(w, k);
        } else if constexpr (std::is_same_v<K, test::Contains> ||
                             std::is_same_v<K, test::StartsWith> ||
                             std::is_same_v<K, test::EndsWith>) {
          w.key("value");
          w.string(k.text);
        } else if constexpr (std::is_same_v<K, test::Matches>) {
          w.key("value");
          w.string(k.pattern);
        } else if constexpr (std::is_same_v<K, test::Empty> || std::is_same_v<K, test::NotEmpty>) {
          // no operand
        } else {
          w.key("value");
          json::write(w, k.value);
        }
      },
      v.test);
  w.end_object();
}

}  // namespace orvan::json
