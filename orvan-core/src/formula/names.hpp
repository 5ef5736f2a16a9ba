#pragma once

// The names a formula uses: listing the fields it names, testing for a field or a
// relationship, and rewriting its text when a field's display name changes. None of these
// refuse: a formula that cannot be tokenised names nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/formula/token.hpp"

namespace orvan::core::formula {

// One field reference in a formula.
struct NameAt {
  Identifier table;  // the own table, or the far table of a summary
  Identifier field;
  std::size_t at = 0;  // index of the naming token in the token list
  bool operator==(const NameAt&) const = default;
};

// The field references of a token list, in text order; names that find no field are
// left out.
std::vector<NameAt> field_names(const std::vector<Spanned>& tokens, const Around& around);

// Whether the formula names the field `field` of the table `table`.
bool names_field(std::string_view text, const Around& around, const Identifier& table,
                 const Identifier& field);

// Whether a summary in the formula follows a relationship called `relationship`.
bool names_relationship(std::string_view text, std::string_view relationship);

// The formula with every reference to the field written as `new_name`, everything else
// kept byte for byte; none when the formula does not name the field or cannot be read.
// `around` must still know the field under its old name.
std::optional<std::string> rename_field(std::string_view text, const Around& around,
                                        const Identifier& table, const Identifier& field,
                                        std::string_view new_name);

// A display name as it is to be written into a formula: bare when it reads back as one
// name, else in square brackets with every "]" doubled.
std::string written_name(std::string_view display_name);

}  // namespace orvan::core::formula
