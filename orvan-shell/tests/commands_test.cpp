/*
 * Runs the shell's commands by name, as a page would, against a host that records what windows
 * were told and dialogs whose answers are set beforehand. Most suites are aliases of ShellFixture,
 * so they share its setup and differ only in the name reported. The file tests follow one path: a
 * dialog choice leaves a grant in shell_.grants, and a later read or write of exactly that path
 * uses it up. Other tests cover window settings, the close handshake, dialog words, diagnostics
 * and the text scale.
 */
#include <fstream>
#include <map>
#include <thread>

#include "diagnostics_name.hpp"
#include "shell_fixture.hpp"
#include "text_file.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a test that expects empty content must check existence separately.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces existing content. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the caller goes on.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

using CommandTable = ShellFixture;

TEST_F(CommandTable, NamesMatchExactly) {
  EXPECT_NE(find_command("app_version"), nullptr);
  for (std::string_view near : {"App_version", "app_version ", " app_version", "APP_VERSION", "app-version"}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
  for (const CommandEntry& entry : command_table()) {
    EXPECT_GE(entry.name.size(), 7u) << entry.name;
    EXPECT_LE(entry.name.size(), 26u) << entry.name;
    // Comparing addresses rather than names catches duplicates: if two entries shared a name, the
    // lookup could return only one of them and the other would fail here.
    EXPECT_EQ(find_command(entry.name), &entry) << "listed once: " << entry.name;
  }
  EXPECT_FALSE(call("Execute").has_value());
}

TEST_F(CommandTable, CommandsWithoutArgumentsIgnoreWhatTheyAreSent) {
  EXPECT_EQ(call("app_version", {{"anything", 1}, {"path", "/x"}}).value(), "1.6.0");
}

TEST_F(CommandTable, TheSystemRegionIsTheLocaleOfTimesAndNumbers) {
  using Env = std::map<std::string, std::string>;
  // LC_ALL wins over LC_TIME and LC_NUMERIC, which win over LANG, and a variable set to nothing
  // counts as unset. C and POSIX name no region in either case, and they still win by rank:
  // LC_ALL=POSIX gives null although LANG says de_DE.
  const std::pair<Env, json> rows[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "en_US.UTF-8"}}, "en_US.UTF-8"},
      {{{"LC_ALL", "el_GR.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US"}}, "el_GR.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_TIME", ""}, {"LANG", "pt_BR.UTF-8"}}, "pt_BR.UTF-8"},
      // a system that names no region
      {{{"LANG", "C.UTF-8"}}, nullptr},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, nullptr},
      {{{"LC_TIME", "c"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& [env, region] : rows) {
    // Keeps unset (nullopt) apart from set but empty (""), because the rows exercise both.
    shell_.environment = [&env](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(call("system_region").value(), region) << json(env).dump();
  }
}

using WindowCommands = ShellFixture;

TEST_F(WindowCommands, TitleAndZoomReachTheCallingWindow) {
  ASSERT_TRUE(call("set_window_title", {{"title", "Orvanta | Books"}}).has_value());
  EXPECT_EQ(host_.window("main")->title, "Orvanta | Books");
  ASSERT_TRUE(call("set_zoom", {{"factor", 1.25}}).has_value());
  EXPECT_DOUBLE_EQ(host_.window("main")->zoom, 1.25);
}

TEST_F(WindowCommands, ZoomIsHeldToASensibleRange) {
  // A factor outside 0.25 to 4.0 is moved to the nearer end and the command still succeeds, so -3
  // sets 0.25 and 1e300 sets 4.0. Only a value that is not a number is refused.
  const std::pair<double, double> rows[] = {{0.01, 0.25}, {0, 0.25}, {-3, 0.25}, {1e300, 4.0}, {2.5, 2.5}};
  for (const auto& [asked, set] : rows) {
    ASSERT_TRUE(call("set_zoom", {{"factor", asked}}).has_value()) << asked;
    EXPECT_DOUBLE_EQ(host_.window("main")->zoom, set) << asked;
  }
  EXPECT_EQ(call("set_zoom", {{"factor", "2"}}).error(),
            "invalid args `factor` for command `set_zoom`: invalid type: string, expected a number");
}

TEST_F(WindowCommands, MinimumWidthIsClampedAndTheHeightIs600) {
  // Widths are held between 600 and 1200 with both ends allowed: 300 becomes 600, 5000 becomes
  // 1200 and 800 stays. The page has no say in the height.
  const std::pair<double, int> rows[] = {{300, 600}, {5000, 1200}, {800, 800}, {600, 600}, {1200, 1200}};
  for (const auto& [asked, width] : rows) {
    ASSERT_TRUE(call("set_window_min_width", {{"width", asked}}).has_value()) << asked;
    EXPECT_EQ(host_.window("main")->min_width, width) << asked;
    EXPECT_EQ(host_.window("main")->min_height, 600);
  }
}

TEST_F(WindowCommands, PrintReachesTheCallingWindowOnThePagesPaper) {
  ASSERT_TRUE(
      call("print_page", {{"paper", "letter"}, {"orientation", "landscape"}, {"margin_mm", 12.5}})
          .has_value());
  ASSERT_TRUE(call("print_page", {{"paper", "a4"}, {"orientation", "portrait"}, {"margin_mm", 0}})
                  .has_value());
  // The host keeps the printed pages in call order. The flag is true for landscape, a fractional
  // margin such as 12.5 survives, and 0 is an accepted margin.
  const std::vector<PrintPage> printed{{PrintPage::Paper::letter, true, 12.5},
                                       {PrintPage::Paper::a4, false, 0}};
  EXPECT_EQ(host_.window("main")->printed, printed);
  EXPECT_EQ(call("print_page", {{"paper", "a4"}, {"orientation", "portrait"}, {"margin_mm", 1}},
                 "window-9")
                .error(),
            "the window is gone");
}

TEST_F(WindowCommands, PrintRefusesWhatNoPaperHas) {
  // Paper names are matched by case, so "A4" is refused just like the unknown "a5". The margin
  // rows lie just outside the range at either end, and the last two rows fail while the argument
  // is read, which gives the general argument error instead of a paper one.
  const std::pair<json, std::string> rows[] = {
      {{{"paper", "A4"}, {"orientation", "portrait"}, {"margin_mm", 15}},
       "the paper is one of a4, letter and legal"},
      {{{"paper", "a5"}, {"orientation", "portrait"}, {"margin_mm", 15}},
       "the paper is one of a4, letter and legal"},
      {{{"paper", "a4"}, {"orientation", "sideways"}, {"margin_mm", 15}},
       "the paper is portrait or landscape"},
      {{{"paper", "a4"}, {"orientation", "portrait"}, {"margin_mm", -1}},
       "a margin is from 0 to 50 mm"},
      {{{"paper", "a4"}, {"orientation", "portrait"}, {"margin_mm", 50.5}},
       "a margin is from 0 to 50 mm"},
      {{{"paper", "a4"}, {"orientation", "portrait"}, {"margin_mm", "15"}},
       "invalid args `margin_mm` for command `print_page`: invalid type: string, expected a "
       "number"},
      {{{"orientation", "portrait"}, {"margin_mm", 15}},
       "invalid args `paper` for command `print_page`: command print_page missing required key "
       "paper"},
  };
  for (const auto& [args, refusal] : rows)
    EXPECT_EQ(call("print_page", args).error(), refusal) << args.dump();
  // Checking once after the loop is enough, because a single refused call that still reached the
  // window would have left an entry.
  EXPECT_TRUE(host_.window("main")->printed.empty());
}

TEST_F(WindowCommands, AGoneWindowFailsWithTheWindowSystemsText) {
  // This text comes from the host, which has no window-9. Commands that look up the window's
  // database state answer "this window has closed" instead.
  EXPECT_EQ(call("set_window_title", {{"title", "x"}}, "window-9").error(), "the window is gone");
}

TEST_F(WindowCommands, CloseAskingAndCancelledSetTheCloseState) {
  ASSERT_TRUE(call("close_asking").has_value());
  EXPECT_EQ(shell_.closing.state("main"), CloseState::page_asking);
  ASSERT_TRUE(call("close_cancelled").has_value());
  EXPECT_EQ(shell_.closing.state("main"), CloseState::idle);
}

TEST_F(WindowCommands, CloseWindowDestroysWithoutAnotherCloseRequest) {
  ASSERT_TRUE(call("close_window").has_value());
  EXPECT_EQ(host_.destroyed(), std::vector<std::string>{"main"});
  // No page call means the page was not offered the close again. Otherwise a page that had just
  // agreed to close would be asked a second time.
  EXPECT_TRUE(host_.page_calls().empty());
}

// ask() both reads and advances the state of one window, so the order of calls matters here. The
// second request is let through so that a page that does not answer cannot keep its window open;
// once the page reports that it is asking the user, requests are stopped until that state changes.
// "main" and "w" have separate states.
TEST(CloseHandshake, RequestsFollowTheCloseState) {
  Closing closing;
  // First request: offered to the page; the second while unanswered closes.
  EXPECT_EQ(on_close_request(closing.ask("main")), CloseDecision::offer_to_page);
  EXPECT_EQ(on_close_request(closing.ask("main")), CloseDecision::allow);
  // While the page asks the user, requests are stopped.
  closing.set("w", CloseState::page_asking);
  EXPECT_EQ(on_close_request(closing.ask("w")), CloseDecision::stop);
  EXPECT_EQ(on_close_request(closing.ask("w")), CloseDecision::stop);
  // Cancelled: the next request asks again.
  closing.set("w", CloseState::idle);
  EXPECT_EQ(on_close_request(closing.ask("w")), CloseDecision::offer_to_page);
  // After forget the window has no state of its own and reads as idle, the same as one never seen.
  closing.forget("w");
  EXPECT_EQ(closing.state("w"), CloseState::idle);
}

using DialogWords = ShellFixture;

// A set holding just the required words; the words for text files, the folder import question and
// web pages are left out on purpose.
json all_words() {
  return {{"dataFiles", "Datendateien"}, {"allFiles", "Alle Dateien"}, {"csvFiles", "CSV"},
          {"templateFiles", "Vorlage"},   {"databaseFiles", "Orvanta-Dateien"}, {"importTitle", "Import"},
          {"importQuestion", "Aus dieser Datei importieren?\n\n{path}"},
          {"import", "Importieren"},      {"cancel", "Abbrechen"}};
}

TEST_F(DialogWords, EnglishUntilAPageSendsItsWords) {
  // A cancelled dialog is still recorded, so its filters can be checked without choosing a file.
  dialogs_.cancel_next();
  ASSERT_EQ(call("choose_import_file").value(), nullptr);
  const auto shown = dialogs_.shown();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].filters.size(), 2u);
  EXPECT_EQ(shown[0].filters[0].name, "Data files");
  EXPECT_EQ(shown[0].filters[1], (FileFilter{"All files", {"*"}}));
  ASSERT_EQ(call("choose_database_to_open").value(), nullptr);
  // shown() lists the dialogs in the order they were opened, so the second command's dialog is at
  // index 1.
  EXPECT_EQ(dialogs_.shown()[1].filters[0], (FileFilter{"Orvanta databases", {"crv"}}));
}

TEST_F(DialogWords, TheThreeOptionalWordsTakeTheirDefaults) {
  json words = all_words();
  // A key the shell does not know is skipped, not refused, so a page may send more words than this
  // shell uses.
  words["extra"] = "ignored";
  ASSERT_TRUE(call("set_shell_words", {{"said", words}}).has_value());
  const ShellWords now = shell_.words.now();
  EXPECT_EQ(now.data_files, "Datendateien");
  EXPECT_EQ(now.cancel, "Abbrechen");
  EXPECT_EQ(now.text_files, "Text files");
  EXPECT_EQ(now.import_folder_question, "Import the Approach files in this folder?\n\n{path}");
  EXPECT_EQ(now.web_pages, "Web pages");
}

TEST_F(DialogWords, ARefusedSetKeepsThePreviousWords) {
  ASSERT_TRUE(call("set_shell_words", {{"said", all_words()}}).has_value());
  json without_cancel = all_words();
  without_cancel.erase("cancel");
  // The changed word shows whether a refused set was partly applied: if words were stored while
  // still being parsed, "Fichiers" could be in force although `cancel` is missing.
  without_cancel["dataFiles"] = "Fichiers";
  EXPECT_EQ(call("set_shell_words", {{"said", without_cancel}}).error(),
            "invalid args `said` for command `set_shell_words`: missing field `cancel`");
  json not_text = all_words();
  not_text["cancel"] = 3;
  EXPECT_FALSE(call("set_shell_words", {{"said", not_text}}).has_value());
  EXPECT_FALSE(call("set_shell_words", {{"said", "words"}}).has_value());
  EXPECT_FALSE(call("set_shell_words").has_value());
  EXPECT_EQ(shell_.words.now().data_files, "Datendateien");
}

// The third row guards the replacement against its own output. The search resumes after the
// placeholder in the question, not in the text already built, so a path that itself contains
// {path} is inserted unchanged and cannot cause an endless loop.
TEST(DialogQuestions, EveryPlaceholderTakesThePathOnce) {
  EXPECT_EQ(with_path("Import from this file?\n\n{path}", "/a/b.csv"), "Import from this file?\n\n/a/b.csv");
  EXPECT_EQ(with_path("{path} or {path}", "x"), "x or x");
  EXPECT_EQ(with_path("{path}", "/odd/{path}.csv"), "/odd/{path}.csv");
  EXPECT_EQ(with_path("Import?", "/a"), "Import?");
}

using FileGrantRule = ShellFixture;

// The dialog command answers the path and grants one write to it. The second write finds no grant,
// and the last read of the file proves that the refusal came before the file was touched.
TEST_F(FileGrantRule, AnExportChoiceAllowsOneWrite) {
  const std::string path = file("out.csv").string();
  dialogs_.choose_next(path);
  ASSERT_EQ(call("choose_export_file", {{"suggested", "Books.csv"}}).value(), path);
  EXPECT_EQ(dialogs_.shown()[0],
            (FileDialog{
                FileDialog::Kind::save_file, std::nullopt, "Books.csv", {{"CSV files", {"csv"}}}}));
  ASSERT_TRUE(call("write_text_file", {{"path", path}, {"text", "a,b\n"}}).has_value());
  EXPECT_EQ(read_file(path), "a,b\n");
  EXPECT_EQ(call("write_text_file", {{"path", path}, {"text", "again"}}).error(),
            path + " was not chosen in a file dialog, so it is not written or read");
  EXPECT_EQ(read_file(path), "a,b\n");
}

// Grants for writing are not counted per choice: two choices of the same path before any write
// still leave a single grant, which the first write takes.
TEST_F(FileGrantRule, ChoosingTwiceStillGivesOneWrite) {
  const std::string path = file("t.crvt").string();
  dialogs_.choose_next(path);
  dialogs_.choose_next(path);
  ASSERT_TRUE(call("choose_template_to_save", {{"suggested", "App.crvt"}}).has_value());
  ASSERT_TRUE(call("choose_template_to_save", {{"suggested", "App.crvt"}}).has_value());
  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"text", "{}"}}).has_value());
  EXPECT_FALSE(call("write_text_file", {{"path", path}, {"text", "{}"}}).has_value());
}

TEST_F(FileGrantRule, PathsAreComparedAsExactTexts) {
  const std::string path = file("t.crvt").string();
  dialogs_.choose_next(path);
  ASSERT_TRUE(call("choose_template_to_save", {{"suggested", "x"}}).has_value());
  // The double slash names the same file on disk, but grants compare text without normalizing it.
  // The page must therefore send back exactly the string the dialog command answered. The denied
  // attempt also leaves the real grant in place, as the last write shows.
  const std::string doubled = folder_.string() + "//t.crvt";
  EXPECT_EQ(call("write_text_file", {{"path", doubled}, {"text", "{}"}}).error(),
            doubled + " was not chosen in a file dialog, so it is not written or read");
  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"text", "{}"}}).has_value());
}

TEST_F(FileGrantRule, CancellingGrantsNothing) {
  dialogs_.choose_next(file("a.csv"));
  ASSERT_TRUE(call("choose_import_file").has_value());
  dialogs_.cancel_next();
  EXPECT_EQ(call("choose_import_file").value(), nullptr);
  // An import choice follows another rule than a write grant: it stays until another choice
  // replaces it, and asking may_import does not use it up.
  EXPECT_TRUE(shell_.grants.may_import(file("a.csv").string())) << "a cancel keeps the last import choice";
  dialogs_.cancel_next();
  EXPECT_EQ(call("choose_export_file", {{"suggested", "x.csv"}}).value(), nullptr);
  EXPECT_FALSE(shell_.grants.take_write(""));
}

// Grants belong to the shell, not to a window, so the window that writes need not be the one that
// showed the dialog.
TEST_F(FileGrantRule, AGrantFromOneWindowServesAnother) {
  const std::string path = file("w.csv").string();
  dialogs_.choose_next(path);
  ASSERT_TRUE(call("choose_export_file", {{"suggested", "w.csv"}}, "main").has_value());
  EXPECT_TRUE(call("write_text_file", {{"path", path}, {"text", "x"}}, "window-1").has_value());
}

// The byte E9 alone is not valid UTF-8, so path_text puts U+FFFD (EF BF BD) in its place. That
// text names a different file from the one chosen, so granting it would allow a write to the wrong
// path. The command answers null, as for a cancel, and leaves no grant.
TEST_F(FileGrantRule, APathThatIsNotUtf8IsNotGrantedUnderAnotherName) {
  const std::filesystem::path odd = folder_ / std::string("caf\xE9.csv");
  dialogs_.choose_next(odd);
  EXPECT_EQ(call("choose_export_file", {{"suggested", "x.csv"}}).value(), nullptr);
  EXPECT_FALSE(shell_.grants.take_write(path_text(odd)));
  EXPECT_EQ(path_text(odd), folder_.string() + "/caf\xEF\xBF\xBD.csv");
}

using TextFiles = ShellFixture;

TEST_F(TextFiles, WriteReplacesTheFileWholeAndLeavesNoDebris) {
  const std::string path = file("a.crvt").string();
  write_file(path, "old content that is longer");
  shell_.grants.allow_write(path);
  ASSERT_TRUE(call("write_text_file", {{"path", path}, {"text", "new"}}).has_value());
  EXPECT_EQ(read_file(path), "new");
  // Exactly one entry in the folder shows that nothing the write used on the way was left beside
  // the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator{}), 1);
  // The first write took its grant, so the second needs one of its own. Writing an empty text must
  // leave a file of 0 bytes, not remove it.
  shell_.grants.allow_write(path);
  ASSERT_TRUE(call("write_text_file", {{"path", path}, {"text", ""}}).has_value());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// The grant is taken before the write is tried, so a failure spends it too. The repeated call
// therefore reports a path that was not chosen, not the missing folder again, and the user must
// choose anew.
TEST_F(TextFiles, AFailedWriteKeepsTheOldFileAndUsesTheGrant) {
  const std::string gone = (folder_ / "missing" / "a.crvt").string();
  shell_.grants.allow_write(gone);
  const auto failed = call("write_text_file", {{"path", gone}, {"text", "x"}});
  EXPECT_EQ(failed.error(), gone + " could not be written: No such file or directory");
  EXPECT_EQ(call("write_text_file", {{"path", gone}, {"text", "x"}}).error(),
            gone + " was not chosen in a file dialog, so it is not written or read");

  // When the new text cannot be put in place, what was there stays and no temporary file is left.
  const std::filesystem::path taken = folder_ / "t.crvt";
  // A directory stands where the file should go. A file cannot replace it whatever the rights of
  // the user running the tests, so this failure does not depend on permissions.
  std::filesystem::create_directories(taken);
  write_file(taken / "inside", "old");
  shell_.grants.allow_write(taken.string());
  EXPECT_EQ(call("write_text_file", {{"path", taken.string()}, {"text", "new"}}).error(),
            taken.string() + " could not be written: Is a directory");
  EXPECT_EQ(read_file(taken / "inside"), "old");
  std::vector<std::string> names;
  // The listing does not descend into t.crvt, so any further name here would be a leftover of the
  // failed write.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"t.crvt"});
}

TEST_F(TextFiles, ReadsAChosenTemplateOnce) {
  const std::string path = file("t.crvt").string();
  // The file starts with a UTF-8 byte order mark, and the read must return it: the text comes back
  // exactly as stored, and dealing with the mark is left to the page.
  write_file(path, "\xEF\xBB\xBF{\"format\":\"orvanta-template\"}");
  dialogs_.choose_next(path);
  ASSERT_EQ(call("choose_template_to_open").value(), path);
  EXPECT_EQ(dialogs_.shown()[0].filters,
            (std::vector<FileFilter>{{"Orvanta templates", {"crvt", "json"}}}));
  EXPECT_EQ(call("read_text_file", {{"path", path}}).value(), "\xEF\xBB\xBF{\"format\":\"orvanta-template\"}");
  EXPECT_EQ(call("read_text_file", {{"path", path}}).error(),
            path + " was not chosen in a file dialog, so it is not written or read");
}

TEST_F(TextFiles, ReadRefusals) {
  struct Row {
    std::string name;
    std::uintmax_t size;  // of a file of zeros; 0 with `bytes` for content
    std::string bytes;
    std::string error;  // after the path
  };
  // The limit is 5 * 1024 * 1024 = 5,242,880 bytes and is itself allowed; one byte more is
  // refused. The size in the message is in whole units of 1,048,576 bytes, rounded down, so
  // 5,242,881 shows as 5 MB and 11,000,000 (about 10.49) as 10 MB.
  const Row rows[] = {
      {"exact", 5'242'880, "", ""},
      {"over", 5'242'881, "", " is too large to be a template (5 MB); a template is the design of an app, not its records"},
      {"big", 11'000'000, "", " is too large to be a template (10 MB); a template is the design of an app, not its records"},
      {"latin1", 0, "caf\xE9", " could not be read: stream did not contain valid UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = file(row.name).string();
    if (row.size) {
      // resize_file needs an existing file, so the comma expression creates an empty one first and
      // then yields its path. The zeros that fill it are valid UTF-8, so only the size can cause a
      // refusal.
      std::filesystem::resize_file((write_file(path, ""), path), row.size);
    } else {
      write_file(path, row.bytes);
    }
    shell_.grants.allow_read(path);
    const auto answer = call("read_text_file", {{"path", path}});
    if (row.error.empty()) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->get_ref<const std::string&>().size(), row.size);
    } else {
      EXPECT_EQ(answer.error(), path + row.error);
    }
    // take_read would succeed if the command had left the grant, so this covers both the accepted
    // and the refused rows.
    EXPECT_FALSE(shell_.grants.take_read(path)) << "the grant is used up either way";
  }
  const std::string missing = file("none.crvt").string();
  shell_.grants.allow_read(missing);
  EXPECT_EQ(call("read_text_file", {{"path", missing}}).error(), missing + " could not be read: No such file or directory");
  EXPECT_EQ(call("read_text_file", {{"path", missing}}).error(),
            missing + " was not chosen in a file dialog, so it is not written or read");
}

using Diagnostics = ShellFixture;

TEST(DiagnosticsName, CarriesTheUtcDate) {
  // A time before 1970 is held at the epoch, so -86,400 gives 19700101. The other rows sit on
  // calendar edges: the leap day of 2000, the last second of 2026 and the one after it, and 1
  // March 2100, which directly follows 28 February because 2100 is no leap year.
  const std::pair<std::int64_t, std::string> rows[] = {
      {0, "19700101"},           {-86'400, "19700101"},      {951'782'400, "20000229"},
      {1'798'761'599, "20261231"}, {1'798'761'600, "20270101"}, {4'107'542'400, "21000301"},
  };
  for (const auto& [seconds, stamp] : rows) EXPECT_EQ(utc_date_stamp(seconds), stamp) << seconds;
  EXPECT_EQ(diagnostics_file_name(0), "orvanta-diagnostics-19700101.txt");
}

TEST_F(Diagnostics, SavingWritesTheReportAsGiven) {
  // now_ is the fixture's clock. Set to the last second of 2026, it yields the name ending in
  // 20261231 that the dialog must suggest.
  now_ = 1'798'761'599;
  dialogs_.set_documents(folder_);
  const std::string path = file("d.txt").string();
  dialogs_.choose_next(path);
  ASSERT_EQ(call("save_diagnostics", {{"report", "Orvanta diagnostics\n"}}).value(), path);
  EXPECT_EQ(read_file(path), "Orvanta diagnostics\n");
  const FileDialog shown = dialogs_.shown().at(0);
  EXPECT_EQ(shown, (FileDialog{FileDialog::Kind::save_file, folder_, "orvanta-diagnostics-20261231.txt",
                               {{"Text files", {"txt"}}}}));
  dialogs_.cancel_next();
  EXPECT_EQ(call("save_diagnostics", {{"report", "x"}}).value(), nullptr);
  // The parent folder does not exist, so the choice succeeds and the write fails. The error must
  // give the chosen path and the system's reason, unlike the cancel above, which answers null.
  const std::string nowhere = (folder_ / "gone" / "d.txt").string();
  dialogs_.choose_next(nowhere);
  EXPECT_EQ(call("save_diagnostics", {{"report", "x"}}).error(),
            "the report could not be written to " + nowhere + ": No such file or directory");
}

using AskedEarly = ShellFixture;

TEST_F(AskedEarly, TheTextScaleAskedAtStartIsTakenOnceAndThenAskedAfresh) {
  AskedAhead<int> nothing;
  EXPECT_EQ(nothing.take(), std::nullopt) << "nothing was asked ahead";

  std::promise<void> release;
  auto held = release.get_future().share();
  AskedAhead<int> asked;
  // The task blocks until the promise is set, so take() has to wait if it arrives first. Setting
  // the promise from another thread keeps this from deadlocking, and the join keeps `release`
  // alive until that thread has finished with it.
  asked.start(blocking_, [held] {
    held.wait();
    return 7;
  });
  std::thread answer([&release] { release.set_value(); });
  EXPECT_EQ(asked.take(), 7) << "the first caller waits for the answer still being asked";
  answer.join();
  EXPECT_EQ(asked.take(), std::nullopt) << "later callers ask afresh";

  // The desktop is asked (a child process each time) only when nothing asked ahead is left.
  int asked_desktop = 0;
  shell_.ask_text_scale = [&asked_desktop] {
    ++asked_desktop;
    return std::optional<double>(1.5);
  };
  // The two sources give different numbers, 1.25 ahead and 1.5 from the desktop, so the answer
  // shows which one served. The counter also proves that the first call did not ask the desktop
  // needlessly.
  shell_.text_scale_ahead.start(blocking_, [] { return std::optional<double>(1.25); });
  EXPECT_EQ(call("desktop_text_scale").value(), 1.25);
  EXPECT_EQ(asked_desktop, 0) << "the answer asked ahead serves without asking again";
  EXPECT_EQ(call("desktop_text_scale").value(), 1.5);
  EXPECT_EQ(asked_desktop, 1);
}

}  // namespace
}  // namespace orvan::shell
