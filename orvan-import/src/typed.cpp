/*
 * Classifies the cells of a file, infers a field type for each column and converts rows to those
 * types while counting what was lost or altered. Inference and conversion share one written form
 * of a cell, so a column is measured by the text that is later parsed. The row converter takes
 * rows as cells or as plain texts, gathers them in a batch and hands it to a sink whenever it is
 * full. `finish` must come last: it delivers the remaining rows and gives up the tally. A preview
 * also yields a first import plan with distinct column names.
 */
#include "orvan/import/typed.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <vector>

#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"
#include "typed_internal.hpp"

namespace orvan::import {

using core::FieldType;
using core::Value;
namespace ft = core::field_type;

namespace {

// Below this size a double holds every whole number exactly; from here on neighbours merge, as
// 2^53 + 1 becomes 2^53.
constexpr double two_to_53 = 9007199254740992.0;

// Rows may be shorter than the widest one, and a missing cell reads as empty. The static cell
// keeps the returned reference valid after the call.
const Cell& cell_at(const std::vector<Cell>& row, std::size_t column) {
  static const Cell empty;
  return column < row.size() ? row[column] : empty;
}

}  // namespace

// ---- cells ----

Cell Cell::real(double x) {
  // Tested first, because a NaN would otherwise pass as a fraction and an infinity as a huge
  // number. After that 2.5 is a fraction, 3.0 the whole number 3, and 1e20 huge.
  if (!std::isfinite(x)) return cell::Fault{number_text(x)};
  if (std::trunc(x) != x) return cell::Fraction{x};
  if (std::fabs(x) < two_to_53) return cell::Whole{static_cast<std::int64_t>(x)};
  return cell::Huge{x};
}

Cell Cell::text(std::string_view s) {
  std::string_view t = trim(s);
  if (t.empty()) return cell::Empty{};
  return cell::Text{std::string(t)};
}

// Drops zeros at the end of the decimals, and the point if nothing follows it: "12.50" becomes
// "12.5" and "3.00" becomes "3". "100" keeps its zeros because it has no point, and "-0.00" ends
// as "0".
Cell Cell::fixed(std::string_view s) {
  std::string t(trim(s));
  if (std::size_t point = t.find('.'); point != std::string::npos) {
    std::size_t last = t.find_last_not_of('0');
    if (last == point)
      t.resize(point);
    else
      t.resize(last + 1);
  }
  if (t == "-0") t = "0";
  return cell::Fixed{std::move(t)};
}

// A fault counts as no content, so it neither sways the inferred type nor counts as a value
// emptied by conversion.
bool Cell::has_content() const {
  return !std::holds_alternative<cell::Empty>(*this) && !std::holds_alternative<cell::Fault>(*this);
}

// Gives the text from which a cell is parsed into `type`, or none for empty, fault and huge cells;
// callers that care about huge ones must handle them apart.
std::optional<std::string> written(const Cell& c, const FieldType& type) {
  return std::visit(
      [&](const auto& k) -> std::optional<std::string> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, cell::Empty> || std::is_same_v<K, cell::Fault> ||
                      std::is_same_v<K, cell::Huge>)
          return std::nullopt;
        else if constexpr (std::is_same_v<K, cell::Text> || std::is_same_v<K, cell::Fixed> ||
                           std::is_same_v<K, cell::Time>)
          return k.text;
        else if constexpr (std::is_same_v<K, cell::YesNo>)
          return std::string(k.value ? "true" : "false");
        else if constexpr (std::is_same_v<K, cell::Whole>)
          return std::to_string(k.value);
        else if constexpr (std::is_same_v<K, cell::Fraction>)
          return number_text(k.value);
        else {
          // A date's own time is written whatever the type. Only a timestamp field gets midnight
          // added, so "2024-03-05" becomes "2024-03-05 00:00:00".
          if (k.time) return k.date + " " + *k.time;
          if (std::holds_alternative<ft::Timestamp>(type)) return k.date + " 00:00:00";
          return k.date;
        }
      },
      c);
}

// For showing to a person: unlike `written`, it also has a text for empty, fault and huge cells.
// The memo type keeps midnight from being added to a plain date.
std::string render(const Cell& c) {
  if (std::holds_alternative<cell::Empty>(c)) return "\u2014";
  if (auto* f = std::get_if<cell::Fault>(&c)) return f->text;
  if (auto* h = std::get_if<cell::Huge>(&c)) return number_text(h->value);
  return written(c, ft::Memo{}).value_or(std::string());
}

// ---- columns ----

FieldType text_type_for(std::size_t longest) {
  // The limit doubles from 64 until it fits: 64 stays 64, 65 gives 128 and 200 gives 256. A length
  // of 256 itself already becomes a memo.
  if (longest >= 256) return ft::Memo{};
  std::uint32_t max = 64;
  while (max < longest) max *= 2;
  return ft::Text{max};
}

FieldType text_for(const CellRows& rows, std::size_t column) {
  std::size_t longest = 0;
  for (const auto& row : rows)
    if (auto w = written(cell_at(row, column), ft::Memo{}))
      longest = std::max(longest, characters(*w));
  return text_type_for(longest);
}

namespace {

// Flags that start true are cleared by the first cell that does not fit, while one text cell is
// enough to make the whole column text. Empty and fault cells have no say.
FieldType infer_column(const CellRows& rows, std::size_t column) {
  bool any = false, text = false, yes_no = true, numeric = true, whole = true, dates = true,
       with_time = false, times = true;
  for (const auto& row : rows) {
    const Cell& c = cell_at(row, column);
    if (!c.has_content()) continue;
    any = true;
    text |= std::holds_alternative<cell::Text>(c);
    yes_no &= std::holds_alternative<cell::YesNo>(c);
    bool is_whole = std::holds_alternative<cell::Whole>(c);
    numeric &= is_whole || std::holds_alternative<cell::Fraction>(c) ||
               std::holds_alternative<cell::Fixed>(c) || std::holds_alternative<cell::Huge>(c);
    whole &= is_whole;
    auto* d = std::get_if<cell::Date>(&c);
    dates &= d != nullptr;
    with_time |= d != nullptr && d->time.has_value();
    times &= std::holds_alternative<cell::Time>(c);
  }
  // Needed before the tests below: with no content seen, `yes_no` would still be true and the
  // column would become a boolean.
  if (!any) return ft::Text{};
  if (text) return text_for(rows, column);
  if (yes_no) return ft::Boolean{};
  if (numeric) {
    if (whole) return ft::Integer{};
    std::vector<std::string> texts;
    std::vector<std::string> huge;  // no written text, yet a decimal must hold their digits
    for (const auto& row : rows)
      if (const Cell& c = cell_at(row, column); c.has_content()) {
        if (auto w = written(c, ft::Number{}))
          texts.push_back(std::move(*w));
        else if (const auto* h = std::get_if<cell::Huge>(&c))
          huge.push_back(number_text(h->value));
      }
    // Huge cells are left out of the scale, being whole numbers without decimals, and join only
    // afterwards so that the chosen type has room for their digits. Texts sharing a scale of 1
    // pass on 2 as the raised scale and 1 as the scale found.
    const auto s = common_scale(std::span<const std::string>(texts));
    if (!s) return ft::Number{};
    texts.insert(texts.end(), huge.begin(), huge.end());
    // Every value here came from a double, so a number always holds them.
    return number_type_holding(texts, std::max<std::uint8_t>(*s, 2), *s).value_or(ft::Number{});
  }
  // One cell with a time of day makes the whole column a timestamp; its plain dates are then
  // written with midnight.
  if (dates) return with_time ? FieldType(ft::Timestamp{}) : FieldType(ft::Date{});
  if (times) return ft::Time{};
  // Reached by mixtures without any text, such as yes/no cells beside numbers, which no narrower
  // type covers.
  return text_for(rows, column);
}

}  // namespace

std::vector<FieldType> infer(const CellRows& rows, std::size_t columns) {
  std::vector<FieldType> out;
  out.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) out.push_back(infer_column(rows, c));
  return out;
}

// Names the kinds of content in a column in the order they first appear, both as plain words and
// as keyed items. Fractions, fixed decimals and huge numbers all count as "numbers", apart from
// "whole numbers".
words::Sentence column_holds(const CellRows& rows, std::size_t column) {
  struct Kind {
    std::string_view word;
    std::string_view key;
    bool operator==(const Kind&) const = default;
  };
  std::vector<Kind> seen;
  for (const auto& row : rows) {
    const Cell& c = cell_at(row, column);
    if (!c.has_content()) continue;
    Kind kind = std::visit(
        [](const auto& k) -> Kind {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, cell::Text>)
            return {"text", "import.cells.text"};
          else if constexpr (std::is_same_v<K, cell::YesNo>)
            return {"yes/no", "import.cells.yesNo"};
          else if constexpr (std::is_same_v<K, cell::Whole>)
            return {"whole numbers", "import.cells.whole"};
          else if constexpr (std::is_same_v<K, cell::Date>)
            return k.time ? Kind{"dates with times", "import.cells.datesTimed"}
                          : Kind{"dates", "import.cells.dates"};
          else if constexpr (std::is_same_v<K, cell::Time>)
            return {"times", "import.cells.times"};
          else
            return {"numbers", "import.cells.numbers"};
        },
        c);
    // At most seven kinds exist, so a linear search is enough, and it preserves the order of
    // appearance.
    if (std::find(seen.begin(), seen.end(), kind) == seen.end()) seen.push_back(kind);
  }
  if (seen.empty()) return {"empty", core::Said("import.cells.empty")};
  const auto has = [&](std::string_view word) {
    return std::any_of(seen.begin(), seen.end(), [&](const Kind& k) { return k.word == word; });
  };
  // Applies only when these two kinds stand alone; with a third kind beside them, each is listed
  // by its own name.
  const bool some_timed = seen.size() == 2 && has("dates") && has("dates with times");
  if (some_timed) return {"dates, some with a time", core::Said("import.cells.someTimed")};
  std::vector<std::string> texts;
  std::vector<core::SaidItem> items;
  for (const Kind& k : seen) {
    texts.emplace_back(k.word);
    items.push_back({std::string(k.word), core::Said(std::string(k.key))});
  }
  return {words::join_plain(texts),
          core::Said("import.cells.list").list("kinds", std::move(items))};
}

std::string describe_column(const CellRows& rows, std::size_t column) {
  return column_holds(rows, column).message;
}

// Removes columns that have neither a name nor any content, and returns the old positions of those
// kept so callers can realign whatever else they hold by column. A nameless column with nothing
// but faults is dropped as well.
std::vector<std::size_t> drop_empty_columns(std::vector<std::optional<std::string>>& names,
                                            CellRows& rows) {
  std::size_t columns = names.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < columns; ++c) {
    bool keep = c < names.size() && names[c].has_value();
    for (std::size_t r = 0; !keep && r < rows.size(); ++r) keep = cell_at(rows[r], c).has_content();
    if (keep) kept.push_back(c);
  }
  // With nothing to drop, names and rows stay untouched, so rows may still differ in length. After
  // a drop, every row is exactly as wide as `kept`.
  if (kept.size() == columns) return kept;
  std::vector<std::optional<std::string>> new_names;
  for (std::size_t c : kept) new_names.push_back(c < names.size() ? names[c] : std::nullopt);
  names = std::move(new_names);
  for (auto& row : rows) {
    std::vector<Cell> cells;
    cells.reserve(kept.size());
    // The positions in `kept` are distinct, so no cell is moved from twice.
    for (std::size_t c : kept) cells.push_back(c < row.size() ? std::move(row[c]) : Cell{});
    row = std::move(cells);
  }
  return kept;
}

// ---- conversion ----

namespace {

// A whole number of 2^53 or more has no written text, yet a number field holds it as it is
// and a text or decimal field as its digits; an integer field cannot hold it exactly. One
// past every double no field holds.
Value huge_value(double x, const FieldType& type) {
  // Comes before the number test, so an infinity is not stored even in a number field.
  if (!std::isfinite(x)) return Value::null();
  if (std::holds_alternative<ft::Number>(type)) return Value::number(x);
  if (std::holds_alternative<ft::Integer>(type)) return Value::null();
  return parse_cell(number_text(x), type);
}

}  // namespace

// `tally_` is sized from the member `types_`, since the parameter has been moved from; `types_`
// must therefore be initialised first.
RowConverter::RowConverter(std::vector<FieldType> types, std::size_t batch_rows, BatchSink sink)
    : types_(std::move(types)),
      batch_rows_(std::max<std::size_t>(batch_rows, 1)),
      sink_(std::move(sink)),
      tally_(types_.size()) {}

namespace {

// The value `written` then `parse_cell` give, without a copy of the written text, for the
// cells a spreadsheet has in every row: a text, an exact decimal, a time or a date without
// a time of day (outside a timestamp field) as it is, a whole number into an integer
// field, and a number into a number field (its shortest digits read back as itself).
// False for the others.
bool direct(const Cell& cell, const FieldType& type, std::vector<Value>& values) {
  // Points at the cell's own text instead of copying it. When the function returns true it has
  // added exactly one value, and when false none, so the caller can fall through to the general
  // path.
  const std::string* held = nullptr;
  if (const auto* text = std::get_if<cell::Text>(&cell)) held = &text->text;
  if (const auto* fixed = std::get_if<cell::Fixed>(&cell)) held = &fixed->text;
  if (const auto* time = std::get_if<cell::Time>(&cell)) held = &time->text;
  if (const auto* date = std::get_if<cell::Date>(&cell);
      date != nullptr && !date->time && !std::holds_alternative<ft::Timestamp>(type)) {
    held = &date->date;
  }
  if (held != nullptr) {
    values.push_back(parse_cell(*held, type));
    return true;
  }
  if (const auto* whole = std::get_if<cell::Whole>(&cell)) {
    if (std::holds_alternative<ft::Integer>(type)) {
      values.push_back(Value::integer(whole->value));
      return true;
    }
    if (std::holds_alternative<ft::Number>(type)) {
      // A whole number made by `Cell::real` lies below 2^53, so the cast is exact.
      values.push_back(Value::number(static_cast<double>(whole->value)));
      return true;
    }
  }
  if (const auto* fraction = std::get_if<cell::Fraction>(&cell)) {
    if (std::holds_alternative<ft::Number>(type)) {
      values.push_back(Value::number(fraction->value));
      return true;
    }
  }
  return false;
}

}  // namespace

// Produces one value per type whatever the width of the row: missing cells become null and surplus
// ones are ignored. Each cell is counted at most once as emptied, and one marked in `misread`
// counts as misread only if a value survived. `misread` may be shorter than the row or empty.
std::expected<void, ImportError> RowConverter::cells(std::span<const Cell> row,
                                                     std::span<const std::uint8_t> misread) {
  std::vector<Value> values;
  values.reserve(types_.size());
  for (std::size_t c = 0; c < types_.size(); ++c) {
    bool emptied = false;
    // Huge cells go first because they have no written text and would end as null on the general
    // path.
    if (c < row.size() && std::holds_alternative<cell::Huge>(row[c])) {
      values.push_back(huge_value(std::get<cell::Huge>(row[c]).value, types_[c]));
      emptied = values.back().is_null();
    } else if (c < row.size() && direct(row[c], types_[c], values)) {
      emptied = values.back().is_null();
      // A text of a sheet, such as "01234", may lose digits; the other kinds hold none.
      if (const auto* text = std::get_if<cell::Text>(&row[c]);
          text != nullptr && !emptied && loses_digits(text->text, types_[c]))
        count_kept(c, tally_.reshaped, batch_.reshaped);
    } else if (c < row.size()) {
      auto text = written(row[c], types_[c]);
      if (!text) {
        // Only empty and fault cells get here, as huge ones were taken above; neither has content,
        // so their null is not counted as a loss.
        values.push_back(Value::null());
        emptied = row[c].has_content();
      } else {
        // `value_of` does its own counting, so `emptied` stays false here to avoid counting the
        // cell twice.
        values.push_back(value_of(*text, c));
      }
    } else {
      values.push_back(Value::null());
    }
    if (emptied) count_emptied(c);
    else if (c < misread.size() && misread[c] != 0 && !values.back().is_null())
      count_kept(c, tally_.misread, batch_.misread);
  }
  return add(std::move(values));
}

// The counterpart of `cells` for rows that are already plain text, with the same rules for short
// rows and misread marks.
std::expected<void, ImportError> RowConverter::texts(std::span<const std::string_view> row,
                                                     std::span<const std::uint8_t> misread) {
  std::vector<Value> values;
  values.reserve(types_.size());
  for (std::size_t c = 0; c < types_.size(); ++c) {
    if (c >= row.size()) {
      values.push_back(Value::null());
      continue;
    }
    values.push_back(value_of(row[c], c));
    if (c < misread.size() && misread[c] != 0 && !values.back().is_null())
      count_kept(c, tally_.misread, batch_.misread);
  }
  return add(std::move(values));
}

// A blank text that gives null has lost nothing; any other text that gives null counts as emptied.
// Digits lost in a value that survives, as with "01234" in an integer field, count as reshaped
// instead.
Value RowConverter::value_of(std::string_view text, std::size_t column) {
  Value v = parse_cell(text, types_[column]);
  if (v.is_null()) {
    if (!is_blank(text)) count_emptied(column);
  } else if (loses_digits(text, types_[column])) {
    count_kept(column, tally_.reshaped, batch_.reshaped);
  }
  return v;
}

// `next_row_` is still the row being built, because `add` advances it only once all cells are
// done. The spot goes both to the tally of the whole run and to the current batch.
void RowConverter::count_emptied(std::size_t column) {
  ++tally_.emptied[column];
  tally_.spots.push_back({next_row_, static_cast<std::uint32_t>(column)});
  batch_.spots.push_back(tally_.spots.back());
}

// The count belongs to the whole run, but the spot is kept only in the batch, so a sink that needs
// the place must take it while it has that batch.
void RowConverter::count_kept(std::size_t column, std::span<std::uint64_t> counts,
                              std::vector<Spot>& spots) {
  ++counts[column];
  spots.push_back({next_row_, static_cast<std::uint32_t>(column)});
}

std::expected<void, ImportError> RowConverter::add(std::vector<Value> values) {
  batch_.rows.push_back(std::move(values));
  // Counted as the preview counts the file's records, whatever line or row they lie on.
  batch_.lines.push_back(next_row_ + 1);
  // Rows count from 0 and the lines above from 1: the first row is 0 and its line is 1.
  ++next_row_;
  return flush_when_full();
}

std::expected<void, ImportError> RowConverter::flush_when_full() {
  if (batch_.rows.size() < batch_rows_) return {};
  auto r = sink_(batch_);
  // Set for the rows to come: after one full batch of 4096 rows, the next starts at row 4096. The
  // batch is emptied even when the sink failed, and the sink's result goes back to the caller.
  batch_.first = next_row_;
  batch_.rows.clear();
  batch_.lines.clear();
  batch_.spots.clear();
  batch_.misread.clear();
  batch_.reshaped.clear();
  return r;
}

// Delivers the rows that did not fill a batch: with 4097 rows and batches of 4096, the last one
// reaches the sink only here. The tally is moved out, so the converter is done after this call.
std::expected<Tally, ImportError> RowConverter::finish() {
  if (!batch_.rows.empty()) {
    if (auto r = sink_(batch_); !r) return std::unexpected(std::move(r.error()));
    batch_.first = next_row_;
    batch_.rows.clear();
    batch_.lines.clear();
  }
  return std::move(tally_);
}

// The sink holds a reference, so `into` must outlive it. Rows are moved out of the batch, which
// the converter clears afterwards.
BatchSink collect_into(Converted& into) {
  return [&into](Batch& batch) -> std::expected<void, ImportError> {
    for (auto& r : batch.rows) into.rows.push_back(std::move(r));
    into.lines.insert(into.lines.end(), batch.lines.begin(), batch.lines.end());
    return {};
  };
}

Converted convert(const CellRows& rows, std::span<const FieldType> types) {
  Converted out;
  out.rows.reserve(rows.size());
  RowConverter converter(std::vector<FieldType>(types.begin(), types.end()), 4096,
                         collect_into(out));
  for (const auto& row : rows) (void)converter.cells(row);
  // the collecting sink never fails
  out.tally = std::move(*converter.finish());
  return out;
}

// ---- previews ----

ImportPlan Preview::plan() const {
  // Each planned name is the trimmed source name, or "Column" if blank. Names must differ beyond
  // ASCII case, so "Name", "name", "NAME" become "Name", "name (2)", "NAME (3)".
  ImportPlan p;
  p.table_name = suggested_name;
  p.widen = true;
  for (const auto& f : fields) {
    std::string name(trim(f.source_name));
    if (name.empty()) name = "Column";
    auto taken = [&](const std::string& candidate) {
      for (const auto& earlier : p.fields)
        if (same_ignoring_ascii_case(earlier.display_name, candidate)) return true;
      return false;
    };
    std::string candidate = name;
    // Checks each candidate against all earlier planned names, numbered ones too: after "A (2)"
    // and "A", a further "a" becomes "a (3)". The number is put on the base name each time, so
    // suffixes do not pile up.
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = fmt::format("{} ({})", name, n);
    p.fields.push_back({std::move(candidate), f.field_type, std::nullopt});
  }
  return p;
}

std::string join_quoted(const std::vector<std::string>& names) { return words::join(names); }

// Turns a technical error into a refusal naming only the file, with a separate wording for a file
// that no longer exists. Errors of other kinds, such as a refusal already worded, pass through
// unchanged.
ImportError unreadable(const std::filesystem::path& path, ImportError error) {
  if (auto* io = std::get_if<import_error::Io>(&error)) {
    if (io->code == std::errc::no_such_file_or_directory)
      return words::refusal(words::file_gone(core::file_name_text(path)));
    return words::refusal(words::file_unreadable(core::file_name_text(path)));
  }
  // A reader's own account of a damaged file is English and for the log; the user reads
  // that the file could not be read.
  if (std::holds_alternative<import_error::Dbase>(error) ||
      std::holds_alternative<import_error::Csv>(error) ||
      std::holds_alternative<import_error::Spreadsheet>(error))
    return words::refusal(words::file_unreadable(core::file_name_text(path)));
  return error;
}

// Keeps the code beside its message, because `unreadable` compares it to tell a missing file from
// other failures.
ImportError io_error(const std::error_code& code) { return import_error::Io{code.message(), code}; }

// Only the last extension goes: "sales.2024.csv" gives "sales.2024". A path without a file name,
// or with a blank stem, falls back to "Imported".
std::string suggested_name(const std::filesystem::path& path) {
  std::string stem = core::lossy_text(path.filename().stem().native());
  if (!path.has_filename() || trim(stem).empty()) return "Imported";
  return stem;
}

}  // namespace orvan::import
