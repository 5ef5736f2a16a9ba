#pragma once

// The working database of one update's check or run: a file of its own in the temporary
// folder (TMPDIR, else the system's), never the user's database, with a small page cache
// and no journal, inside one transaction that is never committed. What an update learns
// per record and per row goes there so that its memory does not grow with the table or
// the file. The file is deleted when the scratch is dropped: after the check or the run,
// on a failure and on a stop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "orvan/core/storage/statement.hpp"
#include "orvan/import/import_error.hpp"

namespace orvan::import::update {

// Pages SQLite keeps in memory for the scratch, in KiB.
inline constexpr int scratch_cache_kib = 8192;

class Scratch {
 public:
  // A fresh, empty working file; refused with "import.update.scratchFailed" when the
  // temporary folder is missing or it cannot be written.
  static std::expected<Scratch, ImportError> open();

  Scratch(Scratch&&) noexcept;
  Scratch& operator=(Scratch&&) noexcept;
  ~Scratch();

  const std::filesystem::path& path() const;
  // A statement of the scratch, prepared once and kept for the next call.
  std::expected<core::Statement, ImportError> statement(std::string_view sql) const;
  // A statement prepared once and kept in `slot` for the scratch's life, for work done
  // once a row; reset before it is given.
  std::expected<core::Statement*, ImportError> kept(std::size_t slot, std::string_view sql) const;
  // Runs SQL text without parameters.
  std::expected<void, ImportError> execute(std::string_view sql) const;
  // The refusal for a failure of the scratch.
  ImportError failed() const;

 private:
  struct Held;
  explicit Scratch(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace orvan::import::update
