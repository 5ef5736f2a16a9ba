#include <unicode/ustring.h>

#include <bit>
#include <charconv>
#include <limits>

#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {

bool SheetBound::admit(std::uint64_t count, std::uint64_t last_row, std::uint64_t last_column) {
  if (over_) return false;
  if (last_row >= kMaxRows || last_column >= kMaxColumns || count > kMaxCells - cells_) {
    over_ = true;
    return false;
  }
  cells_ += count;
  return true;
}

static_assert(kMaxRows == 1048576 && kMaxColumns == 16384 && kMaxCells == 100'000'000,
              "the refusal below names the limits");

std::expected<void, WorkbookError> SheetBound::verdict() const {
  if (!over_) return {};
  return std::unexpected(WorkbookError{
      "the sheet reaches past row 1,048,576 or column 16,384, or holds more than 100,000,000 "
      "cells with values",
      true});
}

std::optional<Position> parse_reference(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t column = 0, row = 0;
  while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && i < 4) {
    column = column * 26 + static_cast<std::uint64_t>(text[i] - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == text.size()) return std::nullopt;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 8) {
    row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i != text.size() || row == 0) return std::nullopt;
  return Position{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1)};
}

namespace {
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}
// Whether a number that left a double's range (digits, a point, an exponent) did so below
// it: its first significant digit stands past the decimal point.
bool past_below(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view digits = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view power = text.substr(e + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    const auto [end, error] = std::from_chars(power.data(), power.data() + power.size(), exponent);
    if (error == std::errc::result_out_of_range) return power.front() == '-';
  }
  const std::size_t point = std::min(digits.find('.'), digits.size());
  const std::size_t first = digits.find_first_not_of("0.");
  if (first == std::string_view::npos) return true;
  // The place of the first significant digit: above 0 before the point, 0 or less after it.
  const long long place = first < point ? static_cast<long long>(point - first)
                                        : -static_cast<long long>(first - point - 1);
  return place + exponent <= 0;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    const bool negative = text.front() == '-';
    if (past_below(negative ? text.substr(1) : text)) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
  // Most are a few plain digits: a cell's style, a row's number.
  if (!text.empty() && text.size() <= 9) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (i == text.size()) return value;
  }
  text = trim_blanks(text);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

const char* error_text(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "#ERROR!";
  }
}

double rk_number(std::uint32_t rk) {
  double value = 0;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    value = std::bit_cast<double>(bits);
  }
  return rk & 1 ? value / 100 : value;
}

std::string utf8_of(std::u16string_view units) {
  std::string out(units.size() * 3, '\0');
  std::int32_t length = 0;
  std::int32_t substitutions = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, units.data(),
                     static_cast<std::int32_t>(units.size()), 0xFFFD, &substitutions, &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace orvan::import::workbook
