/*
 * Tells whether a number format shows its number as a date, a time or a duration. A custom code is
 * scanned once in add_format and the answer kept by id; add_cell_format then resolves an id to
 * that answer, or to the built-in table, and appends it to styles_. The order of those calls is
 * the index that moment() takes, and a custom id must be added before the cell format that uses
 * it, as the look-up is not repeated.
 */
#include "orvan/import/workbook/number_format.hpp"

namespace orvan::import::workbook {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True for a bracket of one repeated letter, such as [h] or [MM]; [Red] or an empty pair fails.
bool elapsed(std::string_view inside) {
  if (inside.empty()) return false;
  const char first = lower(inside[0]);
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : inside) {
    if (lower(c) != first) return false;
  }
  return true;
}

}  // namespace

std::optional<Moment> moment_of_code(std::string_view code) {
  bool year_or_day = false, month_or_minute = false, hour_or_second = false, duration = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = lower(code[i]);
    // Only the first section counts, so in "0;d" the d is never seen.
    if (c == ';') break;
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after these is a literal, a width or a fill, not a date letter.
      ++i;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      if (elapsed(code.substr(i + 1, close - i - 1))) duration = true;
      i = close;
    } else if (c == 'g' && code.size() - i >= 7 && lower(code[i + 1]) == 'e' &&
               lower(code[i + 2]) == 'n') {
      // Skipping the whole word keeps its "e" from being taken for a year.
      i += 6;  // General
    } else if (c == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      ++i;  // an exponent, not an era year
    } else if (c == 'y' || c == 'd' || c == 'e') {
      year_or_day = true;
    } else if (c == 'm') {
      month_or_minute = true;
    } else if (c == 'h' || c == 's') {
      hour_or_second = true;
    }
  }
  // The order settles mixed codes: "[h]:mm" is a Duration, "d/m/yy h:mm" a Date and "mm:ss" a
  // Time.
  if (duration) return Moment::Duration;
  if (year_or_day) return Moment::Date;
  if (hour_or_second) return Moment::Time;  // an "m" beside h or s is a minute
  if (month_or_minute) return Moment::Date;
  return std::nullopt;
}

std::optional<Moment> moment_of_builtin(std::uint32_t id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
      (id >= 50 && id <= 58)) {
    return Moment::Date;
  }
  if ((id >= 18 && id <= 21) || id == 32 || id == 33 || id == 45 || id == 47) return Moment::Time;
  if (id == 46) return Moment::Duration;
  return std::nullopt;
}

void NumberFormats::add_format(std::uint32_t id, std::string_view code) {
  custom_[id] = moment_of_code(code);
}

void NumberFormats::add_cell_format(std::uint32_t format_id) {
  // A custom entry wins even when its answer is nullopt, so a file can redefine a built-in id.
  if (auto found = custom_.find(format_id); found != custom_.end()) {
    styles_.push_back(found->second);
  } else {
    styles_.push_back(moment_of_builtin(format_id));
  }
}

std::optional<Moment> NumberFormats::moment(std::uint32_t style) const {
  return style < styles_.size() ? styles_[style] : std::nullopt;
}

}  // namespace orvan::import::workbook
