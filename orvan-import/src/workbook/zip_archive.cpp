#include "orvan/import/workbook/zip_archive.hpp"

#include <zip.h>

#include <condition_variable>
#include <mutex>
#include <thread>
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

namespace {

// Inflates a large entry on a thread of its own, a few pieces ahead of the reader, so that
// a sheet's XML is read while the next of it is inflated. Gives the failure's text.
std::string stream_ahead(zip_file_t* file, const std::function<bool(std::string_view)>& chunk) {
  constexpr std::size_t kPieces = 4, kPieceSize = std::size_t{1} << 18;
  std::vector<std::vector<char>> pieces(kPieces, std::vector<char>(kPieceSize));
  std::vector<std::size_t> sizes(kPieces, 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t made = 0, used = 0;  // pieces inflated and read so far
  bool ended = false, stopped = false;
  std::string failure;
  std::thread inflater([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || made - used < kPieces; });
      if (stopped) return;
      std::vector<char>& piece = pieces[made % kPieces];
      lock.unlock();
      const zip_int64_t got = zip_fread(file, piece.data(), piece.size());
      lock.lock();
      if (got <= 0) {
        if (got < 0) failure = zip_file_strerror(file);
        ended = true;
        changed.notify_all();
        return;
      }
      sizes[made % kPieces] = static_cast<std::size_t>(got);
      ++made;
      changed.notify_all();
    }
  });
  // However the reading ends, the inflater is told to stop and is waited for.
  struct Joined {
    std::function<void()> stop;
    ~Joined() { stop(); }
  } joined{[&] {
    {
      std::lock_guard guard(mutex);
      stopped = true;
    }
    changed.notify_all();
    inflater.join();
  }};
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [&] { return made > used || ended; });
    if (made == used) break;
    const std::vector<char>& piece = pieces[used % kPieces];
    const std::size_t size = sizes[used % kPieces];
    lock.unlock();
    const bool going = chunk(std::string_view(piece.data(), size));
    lock.lock();
    ++used;
    changed.notify_all();
    if (!going) {
      failure.clear();
      break;
    }
  }
  return failure;
}

}  // namespace

std::expected<void, WorkbookError> ZipArchive::stream(
    std::string_view name, const std::function<bool(std::string_view)>& chunk) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::unexpected(WorkbookError{"the part " + key + " is missing"});
  zip_stat_t stat;
  zip_stat_init(&stat);
  const bool large =
      zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > (std::uint64_t{1} << 22);
  zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    return std::unexpected(
        WorkbookError{"the part " + key + " cannot be read: " + zip_strerror(archive_.get())});
  }
  std::expected<void, WorkbookError> result;
  if (large) {
    const std::string failure = stream_ahead(file, chunk);
    if (!failure.empty()) {
      result = std::unexpected(WorkbookError{"the part " + key + " is damaged: " + failure});
    }
    zip_fclose(file);
    return result;
  }
  std::vector<char> buffer(1 << 16);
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
