// Binary Office Open XML workbooks (xlsb): the zip package and relationships of xlsx,
// with record streams in place of the XML parts (see xlsb_records.hpp).

#include <string>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "workbook/package.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xlsb_records.hpp"
#include "orvan/import/workbook/zip_archive.hpp"

namespace orvan::import::workbook {
namespace {

class XlsbWorkbook : public PackageWorkbook {
 public:
  explicit XlsbWorkbook(ZipArchive archive) : PackageWorkbook(std::move(archive)) {}

 protected:
  std::string_view default_part() const override { return ".bin"; }

  std::expected<void, WorkbookError> list(const std::string& part, std::vector<Listed>& sheets,
                                          bool& date1904) override {
    return each_record(chunks(part), [&](const Record& record) {
      RecordData data(record.data);
      if (record.type == 0x0099) {
        date1904 = (data.u32().value_or(0) & 1) != 0;
      } else if (record.type == 0x009C) {
        const auto state = data.u32();
        const auto tab = data.u32();
        auto id = data.nullable_wide();
        auto name = data.wide();
        if (!state || !tab || !id || !name) return true;
        sheets.push_back(Listed{std::move(*name), std::move(*id),
                                *state == 1   ? Visibility::Hidden
                                : *state == 2 ? Visibility::VeryHidden
                                              : Visibility::Visible});
      } else if (record.type == 0x0090) {
        return false;  // BrtEndBundleShs: the sheets are listed
      }
      return true;
    });
  }

  std::expected<void, WorkbookError> read_shared(const std::string& part,
                                                 std::vector<std::string>& into) override {
    std::size_t total = 0;
    auto read = each_record(chunks(part), [&](const Record& record) {
      if (record.type != 0x0013) return true;
      RecordData data(record.data);
      auto text = data.u8() ? data.wide() : std::nullopt;
      total += (text ? text->size() : 0) + sizeof(std::string);
      into.push_back(text.value_or(""));
      return total <= kSharedLimit;
    });
    if (!read) return read;
    if (total > kSharedLimit) {
      return std::unexpected(
          WorkbookError{"the shared strings are too large", false, Limit::texts});
    }
    return {};
  }

  std::expected<void, WorkbookError> read_styles(const std::string& part,
                                                 NumberFormats& into) override {
    bool in_cell_formats = false;
    return each_record(chunks(part), [&](const Record& record) {
      RecordData data(record.data);
      if (record.type == 0x002C) {
        const auto id = data.u16();
        const auto code = data.wide();
        if (id && code) into.add_format(*id, *code);
      } else if (record.type == 0x0269) {
        in_cell_formats = true;
      } else if (record.type == 0x026A) {
        return false;
      } else if (record.type == 0x002F && in_cell_formats) {
        data.u16();
        into.add_cell_format(data.u16().value_or(0));
      }
      return true;
    });
  }

  std::expected<void, WorkbookError> read_sheet(const std::string& part,
                                                const std::vector<std::string>& shared,
                                                const NumberFormats& formats,
                                                CellSink& sink) override {
    return read_xlsb_sheet(chunks(part), shared, formats, sink);
  }

 private:
  ChunkSource chunks(std::string part) const {
    return [this, part](const std::function<bool(std::string_view)>& chunk) {
      return archive_.stream(part, chunk);
    };
  }
};

}  // namespace

Opened open_xlsb(const std::filesystem::path& path) {
  return PackageWorkbook::open<XlsbWorkbook>(path);
}

}  // namespace orvan::import::workbook
