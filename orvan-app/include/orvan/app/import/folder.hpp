#pragma once

// A folder of an old desktop database listed for import: every dBase table in it with its
// memo file and size, every other file sorted into the reason it is not offered, and the
// names of the subfolders. Only the folder's own entries are read: no subfolder is
// entered and no file is opened.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/app/import/error.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/words.hpp"

namespace orvan::app::import {

// Why a file is not offered; `FolderListing::left_out` follows this order.
enum class LeftOutReason {
  approach_view,    // Lotus Approach view files: forms, reports and joins, no records
  paradox,          // Paradox tables and their companion files
  index,            // dBase-family index files
  orphan_memo,      // a memo file without its dBase table
  unused_memo,      // a memo file beside a table that uses another one
  linked_out,       // a table or memo file that is a link to outside the folder
  unreadable_name,  // a name that is not UTF-8 (shown with the bytes replaced)
  other,
};

struct FolderTable {
  std::string path;
  std::string name;
  std::optional<std::string> memo;  // the memo file's name, in the same folder
  std::uint64_t size = 0;
  bool operator==(const FolderTable&) const = default;
};

struct LeftOut {
  LeftOutReason reason = LeftOutReason::other;
  std::vector<std::string> files;
  bool operator==(const LeftOut&) const = default;
};

struct FolderListing {
  std::string folder;
  std::vector<FolderTable> tables;
  std::vector<LeftOut> left_out;  // only the reasons that have files
  std::vector<std::string> folders;
  bool operator==(const FolderListing&) const = default;
};

// The listing of `folder`; the refusal `folder_unreadable` when the folder or one of its
// entries cannot be read.
std::expected<FolderListing, ImportServiceError> folder(const std::filesystem::path& folder);

// Whether the path names an existing directory, links followed; false on any error.
bool is_folder(const std::filesystem::path& path);

// The order of every list of names here: by the names' lower-case forms (full Unicode
// lowering) in code point order, then by the names themselves.
bool name_before(std::string_view a, std::string_view b);

}  // namespace orvan::app::import

namespace orvan::json {

template <>
struct Words<app::import::LeftOutReason> {
  static constexpr std::string_view name = "LeftOutReason";
  static constexpr std::string_view expecting = "enum LeftOutReason";
  static constexpr std::array<std::string_view, 8> words{
      "approach_view", "paradox",    "index",           "orphan_memo",
      "unused_memo",   "linked_out", "unreadable_name", "other"};
};

template <>
struct Describe<app::import::FolderTable> {
  static constexpr std::string_view expecting = "struct FolderTable";
  static constexpr auto members =
      std::make_tuple(required("path", &app::import::FolderTable::path),
                      required("name", &app::import::FolderTable::name),
                      optional("memo", &app::import::FolderTable::memo),
                      required("size", &app::import::FolderTable::size));
};

template <>
struct Describe<app::import::LeftOut> {
  static constexpr std::string_view expecting = "struct LeftOut";
  static constexpr auto members = std::make_tuple(required("reason", &app::import::LeftOut::reason),
                                                  required("files", &app::import::LeftOut::files));
};

template <>
struct Describe<app::import::FolderListing> {
  static constexpr std::string_view expecting = "struct FolderListing";
  static constexpr auto members =
      std::make_tuple(required("folder", &app::import::FolderListing::folder),
                      required("tables", &app::import::FolderListing::tables),
                      required("left_out", &app::import::FolderListing::left_out),
                      required("folders", &app::import::FolderListing::folders));
};

}  // namespace orvan::json
