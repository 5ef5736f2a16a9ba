/*
 * Checks the stored and JSON forms of table rights and field access, and the list of field names a
 * table has ever used. The first tests work on text alone, writing a value and reading it back or
 * refusing malformed input. The last needs a database, because its names are gathered from both
 * the history and the roles' grants.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvan/core/json/codec.hpp"
#include "storage_fixture.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core {
namespace {

TEST(TablePermissionsJson, ReadsTheFourRightsInAnyOrder) {
  // The members come in a different order from the struct's read, create, update, delete, and the
  // unknown `extra` is passed over; writing always uses the struct's order.
  auto p = json::from_text<TablePermissions>(
      R"({"delete":false,"update":true,"read":true,"create":false,"extra":[1]})");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, (TablePermissions{true, false, true, false}));
  EXPECT_EQ(json::to_text(*p), R"({"read":true,"create":false,"update":true,"delete":false})");

  for (const char* bad : {R"({"read":true})", R"({"read":1,"create":0,"update":0,"delete":0})",
                          R"({"read":true,"read":true,"create":true,"update":true,"delete":true})",
                          R"([true,true,true,true])", R"("read")"}) {
    EXPECT_FALSE(json::from_text<TablePermissions>(bad)) << bad;
  }
  auto missing = json::from_text<TablePermissions>(R"({"read":true})");
  EXPECT_NE(missing.error().message.find("create"), std::string::npos) << missing.error().message;
}

TEST(FieldAccessColumn, IsNullWhenEmptyAndCompactInIdentifierOrder) {
  EXPECT_EQ(field_access_column({}), std::nullopt);
  // `price_net` is given first, but `price`, being its prefix, sorts before it in the stored text.
  FieldAccessMap map{{Identifier("price_net"), FieldAccess::hidden},
                     {Identifier("price"), FieldAccess::read_only}};
  EXPECT_EQ(field_access_column(map), R"({"price":"read_only","price_net":"hidden"})");
  auto back = read_field_access(field_access_column(map));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, map);
}

TEST(FieldAccessColumn, ReadsOnlyAnObjectOfTheTwoWords) {
  EXPECT_TRUE(read_field_access(std::nullopt)->empty());
  EXPECT_TRUE(read_field_access(std::string(" { } "))->empty());
  for (const char* bad : {"[]", R"("hidden")", R"({"a":"Hidden"})", R"({"a":"hidden "})",
                          R"({"a":"hidden"} x)", R"({"a":1})", ""}) {
    EXPECT_FALSE(read_field_access(std::string(bad))) << bad;
  }
}

class OnceUsed : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("once.orvanta"));
  }
  Database& db() { return *db_; }
  std::optional<Database> db_;
};

TEST_F(OnceUsed, HistoryAndGrantsNameTheFieldsTogether) {
  auto empty = idents_once_used(db(), Identifier("things"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(db().execute(
      "INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, kind) VALUES "
      "('things', 1, 'c', 'x', 'A', 'changed'), ('things', 1, 'a', 'x', 'A', 'changed'), "
      "('things', 2, NULL, 'x', 'A', 'added'), ('other', 1, 'z', 'x', 'A', 'changed');"
      "INSERT INTO _sys_permissions (role_id, table_ident, field_access) VALUES "
      "(1, 'things', '{\"b\":\"hidden\",\"c\":\"read_only\"}'), (2, 'things', 'not json'), "
      "(2, 'other', '{\"y\":\"hidden\"}');"));
  // History gives a and c, the grants give b and c, and c is listed once. The row without a field
  // adds nothing, the unreadable grant is skipped, and z and y belong to another table.
  auto used = idents_once_used(db(), Identifier("things"));
  ASSERT_TRUE(used) << used.error().text();
  EXPECT_EQ(*used, (std::vector<std::string>{"a", "b", "c"}));

  // Without a history table the grants alone still answer.
  ASSERT_TRUE(db().execute("DROP TABLE _sys_history"));
  EXPECT_EQ(*idents_once_used(db(), Identifier("things")), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace orvan::core
