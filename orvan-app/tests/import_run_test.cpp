// Checking and running imports through the real engine over a fresh database file, from
// files that real producers wrote: Python's csv, python3-dbf, openpyxl, LibreOffice, the
// committed spreadsheets and the shared Access files. The sqlite3 shell's own CSV import is the reference for
// what lands in a new table.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "engine_fixture.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tree.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::import {
namespace {

namespace fs = std::filesystem;
using core::Answer;
using core::Command;
using core::CommandError;
using core::testing::host;

// The engine behind a window, watched: what was sent, and a refusal or a batch limit of
// the test's choosing.
class Watched : public CommandHandler {
 public:
  // Holds only a reference, so the wrapped handler must outlive this object.
  explicit Watched(CommandHandler& inner) : inner_(inner) {}
  // Records the command before asking `refuse`, so a refused command is counted too, and a refusal
  // function can tell from `commit_rows` which command of rows it is looking at: the size is
  // already 3 while the third is being judged.
  Answer execute(const Caller& caller, Command command) override {
    const std::string word(command.word());
    sent.push_back(word);
    if (const auto* commit = command.get_if<core::command::CommitEdit>()) {
      commit_rows.push_back(commit->edits.size());
      // Measures the whole command as JSON text, not just its rows; the batch limit test holds
      // this figure against `limit`.
      commit_bytes.push_back(json::text_size(command));
    }
    // Without a function set, everything passes. A refusal returns here, so the engine never sees
    // the command and its state stays as the earlier commands left it.
    if (refuse)
      if (auto no = refuse(command)) return std::unexpected(*no);
    // The move comes last because `refuse` and the recording above still read the command.
    return inner_.execute(caller, std::move(command));
  }
  // Unset by default, so commands are then cut by their number of rows alone; a test sets `limit`
  // to have them cut by bytes too.
  std::optional<std::uint64_t> batch_limit() const override { return limit; }
  std::size_t count(std::string_view word) const {
    return std::count(sent.begin(), sent.end(), word);
  }

  std::vector<std::string> sent;
  std::vector<std::size_t> commit_rows;
  std::vector<std::uint64_t> commit_bytes;
  std::function<std::optional<CommandError>(const Command&)> refuse;
  std::optional<std::uint64_t> limit;

 private:
  CommandHandler& inner_;
};

// The said key of an import error as the page receives it.
std::string said_key(const ImportServiceError& error) {
  // An error without a said sentence gives "", which no expected key equals, so a comparison fails
  // in words instead of reading through null.
  const CommandError e = app::to_command_error(error);
  return e.said() != nullptr ? e.said()->key : "";
}

class ImportRuns : public core::testing::EngineFile {
 protected:
  Readers readers() const { return {lib::access::Reader::at(ORVAN_ACCESS_READER)}; }
  // Writes the program to one script file, replaced by each call, and runs it with the paths as
  // arguments. Its output is thrown away and only exit status 0 gives true, so a missing Python
  // module shows up as false. Paths are put in single quotes and must not contain one themselves.
  bool python(const std::string& program, const std::vector<fs::path>& args = {}) {
    const fs::path script = at("make.py");
    testing_support::write_file(script, program);
    std::string command = "/usr/bin/python3 '" + script.native() + "'";
    for (const auto& a : args) command += " '" + a.native() + "'";
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  // The first answer of a SQL text run by the sqlite3 shell on `db`.
  std::string shell(const fs::path& db, const std::string& sql) {
    // The SQL goes in through a file, so its quotes need no escaping for the system shell.
    const fs::path file = at("query.sql");
    testing_support::write_file(file, sql + "\n");
    const fs::path out = at("query.out");
    // Errors are sent to the same output as answers and the exit status is not looked at, so a
    // failed query comes back as its error text and makes the caller's comparison fail with the
    // reason visible.
    std::system(
        ("sqlite3 '" + db.native() + "' < '" + file.native() + "' > '" + out.native() + "' 2>&1")
            .c_str());
    // The text keeps the newline the sqlite3 shell writes after a row, which is why a count is
    // compared with "3000\n".
    return testing_support::read_file(out);
  }
  // Looks the identifier up in the engine's own table of names, because SQL needs the identifier
  // while plans and results carry the display name. The name is pasted between single quotes, so
  // it must not contain one.
  std::string ident_of(const std::string& display_name) {
    return core::testing::first_text(
        db(),
        "SELECT table_ident FROM _sys_table_meta WHERE display_name = '" + display_name + "'");
  }
  core::TableDef described(const std::string& ident) {
    Answer a =
        engine().execute(host(), Command(core::command::DescribeTable{core::Identifier(ident)}));
    EXPECT_TRUE(a) << a.error().text();
    // A refused describe is reported above and then gives an empty definition, so the test goes on
    // to its own assertions instead of reading a missing answer.
    return a ? a->get_if<core::response::Table>()->data : core::TableDef{};
  }
  std::uint64_t count(const std::string& ident) {
    return std::stoull(core::testing::first_text(db(), "SELECT count(*) FROM " + ident));
  }
  // Sorted by name, so tests can compare the whole list without regard to the order in which
  // tables were made.
  std::vector<std::string> tables() {
    return core::testing::texts(db(), "SELECT display_name FROM _sys_table_meta ORDER BY 1");
  }
  // A CSV written by Python's csv module: a header and `rows` rows of an item, a count
  // and an amount.
  fs::path stock_csv(const std::string& name, int rows, int width = 4) {
    // Row i holds 'i' and the number filled with zeros, i % 7, and i with i % 100 as cents: row 13
    // is i0013, 6, 13.13. The width is a minimum, so with 4 the number 10000 gives i10000.
    // Python's csv module ends lines with \r\n, which the test that rewrites the last row counts
    // on.
    const fs::path file = at(name);
    EXPECT_TRUE(
        python("import csv, sys\n"
               "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
               "    w = csv.writer(f)\n"
               "    w.writerow(['Item', 'Qty', 'Price'])\n"
               "    for i in range(" +
                   std::to_string(rows) +
                   "):\n"
                   "        w.writerow(['i' + str(i).zfill(" +
                   std::to_string(width) + "), i % 7, '%d.%02d' % (i, i % 100)])\n",
               {file}));
    return file;
  }
  // LibreOffice converts `file` into `folder` with a filter such as "ods" or
  // "csv:Text - txt - csv (StarCalc):59,34,76,1"; a private profile keeps it off the user's.
  fs::path libreoffice(const fs::path& file, const std::string& filter, const fs::path& folder,
                       const std::string& extension) {
    fs::create_directories(folder);
    // The profile lives in the test's own folder and is named as a file URL, the form soffice
    // expects for this setting.
    const std::string profile = "file://" + at("lo-profile").native();
    const std::string command = "soffice --headless --norestore '-env:UserInstallation=" +
                                profile + "' --convert-to '" + filter + "' --outdir '" +
                                folder.native() + "' '" + file.native() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "LibreOffice (soffice) is needed";
    // soffice names its output after the input with the new extension, so Large.xlsx converted to
    // ods into `lo` is expected at lo/Large.ods.
    fs::path out = folder / file.filename();
    out.replace_extension(extension);
    // Checked beside the exit status, since the status alone does not prove that the file was
    // written where the caller will open it.
    EXPECT_TRUE(fs::exists(out)) << out;
    return out;
  }
  // Takes the plan just as the preview proposes it. If the preview fails the test is marked failed
  // and an empty plan returned, so callers that index into `fields` depend on the file being
  // readable.
  lib::ImportPlan plan_of(const fs::path& file, const ReadOptions& options = {}) {
    auto p = preview(file, options, readers());
    EXPECT_TRUE(p) << p.error().text();
    return p ? p->plan : lib::ImportPlan{};
  }
  // The table Stock of 30 items i0000 to i0029 without a count, and a plan that updates
  // it from `file` (a stock_csv) matching on Item and adding the rest.
  lib::ImportPlan stock_update(const fs::path& file) {
    ok(host(), R"({"command":"create_table","args":{"display_name":"Stock","fields":[
        {"display_name":"Item","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Qty","field_type":{"kind":"integer"}}]}})");
    std::string edits;
    // The padding works for numbers below 100: 7 gives i0007 and 12 gives i0012, the same texts
    // `stock_csv` writes with width 4. If the two forms drifted apart no row would match and every
    // count in the update tests would change.
    for (int i = 0; i < 30; ++i)
      edits += std::string(i ? "," : "") +
               R"({"edit":"insert","values":{"item":{"type":"text","value":"i)" +
               (i < 10 ? "000" : "00") + std::to_string(i) + R"("}}})";
    // Only Item is given a value, so each Qty starts empty, and even a quantity of 0 from the file
    // is a change to the record.
    ok(host(), R"({"command":"commit_edit","args":{"table":"stock","edits":[)" + edits + "]}}");
    lib::ImportPlan plan = plan_of(file);
    plan.into = core::Identifier("stock");
    plan.fields[0].target = core::Identifier("item");
    // The proposed type is replaced by the table's own, text without a limit, so the plan agrees
    // with the field it writes to.
    plan.fields[0].field_type = core::FieldType(core::field_type::Text{});
    plan.fields[1].target = core::Identifier("qty");
    // Stock has no field for Price, so the column is given no target and left out of the import.
    plan.fields[2].target = std::nullopt;
    // Matches on Item. The plan starts without a check's reading, and a run is refused until one
    // is put into `update->read`.
    plan.update = lib::update::Updating{{core::Identifier("item")}, true, false, std::nullopt};
    return plan;
  }
  // The plan as the page sends it back with the check's reading: through JSON text.
  lib::ImportPlan handed_back(const lib::ImportPlan& plan, const lib::ImportCheck& checked,
                              const std::function<void(nlohmann::json&)>& edit = {}) {
    // Both the plan and the check pass through text, so only what is written as JSON survives, as
    // it would on the way to the page and back. The kept records themselves are not in that text;
    // the token stands for them.
    nlohmann::json page = nlohmann::json::parse(json::to_text(checked));
    nlohmann::json sent = nlohmann::json::parse(json::to_text(plan));
    sent["update"]["read"] = page["update"]["reading"];
    // Runs after the check's reading is in place, so a test can change or erase members of what
    // the page would send.
    if (edit) edit(sent["update"]["read"]);
    auto read = json::from_tree<lib::ImportPlan>(sent);
    EXPECT_TRUE(read) << read.error().message;
    // When the text cannot be read back the test is already marked failed; the plan without the
    // trip is returned so that the caller can go on.
    return read ? *read : plan;
  }
};

TEST_F(ImportRuns, EveryKindOfFileIsPreviewedCheckedAndRunIntoANewTable) {
  const fs::path csv = stock_csv("Stock.csv", 25);
  // Nine records are written and the fifth is marked deleted, which a dbf file keeps in place: the
  // import must give 8 rows and report 1 skipped. The ß in the names tests the code page, and the
  // memo field brings in a second file beside the dbf.
  ASSERT_TRUE(
      python("import dbf, sys\n"
             "t = dbf.Table(sys.argv[1], 'name C(20); qty N(5,0); notes M', "
             "dbf_type='db3', codepage='cp437')\n"
             "t.open(dbf.READ_WRITE)\n"
             "for i in range(9): t.append(('Straße %d' % i, i, 'memo ' * (i + 1)))\n"
             "dbf.delete(t[4])\n"
             "t.close()\n",
             {at("PARTS")}))
      << "python3-dbf is needed";
  struct Case {
    fs::path file;
    ReadOptions options;
    std::uint64_t rows;
    std::uint64_t skipped_deleted;
  };
  const fs::path sheets(ORVAN_SHEETS_DIR);
  const fs::path access(ORVAN_ACCESS_FIXTURES);
  // The fourth read option names the sheet or table to read. The two numbers after the options are
  // the rows expected in the new table and the deleted records passed over.
  const std::vector<Case> cases = {
      {csv, {}, 25, 0},
      {at("PARTS.dbf"), {}, 8, 1},
      {sheets / "cases.xlsx", {}, 5, 0},
      {sheets / "cases.ods", {std::nullopt, std::nullopt, std::nullopt, "Data"}, 5, 0},
      {sheets / "cases.xls", {}, 5, 0},
      {access / "V2010-test.accdb", {std::nullopt, std::nullopt, std::nullopt, "Table1"}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().native());
    auto p = preview(c.file, c.options, readers());
    // The text after << is evaluated only when the assertion fails, so `error()` is not called on
    // a good result.
    ASSERT_TRUE(p) << p.error().text();
    lib::ImportPlan plan = p->plan;
    // Drops the dot of the extension, so Stock.csv goes into 'From csv' and each case has a table
    // name of its own.
    plan.table_name = "From " + c.file.extension().native().substr(1);
    auto checked = check(engine(), host(), c.file, c.options, plan, {}, readers());
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(checked->emptied.size(), plan.fields.size());
    EXPECT_TRUE(checked->widenings.empty() && checked->remarks.empty() && checked->stops.empty());
    EXPECT_FALSE(checked->update);
    // Holds for each case only because the case before it dropped its table at the end of the
    // loop.
    EXPECT_EQ(tables(), (std::vector<std::string>{})) << "a check changes nothing";

    auto ran = import::run(engine(), host(), c.file, c.options, plan, {}, readers());
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->table, plan.table_name);
    EXPECT_EQ(ran->rows_imported, c.rows);
    EXPECT_EQ(ran->skipped_deleted, c.skipped_deleted);
    // Check and run each read the file for themselves, so equal counts per field show that both
    // convert values by the same rules.
    EXPECT_EQ(ran->emptied, checked->emptied);
    EXPECT_EQ(count(ident_of(plan.table_name)), c.rows);
    const core::TableDef def = described(ident_of(plan.table_name));
    ASSERT_EQ(def.fields.size(), plan.fields.size());
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      EXPECT_EQ(def.fields[i].display_name, plan.fields[i].display_name);
      EXPECT_EQ(def.fields[i].field_type, plan.fields[i].field_type);
    }
    // Leaves the database without tables, which the next case's test of an unchanged database
    // needs.
    ASSERT_TRUE(engine().execute(host(), Command(core::command::DropTable{def.ident})));
  }
}

TEST_F(ImportRuns, ACsvOfPythonsWritingLandsAsTheSqliteShellImportsIt) {
  const fs::path file = at("people.csv");
  // The nine names cover quotes, commas, line breaks of both kinds and several scripts. Every
  // fifth note and every eleventh quantity is empty, giving 600 and 273 empty cells in 3000 rows,
  // and quantities start below zero at -400.
  ASSERT_TRUE(
      python("import csv, sys\n"
             "names = ['Ann \"A\" Lee', 'a, b', 'two\\nlines', 'Βασίλης', '東京タワー', 'Zoë', "
             "'x\\r\\ny', 'q\"\"q', 'Ünïcödé ✓']\n"
             "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
             "    w = csv.writer(f)\n"
             "    w.writerow(['name', 'note', 'qty', 'amount'])\n"
             "    for i in range(3000):\n"
             "        note = '' if i % 5 == 0 else names[(i * 7) % len(names)] + ',' + str(i)\n"
             "        qty = '' if i % 11 == 0 else str(i * 3 - 400)\n"
             "        w.writerow([names[i % len(names)], note, qty, '%d.%02d' % (i, i % 100)])\n",
             {file}));
  const fs::path ref = at("ref.db");
  // The shell makes the table `t` itself, with columns named by the header row and holding text,
  // so the reference keeps each cell as written.
  shell(ref, ".import --csv '" + file.native() + "' t");
  ASSERT_EQ(shell(ref, "SELECT count(*) FROM t;"), "3000\n");

  lib::ImportPlan plan = plan_of(file);
  auto ran = import::run(engine(), host(), file, {}, plan);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->rows_imported, 3000u);
  // Cells that were empty in the file do not count as emptied; the figure tells only of values the
  // field's type could not take.
  EXPECT_EQ(ran->emptied, (std::vector<std::uint64_t>{0, 0, 0, 0}));
  const core::TableDef def = described(ident_of("people"));
  ASSERT_EQ(def.fields.size(), 4u);
  EXPECT_EQ(def.fields[2].field_type, core::FieldType(core::field_type::Integer{}));
  const std::string t = def.ident.text(), name = def.fields[0].ident.text(),
                    note = def.fields[1].ident.text(), qty = def.fields[2].ident.text(),
                    amount = def.fields[3].ident.text();
  // The engine's own database file, opened here by the sqlite3 shell, so the comparison reads what
  // was really written and not what the engine says.
  const fs::path mine = at("e.crv");
  auto both = [&](const std::string& theirs, const std::string& ours) {
    SCOPED_TRACE(ours);
    const std::string a = shell(ref, theirs), b = shell(mine, ours);
    // Two empty answers would compare equal and prove nothing, so an empty one fails first.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  };
  // An empty cell is '' in the reference and null in the engine's table; nullif turns the first
  // into the second so that count() passes over both.
  both("SELECT count(*), count(nullif(note, '')), count(nullif(qty, '')) FROM t;",
       "SELECT count(*), count(" + note + "), count(" + qty + ") FROM " + t + ";");
  // A decimal is stored as a whole number scaled by its places, so both sides are brought to
  // cents: 13.13 is 1313 on the left, and on the right the stored number is multiplied by 10 to
  // the power of 2 less the scale, a factor of 1 at scale 2 and of 10 at scale 1.
  both(
      "SELECT sum(CAST(qty AS INTEGER)), sum(CAST(round(CAST(amount AS REAL) * 100) AS "
      "INTEGER)) FROM t;",
      "SELECT sum(" + qty + "), CAST(sum(" + amount + " * pow(10, 2 - " +
          std::to_string(std::get<core::field_type::Decimal>(def.fields[3].field_type).scale) +
          ")) AS INTEGER) FROM " + t + ";");
  // Every text byte for byte, in file order; an empty cell is '' there and null here.
  both(
      "SELECT group_concat(hex(name) || ':' || hex(note), ',') FROM (SELECT * FROM t ORDER BY "
      "rowid);",
      "SELECT group_concat(hex(" + name + ") || ':' || hex(coalesce(" + note + ", '')), ',') " +
          "FROM (SELECT * FROM " + t + " ORDER BY _id);");
}

TEST_F(ImportRuns, AValueTooLargeForTheDecimalIsProposedAsTextOrCheckedAsEmptiedNeverRefusedLate) {
  const fs::path file = at("Large.csv");
  ASSERT_TRUE(
      python("import csv, sys\n"
             "with open(sys.argv[1], 'w', newline='') as f:\n"
             "    csv.writer(f).writerows([['Amount'], ['1.5'], ['1234567890123456789'], "
             "['2.25']])\n",
             {file}));
  lib::ImportPlan plan = plan_of(file);
  ASSERT_EQ(plan.fields.size(), 1u);
  // No decimal holds 1234567890123456789 with two places, nor a double its digits.
  EXPECT_EQ(plan.fields[0].field_type, core::FieldType(core::field_type::Text{64}));
  // The same file with the type forced to two places. The large value would need
  // 123456789012345678900 as its scaled number, beyond the 9223372036854775807 a 64-bit integer
  // reaches.
  lib::ImportPlan as_decimal = plan;
  as_decimal.table_name = "As decimal";
  as_decimal.fields[0].field_type = core::field_type::Decimal{2};
  // Runs the proposed plan and the forced one alike; both must bring in three rows, since a value
  // that does not fit empties its field and does not cost its row.
  for (const lib::ImportPlan& p : {plan, as_decimal}) {
    SCOPED_TRACE(p.table_name);
    auto checked = check(engine(), host(), file, {}, p, {});
    ASSERT_TRUE(checked) << checked.error().text();
    auto ran = import::run(engine(), host(), file, {}, p, {});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->rows_imported, 3u);
    EXPECT_EQ(ran->emptied, checked->emptied) << "the check tells what the run empties";
  }
  const std::string large = ident_of("Large");
  // As text the digits come back exactly as the file has them, including the 1.5 and 2.25 that a
  // decimal would have held.
  EXPECT_EQ(core::testing::first_text(db(), "SELECT group_concat(" +
                                                described(large).fields[0].ident.text() +
                                                ", ' ') FROM " + large),
            "1.5 1234567890123456789 2.25");
  const std::string decimal = ident_of("As decimal");
  EXPECT_EQ(count(decimal), 3u);
}

// Every way a run into a new table can be refused after reading its file: the check of the
// same plan says so first, as a stop or as values it counts as emptied, and a run after a
// clean check never fails.
TEST_F(ImportRuns, WhatARunWouldRefuseTheCheckReportsFirst) {
  // A case with a `stop` expects the check to report just that one and the run to fail with
  // `refused`; a case without one expects a run that succeeds with the `emptied` counts. For the
  // taken name the two keys differ, because the check says it in the import's words and the run
  // passes on the engine's refusal.
  const struct {
    std::string name;
    std::string rows;  // Python: the rows csv.writer writes
    std::function<void(lib::ImportPlan&)> edit;
    std::string stop, refused;            // the check's stop and the run's refusal
    std::vector<std::uint64_t> emptied;   // else: what the check counts and the run empties
  } cases[] = {
      {"Wide", "[['c%d' % i for i in range(2000)], list(range(2000))]", {},
       "schema.tooManyFields", "schema.tooManyFields", {}},
      {"Widest", "[['c%d' % i for i in range(1994)], list(range(1994))]", {}, "", "", {}},
      {"Taken", "[['Item'], ['a']]", [](lib::ImportPlan& p) { p.table_name = "Wide fit"; },
       "import.tableTaken", "schema.tableTaken", {}},
      {"Same", "[['a', 'b'], [1, 2]]",
       [](lib::ImportPlan& p) { p.fields[0].display_name = p.fields[1].display_name = "same"; },
       "schema.fieldTwice", "schema.fieldTwice", {}},
      {"Same after trimming", "[['a', 'b'], [1, 2]]",
       [](lib::ImportPlan& p) {
         // Both names become 'same' once blanks at the ends and case are disregarded, so the check
         // has to compare them the way the engine does.
         p.fields[0].display_name = " Same";
         p.fields[1].display_name = "same ";
       },
       "schema.fieldTwice", "schema.fieldTwice", {}},
      {"Blank", "[['a', 'b'], [1, 2]]", [](lib::ImportPlan& p) { p.fields[1].display_name = " "; },
       "schema.fieldNeedsName", "schema.fieldNeedsName", {}},
      {"No name", "[['a'], [1]]", [](lib::ImportPlan& p) { p.table_name = "  "; },
       "schema.tableNeedsName", "schema.tableNeedsName", {}},
      {"Leap", "[['At'], ['12:00:00'], ['23:59:60'], ['23:59:59']]",
       [](lib::ImportPlan& p) { p.fields[0].field_type = core::field_type::Time{}; }, "", "",
       {1}},
      {"Stamps", "[['At'], ['2016-12-31 23:59:60'], ['2016-12-31 23:59:59']]",
       [](lib::ImportPlan& p) { p.fields[0].field_type = core::field_type::Timestamp{}; }, "",
       "", {1}},
  };
  // Gives the 'Taken' case the table whose name it asks for. It must exist before the loop starts.
  ok(host(), R"({"command":"create_table","args":{"display_name":"Wide fit","fields":[
      {"display_name":"Item","field_type":{"kind":"text","max_len":null}}]}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = at(c.name + ".csv");
    ASSERT_TRUE(python("import csv, sys\n"
                       "with open(sys.argv[1], 'w', newline='') as f:\n"
                       "    csv.writer(f).writerows(" + c.rows + ")\n",
                       {file}));
    lib::ImportPlan plan = plan_of(file);
    if (c.edit) c.edit(plan);
    auto checked = check(engine(), host(), file, {}, plan, {});
    ASSERT_TRUE(checked) << checked.error().text();
    // The run is made even when the check reported a stop, to show that the run refuses the plan
    // on its own account and does not rely on the check having been heeded.
    auto ran = import::run(engine(), host(), file, {}, plan, {});
    if (!c.stop.empty()) {
      ASSERT_EQ(checked->stops.size(), 1u);
      EXPECT_EQ(checked->stops[0].said.key, c.stop) << checked->stops[0].message;
      ASSERT_FALSE(ran);
      EXPECT_EQ(said_key(ran.error()), c.refused) << ran.error().text();
      continue;
    }
    EXPECT_TRUE(checked->stops.empty()) << checked->stops[0].message;
    ASSERT_TRUE(ran) << ran.error().text();
    std::vector<std::uint64_t> emptied = c.emptied;
    // The cases list only the leading counts; the rest are zeros up to the number of fields, which
    // for 'Widest' is 1994.
    emptied.resize(plan.fields.size(), 0);
    EXPECT_EQ(checked->emptied, emptied);
    EXPECT_EQ(ran->emptied, checked->emptied) << "the check tells what the run empties";
  }
}

// Every way the table refuses rows added to it: the check of the same plan names each first,
// with its row (counted as the preview counts the records, as the run names it), and the run
// is refused with nothing added; a plan the check passes runs. The table: Code unique, Name
// required, Qty a required whole number, and A with B unique together; one record A1, x, 1, p, q.
TEST_F(ImportRuns, WhatTheTableRefusesOfAddedRowsTheCheckNamesFirst) {
  ok(host(), R"({"command":"create_table","args":{"display_name":"U","fields":[
      {"display_name":"Code","field_type":{"kind":"text","max_len":null},"unique":true},
      {"display_name":"Name","field_type":{"kind":"text","max_len":null},"required":true},
      {"display_name":"Qty","field_type":{"kind":"integer"},"required":true},
      {"display_name":"A","field_type":{"kind":"text","max_len":null}},
      {"display_name":"B","field_type":{"kind":"text","max_len":null}}]}})");
  // Identifiers are the lower-case form of the display names, so the group is named by `a` and
  // `b`.
  ok(host(), R"({"command":"add_unique_together","args":{"table":"u","fields":["a","b"]}})");
  ok(host(), R"({"command":"commit_edit","args":{"table":"u","edits":[{"edit":"insert","values":{
      "code":{"type":"text","value":"A1"},"name":{"type":"text","value":"x"},
      "qty":{"type":"integer","value":1},"a":{"type":"text","value":"p"},
      "b":{"type":"text","value":"q"}}}]}})");
  const core::TableDef def = described("u");
  // The stops are listed in the order the check must give them. In the case with every fault, the
  // empty name and the held code A1 of row 1 come first, then for row 2 the emptied quantity 'x',
  // the code B1 shared with row 3, and the held group p, q. The run stops at the first bad row, so
  // it names row 1.
  const struct {
    std::string name;
    std::string rows;  // Python: the rows after the header Code, Name, Qty, A, B
    std::vector<std::string> stops;  // the check's stop keys; none: the run adds the rows
    std::string refused_at;          // the row the run's refusal names
  } cases[] = {
      {"code twice in the file", "[['B1','n',1,'',''], ['B2','n',2,'',''], ['B1','n',3,'','']]",
       {"import.adding.sameInFile"}, "3"},
      {"code already in the table", "[['B1','n',1,'',''], ['A1','n',2,'','']]",
       {"import.adding.alreadyHeld"}, "2"},
      {"empty required value", "[['B1','n',1,'',''], ['B2','',2,'','']]",
       {"import.adding.requiredEmpty"}, "2"},
      {"required value the check empties", "[['B1','n','1.5x','','']]",
       {"import.adding.requiredEmptied"}, "1"},
      {"group twice in the file", "[['B1','n',1,'r','s'], ['B2','n',2,'r','s']]",
       {"import.adding.sameInFile"}, "2"},
      {"group already in the table", "[['B1','n',1,'p','q']]", {"import.adding.alreadyHeld"},
       "1"},
      {"every fault at once, by row",
       "[['A1','',1,'',''], ['B1','n','x','p','q'], ['B1','n',3,'','']]",
       {"import.adding.requiredEmpty", "import.adding.alreadyHeld",
        "import.adding.requiredEmptied", "import.adding.sameInFile", "import.adding.alreadyHeld"},
       "1"},
      {"twenty stops and the rest counted", "[['C%d' % i, '', i, '', ''] for i in range(30)]",
       std::vector<std::string>(20, "import.adding.requiredEmpty"), "1"},
      // Capitals count, as SQLite compares texts; empty codes and a group with an empty
      // member repeat nothing.
      {"near repeats", "[['a1','n',1,'p',''], ['','n',2,'p',''], ['','n',3,'P','q']]", {}, ""},
  };
  // The rows a stop names: "row", else "rows.1" to "rows.{count}".
  const auto rows_of = [](const lib::words::Sentence& stop) {
    std::vector<std::string> rows;
    const auto& p = stop.said.params;
    if (p.contains("row")) rows.push_back(p.at("row"));
    // Numbers are tried from 1 until one is missing, so the sentence's rows must be numbered
    // without gaps.
    for (int i = 1; p.contains("rows." + std::to_string(i)); ++i)
      rows.push_back(p.at("rows." + std::to_string(i)));
    return rows;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = at("rows.csv");
    ASSERT_TRUE(python("import csv, sys\n"
                       "with open(sys.argv[1], 'w', newline='') as f:\n"
                       "    w = csv.writer(f)\n"
                       "    w.writerow(['Code', 'Name', 'Qty', 'A', 'B'])\n"
                       "    w.writerows(" + c.rows + ")\n",
                       {file}));
    lib::ImportPlan plan = plan_of(file);
    plan.into = def.ident;
    // Keeps the table's types as they are, so the faults come from the rows alone and not from a
    // change of field.
    plan.widen = false;
    // Columns are paired with fields by position, which works because the header written above has
    // the table's own field order.
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      plan.fields[i].target = def.fields[i].ident;
      plan.fields[i].field_type = def.fields[i].field_type;
    }
    auto checked = check(engine(), host(), file, {}, plan, {});
    ASSERT_TRUE(checked) << checked.error().text();
    std::vector<std::string> keys;
    // The closing sentence that counts the remaining rows names no fault of its own, so it is left
    // out before comparing; with 30 empty names 20 keys remain.
    for (const auto& stop : checked->stops)
      if (stop.said.key != "import.adding.moreStops") keys.push_back(stop.said.key);
    EXPECT_EQ(keys, c.stops) << ::testing::PrintToString(lib::words::messages_of(checked->stops));
    auto ran = import::run(engine(), host(), file, {}, plan, {});
    // This case has to stay last: the three rows it adds would break the count of 1 that each
    // refused case expects.
    if (c.stops.empty()) {
      ASSERT_TRUE(ran) << ran.error().text();
      EXPECT_EQ(ran->rows_imported, 3u);
      continue;
    }
    ASSERT_FALSE(ran);
    const CommandError refused = app::to_command_error(ran.error());
    ASSERT_TRUE(refused.said()) << ran.error().text();
    EXPECT_EQ(refused.said()->key, "import.nothingAdded") << ran.error().text();
    // The refusal counts rows as the check does, from 1 without the header, so the two can be
    // compared as texts.
    EXPECT_EQ(refused.said()->params.at("where.row"), c.refused_at) << ran.error().text();
    bool named = false;
    // One stop naming the row is enough. For a code repeated within the file the run fails at the
    // later row, 3, so the check must name that one and not just the row where the code first
    // stood.
    for (const auto& stop : checked->stops)
      named = named || std::ranges::count(rows_of(stop), c.refused_at) > 0;
    EXPECT_TRUE(named) << "the check names the row the run is refused at";
    EXPECT_EQ(count("u"), 1u) << "nothing added";
  }
  // Four by now: the record put in at the start and the three rows of the passing case.
  const std::uint64_t before = count("u");
  // The thirty empty names: twenty named, the ten others counted.
  const fs::path many = at("many.csv");
  ASSERT_TRUE(python("import csv, sys\n"
                     "with open(sys.argv[1], 'w', newline='') as f:\n"
                     "    w = csv.writer(f)\n"
                     "    w.writerow(['Code', 'Name', 'Qty', 'A', 'B'])\n"
                     "    w.writerows([['C%d' % i, '', i, '', ''] for i in range(30)])\n",
                     {many}));
  lib::ImportPlan plan = plan_of(many);
  plan.into = def.ident;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    plan.fields[i].target = def.fields[i].ident;
    plan.fields[i].field_type = def.fields[i].field_type;
  }
  auto checked = check(engine(), host(), many, {}, plan, {});
  ASSERT_TRUE(checked) << checked.error().text();
  // Thirty rows are at fault: the first twenty have a sentence each and one more sentence counts
  // the other ten.
  ASSERT_EQ(checked->stops.size(), 21u);
  EXPECT_EQ(checked->stops[0].message,
            "Row 1 of the file leaves 'Name' empty, and every record of 'U' must have it.");
  EXPECT_EQ(checked->stops[20].message, "10 more rows of the file stop the import as well.");

  // Someone who may not add records to the table is told so by the check.
  const Caller ann = core::testing::desk("Ann", user_with("ann", "u", true, false, true, true));
  // The check answers instead of failing, and puts the missing right first, ahead of the faults of
  // the rows.
  auto as_ann = check(engine(), ann, many, {}, plan, {});
  ASSERT_TRUE(as_ann) << as_ann.error().text();
  ASSERT_FALSE(as_ann->stops.empty());
  EXPECT_EQ(as_ann->stops[0].said.key, "import.adding.notAllowed");
  auto refused = import::run(engine(), ann, many, {}, plan, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(count("u"), before);
}

// A file cut short or written again while its rows are being added: the run sees it at the
// next batch or at the end, is refused in words, and keeps nothing of it, into a new table
// and into an existing one.
TEST_F(ImportRuns, AFileChangedWhileItsRowsAreAddedRefusesTheRunAndKeepsNothing) {
  ok(host(), R"({"command":"create_table","args":{"display_name":"Stock","fields":[
      {"display_name":"Item","field_type":{"kind":"text","max_len":null}},
      {"display_name":"Qty","field_type":{"kind":"integer"}},
      {"display_name":"Price","field_type":{"kind":"decimal","scale":2}}]}})");
  // Read once before the loop. It stays true for all cases because no run in this test succeeds in
  // changing the table.
  const core::TableDef def = described("stock");
  const struct {
    std::string name;
    bool into_existing;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"cut to half, new table", false,
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"cut to half, existing table", true,
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      // The same size, another last row: only its time tells.
      {"last row written again", true,
       [](const fs::path& f) {
         // Opening for both reading and writing keeps the content; writing alone would cut the
         // file to nothing. The last row ends in 11999.99 and \r\n, so the final six bytes are
         // 9.99 and the line end, and the price becomes 11991.11 at the same file size.
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(-6, std::ios::end);
         out << "1.11\r\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, because the case before damaged it. With commands of 5000
    // rows, 12000 rows take three, so the file changes while rows are still to be read.
    const fs::path file = stock_csv("Stock.csv", 12000);
    lib::ImportPlan plan = plan_of(file);
    // A name other than Stock, so that in the new-table case the only reason to refuse is the
    // changed file.
    plan.table_name = "Cut";
    if (c.into_existing) {
      plan.into = def.ident;
      plan.widen = false;
      for (std::size_t i = 0; i < def.fields.size(); ++i) {
        plan.fields[i].target = def.fields[i].ident;
        plan.fields[i].field_type = def.fields[i].field_type;
      }
    }
    Watched watched(engine());
    bool changed = false;
    // Used here as a hook and not to refuse: it changes the file just before the first command of
    // rows reaches the engine and then lets everything pass. The flag keeps it to one change.
    watched.refuse = [&](const Command& command) -> std::optional<CommandError> {
      if (command.is<core::command::CommitEdit>() && !changed) {
        changed = true;
        c.change(file);
        // Past the clock's grain, so that the file's time surely moves on.
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
      }
      return std::nullopt;
    };
    auto ran = import::run(watched, host(), file, {}, plan, {});
    ASSERT_TRUE(changed);
    ASSERT_FALSE(ran) << ran->rows_imported;
    EXPECT_EQ(said_key(ran.error()),
              c.into_existing ? "import.fileMovedAdding" : "import.fileMovedNew")
        << ran.error().text();
    // The same list is right for both kinds of case: the table 'Cut' is gone again after a refused
    // run into a new table, and was never made in the others.
    EXPECT_EQ(tables(), (std::vector<std::string>{"Stock"})) << "no new table kept";
    EXPECT_EQ(count("stock"), 0u) << "no row kept";
    EXPECT_FALSE(engine().changes());
  }
}

// 2^53 and 2^63 beside small fractions, as openpyxl writes them and as LibreOffice saves
// that workbook again: whatever type is proposed, the check tells what the run does, the
// run never fails after a clean check, and a value is kept exactly or counted as emptied.
TEST_F(ImportRuns, WholeNumbersPastADoublesDigitsFromSpreadsheetProducersNeverFailAfterTheCheck) {
  const fs::path xlsx = at("Large.xlsx");
  // Two numbers with fractions stand beside two large whole numbers, so one type has to be found
  // for a column that wants both decimal places and many digits.
  ASSERT_TRUE(python("import openpyxl, sys\n"
                     "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'\n"
                     "ws.append(['Amount'])\n"
                     "for v in (1.5, 2 ** 53, 2.25, 2 ** 63 - 1): ws.append([v])\n"
                     "wb.save(sys.argv[1])\n",
                     {xlsx}))
      << "python3-openpyxl is needed";
  struct Case {
    fs::path file;
    std::string large;  // 2^53 as the file holds it
  };
  // LibreOffice writes an ODS value with 15 significant digits, an xls value as its double.
  const std::vector<Case> cases = {{xlsx, "9007199254740992"},
                                   {libreoffice(xlsx, "ods", at("lo"), ".ods"), "9007199254740990"},
                                   {libreoffice(xlsx, "xls", at("lo"), ".xls"), "9007199254740992"}};
  for (const auto& [file, large] : cases) {
    SCOPED_TRACE(file.filename().native());
    lib::ImportPlan plan = plan_of(file);
    ASSERT_EQ(plan.fields.size(), 1u);
    plan.table_name = "From " + file.extension().native().substr(1);
    auto checked = check(engine(), host(), file, {}, plan, {});
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_TRUE(checked->stops.empty());
    auto ran = import::run(engine(), host(), file, {}, plan, {});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->rows_imported, 4u);
    EXPECT_EQ(ran->emptied, checked->emptied) << "the check tells what the run empties";

    const core::TableDef def = described(ident_of(plan.table_name));
    const std::string t = def.ident.text(), f = def.fields[0].ident.text();
    // Below 2^53 every type that may be proposed holds the value exactly.
    std::string exact;
    // The comparison follows the type that was proposed: a decimal is stored scaled, so at scale 2
    // the stored number is the value times 100; a text is compared with its digits in quotes;
    // another type is compared as it is.
    if (const auto* d = std::get_if<core::field_type::Decimal>(&def.fields[0].field_type))
      exact = f + " = " + large + " * pow(10, " + std::to_string(d->scale) + ")";
    else if (std::holds_alternative<core::field_type::Text>(def.fields[0].field_type))
      exact = f + " = '" + large + "'";
    else
      exact = f + " = " + large;
    const std::uint64_t kept = std::stoull(
        core::testing::first_text(db(), "SELECT count(*) FROM " + t + " WHERE " + exact));
    const std::uint64_t empty = std::stoull(
        core::testing::first_text(db(), "SELECT count(*) FROM " + t + " WHERE " + f + " IS NULL"));
    // The two ways to pass are 1 + 0 and 0 + 1. If 2^53 were lost without being counted the sum
    // would be 0, and if it were kept while some other value was emptied the sum would be 2.
    EXPECT_EQ(kept + (ran->emptied[0] > 0 ? 1 : 0), 1u)
        << "2^53 is kept or counted as emptied: "
        << core::testing::first_text(db(), "SELECT group_concat(" + f + ", ' ') FROM " + t);
    // All four cells in the file have a value, so each null in the table must be one that the run
    // emptied.
    EXPECT_EQ(empty, ran->emptied[0]);
  }
}

// LibreOffice's own semicolon and tab exports quote every text and keep a line break in a
// quoted cell of the first line: the delimiter is still found and every record read whole.
TEST_F(ImportRuns, LibreOfficesSemicolonAndTabExportsWithQuotedLineBreaksAreReadByTheirDelimiter) {
  const fs::path xlsx = at("Lines.xlsx");
  ASSERT_TRUE(python("import openpyxl, sys\n"
                     "wb = openpyxl.Workbook(); ws = wb.active\n"
                     "ws.append(['Name', 'Note', 'Qty'])\n"
                     "for i in range(200):\n"
                     "    ws.append(['n%d' % i, 'one\\ntwo; three, four' if i % 3 == 0 else 'plain', i])\n"
                     "wb.save(sys.argv[1])\n",
                     {xlsx}))
      << "python3-openpyxl is needed";
  struct Case {
    std::string filter, delimiter, folder;
  };
  // The first number in each filter is the character code of the delimiter, 59 for a semicolon and
  // 9 for a tab, and 34 is the double quote. The preview reports a tab as the two characters \t,
  // hence the doubled backslash.
  for (const Case& c : {Case{"csv:Text - txt - csv (StarCalc):59,34,76,1", ";", "semicolon"},
                        Case{"csv:Text - txt - csv (StarCalc):9,34,76,1", "\\t", "tab"}}) {
    SCOPED_TRACE(c.folder);
    // Each export gets its own folder, because both would otherwise be written to the same file,
    // Lines.csv.
    const fs::path csv = libreoffice(xlsx, c.filter, at(c.folder), ".csv");
    auto p = preview(csv, {}, readers());
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->delimiter, c.delimiter);
    ASSERT_EQ(p->plan.fields.size(), 3u);
    lib::ImportPlan plan = p->plan;
    plan.table_name = "Lines " + c.folder;
    auto ran = import::run(engine(), host(), csv, {}, plan, {});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->rows_imported, 200u);
    const core::TableDef def = described(ident_of(plan.table_name));
    // Every third of the 200 rows, from 0 to 198, has the long note, which makes 67. The note
    // contains a line break, a semicolon and a comma, so it is found whole only if the quoted cell
    // was not cut at any of them.
    EXPECT_EQ(core::testing::first_text(db(), "SELECT count(*) FROM " + def.ident.text() +
                                                  " WHERE " + def.fields[1].ident.text() +
                                                  " = 'one' || char(10) || 'two; three, four'"),
              "67");
  }
}

TEST_F(ImportRuns, TheSameFileTwiceIsCheckedAsATakenNameAndAFreeOneIsProposed) {
  const fs::path file = stock_csv("Stock.csv", 3);
  lib::ImportPlan plan = plan_of(file);
  ASSERT_EQ(plan.table_name, "Stock");
  // Nothing has been imported yet, so the wished name is itself free and comes back without a
  // number.
  EXPECT_EQ(free_table_name(engine(), host(), "Stock"), "Stock");
  auto first = check(engine(), host(), file, {}, plan, {});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->stops.empty());
  // Makes the table Stock that the names tried below run into.
  ASSERT_TRUE(import::run(engine(), host(), file, {}, plan, {}));

  // The engine compares names without regard to case or blanks at the ends.
  for (const std::string name : {"Stock", "stock", " STOCK "}) {
    SCOPED_TRACE(name);
    plan.table_name = name;
    auto again = check(engine(), host(), file, {}, plan, {});
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(again->stops.size(), 1u);
    EXPECT_EQ(again->stops[0].said.key, "import.tableTaken");
    // The sentence shows the name as typed but without the blanks: ' STOCK ' gives 'STOCK' and the
    // suggestion 'STOCK 2'.
    EXPECT_EQ(again->stops[0].message,
              "There is already a table called '" + std::string(orvan::trim(name)) +
                  "'. Import into it, or give the new table another name, such as '" +
                  std::string(orvan::trim(name)) + " 2'.");
    EXPECT_FALSE(import::run(engine(), host(), file, {}, plan, {})) << "the run agrees";
  }
  plan.table_name = free_table_name(engine(), host(), "Stock");
  EXPECT_EQ(plan.table_name, "Stock 2");
  auto free = check(engine(), host(), file, {}, plan, {});
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->stops.empty());
  ASSERT_TRUE(import::run(engine(), host(), file, {}, plan, {}));
  // With Stock and Stock 2 both there, the next number is proposed.
  EXPECT_EQ(free_table_name(engine(), host(), "Stock"), "Stock 3");
  EXPECT_EQ(tables(), (std::vector<std::string>{"Stock", "Stock 2"}));
}

TEST_F(ImportRuns, ANewTableGoesInBatchesInsideOneSetAndARefusalLeavesNoTable) {
  // One row more than 12000, so that the last of the three commands is not a round number: 5000,
  // 5000 and 2001.
  const fs::path file = stock_csv("Big.csv", 12001);
  lib::ImportPlan plan = plan_of(file);
  Watched watched(engine());
  // The third command of rows is refused at its third edit.
  watched.refuse = [&](const Command& c) -> std::optional<CommandError> {
    // The command has already been recorded when this is asked, so a size of 3 means that the
    // third command of rows is the one being judged.
    if (!c.is<core::command::CommitEdit>() || watched.commit_rows.size() != 3) return std::nullopt;
    CommandError no = CommandError::invalid("no", core::Said("value.tooLong", {{"field", "Item"}}));
    // The index counts from 0 within the command, so 2 is its third edit. With 10000 rows in the
    // two commands before, that is record 10003 of the file.
    std::get<core::command_error::Invalid>(no).at = 2;
    return no;
  };
  auto ran = import::run(watched, host(), file, {}, plan);
  ASSERT_FALSE(ran);
  EXPECT_EQ(said_key(ran.error()), "import.notKept") << ran.error().text();
  EXPECT_NE(ran.error().text().find("at row 10003 of"), std::string::npos)
      << "the refused row is the file's record 10003 (on line 10004): " << ran.error().text();
  // The refused command is in the list as well, and nothing was sent after it.
  EXPECT_EQ(watched.commit_rows, (std::vector<std::size_t>{5000, 5000, 2001}));
  EXPECT_EQ(watched.count("begin_changes"), 1u);
  EXPECT_EQ(watched.count("drop_table"), 0u) << "the undone set takes the table with it";
  EXPECT_EQ(tables(), (std::vector<std::string>{}));
  EXPECT_FALSE(engine().changes());
}

TEST_F(ImportRuns, ABatchLimitCutsCommandsByBytesAndARowTooBigAloneStopsBeforeAnything) {
  const fs::path file = stock_csv("Sized.csv", 900);
  lib::ImportPlan plan = plan_of(file);
  Watched watched(engine());
  // Far below what 900 rows need as JSON, so the run has to split them although they are fewer
  // than the 5000 rows one command may hold.
  watched.limit = 20000;
  auto ran = import::run(watched, host(), file, {}, plan);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->rows_imported, 900u);
  // Without this a single command that happened to fit would pass the loop below and prove no
  // splitting.
  ASSERT_GT(watched.commit_bytes.size(), 1u);
  for (std::uint64_t bytes : watched.commit_bytes) EXPECT_LE(bytes, 20000u);

  // Into the table just made: a limit smaller than one row's command stops it unsent.
  lib::ImportPlan into = plan;
  into.into = core::Identifier(ident_of("Sized"));
  const core::TableDef def = described(into.into->text());
  // The table was made from this same plan, so its fields stand in the plan's order and can be
  // paired by position.
  for (std::size_t i = 0; i < into.fields.size(); ++i) into.fields[i].target = def.fields[i].ident;
  // Less than a command with a single row takes, so no way of splitting the rows can help; the
  // check must find that out and the run must stop before it opens a set of changes.
  watched.limit = 60;
  auto checked = check(watched, host(), file, {}, into);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_EQ(checked->stops.size(), 1u);
  EXPECT_EQ(checked->stops[0].said.key, "import.tooBig");
  // Forgets the commands of the first run, so the counts below belong to the refused one alone.
  watched.sent.clear();
  auto stopped = import::run(watched, host(), file, {}, into);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(said_key(stopped.error()), "import.tooBig");
  EXPECT_EQ(watched.count("begin_changes") + watched.count("commit_edit"), 0u);
  EXPECT_EQ(count(into.into->text()), 900u);
}

TEST_F(ImportRuns, IntoAnExistingTableFieldsWidenRemarksTellOfDoublesAndAStopLeavesNothing) {
  ok(host(), R"({"command":"create_table","args":{"display_name":"Stock","fields":[
      {"display_name":"Code","field_type":{"kind":"text","max_len":3}},
      {"display_name":"Qty","field_type":{"kind":"integer"}},
      {"display_name":"Price","field_type":{"kind":"decimal","scale":1}}]}})");
  ok(host(), R"({"command":"commit_edit","args":{"table":"stock","edits":[
      {"edit":"insert","values":{"code":{"type":"text","value":"a"}}},
      {"edit":"insert","values":{"code":{"type":"text","value":"b"}}},
      {"edit":"insert","values":{"code":{"type":"text","value":"c"}}}]}})");
  // The codes are five characters long against a limit of 3, and prices such as 13.13 need two
  // places against one. Quantities fit as they are, so exactly Code and Price must widen.
  const fs::path file = stock_csv("More.csv", 7000);
  lib::ImportPlan plan = plan_of(file);
  plan.into = core::Identifier("stock");
  const core::TableDef def = described("stock");
  for (std::size_t i = 0; i < 3; ++i) {
    plan.fields[i].target = def.fields[i].ident;
    plan.fields[i].field_type = def.fields[i].field_type;
  }

  auto checked = check(engine(), host(), file, {}, plan);
  ASSERT_TRUE(checked) << checked.error().text();
  std::vector<std::string> widened;
  for (const auto& w : checked->widenings) widened.push_back(w.display_name);
  EXPECT_EQ(widened, (std::vector<std::string>{"Code", "Price"}));
  ASSERT_EQ(checked->remarks.size(), 1u);
  EXPECT_EQ(checked->remarks[0].said.key, "import.doubles");
  // Equals the three records already in the table. None of the file's codes is a, b or c, so the
  // figure is not a count of actual repeats.
  EXPECT_EQ(checked->remarks[0].said.params.at("count"), "3");
  EXPECT_EQ(checked->emptied, (std::vector<std::uint64_t>{0, 0, 0}));

  // Not an administrator and not at the host: nothing widens, the long codes are emptied.
  const Caller ann = core::testing::desk("Ann", user_with("ann", "stock", true, true, true, true));
  auto as_ann = check(engine(), ann, file, {}, plan);
  ASSERT_TRUE(as_ann) << as_ann.error().text();
  EXPECT_TRUE(as_ann->widenings.empty());

  // A stop asked for once the first command of rows is sent leaves the table as it was.
  std::atomic<bool> stop{false};
  std::vector<std::optional<std::uint64_t>> totals;
  lib::Progress progress{
      [&](std::uint64_t, std::optional<std::uint64_t> total) { totals.push_back(total); }, &stop};
  Watched watched(engine());
  watched.refuse = [&](const Command& c) -> std::optional<CommandError> {
    // The command itself still goes through to the engine; the run notices the stop before the
    // second command, so one of the two that 7000 rows need is sent.
    if (c.is<core::command::CommitEdit>()) stop = true;
    return std::nullopt;
  };
  const std::string before = core::testing::first_text(db(), "SELECT count(*) FROM stock");
  auto halted = import::run(watched, host(), file, {}, plan, progress);
  ASSERT_FALSE(halted);
  EXPECT_EQ(said_key(halted.error()), "import.halted") << halted.error().text();
  EXPECT_EQ(watched.count("commit_edit"), 1u);
  // Both fields are widened before the first row is added, so the halt has to undo them along with
  // the rows.
  EXPECT_EQ(watched.count("change_field_type"), 2u);
  EXPECT_EQ(described("stock"), def) << "no field widened";
  EXPECT_EQ(core::testing::first_text(db(), "SELECT count(*) FROM stock"), before);
  EXPECT_FALSE(engine().changes());
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), 7000u) << "rows done of the rows there are";

  // The same plan without a stop now goes through, so the halted run left nothing behind that
  // stands in its way.
  auto ran = import::run(engine(), host(), file, {}, plan);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->rows_imported, 7000u);
  EXPECT_EQ(count("stock"), 7003u);
  const core::TableDef now = described("stock");
  // The widenings are listed in field order without Qty, so the second of them belongs to the
  // third field.
  EXPECT_EQ(now.fields[0].field_type, checked->widenings[0].to);
  EXPECT_EQ(now.fields[2].field_type, checked->widenings[1].to);

  // A code field made unique: the table itself refuses doubles, so no remark.
  ok(host(), R"({"command":"set_field_unique","args":{"table":"stock","field":"code"}})");
  // The table has changed since the plan was made, so the plan takes over the widened types;
  // otherwise the check would be judging the old ones.
  plan.fields[0].field_type = now.fields[0].field_type;
  plan.fields[2].field_type = now.fields[2].field_type;
  auto unique = check(engine(), host(), file, {}, plan);
  ASSERT_TRUE(unique) << unique.error().text();
  EXPECT_TRUE(unique->remarks.empty());
}

TEST_F(ImportRuns, ARefusedWideningUndoesTheOnesBeforeItAndAddsNothing) {
  ok(host(), R"({"command":"create_table","args":{"display_name":"Stock","fields":[
      {"display_name":"Code","field_type":{"kind":"text","max_len":3}},
      {"display_name":"Qty","field_type":{"kind":"integer"}},
      {"display_name":"Price","field_type":{"kind":"decimal","scale":1}}]}})");
  const fs::path file = stock_csv("More.csv", 50);
  lib::ImportPlan plan = plan_of(file);
  plan.into = core::Identifier("stock");
  const core::TableDef def = described("stock");
  for (std::size_t i = 0; i < 3; ++i) {
    plan.fields[i].target = def.fields[i].ident;
    plan.fields[i].field_type = def.fields[i].field_type;
  }
  Watched watched(engine());
  watched.refuse = [&](const Command& c) -> std::optional<CommandError> {
    const auto* change = c.get_if<core::command::ChangeFieldType>();
    // Code comes before Price and is widened for real, so the refusal leaves a change that has to
    // be undone.
    if (change == nullptr || change->field.text() != "price") return std::nullopt;
    // A reason without a key of its own; the run has to wrap it in its own sentence and still pass
    // on the words.
    return CommandError::invalid("the disk is full");
  };
  auto ran = import::run(watched, host(), file, {}, plan);
  ASSERT_FALSE(ran);
  EXPECT_EQ(said_key(ran.error()), "import.nothingAdded") << ran.error().text();
  EXPECT_NE(ran.error().text().find("the disk is full"), std::string::npos) << ran.error().text();
  // Two were sent, the one for Code that succeeded and the refused one for Price, and no rows
  // after them.
  EXPECT_EQ(watched.count("change_field_type"), 2u);
  EXPECT_EQ(watched.count("commit_edit"), 0u);
  EXPECT_EQ(described("stock"), def) << "the first widening went with the set";

  // A widening the table refuses when asked beforehand: the check says it as a stop, with
  // the table's reason, and the run is refused for it before any change.
  Watched asked(engine());
  // Refuses the question whether the type could change, not the change itself, so the fault is
  // known before anything is altered.
  asked.refuse = [&](const Command& c) -> std::optional<CommandError> {
    const auto* check = c.get_if<core::command::CheckFieldType>();
    if (check == nullptr || check->field.text() != "price") return std::nullopt;
    return CommandError::invalid("a report sums 'Price' as it is");
  };
  auto checked = check(asked, host(), file, {}, plan);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_EQ(checked->stops.size(), 1u);
  EXPECT_EQ(checked->stops[0].said.key, "import.widenRefused") << checked->stops[0].message;
  // Counted before the run below, so it speaks of the check alone.
  EXPECT_EQ(asked.count("change_field_type"), 0u) << "a check changes nothing";
  auto refused = import::run(asked, host(), file, {}, plan);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("a report sums 'Price' as it is"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(described("stock"), def);
}

TEST_F(ImportRuns, AnUpdateIsCheckedThenRunWithItsReadingAndRefusedWithout) {
  const fs::path file = stock_csv("Counts.csv", 40);
  lib::ImportPlan plan = stock_update(file);

  // The update plan has no reading yet, and the run must not work out the matches by itself.
  auto refused = import::run(engine(), host(), file, {}, plan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(said_key(refused.error()), "import.update.unread") << refused.error().text();

  auto checked = check(engine(), host(), file, {}, plan);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(checked->update);
  // Rows i0000 to i0029 match the thirty records and i0030 to i0039 are new. Whether a matched row
  // counts as updated or unchanged is left open here, so only their sum is fixed.
  EXPECT_EQ(checked->update->updated + checked->update->unchanged, 30u);
  EXPECT_EQ(checked->update->added, 10u);
  EXPECT_TRUE(checked->stops.empty());
  EXPECT_EQ(checked->emptied, (std::vector<std::uint64_t>{0, 0, 0}));

  // Joins the check to the run. This check was made without a store of its own choosing, and its
  // answer is put straight into the plan.
  plan.update->read = checked->update->reading;
  auto ran = import::run(engine(), host(), file, {}, plan);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->updated, checked->update->updated);
  EXPECT_EQ(ran->rows_imported, 10u);
  EXPECT_EQ(count("stock"), 40u);
  // The expected sum is worked out from i % 7: five full rounds of 21 and then 0 to 4 make 115. A
  // matched row that was missed or added a second time would change the sum or the count above it.
  EXPECT_EQ(core::testing::first_text(db(), "SELECT sum(qty) FROM stock"), std::to_string([] {
              int s = 0;
              for (int i = 0; i < 40; ++i) s += i % 7;
              return s;
            }()));
}

TEST_F(ImportRuns, AnUpdateCheckHandsThePageATokenAndTheRunAppliesWhatTheCheckShowed) {
  const fs::path file = stock_csv("Counts.csv", 40);
  const lib::ImportPlan plan = stock_update(file);
  KeptReadings kept;
  // The store and the name of the window are given to both the check and the run, since the token
  // is only found in the store that made it and for the same window.
  auto checked = check(engine(), host(), file, {}, plan, {}, {}, nullptr, kept, "window-1");
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(checked->update);
  // Rows i0000 to i0029 match; each qty of i % 7 but 0 changes its empty record.
  EXPECT_EQ(checked->update->updated, 30u);
  EXPECT_EQ(checked->update->added, 10u);

  const nlohmann::json reading =
      nlohmann::json::parse(json::to_text(*checked))["update"]["reading"];
  std::vector<std::string> members;
  for (const auto& [name, _] : reading.items()) members.push_back(name);
  // The JSON object lists its members in alphabetical order, so the list is fixed. The records
  // must not be among them: the page gets the token in their place.
  EXPECT_EQ(members, (std::vector<std::string>{"choice", "file", "token"})) << reading.dump();
  EXPECT_EQ(kept.size(), 1u);

  // Records the page might bring along are never read: only the kept ones count.
  const lib::ImportPlan back = handed_back(plan, *checked, [](nlohmann::json& read) {
    // Invented records are sent beside a valid token. If the run used them the counts and the
    // versions below would come out differently.
    read["records"] = nlohmann::json::array({nlohmann::json::array({1, 99, 2})});
  });
  Watched watched(engine());
  auto ran = import::run(watched, host(), file, {}, back, {}, {}, kept, "window-1");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->updated, checked->update->updated);
  EXPECT_EQ(ran->unchanged, checked->update->unchanged);
  EXPECT_EQ(ran->rows_imported, checked->update->added);
  // Thirty changes and ten new rows travel in one command, well under the 5000 rows at which a
  // second begins.
  EXPECT_EQ(watched.commit_rows, (std::vector<std::size_t>{40}));
  // i0000 went from empty to 0, which is a change and gives version 1; i0013 has 13 % 7 = 6; i0035
  // was added by this run and so is still at version 0.
  EXPECT_EQ(core::testing::texts(db(), "SELECT item || ' ' || qty || ' v' || _version FROM stock "
                                       "WHERE item IN ('i0000', 'i0013', 'i0035') ORDER BY 1"),
            (std::vector<std::string>{"i0000 0 v1", "i0013 6 v1", "i0035 0 v0"}));
  EXPECT_EQ(kept.size(), 0u) << "the run lets its check go";

  // A second run with the same plan is refused, because the token went with the first; otherwise
  // the same rows could be applied twice.
  auto again = import::run(engine(), host(), file, {}, back, {}, {}, kept, "window-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(said_key(again.error()), "import.update.checkUnknown") << again.error().text();
}

TEST_F(ImportRuns, ARunRefusesACheckItDoesNotKeepForItsWindowFileAndPersonAndChangesNothing) {
  const fs::path file = stock_csv("Counts.csv", 40);
  const fs::path copy = at("Copy.csv");
  // The content is the same byte for byte, so the file's digest cannot tell the two apart and the
  // refusal must come from the path kept with the check.
  fs::copy_file(file, copy);
  const lib::ImportPlan plan = stock_update(file);
  std::chrono::steady_clock::time_point now{};
  // Starts from the host's own caller, so name and user id are the only differences and the
  // refusal cannot come from a missing right.
  Caller other = host();
  other.name = "Bob";
  other.user_id += 1;
  const struct {
    const char* label;
    std::function<void(nlohmann::json&)> edit;
    std::string owner;
    fs::path file;
    Caller caller;
    std::chrono::minutes later;
    std::string key;
  } cases[] = {
      {"a token never made",
       [](nlohmann::json& r) { r["token"] = std::string(32, 'a'); },
       "window-1", file, host(), {}, "import.update.checkUnknown"},
      {"no token", [](nlohmann::json& r) { r.erase("token"); }, "window-1", file, host(), {},
       "import.update.checkUnknown"},
      {"a check more than an hour old", {}, "window-1", file, host(), std::chrono::minutes(61),
       "import.update.checkExpired"},
      {"a check made in another window", {}, "window-2", file, host(), {},
       "import.update.checkForeign"},
      {"a check of another file that reads the same", {}, "window-1", copy, host(), {},
       "import.update.checkForeign"},
      {"a check made by another person", {}, "window-1", file, other, {},
       "import.update.checkForeign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store for each case, so no token or expiry carries over. It reads `now` by reference,
    // and the clock keeps the 61 minutes once they are added, which does no harm as each check is
    // kept at the time then showing.
    KeptReadings kept([&] { return now; });
    auto checked = check(engine(), host(), file, {}, plan, {}, {}, nullptr, kept, "window-1");
    ASSERT_TRUE(checked) << checked.error().text();
    const lib::ImportPlan back = handed_back(plan, *checked, c.edit);
    // Moved between check and run, so the check is made in time and only the run comes too late;
    // the other cases add nothing.
    now += c.later;
    auto ran = import::run(engine(), c.caller, c.file, {}, back, {}, {}, kept, c.owner);
    ASSERT_FALSE(ran);
    EXPECT_EQ(said_key(ran.error()), c.key) << ran.error().text();
    EXPECT_NE(ran.error().text().find("'Stock'"), std::string::npos) << ran.error().text();
    // Thirty records and a highest version of 0 together show that no row was added and none was
    // updated, which also leaves the table ready for the next case.
    EXPECT_EQ(count("stock"), 30u);
    EXPECT_EQ(core::testing::first_text(db(), "SELECT max(_version) FROM stock"), "0");
  }
}

}  // namespace
}  // namespace orvan::app::import
