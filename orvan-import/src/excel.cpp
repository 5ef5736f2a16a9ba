#include "orvan/import/excel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

#include "orvan/core/base/civil_date.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/import/words.hpp"
#include "typed_internal.hpp"

namespace orvan::import {
namespace {

using workbook::DateSystem;
using workbook::RawCell;

ImportError plain(std::string text) { return import_error::Message{std::move(text)}; }
ImportError spreadsheet(std::string text) { return import_error::Spreadsheet{std::move(text)}; }

// Seconds of zero or more as HH:MM:SS (more hours take more digits).
std::string clock_text(std::int64_t seconds) {
  const auto s = static_cast<std::uint64_t>(seconds);
  std::string out;
  append_padded(out, s / 3600, 2);
  out += ':';
  append_padded(out, s % 3600 / 60, 2);
  out += ':';
  append_padded(out, s % 60, 2);
  return out;
}
std::string date_text(const workbook::Civil& c) {
  std::string out;
  append_padded(out, static_cast<std::uint64_t>(c.year), 4);
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
  return out;
}

// Half a second and more rounds up (halves away from zero).
std::int64_t round_seconds(double seconds) { return std::llround(seconds); }

// A duration of whole seconds: a Time below a day, else hours past 24 as a Text.
Cell duration_cell(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 86400) return cell::Time{clock_text(seconds)};
  return cell::Text{
      fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60)};
}

Cell serial_cell(double v, workbook::Moment moment, DateSystem system) {
  if (!std::isfinite(v) || std::fabs(v) > 1e9) return Cell::real(v);
  switch (moment) {
    case workbook::Moment::Duration:
      return duration_cell(round_seconds(v * 86400));
    case workbook::Moment::Time: {
      const std::int64_t s = round_seconds(v * 86400);
      return cell::Time{clock_text(((s % 86400) + 86400) % 86400)};
    }
    case workbook::Moment::Date:
      break;
  }
  // A value from 0 to below 1 is a time of day in every date system (Excel's day 0 is no
  // day, and a time typed alone is stored so). Excel has no serials below 0; they are
  // read as LibreOffice writes them, counted back from 1899-12-30.
  if (v >= 0 && v < 1) {
    const std::int64_t s = round_seconds(v * 86400);
    return s < 86400 ? Cell(cell::Time{clock_text(s)}) : Cell(cell::Time{"00:00:00"});
  }
  if (system == DateSystem::Days1900 && v < 0) system = DateSystem::Days1900FromCalc;
  const auto civil = workbook::civil_of(v, system);
  if (!civil) {
    if (system == DateSystem::Days1900 && v >= 60 && v < 61) return cell::Fault{"1900-02-29"};
    return cell::Fault{number_text(v)};
  }
  cell::Date date{date_text(*civil), std::nullopt};
  if (civil->hour != 0 || civil->minute != 0 || civil->second != 0) {
    date.time = clock_text(civil->hour * 3600 + civil->minute * 60 + civil->second);
  }
  return date;
}

// A time of day with an optional fraction of a second, rounded to the nearest second:
// the seconds of the day (86400 when it rounds up past 23:59:59), none when it is not one.
std::optional<std::int64_t> iso_clock(std::string_view text) {
  const std::size_t dot = text.find('.');
  const auto time = read_time(text.substr(0, dot));
  if (!time) return std::nullopt;
  std::int64_t seconds = std::stoi(time->substr(0, 2)) * 3600 + std::stoi(time->substr(3, 2)) * 60 +
                         std::stoi(time->substr(6, 2));
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if (fraction[0] >= '5' && seconds % 60 != 60) ++seconds;
  }
  return seconds;
}

Cell iso_date_time_cell(std::string_view raw) {
  const Cell whole = Cell::text(raw);
  const auto* held = std::get_if<cell::Text>(&whole);
  if (held == nullptr) return whole;
  const std::string_view text = held->text;
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) {
    if (auto date = read_date(text)) return cell::Date{*date, std::nullopt};
    if (auto seconds = iso_clock(text)) return cell::Time{clock_text(*seconds % 86400)};
    return whole;
  }
  const auto date = read_date(text.substr(0, t));
  const auto seconds = iso_clock(text.substr(t + 1));
  if (!date || !seconds) return whole;
  const auto days =
      core::days_from_civil(std::stoi(date->substr(0, 4)), std::stoul(date->substr(5, 2)),
                            std::stoul(date->substr(8, 2)));
  const auto day = days ? core::civil_from_days(*days + *seconds / 86400) : std::nullopt;
  if (!day) return whole;  // rounded past 9999-12-31
  const std::int64_t of_day = *seconds % 86400;
  cell::Date out{date_text(workbook::Civil{day->year, day->month, day->day}), std::nullopt};
  if (of_day != 0) out.time = clock_text(of_day);
  return out;
}

// PT, then numbers each ended by H, M or S (a later one of a letter replaces an earlier).
Cell iso_duration_cell(std::string_view raw) {
  const Cell whole = Cell::text(raw);
  const auto* held = std::get_if<cell::Text>(&whole);
  if (held == nullptr) return whole;
  const std::string_view text = held->text;
  if (!text.starts_with("PT")) return whole;
  double parts[3] = {0, 0, 0};
  std::string number;
  for (char c : text.substr(2)) {
    if ((c >= '0' && c <= '9') || c == '.') {
      number += c;
      continue;
    }
    const int slot = c == 'H' ? 0 : c == 'M' ? 1 : c == 'S' ? 2 : -1;
    if (slot < 0 || number.empty()) return whole;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(value)) return whole;
    parts[slot] = value;
    number.clear();
  }
  if (!number.empty()) return whole;
  const double total = parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (total > 1e12) return whole;
  return duration_cell(round_seconds(total));
}

// The sentence of a sheet past one of the readers' bounds on what a file claims; none for
// other failures.
std::optional<ImportError> past_limit(const workbook::WorkbookError& error, std::string_view sheet) {
  using workbook::Limit;
  using words::TooMuch;
  if (error.limit == Limit::none) return std::nullopt;
  if (error.limit == Limit::declared) return words::refusal(words::declares_type());
  if (sheet.empty()) return std::nullopt;
  const TooMuch what = error.limit == Limit::text    ? TooMuch::text
                       : error.limit == Limit::texts ? TooMuch::texts
                                                     : TooMuch::nesting;
  return words::refusal(words::too_much(what, sheet));
}

}  // namespace

namespace excel {

Cell cell(const RawCell& value, DateSystem system) {
  using K = RawCell::Kind;
  switch (value.kind) {
    case K::Empty:
    case K::Uncached:
      return cell::Empty{};
    case K::Integer:
      return Cell::real(static_cast<double>(value.integer));
    case K::Number:
      // A number cell past every double is still a number the file holds, not a fault.
      if (std::isinf(value.number)) return cell::Huge{value.number};
      return Cell::real(value.number);
    case K::Text:
      return Cell::text(value.text);
    case K::Boolean:
      return cell::YesNo{value.boolean};
    case K::Error:
      return cell::Fault{std::string(value.text)};
    case K::Serial:
      return serial_cell(value.number, value.moment, system);
    case K::IsoDateTime:
      return iso_date_time_cell(value.text);
    case K::IsoDuration:
      return iso_duration_cell(value.text);
  }
  return cell::Empty{};
}

std::expected<std::unique_ptr<workbook::Workbook>, ImportError> open(
    const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::unexpected(
        plain(fmt::format("{} could not be opened: no such file.", path.string())));
  }
  using workbook::Format;
  const std::string extension = path.extension().string();
  std::optional<Format> format;
  if (extension == ".xls" || extension == ".xla") format = Format::Xls;
  if (extension == ".xlsx" || extension == ".xlsm" || extension == ".xlam") format = Format::Xlsx;
  if (extension == ".xlsb") format = Format::Xlsb;
  if (extension == ".ods") format = Format::Ods;
  // More sheets than a workbook holds are refused whichever reader listed them.
  const auto admitted = [](std::unique_ptr<workbook::Workbook> book)
      -> std::expected<std::unique_ptr<workbook::Workbook>, ImportError> {
    if (const std::size_t sheets = book->sheets().size(); sheets > workbook::kMaxSheets)
      return std::unexpected(words::refusal(words::too_many_sheets(sheets)));
    return book;
  };
  if (format) {
    auto book = workbook::open_workbook(path, *format);
    if (!book) {
      if (auto refused = past_limit(book.error(), book.error().sheet)) return std::unexpected(*refused);
      return std::unexpected(spreadsheet(book.error().text));
    }
    return admitted(std::move(*book));
  }
  for (Format f : {Format::Xls, Format::Xlsx, Format::Xlsb, Format::Ods}) {
    if (auto book = workbook::open_workbook(path, f)) return admitted(std::move(*book));
  }
  return std::unexpected(spreadsheet("Cannot detect file format"));
}

}  // namespace excel

namespace {

// The cells of one sheet row that hold something, by column.
struct SparseRow {
  std::uint32_t row = 0;
  std::vector<std::pair<std::uint32_t, Cell>> cells;
  bool has_content() const {
    return std::any_of(cells.begin(), cells.end(),
                       [](const auto& c) { return c.second.has_content(); });
  }
};

// The bytes a cell's texts take beyond the cell itself.
std::size_t text_bytes(const Cell& c) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cell::Date>) {
          return v.date.size() + (v.time ? v.time->size() : 0);
        } else if constexpr (requires { v.text; }) {
          return v.text.size();
        } else {
          return 0;
        }
      },
      static_cast<const Cell::variant&>(c));
}

// What a row takes in memory, near enough: its cells and their texts.
std::size_t weight(const SparseRow& row) {
  std::size_t bytes = row.cells.size() * sizeof(row.cells.front());
  for (const auto& [column, c] : row.cells) bytes += text_bytes(c);
  return bytes;
}

// The most memory a row of cells, and the rows a reading holds back, may take: one text
// of a workbook can stand in many cells.
constexpr std::size_t kRowBytes = std::size_t{32} << 20;
constexpr std::size_t kHeldBytes = std::size_t{32} << 20;
// The most a batch of converted rows may take, near enough.
constexpr std::size_t kBatchBytes = std::size_t{128} << 20;
// The most cells of the rows a preview looks at, empty ones counted.
constexpr std::size_t kPreviewCells = std::size_t{1} << 19;

// Gathers the workbook's cells into rows; `each` sees every row holding a non-empty cell.
class RowGrouper : public workbook::CellSink {
 public:
  RowGrouper(DateSystem system, std::function<bool(SparseRow&)> each)
      : system_(system), each_(std::move(each)) {}

  bool cell(std::uint32_t row, std::uint32_t column, const RawCell& value) override {
    if (value.kind == RawCell::Kind::Uncached) ++uncached;
    Cell c = excel::cell(value, system_);
    if (std::holds_alternative<cell::Empty>(c)) return true;
    if (row != current_.row && !current_.cells.empty() && !flush()) return false;
    current_.row = row;
    row_bytes_ += sizeof(current_.cells.front()) + text_bytes(c);
    if (row_bytes_ > kRowBytes) {
      heavy_row = row;
      return false;
    }
    current_.cells.emplace_back(column, std::move(c));
    // A file may give one cell of a row again and again: the row holds each column once.
    if (current_.cells.size() > 2 * std::size_t{workbook::kMaxColumns}) compact();
    return true;
  }
  bool finish() { return current_.cells.empty() || flush(); }

  std::uint64_t uncached = 0;
  std::optional<std::uint32_t> heavy_row;  // a row past kRowBytes, which stopped the reading

 private:
  bool flush() {
    compact();
    const bool going = each_(current_);
    current_.cells.clear();
    row_bytes_ = 0;
    return going;
  }

  void compact() {
    auto& cells = current_.cells;
    const auto by_column = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Cells come in column order but for odd files; a column given twice keeps its last.
    if (std::adjacent_find(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
          return a.first >= b.first;
        }) != cells.end()) {
      std::stable_sort(cells.begin(), cells.end(), by_column);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].first == cells[i].first) {
          cells[kept - 1] = std::move(cells[i]);
        } else {
          if (kept != i) cells[kept] = std::move(cells[i]);
          ++kept;
        }
      }
      cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(kept), cells.end());
    }
  }

  DateSystem system_;
  std::function<bool(SparseRow&)> each_;
  SparseRow current_;
  std::size_t row_bytes_ = 0;
};

// Reads sheet `index` of the book into the grouper; a sheet past the largest one is
// refused in a sentence that names it.
std::expected<void, ImportError> read_into(workbook::Workbook& book, std::size_t index,
                                           RowGrouper& grouper) {
  auto read = book.read(index, grouper);
  const std::string& sheet = book.sheets()[index].name;
  if (!read && read.error().too_large) {
    return std::unexpected(words::refusal(words::sheet_too_large(sheet)));
  }
  if (!read) {
    if (auto refused = past_limit(read.error(), sheet)) return std::unexpected(*refused);
    return std::unexpected(spreadsheet(read.error().text));
  }
  using words::TooMuch;
  if (grouper.heavy_row) {
    return std::unexpected(
        words::refusal(words::too_much(TooMuch::row, sheet, *grouper.heavy_row + 1)));
  }
  return {};
}

template <class T>
T at(const std::vector<T>& by_column, std::uint32_t column) {
  return column < by_column.size() ? by_column[column] : T{};
}

// A whole number a double carries only as its nearest, and a number past every double.
bool is_huge(const Cell& c) {
  const auto* h = std::get_if<cell::Huge>(&c);
  return h != nullptr && std::isfinite(h->value);
}
bool is_past(const Cell& c) {
  const auto* h = std::get_if<cell::Huge>(&c);
  return h != nullptr && !std::isfinite(h->value);
}

// What is learnt of a sheet as its rows go by.
struct Scan {
  std::uint32_t first_column = std::numeric_limits<std::uint32_t>::max(), last_column = 0;
  std::uint64_t kept = 0;  // rows with content
  std::optional<SparseRow> first;
  // Over the kept rows after the first, by sheet column (grown as needed).
  std::vector<bool> content;
  std::vector<std::uint64_t> faults, huge, past;
  std::size_t hold = 0;
  std::vector<SparseRow> held;  // the kept rows after the first, up to `hold` and kHeldBytes
  std::size_t held_bytes = 0;
  bool held_full = false;
  std::uint64_t uncached = 0;

  // Counts one row; true when it is kept.
  bool add(const SparseRow& row) {
    first_column = std::min(first_column, row.cells.front().first);
    last_column = std::max(last_column, row.cells.back().first);
    if (!row.has_content()) return false;
    if (kept++ == 0) {
      first = row;
      return true;
    }
    for (const auto& [column, c] : row.cells) {
      if (column >= content.size()) {
        content.resize(column + 1, false);
        faults.resize(column + 1, 0);
        huge.resize(column + 1, 0);
        past.resize(column + 1, 0);
      }
      if (c.has_content()) content[column] = true;
      if (std::holds_alternative<cell::Fault>(c)) ++faults[column];
      if (is_huge(c)) ++huge[column];
      if (is_past(c)) ++past[column];
    }
    if (!held_full && held.size() < hold) {
      held_bytes += weight(row);
      held_full = held_bytes > kHeldBytes;
      if (!held_full) held.push_back(row);
    }
    return true;
  }
  void take(const RowGrouper& grouper) { uncached = grouper.uncached; }
};

std::expected<Scan, ImportError> scan_sheet(workbook::Workbook& book, std::size_t index,
                                            std::size_t hold) {
  Scan scan;
  scan.hold = hold;
  RowGrouper grouper(book.date_system(), [&](SparseRow& row) {
    scan.add(row);
    return true;
  });
  if (auto read = read_into(book, index, grouper); !read) return std::unexpected(read.error());
  grouper.finish();
  scan.take(grouper);
  return scan;
}

// Whether a text reads as a number (the number rule of the cell parser).
bool reads_as_number(const std::string& text) {
  return !parse_cell(text, core::field_type::Number{}).is_null();
}

// Whether the first kept row names the columns: as set, else when each of its cells with
// content is a text that does not read as a number.
bool takes_header(const SparseRow& first, std::optional<bool> setting) {
  if (setting) return *setting;
  return std::all_of(first.cells.begin(), first.cells.end(), [](const auto& c) {
    if (!c.second.has_content()) return true;
    const auto* text = std::get_if<cell::Text>(&c.second);
    return text != nullptr && !reads_as_number(text->text);
  });
}

// The columns of a scanned sheet: which are kept, their names, and the header.
struct Shape {
  bool has_header = false;
  std::vector<std::string> headers;
  std::vector<std::size_t> kept;  // kept columns, as offsets from the first column
  std::vector<int> slot;          // per sheet column: the kept column's index, or -1
  std::uint64_t rows = 0;         // data rows
  std::uint64_t faults = 0;
  std::vector<std::uint64_t> huge, past;  // per kept column
};

std::vector<Cell> dense(const SparseRow& row, std::uint32_t first_column, std::size_t width) {
  std::vector<Cell> out(width, cell::Empty{});
  for (const auto& [column, c] : row.cells) out[column - first_column] = c;
  return out;
}

Shape shape_of(const Scan& scan, std::optional<bool> setting) {
  Shape shape;
  const std::size_t width = scan.last_column - scan.first_column + 1;
  const std::vector<Cell> first = dense(*scan.first, scan.first_column, width);
  shape.has_header = takes_header(*scan.first, setting);
  std::vector<std::optional<std::string>> names(width);
  // One summary row stands for the data rows: a cell with content where any has one.
  std::vector<Cell> summary(width, cell::Empty{});
  for (std::size_t c = 0; c < width; ++c) {
    if (at(scan.content, scan.first_column + static_cast<std::uint32_t>(c)))
      summary[c] = cell::YesNo{true};
  }
  if (shape.has_header) {
    for (std::size_t c = 0; c < width; ++c) names[c] = written(first[c], core::field_type::Memo{});
  } else {
    for (std::size_t c = 0; c < width; ++c) {
      if (first[c].has_content()) summary[c] = cell::YesNo{true};
    }
  }
  CellRows rows{std::move(summary)};
  shape.kept = drop_empty_columns(names, rows);
  shape.slot.assign(scan.last_column + std::size_t{1}, -1);
  for (std::size_t k = 0; k < shape.kept.size(); ++k) {
    shape.slot[scan.first_column + shape.kept[k]] = static_cast<int>(k);
    shape.headers.push_back(names[k] ? *names[k] : fmt::format("Column {}", shape.kept[k] + 1));
  }
  shape.rows = scan.kept - (shape.has_header ? 1 : 0);
  shape.huge.assign(shape.kept.size(), 0);
  shape.past.assign(shape.kept.size(), 0);
  for (std::size_t k = 0; k < shape.kept.size(); ++k) {
    const auto column = scan.first_column + static_cast<std::uint32_t>(shape.kept[k]);
    shape.faults += at(scan.faults, column);
    shape.huge[k] = at(scan.huge, column);
    shape.past[k] = at(scan.past, column);
  }
  if (!shape.has_header) {
    for (const auto& [column, c] : scan.first->cells) {
      const int k = shape.slot[column];
      if (k < 0) continue;
      if (std::holds_alternative<cell::Fault>(c)) ++shape.faults;
      if (is_huge(c)) ++shape.huge[static_cast<std::size_t>(k)];
      if (is_past(c)) ++shape.past[static_cast<std::size_t>(k)];
    }
  }
  return shape;
}

// A row's cells in the kept columns (`slot`: per sheet column, the kept index or -1),
// copied or, from a row that is done with, moved.
template <class Row>
void place(Row&& row, const std::vector<int>& slot, std::vector<Cell>& out) {
  for (auto& [column, c] : row.cells) {
    if (column >= slot.size() || slot[column] < 0) continue;
    if constexpr (std::is_const_v<std::remove_reference_t<Row>>) {
      out[static_cast<std::size_t>(slot[column])] = c;
    } else {
      out[static_cast<std::size_t>(slot[column])] = std::move(c);
    }
  }
}

std::vector<Cell> kept_cells(const SparseRow& row, const Shape& shape) {
  std::vector<Cell> out(shape.kept.size(), cell::Empty{});
  place(row, shape.slot, out);
  return out;
}

std::vector<std::size_t> worksheet_indices(const workbook::Workbook& book) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < book.sheets().size(); ++i) {
    if (book.sheets()[i].type == workbook::SheetType::Worksheet) out.push_back(i);
  }
  return out;
}

}  // namespace

std::expected<ExcelSource, ImportError> ExcelSource::open(const std::filesystem::path& path) {
  auto book = excel::open(path);
  if (!book) return std::unexpected(book.error());
  ExcelSource source;
  source.path = path;
  for (std::size_t i : worksheet_indices(**book)) {
    const auto& entry = (*book)->sheets()[i];
    source.sheets.push_back(entry.name);
    source.hidden.push_back(entry.visibility != workbook::Visibility::Visible);
  }
  if (source.sheets.empty()) {
    return std::unexpected(words::refusal(words::no_worksheets(core::file_name_text(path))));
  }
  return source;
}

namespace {

// Reads one sheet of the book; gives whether the sheet has a row and was taken.
using SheetAttempt =
    std::function<std::expected<bool, ImportError>(workbook::Workbook&, std::size_t)>;

// Opens the workbook again and reads the chosen sheet, or else the visible and then the
// hidden worksheets in order, until one is taken.
std::expected<void, ImportError> choose(const ExcelSource& source, const SheetAttempt& attempt) {
  auto opened = excel::open(source.path);
  if (!opened) return std::unexpected(opened.error());
  workbook::Workbook& book = **opened;
  const auto indices = worksheet_indices(book);
  if (source.part) {
    const bool listed =
        std::find(source.sheets.begin(), source.sheets.end(), *source.part) != source.sheets.end();
    auto found = std::find_if(indices.begin(), indices.end(),
                              [&](std::size_t i) { return book.sheets()[i].name == *source.part; });
    if (!listed || found == indices.end()) {
      return std::unexpected(words::refusal(words::no_such_sheet(*source.part, source.sheets)));
    }
    auto taken = attempt(book, *found);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return std::unexpected(words::refusal(words::sheet_without_rows(*source.part)));
    return {};
  }
  for (bool hidden : {false, true}) {
    for (std::size_t i : indices) {
      if ((book.sheets()[i].visibility != workbook::Visibility::Visible) != hidden) continue;
      auto taken = attempt(book, i);
      if (!taken) return std::unexpected(taken.error());
      if (*taken) return {};
    }
  }
  return std::unexpected(words::refusal(words::no_sheet_rows()));
}

// A sheet chosen and scanned whole.
struct Chosen {
  std::string name;
  Scan scan;
  Shape shape;
};

std::expected<Chosen, ImportError> scan_chosen(const ExcelSource& source, std::size_t hold) {
  Chosen chosen;
  auto done = choose(
      source, [&](workbook::Workbook& book, std::size_t i) -> std::expected<bool, ImportError> {
        auto scan = scan_sheet(book, i, hold);
        if (!scan) return std::unexpected(scan.error());
        if (scan->kept == 0) return false;
        chosen.name = book.sheets()[i].name;
        chosen.scan = std::move(*scan);
        chosen.shape = shape_of(chosen.scan, source.has_header);
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return chosen;
}

// The first data rows held by the scan, at most `most`, as cells of the kept columns.
CellRows held_rows(const Chosen& chosen, std::size_t most) {
  CellRows rows;
  if (!chosen.shape.has_header && most > 0) {
    rows.push_back(kept_cells(*chosen.scan.first, chosen.shape));
  }
  for (const auto& row : chosen.scan.held) {
    if (rows.size() >= most) break;
    rows.push_back(kept_cells(row, chosen.shape));
  }
  return rows;
}

std::vector<std::uint64_t> held_lines(const Chosen& chosen) {
  std::vector<std::uint64_t> lines;
  if (!chosen.shape.has_header) lines.push_back(chosen.scan.first->row + std::uint64_t{1});
  for (const auto& row : chosen.scan.held) lines.push_back(row.row + std::uint64_t{1});
  return lines;
}

// Converts a sheet's data rows in the one reading that also learns its shape. The kept
// columns are sure only at the end, but they only ever grow: once as many are seen as
// were planned, they are the sheet's columns, or else more come and the count at the end
// refuses the sheet. Rows before that point wait, up to a bound; past it the sheet is
// read a second time with the shape learnt.
class RowFeed {
 public:
  RowFeed(std::string_view sheet, std::optional<bool> setting, RowConverter& converter,
          std::size_t batch_rows)
      : sheet_(sheet),
        setting_(setting),
        converter_(converter),
        planned_(converter.types().size()),
        batch_rows_(std::max<std::size_t>(batch_rows, 1)) {}

  Scan scan;
  std::optional<ImportError> failed;
  bool waited_too_long = false;

  bool row(SparseRow& row) {
    if (!scan.add(row)) return true;
    const bool header = scan.kept == 1 && takes_header(row, setting_);
    for (const auto& [column, c] : row.cells) {
      if (header ? written(c, core::field_type::Memo{}).has_value() : c.has_content()) see(column);
    }
    if (grown_ || seen_ > planned_) return true;  // refused at the end
    if (fixed_) return header || convert(row);
    if (!header && !waited_too_long) {
      waiting_cells_ += row.cells.size();
      waiting_bytes_ += weight(row);
      waiting_.push_back(std::move(row));
      if (waiting_.size() > kWaitRows || waiting_cells_ > kWaitCells ||
          waiting_bytes_ > kHeldBytes) {
        waited_too_long = true;
        waiting_.clear();
      }
    }
    if (seen_ == planned_ && !waited_too_long) {
      std::vector<int> slot(seen_by_column_.size(), -1);
      int k = 0;
      for (std::size_t c = 0; c < slot.size(); ++c) {
        if (seen_by_column_[c]) slot[c] = k++;
      }
      return fix(std::move(slot));
    }
    return true;
  }

  // Fixes the kept columns and converts the rows that waited for them.
  bool fix(std::vector<int> slot) {
    fixed_ = true;
    slot_ = std::move(slot);
    for (auto& waiting : waiting_) {
      if (!convert(waiting)) return false;
    }
    waiting_.clear();
    return true;
  }
  bool fixed() const { return fixed_; }

  bool convert(SparseRow& row) {
    // The converter holds a batch of rows: one text of the workbook in many of them must
    // not make a batch larger than memory.
    batch_bytes_ += weight(row);
    if (batch_bytes_ > kBatchBytes) {
      failed = words::refusal(words::too_much(words::TooMuch::batch, sheet_, row.row + 1));
      return false;
    }
    if (++batch_filled_ == batch_rows_) batch_filled_ = batch_bytes_ = 0;
    cells_.assign(planned_, cell::Empty{});
    place(row, slot_, cells_);
    if (auto done = converter_.cells(cells_); !done) {
      failed = done.error();
      return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kWaitRows = 1000, kWaitCells = 1 << 16;

  void see(std::uint32_t column) {
    if (column >= seen_by_column_.size()) seen_by_column_.resize(column + 1, false);
    if (seen_by_column_[column]) return;
    seen_by_column_[column] = true;
    ++seen_;
    if (fixed_) grown_ = true;
  }

  std::string sheet_;
  std::optional<bool> setting_;
  RowConverter& converter_;
  std::size_t planned_, batch_rows_;
  std::size_t batch_filled_ = 0, batch_bytes_ = 0;  // of the batch the converter is filling
  bool fixed_ = false, grown_ = false;
  std::vector<bool> seen_by_column_;
  std::size_t seen_ = 0;
  std::vector<SparseRow> waiting_;
  std::size_t waiting_cells_ = 0, waiting_bytes_ = 0;
  std::vector<int> slot_;
  std::vector<Cell> cells_;
};

}  // namespace

std::expected<Sheet, ImportError> ExcelSource::read() const {
  auto chosen = scan_chosen(*this, std::numeric_limits<std::size_t>::max());
  if (!chosen) return std::unexpected(chosen.error());
  Sheet sheet;
  sheet.name = chosen->name;
  sheet.headers = chosen->shape.headers;
  sheet.rows = held_rows(*chosen, std::numeric_limits<std::size_t>::max());
  sheet.lines = held_lines(*chosen);
  sheet.has_header = chosen->shape.has_header;
  return sheet;
}

std::expected<Preview, ImportError> ExcelSource::preview(std::size_t samples) const {
  auto chosen = scan_chosen(*this, inferred_rows);
  if (!chosen) return std::unexpected(chosen.error());
  const Shape& shape = chosen->shape;
  // Every row the preview looks at is as wide as the sheet: a wide sheet gives fewer.
  const std::size_t width = std::max<std::size_t>(shape.kept.size(), 1);
  CellRows rows =
      held_rows(*chosen, std::clamp<std::size_t>(kPreviewCells / width, 1, inferred_rows));
  Preview preview;
  if (!shape.has_header) preview.warnings.push_back(words::numbered_columns());
  // A warning about `count` cells (none for none): the sentence for one or for many, and
  // the key with the count beside `more`.
  const auto warn_of = [&](std::uint64_t count, std::string key, std::string one, std::string many,
                           core::Said::Params more = {}) {
    if (count == 0) return;
    more.emplace_back("count", std::to_string(count));
    preview.warnings.push_back({count == 1 ? std::move(one) : std::move(many),
                                core::Said(std::move(key), std::move(more))});
  };
  warn_of(shape.faults, "import.sheet.cellErrors",
          "1 cell holds an error such as #N/A rather than a value; it will be left empty.",
          fmt::format(
              "{} cells hold an error such as #N/A rather than a value; they will be left empty.",
              shape.faults));
  for (std::size_t k = 0; k < shape.kept.size(); ++k) {
    const std::string& header = shape.headers[k];
    const core::Said::Params column{{"column", header}};
    warn_of(shape.huge[k], "import.sheet.hugeNumbers",
            fmt::format("1 value in '{}' is a whole number too large for a workbook to carry "
                        "exactly, so it may differ from the number that was typed.",
                        header),
            fmt::format("{} values in '{}' are whole numbers too large for a workbook to carry "
                        "exactly, so they may differ from the numbers that were typed.",
                        shape.huge[k], header),
            column);
    warn_of(shape.past[k], "import.sheet.pastNumbers",
            fmt::format("1 value in '{}' is a number larger than any number can be stored as, so "
                        "it will be left empty.",
                        header),
            fmt::format("{} values in '{}' are numbers larger than any number can be stored as, "
                        "so they will be left empty.",
                        shape.past[k], header),
            column);
  }
  warn_of(chosen->scan.uncached, "import.sheet.uncached",
          "1 formula cell has no result saved in the file, so it will be left empty; open the "
          "workbook in its program and save it to keep the result.",
          fmt::format("{} formula cells have no result saved in the file, so they will be left "
                      "empty; open the workbook in its program and save it to keep the results.",
                      chosen->scan.uncached));
  preview.suggested_name = sheets.size() < 2 ? suggested_name(path) : chosen->name;
  const auto types = infer(rows, shape.kept.size());
  for (std::size_t k = 0; k < shape.kept.size(); ++k) {
    PreviewField field;
    field.source_name = shape.headers[k];
    words::Sentence holds = column_holds(rows, k);
    field.source_type = std::move(holds.message);
    field.source_said = std::move(holds.said);
    field.field_type = types[k];
    for (std::size_t r = 0; r < rows.size() && r < samples; ++r)
      field.samples.push_back(render(rows[r][k]));
    preview.fields.push_back(std::move(field));
  }
  preview.rows = shape.rows;
  preview.has_header = shape.has_header;
  preview.encoding = "UTF-8";
  preview.encoding_inferred = false;
  preview.parts = sheets;
  preview.part = chosen->name;
  return preview;
}

std::expected<Tally, ImportError> ExcelSource::rows_in_batches(
    std::span<const core::FieldType> types, std::size_t batch_rows, const BatchSink& sink) const {
  RowConverter converter(std::vector<core::FieldType>(types.begin(), types.end()), batch_rows,
                         sink);
  std::optional<RowFeed> feed;
  std::optional<Shape> shape;
  auto done = choose(
      *this, [&](workbook::Workbook& book, std::size_t i) -> std::expected<bool, ImportError> {
        feed.emplace(book.sheets()[i].name, has_header, converter, batch_rows);
        RowGrouper grouper(book.date_system(), [&](SparseRow& row) { return feed->row(row); });
        if (auto read = read_into(book, i, grouper); !read) return std::unexpected(read.error());
        if (feed->failed) return std::unexpected(*feed->failed);
        grouper.finish();
        if (feed->failed) return std::unexpected(*feed->failed);
        if (feed->scan.kept == 0) return false;
        shape = shape_of(feed->scan, has_header);
        if (shape->kept.size() != types.size()) {
          return std::unexpected(words::refusal(words::grew(shape->kept.size(), types.size())));
        }
        if (!feed->waited_too_long) {
          if (!feed->fixed() && !feed->fix(shape->slot)) return std::unexpected(*feed->failed);
          return true;
        }
        // The columns were not known soon enough: the rows again, with the shape learnt.
        RowFeed again(book.sheets()[i].name, has_header, converter, batch_rows);
        again.fix(shape->slot);
        bool first = true;
        RowGrouper rows(book.date_system(), [&](SparseRow& row) {
          if (!row.has_content()) return true;
          if (std::exchange(first, false) && shape->has_header) return true;
          return again.convert(row);
        });
        if (auto reread = read_into(book, i, rows); !reread) return std::unexpected(reread.error());
        if (!again.failed) rows.finish();
        if (again.failed) return std::unexpected(*again.failed);
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return converter.finish();
}

std::expected<Converted, ImportError> ExcelSource::rows_as(
    std::span<const core::FieldType> types) const {
  Converted converted;
  auto tally = rows_in_batches(types, 5000, collect_into(converted));
  if (!tally) return std::unexpected(tally.error());
  converted.tally = std::move(*tally);
  return converted;
}

}  // namespace orvan::import
