#pragma once

// One request of the command protocol, in 94 kinds. Everything a page, a desk on the LAN
// or the importer asks of a database is one `Command`, handed to a command handler that
// answers with a `Response` or a `CommandError`.
//
// JSON: {"command":"<kind>","args":{record}}; "args" is never written for the thirteen
// kinds without arguments. Read with the two members in either order (arguments that
// come first are held until the kind is known), unknown members skipped, a unit kind's
// "args" missing or null, the kind also as {"<kind>":null}, or the whole as the array
// ["<kind>",args]. Every argument record is an object only and writes all its members in
// order, an absent optional as null. Reading, writing, counting and every per-kind fact
// (permission, oldest release, engine flags, answering response) derive from the one
// table below.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvan/core/designs/apps.hpp"
#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/macros.hpp"
#include "orvan/core/designs/styles.hpp"
#include "orvan/core/field_type.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/held.hpp"
#include "orvan/core/protocol/need.hpp"
#include "orvan/core/protocol/new_field.hpp"
#include "orvan/core/protocol/releases.hpp"
#include "orvan/core/records/args.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/schema/field_default.hpp"
#include "orvan/core/schema/highlight.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/storage/relationship.hpp"
#include "orvan/core/users/field_access.hpp"
#include "orvan/core/users/secret.hpp"
#include "orvan/core/value.hpp"

// The command kinds in their fixed, visible order (the index is the kind's number):
//   X(kind, Variant, need, since, engine flags, notice after success, answering response)
// need: the `Need::Level`; Read and Change take the table from the arguments.
// since: r141 / r150 / r160 fixed, or `rules` / `crosstab` worked out from the arguments.
// engine flags: W writes (held back by maintenance), P prunes the history daily,
//   C changes the file (its log is checkpointed by the connection as it grows); `_` none.
//   Deleting a kept report or query needs no table right, but it changes a design, which
//   maintenance holds back like any other.
// notice: the notice the engine raises after any success (`schema_changed`,
//   `people_changed`), or `none`.
#define ORVAN_COMMAND_TABLE(X)                                                                \
  X(ping, Ping, Nothing, r141, _, none, pong)                                                 \
  X(describe_database, DescribeDatabase, Nothing, r141, _, none, database)                    \
  X(rename_database, RenameDatabase, Schema, r141, WPC, none, done)                           \
  X(list_tables, ListTables, Nothing, r141, _, none, tables)                                  \
  X(describe_table, DescribeTable, Read, r141, _, none, table)                                \
  X(create_table, CreateTable, Schema, r141, WPC, schema_changed, table)                      \
  X(add_field, AddField, Schema, r141, WPC, schema_changed, table)                            \
  X(drop_field, DropField, Schema, r141, WPC, schema_changed, table)                          \
  X(check_formula, CheckFormula, Read, r141, _, none, formula)                                \
  X(add_unique_together, AddUniqueTogether, Schema, r141, WPC, schema_changed, table)         \
  X(drop_unique_together, DropUniqueTogether, Schema, r141, WPC, schema_changed, table)       \
  X(set_field_unique, SetFieldUnique, Schema, r141, WPC, schema_changed, table)               \
  X(clear_field_unique, ClearFieldUnique, Schema, r150, WPC, schema_changed, table)           \
  X(set_field_required, SetFieldRequired, Schema, r150, WPC, schema_changed, table)           \
  X(set_field_rules, SetFieldRules, Schema, rules, WPC, schema_changed, table)                \
  X(set_field_formatting, SetFieldFormatting, Schema, r141, WPC, schema_changed, table)       \
  X(set_field_default, SetFieldDefault, Schema, r141, WPC, schema_changed, table)             \
  X(drop_table, DropTable, Schema, r141, WPC, schema_changed, done)                           \
  X(rename_table, RenameTable, Schema, r141, WPC, schema_changed, table)                      \
  X(set_table_folder, SetTableFolder, Schema, r141, WPC, schema_changed, table)               \
  X(list_apps, ListApps, Nothing, r141, _, none, apps)                                        \
  X(save_app, SaveApp, Schema, r141, WPC, schema_changed, apps)                               \
  X(delete_app, DeleteApp, Schema, r141, WPC, schema_changed, apps)                           \
  X(reorder_apps, ReorderApps, Schema, r141, WPC, schema_changed, apps)                       \
  X(rename_field, RenameField, Schema, r141, WPC, schema_changed, table)                      \
  X(field_usage, FieldUsage, Read, r141, _, none, usage)                                      \
  X(reorder_fields, ReorderFields, Schema, r141, WPC, schema_changed, table)                  \
  X(check_field_type, CheckFieldType, SchemaCheck, r141, _, none, conversion)                 \
  X(change_field_type, ChangeFieldType, Schema, r141, WPC, schema_changed, conversion)        \
  X(export_csv, ExportCsv, Read, r141, _, none, exported)                                     \
  X(export_csv_text, ExportCsvText, Read, r141, _, none, csv_text)                            \
  X(query_rows, QueryRows, Read, r141, _, none, rows)                                         \
  X(found_ids, FoundIds, Read, r141, _, none, ids)                                            \
  X(read_records, ReadRecords, Read, r141, _, none, records)                                  \
  X(locate_record, LocateRecord, Read, r141, _, none, located)                                \
  X(list_finds, ListFinds, Read, r141, _, none, finds)                                        \
  X(save_find, SaveFind, Change, r141, WPC, none, done)                                       \
  X(delete_find, DeleteFind, Change, r141, WPC, none, done)                                   \
  X(find_usage, FindUsage, Read, r141, _, none, find_usage)                                   \
  X(list_forms, ListForms, Read, r141, _, none, forms)                                        \
  X(save_form, SaveForm, Change, r141, WPC, none, form)                                       \
  X(delete_form, DeleteForm, Change, r141, WPC, none, done)                                   \
  X(list_macros, ListMacros, Read, r141, _, none, macros)                                     \
  X(save_macro, SaveMacro, Change, r141, WPC, none, macro)                                    \
  X(delete_macro, DeleteMacro, Change, r141, WPC, none, done)                                 \
  X(macro_usage, MacroUsage, Read, r141, _, none, macro_usage)                                \
  X(list_reports, ListReports, Nothing, r141, _, none, reports)                               \
  X(save_report, SaveReport, Change, crosstab, WPC, none, report)                             \
  X(delete_report, DeleteReport, Nothing, r141, WC, none, done)                               \
  X(run_report, RunReport, Read, crosstab, _, none, ran)                                      \
  X(run_query, RunQuery, Read, r141, _, none, tabulated)                                      \
  X(list_pins, ListPins, Nothing, r141, _, none, pins)                                        \
  X(pin_report, PinReport, Nothing, r141, C, none, pins)                                      \
  X(unpin_report, UnpinReport, Nothing, r141, C, none, pins)                                  \
  X(list_queries, ListQueries, Nothing, r141, _, none, queries)                               \
  X(save_query, SaveQuery, Change, r141, WPC, none, done)                                     \
  X(delete_query, DeleteQuery, Nothing, r141, WC, none, done)                                 \
  X(query_usage, QueryUsage, Nothing, r141, _, none, query_usage)                             \
  X(pin_query, PinQuery, Nothing, r141, C, none, pins)                                        \
  X(unpin_query, UnpinQuery, Nothing, r141, C, none, pins)                                    \
  X(list_styles, ListStyles, Nothing, r141, _, none, styles)                                  \
  X(save_style, SaveStyle, Styles, r141, WPC, none, style)                                    \
  X(delete_style, DeleteStyle, Styles, r141, WPC, none, done)                                 \
  X(list_relationships, ListRelationships, Nothing, r141, _, none, relationships)             \
  X(save_relationship, SaveRelationship, Schema, r141, WPC, schema_changed, relationship)     \
  X(delete_relationship, DeleteRelationship, Schema, r141, WPC, schema_changed, done)         \
  X(related_rows, RelatedRows, Read, r141, _, none, rows)                                     \
  X(ensure_sort_index, EnsureSortIndex, Schema, r141, WPC, none, done)                        \
  X(commit_edit, CommitEdit, Change, r141, WPC, none, committed)                              \
  X(restore_deleted, RestoreDeleted, Change, r141, WPC, none, committed)                      \
  X(fill_field, FillField, Change, r141, WPC, none, filled)                                   \
  X(list_users, ListUsers, Administer, r141, _, none, users)                                  \
  X(create_user, CreateUser, Administer, r141, PC, people_changed, user_id)                   \
  X(set_password, SetPassword, Administer, r141, C, none, done)                               \
  X(set_own_password, SetOwnPassword, Nothing, r141, C, none, done)                           \
  X(set_user_active, SetUserActive, Administer, r141, C, people_changed, done)                \
  X(set_user_role, SetUserRole, Administer, r141, C, people_changed, done)                    \
  X(delete_user, DeleteUser, Administer, r141, C, people_changed, done)                       \
  X(list_roles, ListRoles, Administer, r141, _, none, roles)                                  \
  X(describe_role, DescribeRole, Administer, r141, _, none, role)                             \
  X(grant, Grant, Administer, r141, PC, people_changed, done)                                 \
  X(grant_app, GrantApp, Administer, r141, PC, people_changed, done)                          \
  X(lock_record, LockRecord, Change, r141, WPC, none, lock)                                   \
  X(unlock_record, UnlockRecord, Change, r141, WPC, none, done)                               \
  X(catch_up, CatchUp, Nothing, r141, _, none, news)                                          \
  X(enter_maintenance, EnterMaintenance, Schema, r141, WPC, none, maintenance)                \
  X(leave_maintenance, LeaveMaintenance, Schema, r141, WPC, none, maintenance)                \
  X(list_devices, ListDevices, Administer, r141, _, none, devices)                            \
  X(revoke_device, RevokeDevice, Administer, r141, C, people_changed, done)                   \
  X(record_history, RecordHistory, Read, r141, _, none, history)                              \
  X(table_history, TableHistory, Read, r141, _, none, history)                                \
  X(sign_ins, SignIns, Administer, r141, _, none, sign_ins)                                  \
  X(begin_changes, BeginChanges, Schema, r160, WPC, none, done)                               \
  X(end_changes, EndChanges, Nothing, r160, C, none, done)

namespace orvan::core {

// The argument record of each kind, its members in written order. A kind without
// arguments is an empty record. Members whose type belongs to a later part are held
// (`held::…`) until that part exists.
namespace command {

// The sixteen record kinds' records are those of the records module.

struct Ping { std::string token; bool operator==(const Ping&) const = default; };
struct DescribeDatabase { bool operator==(const DescribeDatabase&) const = default; };
struct RenameDatabase { std::string display_name; bool operator==(const RenameDatabase&) const = default; };
struct ListTables { bool operator==(const ListTables&) const = default; };
struct DescribeTable { Identifier table; bool operator==(const DescribeTable&) const = default; };
struct CreateTable {
  std::string display_name;
  std::vector<NewField> fields;
  bool operator==(const CreateTable&) const = default;
};
struct AddField { Identifier table; NewField field; bool operator==(const AddField&) const = default; };
struct DropField { Identifier table; Identifier field; bool operator==(const DropField&) const = default; };
struct CheckFormula { Identifier table; std::string formula; bool operator==(const CheckFormula&) const = default; };
struct AddUniqueTogether {
  Identifier table;
  std::vector<Identifier> fields;
  bool operator==(const AddUniqueTogether&) const = default;
};
struct DropUniqueTogether {
  Identifier table;
  std::vector<Identifier> fields;
  bool operator==(const DropUniqueTogether&) const = default;
};
struct SetFieldUnique { Identifier table; Identifier field; bool operator==(const SetFieldUnique&) const = default; };
struct ClearFieldUnique { Identifier table; Identifier field; bool operator==(const ClearFieldUnique&) const = default; };
struct SetFieldRequired {
  Identifier table;
  Identifier field;
  bool required = false;
  bool operator==(const SetFieldRequired&) const = default;
};
struct SetFieldRules {
  Identifier table;
  Identifier field;
  std::vector<Rule> rules;
  bool operator==(const SetFieldRules&) const = default;
};
struct SetFieldFormatting {
  Identifier table;
  Identifier field;
  std::vector<Highlight> formatting;
  bool operator==(const SetFieldFormatting&) const = default;
};
struct SetFieldDefault {
  Identifier table;
  Identifier field;
  std::optional<FieldDefault> default_value;
  bool operator==(const SetFieldDefault&) const = default;
};
struct DropTable { Identifier table; bool operator==(const DropTable&) const = default; };
struct RenameTable { Identifier table; std::string display_name; bool operator==(const RenameTable&) const = default; };
struct SetTableFolder {
  Identifier table;
  std::optional<std::string> folder;
  bool operator==(const SetTableFolder&) const = default;
};
struct ListApps { bool operator==(const ListApps&) const = default; };
struct SaveApp {
  App app;
  std::optional<std::string> rename_from;
  bool operator==(const SaveApp&) const = default;
};
struct DeleteApp { std::string name; bool operator==(const DeleteApp&) const = default; };
struct ReorderApps { std::vector<std::string> names; bool operator==(const ReorderApps&) const = default; };
struct RenameField {
  Identifier table;
  Identifier field;
  std::string display_name;
  bool operator==(const RenameField&) const = default;
};
struct FieldUsage { Identifier table; Identifier field; bool operator==(const FieldUsage&) const = default; };
struct ReorderFields {
  Identifier table;
  std::vector<Identifier> fields;
  bool operator==(const ReorderFields&) const = default;
};
struct CheckFieldType {
  Identifier table;
  Identifier field;
  FieldType field_type;
  std::optional<std::string> formula;
  bool keep_values = false;
  bool operator==(const CheckFieldType&) const = default;
};
struct ChangeFieldType {
  Identifier table;
  Identifier field;
  FieldType field_type;
  std::optional<std::string> formula;
  bool keep_values = false;
  bool operator==(const ChangeFieldType&) const = default;
};
using ExportCsv = args::ExportCsv;
using ExportCsvText = args::ExportCsvText;
using QueryRows = args::QueryRows;
using FoundIds = args::FoundIds;
using ReadRecords = args::ReadRecords;
using LocateRecord = args::LocateRecord;
struct ListFinds { Identifier table; bool operator==(const ListFinds&) const = default; };
struct SaveFind {
  Identifier table;
  std::string name;
  Find find;
  std::optional<std::string> rename_from;
  bool operator==(const SaveFind&) const = default;
};
struct DeleteFind { Identifier table; std::string name; bool operator==(const DeleteFind&) const = default; };
struct FindUsage { Identifier table; std::string name; bool operator==(const FindUsage&) const = default; };
struct ListForms { Identifier table; bool operator==(const ListForms&) const = default; };
struct SaveForm {
  Identifier table;
  core::Form form;
  std::optional<std::string> rename_from;
  bool operator==(const SaveForm&) const = default;
};
struct DeleteForm { Identifier table; std::string name; bool operator==(const DeleteForm&) const = default; };
struct ListMacros { Identifier table; bool operator==(const ListMacros&) const = default; };
struct SaveMacro {
  Identifier table;
  core::Macro macro;
  std::optional<std::string> rename_from;
  bool operator==(const SaveMacro&) const = default;
};
struct DeleteMacro { Identifier table; std::string name; bool operator==(const DeleteMacro&) const = default; };
struct MacroUsage { Identifier table; std::string name; bool operator==(const MacroUsage&) const = default; };
struct ListReports { bool operator==(const ListReports&) const = default; };
struct SaveReport {
  Report report;
  std::optional<std::string> folder;
  std::optional<std::string> rename_from;
  bool operator==(const SaveReport&) const = default;
};
struct DeleteReport { std::string name; bool operator==(const DeleteReport&) const = default; };
struct RunReport {
  Report report;
  std::vector<Value> answers;
  bool operator==(const RunReport&) const = default;
};
struct RunQuery { Query query; bool operator==(const RunQuery&) const = default; };
struct ListPins { bool operator==(const ListPins&) const = default; };
struct PinReport { std::string name; bool operator==(const PinReport&) const = default; };
struct UnpinReport { std::string name; bool operator==(const UnpinReport&) const = default; };
struct ListQueries { bool operator==(const ListQueries&) const = default; };
struct SaveQuery {
  std::string name;
  Query query;
  std::optional<std::string> rename_from;
  bool operator==(const SaveQuery&) const = default;
};
struct DeleteQuery { std::string name; bool operator==(const DeleteQuery&) const = default; };
struct QueryUsage { std::string name; bool operator==(const QueryUsage&) const = default; };
struct PinQuery { std::string name; bool operator==(const PinQuery&) const = default; };
struct UnpinQuery { std::string name; bool operator==(const UnpinQuery&) const = default; };
struct ListStyles { bool operator==(const ListStyles&) const = default; };
struct SaveStyle {
  core::Style style;
  std::optional<std::string> rename_from;
  bool operator==(const SaveStyle&) const = default;
};
struct DeleteStyle { std::string name; bool operator==(const DeleteStyle&) const = default; };
struct ListRelationships { bool operator==(const ListRelationships&) const = default; };
struct SaveRelationship {
  core::Relationship relationship;
  bool operator==(const SaveRelationship&) const = default;
};
struct DeleteRelationship {
  std::string name;
  bool take_dependants = false;
  bool operator==(const DeleteRelationship&) const = default;
};
using RelatedRows = args::RelatedRows;
using EnsureSortIndex = args::EnsureSortIndex;
using CommitEdit = args::CommitEdit;
using RestoreDeleted = args::RestoreDeleted;
using FillField = args::FillField;
struct ListUsers { bool operator==(const ListUsers&) const = default; };
struct CreateUser {
  std::string login;
  std::string display_name;
  Secret password;
  std::string role;
  bool operator==(const CreateUser&) const = default;
};
struct SetPassword {
  std::int64_t user_id = 0;
  Secret password;
  bool operator==(const SetPassword&) const = default;
};
struct SetOwnPassword {
  Secret current;
  Secret password;
  bool operator==(const SetOwnPassword&) const = default;
};
struct SetUserActive {
  std::int64_t user_id = 0;
  bool active = false;
  bool operator==(const SetUserActive&) const = default;
};
struct SetUserRole {
  std::int64_t user_id = 0;
  std::string role;
  bool operator==(const SetUserRole&) const = default;
};
struct DeleteUser { std::int64_t user_id = 0; bool operator==(const DeleteUser&) const = default; };
struct ListRoles { bool operator==(const ListRoles&) const = default; };
struct DescribeRole { std::string role; bool operator==(const DescribeRole&) const = default; };
struct Grant {
  std::string role;
  Identifier table;
  TablePermissions permissions;
  std::optional<std::string> filter;
  FieldAccessMap field_access;
  bool operator==(const Grant&) const = default;
};
struct GrantApp {
  std::string role;
  std::string app;
  TablePermissions permissions;
  bool operator==(const GrantApp&) const = default;
};
using LockRecord = args::LockRecord;
using UnlockRecord = args::UnlockRecord;
using CatchUp = args::CatchUp;
struct EnterMaintenance { bool force = false; bool operator==(const EnterMaintenance&) const = default; };
struct LeaveMaintenance { bool operator==(const LeaveMaintenance&) const = default; };
struct ListDevices { bool operator==(const ListDevices&) const = default; };
struct RevokeDevice { std::int64_t device_id = 0; bool operator==(const RevokeDevice&) const = default; };
using RecordHistory = args::RecordHistory;
using TableHistory = args::TableHistory;
struct SignIns {
  std::optional<std::string> since;
  std::uint32_t page = 0;
  bool operator==(const SignIns&) const = default;
};
struct BeginChanges { bool operator==(const BeginChanges&) const = default; };
struct EndChanges { bool keep = false; bool operator==(const EndChanges&) const = default; };

// The kinds in table order, as a list of types.
template <class... Ks>
struct KindList {};

namespace detail {
template <class Ignored, class... Ks>
struct ListOf {
  using type = KindList<Ks...>;
};
template <class A, class... Ks>
constexpr std::size_t index_in(KindList<Ks...>) {
  constexpr bool same[] = {std::is_same_v<A, Ks>...};
  for (std::size_t i = 0; i < sizeof...(Ks); ++i) {
    if (same[i]) return i;
  }
  return sizeof...(Ks);
}
template <std::size_t I, class... Ks>
auto type_in(KindList<Ks...>) -> std::tuple_element_t<I, std::tuple<Ks...>>;
template <class... Ks>
constexpr std::size_t size_in(KindList<Ks...>) {
  return std::max({sizeof(Ks)...});
}
template <class... Ks>
constexpr std::size_t align_in(KindList<Ks...>) {
  return std::max({alignof(Ks)...});
}
}  // namespace detail

#define ORVAN_COMMAND_ALTERNATIVE(word, Name, ...) , command::Name
using Kinds = detail::ListOf<void ORVAN_COMMAND_TABLE(ORVAN_COMMAND_ALTERNATIVE)>::type;
#undef ORVAN_COMMAND_ALTERNATIVE

// The number of kind A; the kind count when A is no kind.
template <class A>
inline constexpr std::size_t index_of = detail::index_in<A>(Kinds{});
// The kind of number I.
template <std::size_t I>
using type_at = decltype(detail::type_in<I>(Kinds{}));
template <class A>
concept Kind = index_of<A> < 94;

inline constexpr std::size_t storage_size = detail::size_in(Kinds{});
inline constexpr std::size_t storage_align = detail::align_in(Kinds{});

}  // namespace command

inline constexpr std::size_t command_kind_count = 94;
static_assert(command::index_of<command::EndChanges> == command_kind_count - 1);

// What the engine does around a kind's own step after it succeeds.
enum class NoticeAfter : std::uint8_t { none, schema_changed, people_changed };

// The facts of one kind, as the table states them.
struct CommandFacts {
  std::string_view word;  // "list_tables": the JSON name
  std::string_view name;  // "ListTables": the variant name in refusals
  bool unit = false;      // carries no arguments
  Need::Level need = Need::Level::Nothing;
  bool writes = false;       // held back while someone else holds maintenance
  bool prunes = false;       // runs the daily history prune first
  bool checkpoints = false;  // changes the file, so adds to the write-ahead log
  NoticeAfter notice = NoticeAfter::none;
  std::size_t answer = 0;  // the index of the `Response` kind that answers it
};

// The 94 kinds' facts in table order.
std::span<const CommandFacts> command_table();
// The kind named `word` exactly, if any.
std::optional<std::size_t> command_kind(std::string_view word);

// A command owns its argument record outright. It is a tagged union of the 94 records,
// built by hand rather than as a std::variant: the standard one costs compile time that
// grows with the square of the number of kinds.
class Command {
 public:
  Command();  // ping with an empty token
  template <command::Kind A>
  Command(A args) : index_(static_cast<std::uint8_t>(command::index_of<A>)) {
    ::new (static_cast<void*>(storage_)) A(std::move(args));
  }
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();

  // The kind's number in table order.
  std::size_t index() const { return index_; }
  const CommandFacts& facts() const { return command_table()[index()]; }
  std::string_view word() const { return facts().word; }

  template <command::Kind A>
  bool is() const {
    return index_ == command::index_of<A>;
  }
  template <command::Kind A>
  const A* get_if() const {
    return is<A>() ? std::launder(reinterpret_cast<const A*>(storage_)) : nullptr;
  }
  template <command::Kind A>
  A* get_if() {
    return is<A>() ? std::launder(reinterpret_cast<A*>(storage_)) : nullptr;
  }

  // Calls `f` with the argument record (`const command::X&`); every kind's call must
  // give the same type.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
      using R = decltype(f(std::declval<const command::type_at<0>&>()));
      using Call = R (*)(F&, const std::byte*);
      static constexpr Call calls[] = {+[](F& g, const std::byte* p) -> R {
        return g(*std::launder(reinterpret_cast<const command::type_at<I>*>(p)));
      }...};
      return calls[index_](f, storage_);
    }(std::make_index_sequence<command_kind_count>{});
  }

  // The permission the caller must hold: the kind's level, with the table of the
  // arguments for Read and Change (of the report or query for the two report and two
  // query kinds that carry one).
  Need required_permission() const;
  // The oldest release that can carry the command out.
  Release since() const;

  friend bool operator==(const Command& a, const Command& b);

 private:
  std::uint8_t index_;
  alignas(command::storage_align) std::byte storage_[command::storage_size];
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Command> {
  static Read read(Input& in, const Token& t, core::Command& out);
  static void write(Writer& w, const core::Command& v);
};

}  // namespace orvan::json
