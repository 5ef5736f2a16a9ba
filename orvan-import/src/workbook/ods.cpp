// OpenDocument spreadsheets: every table is in content.xml, one after another.

#include <set>

#include "orvan/import/workbook/ods_sheet.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xml_stream.hpp"
#include "orvan/import/workbook/zip_archive.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::string_view kContent = "content.xml";

// The tables, from the same events the cells are read from, so that the sheet a user
// picks by its place in the list is the table read. Table styles with
// table:display="false" hide their tables.
class ListingReader : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "style") {
      // Any style that is not a table's clears style_, so the properties that follow it cannot
      // hide a table.
      style_ = attributes.get("family").value_or("") == "table"
                   ? std::string(attributes.get("name").value_or(""))
                   : std::string();
    } else if (local == "table-properties" && !style_.empty()) {
      if (attributes.get("display").value_or("true") == "false") hidden_.insert(style_);
    } else if (local == "table") {
      // Only outermost tables are listed; one nested in a cell just raises the depth. TableReader
      // counts in the same way, and the two must stay in step for an index to mean the same table.
      if (depth_++ > 0) return;
      SheetEntry entry;
      entry.name = std::string(attributes.get("name").value_or(""));
      // hidden_ is filled as the stream goes by, so this works only because the styles come before
      // the tables in content.xml.
      if (hidden_.contains(std::string(attributes.get("style-name").value_or("")))) {
        entry.visibility = Visibility::Hidden;
      }
      sheets.push_back(std::move(entry));
    }
  }
  void end(std::string_view local) override {
    if (local == "table") --depth_;
    if (local == "spreadsheet") stop = true;
  }
  void text(std::string_view) override {}
  // The table being read, when one is.
  const SheetEntry* inside() const { return depth_ > 0 && !sheets.empty() ? &sheets.back() : nullptr; }
  std::vector<SheetEntry> sheets;

 private:
  std::string style_;
  std::set<std::string> hidden_;
  int depth_ = 0;
};

// Delivers the cells of the outermost table number index_ to the sink. Start events open a row or
// cell and note its repeats, text events gather paragraphs, and end events settle the value:
// end_cell puts a cell with a value into cells_, and end_row sends the whole row out, once for
// each repeat. Nothing reaches the sink before its row has closed. The reader raises stop at the
// end of its table, when the bound refuses, or when the sink returns false.
class TableReader : public XmlHandler {
 public:
  TableReader(std::size_t index, CellSink& sink) : index_(index), sink_(sink) {}

  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "table") {
      if (depth_++ == 0) inside_ = seen_++ == index_;
      return;
    }
    // Rows and cells of a table nested in a cell arrive at depth 2 or more and are passed over, so
    // they cannot disturb the outer row.
    if (!inside_ || depth_ != 1) return;
    // A comment attached to a cell has paragraphs of its own. Until it closes nothing inside it is
    // handled, which keeps its text out of the value and its "p" from ending the cell's paragraph.
    if (annotation_ > 0 || local == "annotation") {
      if (local == "annotation") ++annotation_;
      return;
    }
    if (local == "table-row") {
      // A count that is absent, unreadable or zero means one row, so row_repeat_ is at least 1 and
      // the "- 1" in end_row cannot go below zero.
      row_repeat_ = parse_count(attributes.get("number-rows-repeated").value_or("1")).value_or(1);
      if (row_repeat_ == 0) row_repeat_ = 1;
      cells_.clear();
      row_cells_ = 0;
      column_ = 0;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      start_cell(attributes);
    } else if (in_cell_ && local == "p") {
      // The break goes before each paragraph but the first: "a" and "b" give "a\nb", with none at
      // the end.
      if (paragraphs_++ > 0) keep(1, '\n');
      in_paragraph_ = true;
    } else if (in_paragraph_ && local == "s") {
      const auto count = parse_count(attributes.get("c").value_or("1")).value_or(1);
      // One element adds at most 1024 spaces, whatever count it claims.
      keep(std::min<std::uint32_t>(count, 1024), ' ');
    } else if (in_paragraph_ && local == "tab") {
      keep(1, '\t');
    } else if (in_paragraph_ && local == "line-break") {
      keep(1, '\n');
    }
  }

  void end(std::string_view local) override {
    if (local == "table") {
      if (--depth_ == 0 && inside_) stop = true;
      return;
    }
    if (!inside_ || depth_ != 1) return;
    if (annotation_ > 0) {
      if (local == "annotation") --annotation_;
      return;
    }
    if (local == "p") {
      in_paragraph_ = false;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      end_cell();
    } else if (local == "table-row") {
      end_row();
    }
  }

  void text(std::string_view data) override {
    if (in_paragraph_ && wants_text_ && annotation_ == 0) {
      // Both this and keep() cut at kTextLimit, so text_ never grows past it and the subtraction
      // cannot wrap.
      text_.append(data.substr(0, kTextLimit - text_.size()));
    }
  }

  // Refusals are recorded here; read_ods_table asks for the verdict once the parse is over.
  SheetBound bound;

 private:
  // `count` equal cells from `column` on.
  struct Held {
    std::uint32_t column, count;
    RawCell cell;
    std::string text;
  };

  // A cell's text is cut at the limit: a short element can stand for many characters.
  void keep(std::size_t count, char c) {
    text_.append(std::min(count, kTextLimit - text_.size()), c);
  }

  // Resets the state of the last cell, then fixes the kind from the attributes alone. Kinds whose
  // value lies in the paragraphs are finished in end_cell.
  void start_cell(const XmlAttributes& attributes) {
    in_cell_ = true;
    paragraphs_ = 0;
    text_.clear();
    held_ = RawCell{};
    held_text_.clear();
    // One walk over the attributes: a cell's are read for every cell of a sheet.
    std::string_view repeat = "1", type, calc_type, value, date, time, flag;
    std::optional<std::string_view> string_value;
    bool formula = false;
    attributes.each([&](std::string_view local, std::string_view v) {
      if (local == "value-type") {
        // office's and LibreOffice's own (calcext, later, the only one that says "error")
        (type.empty() ? type : calc_type) = v;
      } else if (local == "number-columns-repeated") {
        repeat = v;
      } else if (local == "value") {
        value = v;
      } else if (local == "date-value") {
        date = v;
      } else if (local == "time-value") {
        time = v;
      } else if (local == "boolean-value") {
        flag = v;
      } else if (local == "string-value") {
        string_value = v;
      } else if (local == "formula") {
        formula = true;
      }
    });
    cell_repeat_ = parse_count(repeat).value_or(1);
    if (cell_repeat_ == 0) cell_repeat_ = 1;
    using K = RawCell::Kind;
    string_value_ = false;
    // Tested first because the office type of the same cell may name another kind.
    if (calc_type == "error") {
      held_.kind = K::Error;
    } else if (type == "float" || type == "percentage" || type == "currency") {
      const auto number = parse_number(value);
      // A number that does not parse leaves the cell Empty, and end_cell then falls back on its
      // displayed text if it has some.
      held_.kind = number ? K::Number : K::Empty;
      held_.number = number.value_or(0);
    } else if (type == "date") {
      held_.kind = K::IsoDateTime;
      held_text_ = date;
    } else if (type == "time") {
      held_.kind = K::IsoDuration;
      held_text_ = time;
    } else if (type == "boolean") {
      held_.kind = K::Boolean;
      held_.boolean = flag == "true";
    } else if (type == "string") {
      held_.kind = K::Text;
      // The optional tells an empty string-value from none: the first is an empty text, the second
      // sends end_cell to the paragraphs.
      if (string_value) {
        held_text_ = *string_value;
        string_value_ = true;
      }
    } else if (formula) {
      // A formula with no type has no stored result; its paragraphs are not gathered.
      held_.kind = K::Uncached;
    } else {
      held_.kind = K::Empty;
    }
    // The paragraphs are the value only of a text without string-value, an error, or a
    // cell without a type.
    wants_text_ = (held_.kind == K::Text && !string_value_) || held_.kind == K::Error ||
                  held_.kind == K::Empty;
  }

  void end_cell() {
    in_cell_ = false;
    using K = RawCell::Kind;
    if (held_.kind == K::Text && !string_value_) held_text_ = text_;
    if (held_.kind == K::Error) held_text_ = text_;
    // An untyped cell that shows text becomes Text; without text it stays Empty and is not held.
    if (held_.kind == K::Empty && !text_.empty()) {
      held_.kind = K::Text;
      held_text_ = text_;
    }
    // A repeated cell is held once; a repeat of nothing costs nothing, wherever it ends.
    if (held_.kind != K::Empty) {
      // Checks the position alone, with a count of 0, since the cells are counted per row in
      // end_row. Column 3 repeated 4 times asks for last column 6.
      if (!bound.admit(0, row_, std::uint64_t{column_} + cell_repeat_ - 1)) {
        stop = true;
        return;
      }
      cells_.push_back(Held{column_, cell_repeat_, held_, held_text_});
      row_cells_ += cell_repeat_;
    }
    // Empty cells move the column too, so later ones land in the right place. The sum is made in
    // 64 bits and capped, so a huge repeat cannot wrap around to a low column.
    column_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{column_} + cell_repeat_, kMaxColumns));
  }

  void end_row() {
    // A row without values skips delivery however often it repeats, and only moves row_ on.
    if (!cells_.empty()) {
      // The whole claim of a repeated row is admitted before any of it is delivered.
      const std::uint64_t last_row = std::uint64_t{row_} + row_repeat_ - 1;
      const std::uint64_t last_column = cells_.back().column + cells_.back().count - 1;
      // With 3 cells held from row 4 and a repeat of 10, this claims 30 cells down to row 13.
      // Cells are held in column order, so the last one gives the last column.
      if (!bound.admit(row_cells_ * row_repeat_, last_row, last_column)) {
        stop = true;
        return;
      }
      // Done only now that the row is complete: cells_ no longer grows, so each held text stays
      // where it is during delivery.
      for (auto& held : cells_) held.cell.text = held.text;
      for (std::uint32_t i = 0; i < row_repeat_ && !stop; ++i) {
        for (const auto& held : cells_) {
          for (std::uint32_t c = 0; c < held.count && !stop; ++c) {
            // A false from the sink sets stop, which ends all three loops without another call.
            if (!sink_.cell(row_ + i, held.column + c, held.cell)) stop = true;
          }
        }
      }
    }
    // Capped like the column, so a long run of empty rows cannot wrap row_.
    row_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{row_} + row_repeat_, kMaxRows));
  }

  std::size_t index_, seen_ = 0;
  CellSink& sink_;
  int depth_ = 0, annotation_ = 0, paragraphs_ = 0;
  bool inside_ = false, in_cell_ = false, in_paragraph_ = false, string_value_ = false;
  bool wants_text_ = false;
  std::uint32_t row_ = 0, column_ = 0, row_repeat_ = 1, cell_repeat_ = 1;
  std::uint64_t row_cells_ = 0;  // the cells with values of the row, repeats counted
  RawCell held_;
  std::string held_text_, text_;
  std::vector<Held> cells_;
};

// Keeps only the archive and the table list. Each read() scans content.xml again from the start,
// so no cells are stored between reads.
class OdsWorkbook : public Workbook {
 public:
  explicit OdsWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  std::expected<void, WorkbookError> load() {
    if (!archive_.has(kContent)) {
      return std::unexpected(WorkbookError{"this package holds no content.xml"});
    }
    auto listed = list_ods_tables(source());
    if (!listed) return std::unexpected(listed.error());
    sheets_ = std::move(*listed);
    return {};
  }

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  DateSystem date_system() const override { return DateSystem::Days1900FromCalc; }
  std::expected<void, WorkbookError> read(std::size_t index, CellSink& sink) override {
    return read_ods_table(source(), index, sink);
  }

 private:
  XmlSource source() const {
    // The lambda holds this, so a source must not outlive the workbook or be used after it is
    // moved.
    return [this](XmlHandler& handler) { return scan_xml(archive_, kContent, handler); };
  }
  ZipArchive archive_;
  std::vector<SheetEntry> sheets_;
};

}  // namespace

std::expected<std::vector<SheetEntry>, WorkbookError> list_ods_tables(const XmlSource& source) {
  ListingReader listing;
  if (auto parsed = source(listing); !parsed) {
    WorkbookError error = std::move(parsed.error());
    // A limit hit inside a table is reported with that table's name; other errors pass unchanged.
    if (error.limit != Limit::none && listing.inside()) error.sheet = listing.inside()->name;
    return std::unexpected(std::move(error));
  }
  return std::move(listing.sheets);
}

std::expected<void, WorkbookError> read_ods_table(const XmlSource& source, std::size_t index,
                                                  CellSink& sink) {
  TableReader reader(index, sink);
  // A parse error takes precedence over the bound's verdict. An index past the last table matches
  // nothing, so no cell is delivered.
  if (auto parsed = source(reader); !parsed) return parsed;
  return reader.bound.verdict();
}

Opened open_ods(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) return std::unexpected(archive.error());
  auto book = std::make_unique<OdsWorkbook>(std::move(*archive));
  // sheets() is empty until load() has succeeded, so a book that fails to load is never handed
  // out.
  if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
  return book;
}

}  // namespace orvan::import::workbook
