/*
 * Brings values to a canonical form, in which different spellings of a value come out the same,
 * and packs such forms into byte keys. stored() gives the form of a value in its field, key_part()
 * the looser form for keys, and append_part() adds one part to the end of a key, so a key of
 * several parts depends on the order of the calls.
 */
#include "orvan/import/update/stored.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <vector>

#include "orvan/core/overload.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::import::update {

namespace {

// The distinct lines of a several-values text in byte order, joined by line feeds.
std::string sorted_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // An empty line counts as a line, so a text that ends in a line feed comes out starting with
  // one.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// -007.50 becomes -7.5, .5 becomes 0.5, and -0.00 or an empty text becomes 0. The characters are
// not checked, so the caller must pass a plain decimal.
std::string canonical_decimal(std::string_view text) {
  std::string_view t = trim(text);
  bool minus = false;
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
  } else if (!t.empty() && t.front() == '-') {
    minus = true;
    t.remove_prefix(1);
  }
  const std::size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : t.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out;
  if (whole.empty()) whole = "0";
  // Tested after the zeros are stripped: -0.0 leaves 0 and no fraction and loses its sign, while
  // -0.5 keeps it.
  if (minus && (whole != "0" || !fraction.empty())) out += '-';
  out += whole;
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

// nullopt stands for no value, which a null and a blank text both give. Integers and decimals
// share one form, so 7 and 7.00 come out equal, while text that is not blank keeps its outer
// spaces.
std::optional<Stored> stored(const core::Value& value, const core::FieldDef& field) {
  using core::Value;
  return std::visit(
      Overload{
          [](const Value::Null&) -> std::optional<Stored> { return std::nullopt; },
          [&](const Value::Text& t) -> std::optional<Stored> {
            if (trim(t.text).empty()) return std::nullopt;
            if (field.several() != nullptr) return stored_form::Text{sorted_lines(t.text)};
            return stored_form::Text{t.text};
          },
          [](const Value::Integer& n) -> std::optional<Stored> {
            return stored_form::Decimal{std::to_string(n.value)};
          },
          [](const Value::Decimal& d) -> std::optional<Stored> {
            return stored_form::Decimal{canonical_decimal(d.text)};
          },
          [](const Value::Number& n) -> std::optional<Stored> {
            // Negative zero equals 0.0 but has its sign bit set; without this the two would give
            // different bits.
            const double x = n.value == 0.0 ? 0.0 : n.value;
            return stored_form::Number{std::bit_cast<std::uint64_t>(x)};
          },
          [](const Value::Boolean& b) -> std::optional<Stored> {
            return stored_form::Boolean{b.value};
          },
          [](const Value::Date& d) -> std::optional<Stored> { return stored_form::Text{d.text}; },
          [](const Value::Time& d) -> std::optional<Stored> { return stored_form::Text{d.text}; },
          [](const Value::Timestamp& d) -> std::optional<Stored> {
            return stored_form::Text{d.text};
          },
      },
      value.variant());
}

// Trims the text that stored() leaves as it stands, so that outer spaces do not set keys apart.
std::optional<Stored> key_part(const core::Value& value, const core::FieldDef& field) {
  std::optional<Stored> part = stored(value, field);
  if (auto* text = part ? std::get_if<stored_form::Text>(&*part) : nullptr)
    text->text = std::string(trim(text->text));
  return part;
}

void append_part(std::string& key, const Stored& part) {
  // kind, then the content's length in four bytes, then the content; lengths and numbers
  // big-endian and numbers in their order, so that keys that rise in a file rise in the
  // byte order the matching's index on disk is kept in, and are looked up near each other
  auto put = [&](char kind, std::string_view content) {
    key += kind;
    // The length keeps neighbouring parts apart: "a", "bc" and "ab", "c" give different keys.
    // Coming first, it also sorts the digits 9 (length 1) before 10 (length 2).
    const auto n = static_cast<std::uint32_t>(content.size());
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((n >> shift) & 0xff);
    key += content;
  };
  std::visit(Overload{
                 [&](const stored_form::Text& t) { put('t', t.text); },
                 [&](const stored_form::Decimal& d) { put('d', d.digits); },
                 [&](const stored_form::Number& n) {
                   // Flipping the sign bit puts positives above negatives, and inverting all bits
                   // of a negative turns the negatives' order round: in hex, -1.0 starts with
                   // 400f, 0.0 with 8000 and 1.0 with bff0.
                   constexpr std::uint64_t sign = std::uint64_t{1} << 63;
                   const std::uint64_t ordered = (n.bits & sign) ? ~n.bits : n.bits ^ sign;
                   char bits[8];
                   for (int i = 0; i < 8; ++i)
                     bits[i] = static_cast<char>((ordered >> (8 * (7 - i))) & 0xff);
                   put('n', std::string_view(bits, 8));
                 },
                 [&](const stored_form::Boolean& b) { put('b', b.value ? "1" : "0"); },
             },
             part);
}

}  // namespace orvan::import::update
