/*
 * Reads a call's named JSON arguments into typed values, or into a text that says which argument
 * of which command was at fault. The readers look a name up with find, then word an absent
 * argument through missing and a wrong type through mismatch. Refusals from record reading go
 * through refused, which passes them to without_values to cut the quoted part out by the shape of
 * the message.
 */
#include "ipc/arguments.hpp"

#include <fmt/core.h>

namespace orvan::shell {

namespace {

// The found-value part of "invalid type: <found>, expected ..." keeps its first word(s)
// up to the quoted value: "string \"x\"" -> "string", "floating point `1.5`" -> "floating point".
std::string kind_part(std::string_view found) {
  const std::size_t quote = found.find_first_of("`\"");
  // Kinds such as "map" or "null" carry no quoted value, so the whole text is the kind.
  if (quote == std::string_view::npos) return std::string(found);
  std::string_view kind = found.substr(0, quote);
  while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
  return std::string(kind);
}

}  // namespace

std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    // The parser stores 5 as unsigned and -5 as signed; both get one word, so the sign does not
    // change the message.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "null";
  }
}

std::string without_values(std::string_view reason) {
  for (std::string_view shape : {"invalid type: ", "invalid value: "}) {
    if (reason.starts_with(shape)) {
      const std::size_t expected = reason.find(", expected ");
      // For the reason invalid type: string "x", expected u64 the shape is 14 characters long and
      // ", expected " starts at 24, so the found part is the 10 characters string "x". kind_part
      // then cuts at the quote, index 7, and drops the space before it, leaving "string".
      const std::string_view found =
          reason.substr(shape.size(), expected == std::string_view::npos ? std::string_view::npos
                                                                          : expected - shape.size());
      std::string out(shape);
      out += kind_part(found);
      if (expected != std::string_view::npos) out += reason.substr(expected);
      return out;
    }
  }
  constexpr std::string_view variant = "unknown variant ";
  if (reason.starts_with(variant)) {
    const std::size_t expected = reason.find(", expected ");
    // With no ", expected " part the variant's name still goes, and the bare "unknown variant" is
    // left.
    return "unknown variant" + std::string(expected == std::string_view::npos ? "" : reason.substr(expected));
  }
  return std::string(reason);
}

const nlohmann::json* Arguments::find(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(name);
  // The pointer leads into the JSON that args_ refers to, so it is good only while the caller
  // keeps that JSON alive and unchanged.
  return it == args_.end() ? nullptr : &*it;
}

std::string Arguments::missing(std::string_view name) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", name, command_,
                     command_, name);
}

std::string Arguments::mismatch(std::string_view name, const nlohmann::json& found,
                                std::string_view expected) const {
  return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", name, command_,
                     kind_of(found), expected);
}

std::string Arguments::refused(std::string_view name, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", name, command_, without_values(reason));
}

std::expected<std::string, std::string> Arguments::text(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return std::unexpected(missing(name));
  if (!value->is_string()) return std::unexpected(mismatch(name, *value, "a string"));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_text(std::string_view name) const {
  const nlohmann::json* value = find(name);
  // JSON null counts as left out here, whereas text reports it as a mismatch of kind null.
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(mismatch(name, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<double, std::string> Arguments::number(std::string_view name) const {
  const nlohmann::json* value = find(name);
  if (!value) return std::unexpected(missing(name));
  if (!value->is_number()) return std::unexpected(mismatch(name, *value, "a number"));
  // Integers convert to double as well, so whole numbers beyond 2^53 may be rounded. A numeric
  // string such as "2" has been refused by the check above.
  return value->get<double>();
}

}  // namespace orvan::shell
