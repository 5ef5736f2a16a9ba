#pragma once

// The moments an open local database can be taken back to: its local snapshots and their
// offsite copies merged into one list, newest first, each with its age in calendar days;
// one of them examined before anything changes (an offsite-only copy fetched beside the
// snapshots first, through a temporary file whose size must be the listed one, as
// "{stem}-fetched-{stamp}.crv"), and staged for the next opening.
//
// Nothing is cached: every call lists the folder (and the store) afresh. The live database
// is only read, through short read-only connections of its own beside the engine's.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/app/backup/inspection.hpp"
#include "orvan/app/backup/policy.hpp"
#include "orvan/app/backup/status.hpp"
#include "orvan/app/base/path_json.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tag_table.hpp"

namespace orvan::app::backup {

// A local date and wall-clock time to the second, read from a stamp.
struct Moment {
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  bool operator==(const Moment&) const = default;

  // YYYYMMDD-HHMMSS, or that and a clash suffix of three bytes which is not looked at.
  // The day is not judged against the month.
  static std::optional<Moment> parse(std::string_view text);
  // Days from 1970-01-01 to the date, proleptic Gregorian.
  std::int64_t day_number() const;
};

struct RestorePoint {
  std::string stamp;
  Moment at;
  std::int64_t days_ago = 0;  // negative for a stamp after today
  std::uint64_t bytes = 0;    // the local copy's size when there is one
  std::optional<std::filesystem::path> on_this_computer;
  std::optional<std::string> off_machine;  // the offsite key
  bool operator==(const RestorePoint&) const = default;
};

struct RestoreList {
  std::vector<RestorePoint> points;  // newest first
  std::optional<std::string> off_machine;
  std::optional<std::string> off_machine_error;
  std::optional<PendingRestore> pending;
  // The databases earlier restores set aside, newest first: kept, never deleted, and opened
  // from the restore screen.
  std::vector<ReplacedCopy> replaced;
  bool operator==(const RestoreList&) const = default;
};

namespace restore_warning {
struct Damaged {
  std::vector<core::Violation> problems;
  bool operator==(const Damaged&) const = default;
};
struct CameFromOffMachine {
  std::string store;
  bool operator==(const CameFromOffMachine&) const = default;
};
struct DevicesChange {
  std::uint64_t in_backup = 0;
  std::uint64_t now = 0;
  bool operator==(const DevicesChange&) const = default;
};
struct NotTheNewest {
  std::uint64_t newer = 0;
  bool operator==(const NotTheNewest&) const = default;
};
struct RowsLost {
  std::int64_t now = 0;
  std::int64_t in_backup = 0;
  bool operator==(const RowsLost&) const = default;
};
// The copy carries another database's identity: it was not made of this database.
struct OtherDatabase {
  std::optional<std::string> in_backup;
  std::optional<std::string> now;
  bool operator==(const OtherDatabase&) const = default;
};
}  // namespace restore_warning

using RestoreWarning =
    std::variant<restore_warning::Damaged, restore_warning::CameFromOffMachine, restore_warning::DevicesChange,
                 restore_warning::NotTheNewest, restore_warning::RowsLost, restore_warning::OtherDatabase>;

struct RestoreChoice {
  RestorePoint point;
  std::filesystem::path file;  // the local file inspected
  BackupReport report;
  // In the order raised: CameFromOffMachine, Damaged, NotTheNewest, RowsLost,
  // DevicesChange, OtherDatabase; each at most once.
  std::vector<RestoreWarning> warnings;
  bool can_restore = false;  // no blocking problem
};

// "{stem}-fetched-{stamp}.crv" in the snapshot folder.
std::filesystem::path fetched_path(const BackupPolicy& policy, const std::filesystem::path& database,
                                   std::string_view stamp);

// `now` is a stamp of the local time; one that does not read makes every `days_ago` 0.
std::expected<RestoreList, BackupError> restore_points(const std::filesystem::path& database,
                                                       const BackupPolicy& policy, std::string_view now);
// The bytes done are those of the download of an offsite-only point, then the inspection;
// a stop ends it as `stopped()`, removing a copy fetched for it.
std::expected<RestoreChoice, BackupError> examine(const std::filesystem::path& database, const BackupPolicy& policy,
                                                  std::string_view now, std::string_view stamp,
                                                  const Progress& progress = {});
// Deletes every fetched copy of the database; the paths deleted, or the first failure.
std::expected<std::vector<std::filesystem::path>, BackupError> discard_fetched(const BackupPolicy& policy,
                                                                               const std::filesystem::path& database);

// Inspects `source` and stages it for the next opening of `database`, refusing a file
// that cannot be inspected or has a blocking problem with nothing changed.
std::expected<PendingRestore, BackupError> stage_restore(const std::filesystem::path& database,
                                                         const std::filesystem::path& source);

// The restore points of one open local database, for one command.
class RestoreSession {
 public:
  RestoreSession(std::filesystem::path path, BackupPolicy policy)
      : path_(std::move(path)), policy_(std::move(policy)) {}

  // The local time as SQLite on the database sees it; "00000000-000000" when unknown.
  std::string now() const;
  std::expected<RestoreList, BackupError> list() const;
  std::expected<RestoreChoice, BackupError> examine(std::string_view stamp, const Progress& progress = {}) const;
  // Examines the point again and copies its file beside the database: the bytes done are
  // the inspection's and then the copy's, of twice the file's size. A stop leaves no part of
  // the copy and an earlier staged restore as it was.
  std::expected<PendingRestore, BackupError> stage(std::string_view stamp, const Progress& progress = {}) const;
  std::expected<void, BackupError> cancel() const;

 private:
  std::filesystem::path path_;
  BackupPolicy policy_;
};

}  // namespace orvan::app::backup

namespace orvan::json {

// A path that may be absent: null, or the path as `PathText` writes it.
struct OptionalPathText {
  static Read read(Input& in, const Token& t, std::optional<std::filesystem::path>& out);
  static void write(Writer& w, const std::optional<std::filesystem::path>& v);
};

template <>
struct Describe<app::backup::Moment> {
  using M = app::backup::Moment;
  static constexpr std::string_view expecting = "struct Moment";
  static constexpr auto members =
      std::make_tuple(required("year", &M::year), required("month", &M::month), required("day", &M::day),
                      required("hour", &M::hour), required("minute", &M::minute), required("second", &M::second));
};

template <>
struct Describe<app::backup::RestorePoint> {
  using P = app::backup::RestorePoint;
  static constexpr std::string_view expecting = "struct RestorePoint";
  static constexpr auto members = std::make_tuple(
      required("stamp", &P::stamp), required("at", &P::at), required("days_ago", &P::days_ago),
      required("bytes", &P::bytes), optional<OptionalPathText>("on_this_computer", &P::on_this_computer),
      optional("off_machine", &P::off_machine));
};

template <>
struct Describe<app::backup::RestoreList> {
  using L = app::backup::RestoreList;
  static constexpr std::string_view expecting = "struct RestoreList";
  static constexpr auto members =
      std::make_tuple(required("points", &L::points), optional("off_machine", &L::off_machine),
                      optional("off_machine_error", &L::off_machine_error), optional("pending", &L::pending),
                      required("replaced", &L::replaced));
};

template <>
struct Describe<app::backup::restore_warning::Damaged> {
  static constexpr std::string_view expecting = "struct variant RestoreWarning::Damaged";
  static constexpr auto members =
      std::make_tuple(required("problems", &app::backup::restore_warning::Damaged::problems));
};
template <>
struct Describe<app::backup::restore_warning::CameFromOffMachine> {
  static constexpr std::string_view expecting = "struct variant RestoreWarning::CameFromOffMachine";
  static constexpr auto members =
      std::make_tuple(required("store", &app::backup::restore_warning::CameFromOffMachine::store));
};
template <>
struct Describe<app::backup::restore_warning::DevicesChange> {
  static constexpr std::string_view expecting = "struct variant RestoreWarning::DevicesChange";
  static constexpr auto members = std::make_tuple(
      required("in_backup", &app::backup::restore_warning::DevicesChange::in_backup),
      required("now", &app::backup::restore_warning::DevicesChange::now));
};
template <>
struct Describe<app::backup::restore_warning::NotTheNewest> {
  static constexpr std::string_view expecting = "struct variant RestoreWarning::NotTheNewest";
  static constexpr auto members =
      std::make_tuple(required("newer", &app::backup::restore_warning::NotTheNewest::newer));
};
template <>
struct Describe<app::backup::restore_warning::RowsLost> {
  static constexpr std::string_view expecting = "struct variant RestoreWarning::RowsLost";
  static constexpr auto members =
      std::make_tuple(required("now", &app::backup::restore_warning::RowsLost::now),
                      required("in_backup", &app::backup::restore_warning::RowsLost::in_backup));
};
template <>
struct Describe<app::backup::restore_warning::OtherDatabase> {
  static constexpr std::string_view expecting = "struct variant RestoreWarning::OtherDatabase";
  static constexpr auto members = std::make_tuple(
      optional("in_backup", &app::backup::restore_warning::OtherDatabase::in_backup),
      optional("now", &app::backup::restore_warning::OtherDatabase::now));
};

// Tagged by "kind", the variant's own name.
struct RestoreWarningTagging {
  using Type = app::backup::RestoreWarning;
  static constexpr std::string_view enum_name = "RestoreWarning";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<Variant, 6> variants{{
      {"Damaged", "Damaged", false},
      {"CameFromOffMachine", "CameFromOffMachine", false},
      {"DevicesChange", "DevicesChange", false},
      {"NotTheNewest", "NotTheNewest", false},
      {"RowsLost", "RowsLost", false},
      {"OtherDatabase", "OtherDatabase", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out);
  }
  static void write_members(Writer& w, const Type& v) { write_alternative_members(w, v); }
};

template <>
struct Codec<app::backup::RestoreWarning> : Internal<RestoreWarningTagging> {};

template <>
struct Describe<app::backup::RestoreChoice> {
  using C = app::backup::RestoreChoice;
  static constexpr std::string_view expecting = "struct RestoreChoice";
  static constexpr auto members =
      std::make_tuple(required("point", &C::point), required<PathText>("file", &C::file),
                      required("report", &C::report), required("warnings", &C::warnings),
                      required("can_restore", &C::can_restore));
};

}  // namespace orvan::json
