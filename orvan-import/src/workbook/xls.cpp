// Excel 97-2003 (BIFF8) and Excel 95 (BIFF5) workbooks: the stream "Workbook" (BIFF8) or
// "Book" (BIFF5) of a compound file, read record by record (see biff_records.hpp).
//
// The stream opens with the workbook globals, BOF (0x0809, u16 version 0x0600 or 0x0500,
// u16 kind 0x0005) to EOF (0x000A). Records read there:
//   0x002F FILEPASS    the workbook is encrypted
//   0x0042 CODEPAGE    u16 code page of BIFF5's byte texts
//   0x0022 DATEMODE    u16, 1 for the 1904 system
//   0x005C WRITEACCESS the writing program's user name, a text padded with blanks
//   0x0085 BOUNDSHEET  u32 offset of the sheet's BOF in the stream, u8 visibility (0-2),
//                      u8 kind (0 worksheet or dialog, 1 macro, 2 chart, 6 module), name
//   0x041E FORMAT      u16 format id, code text
//   0x00E0 XF          u16 font, u16 format id, ...: the cell formats, numbered in order
//   0x00FC SST         u32 total, u32 count, the shared texts (BIFF8; CONTINUE follows)
// Each sheet is its own BOF (kind 0x0010 worksheet, 0x0020 chart, 0x0040 macro, 0x0006
// module) to EOF, with embedded charts nested inside. Its cells all begin u16 row, u16
// column, u16 cell format:
//   0x0203 NUMBER f64; 0x027E RK u32; 0x00BD MULRK (u16 format, u32 rk)... u16 last column;
//   0x00FD LABELSST u32 index; 0x0204 LABEL and 0x00D6 RSTRING a u16-counted text;
//   0x0205 BOOLERR u8 value, u8 1 for an error code; 0x0201 BLANK, 0x00BE MULBLANK;
//   0x0006 FORMULA: 8 bytes of result, then the formula. A result whose last two bytes
//     are FF FF is not a number: its first byte says a text (in the STRING 0x0207 record
//     that follows), 1 a boolean and 2 an error (in its third byte), 3 an empty text.
//   0x0081 WSBOOL u16, bit 4 set for a dialog sheet.

#include <cstring>
#include <string>
#include <vector>

#include "workbook/biff_records.hpp"
#include "orvan/import/workbook/compound_file.hpp"
#include "orvan/import/workbook/number_format.hpp"
#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A;

std::unexpected<WorkbookError> failed(const char* text) {
  return std::unexpected(WorkbookError{text});
}

class XlsWorkbook : public Workbook {
 public:
  XlsWorkbook(CompoundFile file, CompoundStream stream)
      : file_(std::move(file)), reader_(std::move(stream)) {}

  std::expected<void, WorkbookError> load() {
    auto bof = reader_.next();
    if (!bof) return std::unexpected(bof.error());
    if (!*bof) return failed("not an Excel 97-2003 workbook");
    RecordData head((*bof)->data);
    const auto version = head.u16();
    const auto kind = head.u16();
    if ((*bof)->type == 0x0009 || (*bof)->type == 0x0209 || (*bof)->type == 0x0409) {
      return failed("workbooks of Excel 4 and before cannot be read");
    }
    if ((*bof)->type != kBof || !version || (*version != 0x0600 && *version != 0x0500)) {
      return failed("not an Excel 97-2003 workbook");
    }
    if (kind != 0x0005) return failed("the workbook's stream does not begin with its globals");
    biff8_ = *version == 0x0600;
    std::vector<std::uint8_t> kinds;
    bool ended = false;
    while (!ended) {
      auto record = reader_.next();
      if (!record) return std::unexpected(record.error());
      if (!*record) break;
      RecordData data((*record)->data);
      switch ((*record)->type) {
        case kEof:
          ended = true;
          break;
        case 0x002F:
          return failed("the workbook is protected by a password");
        case 0x0042:
          if (const auto page = data.u16(); page && !biff8_) codepage_ = CodePage(*page);
          break;
        case 0x0022:
          if (data.u16().value_or(0) == 1) system_ = DateSystem::Days1904;
          break;
        case 0x005C:
          if (auto name = text(data, biff8_)) writer_ = *name;
          break;
        case 0x0085: {
          const auto offset = data.u32();
          const auto visibility = data.u8();
          const auto type = data.u8();
          auto name = biff8_ ? biff8_text(data, false) : byte_text(data, false);
          if (!offset || !visibility || !type || !name) {
            return failed("the workbook's list of sheets is damaged");
          }
          const auto hidden = *visibility & 0x03;
          sheets_.push_back(SheetEntry{std::move(*name), SheetType::Worksheet,
                                       hidden == 1   ? Visibility::Hidden
                                       : hidden == 2 ? Visibility::VeryHidden
                                                     : Visibility::Visible});
          offsets_.push_back(*offset);
          kinds.push_back(*type);
          break;
        }
        case 0x041E: {
          const auto id = data.u16();
          auto code = biff8_ ? biff8_text(data, true) : byte_text(data, false);
          if (id && code) formats_.add_format(*id, *code);
          break;
        }
        case 0x00E0:
          data.u16();
          formats_.add_cell_format(data.u16().value_or(0));
          break;
        case 0x00FC:
          if (biff8_) {
            if (auto read = read_shared((*record)->data); !read) return read;
          }
          break;
        default:
          break;
      }
    }
    if (!ended) return failed("the workbook ends before its globals do");
    // Day 0 of the 1900 system: LibreOffice (which signs its files "Calc") writes every
    // serial from 1899-12-30, Excel from its 1900-01-00.
    if (system_ == DateSystem::Days1900 && trimmed(writer_) == "Calc") {
      system_ = DateSystem::Days1900FromCalc;
    }
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      sheets_[i].type = kinds[i] == 1   ? SheetType::MacroSheet
                        : kinds[i] == 2 ? SheetType::ChartSheet
                        : kinds[i] == 6 ? SheetType::MacroModule
                                        : sheet_kind(offsets_[i]);
    }
    return {};
  }

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  DateSystem date_system() const override { return system_; }

  std::expected<void, WorkbookError> read(std::size_t index, CellSink& sink) override {
    if (index >= sheets_.size()) return failed("no such sheet");
    reader_.seek(offsets_[index]);
    auto bof = reader_.next();
    if (!bof) return std::unexpected(bof.error());
    if (!*bof || (*bof)->type != kBof) return failed("a sheet of the workbook is damaged");
    int depth = 1;
    // A formula whose text result is in the STRING record that follows it.
    std::optional<Position> text_result;
    std::string held;
    SheetBound bound;
    // Delivers a cell; false ends the reading (the sink's wish or a sheet past the bound).
    const auto give = [&](std::uint32_t row, std::uint32_t column, const RawCell& cell) {
      return bound.admit(1, row, column) && sink.cell(row, column, cell);
    };
    while (depth > 0) {
      auto next = reader_.next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;  // a sheet cut short keeps the cells it has
      const BiffRecord record = **next;
      if (record.type == kBof) ++depth;
      if (record.type == kEof) --depth;
      if (depth != 1) continue;  // inside an embedded chart
      RecordData data(record.data);
      if (record.type == 0x0207) {
        if (!text_result) continue;
        const Position at = *text_result;
        text_result.reset();
        ContinuedData continued(reader_, record.data);
        auto value = biff8_ ? continued.text() : byte_text(data, true);
        if (!value) continue;
        held = std::move(*value);
        if (!give(at.row, at.column, texted(held))) return bound.verdict();
        continue;
      }
      if (!is_cell(record.type)) continue;
      const auto row = data.u16();
      const auto column = data.u16();
      const auto style = data.u16();
      if (!row || !column || !style) continue;
      RawCell cell;
      switch (record.type) {
        case 0x0203: {
          const auto value = data.f64();
          if (!value) continue;
          cell = number(*value, *style);
          break;
        }
        case 0x027E: {
          const auto rk = data.u32();
          if (!rk) continue;
          cell = number(rk_number(*rk), *style);
          break;
        }
        case 0x00BD: {
          // The first cell's format is the `style` read above.
          std::uint32_t at = *column;
          std::uint16_t format = *style;
          bool going = true;
          while (going && data.left() >= 6) {
            const auto rk = data.u32();
            going = give(*row, at, number(rk_number(*rk), format));
            ++at;
            format = data.u16().value_or(0);
          }
          if (!going) return bound.verdict();
          continue;
        }
        case 0x00FD: {
          const auto index = data.u32();
          if (!index || *index >= shared_.size()) continue;
          cell = texted(shared_[*index]);
          break;
        }
        case 0x0204:
        case 0x00D6: {
          auto value = text(data, true);
          if (!value) continue;
          held = std::move(*value);
          cell = texted(held);
          break;
        }
        case 0x0205: {
          const auto value = data.u8();
          const auto is_error = data.u8();
          if (!value || !is_error) continue;
          cell = *is_error ? error(*value) : boolean(*value);
          break;
        }
        case 0x0006: {
          const auto result = data.bytes(8);
          if (!result) continue;
          const auto* r = reinterpret_cast<const unsigned char*>(result->data());
          if (r[6] != 0xFF || r[7] != 0xFF) {
            double value = 0;
            std::memcpy(&value, r, 8);  // little-endian, as is the host
            cell = number(value, *style);
          } else if (r[0] == 0) {
            text_result = Position{*row, *column};
            continue;
          } else if (r[0] == 1) {
            cell = boolean(r[2]);
          } else if (r[0] == 2) {
            cell = error(r[2]);
          } else {
            continue;  // an empty text
          }
          break;
        }
        default:
          continue;
      }
      text_result.reset();
      if (!give(*row, *column, cell)) return bound.verdict();
    }
    return bound.verdict();
  }

 private:
  static bool is_cell(std::uint16_t type) {
    for (const std::uint16_t cell :
         {0x0203, 0x027E, 0x00BD, 0x00FD, 0x0204, 0x00D6, 0x0205, 0x0006}) {
      if (type == cell) return true;
    }
    return false;
  }

  static std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
  }

  // A text of BIFF5 (a count and code-page bytes) or of BIFF8.
  std::optional<std::string> byte_text(RecordData& data, bool wide_count) const {
    const auto count = wide_count ? data.u16() : data.u8().transform([](std::uint8_t c) {
      return static_cast<std::uint16_t>(c);
    });
    const auto bytes = count ? data.bytes(*count) : std::nullopt;
    if (!bytes) return std::nullopt;
    return codepage_.decode(*bytes);
  }
  std::optional<std::string> text(RecordData& data, bool wide_count) const {
    return biff8_ ? biff8_text(data, wide_count) : byte_text(data, wide_count);
  }

  std::expected<void, WorkbookError> read_shared(std::string_view first) {
    ContinuedData data(reader_, first);
    data.u32();
    const auto count = data.u32().value_or(0);
    std::size_t total = 0;
    while (shared_.size() < count && data.more()) {
      auto text = data.text();
      if (!text) break;
      total += text->size() + sizeof(std::string);
      if (total > kSharedLimit) {
        return std::unexpected(
            WorkbookError{"the shared strings are too large", false, Limit::texts});
      }
      shared_.push_back(std::move(*text));
    }
    if (data.error()) return std::unexpected(*data.error());
    return {};
  }

  // Tells a dialog sheet from a worksheet by the flags its substream begins with.
  SheetType sheet_kind(std::uint32_t offset) {
    reader_.seek(offset);
    for (int i = 0; i < 64; ++i) {
      auto record = reader_.next();
      if (!record || !*record) break;
      const auto type = (*record)->type;
      RecordData data((*record)->data);
      if (i == 0) {
        if (type != kBof) break;
        data.u16();
        const auto kind = data.u16().value_or(0x0010);
        if (kind == 0x0020) return SheetType::ChartSheet;
        if (kind == 0x0040) return SheetType::MacroSheet;
        if (kind == 0x0006) return SheetType::MacroModule;
      } else if (type == 0x0081) {
        return data.u16().value_or(0) & 0x0010 ? SheetType::DialogSheet : SheetType::Worksheet;
      } else if (type == kEof || type == 0x0200 || type == 0x0208) {
        break;  // the dimensions or the first row: the sheet's flags are behind
      }
    }
    return SheetType::Worksheet;
  }

  RawCell number(double value, std::uint32_t style) const {
    RawCell cell;
    const auto moment = formats_.moment(style);
    cell.kind = moment ? RawCell::Kind::Serial : RawCell::Kind::Number;
    cell.number = value;
    if (moment) cell.moment = *moment;
    return cell;
  }
  static RawCell texted(std::string_view text) {
    RawCell cell;
    cell.kind = RawCell::Kind::Text;
    cell.text = text;
    return cell;
  }
  static RawCell boolean(std::uint8_t value) {
    RawCell cell;
    cell.kind = RawCell::Kind::Boolean;
    cell.boolean = value != 0;
    return cell;
  }
  static RawCell error(std::uint8_t code) {
    RawCell cell;
    cell.kind = RawCell::Kind::Error;
    cell.text = error_text(code);
    return cell;
  }

  CompoundFile file_;  // owns the bytes the reader reads
  BiffReader reader_;
  bool biff8_ = true;
  CodePage codepage_;
  std::string writer_;
  DateSystem system_ = DateSystem::Days1900;
  std::vector<SheetEntry> sheets_;
  std::vector<std::uint32_t> offsets_;
  NumberFormats formats_;
  std::vector<std::string> shared_;
};

}  // namespace

Opened open_xls(std::unique_ptr<ByteSource> bytes) {
  auto file = CompoundFile::open(std::move(bytes));
  if (!file) return std::unexpected(file.error());
  auto stream = file->stream(u"Workbook");
  if (stream && !*stream) stream = file->stream(u"Book");
  if (!stream) return std::unexpected(stream.error());
  if (!*stream) return failed("the compound file holds no workbook");
  auto book = std::make_unique<XlsWorkbook>(std::move(*file), std::move(**stream));
  if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
  return book;
}

Opened open_xls(const std::filesystem::path& path) {
  auto bytes = file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  return open_xls(std::move(*bytes));
}

}  // namespace orvan::import::workbook
