/*
 * Turns the XML of one worksheet into cells handed to a sink one at a time, so no sheet is held in
 * memory. A handler takes its position from row and cell start tags, gathers the text of the
 * cell's children, and delivers the cell at its end tag, when type, style and text are all known.
 * Text size, the sheet's bound and the sink can each end the scan early. Such a stop is no parse
 * error, so the reason is looked up after the scan.
 */
#include "orvan/import/workbook/xlsx_sheet.hpp"

#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {
namespace {

class SheetReader : public XmlHandler {
 public:
  SheetReader(const std::vector<std::string>& shared, const NumberFormats& formats, CellSink& sink)
      : shared_(shared), formats_(formats), sink_(sink) {}

  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "sheetData") {
      in_data_ = true;
    } else if (!in_data_) {
      // Whatever comes before sheetData, such as column widths and views, is passed over.
      return;
    } else if (local == "row") {
      const auto r = parse_count(attributes.get("r").value_or(""));
      // The attribute counts from one and row_ from zero: r="5" gives row_ 4 and next_row_ 5. A
      // row without a usable number, or with 0, follows the one before it.
      row_ = r && *r > 0 ? *r - 1 : next_row_;
      next_row_ = row_ + 1;
      next_column_ = 0;
    } else if (local == "c") {
      in_cell_ = true;
      // Cleared per cell and not per t element, so the runs of an inline string add up to one
      // text.
      value_.clear();
      has_value_ = has_formula_ = false;
      // One walk over the attributes: a cell's are read for every cell of a sheet.
      std::string_view type = "n", style = "0";
      std::optional<std::string_view> ref;
      attributes.each([&](std::string_view name, std::string_view value) {
        if (name == "t") type = value;
        if (name == "s") style = value;
        if (name == "r") ref = value;
      });
      type_ = type == "s"           ? Type::Shared
              : type == "str"       ? Type::Formula
              : type == "inlineStr" ? Type::Inline
              : type == "b"         ? Type::Boolean
              : type == "e"         ? Type::Error
              : type == "d"         ? Type::Date
                                    : Type::Number;
      style_ = parse_count(style).value_or(0);
      column_ = next_column_;
      if (ref) {
        // Only the column comes from the reference; the row stays that of the enclosing row
        // element. Without a readable reference the cell sits right of the last one: after column
        // 2 comes 3.
        if (const auto at = parse_reference(*ref)) column_ = at->column;
      }
      next_column_ = column_ + 1;
    } else if (!in_cell_) {
      return;
    } else if (local == "v") {
      collecting_ = true;
      has_value_ = true;
    } else if (local == "f") {
      has_formula_ = true;
    } else if (local == "rPh") {
      ++phonetic_;
    } else if (local == "t" && phonetic_ == 0) {
      collecting_ = true;  // the text of an inline string
      has_value_ = true;
    }
  }

  void end(std::string_view local) override {
    if (local == "v" || local == "t") {
      collecting_ = false;
    } else if (local == "rPh") {
      --phonetic_;
    } else if (local == "c" && in_cell_) {
      in_cell_ = false;
      deliver();
    } else if (local == "sheetData") {
      stop = true;
    }
  }

  void text(std::string_view data) override {
    if (!collecting_) return;
    if (value_.size() + data.size() > kTextLimit) {
      too_long = true;
      stop = true;
      return;
    }
    value_.append(data);
  }

  void deliver() {
    // openpyxl writes a formula's missing result as an empty <v/>.
    const bool text = type_ == Type::Formula || type_ == Type::Inline;
    // For the other types an empty value means none: with a formula the cell becomes Uncached,
    // without one it is skipped. Formula text and inline strings may truly be empty and stay
    // values.
    if (has_value_ && value_.empty() && !text) has_value_ = false;
    if (!has_value_ && !has_formula_) return;  // a blank that carries only formatting
    // Asked before the cell is built. After a refusal the scan stops, and read_sheet_xml returns
    // the bound's verdict.
    if (!bound.admit(1, row_, column_)) {
      stop = true;
      return;
    }
    RawCell cell;
    using K = RawCell::Kind;
    if (!has_value_) {
      cell.kind = K::Uncached;
    } else if (type_ == Type::Shared) {
      const auto index = parse_count(value_);
      // Valid indexes run from 0 to size - 1; a cell with any other index, or an unreadable one,
      // is not delivered.
      if (!index || *index >= shared_.size()) return;
      cell.kind = K::Text;
      cell.text = shared_[*index];
    } else if (text) {
      cell.kind = K::Text;
      cell.text = value_;
    } else if (type_ == Type::Boolean) {
      cell.kind = K::Boolean;
      cell.boolean = value_ == "1" || value_ == "true";
    } else if (type_ == Type::Error) {
      cell.kind = K::Error;
      cell.text = value_;
    } else if (type_ == Type::Date) {
      cell.kind = K::IsoDateTime;
      cell.text = value_;
    } else if (const auto number = parse_number(value_)) {
      cell.number = *number;
      // A date is stored as a plain number, and only the cell's style tells it apart. The number
      // is passed on unconverted, with the moment from the style beside it.
      const auto moment = formats_.moment(style_);
      cell.kind = moment ? K::Serial : K::Number;
      if (moment) cell.moment = *moment;
    } else {
      // A value that does not parse as a number is kept as text rather than dropped.
      cell.kind = K::Text;
      cell.text = value_;
    }
    if (!sink_.cell(row_, column_, cell)) stop = true;
  }

  SheetBound bound;
  bool too_long = false;

 private:
  // The shared strings, formats and sink are held by reference and must outlive the scan.
  const std::vector<std::string>& shared_;
  const NumberFormats& formats_;
  CellSink& sink_;
  bool in_data_ = false, in_cell_ = false, collecting_ = false;
  bool has_value_ = false, has_formula_ = false;
  int phonetic_ = 0;
  std::uint32_t row_ = 0, next_row_ = 0, column_ = 0, next_column_ = 0, style_ = 0;
  // The cell's type (t): a shared string, a formula's text, an inline string ...
  enum class Type { Number, Shared, Formula, Inline, Boolean, Error, Date } type_ = Type::Number;
  std::string value_;
};

}  // namespace

std::expected<void, WorkbookError> read_sheet_xml(const XmlSource& source,
                                                  const std::vector<std::string>& shared,
                                                  const NumberFormats& formats, CellSink& sink) {
  SheetReader reader(shared, formats, sink);
  if (auto parsed = source(reader); !parsed) return parsed;
  // Checked apart from the parse result, since a scan ended by `stop` counts as a success.
  if (reader.too_long) {
    return std::unexpected(WorkbookError{"a cell's text is longer than 16 MiB", false, Limit::text});
  }
  return reader.bound.verdict();
}

}  // namespace orvan::import::workbook
