/*
 * Reads and writes JSON values for types that need more than a plain conversion, and words the
 * errors that go with them. Whole numbers travel as JSON numbers while they are small enough and
 * as strings beyond that, and reading accepts both forms. The detail functions serve readers of
 * sequences and enums: they drive the Input token by token, and some answer differently for JSON
 * text and for a tree already in memory.
 */
#include "orvan/core/json/codec.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "orvan/core/text/utf8.hpp"

namespace orvan::json {

namespace {
// 2^53 - 1, the end of the range in which a double tells every whole number from its neighbours.
constexpr std::int64_t safe_limit = (std::int64_t{1} << 53) - 1;
constexpr std::string_view not_written = "data did not match any variant of untagged enum Written";
}  // namespace

Read Whole::read(Input&, const Token& t, std::int64_t& out) {
  switch (t.kind) {
    case Kind::Signed:
      out = t.signed_value;
      return {};
    case Kind::Unsigned:
      if (t.unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return fail(std::string(not_written));
      out = static_cast<std::int64_t>(t.unsigned_value);
      return {};
    case Kind::String: {
      std::string_view s = trim(t.text);
      std::string_view digits = s;
      bool negative = false;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
      }
      // Gathered without a sign because the smallest value, -9223372036854775808, has a magnitude
      // one above the largest positive value.
      std::uint64_t magnitude = 0;
      // An empty string or a lone sign has no digits and is refused.
      bool ok = !digits.empty();
      for (char c : digits) ok = ok && c >= '0' && c <= '9';
      if (ok) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        ok = ec == std::errc() && end == digits.data() + digits.size();
      }
      if (ok && !negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) ok = false;
      // The negative side may go one further, to 2^63 exactly.
      if (ok && negative && magnitude > (std::uint64_t{1} << 63)) ok = false;
      if (!ok) return fail(fmt::format("'{}' is not a whole number", t.text));
      // Negated while unsigned, where wrapping is defined; 2^63 stays 2^63 and the cast makes it
      // the smallest value.
      out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
      return {};
    }
    default:
      return fail(std::string(not_written));
  }
}

void Whole::write(Writer& w, std::int64_t v) {
  // 9007199254740991 is written as a number and 9007199254740992 as a string, which keeps its
  // digits from readers that hold numbers as doubles.
  if (v >= -safe_limit && v <= safe_limit) {
    w.integer(v);
    return;
  }
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  w.string(std::string_view(buf, end - buf));
}

// Calls itself for nested values, so the depth of the stack follows the depth of the content.
void Codec<Content>::write(Writer& w, const Content& v) {
  switch (v.kind) {
    case Kind::Null: w.null(); return;
    case Kind::Boolean: w.boolean(v.boolean); return;
    case Kind::Signed: w.integer(v.signed_value); return;
    case Kind::Unsigned: w.unsigned_integer(v.unsigned_value); return;
    case Kind::Float: w.number(v.float_value); return;
    case Kind::String: w.string(v.text); return;
    case Kind::Array:
      w.begin_array();
      for (const auto& e : v.items) write(w, e);
      w.end_array();
      return;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : v.members) {
        w.key(k);
        write(w, e);
      }
      w.end_object();
      return;
  }
}

namespace detail {

std::string with_elements(std::string_view expecting, std::size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

std::unexpected<ReadError> too_many_elements(Input& in, std::size_t read) {
  // The text road stops at the first extra element; a tree knows how many there are.
  if (in.from_text()) return fail("trailing characters");
  // The caller has taken `read` elements and knows another is waiting, so the loop skips before it
  // asks. With 2 read and 3 left over, the length reported is 5.
  std::size_t total = read;
  while (true) {
    if (Read r = in.skip(); !r) return std::unexpected(r.error());
    ++total;
    auto m = in.more();
    if (!m) return std::unexpected(m.error());
    if (!*m) break;
  }
  return invalid_length(total, "fewer elements in array");
}

// Builds the text once for each address and keeps it for the life of the program, so `list` must
// keep its address and meaning. Map entries do not move, so the reference stays good after the
// lock is released. `make` runs under the lock and must not call back here.
const std::string& remembered_words(const void* list, std::string (*make)(const void*)) {
  static std::mutex guard;
  static std::map<const void*, std::string> texts;
  std::lock_guard lock(guard);
  auto it = texts.find(list);
  if (it == texts.end()) it = texts.emplace(list, make(list)).first;
  return it->second;
}

std::string in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

std::string unit_expected(std::string_view enum_name, std::string_view variant) {
  return fmt::format("unit variant {}::{}", enum_name, variant);
}

std::string adjacent_expected(std::string_view enum_name) {
  return fmt::format("adjacently tagged enum {}", enum_name);
}

// Accepts a bare "word" or {"word": null} and gives the word's index in `variants`; on a repeated
// word the first wins.
Result<std::size_t> read_tag(Input& in, const Token& t, std::span<const Variant> variants,
                             const std::string& words) {
  auto lookup = [&](std::string_view word) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].word == word) return i;
    }
    return std::nullopt;
  };
  constexpr std::string_view single = "map with a single key";
  if (t.kind == Kind::String) {
    auto i = lookup(t.text);
    if (!i) return unknown_variant(t.text, words);
    return *i;
  }
  if (t.kind == Kind::Object) {
    auto k = in.key();
    if (!k) return std::unexpected(k.error());
    if (!*k) return invalid_length(0, single);
    auto i = lookup(**k);
    if (!i) return unknown_variant(**k, words);
    auto v = in.next();
    if (!v) return std::unexpected(v.error());
    if (v->kind != Kind::Null) {
      // The outcome of the skip is dropped because the type error is the one to report.
      if (v->kind == Kind::Array || v->kind == Kind::Object) (void)in.skip_rest();
      return invalid_type(describe(*v), "unit variant");
    }
    // The remaining keys are counted to the end so that the error can give the true length: three
    // keys report 3.
    std::size_t count = 1;
    while (true) {
      auto more = in.key();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      ++count;
      if (Read r = in.skip(); !r) return std::unexpected(r.error());
    }
    if (count != 1) return invalid_length(count, single);
    return *i;
  }
  if (in.from_text()) return fail("expected value");
  if (t.kind == Kind::Array) (void)in.skip_rest();
  return invalid_type(describe(t), "string or map");
}

}  // namespace detail

}  // namespace orvan::json
