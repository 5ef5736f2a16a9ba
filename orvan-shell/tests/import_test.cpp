#include <atomic>
#include <cstdlib>
#include <fstream>

#include "journal.hpp"
#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

class ImportCommands : public ShellFixture {
 protected:
  // A CSV of `rows` records under the header "name,amount".
  std::string csv(std::string_view name, int rows) const {
    const std::string path = file(name).string();
    std::ofstream out(path, std::ios::binary);
    out << "name,amount\n";
    for (int i = 1; i <= rows; ++i) out << "item " << i << ',' << i << '\n';
    return path;
  }

  void choose_file(const std::string& path) {
    dialogs_.choose_next(path);
    ASSERT_EQ(call("choose_import_file").value(), path);
  }

  void created(const std::string& name, const std::string& label = "main") {
    auto report = call("create_database",
                       {{"path", file(name + ".crv").string()}, {"displayName", name}}, label);
    ASSERT_TRUE(report.has_value()) << report.error();
  }

  json plan_of(const std::string& path, const json& options = json::object()) {
    auto preview = call("preview_import", {{"path", path}, {"options", options}});
    EXPECT_TRUE(preview.has_value()) << preview.error();
    return preview.value_or(json())["plan"];
  }

  Parsed run(const std::string& path, const json& plan, const std::string& name = "run_import") {
    return call(name, {{"path", path}, {"options", json::object()}, {"plan", plan}});
  }

  json execute(const json& command, const std::string& label = "main") {
    auto answer = call("execute", {{"command", command}}, label);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(json())["data"];
  }
  json tables(const std::string& label = "main") {
    return execute({{"command", "list_tables"}}, label);
  }

  std::vector<std::string> journal_since(std::size_t from) const {
    auto lines = app::Journal::global().lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }

  static json not_chosen(const std::string& path) {
    return {{"error", "invalid"},
            {"data",
             {{"message", path + " was not chosen in a file dialog, so it is not written or read"},
              {"said", nullptr}}}};
  }

  // A dBase table written by python3-dbf, with one text field and these names as records.
  static void dbase_table(const std::filesystem::path& path,
                          const std::vector<std::string>& names) {
    std::string script =
        "import dbf,sys\nt=dbf.Table(sys.argv[1],'NAME "
        "C(20)',dbf_type='db3')\nt.open(dbf.READ_WRITE)\n";
    for (const std::string& n : names) script += "t.append(('" + n + "',))\n";
    script += "t.close()\n";
    const auto script_path = std::filesystem::path(path).replace_extension(".py");
    std::ofstream(script_path) << script;
    const std::string command =
        "/usr/bin/python3 '" + script_path.string() + "' '" + path.string() + "'";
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
  for (const std::string& path : std::vector<std::string>{typed, "granted.csv", granted + " "}) {
    EXPECT_EQ(call("preview_import", {{"path", path}, {"options", json::object()}}).error(),
              not_chosen(path))
        << path;
  }
  EXPECT_EQ(tables(), json::array());
  // The arguments are read before the grant is looked at.
  EXPECT_EQ(call("preview_import", {{"path", typed}}).error(),
            "invalid args `options` for command `preview_import`: command preview_import missing "
            "required key options");
}

TEST_F(ImportCommands, AGrantedFileIsPreviewedAgainWithOtherOptions) {
  const std::string path = file("prices.csv").string();
  std::ofstream(path, std::ios::binary) << "name;price\npen;2\nink;3\n";
  choose_file(path);

  const auto sniffed = call("preview_import", {{"path", path}, {"options", json::object()}});
  ASSERT_TRUE(sniffed.has_value()) << sniffed.error();
  const auto by_comma = call(
      "preview_import", {{"path", path}, {"options", {{"delimiter", ","}, {"has_header", false}}}});
  ASSERT_TRUE(by_comma.has_value()) << by_comma.error();
  EXPECT_EQ((*sniffed)["path"], path);
  EXPECT_EQ((*sniffed)["preview"]["fields"].size(), 2u);
  EXPECT_EQ((*sniffed)["preview"]["rows"], 2);
  EXPECT_EQ((*by_comma)["preview"]["fields"].size(), 1u);
  EXPECT_EQ((*by_comma)["preview"]["rows"], 3);
  EXPECT_EQ(call("stop_import").value(), false) << "no import work under way";
}

TEST_F(ImportCommands, AFolderChoiceGrantsItsListedTablesAndNoOtherFile) {
  const auto folder = file("app");
  const auto elsewhere = file("elsewhere");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  dbase_table(folder / "CUSTOMER.DBF", {"Ann", "Bob"});
  dbase_table(elsewhere / "OTHER.DBF", {"Cy"});
  const std::string beside = (folder / "notes.csv").string();
  std::ofstream(beside) << "a\n1\n";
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
  const auto preview = call("preview_import", {{"path", table}, {"options", json::object()}});
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ((*preview)["preview"]["rows"], 2);

  // A folder that offers no table leaves nothing granted; a cancel changes nothing.
  dialogs_.choose_next(elsewhere / "..");
  const auto empty = call("choose_import_folder");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ((*empty)["tables"], json::array());
  EXPECT_EQ(call("preview_import", {{"path", table}, {"options", json::object()}}).error(),
            not_chosen(table));
  EXPECT_EQ(call("choose_import_folder").value(), nullptr);
}

TEST_F(ImportCommands, ATypedPathIsGrantedOnlyOnceTheUserAgrees) {
  const std::string earlier = csv("earlier.csv", 1);
  choose_file(earlier);
  const std::string typed = file("typed {path}.csv").string();

  dialogs_.answer_next(false);
  EXPECT_EQ(call("confirm_typed_import", {{"path", typed}}).value(), false);
  EXPECT_TRUE(shell_.grants.may_import(earlier)) << "a declined question keeps the last choice";
  const Question asked = dialogs_.asked().back();
  EXPECT_EQ(asked.text, "Import from this file?\n\n" + typed);
  EXPECT_EQ((std::vector<std::string>{asked.title, asked.yes, asked.no}),
            (std::vector<std::string>{"Import", "Import", "Cancel"}));

  dialogs_.answer_next(true);
  EXPECT_EQ(call("confirm_typed_import", {{"path", typed}}).value(), true);
  EXPECT_TRUE(shell_.grants.may_import(typed)) << "granted though no such file exists";
  EXPECT_FALSE(shell_.grants.may_import(earlier));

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

}  // namespace
}  // namespace orvan::shell
