#pragma once

// A read-only zip container (xlsx, xlsb, ods) whose entries are streamed in chunks.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvan/import/workbook/workbook.hpp"

struct zip;

namespace orvan::import::workbook {

class ZipArchive {
 public:
  static std::expected<ZipArchive, WorkbookError> open(const std::filesystem::path& path);

  // Entry names compare without regard to letter case, as the package formats say.
  bool has(std::string_view name) const;
  // Calls `chunk` with successive pieces of the entry's uncompressed bytes until the end
  // or until it returns false. A large entry is inflated on a second thread, a few
  // pieces ahead; `chunk` is always called on the caller's thread.
  std::expected<void, WorkbookError> stream(
      std::string_view name, const std::function<bool(std::string_view)>& chunk) const;
  // The whole entry, refused when it is longer than `limit` bytes.
  std::expected<std::string, WorkbookError> read_all(std::string_view name,
                                                     std::size_t limit) const;

 private:
  struct Close {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Close> archive_;
};

}  // namespace orvan::import::workbook
