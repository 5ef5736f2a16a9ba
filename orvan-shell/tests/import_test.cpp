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

}  // namespace
}  // namespace orvan::shell
