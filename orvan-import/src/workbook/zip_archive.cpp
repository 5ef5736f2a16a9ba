#include "workbook/zip_archive.hpp"

#include <zip.h>

#include <vector>

namespace orvan::import::workbook {

void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

std::expected<ZipArchive, WorkbookError> ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    WorkbookError failure{std::string("not a zip container: ") + zip_error_strerror(&error)};
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  return ZipArchive(archive);
}

bool ZipArchive::has(std::string_view name) const {
  const std::string key(name);
  return zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_NOCASE) >= 0;
}

std::expected<void, WorkbookError> ZipArchive::stream(
    std::string_view name, const std::function<bool(std::string_view)>& chunk) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::unexpected(WorkbookError{"the part " + key + " is missing"});
  zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    return std::unexpected(
        WorkbookError{"the part " + key + " cannot be read: " + zip_strerror(archive_.get())});
  }
  std::vector<char> buffer(1 << 16);
  std::expected<void, WorkbookError> result;
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      result = std::unexpected(
          WorkbookError{"the part " + key + " is damaged: " + zip_file_strerror(file)});
      break;
    }
    if (got == 0) break;
    if (!chunk(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
  }
  zip_fclose(file);
  return result;
}

std::expected<std::string, WorkbookError> ZipArchive::read_all(std::string_view name,
                                                               std::size_t limit) const {
  std::string out;
  bool too_long = false;
  auto done = stream(name, [&](std::string_view piece) {
    if (out.size() + piece.size() > limit) {
      too_long = true;
      return false;
    }
    out.append(piece);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  if (too_long) {
    return std::unexpected(WorkbookError{"the part " + std::string(name) + " is too large"});
  }
  return out;
}

}  // namespace orvan::import::workbook
