/*
 * Maps the argument records of commands to JSON objects, with one Describe specialisation for each
 * record listed. The reader in command_read.cpp passes them to read_record and the writer in
 * command_write.cpp to write_members, so a single line here settles both directions. Kinds whose
 * record is empty need no line, because both sides skip their arguments. The helper macros are
 * undefined again at the end, so they do not leak into the files that include this header.
 */
#pragma once

// The JSON descriptions of the argument records (the sixteen record kinds' are described
// with their records). Only the command module and the
// pages' declaration generator include this; everyone else reads and writes whole
// commands.

#include "orvan/core/protocol/command.hpp"

namespace orvan::json {

// `ORVAN_ARGS(Ping, ORVAN_REQ(token))` becomes Describe<core::command::Ping>, with "struct variant
// Command::Ping" as `expecting` and a tuple of the one entry required("token", &R::token). The
// alias R is what lets an entry name a field without repeating its record. It also keeps
// SetFieldRequired working, where the field `required` has the same name as the helper function:
// `&R::required` can only mean the field. The entries are variadic because records differ in how
// many they have.
#define ORVAN_ARGS(Name, ...)                                                        \
  template <>                                                                        \
  struct Describe<core::command::Name> {                                             \
    using R = core::command::Name;                                                   \
    static constexpr std::string_view expecting = "struct variant Command::" #Name;  \
    static constexpr auto members = std::make_tuple(__VA_ARGS__);                    \
  };
// The field's own name is turned into the JSON name, so renaming the C++ field also renames the
// member in the JSON and breaks whoever still sends the old one.
#define ORVAN_REQ(member) required(#member, &R::member)
// Like ORVAN_REQ, but the entry is made by optional(). Entries that need more than a name, such as
// a default or the PermissionsInArgs form, are written out in full in the list below. Those spell
// the JSON name separately, so renaming their C++ field leaves the JSON as it was.
#define ORVAN_OPT(member) optional(#member, &R::member)

// A new command with arguments needs a description as well as its row in ORVAN_COMMAND_TABLE,
// since the reader and the writer are instantiated for every kind with a non-empty record. The
// sixteen record kinds have theirs elsewhere. Where an entry takes a default, it is given as a
// function that makes the value; the plus sign before the lambda turns it into a plain function
// pointer. RunReport, for example, gets an empty list of answers that way.
ORVAN_ARGS(Ping, ORVAN_REQ(token))
ORVAN_ARGS(RenameDatabase, ORVAN_REQ(display_name))
ORVAN_ARGS(DescribeTable, ORVAN_REQ(table))
ORVAN_ARGS(CreateTable, ORVAN_REQ(display_name), ORVAN_REQ(fields))
ORVAN_ARGS(AddField, ORVAN_REQ(table), ORVAN_REQ(field))
ORVAN_ARGS(DropField, ORVAN_REQ(table), ORVAN_REQ(field))
ORVAN_ARGS(CheckFormula, ORVAN_REQ(table), ORVAN_REQ(formula))
ORVAN_ARGS(AddUniqueTogether, ORVAN_REQ(table), ORVAN_REQ(fields))
ORVAN_ARGS(DropUniqueTogether, ORVAN_REQ(table), ORVAN_REQ(fields))
ORVAN_ARGS(SetFieldUnique, ORVAN_REQ(table), ORVAN_REQ(field))
ORVAN_ARGS(ClearFieldUnique, ORVAN_REQ(table), ORVAN_REQ(field))
ORVAN_ARGS(SetFieldRequired, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_REQ(required))
ORVAN_ARGS(SetFieldRules, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_REQ(rules))
ORVAN_ARGS(SetFieldFormatting, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_REQ(formatting))
ORVAN_ARGS(SetFieldDefault, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_OPT(default_value))
ORVAN_ARGS(DropTable, ORVAN_REQ(table))
ORVAN_ARGS(RenameTable, ORVAN_REQ(table), ORVAN_REQ(display_name))
ORVAN_ARGS(SetTableFolder, ORVAN_REQ(table), ORVAN_OPT(folder))
ORVAN_ARGS(SaveApp, ORVAN_REQ(app), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteApp, ORVAN_REQ(name))
ORVAN_ARGS(ReorderApps, ORVAN_REQ(names))
ORVAN_ARGS(RenameField, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_REQ(display_name))
ORVAN_ARGS(FieldUsage, ORVAN_REQ(table), ORVAN_REQ(field))
ORVAN_ARGS(ReorderFields, ORVAN_REQ(table), ORVAN_REQ(fields))
ORVAN_ARGS(CheckFieldType, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_REQ(field_type),
           omitted("formula", &R::formula),
           defaulted_omitted(
               "keep_values", &R::keep_values, +[] { return false; }))
ORVAN_ARGS(ChangeFieldType, ORVAN_REQ(table), ORVAN_REQ(field), ORVAN_REQ(field_type),
           omitted("formula", &R::formula),
           defaulted_omitted(
               "keep_values", &R::keep_values, +[] { return false; }))
ORVAN_ARGS(ListFinds, ORVAN_REQ(table))
ORVAN_ARGS(SaveFind, ORVAN_REQ(table), ORVAN_REQ(name), ORVAN_REQ(find), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteFind, ORVAN_REQ(table), ORVAN_REQ(name))
ORVAN_ARGS(FindUsage, ORVAN_REQ(table), ORVAN_REQ(name))
ORVAN_ARGS(ListForms, ORVAN_REQ(table))
ORVAN_ARGS(SaveForm, ORVAN_REQ(table), ORVAN_REQ(form), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteForm, ORVAN_REQ(table), ORVAN_REQ(name))
ORVAN_ARGS(ListMacros, ORVAN_REQ(table))
ORVAN_ARGS(SaveMacro, ORVAN_REQ(table), ORVAN_REQ(macro), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteMacro, ORVAN_REQ(table), ORVAN_REQ(name))
ORVAN_ARGS(MacroUsage, ORVAN_REQ(table), ORVAN_REQ(name))
ORVAN_ARGS(SaveReport, ORVAN_REQ(report), ORVAN_OPT(folder), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteReport, ORVAN_REQ(name))
ORVAN_ARGS(RunReport, ORVAN_REQ(report), defaulted("answers", &R::answers, +[] { return std::vector<core::Value>{}; }))
ORVAN_ARGS(RunQuery, ORVAN_REQ(query))
ORVAN_ARGS(PinReport, ORVAN_REQ(name))
ORVAN_ARGS(UnpinReport, ORVAN_REQ(name))
ORVAN_ARGS(SaveQuery, ORVAN_REQ(name), ORVAN_REQ(query), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteQuery, ORVAN_REQ(name))
ORVAN_ARGS(QueryUsage, ORVAN_REQ(name))
ORVAN_ARGS(PinQuery, ORVAN_REQ(name))
ORVAN_ARGS(UnpinQuery, ORVAN_REQ(name))
ORVAN_ARGS(SaveStyle, ORVAN_REQ(style), ORVAN_OPT(rename_from))
ORVAN_ARGS(DeleteStyle, ORVAN_REQ(name))
ORVAN_ARGS(SaveRelationship, ORVAN_REQ(relationship))
// An absent `take_dependants` takes nothing along.
ORVAN_ARGS(DeleteRelationship, ORVAN_REQ(name),
           defaulted(
               "take_dependants", &R::take_dependants, +[] { return false; }))
ORVAN_ARGS(CreateUser, ORVAN_REQ(login), ORVAN_REQ(display_name), ORVAN_REQ(password), ORVAN_REQ(role))
ORVAN_ARGS(SetPassword, ORVAN_REQ(user_id), ORVAN_REQ(password))
ORVAN_ARGS(SetOwnPassword, ORVAN_REQ(current), ORVAN_REQ(password))
ORVAN_ARGS(SetUserActive, ORVAN_REQ(user_id), ORVAN_REQ(active))
ORVAN_ARGS(SetUserRole, ORVAN_REQ(user_id), ORVAN_REQ(role))
ORVAN_ARGS(DeleteUser, ORVAN_REQ(user_id))
ORVAN_ARGS(DescribeRole, ORVAN_REQ(role))
ORVAN_ARGS(Grant, ORVAN_REQ(role), ORVAN_REQ(table),
           required<PermissionsInArgs>("permissions", &R::permissions), ORVAN_OPT(filter),
           defaulted("field_access", &R::field_access, +[] { return core::FieldAccessMap{}; }))
ORVAN_ARGS(GrantApp, ORVAN_REQ(role), ORVAN_REQ(app),
           required<PermissionsInArgs>("permissions", &R::permissions))
ORVAN_ARGS(EnterMaintenance, defaulted("force", &R::force, +[] { return false; }))
ORVAN_ARGS(RevokeDevice, ORVAN_REQ(device_id))
ORVAN_ARGS(SignIns, ORVAN_OPT(since), defaulted("page", &R::page, +[] { return std::uint32_t{0}; }))
ORVAN_ARGS(EndChanges, ORVAN_REQ(keep))

#undef ORVAN_OPT
#undef ORVAN_REQ
#undef ORVAN_ARGS

}  // namespace orvan::json
