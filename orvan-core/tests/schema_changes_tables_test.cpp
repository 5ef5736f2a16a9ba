/*
 * Checks what create_table writes, from the exact SQL to the catalog rows and role rights, and
 * what it refuses. The tests read the results back in three ways: the declaration text in
 * sqlite_schema, the `_sys_` tables, and describe_table, which has to return the definition that
 * went in. Refusals are checked together with their traces, as a refused table must leave neither
 * a declaration nor catalog rows. The refusal cases are a list run by index, so the list and the
 * range at its instantiation have to agree in length.
 */
#include <gtest/gtest.h>

#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/fields.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using schema_changes::create_table;

class CreateTable : public SchemaDb {};

// Follows one length-limited text field through the declaration, the check at work, the catalog
// and describe_table.
TEST_F(CreateTable, WritesSystemColumnsTypeCheckAndCatalogRows) {
  auto name = field("name", field_type::Text{20}, "Name");
  ASSERT_TRUE(create_table(db(), table("people", {name})));
  // The whole text is compared, so a change to the system columns, their order or a constraint's
  // name shows up here. The check lets NULL through because the field is not required.
  EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 'people'"),
            "CREATE TABLE \"people\" (\n"
            "  \"_id\" INTEGER PRIMARY KEY,\n"
            "  \"_version\" INTEGER NOT NULL DEFAULT 0,\n"
            "  \"_created_at\" TEXT,\n"
            "  \"_created_by\" TEXT,\n"
            "  \"_updated_at\" TEXT,\n"
            "  \"_updated_by\" TEXT,\n"
            "  \"name\" TEXT,\n"
            "  CONSTRAINT \"chk_people_name_type\" CHECK (\"name\" IS NULL OR length(\"name\") <= 20)\n"
            ")");
  // SQLite itself refuses what the type check forbids, from any connection.
  raw_sql(at("shop.orvan"), "INSERT INTO people (name) VALUES ('short'), (NULL)");
  // A bare SQLite connection, outside the program's own code. The text inserted is 21 characters
  // long, one more than the limit of 20, and the 'short' and NULL rows above have already been
  // accepted.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(at("shop.orvan").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "INSERT INTO people (name) VALUES ('twenty-one characters')",
                         nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  sqlite3_close(raw);

  EXPECT_EQ(one("SELECT display_name FROM _sys_table_meta WHERE table_ident = 'people'"), "people");
  // Joining with || gives NULL as soon as one part is NULL, so the missing formula of a plain
  // field is replaced by 'none' to keep the rest readable.
  EXPECT_EQ(one("SELECT display_name || '|' || type_tag || '|' || display_order || '|' || "
                "coalesce(formula, 'none') FROM _sys_field_meta WHERE table_ident = 'people'"),
            "Name|text|0|none");
  auto described = db().describe_table(Identifier("people"));
  ASSERT_TRUE(described) << described.error().text();
  ASSERT_EQ(described->fields.size(), 1u);
  // The catalog's tag says only `text`, yet the limit of 20 has to come back with the type.
  EXPECT_EQ(described->fields[0].field_type, FieldType(field_type::Text{20}));
}

TEST_F(CreateTable, RequiredUniqueDefaultAndDecimalColumns) {
  auto qty = field("qty", field_type::Integer{});
  qty.required = true;
  qty.unique = true;
  qty.default_value = FieldDefault(field_default::Value{Value::integer(0)});
  auto price = field("price", field_type::Decimal{2});
  ASSERT_TRUE(create_table(db(), table("lines", {qty, price})));
  auto ddl = one("SELECT sql FROM sqlite_schema WHERE name = 'lines'").value_or("");
  // The comma shows that the uniqueness sits in the column itself, and the line break after
  // `price` below shows that nothing follows the last column, such as a type check.
  EXPECT_NE(ddl.find("\"qty\" INTEGER NOT NULL DEFAULT 0 UNIQUE,"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("\"price\" INTEGER\n"), std::string::npos) << ddl;
  EXPECT_EQ(ddl.find("CHECK"), std::string::npos) << ddl;
  // The column is declared INTEGER just as `qty` is, so the tag is what marks the field as a
  // decimal.
  EXPECT_EQ(one("SELECT type_tag FROM _sys_field_meta WHERE field_ident = 'price'"), "decimal");
  auto described = db().describe_table(Identifier("lines"));
  ASSERT_TRUE(described) << described.error().text();
  EXPECT_TRUE(described->fields[0].required);
  EXPECT_TRUE(described->fields[0].unique);
  EXPECT_EQ(described->fields[0].default_value, qty.default_value);
}

// Two Number fields multiplied give a Number, so the column is declared REAL and tagged `number`
// although the field itself names no type. The formula is kept in the catalog as it was typed.
TEST_F(CreateTable, CalculatedFieldIsAVirtualGeneratedColumnOfTheFormulasType) {
  auto total = worked_out("total", "price * qty");
  total.unique = true;
  ASSERT_TRUE(create_table(db(), table("sale", {field("price", field_type::Number{}),
                                                field("qty", field_type::Number{}), total})));
  auto ddl = one("SELECT sql FROM sqlite_schema WHERE name = 'sale'").value_or("");
  EXPECT_NE(ddl.find("\"total\" REAL GENERATED ALWAYS AS ("), std::string::npos) << ddl;
  EXPECT_NE(ddl.find(") VIRTUAL UNIQUE"), std::string::npos) << ddl;
  EXPECT_EQ(one("SELECT type_tag || '|' || formula FROM _sys_field_meta WHERE field_ident = "
                "'total'"),
            "number|price * qty");
  sql("INSERT INTO sale (price, qty) VALUES (2.5, 4)");
  // 2.5 times 4 reads as "10.0" and not "10" because the column is REAL.
  EXPECT_EQ(one("SELECT total FROM sale"), "10.0");
}

TEST_F(CreateTable, GrantsEveryNonAdministratorRoleAllFourRights) {
  // Clerk is an ordinary role and Boss an administrator. Role 2 in the expected text is not
  // inserted here; it is already in the fresh database.
  sql("INSERT INTO _sys_roles (id, name, is_admin) VALUES (3, 'Clerk', 0), (4, 'Boss', 1)");
  ASSERT_TRUE(create_table(db(), table("t", {field("a", field_type::Text{})})));
  // Each entry is the role, its four rights as 1 or 0, and the row filter, with '-' for none.
  // Boss, role 4, gets no row at all.
  EXPECT_EQ(one("SELECT group_concat(role_id || ':' || can_read || can_create || can_update || "
                "can_delete || ':' || coalesce(row_filter, '-'), ' ') FROM (SELECT * FROM "
                "_sys_permissions WHERE table_ident = 't' ORDER BY role_id)"),
            "2:1111:- 3:1111:-");
}

// One refusal: the table to try, the full text of the error and its message key. The name only
// labels a failure.
struct Refused {
  const char* name;
  TableDef table;
  std::string text;
  std::string key;
};

// The parameter is an index into refusals().
class CreateTableRefuses : public SchemaDb, public ::testing::WithParamInterface<int> {};

std::vector<Refused> refusals() {
  // Both required and given a default, and the expected message is the one about the default, so
  // that check has to come before the one for required.
  auto with_default = worked_out("w", "a");
  with_default.required = true;
  with_default.default_value = FieldDefault(field_default::Value{Value::text("x")});
  auto required_formula = worked_out("w", "a");
  required_formula.required = true;
  // 'long' has four characters and the field holds two. It is placed second in its table, so a
  // check of the first field alone would miss it.
  auto bad_default = field("d", field_type::Text{2});
  bad_default.default_value = FieldDefault(field_default::Value{Value::text("long")});
  auto bad_rule = field("r", field_type::Integer{});
  bad_rule.rules.push_back(Rule{rule::OneOf{{}, false}});
  // The two system names are written in unusual case, `_SYS_users` and `_Version`, because the
  // reserved names are matched without regard to case.
  return {
      {"NoFields", table("t", {}), "a table needs at least one field", "schema.tableNeedsField"},
      {"FormulaWithDefault", table("t", {field("a", field_type::Text{}), with_default}),
       "'w' is worked out from other fields, so it cannot also have a default value — "
       "it holds what its formula works out from the moment the record is created.",
       "schema.formulaWithDefault"},
      {"FormulaRequired", table("t", {field("a", field_type::Text{}), required_formula}),
       "'w' is worked out from other fields, so it cannot also be required.",
       "schema.formulaRequired"},
      {"SecondFieldDefault", table("t", {field("a", field_type::Text{}), bad_default}),
       "'d' cannot hold that, so it cannot be its default value either.", "default.cannotHold"},
      {"SystemTable", table("_SYS_users", {field("a", field_type::Text{})}),
       "'_SYS_users' is a name the program keeps for its own use", "schema.systemName"},
      {"SystemColumn", table("t", {field("_Version", field_type::Text{})}),
       "'_Version' is a name the program keeps for its own use", "schema.systemName"},
  };
}

TEST_P(CreateTableRefuses, BeforeWritingAnything) {
  const auto cases = refusals();
  const auto& c = cases[static_cast<std::size_t>(GetParam())];
  auto r = create_table(db(), c.table);
  ASSERT_FALSE(r) << c.name;
  EXPECT_EQ(r.error().text(), c.text) << c.name;
  ASSERT_NE(r.error().message(), nullptr) << c.name;
  EXPECT_EQ(r.error().message()->key, c.key) << c.name;
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 't'"), 0);
  // The count above looks only for a table called `t`; this one also covers the case that tries to
  // create `_SYS_users`.
  EXPECT_EQ(count("SELECT count(*) FROM _sys_table_meta"), 0);
}

// The end of the range is not included, so indexes 0 to 5 run. A seventh case in refusals() runs
// only if the end is raised with it.
INSTANTIATE_TEST_SUITE_P(Cases, CreateTableRefuses, ::testing::Range(0, 6));

TEST_F(CreateTable, TheFieldLimitHoldsForNewTablesAndAddedFields) {
  // SQLite keeps 2,000 columns in a table: with the six system columns, 1,994 fields.
  const auto fields = [](std::size_t count) {
    std::vector<FieldDef> out;
    for (std::size_t i = 0; i < count; ++i)
      out.push_back(field("f" + std::to_string(i), field_type::Integer{}));
    return out;
  };
  auto over = create_table(db(), table("wide", fields(1995)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "'wide' would have 1995 fields, more than the 1994 a table can hold.");
  ASSERT_NE(over.error().message(), nullptr);
  EXPECT_EQ(over.error().message()->key, "schema.tooManyFields");
  EXPECT_EQ(over.error().message()->params.at("limit"), "1994");
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 'wide'"), 0);

  // 1993 fields leave room for exactly one more, and adding `last` fills the table to 1994.
  ASSERT_TRUE(create_table(db(), table("wide", fields(1993))));
  ASSERT_TRUE(schema_changes::add_field(db(), Identifier("wide"),
                                        field("last", field_type::Text{})));
  // A calculated field counts towards the limit just as a stored one does, so both are refused
  // with a count of 1995.
  for (const FieldDef& more : {field("more", field_type::Text{}), worked_out("sum", "f1 + 1")}) {
    auto added = schema_changes::add_field(db(), Identifier("wide"), more);
    ASSERT_FALSE(added) << more.ident.text();
    ASSERT_NE(added.error().message(), nullptr) << added.error().text();
    EXPECT_EQ(added.error().message()->key, "schema.tooManyFields");
    EXPECT_EQ(added.error().message()->params.at("count"), "1995");
  }
  // table_xinfo also lists generated columns, which table_info leaves out. 6 system columns and
  // 1994 fields make 2000, so neither refused field left a column.
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_xinfo('wide')"), 2000);
}

// `b` reads a stored field and would be fine alone; `c` reads `b`, and that refuses the whole
// table. Either kind of error is accepted.
TEST_F(CreateTable, FormulaCannotReadAnotherCalculatedField) {
  auto r = create_table(db(), table("t", {field("a", field_type::Integer{}),
                                          worked_out("b", "a + 1"), worked_out("c", "b + 1")}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<db_error::Invalid>() || r.error().is<db_error::Said>());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 't'"), 0);
}

TEST_F(CreateTable, ExistingTableIsTakenAndAFailingStatementLeavesNothing) {
  ASSERT_TRUE(create_table(db(), table("t", {field("a", field_type::Text{})})));
  auto again = create_table(db(), table("t", {field("b", field_type::Text{})}));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<db_error::TableExists>());

  // A CHECK that SQLite refuses only when the statement runs: nothing of it stays.
  auto odd = field("x", field_type::Integer{});
  odd.default_value = FieldDefault(field_default::Expression{"1"});
  // Both fields are called `x`, and the error expected is SQLite's own, so the program's checks
  // let the pair through and the statement fails on the repeated column.
  auto two = table("u", {odd, field("x", field_type::Integer{})});
  auto r = create_table(db(), two);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<db_error::Sqlite>()) << r.error().text();
  // The declaration, the catalog row and the role rights have to go together; one left behind
  // would describe a table that does not exist.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 'u'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_table_meta WHERE table_ident = 'u'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_permissions WHERE table_ident = 'u'"), 0);
}

}  // namespace
}  // namespace orvan::core::testing
