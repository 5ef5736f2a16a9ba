/*
 * Lists a folder for import: the tables, each with its memo file, the subfolders, and the files
 * left out, grouped by reason. folder() walks the directory first, then sorts, gathers the stems
 * and pairs memo files, and only then judges each file, since that judgement asks which other
 * files are there. Failing to open or walk the folder fails the whole listing; an entry whose kind
 * or size cannot be asked is merely left out.
 */
#include "orvan/app/import/folder.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>

#include "orvan/import/dbf.hpp"
#include "orvan/core/formula/letters.hpp"
#include "orvan/app/import/source.hpp"
#include "orvan/core/json/words.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/import/words.hpp"

namespace orvan::app::import {

namespace {

namespace fs = std::filesystem;

// A regular file of the folder.
struct Found {
  std::string name;
  fs::path path;
  std::uint64_t size = 0;
  // Set when lib::is_own_file denies the file to the folder. Such a file becomes neither a table
  // nor a memo.
  bool linked_out = false;
};

ImportServiceError unreadable_folder(const fs::path& folder) {
  return import_service_error::Importer{
      lib::words::refusal(lib::words::folder_unreadable(core::path_text(folder)))};
}

// The part before the last ".", lowered; the whole name when it has none.
std::string stem_of(std::string_view name) {
  // Orders.2024.DBF gives orders.2024; lowering lets KUNDEN.DBF find kunden.dbt.
  const std::size_t dot = name.rfind('.');
  return core::formula::lowered(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The extension as this listing reads it: none for hidden names, names without a dot and
// the thumbnail caches of Windows, which end in .db like a Paradox table.
std::optional<std::string> listing_extension(std::string_view name) {
  if (name.empty() || name.front() == '.') return std::nullopt;
  const std::string lowered = core::formula::lowered(name);
  if (lowered == "thumbs.db" || lowered == "ehthumbs.db") return std::nullopt;
  return lower_extension(name);
}

// Lower case only, so the extension must be lowered before it comes here.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The companion files of a Paradox table: secondary indexes (x01, y0a, xg0, yg9 …),
// validity and family files.
bool paradox_companion(std::string_view e) {
  if (e == "val" || e == "fam") return true;
  if (e.size() != 3 || (e[0] != 'x' && e[0] != 'y')) return false;
  if (is_hex(e[1]) && is_hex(e[2])) return true;
  return e[1] == 'g' && e[2] >= '0' && e[2] <= '9';
}

bool one_of(std::string_view e, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

}  // namespace

bool name_before(std::string_view a, std::string_view b) {
  const std::string la = core::formula::lowered(a);
  const std::string lb = core::formula::lowered(b);
  // UTF-8 bytes compare in code point order.
  if (la != lb) return la < lb;
  // Names that differ only in case still get a fixed order: A.dbf comes before a.dbf, whatever
  // order the directory gave them in.
  return a < b;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::expected<FolderListing, ImportServiceError> folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(unreadable_folder(folder));

  FolderListing listing;
  listing.folder = core::path_text(folder);
  std::map<LeftOutReason, std::vector<std::string>> left;
  std::vector<Found> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(unreadable_folder(folder));
    const fs::path path = it->path();
    const std::string raw = path.filename().native();
    // A name that is not UTF-8 is only reported, in a lossy form that may not lead back to the
    // file, so it must not get as far as the tables.
    if (!orvan::is_utf8(raw)) {
      left[LeftOutReason::unreadable_name].push_back(core::lossy_text(raw));
      continue;
    }
    std::error_code kind_ec;
    // Follows links, so a link to a folder is listed as a folder, and a broken link ends up under
    // `other`.
    const fs::file_status status = fs::status(path, kind_ec);
    if (!kind_ec && fs::is_directory(status)) {
      listing.folders.push_back(raw);
      continue;
    }
    if (kind_ec || !fs::is_regular_file(status)) {
      left[LeftOutReason::other].push_back(raw);
      continue;
    }
    std::error_code size_ec;
    const std::uintmax_t size = fs::file_size(path, size_ec);
    if (size_ec) {
      left[LeftOutReason::other].push_back(raw);
      continue;
    }
    found.push_back({raw, path, size, !lib::is_own_file(path, folder)});
  }
  // A failed increment turns the iterator into the end one and so leaves the loop. Without this
  // test a listing cut short would pass for a whole one.
  if (ec) return std::unexpected(unreadable_folder(folder));

  // Must come before the pairing below, which picks the first or last memo file by this order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return name_before(a.name, b.name); });
  std::stable_sort(listing.folders.begin(), listing.folders.end(), name_before);

  std::set<std::string> dbase_stems, paradox_stems;
  for (const Found& f : found) {
    const auto e = listing_extension(f.name);
    if (e == "dbf" && !f.linked_out) dbase_stems.insert(stem_of(f.name));
    if (e == "db") paradox_stems.insert(stem_of(f.name));
  }
  // The memo file of a stem: its first .dbt, else its last .fpt, in sorted order.
  std::map<std::string, std::string> memo_of;
  {
    std::map<std::string, std::string> last_fpt;
    for (const Found& f : found) {
      if (f.linked_out) continue;
      const auto e = listing_extension(f.name);
      if (e == "dbt") memo_of.emplace(stem_of(f.name), f.name);
      if (e == "fpt") last_fpt[stem_of(f.name)] = f.name;
    }
    // emplace leaves a stem that has a .dbt as it is. Of a.DBT, a.dbt and a.fpt the memo is a.DBT,
    // and the other two are reported as unused if a.dbf is there.
    for (auto& [stem, name] : last_fpt) memo_of.emplace(stem, std::move(name));
  }

  for (const Found& f : found) {
    const auto e = listing_extension(f.name);
    const std::string stem = stem_of(f.name);
    auto leave = [&](LeftOutReason why) { left[why].push_back(f.name); };
    if (!e) {
      leave(LeftOutReason::other);
    } else if (*e == "dbf") {
      if (f.linked_out) {
        leave(LeftOutReason::linked_out);
      } else {
        auto memo = memo_of.find(stem);
        listing.tables.push_back(
            {core::path_text(f.path), f.name,
             memo == memo_of.end() ? std::nullopt : std::optional<std::string>(memo->second),
             f.size});
      }
    } else if (*e == "dbt" || *e == "fpt") {
      // at() finds an entry here, as each memo file that is not linked out gave its stem a place
      // in memo_of. The memo in use matches no branch, since its table names it.
      if (f.linked_out)
        leave(LeftOutReason::linked_out);
      else if (!dbase_stems.contains(stem))
        leave(LeftOutReason::orphan_memo);
      else if (memo_of.at(stem) != f.name)
        leave(LeftOutReason::unused_memo);
    } else if (one_of(*e, {"apr", "vew"})) {
      leave(LeftOutReason::approach_view);
    } else if (one_of(*e, {"db", "px", "mb", "tv"})) {
      leave(LeftOutReason::paradox);
    } else if (paradox_companion(*e)) {
      // The extension alone proves little: orders.x01 counts as Paradox only if there is an
      // orders.db beside it.
      leave(paradox_stems.contains(stem) ? LeftOutReason::paradox : LeftOutReason::other);
    } else if (one_of(*e, {"adx", "mdx", "ndx", "cdx", "idx", "ntx"})) {
      leave(LeftOutReason::index);
    } else {
      leave(LeftOutReason::other);
    }
  }
  for (auto& [reason, files] : left) {
    std::stable_sort(files.begin(), files.end(), name_before);
    listing.left_out.push_back({reason, std::move(files)});
  }
  return listing;
}

}  // namespace orvan::app::import
