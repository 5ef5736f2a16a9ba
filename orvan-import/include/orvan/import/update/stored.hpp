#pragma once

// The comparable form of a field value, which decides whether a file row and a record hold
// the same key and whether writing a value would change a record. Texts and dates compare
// byte for byte, whole numbers and decimals by their canonical digits (5, 5.00 and +005
// are one), numbers by their bit pattern (0.0 and -0.0 are one), booleans by value; a null
// or blank text has no stored form.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "orvan/core/schema/field_def.hpp"
#include "orvan/core/value.hpp"

namespace orvan::import::update {

namespace stored_form {
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Decimal {
  std::string digits;
  bool operator==(const Decimal&) const = default;
};
struct Number {
  std::uint64_t bits = 0;
  bool operator==(const Number&) const = default;
};
struct Boolean {
  bool value = false;
  bool operator==(const Boolean&) const = default;
};
}  // namespace stored_form

struct Stored : std::variant<stored_form::Text, stored_form::Decimal, stored_form::Number,
                             stored_form::Boolean> {
  using variant::variant;
  bool operator==(const Stored&) const = default;
};

// The stored form of `value` in `field`: a several-values text as its distinct lines in
// byte order, a text otherwise untrimmed; none for null and blank texts.
std::optional<Stored> stored(const core::Value& value, const core::FieldDef& field);
// One part of a key: `stored`, with a text trimmed of white space at both ends.
std::optional<Stored> key_part(const core::Value& value, const core::FieldDef& field);

// A decimal's canonical digits: sign, no leading zeros in the whole part (but one), no
// trailing zeros in the fraction, no point without a fraction, no minus on zero.
std::string canonical_decimal(std::string_view text);

// Appends a self-delimiting encoding of `part` to `key`: two keys are equal exactly when
// their parts are, so whole keys compare and hash as byte strings.
void append_part(std::string& key, const Stored& part);

}  // namespace orvan::import::update
