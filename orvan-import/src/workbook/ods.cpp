// OpenDocument spreadsheets: every table is in content.xml, one after another.

#include <unicode/utf8.h>

#include <set>

#include "workbook/ods_sheet.hpp"
#include "workbook/readers.hpp"
#include "workbook/xml_stream.hpp"
#include "workbook/zip_archive.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::string_view kContent = "content.xml";
constexpr std::string_view kTableNamespace = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

// Table styles with table:display="false" hide their tables.
class ListingReader : public XmlHandler {
 public:
  explicit ListingReader(bool head_only) : head_only_(head_only) {}

  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "document-content" || local == "document") {
      prefix = attributes.prefix_of(kTableNamespace).value_or("");
    } else if (local == "body" && head_only_) {
      stop = true;
    } else if (local == "style") {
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
  std::string prefix;  // the one the document binds to the table namespace
  bool hidden(std::string_view style) const { return hidden_.contains(std::string(style)); }

 private:
  bool head_only_;
  std::string style_;
  std::set<std::string> hidden_;
  int depth_ = 0;
};

// The text of an attribute value: the five named references and numeric ones decoded.
std::string unescaped(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::size_t semi = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 10) {
      out += raw[i];
      continue;
    }
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    char32_t c = 0;
    if (name == "amp")
      c = '&';
    else if (name == "lt")
      c = '<';
    else if (name == "gt")
      c = '>';
    else if (name == "quot")
      c = '"';
    else if (name == "apos")
      c = '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      for (char d : name.substr(hex ? 2 : 1)) {
        const int v = d >= '0' && d <= '9'          ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
        if (v < 0 || c > 0x10FFFF) {
          c = 0xFFFD;
          break;
        }
        c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    }
    if (c == 0) {
      out += raw[i];
      continue;
    }
    char bytes[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<std::size_t>(length));
    i = semi;
  }
  return out;
}

// The value of the attribute `name` in a start tag's text, or none.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 ||
        (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r')) {
      continue;
    }
    std::size_t i = at + name.size();
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
      ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
      ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return unescaped(tag.substr(i + 1, close - i - 1));
  }
  return std::nullopt;
}

// Finds the start tags of the tables in the streamed bytes without parsing the cells
// between them (the listing would otherwise cost a whole parse of the document).
std::expected<std::vector<SheetEntry>, WorkbookError> scan_tables(const ChunkSource& bytes,
                                                                  const ListingReader& head) {
  const std::string open = "<" + head.prefix + ":table";
  const std::string name = head.prefix + ":name";
  const std::string style = head.prefix + ":style-name";
  std::vector<SheetEntry> sheets;
  std::string carry;
  bool damaged = false;
  auto streamed = bytes([&](std::string_view piece) {
    carry.append(piece);
    std::size_t done = 0;
    std::optional<std::size_t> cut_tag;  // where a tag cut by the piece's end begins
    for (std::size_t at = carry.find(open); at != std::string::npos;
         at = carry.find(open, at + 1)) {
      const std::size_t after = at + open.size();
      if (after >= carry.size()) {
        cut_tag = at;
        break;
      }
      const char next = carry[after];
      if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '>' &&
          next != '/') {
        continue;
      }
      const std::size_t end = carry.find('>', after);
      if (end == std::string::npos) {
        cut_tag = at;
        break;
      }
      const std::string_view tag = std::string_view(carry).substr(at, end - at);
      SheetEntry entry;
      entry.name = tag_attribute(tag, name).value_or("");
      if (head.hidden(tag_attribute(tag, style).value_or("")))
        entry.visibility = Visibility::Hidden;
      sheets.push_back(std::move(entry));
      done = end + 1;
    }
    // Keep a cut tag, or the bytes that may begin one.
    const std::size_t tail = carry.size() > open.size() ? carry.size() - open.size() : 0;
    carry.erase(0, cut_tag ? *cut_tag : std::max(done, tail));
    if (carry.size() > (std::size_t{1} << 20)) damaged = true;
    return !damaged;
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (damaged) return std::unexpected(WorkbookError{"content.xml holds a tag too long to read"});
  return sheets;
}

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
    if (in_paragraph_ && wants_text_ && annotation_ == 0 && text_.size() < (1u << 24)) {
      text_.append(data);
    }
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
    if (calc_type == "error") {
      held_.kind = K::Error;
    } else if (type == "float" || type == "percentage" || type == "currency") {
      const auto number = parse_number(value);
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
      if (string_value) {
        held_text_ = *string_value;
        string_value_ = true;
      }
    } else if (formula) {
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
  bool wants_text_ = false;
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
    auto listed =
        list_ods_tables(source(), [this](const std::function<bool(std::string_view)>& chunk) {
          return archive_.stream(kContent, chunk);
        });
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
    return [this](XmlHandler& handler) { return scan_xml(archive_, kContent, handler); };
  }
  ZipArchive archive_;
  std::vector<SheetEntry> sheets_;
};

}  // namespace

std::expected<std::vector<SheetEntry>, WorkbookError> list_ods_tables(const XmlSource& source,
                                                                      const ChunkSource& bytes) {
  ListingReader head(true);
  if (auto parsed = source(head); !parsed) return std::unexpected(parsed.error());
  if (!head.prefix.empty()) return scan_tables(bytes, head);
  // A document without the usual prefix is listed by a whole parse.
  ListingReader whole(false);
  if (auto parsed = source(whole); !parsed) return std::unexpected(parsed.error());
  return std::move(whole.sheets);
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
