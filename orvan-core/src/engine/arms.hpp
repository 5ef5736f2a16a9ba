/*
 * Picks at compile time the step that carries out a command, and gives the steps shared ways to
 * report failure and to check rights on saved designs. Arms holds no state: a step is handed the
 * engine and the caller, and gives back an Answer holding a response or a CommandError. Storage
 * and engine errors both reach that form through failed. For pins the order is fixed: find the
 * design's table, ask the right, change the board, then pass the board through the engine for this
 * caller.
 */
#pragma once

// The steps of the command kinds, one overload per kind that is built; every other kind
// falls to the template, which answers that this build cannot carry it out yet. The
// pipeline in engine.cpp reaches them through `Command::visit`. Internal to the engine.

#include <fmt/core.h>

#include "orvan/core/engine/engine.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::core {

// A storage failure as the command's answer.
inline std::unexpected<CommandError> failed(DbError error) {
  // The bare std::unexpected converts to any std::expected whose error is a CommandError, so the
  // same `return failed(...)` serves functions returning an Answer and functions returning a
  // Check.
  return std::unexpected(to_command_error(std::move(error)));
}
// For an error that is already a CommandError, so callers write the same thing for either kind:
// repinned sends its rights refusal here and its board failure to the overload above.
inline std::unexpected<CommandError> failed(CommandError error) {
  return std::unexpected(std::move(error));
}

// A saved query or report names no table in its command: the caller's right `level` is
// asked on the table the stored design names, when there is one.
using StoredTable = Checked<std::optional<Identifier>> (Engine::*)(std::string_view);
// Ends in one of three ways: a failed lookup is passed on as it is, a design with no table
// succeeds without any right being asked, and otherwise the engine's verdict on `level` for that
// table is the result.
inline Check on_stored(Engine& e, const Caller& c, StoredTable table_of, std::string_view name,
                       Need::Level level) {
  // The member pointer lets one body serve different kinds of design. The brackets are needed
  // because a call binds tighter than `.*`.
  auto table = (e.*table_of)(name);
  if (!table) return std::unexpected(std::move(table.error()));
  // Two layers: `*table` is the optional inside the checked result, and `**table` below is the
  // identifier, which exists only past this line.
  if (!*table) return {};
  return e.authorise_need(c.user_id, c.at_host, Need{level, std::move(**table)});
}

// Pins or unpins the saved design `name` for a caller who may read its table.
inline Answer repinned(Engine& e, const Caller& c, StoredTable table_of, const std::string& name,
                       DbResult<PinBoard> (*change)(Database&, std::string_view)) {
  // Asked before `change` runs, so a refused caller leaves the pins as they were.
  if (Check ok = on_stored(e, c, table_of, name, Need::Level::Read); !ok)
    return failed(std::move(ok.error()));
  // `change` is a plain function pointer, so a lambda that captures cannot be passed. It is given
  // only the database and the name, and so knows nothing of the caller.
  auto board = change(e.database(), name);
  if (!board) return failed(std::move(board.error()));
  // The caller's identity is first applied to the board here; returning `board` directly would
  // give every caller the same answer.
  return e.pins_in_sight(c.user_id, c.at_host, std::move(*board));
}

// A step must also work under Engine::run_once, which has already opened a transaction, or a
// savepoint inside a set of changes, before the step starts. If the retry key cannot then be
// stored, the file is rolled back but, of the engine's memory, run_once puts back only the leases,
// the maintenance holder and, for kinds named in touches_bin, the bin. A step that changes other
// state there needs it added to that copy. The answer is stored as JSON and replayed on a retry,
// so it must survive being written and read back.
struct Arms {
  // A plain overload beats this template when both match exactly, so declaring a kind below is
  // what takes it off this fallback. A kind left undeclared still compiles and fails only when the
  // command is run, while one declared but never defined fails at link time if it is used.
  template <class A>
  static Answer run(Engine&, const Caller&, const A&) {
    // The command's word is looked up by the kind's index, so command_table() must keep the same
    // order as the kinds.
    return std::unexpected(CommandError::internal(
        fmt::format("the command engine of this build cannot carry out {} yet",
                    command_table()[command::index_of<A>].word)));
  }

  // the engine's own (arms_engine.cpp)
  static Answer run(Engine& e, const Caller& c, const command::Ping& a);
  static Answer run(Engine& e, const Caller& c, const command::CatchUp& a);
  // keeps_key leaves out locking, unlocking and both maintenance commands, so a repeat with the
  // same retry key runs the step again instead of replaying a stored answer.
  static Answer run(Engine& e, const Caller& c, const command::LockRecord& a);
  static Answer run(Engine& e, const Caller& c, const command::UnlockRecord& a);
  // touches_bin names this kind, so run_once copies the bin beforehand and can put it back if the
  // key is not kept.
  static Answer run(Engine& e, const Caller& c, const command::RestoreDeleted& a);
  static Answer run(Engine& e, const Caller& c, const command::EnterMaintenance& a);
  static Answer run(Engine& e, const Caller& c, const command::LeaveMaintenance& a);
  // the set of changes (changes.cpp)
  static Answer run(Engine& e, const Caller& c, const command::BeginChanges& a);
  // keep_changes_once stores a Done response as the answer before this step runs, because the
  // set's commit takes the key with it. Keeping a set must therefore answer Done, or a retry would
  // get a different answer from the first call. An undo is run without storing a key.
  static Answer run(Engine& e, const Caller& c, const command::EndChanges& a);

  // reading records (arms_reading.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ReadRecords& a);
  static Answer run(Engine& e, const Caller& c, const command::QueryRows& a);
  static Answer run(Engine& e, const Caller& c, const command::FoundIds& a);
  static Answer run(Engine& e, const Caller& c, const command::LocateRecord& a);
  static Answer run(Engine& e, const Caller& c, const command::ExportCsv& a);
  static Answer run(Engine& e, const Caller& c, const command::ExportCsvText& a);
  static Answer run(Engine& e, const Caller& c, const command::RelatedRows& a);

  // changing records (arms_changes.cpp)
  static Answer run(Engine& e, const Caller& c, const command::CommitEdit& a);
  // touches_bin does not name this kind, and names CommitEdit only when one of its edits is a
  // delete. If filling a field ever moved records into or out of the bin, it would have to be
  // added there.
  static Answer run(Engine& e, const Caller& c, const command::FillField& a);

  // people, roles, devices and history (arms_people.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListUsers& a);
  static Answer run(Engine& e, const Caller& c, const command::CreateUser& a);
  static Answer run(Engine& e, const Caller& c, const command::SetPassword& a);
  static Answer run(Engine& e, const Caller& c, const command::SetOwnPassword& a);
  static Answer run(Engine& e, const Caller& c, const command::SetUserActive& a);
  static Answer run(Engine& e, const Caller& c, const command::SetUserRole& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteUser& a);
  static Answer run(Engine& e, const Caller& c, const command::ListRoles& a);
  static Answer run(Engine& e, const Caller& c, const command::DescribeRole& a);
  static Answer run(Engine& e, const Caller& c, const command::Grant& a);
  static Answer run(Engine& e, const Caller& c, const command::GrantApp& a);
  static Answer run(Engine& e, const Caller& c, const command::ListDevices& a);
  static Answer run(Engine& e, const Caller& c, const command::RevokeDevice& a);
  static Answer run(Engine& e, const Caller& c, const command::RecordHistory& a);
  static Answer run(Engine& e, const Caller& c, const command::TableHistory& a);
  static Answer run(Engine& e, const Caller& c, const command::SignIns& a);

  // saved finds, saved queries and pins (arms_designs.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListFinds& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveFind& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteFind& a);
  static Answer run(Engine& e, const Caller& c, const command::FindUsage& a);
  static Answer run(Engine& e, const Caller& c, const command::RunQuery& a);
  static Answer run(Engine& e, const Caller& c, const command::ListQueries& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveQuery& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteQuery& a);
  static Answer run(Engine& e, const Caller& c, const command::QueryUsage& a);
  static Answer run(Engine& e, const Caller& c, const command::ListPins& a);
  static Answer run(Engine& e, const Caller& c, const command::PinQuery& a);
  static Answer run(Engine& e, const Caller& c, const command::UnpinQuery& a);
  // saved reports (arms_reports.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListReports& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveReport& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteReport& a);
  static Answer run(Engine& e, const Caller& c, const command::RunReport& a);
  static Answer run(Engine& e, const Caller& c, const command::PinReport& a);
  static Answer run(Engine& e, const Caller& c, const command::UnpinReport& a);

  // macros (arms_macros.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListMacros& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveMacro& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteMacro& a);
  static Answer run(Engine& e, const Caller& c, const command::MacroUsage& a);

  // text styles (arms_styles.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListStyles& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveStyle& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteStyle& a);

  // apps (arms_apps.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListApps& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveApp& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteApp& a);
  static Answer run(Engine& e, const Caller& c, const command::ReorderApps& a);

  // forms (arms_forms.cpp)
  static Answer run(Engine& e, const Caller& c, const command::ListForms& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveForm& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteForm& a);

  // the database, tables and relationships (arms_schema.cpp)
  static Answer run(Engine& e, const Caller& c, const command::DescribeDatabase& a);
  static Answer run(Engine& e, const Caller& c, const command::RenameDatabase& a);
  static Answer run(Engine& e, const Caller& c, const command::ListTables& a);
  static Answer run(Engine& e, const Caller& c, const command::DescribeTable& a);
  // plan_table, declared at the end, only reads, so planning before the first write means a
  // refused request leaves the file unchanged.
  static Answer run(Engine& e, const Caller& c, const command::CreateTable& a);
  static Answer run(Engine& e, const Caller& c, const command::CheckFormula& a);
  static Answer run(Engine& e, const Caller& c, const command::AddField& a);
  static Answer run(Engine& e, const Caller& c, const command::EnsureSortIndex& a);
  static Answer run(Engine& e, const Caller& c, const command::ListRelationships& a);
  static Answer run(Engine& e, const Caller& c, const command::SaveRelationship& a);
  static Answer run(Engine& e, const Caller& c, const command::DeleteRelationship& a);
  static Answer run(Engine& e, const Caller& c, const command::SetFieldDefault& a);
  static Answer run(Engine& e, const Caller& c, const command::SetFieldFormatting& a);
  static Answer run(Engine& e, const Caller& c, const command::ReorderFields& a);
  static Answer run(Engine& e, const Caller& c, const command::SetFieldRequired& a);
  static Answer run(Engine& e, const Caller& c, const command::SetFieldRules& a);
  static Answer run(Engine& e, const Caller& c, const command::SetFieldUnique& a);
  static Answer run(Engine& e, const Caller& c, const command::ClearFieldUnique& a);
  static Answer run(Engine& e, const Caller& c, const command::AddUniqueTogether& a);
  static Answer run(Engine& e, const Caller& c, const command::DropUniqueTogether& a);
  static Answer run(Engine& e, const Caller& c, const command::RenameTable& a);
  static Answer run(Engine& e, const Caller& c, const command::SetTableFolder& a);
  static Answer run(Engine& e, const Caller& c, const command::RenameField& a);
  static Answer run(Engine& e, const Caller& c, const command::CheckFieldType& a);
  static Answer run(Engine& e, const Caller& c, const command::ChangeFieldType& a);
  static Answer run(Engine& e, const Caller& c, const command::DropTable& a);
  static Answer run(Engine& e, const Caller& c, const command::DropField& a);

  // what reads a field (arms_usage.cpp)
  static Answer run(Engine& e, const Caller& c, const command::FieldUsage& a);
};

// Refuses a display name `name` for `field` that another field's identifier equals
// (ASCII case ignored): formulas could then read it as that other field.
Checked<void> storage_name_clash(const std::vector<FieldDef>& fields, const Identifier& field,
                                 std::string_view name);

// A create_table request as a table ready to create, with fresh identifiers; reads only.
Checked<TableDef> plan_table(Database& db, std::string_view display_name,
                             const std::vector<NewField>& fields);

}  // namespace orvan::core
