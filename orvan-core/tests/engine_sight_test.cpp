/*
 * Checks that a field hidden from a role is not given away by rows, exports, history, finds,
 * sorts, joins, saved designs or rule refusals. HiddenFields builds two joined tables, fields
 * worked out from a hidden salary, and three readers who may not see it; KeptDesigns stores finds,
 * forms, macros, reports and worksheets on top of that. The usual pattern is to run a command as
 * the host, to show that the secret is there to be told, then as each reader, and to search the
 * JSON of the answer or refusal for names and figures.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

// Departments and their staff, joined by "Staff". Staff keep a salary, worked out twice
// over ("Salary plus" from it, "Salary chain" from that) beside a greeting worked out
// from the name alone; departments add up their payroll across the join. Every figure
// is one no other field or count can give.
class HiddenFields : public EngineFile {
 protected:
  // The order matters: a formula can only name fields that are there, the join must exist before
  // Payroll sums across it, and the style before a highlight uses it. The readers come last, once
  // tables, rows and formulas are in place for their grants.
  void SetUp() override {
    EngineFile::SetUp();
    ok(host(), R"({"command":"create_table","args":{"display_name":"Departments","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})");
    ok(host(), R"({"command":"create_table","args":{"display_name":"Staff","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Dept","field_type":{"kind":"integer"}},
        {"display_name":"Salary","field_type":{"kind":"integer"}}]}})");
    worked_out("staff", "Salary plus", "[Salary] + 0");
    // The formula is pasted into a JSON string, so its own quotes have to arrive with backslashes.
    // It reads the name alone, which makes it the control: it must stay in sight while the
    // salary's fields vanish.
    worked_out("staff", "Greeting", R"(Name & \"!\")");
    worked_out("staff", "Salary chain", "[Salary] * 3");
    // One department to many staff: the dept field holds a department's _id. Both ends are used
    // later, from a department to its staff and from a member of staff to the department.
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"Staff",
        "from":{"table":"departments","fields":["_id"]},"to":{"table":"staff","fields":["dept"]}}}})");
    // The hidden field lies in the other table here, so hiding has to follow a formula across the
    // join. No grant below names payroll.
    worked_out("departments", "Payroll", "SUMOF(Staff, Salary)");
    // A highlight of a field left in sight that names the salary, and one that does not.
    testing::run(db(), "INSERT INTO _sys_styles (name, definition) VALUES ('Loud', '{}')");
    // The highlights hang on name, which stays visible, so the first condition would give the
    // salary away through a field the reader may see.
    ok(host(), R"({"command":"set_field_formatting","args":{"table":"staff","field":"name",
        "formatting":[{"when":"[Salary] > 5000000","style":"Loud"},{"when":"Name = \"x\"","style":"Loud"}]}})");

    dept_ = insert("departments", R"({"name":{"type":"text","value":"Ops"}})");
    // The figures follow from these two: the sum is 8880008, and three times each is 23310003 and
    // 3330021. Change a salary and the figures written out in the tests must change with it.
    for (const char* salary : {"7770001", "1110007"})
      staff_.push_back(insert("staff", R"({"name":{"type":"text","value":"Someone"},)"
                                       R"("dept":{"type":"integer","value":)" +
                                           std::to_string(dept_) +
                                           R"(},"salary":{"type":"integer","value":)" + salary +
                                           "}}"));
    // A file may hold a worked-out field whose formula reads another one: the column
    // works out the same figure as the rewritten formula says.
    testing::run(db(),
                 "UPDATE _sys_field_meta SET formula = '[Salary plus] * 3' "
                 "WHERE table_ident = 'staff' AND field_ident = 'salary_chain'");
    // The formula above was changed by SQL and not by a command, so the file is opened again
    // before anything relies on it.
    reopen();

    const std::string salary = R"({"salary":"hidden"})";
    // The filters are ones both staff rows pass, so the readers get the rows and miss the field
    // alone. The last filter reads a field derived from the hidden one: it must still work for
    // choosing rows without making that field visible.
    callers_ = {
        {"one role hides the salary", reader("hides", {{"staff", salary, ""}})},
        {"two roles both hide it, each with its own filter",
         reader("first", {{"staff", R"({"salary":"hidden","name":"read_only"})", "Dept > 0"}},
                "second", {{"staff", salary, R"(Name <> \"nobody\")"}})},
        {"the role's filter reads a field worked out from it",
         reader("filtered", {{"staff", salary, "[Salary plus] > 0"}})},
    };
  }

  // The access is a raw JSON object from field to access; the filter is formula text pasted into a
  // JSON string, with any quotes already escaped. An empty filter means none is sent.
  struct Grant {
    std::string table, access, filter;
  };
  struct Reader {
    std::string name;
    Caller caller;
  };

  // The name given is the display name; elsewhere the field goes by its ident, so Salary plus is
  // salary_plus in commands and in SQL.
  void worked_out(const std::string& table, const std::string& name, const std::string& formula) {
    ok(host(), R"({"command":"add_field","args":{"table":")" + table +
                   R"(","field":{"display_name":")" + name +
                   R"(","field_type":{"kind":"integer"},"formula":")" + formula + R"("}}})");
  }
  // Gives the new row's id, or -1 when the answer reports no inserted row.
  std::int64_t insert(const std::string& table, const std::string& values) {
    Response r = ok(host(), R"({"command":"commit_edit","args":{"table":")" + table +
                                R"(","edits":[{"edit":"insert","values":)" + values + "}]}}");
    const auto* c = r.get_if<response::Committed>();
    return c && !c->data.inserted.empty() ? c->data.inserted.front() : -1;
  }
  // Grants reading on both tables whatever the list holds, and never creating, updating or
  // deleting. A table not named in the list is granted without field access or filter, so an empty
  // list makes a role that sees everything in the two tables.
  void role(const std::string& name, const std::vector<Grant>& grants) {
    testing::run(db(), "INSERT INTO _sys_roles (name, is_admin) VALUES ('" + name + "', 0)");
    for (const char* table : {"staff", "departments"}) {
      std::string more;
      for (const Grant& g : grants) {
        if (g.table != table) continue;
        more = R"(,"field_access":)" + g.access;
        if (!g.filter.empty()) more += R"(,"filter":")" + g.filter + "\"";
      }
      ok(host(),
         R"({"command":"grant","args":{"role":")" + name + R"(","table":")" + table +
             R"(","permissions":{"read":true,"create":false,"update":false,"delete":false})" +
             more + "}}");
    }
  }
  // A desk whose account holds the role (or both roles) given.
  Caller reader(const std::string& name, const std::vector<Grant>& grants,
                const std::string& other = "", const std::vector<Grant>& other_grants = {}) {
    role(name, grants);
    auto id = create_user(db(), name, name, "long enough password", name);
    EXPECT_TRUE(id) << id.error().text();
    if (!other.empty()) {
      role(other, other_grants);
      // The role's id is looked up by name inside the insert. Were the role not made first, the
      // SELECT would find no row and the account would quietly keep one role.
      testing::run(db(), "INSERT INTO _sys_user_roles (user_id, role_id) SELECT " +
                             std::to_string(*id) + ", id FROM _sys_roles WHERE name = '" + other +
                             "'");
    }
    return desk(name, *id);
  }

  // The answer as the wire carries it.
  static std::string wire(const Answer& a) {
    // A refusal is turned into text as well, so its message can be searched for leaks in the same
    // way as an answer.
    return a ? json::to_text(*a) : json::to_text(a.error());
  }

  // Ids of the rows made in SetUp. The first of the staff earns 7770001 and the second 1110007,
  // which decides the figure a test on a single record can expect.
  std::int64_t dept_ = 0;
  std::vector<std::int64_t> staff_;
  std::vector<Reader> callers_;
};

// The fields kept from every reader, and what would give each of them away.
struct Kept {
  // The texts in tells are matched with case: ident, display name and figures. The quotes around
  // salary keep that entry to the ident itself, apart from longer ones such as salary_plus.
  std::string table, ident;
  std::vector<std::string> tells;
};
// The stored salary must stay first: the test on finds and sorts takes kept[0] as its measure for
// the others. Salary plus adds 0 and so shares the salary's own figures, while the chain's are
// three times as large.
const std::vector<Kept> kept = {
    {"staff", "salary", {"\"salary\"", "Salary", "7770001", "1110007"}},
    {"staff", "salary_plus", {"salary_plus", "Salary plus", "7770001", "1110007"}},
    {"staff", "salary_chain", {"salary_chain", "Salary chain", "23310003", "3330021"}},
    {"departments", "payroll", {"payroll", "Payroll", "8880008"}},
};

TEST_F(HiddenFields, NothingKeptFromAReaderReachesThemThroughAnyReadingCommand) {
  // The commands on a single member of staff use the first one, so 7770001 is the figure the host
  // must find in them.
  const std::string d = std::to_string(dept_), s = std::to_string(staff_[0]);
  struct Command {
    std::string name, json;
    std::string shown;  // what the host's answer carries of the kept fields
  };
  // Each shown text is something the host does get, in rows, headings or formulas. Without it a
  // command that returned nothing would pass for one that keeps the secret.
  const std::vector<Command> commands = {
      {"query_rows of staff", R"({"command":"query_rows","args":{"table":"staff","limit":50}})",
       "23310003"},
      {"query_rows of departments",
       R"({"command":"query_rows","args":{"table":"departments","limit":50}})", "8880008"},
      {"read_records of staff",
       R"({"command":"read_records","args":{"table":"staff","ids":[)" + s + "]}}", "7770001"},
      {"read_records of departments",
       R"({"command":"read_records","args":{"table":"departments","ids":[)" + d + "]}}", "8880008"},
      {"export of staff", R"({"command":"export_csv_text","args":{"table":"staff"}})",
       "Salary chain"},
      {"export of departments", R"({"command":"export_csv_text","args":{"table":"departments"}})",
       "Payroll"},
      {"describe_table of staff", R"({"command":"describe_table","args":{"table":"staff"}})",
       "[Salary plus] * 3"},
      {"describe_table of departments",
       R"({"command":"describe_table","args":{"table":"departments"}})", "SUMOF(Staff, Salary)"},
      {"related staff of a department",
       R"({"command":"related_rows","args":{"relationship":"Staff","table":"departments","id":)" +
           d + R"(,"limit":50}})",
       "3330021"},
      {"the department of a member of staff",
       R"({"command":"related_rows","args":{"relationship":"Staff","table":"staff","id":)" + s +
           R"(,"limit":50}})",
       "8880008"},
      {"record_history of staff",
       R"({"command":"record_history","args":{"table":"staff","id":)" + s + "}}", "7770001"},
      {"table_history of staff", R"({"command":"table_history","args":{"table":"staff","page":0}})",
       "1110007"},
  };
  // Every answer is searched for the tells of all four kept fields, not just those of the table
  // asked about, since a join or a summary can carry one table's figures into the other.
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    const std::string seen = wire(run(host(), c.json));
    EXPECT_NE(seen.find(c.shown), std::string::npos) << "the host sees it: " << seen;
    for (const Reader& r : callers_) {
      SCOPED_TRACE(r.name);
      Answer a = run(r.caller, c.json);
      // These commands must succeed for the reader: a hidden field is left out of the answer and
      // does not get the whole command refused.
      ASSERT_TRUE(a) << a.error().text();
      const std::string told = wire(a);
      for (const Kept& k : kept)
        for (const std::string& tell : k.tells)
          EXPECT_EQ(told.find(tell), std::string::npos)
              << k.ident << " shows as " << tell << " in " << told;
    }
  }
  // Only what reads the kept salary is kept: the greeting still shows.
  const std::string described =
      wire(run(callers_[0].caller, R"({"command":"describe_table","args":{"table":"staff"}})"));
  EXPECT_NE(described.find("greeting"), std::string::npos) << described;
  // The highlight that names only Name survives next to the one that was withheld. The backslashes
  // are part of the searched text, because the formula sits inside a JSON string there.
  EXPECT_NE(described.find(R"(Name = \"x\")"), std::string::npos) << described;
}

TEST_F(HiddenFields, FindsAndSortsOnAKeptFieldAreRefusedAsOnTheStoredFieldItself) {
  using S = std::string;
  // Even an answer without figures would tell: more than 5000000 is true of 7770001 and false of
  // 1110007, so the ids found would place each salary on one side. Repeating that with other
  // limits would close in on the figure.
  auto find = [](const S& field) {
    return R"("find":{"requests":[{"criteria":[{"field":")" + field +
           R"(","test":"more_than","value":{"type":"integer","value":5000000}}]}]})";
  };
  // The order of the rows alone would rank the staff by salary, so a sort has to be refused as
  // well as a find.
  auto sort = [](const S& field) { return R"("sort":[{"field":")" + field + "\"}]"; };
  auto id_in = [&](const S& table) { return std::to_string(table == "staff" ? staff_[0] : dept_); };
  // A comma is written before the extra arguments, so they may not be empty.
  auto over = [](const S& kind, const S& table, const S& more) {
    return R"({"command":")" + kind + R"(","args":{"table":")" + table + "\"," + more + "}}";
  };
  // Each command over the kept field's table with a find or sort on the field.
  struct Shape {
    // Holds a function and not finished text, because each shape is built anew for every kept
    // field and its table.
    std::string name;
    std::function<S(const Kept&)> json;
  };
  const std::vector<Shape> shapes = {
      {"query_rows with a find",
       [&](const Kept& k) { return over("query_rows", k.table, R"("limit":9,)" + find(k.ident)); }},
      {"found_ids with a find",
       [&](const Kept& k) { return over("found_ids", k.table, find(k.ident)); }},
      {"export with a find",
       [&](const Kept& k) { return over("export_csv_text", k.table, find(k.ident)); }},
      {"locate_record with a find",
       [&](const Kept& k) {
         return over("locate_record", k.table, R"("id":)" + id_in(k.table) + "," + find(k.ident));
       }},
      {"query_rows sorted",
       [&](const Kept& k) { return over("query_rows", k.table, R"("limit":9,)" + sort(k.ident)); }},
      {"found_ids sorted",
       [&](const Kept& k) { return over("found_ids", k.table, sort(k.ident)); }},
      {"export sorted",
       [&](const Kept& k) { return over("export_csv_text", k.table, sort(k.ident)); }},
      // From the other end of the join, so that the kept field's table is the far one.
      {"related records sorted",
       [&](const Kept& k) {
         // The sort applies to the rows at the far end, so the command starts from the opposite
         // table: a staff field is sorted from a department, and payroll from a member of staff.
         const S from = k.table == "staff" ? "departments" : "staff";
         return over(
             "related_rows", from,
             R"("relationship":"Staff","id":)" + id_in(from) + R"(,"limit":9,)" + sort(k.ident));
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (const Reader& r : callers_) {
      SCOPED_TRACE(r.name);
      // The refusal on the stored field is the measure. The worked-out fields must be refused with
      // the same key and the same kind of error, so that nothing sets them apart from it.
      const Answer stored = run(r.caller, shape.json(kept[0]));
      ASSERT_FALSE(stored) << "refused on the stored field: " << wire(stored);
      for (const Kept& k : kept) {
        SCOPED_TRACE(k.ident);
        // The host gets an answer to the same command, which shows that it is well formed and that
        // the reader's refusal is about the hidden field.
        EXPECT_TRUE(run(host(), shape.json(k))) << "the host may";
        Answer a = run(r.caller, shape.json(k));
        ASSERT_FALSE(a) << wire(a);
        EXPECT_EQ(key_of(a), key_of(stored));
        EXPECT_EQ(a.error().index(), stored.error().index());
        for (const char* figure : {"7770001", "1110007", "23310003", "3330021", "8880008"})
          EXPECT_EQ(wire(a).find(figure), std::string::npos) << wire(a);
      }
    }
  }
}

TEST_F(HiddenFields, AJoinIsNotFollowedThroughAFieldKeptFromTheCaller) {
  // Hides the staff side of the join instead of the salary. Rows related through it would reveal
  // the value of dept even if the column itself were left out.
  const Caller clerk = reader("no_dept", {{"staff", R"({"dept":"hidden"})", ""}});
  struct Case {
    std::string from;
    std::int64_t id;
  };
  // Asked from both ends, since either direction matches on the same hidden field.
  for (const Case& c : std::vector<Case>{{"staff", staff_[0]}, {"departments", dept_}}) {
    SCOPED_TRACE(c.from);
    const std::string json =
        R"({"command":"related_rows","args":{"relationship":"Staff","table":")" + c.from +
        R"(","id":)" + std::to_string(c.id) + R"(,"limit":9}})";
    EXPECT_TRUE(run(host(), json));
    Answer a = run(clerk, json);
    ASSERT_FALSE(a) << wire(a);
    // The words are those for a field that does not exist, so they do not say that something is
    // being withheld. The whole text is compared, and a change of wording has to be made here too.
    EXPECT_EQ(a.error().text(), "invalid request: there is no field 'dept'");
  }
}

TEST_F(HiddenFields, AKeptFieldDroppedLeavesItsHistoryKeptFromTheReader) {
  // After this the table has no salary field for the grants to hide, but the values written before
  // remain in the history.
  ok(host(), R"({"command":"drop_field","args":{"table":"staff","field":"salary"}})");
  const std::string s = std::to_string(staff_[0]);
  const std::vector<std::string> histories = {
      R"({"command":"record_history","args":{"table":"staff","id":)" + s + "}}",
      R"({"command":"table_history","args":{"table":"staff","page":0}})"};
  for (const std::string& json : histories) {
    SCOPED_TRACE(json);
    // The old value is still in the history for the host, so its absence from the readers' answers
    // is due to hiding and not to the drop.
    EXPECT_NE(wire(run(host(), json)).find("7770001"), std::string::npos) << "the host sees it";
    for (const Reader& r : callers_) {
      SCOPED_TRACE(r.name);
      Answer a = run(r.caller, json);
      ASSERT_TRUE(a) << a.error().text();
      const std::string told = wire(a);
      for (const char* figure : {"7770001", "1110007"})
        EXPECT_EQ(told.find(figure), std::string::npos) << told;
    }
  }
  // The rest of the history is still theirs.
  EXPECT_NE(wire(run(callers_[0].caller, histories[0])).find("Someone"), std::string::npos);
}

TEST_F(HiddenFields, AVeiledFieldStoredWithItsValuesStartsHiddenFromWhoCouldNotSeeIt) {
  // The control for the other readers: this role hides nothing, so it must go on seeing the
  // figures after the change and must not appear among the roles the field is hidden from.
  const Caller open = reader("sees_all", {});
  struct Case {
    std::string table, field, figure;
  };
  // Once stored, these are plain integers with no formula that leads back to the salary. Unless
  // the change itself hides them, the readers would see them from then on.
  const std::vector<Case> cases = {
      {"departments", "payroll", "8880008"},  // a summary over a field they may not see
      {"staff", "salary_plus", "7770001"},    // worked out from it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The tail of a command, starting with the quote that closes its name. The check and the
    // change share it, so what is previewed is what is then done.
    const std::string retype = R"(","args":{"table":")" + c.table + R"(","field":")" + c.field +
                               R"(","field_type":{"kind":"integer"},"keep_values":true}})";
    Response preview = ok(host(), R"({"command":"check_field_type)" + retype);
    const auto* change = preview.get_if<response::Conversion>();
    ASSERT_NE(change, nullptr) << json::to_text(preview);
    // Roles are named and not accounts, in alphabetical order: the reader with two roles accounts
    // for both first and second, and sees_all is missing because it could see the field before.
    EXPECT_EQ(change->data->hidden_from,
              (std::vector<std::string>{"filtered", "first", "hides", "second"}));
    ok(host(), R"({"command":"change_field_type)" + retype);

    const std::string rows =
        R"({"command":"query_rows","args":{"table":")" + c.table + R"(","limit":50}})";
    // The figure in the host's rows shows that the values were really kept, so the searches below
    // have something to find.
    EXPECT_NE(wire(run(host(), rows)).find(c.figure), std::string::npos);
    EXPECT_NE(wire(run(open, rows)).find(c.figure), std::string::npos) << "seen before, seen now";
    for (const Reader& r : callers_) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(wire(run(r.caller, rows)).find(c.figure), std::string::npos);
    }
  }
}

// Designs of staff and departments, each beside one that reads only what every reader sees.
class KeptDesigns : public HiddenFields {
 protected:
  // The base SetUp has to run first: the designs name its tables, fields and join. They are stored
  // by SQL, with their JSON written out here, and each kind gets one design that reads the salary
  // or what follows from it.
  void SetUp() override {
    HiddenFields::SetUp();
    const std::string at = R"("at":{"x":0,"y":0,"w":4,"h":2})";
    auto field = [&](const std::string& f) {
      return R"({"item":"field","field":")" + f + "\"," + at + "}";
    };
    auto button = [&](const std::string& label, const std::string& step) {
      return R"({"item":"button","label":")" + label + "\"," + at + R"(,"steps":[)" + step + "]}";
    };
    // A panel shows staff inside a department's form, so a form on one table can reveal a field of
    // the other.
    auto panel = [&](const std::string& columns) {
      return R"({"item":"related","relationship":"Staff","columns":[)" + columns + "]," + at +
             R"(,"sort":null})";
    };
    auto form = [&](const std::string& table, const std::string& name, const std::string& items) {
      store("_sys_forms", table, name,
            R"({"name":")" + name + R"(","width":96,"items":[)" + items +
                R"(],"when_opened":null,"when_new":null})");
    };
    auto criteria = [](const std::string& fields) {
      return R"({"requests":[{"criteria":[)" + fields + "]}]}";
    };
    const std::string on_name = R"({"field":"name","test":"not_empty"})";
    const std::string on_salary = R"({"field":"salary","test":"not_empty"})";
    store("_sys_finds", "staff", "Named", criteria(on_name));
    // One criterion on the salary is enough to withhold the whole find, although the other is on
    // the visible name.
    store("_sys_finds", "staff", "Rich", criteria(on_name + "," + on_salary));
    // A form is not dropped as a whole: the reader gets Card with the name and Hello, without the
    // salary field and without Bump. Bump writes to the salary and never reads it, yet naming the
    // field is enough.
    form("staff", "Card",
         field("name") + "," + field("salary") + "," +
             button("Bump", R"j({"step":"set_field","field":"salary","formula":"LENGTH(Name)"})j") +
             "," + button("Hello", R"({"step":"only_if","when":"Name <> \"\""})"));
    // Two panels over the same join that differ in the salary column, so it shows that the choice
    // is made for each panel and not for the join.
    form("departments", "Dept",
         field("name") + "," + panel(R"("name","salary")") + "," + panel(R"("name")"));
    // The j in the raw string marks is needed: the formula ends in a bracket followed by a quote,
    // which would close an ordinary raw string too early.
    for (const auto& [name, step] : std::vector<std::pair<std::string, std::string>>{
             {"Tidy", R"({"step":"sort_by","field":"name","descending":false})"},
             {"Raise", R"j({"step":"set_field","field":"salary","formula":"LENGTH(Name)"})j"}})
      store("_sys_macros", "staff", name, R"({"name":")" + name + R"(","steps":[)" + step + "]}");
    // The last report never names the salary. It takes payroll through the join, and has to be
    // withheld because payroll is summed from it.
    for (const auto& [name, columns] : std::vector<std::pair<std::string, std::string>>{
             {"Names", R"({"field":"name"})"},
             {"Pay", R"({"field":"name"},{"field":"salary"})"},
             {"Dept pay", R"({"field":"name"},{"field":"payroll","via":"Staff"})"}})
      store("_sys_reports", "", name, report(name, columns));
    for (const auto& [name, groups] : std::vector<std::pair<std::string, std::string>>{
             {"By name", R"("name")"}, {"By salary", R"("name","salary")"}})
      store("_sys_queries", "", name,
            R"({"table":"staff","group_by":[)" + groups +
                R"(],"summaries":[],"find":null,"sort":[]})");
  }

  // Used both for the stored reports and for the ones sent to be run, so the two tests speak of
  // definitions of the same form.
  static std::string report(const std::string& name, const std::string& columns) {
    return R"({"name":")" + name + R"(","table":"staff","layout":{"layout":"list","columns":[)" +
           columns + "]}}";
  }
  // A design row as the saves leave it; reports and queries name no table of their own.
  void store(const std::string& kind, const std::string& table, const std::string& name,
             const std::string& json) {
    // Doubles each single quote, as an SQL string needs: it's becomes 'it''s'. The double quotes
    // of the JSON pass through unchanged.
    auto quoted = [](const std::string& text) {
      std::string out = "'";
      for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    // An empty table name chooses the insert without table_ident, for the kinds of design whose
    // table is named inside the definition or not at all.
    testing::run(db(), table.empty()
                           ? "INSERT INTO " + kind + " (name, definition) VALUES (" + quoted(name) +
                                 ", " + quoted(json) + ")"
                           : "INSERT INTO " + kind + " (table_ident, name, definition) VALUES (" +
                                 quoted(table) + ", " + quoted(name) + ", " + quoted(json) + ")");
  }
};

TEST_F(KeptDesigns, TheDesignListsAndFieldUsageSayNothingOfAKeptField) {
  struct Case {
    std::string name, json;
    // Texts in both must be in the host's answer and the reader's; those in host_only must be in
    // the host's and missing from the reader's.
    std::vector<std::string> both, host_only;  // texts each answer holds, quoted
  };
  auto usage = [](const std::string& field) {
    return R"({"command":"field_usage","args":{"table":"staff","field":")" + field + "\"}}";
  };
  // Asking for the usage of the hidden field itself is answered and not refused: the reader's
  // answer just names none of the designs. Dept counts as a use of the staff name through its
  // panel.
  const std::vector<Case> cases = {
      {"finds", R"({"command":"list_finds","args":{"table":"staff"}})", {"Named"}, {"Rich"}},
      {"forms of staff, without the items reading the salary",
       R"({"command":"list_forms","args":{"table":"staff"}})",
       {"Card", "Hello", "name"},
       {"Bump", "salary"}},
      {"forms of departments, without the panel showing the salary",
       R"({"command":"list_forms","args":{"table":"departments"}})",
       {"Dept", "name"},
       {"salary"}},
      {"macros", R"({"command":"list_macros","args":{"table":"staff"}})", {"Tidy"}, {"Raise"}},
      {"reports, the far summary included",
       R"({"command":"list_reports"})",
       {"Names"},
       {"Pay", "Dept pay"}},
      {"worksheets", R"({"command":"list_queries"})", {"By name"}, {"By salary"}},
      {"usage of a field in sight",
       usage("name"),
       {"Named", "Card", "Dept", "Names", "By name", "Tidy", "Greeting"},
       {"Rich", "Pay", "Dept pay", "By salary", "Raise"}},
      {"usage of the kept field",
       usage("salary"),
       {},
       {"Rich", "Card", "Pay", "By salary", "Raise"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hosts = wire(run(host(), c.json));
    for (const Reader& r : callers_) {
      SCOPED_TRACE(r.name);
      Answer a = run(r.caller, c.json);
      ASSERT_TRUE(a) << a.error().text();
      const std::string told = wire(a);
      for (const std::string& text : c.both) {
        // The quotes make this match a whole JSON string, so Pay is not taken as found inside Dept
        // pay or Payroll.
        EXPECT_NE(hosts.find('"' + text + '"'), std::string::npos) << text << " in " << hosts;
        EXPECT_NE(told.find('"' + text + '"'), std::string::npos) << text << " in " << told;
      }
      for (const std::string& text : c.host_only) {
        EXPECT_NE(hosts.find('"' + text + '"'), std::string::npos) << text << " in " << hosts;
        EXPECT_EQ(told.find('"' + text + '"'), std::string::npos) << text << " in " << told;
      }
      // Leaves off the first letter to catch both the ident and the display name, as well as
      // longer names such as salary_plus.
      EXPECT_EQ(told.find("alary"), std::string::npos) << told;
    }
  }
}

TEST_F(KeptDesigns, AReportReadingAKeptFieldIsRefusedAsReadingOneNotShown) {
  auto ran = [](const std::string& name, const std::string& columns) {
    return R"({"command":"run_report","args":{"report":)" + report(name, columns) +
           R"(,"answers":[]}})";
  };
  // The second report has payroll as its single column, so its refusal cannot come from the word
  // salary in the definition.
  const std::vector<std::pair<std::string, std::string>> reading = {
      {"its own table's field", ran("Pay", R"({"field":"name"},{"field":"salary"})")},
      {"a summary across a join", ran("Dept pay", R"({"field":"payroll","via":"Staff"})")}};
  for (const auto& [what, json] : reading) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(run(host(), json));
    for (const Reader& r : callers_) {
      SCOPED_TRACE(r.name);
      Answer a = run(r.caller, json);
      // The refusal must not name what it protects either, so its text is searched like an answer.
      EXPECT_EQ(key_of(a), "design.reportFieldUnseen") << wire(a);
      EXPECT_EQ(wire(a).find("alary"), std::string::npos) << wire(a);
    }
  }
  // The same reader may run a report on the same table that keeps to the name, so it is the column
  // that is refused and not the running of reports.
  EXPECT_TRUE(run(callers_[0].caller, ran("Names", R"({"field":"name"})")));
}

TEST_F(KeptDesigns, AGrantThatNoLongerWorksOutOnOneTableLeavesTheListsOfAnotherWorking) {
  // Breaks one grant by SQL: the filter names a field that departments does not have. The role's
  // grant on staff is left as it was.
  testing::run(db(),
               "UPDATE _sys_permissions SET row_filter = '[Nowhere] > 1' WHERE table_ident "
               "= 'departments' AND role_id = (SELECT id FROM _sys_roles WHERE name = 'hides')");
  const Caller& hides = callers_[0].caller;
  // Confirms first that the grant is really broken where it applies; otherwise the lists below
  // would prove nothing.
  EXPECT_EQ(
      key_of(run(hides, R"({"command":"query_rows","args":{"table":"departments","limit":9}})")),
      "sight.filterBroken");
  // The list of reports belongs here too, since one stored report reaches into departments. It
  // must be answered, and still without a word of the salary.
  for (const char* json :
       {R"({"command":"list_finds","args":{"table":"staff"}})",
        R"({"command":"list_forms","args":{"table":"staff"}})", R"({"command":"list_reports"})"}) {
    SCOPED_TRACE(json);
    Answer a = run(hides, json);
    ASSERT_TRUE(a) << wire(a);
    EXPECT_EQ(wire(a).find("alary"), std::string::npos) << wire(a);
  }
}

TEST_F(EngineFile, ARuleRefusalSaysNothingOfAFieldKeptFromTheCaller) {
  items();
  const std::int64_t id =
      user_with("clerk", "items", true, true, false, false, std::nullopt, R"({"qty":"hidden"})");
  const Caller clerk = desk("clerk", id);
  // Inserts with a name and no qty, so one call can fall foul of a rule on either field.
  auto add = [&](const Caller& who, const std::string& name) {
    return run(who, R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert",)"
                    R"("values":{"name":{"type":"text","value":")" +
                        name + R"("}}}]}})");
  };
  auto wire = [](const Answer& a) { return a ? json::to_text(*a) : json::to_text(a.error()); };
  // The rule sits on the visible name but its formula also reads Qty. The name ab has two letters
  // and fails the length test, so the rule refuses the row whatever Qty is.
  ok(host(), R"({"command":"set_field_rules","args":{"table":"items","field":"name","rules":[
      {"rule":"must_be_true","formula":"[Qty] > 0 and LENGTH(Name) > 3"}]}})");
  EXPECT_EQ(key_of(add(host(), "ab")), "rule.mustBeTrue");
  Answer test = add(clerk, "ab");
  // The caller who may not see qty gets a different key from the host for the same failure,
  // because the host's refusal may quote the formula.
  EXPECT_EQ(key_of(test), "rule.mustBeTrueUnseen") << wire(test);
  EXPECT_EQ(wire(test).find("Qty"), std::string::npos) << wire(test);

  // A rule on the kept field itself names neither it nor its test.
  ok(host(), R"({"command":"set_field_rules","args":{"table":"items","field":"name","rules":[]}})");
  // The rule on name has been cleared first, so the refusal that follows can only come from the
  // missing qty.
  ok(host(),
     R"({"command":"set_field_required","args":{"table":"items","field":"qty","required":true}})");
  EXPECT_EQ(key_of(add(host(), "abcdef")), "rule.required");
  Answer required = add(clerk, "abcdef");
  EXPECT_EQ(key_of(required), "rule.unseenField") << wire(required);
  // Both the ident and the display name are searched for, as a message could use either.
  for (const char* tell : {"qty", "Qty"})
    EXPECT_EQ(wire(required).find(tell), std::string::npos) << wire(required);
}

}  // namespace
}  // namespace orvan::core::testing
