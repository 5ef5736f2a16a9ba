// Office Open XML workbooks (xlsx, xlsm): xl/workbook.xml lists the sheets, the shared
// strings and styles are read once, and each sheet's XML is streamed cell by cell.

#include <string>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "workbook/package.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xlsx_sheet.hpp"
#include "orvan/import/workbook/xml_stream.hpp"
#include "orvan/import/workbook/zip_archive.hpp"

namespace orvan::import::workbook {
namespace {

// Gathers the sheets in the order of the part along with the workbook's date system; list() takes
// both over once the scan has succeeded.
class WorkbookPartReader : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "workbookPr") {
      const auto flag = attributes.get("date1904");
      // Both spellings of an XML boolean count as set; a missing attribute or any other value
      // leaves the flag false.
      date1904 = flag && (*flag == "1" || *flag == "true");
    } else if (local == "sheet") {
      PackageWorkbook::Listed e;
      e.name = std::string(attributes.get("name").value_or(""));
      // Attributes are looked up by local name, so "id" finds r:id, the relationship to the
      // sheet's part. The sheetId attribute has another local name and does not match.
      e.id = std::string(attributes.get("id").value_or(""));
      const auto state = attributes.get("state").value_or("visible");
      // Any state but the two hidden ones counts as visible, a misspelt one included.
      e.visibility = state == "hidden"       ? Visibility::Hidden
                     : state == "veryHidden" ? Visibility::VeryHidden
                                             : Visibility::Visible;
      entries.push_back(std::move(e));
    }
  }
  void end(std::string_view local) override {
    if (local == "sheets") stop = true;  // date1904 comes before the sheets
  }
  void text(std::string_view) override {}

  bool date1904 = false;
  std::vector<PackageWorkbook::Listed> entries;
};

// Builds one string per si element, in order, because cells refer to them by position. The runs of
// a rich text join into one string, and phonetic guides (rPh) are left out.
class SharedStringsReader : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes&) override {
    if (local == "si") {
      current_.clear();
      in_item_ = true;
    } else if (local == "rPh") {
      ++phonetic_;
    } else if (local == "t" && in_item_ && phonetic_ == 0) {
      in_text_ = true;
    }
  }
  void end(std::string_view local) override {
    if (local == "si") {
      in_item_ = false;
      // Each entry is charged for its string object as well as its bytes, so a huge number of
      // empty strings reaches the limit too.
      total_ += sizeof(std::string);
      if (total_ > kSharedLimit) {
        too_large = true;
        stop = true;
        return;
      }
      // An empty string is pushed as well: leaving it out would shift the index of each string
      // after it.
      strings.push_back(current_);
    } else if (local == "rPh") {
      --phonetic_;
    } else if (local == "t") {
      in_text_ = false;
    }
  }
  // The limits are checked as a text grows: a string of a gigabyte may sit in a small file.
  void text(std::string_view data) override {
    if (!in_text_) return;
    total_ += data.size();
    if (current_.size() + data.size() > kTextLimit || total_ > kSharedLimit) {
      too_large = true;
      // Set only when this one string breaks its own limit while the total still fits; otherwise
      // too_large stands alone.
      too_long = total_ <= kSharedLimit;
      stop = true;
      return;
    }
    current_.append(data);
  }
  std::vector<std::string> strings;
  bool too_large = false, too_long = false;

 private:
  std::string current_;
  bool in_item_ = false, in_text_ = false;
  int phonetic_ = 0;
  std::size_t total_ = 0;
};

class StylesReader : public XmlHandler {
 public:
  explicit StylesReader(NumberFormats& formats) : formats_(formats) {}
  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local == "numFmt") {
      const auto id = parse_count(attributes.get("numFmtId").value_or(""));
      if (id) formats_.add_format(*id, attributes.get("formatCode").value_or(""));
    } else if (local == "cellXfs") {
      // The cellStyleXfs element, earlier in the part, holds xf elements too; counted, they would
      // shift the positions.
      in_cell_formats_ = true;
    } else if (local == "xf" && in_cell_formats_) {
      // The position of an xf is what a cell's s attribute names. One without a readable numFmtId
      // still adds an entry, for format 0, since dropping it would give later styles their
      // neighbour's format.
      formats_.add_cell_format(parse_count(attributes.get("numFmtId").value_or("0")).value_or(0));
    }
  }
  void end(std::string_view local) override {
    // The differential formats (dxfs) come later and may hold numFmt elements of their own;
    // stopping here keeps them out.
    if (local == "cellXfs") stop = true;
  }
  void text(std::string_view) override {}

 private:
  NumberFormats& formats_;
  bool in_cell_formats_ = false;
};

class XlsxWorkbook : public PackageWorkbook {
 public:
  explicit XlsxWorkbook(ZipArchive archive) : PackageWorkbook(std::move(archive)) {}

 protected:
  std::string_view default_part() const override { return ".xml"; }

  std::expected<void, WorkbookError> list(const std::string& part, std::vector<Listed>& sheets,
                                          bool& date1904) override {
    WorkbookPartReader reader;
    if (auto parsed = scan_xml(archive_, part, reader); !parsed) return parsed;
    // The outputs are written only after a scan without error, so a failed one leaves them as they
    // were.
    sheets = std::move(reader.entries);
    date1904 = reader.date1904;
    return {};
  }

  std::expected<void, WorkbookError> read_shared(const std::string& part,
                                                 std::vector<std::string>& into) override {
    SharedStringsReader reader;
    if (auto parsed = scan_xml(archive_, part, reader); !parsed) return parsed;
    // Tested first, because a string that is too long sets too_large as well and would otherwise
    // be reported under the wrong limit.
    if (reader.too_long) {
      return std::unexpected(
          WorkbookError{"a shared string is longer than 16 MiB", false, Limit::text});
    }
    if (reader.too_large) {
      return std::unexpected(
          WorkbookError{"the shared strings are too large", false, Limit::texts});
    }
    into = std::move(reader.strings);
    return {};
  }

  std::expected<void, WorkbookError> read_styles(const std::string& part,
                                                 NumberFormats& into) override {
    // Formats go straight into `into`, so a scan that fails midway leaves those added before the
    // failure.
    StylesReader reader(into);
    return scan_xml(archive_, part, reader);
  }

  std::expected<void, WorkbookError> read_sheet(const std::string& part,
                                                const std::vector<std::string>& shared,
                                                const NumberFormats& formats,
                                                CellSink& sink) override {
    // The lambda hides the archive and part name from the sheet reader. It captures by reference,
    // which holds because read_sheet_xml runs it before returning.
    return read_sheet_xml([&](XmlHandler& handler) { return scan_xml(archive_, part, handler); },
                          shared, formats, sink);
  }
};

}  // namespace

Opened open_xlsx(const std::filesystem::path& path) {
  return PackageWorkbook::open<XlsxWorkbook>(path);
}

}  // namespace orvan::import::workbook
