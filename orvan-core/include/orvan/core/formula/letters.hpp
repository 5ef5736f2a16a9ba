#pragma once

// The words and letter rules of the formula language (internal to the compiler).

#include <array>
#include <string>
#include <string_view>

namespace orvan::core::formula {

// Every function a formula may call, in the order the refusal of an unknown one lists them.
inline constexpr std::array<std::string_view, 23> known_functions{
    "IF",     "ISBLANK", "UPPER",   "LOWER", "TRIM",      "LEFT",    "RIGHT",     "MID",
    "LENGTH", "REPLACE", "TEXT",    "ROUND", "ABS",       "MIN",     "MAX",       "YEAR",
    "MONTH",  "DAY",     "COUNTOF", "SUMOF", "AVERAGEOF", "LEASTOF", "GREATESTOF"};

// The functions that summarise across a relationship.
inline constexpr std::array<std::string_view, 5> summary_functions{"COUNTOF", "SUMOF", "AVERAGEOF",
                                                                   "LEASTOF", "GREATESTOF"};

// Words that never name a field, compared lower-cased.
inline constexpr std::array<std::string_view, 5> keywords{"or", "and", "not", "true", "false"};

// A bare name starts with an ASCII letter, an underscore or any alphabetic character,
// and goes on with alphabetic or numeric characters and underscores.
bool starts_name(char32_t c);
bool continues_name(char32_t c);

// Full Unicode lower and upper casing.
std::string lowered(std::string_view text);
std::string uppered(std::string_view text);

// Same length and equal once the ASCII letters A to Z are taken without regard to case;
// every other character must match exactly.
bool ascii_same(std::string_view a, std::string_view b);

}  // namespace orvan::core::formula
