/*
 * Checks how a table definition answers questions about its fields and how it travels as JSON.
 * Lookups cover finding a field by identifier, deciding whether a set of fields pins down one
 * record, and recognising reserved column and table names. The JSON tests cover the least accepted
 * input, the exact output, optional record rights and the wording of refusals. Field identifiers
 * are compared exactly, while reserved names ignore ASCII case, and the tests set the two side by
 * side because a field lookup involves both.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/schema/table_def.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;

// The display name simply repeats the identifier. The unique flag makes a field enough on its own
// to identify a record.
FieldDef text_field(const char* ident, bool unique = false) {
  FieldDef f;
  f.ident = Identifier(ident);
  f.display_name = ident;
  f.field_type = ft::Text{};
  f.unique = unique;
  return f;
}

std::vector<Identifier> ids(std::initializer_list<const char*> names) {
  std::vector<Identifier> out;
  for (const char* n : names) out.emplace_back(n);
  return out;
}

TEST(TableDefLookup, TellsWhetherFieldsIdentifyOneRecord) {
  TableDef plain;
  plain.fields = {text_field("name"), text_field("code", true)};
  TableDef grouped;
  grouped.fields = {text_field("first"), text_field("last"), text_field("city")};
  grouped.unique_together = {ids({"first", "last"})};
  TableDef empty_group;
  empty_group.fields = {text_field("a")};
  // The second group is empty. Since every set of fields contains the empty group, this table
  // claims to identify one record whatever is given, even nothing.
  empty_group.unique_together = {ids({"a", "b"}), {}};

  struct Row {
    const TableDef* table;
    std::vector<Identifier> given;
    bool one;
  };
  // The given fields identify a record when they include a unique field or all members of a unique
  // group; order and extra fields do not matter. Giving first twice does not stand in for the
  // missing last, so comparing counts would not be enough. Code differs from code, and names the
  // table lacks are ignored.
  const std::vector<Row> rows = {
      {&plain, {}, false},
      {&empty_group, {}, true},
      {&plain, ids({"code"}), true},
      {&plain, ids({"name", "code"}), true},
      {&plain, ids({"Code"}), false},
      {&plain, ids({"name"}), false},
      {&plain, ids({"nothing", "else"}), false},
      {&grouped, ids({"last", "first"}), true},
      {&grouped, ids({"first", "last", "city"}), true},
      {&grouped, ids({"first", "first"}), false},
      {&grouped, ids({"first"}), false},
      {&empty_group, ids({"nothing"}), true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].table->identifies_one(rows[i].given), rows[i].one);
  }

  // The first field with an identifier decides, even when a later one is unique.
  TableDef doubled;
  doubled.fields = {text_field("x"), text_field("x", true)};
  EXPECT_FALSE(doubled.identifies_one(ids({"x"})));
  // Comparing addresses shows that the lookup returns the table's own element, not a copy, and
  // that it is the first of the two.
  EXPECT_EQ(doubled.field(Identifier("x")), &doubled.fields[0]);
}

TEST(TableDefLookup, FindsFieldsExactlyAndNeverASystemColumn) {
  TableDef t;
  // A field named _ID really is in the table, yet both spellings return null below. It is a
  // reserved name whatever its case, so having the field in the list does not make it findable.
  t.fields = {text_field("name"), text_field("_ID")};
  EXPECT_EQ(t.field(Identifier("name")), &t.fields[0]);
  EXPECT_EQ(t.field(Identifier("Name")), nullptr);
  EXPECT_EQ(t.field(Identifier("_id")), nullptr);
  EXPECT_EQ(t.field(Identifier("_ID")), nullptr);
}

TEST(SystemNames, AreRecognisedIgnoringAsciiCaseAsSqliteDoes) {
  // Columns are matched as whole names: _idx merely starts like _id, and a trailing space is
  // enough to make a name ordinary.
  const std::vector<std::pair<const char*, bool>> columns = {
      {"_id", true},         {"_version", true},
      {"_created_at", true}, {"_created_by", true},
      {"_updated_at", true}, {"_updated_by", true},
      {"_Updated_by", true}, {"_ID", true},
      {"_VERSION", true},    {"_updated_by ", false},
      {"updated_by", false}, {"_idx", false},
      {"", false},           {"_", false},
  };
  for (const auto& [name, system] : columns) {
    SCOPED_TRACE(name);
    EXPECT_EQ(schema::system_columns::is_system(name), system);
  }
  // Tables are matched by prefix instead, so _sys_ with nothing after it already counts. The
  // second underscore is part of the prefix, which leaves _sysusers ordinary, and _sy is shorter
  // than the prefix and must simply not match.
  const std::vector<std::pair<const char*, bool>> tables = {
      {"_sys_users", true},
      {"_SYS_USERS", true},
      {"_Sys_Meta", true},
      {"sqlite_master", true},
      {"SQLITE_sequence", true},
      {"_sys_", true},
      {"_sysusers", false},
      {"sys_users", false},
      {"users", false},
      {"_sy", false},
      {"", false},
  };
  for (const auto& [name, system] : tables) {
    SCOPED_TRACE(name);
    EXPECT_EQ(schema::system_tables::is_system(name), system);
  }
}

TEST(TableDefJson, ReadsTheLeastObjectAndWritesAllFiveMembers) {
  // Only the three required members are present, out of their written order, plus an unknown
  // nested member that has to be skipped whole.
  const char* least = R"({"fields":[],"display_name":"T","ident":"t","newer":{"peer":[1,2]}})";
  auto t = json::from_text<TableDef>(least);
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_EQ(t->ident, Identifier("t"));
  EXPECT_TRUE(t->unique_together.empty());
  EXPECT_EQ(t->rights, RecordRights{});
  // Missing groups are written as an empty list and missing rights as all three allowed. The
  // narrowed member stays out while it has no value.
  EXPECT_EQ(json::to_text(*t),
            R"({"ident":"t","display_name":"T","fields":[],"unique_together":[],)"
            R"("rights":{"create":true,"update":true,"delete":true}})");
  EXPECT_EQ(json::from_tree<TableDef>(nlohmann::json::parse(least)), *t);

  TableDef full = *t;
  full.fields = {text_field("code", true)};
  full.unique_together = {ids({"a", "b"}), {}};
  // The values are create, update, delete and narrowed, in that order.
  full.rights = RecordRights{true, false, true, false};
  const std::string text = json::to_text(full);
  // A narrowed flag that is set to false is still written, because false and unset are different
  // states. An empty group is likewise kept as [] and not dropped.
  EXPECT_NE(
      text.find(
          R"("unique_together":[["a","b"],[]],"rights":{"create":true,"update":false,"delete":true,)"
          R"("narrowed":false}})"),
      std::string::npos)
      << text;
  EXPECT_EQ(json::text_size(full), text.size());
  // Equality covers the fields, the groups and the rights, so nothing may be lost in the round
  // trip.
  EXPECT_EQ(json::from_text<TableDef>(text), full);
}

TEST(TableDefJson, ReadsRecordRights) {
  // A null narrowed reads as unset and disappears when written again. The other three rights have
  // no such leeway: null is refused for them.
  auto narrowed_null = json::from_text<RecordRights>(
      R"({"create":false,"update":true,"delete":true,"narrowed":null})");
  ASSERT_TRUE(narrowed_null.has_value());
  EXPECT_EQ(narrowed_null->narrowed, std::nullopt);
  EXPECT_FALSE(narrowed_null->create);
  EXPECT_EQ(json::to_text(*narrowed_null), R"({"create":false,"update":true,"delete":true})");
  auto narrowed = json::from_text<RecordRights>(
      R"({"narrowed":true,"delete":false,"update":true,"create":true})");
  ASSERT_TRUE(narrowed.has_value());
  // The members arrive in reverse order in the text, so the third value being false shows that
  // they are placed by name.
  EXPECT_EQ(*narrowed, (RecordRights{true, true, false, true}));
}

TEST(TableDefJson, RefusesWithTheReadersWords) {
  // When rights are given they must be complete: leaving out the whole object grants everything,
  // but leaving out delete alone is an error. Faults deep inside a group or the rights surface
  // with their own message, without naming the enclosing member.
  const std::vector<std::pair<const char*, std::string>> tables = {
      {R"({"ident":"t","display_name":"T"})", "missing field `fields`"},
      {R"({"display_name":"T","fields":[]})", "missing field `ident`"},
      {R"({"ident":"t","display_name":"T","fields":{}})", "invalid type: map, expected a sequence"},
      {R"({"ident":"t","display_name":"T","fields":[],"unique_together":[[1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"("t")", "invalid type: string \"t\", expected struct TableDef"},
      {R"({"ident":"t","display_name":"T","fields":[],"rights":"all"})",
       "invalid type: string \"all\", expected struct RecordRights"},
      {R"({"ident":"t","display_name":"T","fields":[],"rights":{"create":1,"update":true,"delete":true}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"ident":"t","display_name":"T","fields":[],"rights":{"create":true,"update":true}})",
       "missing field `delete`"},
      {R"({"ident":"t","display_name":"T","fields":[],"rights":{"create":true,"update":null,"delete":true}})",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& [text, message] : tables) {
    SCOPED_TRACE(text);
    auto tree = json::from_tree<TableDef>(nlohmann::json::parse(text));
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().message, message);
    auto from_text = json::from_text<TableDef>(text);
    ASSERT_FALSE(from_text.has_value());
    // The text reader gives the tree reader's message followed by a position.
    EXPECT_TRUE(from_text.error().message.starts_with(message + " at line 1"))
        << from_text.error().message;
  }
  // These go through the text reader alone, since a parsed nlohmann tree no longer holds the
  // repeated key. The value is the same both times, so it is the repetition itself that is
  // refused.
  auto table_twice =
      json::from_text<TableDef>(R"({"ident":"t","ident":"t","display_name":"T","fields":[]})");
  ASSERT_FALSE(table_twice.has_value());
  EXPECT_TRUE(table_twice.error().message.starts_with("duplicate field `ident`"))
      << table_twice.error().message;
  auto rights_twice =
      json::from_text<RecordRights>(R"({"create":true,"create":true,"update":true,"delete":true})");
  ASSERT_FALSE(rights_twice.has_value());
  EXPECT_TRUE(rights_twice.error().message.starts_with("duplicate field `create`"))
      << rights_twice.error().message;
}

}  // namespace
}  // namespace orvan::core
