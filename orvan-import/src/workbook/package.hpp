#pragma once

// What the two Office Open XML formats (xlsx and xlsb) share: the package relationships
// that lead from the root to the workbook part and from it to its sheets, shared strings
// and styles, and which program wrote the file.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/workbook.hpp"
#include "orvan/import/workbook/zip_archive.hpp"

namespace orvan::import::workbook {

struct Relationship {
  std::string id;
  std::string type;    // the last segment of the type URI: "worksheet", "styles" ...
  std::string target;  // a part name within the package, without a leading "/"
};

// The relationships of the part at `source` ("" for the package root).
std::expected<std::vector<Relationship>, WorkbookError> relationships(const ZipArchive& archive,
                                                                      std::string_view source);
// The target of the first relationship of the given type, or "".
std::string target_of(const std::vector<Relationship>& list, std::string_view type);
// The sheet type a relationship type names, none for other parts.
std::optional<SheetType> sheet_type_of(std::string_view type);
// The 1900 system of the program that wrote the package (docProps/app.xml).
DateSystem system_1900_of(const ZipArchive& archive, const std::vector<Relationship>& root);

// A workbook of either format: the root leads to the workbook part, whose relationships
// lead to the sheets, the shared strings and the styles; a format reads the parts.
class PackageWorkbook : public Workbook {
 public:
  // A sheet as the workbook part lists it: its name, visibility and relationship id.
  struct Listed {
    std::string name, id;
    Visibility visibility = Visibility::Visible;
  };

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  DateSystem date_system() const override { return system_; }
  std::expected<void, WorkbookError> read(std::size_t index, CellSink& sink) override;

  // Opens the package at `path` as the format of `Book` (a PackageWorkbook).
  template <class Book>
  static std::expected<std::unique_ptr<Workbook>, WorkbookError> open(
      const std::filesystem::path& path) {
    auto archive = ZipArchive::open(path);
    if (!archive) return std::unexpected(archive.error());
    auto book = std::make_unique<Book>(std::move(*archive));
    if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
    return book;
  }

 protected:
  explicit PackageWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  // The workbook part's default name and its extension (".xml" or ".bin").
  virtual std::string_view default_part() const = 0;
  // Lists the sheets of the workbook part and whether it uses the 1904 system.
  virtual std::expected<void, WorkbookError> list(const std::string& part,
                                                  std::vector<Listed>& sheets, bool& date1904) = 0;
  virtual std::expected<void, WorkbookError> read_shared(const std::string& part,
                                                         std::vector<std::string>& into) = 0;
  virtual std::expected<void, WorkbookError> read_styles(const std::string& part,
                                                         NumberFormats& into) = 0;
  virtual std::expected<void, WorkbookError> read_sheet(const std::string& part,
                                                        const std::vector<std::string>& shared,
                                                        const NumberFormats& formats,
                                                        CellSink& sink) = 0;

  ZipArchive archive_;

 private:
  std::expected<void, WorkbookError> load();

  std::vector<SheetEntry> sheets_;
  std::vector<std::string> parts_;
  DateSystem system_ = DateSystem::Days1900;
  std::string shared_part_, styles_part_;
  bool loaded_ = false;
  std::vector<std::string> shared_;
  NumberFormats formats_;
};

}  // namespace orvan::import::workbook
