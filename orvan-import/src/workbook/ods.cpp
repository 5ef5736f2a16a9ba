// OpenDocument spreadsheets: every table is in content.xml, one after another.

#include <set>

#include "workbook/ods_sheet.hpp"
#include "workbook/readers.hpp"
#include "workbook/xml_stream.hpp"
#include "workbook/zip_archive.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::string_view kContent = "content.xml";

// Table styles with table:display="false" hide their tables.
class ListingReader : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "style") {
      style_ = attributes.get("family").value_or("") == "table"
                   ? std::string(attributes.get("name").value_or(""))
                   : std::string();
    } else if (local == "table-properties" && !style_.empty()) {
      if (attributes.get("display").value_or("true") == "false") hidden_.insert(style_);
    } else if (local == "table") {
      if (depth_++ > 0) return;
      SheetEntry entry;
      entry.name = std::string(attributes.get("name").value_or(""));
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
  std::vector<SheetEntry> sheets;

 private:
  std::string style_;
  std::set<std::string> hidden_;
  int depth_ = 0;
};

class TableReader : public XmlHandler {
 public:
  TableReader(std::size_t index, CellSink& sink) : index_(index), sink_(sink) {}

  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "table") {
      if (depth_++ == 0) inside_ = seen_++ == index_;
      return;
    }
    if (!inside_ || depth_ != 1) return;
    if (annotation_ > 0 || local == "annotation") {
      if (local == "annotation") ++annotation_;
      return;
    }
    if (local == "table-row") {
      row_repeat_ = parse_count(attributes.get("number-rows-repeated").value_or("1")).value_or(1);
      if (row_repeat_ == 0) row_repeat_ = 1;
      cells_.clear();
      column_ = 0;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      start_cell(attributes);
    } else if (in_cell_ && local == "p") {
      if (paragraphs_++ > 0) text_ += '\n';
      in_paragraph_ = true;
    } else if (in_paragraph_ && local == "s") {
      const auto count = parse_count(attributes.get("c").value_or("1")).value_or(1);
      text_.append(std::min<std::uint32_t>(count, 1024), ' ');
    } else if (in_paragraph_ && local == "tab") {
      text_ += '\t';
    } else if (in_paragraph_ && local == "line-break") {
      text_ += '\n';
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
    if (in_paragraph_ && annotation_ == 0 && text_.size() < (1u << 24)) text_.append(data);
  }

  bool cut = false;

 private:
  struct Held {
    std::uint32_t column;
    RawCell cell;
    std::string text;
  };

  void start_cell(const XmlAttributes& attributes) {
    in_cell_ = true;
    paragraphs_ = 0;
    text_.clear();
    cell_repeat_ = parse_count(attributes.get("number-columns-repeated").value_or("1")).value_or(1);
    if (cell_repeat_ == 0) cell_repeat_ = 1;
    held_ = RawCell{};
    held_text_.clear();
    using K = RawCell::Kind;
    const std::string_view type = attributes.get("value-type").value_or("");
    // LibreOffice marks error results in its own namespace beside a string value-type.
    if (calc_value_type(attributes) == "error") {
      held_.kind = K::Error;
    } else if (type == "float" || type == "percentage" || type == "currency") {
      const auto number = parse_number(attributes.get("value").value_or(""));
      held_.kind = number ? K::Number : K::Empty;
      held_.number = number.value_or(0);
    } else if (type == "date") {
      held_.kind = K::IsoDateTime;
      held_text_ = attributes.get("date-value").value_or("");
    } else if (type == "time") {
      held_.kind = K::IsoDuration;
      held_text_ = attributes.get("time-value").value_or("");
    } else if (type == "boolean") {
      held_.kind = K::Boolean;
      held_.boolean = attributes.get("boolean-value").value_or("") == "true";
    } else if (type == "string") {
      held_.kind = K::Text;
      if (const auto value = attributes.get("string-value")) {
        held_text_ = *value;
        string_value_ = true;
      } else {
        string_value_ = false;
      }
    } else if (attributes.get("formula")) {
      held_.kind = K::Uncached;
    } else {
      held_.kind = K::Empty;
    }
    if (held_.kind != K::Text) string_value_ = false;
  }

  static std::string_view calc_value_type(const XmlAttributes& attributes) {
    // Two attributes share the local name value-type: office's and calcext's; the latter
    // is the later one in LibreOffice's files and the only one that says "error".
    return attributes.last("value-type").value_or("");
  }

  void end_cell() {
    in_cell_ = false;
    using K = RawCell::Kind;
    if (held_.kind == K::Text && !string_value_) held_text_ = text_;
    if (held_.kind == K::Error) held_text_ = text_;
    if (held_.kind == K::Empty && !text_.empty()) {
      held_.kind = K::Text;
      held_text_ = text_;
    }
    if (held_.kind != K::Empty) {
      for (std::uint32_t i = 0; i < cell_repeat_ && column_ + i < kMaxColumns; ++i) {
        cells_.push_back(Held{column_ + i, held_, held_text_});
      }
      if (column_ + cell_repeat_ > kMaxColumns) cut = true;
    }
    column_ = column_ + std::min(cell_repeat_, kMaxColumns);
    if (column_ > kMaxColumns) column_ = kMaxColumns;
  }

  void end_row() {
    if (!cells_.empty()) {
      for (std::uint32_t i = 0; i < row_repeat_ && !stop; ++i) {
        if (row_ + i >= kMaxRows) {
          cut = true;
          break;
        }
        for (auto& held : cells_) {
          held.cell.text = held.text;
          if (!sink_.cell(row_ + i, held.column, held.cell)) {
            stop = true;
            break;
          }
        }
      }
    }
    row_ = row_ + row_repeat_ > kMaxRows ? kMaxRows : row_ + row_repeat_;
  }

  std::size_t index_, seen_ = 0;
  CellSink& sink_;
  int depth_ = 0, annotation_ = 0, paragraphs_ = 0;
  bool inside_ = false, in_cell_ = false, in_paragraph_ = false, string_value_ = false;
  std::uint32_t row_ = 0, column_ = 0, row_repeat_ = 1, cell_repeat_ = 1;
  RawCell held_;
  std::string held_text_, text_;
  std::vector<Held> cells_;
};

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
    return [this](XmlHandler& handler) { return parse_xml(archive_, kContent, handler); };
  }
  ZipArchive archive_;
  std::vector<SheetEntry> sheets_;
};

}  // namespace

std::expected<std::vector<SheetEntry>, WorkbookError> list_ods_tables(const XmlSource& source) {
  ListingReader reader;
  if (auto parsed = source(reader); !parsed) return std::unexpected(parsed.error());
  return std::move(reader.sheets);
}

std::expected<void, WorkbookError> read_ods_table(const XmlSource& source, std::size_t index,
                                                  CellSink& sink) {
  TableReader reader(index, sink);
  if (auto parsed = source(reader); !parsed) return parsed;
  if (reader.cut) sink.cut();
  return {};
}

Opened open_ods(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) return std::unexpected(archive.error());
  auto book = std::make_unique<OdsWorkbook>(std::move(*archive));
  if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
  return book;
}

}  // namespace orvan::import::workbook
