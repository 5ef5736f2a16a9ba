/*
 * Tests the commands that save, rename, delete, reorder and list apps, by sending JSON command
 * text to the engine and comparing the app list it answers with. Small builders put the command
 * text together and `apps_of` turns an answer back into a list. Where the answer could hide what
 * was stored, a test also reads rows by SQL or looks at the engine's notices. The last two tests
 * go round these commands, to the grant function and to the JSON form of an app.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvan/core/designs/apps.hpp"
#include "engine_fixture.hpp"
#include "orvan/core/users/roles.hpp"

namespace orvan::core::testing {
namespace {

using Apps = std::vector<App>;

class AppCommands : public EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
    table("Orders");
    table("Customers");
  }
  void table(const std::string& name) {
    ok(host(), R"({"command":"create_table","args":{"display_name":")" + name +
                   R"(","fields":[{"display_name":"Note","field_type":{"kind":"memo"}}]}})");
  }
  // The app's name is escaped, so it may hold quotes, but `tables` and `rename_from` are pasted in
  // as raw JSON. Callers therefore pass names already quoted, and an empty `tables` gives an empty
  // array. The default is the JSON word null, not a string, and means no rename.
  static std::string save(const std::string& name, const std::string& tables,
                          const std::string& rename_from = "null") {
    return R"({"command":"save_app","args":{"app":{"name":)" + json::to_text(name) +
           R"(,"tables":[)" + tables + R"(]},"rename_from":)" + rename_from + "}}";
  }
  static std::string reorder(const std::string& names) {
    return R"({"command":"reorder_apps","args":{"names":[)" + names + "]}}";
  }
  // The apps of an answer.
  static Apps apps_of(const Answer& a) {
    // A refusal is recorded as a failure without stopping the test, and gives an empty list. A
    // test that expects an empty list therefore still fails when the command was refused.
    if (!a) {
      ADD_FAILURE() << a.error().text();
      return {};
    }
    const auto* apps = a->get_if<response::Apps>();
    EXPECT_NE(apps, nullptr) << "not an apps answer";
    return apps ? apps->data : Apps{};
  }
  Apps listed() { return apps_of(run(host(), R"({"command":"list_apps"})")); }
  std::string positions() {
    return first_text(db(),
                      "SELECT group_concat(name || '=' || position, ' ') FROM "
                      "(SELECT name, position FROM _sys_apps ORDER BY position, id)");
  }
  static std::string param(const Answer& a, const std::string& name) {
    if (a || !a.error().said()) return "<none>";
    auto at = a.error().said()->params.find(name);
    return at == a.error().said()->params.end() ? "<none>" : at->second;
  }
};

App app(std::string name, std::vector<std::string> tables) {
  App a{std::move(name), {}};
  for (auto& t : tables) a.tables.emplace_back(std::move(t));
  return a;
}

TEST_F(AppCommands, SavingAnswersTheWholeListInOrder) {
  const auto seen = engine().seq();
  EXPECT_EQ(apps_of(run(host(), save("  Sales ", ""))), (Apps{app("Sales", {})}));
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});
  // The third table repeats the first and is dropped, which leaves the two in the order they were
  // first named. Apps are numbered from 1, the tables within an app from 0.
  EXPECT_EQ(apps_of(run(host(), save("Office", R"("orders","customers","orders")"))),
            (Apps{app("Sales", {}), app("Office", {"orders", "customers"})}));
  EXPECT_EQ(positions(), "Sales=1 Office=2");
  EXPECT_EQ(first_text(db(),
                       "SELECT group_concat(table_ident || '@' || position, ' ') FROM "
                       "(SELECT * FROM _sys_app_tables ORDER BY position)"),
            "orders@0 customers@1");
  // Saved again under its own name: the same app, its tables replaced.
  EXPECT_EQ(apps_of(run(host(), save("Office", R"("items")"))),
            (Apps{app("Sales", {}), app("Office", {"items"})}));
  EXPECT_EQ(positions(), "Sales=1 Office=2");
}

TEST_F(AppCommands, SaveRefusalsWriteNothing) {
  ok(host(), save("Sales", R"("items")"));
  ok(host(), save("Office", R"("orders")"));
  // The limit counts names as sent, before repeats are dropped: 201 times `items` is refused,
  // though it would come down to one table. The 200 of `many` are accepted at the end of the test
  // and do come down to one.
  std::string many, too_many;
  for (int i = 0; i < 200; ++i) many += std::string(i ? "," : "") + R"("items")";
  too_many = many + R"(,"items")";
  struct Case {
    std::string command, key, param, value;
  };
  // Saving finds an existing app by its exact trimmed name. Table names are compared with letter
  // case too, so "Items" is unknown although `items` exists, and the error carries the trimmed app
  // name.
  const std::vector<Case> cases = {
      {save("   ", ""), "apps.needsName", "", ""},
      {save("Big", too_many), "apps.tooManyTables", "max", "200"},
      {save("Sales", R"("items","stock")"), "apps.noSuchTable", "table", "stock"},
      {save(" Sales ", R"("Items")"), "apps.noSuchTable", "name", "Sales"},
      // A new app whose name differs only in letter case is another app's name.
      {save("SALES", R"("orders")"), "apps.nameTaken", "name", "SALES"},
      {save("office ", ""), "apps.nameTaken", "name", "office"},
      {save("Office", "", R"("Sales")"), "apps.nameTaken", "name", "Office"},
      {save("Shop", "", R"(" Gone ")"), "apps.noSuch", "name", "Gone"},
  };
  for (const Case& c : cases) {
    const auto seen = engine().seq();
    Answer a = run(host(), c.command);
    EXPECT_EQ(key_of(a), c.key) << c.command;
    if (!c.param.empty()) {
      EXPECT_EQ(param(a, c.param), c.value) << c.command;
    }
    EXPECT_EQ(engine().seq(), seen) << c.command;
    EXPECT_EQ(listed(), (Apps{app("Sales", {"items"}), app("Office", {"orders"})})) << c.command;
  }
  EXPECT_EQ(apps_of(run(host(), save("Big", many))).back(), app("Big", {"items"}));
}

TEST_F(AppCommands, RenamesKeepThePlaceAndMayChangeTheCase) {
  ok(host(), save("Sales", R"("items")"));
  ok(host(), save("Office", ""));
  // `rename_from` is trimmed and matched without regard to ASCII letter case: " Sales " finds
  // Sales, and "SALES" below finds the app by then called sales. The tables sent replace the old
  // ones, so the second rename leaves none.
  EXPECT_EQ(apps_of(run(host(), save("sales", R"("orders")", R"(" Sales ")"))),
            (Apps{app("sales", {"orders"}), app("Office", {})}));
  EXPECT_EQ(apps_of(run(host(), save("Front", "", R"("SALES")"))),
            (Apps{app("Front", {}), app("Office", {})}));
  // A blank rename_from is no rename: a new app.
  EXPECT_EQ(apps_of(run(host(), save("Back", "", R"("  ")"))).size(), 3u);
  EXPECT_EQ(positions(), "Front=1 Office=2 Back=3");
}

TEST_F(AppCommands, DeletingMatchesTheTrimmedNameAndReportsItAsGiven) {
  ok(host(), save("Sales", R"("items")"));
  Answer missing = run(host(), R"({"command":"delete_app","args":{"name":" Nope  "}})");
  EXPECT_EQ(key_of(missing), "apps.noSuch");
  EXPECT_EQ(param(missing, "name"), " Nope  ");
  EXPECT_NE(missing.error().text().find("there is no app called ' Nope  '"), std::string::npos);
  EXPECT_EQ(apps_of(run(host(), R"({"command":"delete_app","args":{"name":"  sales "}})")), Apps{});
  // The deleted app's table rows must go with it, or they would be left pointing at no app.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_app_tables"), "0");
}

TEST_F(AppCommands, ReorderingNamesEveryAppOnce) {
  ok(host(), save("Sales", ""));
  ok(host(), save("Office", ""));
  ok(host(), save("Ärger", ""));
  // Two names that only full Unicode lower-casing takes for one: the store keeps them
  // apart, and so must the reorder.
  ok(host(), save("ärger", ""));
  EXPECT_EQ(positions(), "Sales=1 Office=2 Ärger=3 ärger=4");
  struct Case {
    std::string names, key, name;
  };
  // A repeated or unknown name is reported ahead of a missing one. In the third case Shop is
  // reported, not the second Sales after it. The name comes back as it was sent, spaces included.
  // An empty `name` here means that no parameter is checked.
  const std::vector<Case> cases = {
      {R"("Sales","Office","Ärger")", "apps.everyApp", ""},
      {R"("Sales","office"," SALES ","Ärger","ärger")", "apps.twice", " SALES "},
      {R"("Sales","Shop","Sales")", "apps.noSuch", "Shop"},
      // "ÄRGER" is "Ärger" with ASCII letters folded, as the store compares: not "ärger".
      {R"("Sales","Office","ÄRGER","Ärger")", "apps.twice", "Ärger"},
      {"", "apps.everyApp", ""},
  };
  for (const Case& c : cases) {
    Answer a = run(host(), reorder(c.names));
    EXPECT_EQ(key_of(a), c.key) << c.names;
    if (!c.name.empty()) {
      EXPECT_EQ(param(a, "name"), c.name) << c.names;
    }
    EXPECT_EQ(positions(), "Sales=1 Office=2 Ärger=3 ärger=4") << c.names;
  }
  const auto seen = engine().seq();
  // The names are trimmed and fold ASCII case here too, while the stored spelling stays: " office
  // " is still Office. Position follows place in the list, so ärger moves from 4 to 1.
  Apps after = apps_of(run(host(), reorder(R"("ärger"," office ","Ärger","SALES")")));
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].name, "ärger");
  EXPECT_EQ(after[2].name, "Ärger");
  EXPECT_EQ(positions(), "ärger=1 Office=2 Ärger=3 Sales=4");
}

TEST_F(AppCommands, AnEmptyOrderWithNoAppsWritesNothing) {
  // With no apps an empty list does name every one, so it is accepted; with four apps the same
  // command is refused above.
  EXPECT_EQ(apps_of(run(host(), reorder(""))), Apps{});
}

TEST_F(AppCommands, DroppedTablesLeaveEveryApp) {
  ok(host(), save("Sales", R"("orders","items")"));
  ok(host(), save("Office", R"("items")"));
  ok(host(), R"({"command":"drop_table","args":{"table":"items"}})");
  EXPECT_EQ(listed(), (Apps{app("Sales", {"orders"}), app("Office", {})}));
}

TEST_F(AppCommands, AnyoneListsOnlyAdministratorsChange) {
  ok(host(), save("Sales", R"("items")"));
  const Caller clerk = desk("Clerk", user_with("clerk", "items", true, true, true, true));
  EXPECT_EQ(apps_of(run(clerk, R"({"command":"list_apps"})")), (Apps{app("Sales", {"items"})}));
  for (const std::string& c : {save("Mine", ""), reorder(R"("Sales")"),
                               std::string(R"({"command":"delete_app","args":{"name":"Sales"}})")})
    EXPECT_EQ(key_of(run(clerk, c)), "denied.schema") << c;
  EXPECT_EQ(listed(), (Apps{app("Sales", {"items"})}));
}

TEST_F(AppCommands, GrantingAnAppFindsItAsTheStoreDoes) {
  ok(host(), save("Ärger", R"("items")"));
  ok(host(), save("ärger", R"("orders")"));
  auto role = db().statement("INSERT INTO _sys_roles (name, is_admin) VALUES ('clerks', 0)");
  ASSERT_TRUE(role->run());
  // The leading space is trimmed, and the small ä must not match the app saved first. If it did,
  // the role would get `items` in place of `orders`.
  ASSERT_TRUE(grant_app(db(), "clerks", " ärger", TablePermissions{true, false, false, false}));
  EXPECT_EQ(first_text(db(),
                       "SELECT group_concat(table_ident) FROM _sys_permissions p JOIN "
                       "_sys_roles r ON r.id = p.role_id WHERE r.name = 'clerks'"),
            "orders");
}

TEST(AppRecord, ReadsFromObjectsAndPairs) {
  // The object form takes its keys in any order and skips an unknown one such as `x`; the pair
  // form goes by place, name first and tables second.
  EXPECT_EQ(json::from_text<App>(R"({"tables":["a"],"x":1,"name":"S"})").value(), app("S", {"a"}));
  EXPECT_EQ(json::from_text<App>(R"(["S",["a","b"]])").value(), app("S", {"a", "b"}));
  EXPECT_EQ(json::to_text(app("Sales", {"customers", "orders"})),
            R"({"name":"Sales","tables":["customers","orders"]})");
  struct Bad {
    std::string text, says;
  };
  // An empty `says` is found in every message, so the three-element case checks the refusal alone
  // and not its wording.
  for (const Bad& b :
       std::vector<Bad>{{R"({"name":"S"})", "missing field `tables`"},
                        {R"({"name":"S","tables":[],"name":"T"})", "duplicate field"},
                        {R"(["S"])", "struct App with 2 elements"},
                        {R"(["S",[],1])", ""},
                        {"42", "struct App"}}) {
    auto r = json::from_text<App>(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().message.find(b.says), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace orvan::core::testing
