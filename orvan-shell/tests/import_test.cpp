/*
 * Drives the shell's import commands the way a page would and checks what they answer, what they
 * leave in the database and what they write to the journal. A path is first granted through a
 * scripted dialog, then previewed to get a plan, and that plan is handed to the check or the run,
 * which also need a database open in the window. The grants, the list of windows and the journal
 * are shared by the windows, so a choice or a line left by one call is seen by the next. Tests of
 * a run under way hook into its progress reports and issue further commands from inside them.
 */
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvan/app/journal.hpp"
#include "lifecycle.hpp"
#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

// Helpers around call(), which sends a command in the name of a window; without a label the window
// is "main". Helpers that use ASSERT return early only from themselves, so the test that called
// them goes on after such a failure.
class ImportCommands : public ShellFixture {
 protected:
  // A CSV of `rows` records under the header "name,amount".
  std::string csv(std::string_view name, int rows) const {
    // The file is opened as binary so that line ends stay a single "\n" on any platform. With rows
    // = 2 it holds the header, "item 1,1" and "item 2,2". The stream closes as the function
    // returns, so callers find the whole file on disk.
    const std::string path = file(name).string();
    std::ofstream out(path, std::ios::binary);
    out << "name,amount\n";
    for (int i = 1; i <= rows; ++i) out << "item " << i << ',' << i << '\n';
    return path;
  }

  // The answer must be queued before the command, which takes it as the user's choice. Besides
  // returning the path, the command grants it for import, and that grant replaces the one from an
  // earlier choice.
  void choose_file(const std::string& path) {
    dialogs_.choose_next(path);
    ASSERT_EQ(call("choose_import_file").value(), path);
  }

  // The new database, stored as the name plus ".crv", becomes the one that window `label` works
  // in, so later commands under the same label reach it.
  void created(const std::string& name, const std::string& label = "main") {
    auto report = call("create_database",
                       {{"path", file(name + ".crv").string()}, {"displayName", name}}, label);
    ASSERT_TRUE(report.has_value()) << report.error();
  }

  // The path must have been granted already. If the preview fails, the failure is recorded and the
  // plan comes back as null instead of throwing, because indexing a null JSON value turns it into
  // an empty object.
  json plan_of(const std::string& path, const json& options = json::object()) {
    auto preview = call("preview_import", {{"path", path}, {"options", options}});
    EXPECT_TRUE(preview.has_value()) << preview.error();
    return preview.value_or(json())["plan"];
  }

  // The check and the run take the same arguments, so `name` selects between them. Options are
  // left empty, so the plan should come from a preview with empty options too. The answer is
  // returned unchecked, as many tests expect an error.
  Parsed run(const std::string& path, const json& plan, const std::string& name = "run_import") {
    return call(name, {{"path", path}, {"options", json::object()}, {"plan", plan}});
  }

  // Runs the import in window `label`, calling `meanwhile` once, at the first progress
  // report its page gets while the run is under way for which `when` holds (given the rows
  // done; it sees every report until then).
  Parsed run_meanwhile(const std::string& path, const json& plan, const std::string& label,
                       const std::function<void()>& meanwhile,
                       const std::function<bool(std::uint64_t)>& when = {}) {
    // Atomic, so the callback may set it from another thread than the one that reads it below.
    std::atomic<bool> reported{false};
    host_.on_page_call([&](const std::string& to, const PageCall& page_call) {
      if (to != label || page_call.global != PageCall::Global::import_progress || reported) return;
      if (when && !when(page_call.argument.value_or(0))) return;
      // Set before `meanwhile` is called, because the commands issued there can lead to further
      // page calls, which must not start it a second time.
      reported = true;
      meanwhile();
    });
    // This call returns once the run has ended, so whatever `meanwhile` does falls between the
    // run's start and its answer.
    auto outcome =
        call("run_import", {{"path", path}, {"options", json::object()}, {"plan", plan}}, label);
    // The callback holds references to locals of this function, so it has to be taken off the host
    // before they go out of scope.
    host_.on_page_call({});
    // Without this check, a run that ended before a matching report would let a test pass although
    // `meanwhile` never happened.
    EXPECT_TRUE(reported.load()) << "the run reported its progress";
    return outcome;
  }

  // Unwraps the "data" member of the answer. A refused command is recorded as a failure and yields
  // null, so the comparison in the caller fails as well.
  json execute(const json& command, const std::string& label = "main") {
    auto answer = call("execute", {{"command", command}}, label);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(json())["data"];
  }
  json tables(const std::string& label = "main") {
    return execute({{"command", "list_tables"}}, label);
  }

  // `from` is a line count taken earlier: with 5 then and 8 lines now, the last 3 are returned.
  // The clamp yields an empty list, not an iterator past the end, should the journal hold fewer
  // lines than before.
  std::vector<std::string> journal_since(std::size_t from) const {
    auto lines = app::Journal::global().lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }

  // The complete error for a path without a grant. Tests compare the JSON as a whole, so a changed
  // word or an added member is noticed too.
  static json not_chosen(const std::string& path) {
    return {{"error", "invalid"},
            {"data",
             {{"message", path + " was not chosen in a file dialog, so it is not written or read"},
              {"said", nullptr}}}};
  }

  // A dBase table written by python3-dbf, with one text field and these names as records.
  static void dbase_table(const std::filesystem::path& path,
                          const std::vector<std::string>& names) {
    // The names are pasted between single quotes in the Python source, so they must not contain a
    // quote, and the field holds at most 20 characters.
    std::string script =
        "import dbf,sys\nt=dbf.Table(sys.argv[1],'NAME "
        "C(20)',dbf_type='db3')\nt.open(dbf.READ_WRITE)\n";
    for (const std::string& n : names) script += "t.append(('" + n + "',))\n";
    script += "t.close()\n";
    // The script lies next to the table under the same stem: for CUSTOMER.DBF it is CUSTOMER.py.
    // replace_extension works on a copy, so `path` itself keeps its ending.
    const auto script_path = std::filesystem::path(path).replace_extension(".py");
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely written before Python starts.
    std::ofstream(script_path) << script;
    const std::string command =
        "/usr/bin/python3 '" + script_path.string() + "' '" + path.string() + "'";
    // Needs python3 with its dbf module; otherwise the exit status is not 0 and the helper stops
    // here.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(script_path);
  }
};

TEST_F(ImportCommands, AnUngrantedPathIsRefusedByEveryImportCommandBeforeItIsRead) {
  created("Shop");
  const std::string typed =
      file("typed.csv").string();  // no such file: reading it would fail otherwise
  const std::string granted = csv("granted.csv", 2);
  choose_file(granted);
  const json plan = {{"table_name", "T"}, {"fields", json::array()}};
  // Three near misses: a path never chosen, the bare name of the granted file, and its full path
  // with a space added. A grant holds for the exact spelling only.
  for (const std::string& path : std::vector<std::string>{typed, "granted.csv", granted + " "}) {
    EXPECT_EQ(call("preview_import", {{"path", path}, {"options", json::object()}}).error(),
              not_chosen(path))
        << path;
    for (const char* name : {"check_import", "run_import"}) {
      EXPECT_EQ(run(path, plan, name).error(), not_chosen(path)) << name << ' ' << path;
    }
  }
  // A refused run must not have created its table "T" either.
  EXPECT_EQ(tables(), json::array());
  // The arguments are read before the grant is looked at.
  EXPECT_EQ(call("preview_import", {{"path", typed}}).error(),
            "invalid args `options` for command `preview_import`: command preview_import missing "
            "required key options");
}

TEST_F(ImportCommands, AGrantedFileIsPreviewedAgainWithOtherOptionsAndStaysGranted) {
  const std::string path = file("prices.csv").string();
  std::ofstream(path, std::ios::binary) << "name;price\npen;2\nink;3\n";
  choose_file(path);

  const auto sniffed = call("preview_import", {{"path", path}, {"options", json::object()}});
  ASSERT_TRUE(sniffed.has_value()) << sniffed.error();
  // Read with commas and without a header, each line is one field and the heading counts as a
  // record, which gives 1 field and 3 rows where the sniffed semicolon gives 2 and 2.
  const auto by_comma = call(
      "preview_import", {{"path", path}, {"options", {{"delimiter", ","}, {"has_header", false}}}});
  ASSERT_TRUE(by_comma.has_value()) << by_comma.error();
  EXPECT_EQ((*sniffed)["path"], path);
  EXPECT_EQ((*sniffed)["preview"]["fields"].size(), 2u);
  EXPECT_EQ((*sniffed)["preview"]["rows"], 2);
  EXPECT_EQ((*by_comma)["preview"]["fields"].size(), 1u);
  EXPECT_EQ((*by_comma)["preview"]["rows"], 3);

  created("Shop");
  const json plan = (*sniffed)["plan"];
  const auto checked = run(path, plan, "check_import");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  const auto outcome = run(path, plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ((*outcome)["rows_imported"], 2);
  // Neither the check nor the run uses up the grant.
  EXPECT_TRUE(call("preview_import", {{"path", path}, {"options", json::object()}}).has_value());
}

TEST_F(ImportCommands, AFolderChoiceGrantsItsListedTablesAndNoOtherFile) {
  const auto folder = file("app");
  const auto elsewhere = file("elsewhere");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  dbase_table(folder / "CUSTOMER.DBF", {"Ann", "Bob"});
  dbase_table(elsewhere / "OTHER.DBF", {"Cy"});
  // Lies in the chosen folder but is not among its listed tables, so the folder's grant must not
  // cover it.
  const std::string beside = (folder / "notes.csv").string();
  std::ofstream(beside) << "a\n1\n";
  // Chosen before the folder, to show that the folder's grant replaces an earlier file's.
  const std::string chosen_before = csv("before.csv", 1);
  choose_file(chosen_before);

  dialogs_.choose_next(folder);
  const auto listing = call("choose_import_folder");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  ASSERT_EQ((*listing)["tables"].size(), 1u);
  const std::string table = (*listing)["tables"][0]["path"];
  EXPECT_EQ(table, (folder / "CUSTOMER.DBF").string());
  EXPECT_EQ(dialogs_.shown().back().kind, FileDialog::Kind::choose_folder);

  for (const std::string& path :
       std::vector<std::string>{beside, (elsewhere / "OTHER.DBF").string(), chosen_before}) {
    EXPECT_EQ(call("preview_import", {{"path", path}, {"options", json::object()}}).error(),
              not_chosen(path))
        << path;
  }
  created("Shop");
  const auto outcome = run(table, plan_of(table));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ((*outcome)["rows_imported"], 2);

  // A folder that offers no table leaves nothing granted; a cancel changes nothing.
  dialogs_.choose_next(elsewhere / "..");
  // The folder above holds tables only inside its subfolders, and those are not searched, so the
  // list is empty. The earlier folder's grant still ends, as the next preview shows.
  const auto empty = call("choose_import_folder");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ((*empty)["tables"], json::array());
  EXPECT_EQ(call("preview_import", {{"path", table}, {"options", json::object()}}).error(),
            not_chosen(table));
  // No answer is queued for this dialog, which counts as a cancel and gives null.
  EXPECT_EQ(call("choose_import_folder").value(), nullptr);
}

TEST_F(ImportCommands, AFileChosenWhileAFolderIsPlannedTakesAwayEveryTableOfTheFolder) {
  const auto folder = file("planned");
  std::filesystem::create_directories(folder);
  dbase_table(folder / "CUSTOMER.DBF", {"Ann"});
  dbase_table(folder / "ORDERS.DBF", {"first"});
  const std::vector<std::string> tables{(folder / "CUSTOMER.DBF").string(),
                                        (folder / "ORDERS.DBF").string()};
  // Chosen anew before each case, since the case before it ended with a single file granted in
  // place of the folder.
  const auto choose_folder = [&] {
    dialogs_.choose_next(folder);
    const auto listing = call("choose_import_folder");
    ASSERT_TRUE(listing.has_value()) << listing.error();
    ASSERT_EQ((*listing)["tables"].size(), 2u);
  };
  // Tries all three commands that take a path, so that none of them keeps honouring the folder's
  // old grant.
  const auto refused_everywhere = [&](const std::string& path) {
    EXPECT_EQ(call("preview_import", {{"path", path}, {"options", json::object()}}).error(),
              not_chosen(path))
        << path;
    for (const char* name : {"check_import", "run_import"})
      EXPECT_EQ(run(path, {{"table_name", "T"}, {"fields", json::array()}}, name).error(),
                not_chosen(path))
          << name << ' ' << path;
  };

  // By the file dialog, also when the file chosen is one of the folder's own tables.
  for (const std::string& single : {csv("single.csv", 1), tables[0]}) {
    choose_folder();
    ASSERT_TRUE(call("preview_import", {{"path", tables[1]}, {"options", json::object()}}).has_value())
        << "the folder's tables are granted while it is planned";
    choose_file(single);
    EXPECT_TRUE(call("preview_import", {{"path", single}, {"options", json::object()}}).has_value());
    // In the second round the single file is the folder's first table. It stays granted as the
    // file chosen, so only the other table must be refused.
    for (const std::string& table : tables)
      if (table != single) refused_everywhere(table);
  }

  // By a typed path the user confirms.
  choose_folder();
  const std::string typed = csv("typed.csv", 1);
  dialogs_.answer_next(true);
  ASSERT_EQ(call("confirm_typed_import", {{"path", typed}}).value(), true);
  for (const std::string& table : tables) refused_everywhere(table);
}

TEST_F(ImportCommands, ATypedPathIsGrantedOnlyOnceTheUserAgrees) {
  const std::string earlier = csv("earlier.csv", 1);
  choose_file(earlier);
  // The braces check that the path enters the question as plain text: a "{path}" inside the name
  // must come out unchanged.
  const std::string typed = file("typed {path}.csv").string();

  dialogs_.answer_next(false);
  EXPECT_EQ(call("confirm_typed_import", {{"path", typed}}).value(), false);
  EXPECT_TRUE(shell_.grants.may_import(earlier)) << "a declined question keeps the last choice";
  const Question asked = dialogs_.asked().back();
  EXPECT_EQ(asked.text, "Import the records of this file?\n\n" + typed);
  EXPECT_EQ((std::vector<std::string>{asked.title, asked.yes, asked.no}),
            (std::vector<std::string>{"Import", "Import", "Cancel"}));

  dialogs_.answer_next(true);
  EXPECT_EQ(call("confirm_typed_import", {{"path", typed}}).value(), true);
  EXPECT_TRUE(shell_.grants.may_import(typed)) << "granted though no such file exists";
  EXPECT_FALSE(shell_.grants.may_import(earlier));

  // For a folder the same command asks a different question and answers with the list of tables
  // instead of true.
  const auto folder = file("typed folder");
  std::filesystem::create_directories(folder);
  dbase_table(folder / "PARTS.DBF", {"bolt"});
  dialogs_.answer_next(true);
  const auto listing = call("confirm_typed_import", {{"path", folder.string()}});
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(dialogs_.asked().back().text,
            "Import the Approach files in this folder?\n\n" + folder.string());
  EXPECT_EQ((*listing)["tables"][0]["path"], (folder / "PARTS.DBF").string());
  EXPECT_TRUE(shell_.grants.may_import((folder / "PARTS.DBF").string()));
  EXPECT_FALSE(shell_.grants.may_import(typed));
}

TEST_F(ImportCommands, CheckAndRunInAnEmptyWindowSayNoDatabaseIsOpenAndJournalIt) {
  const std::string path = csv("stock.csv", 3);
  choose_file(path);
  const json plan = plan_of(path);
  // The second of each pair is the wording the journal uses for that command.
  const std::pair<const char*, const char*> rows[] = {{"check_import", "import check"},
                                                      {"run_import", "import"}};
  for (const auto& [name, what] : rows) {
    // The journal is shared by the whole process, so lines are counted from a mark taken just
    // before the command.
    const std::size_t before = app::Journal::global().lines().size();
    EXPECT_EQ(run(path, plan, name).error(),
              (json{{"error", "invalid"},
                    {"data", {{"message", "no database is open"}, {"said", nullptr}}}}))
        << name;
    const auto lines = journal_since(before);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_TRUE(lines[0].ends_with(std::string(what) + " of stock.csv failed: no database is open"))
        << lines[0];
  }
  // This label was never added as a window, and the error is then a plain string, not an object
  // with "error" and "data".
  EXPECT_EQ(
      call("run_import", {{"path", path}, {"options", json::object()}, {"plan", plan}}, "window-9")
          .error(),
      "this window has closed");
}

TEST_F(ImportCommands, ARunAddsItsRowsAndTellsOnlyItsOwnPageHowFarItIs) {
  created("Shop");
  const std::string path = csv("items.csv", 6'000);
  choose_file(path);
  const auto outcome = run(path, plan_of(path));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ((*outcome)["rows_imported"], 6'000);
  const json made = tables();
  ASSERT_EQ(made.size(), 1u);
  // With no find and no sort the command gives the ids of all records, so their number shows what
  // the run really stored, apart from the count it reported.
  const json ids = execute(
      {{"command", "found_ids"},
       {"args", {{"table", made[0]["ident"]}, {"find", nullptr}, {"sort", json::array()}}}});
  EXPECT_EQ(ids.size(), 6'000u);

  std::vector<std::uint64_t> done;
  for (const auto& [label, page_call] : host_.page_calls()) {
    if (page_call.global != PageCall::Global::import_progress) continue;
    EXPECT_EQ(label, "main");
    done.push_back(page_call.argument.value_or(0));
    // The total is optional in a report, but where one is given it must be the number of records
    // in the file.
    if (page_call.total) {
      EXPECT_EQ(*page_call.total, 6'000u);
    }
  }
  ASSERT_GE(done.size(), 2u) << "more than one report over several batches";
  // The count never falls in a run that makes a new table. A run into an existing table starts
  // counting again after its first reading.
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), 6'000u);
  // The script first tests that the page defines the function, so a page without it ignores the
  // report. A missing total is passed as null.
  EXPECT_EQ(page_script({PageCall::Global::import_progress, 5000, 12'000}),
            "window.__orvanImport && window.__orvanImport(5000, 12000)");
  EXPECT_EQ(page_script({PageCall::Global::import_progress, 5000}),
            "window.__orvanImport && window.__orvanImport(5000, null)");
}

TEST_F(ImportCommands, AFileWhoseTableNameIsTakenIsProposedUnderAFreeNameThatTheRemarksGive) {
  created("Shop");
  const std::string path = csv("items.csv", 3);
  choose_file(path);
  // Gives the remark about a taken name, or null if there is none. "said" may be null in other
  // remarks, and reading a key from a constant null would throw, so its type is tested first.
  const auto renamed = [](const json& preview) {
    for (const json& remark : preview["preview"]["remarks"])
      if (remark["said"].is_object() && remark["said"]["key"] == "import.renamedTaken")
        return remark;
    return json();
  };
  const auto first = call("preview_import", {{"path", path}, {"options", json::object()}});
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string own = (*first)["plan"]["table_name"];
  EXPECT_TRUE(renamed(*first).is_null()) << "a free name is proposed without a remark";
  // This run creates the table whose name the second preview then finds taken.
  ASSERT_TRUE(run(path, (*first)["plan"]).has_value());

  const auto again = call("preview_import", {{"path", path}, {"options", json::object()}});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)["plan"]["table_name"], own + " 2");
  const json remark = renamed(*again);
  ASSERT_FALSE(remark.is_null()) << again->dump();
  EXPECT_EQ(remark["said"]["params"], json({{"table", own}, {"free", own + " 2"}}));
  EXPECT_EQ(remark["message"], "There is already a table called '" + own +
                                   "', so the new table is called '" + own +
                                   " 2'; you can rename it or import into '" + own + "' instead.");
}

TEST_F(ImportCommands, AStopDuringALongRunLeavesNothingWhileWindowsGoOn) {
  created("Shop");
  shell_.windows.add("window-2");
  created("Other", "window-2");
  const std::string path = csv("long.csv", 11'000);
  choose_file(path);
  const json plan = plan_of(path);

  // At the first report, with the run under way: reads of this window and another, a
  // second run refused, and the stop.
  Parsed own_read, other_read, second_run;
  // Answers from inside the callback are kept and checked after the run, and stay null if the stop
  // fails.
  json stopped;
  const std::size_t before = app::Journal::global().lines().size();
  const auto outcome = run_meanwhile(path, plan, "main", [&] {
    own_read = call("execute", {{"command", {{"command", "list_tables"}}}});
    other_read = call("execute", {{"command", {{"command", "list_tables"}}}}, "window-2");
    second_run = run(path, plan);
    stopped = call("stop_import").value_or(json());
  });

  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(stopped, true);
  EXPECT_TRUE(own_read.has_value()) << own_read.error();
  EXPECT_TRUE(other_read.has_value()) << other_read.error();
  ASSERT_FALSE(second_run.has_value());
  EXPECT_EQ(second_run.error()["data"]["message"], "an import is already under way in this window; wait until it ends or stop it");
  EXPECT_EQ(tables(), json::array()) << "the stopped run left no table";
  // Other commands ran in the meantime, so the failure is looked for among the new lines and no
  // exact count is expected.
  const auto lines = journal_since(before);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("import of long.csv failed: ") != std::string::npos;
  }));
  // The command answers true when there was a run to stop and false when there was none.
  EXPECT_EQ(call("stop_import").value(), false) << "nothing under way any more";
}

// The window's own edits while its import runs are refused, never taken into the run's set
// of changes, whatever the run's ending; each answered as done is in the file afterwards.
TEST_F(ImportCommands, TheWindowsEditsDuringARunAreRefusedOrKeptWhateverTheRunsEnding) {
  enum class Ending { kept, stopped, refused_late };
  const std::vector<std::pair<Ending, std::string>> endings = {
      {Ending::kept, "kept"}, {Ending::stopped, "stopped"}, {Ending::refused_late, "refused late"}};
  for (const auto& [ending, name] : endings) {
    SCOPED_TRACE(name);
    // Each ending gets a database of its own, so the counts below start from nothing.
    created("Shop " + name);
    const json other = execute({{"command", "create_table"},
                                {"args", {{"display_name", "Other"},
                                          {"fields", {{{"display_name", "Note"},
                                                       {"field_type", {{"kind", "memo"}}}}}}}}});
    const std::string other_table = other["ident"];
    auto insert = [&] {
      return call("execute",
                  {{"command",
                    {{"command", "commit_edit"},
                     {"args",
                      {{"table", other_table},
                       {"edits", {{{"edit", "insert"},
                                   {"values", {{other["fields"][0]["ident"].get<std::string>(),
                                                {{"type", "text"}, {"value", "typed"}}}}}}}}}}}}});
    };
    auto others = [&] {
      return execute({{"command", "query_rows"}, {"args", {{"table", other_table}, {"limit", 50}}}})["total"];
    };
    // This record is the 1 that the later counts expect, both during the run and after it.
    ASSERT_TRUE(insert().has_value()) << "one before the run";

    // The codes 1 to 11,000; refused late, a last row repeats a code of a unique field.
    const std::string path = file("codes " + name + ".csv").string();
    {
      std::ofstream out(path, std::ios::binary);
      out << "code\n";
      for (int i = 1; i <= 11'000; ++i) out << i << '\n';
      // Record 11,001 repeats the code of record 5, so the fault lies at the very end of the file.
      if (ending == Ending::refused_late) out << "5\n";
    }
    choose_file(path);
    json plan = plan_of(path);
    if (ending == Ending::refused_late) {
      const json codes = execute(
          {{"command", "create_table"},
           {"args", {{"display_name", "Codes"},
                     {"fields", {{{"display_name", "Code"},
                                  {"field_type", {{"kind", "integer"}}},
                                  {"unique", true}}}}}}});
      // Aims the plan at the existing table with the unique field, where the repeated code has to
      // be refused, instead of at a new table.
      plan["into"] = codes["ident"];
      plan["fields"][0]["target"] = codes["fields"][0]["ident"];
    }

    std::vector<std::string> told;
    json seen_meanwhile;
    const auto outcome = run_meanwhile(path, plan, "main", [&] {
      for (int i = 0; i < 5; ++i) {
        const auto answer = insert();
        // Notes "done" for an accepted edit, else the key of the refusal, so an edit let through
        // by mistake shows up in the comparison below.
        told.push_back(answer ? std::string("done") : answer.error()["data"]["said"]["key"].get<std::string>());
      }
      seen_meanwhile = others();
      if (ending == Ending::stopped) {
        EXPECT_EQ(call("stop_import").value_or(json()), true);
      }
    }, [&, last = std::uint64_t{0}](std::uint64_t done) mutable {
      // Into a table, the file is read through once before the set begins and its rows
      // are then counted again from the start.
      const bool adding = ending != Ending::refused_late || done < last;
      // For the late refusal this holds at the first report lower than the one before: of 5000,
      // 10000, 5000 it would pick the third. For the other endings the first report is taken.
      // `last` starts at 0 in each round.
      last = done;
      return adding;
    });
    EXPECT_EQ(outcome.has_value(), ending == Ending::kept) << (outcome ? json() : outcome.error());
    EXPECT_EQ(told, std::vector<std::string>(5, "changeSet.underWay"));
    EXPECT_EQ(seen_meanwhile, 1) << "what was done before the run is read at once meanwhile";
    EXPECT_EQ(others(), 1) << "the refused edits are nowhere, the one done stays";
    // The refusal must end with the run, however it ended; this edit brings the total from 1 to 2.
    ASSERT_TRUE(insert().has_value()) << "saved again once the run has ended";
    EXPECT_EQ(others(), 2);
  }
}

TEST_F(ImportCommands, AWindowThatTurnsToAnotherDatabaseMidRunEndsTheRunAndKeepsNothing) {
  created("Shop");
  const std::string path = csv("long.csv", 11'000);
  choose_file(path);
  const json plan = plan_of(path);
  Parsed switched;
  const auto outcome = run_meanwhile(path, plan, "main", [&] {
    // Same window, so the database is changed under the run's feet, and the command itself must
    // succeed.
    switched =
        call("create_database", {{"path", file("Other.crv").string()}, {"displayName", "Other"}});
  });
  ASSERT_TRUE(switched.has_value()) << switched.error();
  ASSERT_FALSE(outcome.has_value());
  const std::string message = outcome.error()["data"]["message"];
  EXPECT_TRUE(message.starts_with("the window no longer works in the database the import began in"))
      << message;
  // The window now works in Other, so this lists that database's tables; Shop is looked at once it
  // is open again.
  EXPECT_EQ(tables(), json::array()) << "nothing reached the other database";
  ASSERT_TRUE(call("open_database", {{"path", file("Shop.crv").string()}, {"createAs", nullptr}})
                  .has_value());
  EXPECT_EQ(tables(), json::array()) << "the set of changes was undone as the database closed";
}

TEST_F(ImportCommands, ClosingAWindowStopsItsRunAndKeepsNothing) {
  ASSERT_TRUE(host_.make_window("window-2", "Orvanta").has_value());
  shell_.windows.add("window-2");
  created("Other", "window-2");
  const std::string path = csv("long.csv", 11'000);
  // Chosen through "main" but used by a run in "window-2": the grant belongs to the shell, not to
  // one window.
  choose_file(path);
  const json plan = plan_of(path);
  // The window is released from within its own progress report, so the run is still under way at
  // that moment.
  const auto outcome =
      run_meanwhile(path, plan, "window-2", [&] { release_window(shell_, "window-2"); });
  EXPECT_FALSE(outcome.has_value());
  // Waits for the release to finish before "main" opens the same database file and looks for
  // leftovers.
  shell_.releases.wait();
  ASSERT_TRUE(call("open_database", {{"path", file("Other.crv").string()}, {"createAs", nullptr}})
                  .has_value());
  EXPECT_EQ(tables(), json::array());
}

}  // namespace
}  // namespace orvan::shell
