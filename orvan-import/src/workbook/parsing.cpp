#include <charconv>

#include "workbook/readers.hpp"

namespace orvan::import::workbook {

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
}  // namespace

std::optional<double> parse_number(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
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

}  // namespace orvan::import::workbook
