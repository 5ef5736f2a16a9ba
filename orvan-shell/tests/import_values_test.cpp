#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

// Files made by Python's csv module, openpyxl and iconv, previewed, checked and imported
// through the window's import commands: every letter and value is stored as the file writes
// it, or the preview and the check say which are not; a row is named as the preview counts.
class ImportKeepsValues : public ShellFixture {
 protected:
  static void SetUpTestSuite() {
    made_ = new std::filesystem::path(fresh_folder());
    const std::string command = "command -v iconv >/dev/null && /usr/bin/python3 '" VALUES_SCRIPT
                                "' '" +
                                made_->native() + "'";
    const std::string rows = "/usr/bin/python3 '" ROWS_SCRIPT "' '" + made_->native() + "'";
    producers_ = std::system(command.c_str()) == 0 && std::system(rows.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*made_);
    delete made_;
  }
  void SetUp() override {
    ShellFixture::SetUp();
    if (!producers_) GTEST_SKIP() << "python3, openpyxl or iconv is not installed";
    auto made =
        call("create_database", {{"path", file("Shop.crv").string()}, {"displayName", "Shop"}});
    ASSERT_TRUE(made.has_value()) << made.error();
  }

  std::string granted(const std::string& name) {
    const std::string path = (*made_ / name).string();
    dialogs_.choose_next(path);
    EXPECT_EQ(call("choose_import_file").value(), path);
    return path;
  }

  // The text of a stored value, or its JSON when it is not a text.
  static std::string text_of(const json& value) {
    const json& v = value.is_object() && value.contains("value") ? value["value"] : value;
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  // Column `column` of the record at `row`, counted from 1 in the order of the import.
  std::string stored(const std::string& table, std::uint64_t row, std::size_t column) {
    auto page =
        call("execute", {{"command",
                          {{"command", "query_rows"},
                           {"args", {{"table", table}, {"offset", row - 1}, {"limit", 1}}}}}});
    EXPECT_TRUE(page.has_value()) << page.error();
    const json rows = page.value_or(json())["data"]["rows"];
    if (!rows.is_array() || rows.empty()) return "(no record)";
    return text_of(rows[0]["values"][column]);
  }

  static std::vector<std::string> keys_of(const json& sentences) {
    std::vector<std::string> keys;
    for (const json& s : sentences)
      keys.push_back(s["said"].is_null() ? s["message"] : s["said"]["key"]);
    return keys;
  }

  json execute(const json& command) {
    auto answer = call("execute", {{"command", command}});
    EXPECT_TRUE(answer.has_value()) << answer.error() << " for " << command.dump();
    return answer.value_or(json())["data"];
  }

  static inline std::filesystem::path* made_ = nullptr;
  static inline bool producers_ = false;
};

struct Case {
  const char* file;
  json options;
  std::vector<std::pair<std::size_t, json>> retyped;  // the user's types for these columns
  const char* encoding;                               // as the preview names it
  std::uint64_t rows;
  std::vector<std::string> warnings;  // keys of the preview's warnings
  std::vector<std::string> kinds;     // of the planned fields
  json misread;                       // per column, as the check counts them
  json reshaped;
  std::vector<std::tuple<std::uint64_t, std::size_t, std::string>> kept;  // row, column, text
  std::vector<std::pair<std::size_t, std::string>> shown = {};  // among a column's samples
};

TEST_F(ImportKeepsValues, EveryLetterAndDigitIsStoredAsWrittenOrTheCheckCountsIt) {
  const json decimal_1 = {{"kind", "decimal"}, {"scale", 1}};
  const json integer = {{"kind", "integer"}};
  const json none = json::object();
  // clang-format off
  const std::vector<Case> cases = {
      // Windows-1252 whose first letters past ASCII every Western page shares, read whole
      {"western-late.csv", none, {}, "windows-1252", 60000, {"import.notUtf8"}, {"integer", "text", "text"},
       {0, 0, 0}, {0, 0, 0},
       {{3, 1, "François Müller"}, {50000, 1, "Björk Guðmundsdóttir"}, {51000, 1, "Þór Ýmisson"},
        {51000, 2, "Akureyri"}}},
      {"latin-late.csv", none, {}, "windows-1252", 60000, {"import.notUtf8"}, {"integer", "text", "text"},
       {0, 0, 0}, {0, 0, 0},
       {{2905, 1, "Øyvind"}, {55000, 1, "Åsa Østergård"}, {58000, 1, "João Silva"}, {58000, 2, "São Paulo"}}},
      // an encoding chosen that lacks a byte: counted and shown
      {"utf8-one-byte.csv", {{"encoding", "UTF-8"}}, {}, "UTF-8", 3000, {"import.lettersLacking"},
       {"integer", "text"}, {0, 1}, {0, 0}, {{1, 1, "Zoë"}, {2950, 1, "Jos\uFFFD"}}, {{1, "Jos\uFFFD"}}},
      {"western.csv", {{"encoding", "windows-1253"}}, {}, "windows-1253", 3, {"import.lettersLacking"},
       {"integer", "text"}, {0, 1}, {0, 0}, {{3, 1, "Ana"}}, {{1, "\uFFFDscar"}}},
      // a dBase table by python3-dbf read in a code page that lacks one of its bytes
      {"western.dbf", {{"encoding", "windows-1253"}}, {}, "windows-1253", 3, {"import.memoFound"},
       {"integer", "text", "memo"}, {0, 1, 1}, {0, 0, 0}, {{1, 1, "\uFFFDscar"}, {1, 2, "\uFFFDscar again"},
       {3, 1, "Ana"}}},
      // codes whose written forms a number would merge or shorten: text, or counted
      {"codes.csv", none, {}, "UTF-8", 5, {}, {"text", "text"}, {0, 0}, {0, 0},
       {{1, 0, "1.1"}, {2, 0, "1.10"}, {3, 0, "1.100"}, {4, 0, "2.0"}, {5, 0, "2.00"}}},
      {"halves.csv", none, {}, "UTF-8", 601, {}, {"text"}, {0}, {0}, {{600, 0, "600.5"}, {601, 0, "1.10"}}},
      {"halves.csv", none, {{0, decimal_1}}, "UTF-8", 601, {}, {"decimal"}, {0}, {1}, {{601, 0, "1.1"}}},
      {"zips.csv", none, {{0, integer}}, "UTF-8", 2, {}, {"integer", "text"}, {0, 0}, {1, 0}, {{1, 0, "1234"}}},
      // UTF-16 without a mark, and with one under the label "UTF-16"
      {"wide-le.csv", none, {}, "UTF-16LE", 200, {"import.utf16Unmarked"}, {"integer", "text"}, {0, 0}, {0, 0},
       {{1, 1, "Zoë Łukasz 1"}, {200, 1, "Zoë Łukasz 200"}}},
      {"wide-be.csv", none, {}, "UTF-16BE", 200, {"import.utf16Unmarked"}, {"integer", "text"}, {0, 0}, {0, 0},
       {{1, 1, "Zoë Łukasz 1"}, {200, 1, "Zoë Łukasz 200"}}},
      {"wide-be-marked.csv", {{"encoding", "UTF-16"}}, {}, "UTF-16BE", 200, {}, {"integer", "text"}, {0, 0},
       {0, 0}, {{1, 1, "Zoë Łukasz 1"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options.dump() + " retyped " +
                 std::to_string(c.retyped.size()));
    const std::string path = granted(c.file);
    auto previewed = call("preview_import", {{"path", path}, {"options", c.options}});
    ASSERT_TRUE(previewed.has_value()) << previewed.error();
    const json& preview = (*previewed)["preview"];
    EXPECT_EQ(preview["encoding"], c.encoding);
    EXPECT_EQ(preview["rows"], c.rows);
    EXPECT_EQ(keys_of(preview["warnings"]), c.warnings) << preview["warnings"].dump();
    for (const auto& [column, sample] : c.shown) {
      const json& samples = preview["fields"][column]["samples"];
      EXPECT_NE(std::find(samples.begin(), samples.end(), sample), samples.end()) << samples.dump();
    }

    json plan = (*previewed)["plan"];
    plan["table_name"] = fmt::format("T{}", &c - cases.data());
    for (const auto& [column, type] : c.retyped) plan["fields"][column]["field_type"] = type;
    std::vector<std::string> kinds;
    for (const json& f : plan["fields"]) kinds.push_back(f["field_type"]["kind"]);
    EXPECT_EQ(kinds, c.kinds);
    for (const json& f : plan["fields"])
      EXPECT_EQ(f["display_name"].get<std::string>().find('\0'), std::string::npos);

    const json request = {{"path", path}, {"options", c.options}, {"plan", plan}};
    auto checked = call("check_import", request);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ((*checked)["emptied"], json(std::vector<int>(kinds.size(), 0)));
    EXPECT_EQ((*checked)["misread"], c.misread);
    EXPECT_EQ((*checked)["reshaped"], c.reshaped);

    auto outcome = call("run_import", request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ((*outcome)["rows_imported"], c.rows);
    // the result repeats the check's counts and the preview's warnings
    EXPECT_EQ((*outcome)["misread"], c.misread);
    EXPECT_EQ((*outcome)["reshaped"], c.reshaped);
    EXPECT_EQ(keys_of((*outcome)["warnings"]), c.warnings);
    const json tables =
        call("execute", {{"command", {{"command", "list_tables"}}}}).value()["data"];
    std::string table;
    for (const json& t : tables)
      if (t["display_name"] == plan["table_name"]) table = t["ident"];
    ASSERT_FALSE(table.empty());
    for (const auto& [row, column, text] : c.kept)
      EXPECT_EQ(stored(table, row, column), text) << "row " << row << ", column " << column;
  }
}

// The plan of the preview aimed at `table`, column by column onto its fields.
json plan_into(const json& preview, const json& table) {
  json plan = preview["plan"];
  plan["into"] = table["ident"];
  plan["widen"] = false;
  for (std::size_t i = 0; i < plan["fields"].size(); ++i) {
    plan["fields"][i]["target"] = table["fields"][i]["ident"];
    plan["fields"][i]["field_type"] = table["fields"][i]["field_type"];
  }
  return plan;
}

// The rows a sentence names, as its parameters carry them: "row", else "rows.1" on.
std::vector<std::string> rows_of(const json& said) {
  std::vector<std::string> rows;
  const json& p = said["params"];
  if (p.contains("row")) rows.push_back(p["row"]);
  if (p.contains("where.row")) rows.push_back(p["where.row"]);
  for (int i = 1; p.contains("rows." + std::to_string(i)); ++i)
    rows.push_back(p["rows." + std::to_string(i)]);
  return rows;
}

// The same five records under a header, the first spanning three lines of the CSV: the
// check, the run's refusal and the update check name each row by its record's place, as
// the preview counts them (5 records), not by the line or the sheet row it lies on.
TEST_F(ImportKeepsValues, RowsAreNamedAsThePreviewCountsTheRecords) {
  const json table =
      execute(json::parse(R"({"command":"create_table","args":{"display_name":"Parts","fields":[
      {"display_name":"Code","field_type":{"kind":"text","max_len":null},"unique":true},
      {"display_name":"Name","field_type":{"kind":"text","max_len":null},"required":true},
      {"display_name":"Note","field_type":{"kind":"memo"}}]}})"));
  const std::string ident = table["ident"];
  const json fields = table["fields"];
  execute(
      {{"command", "commit_edit"},
       {"args",
        {{"table", ident},
         {"edits",
          {{{"edit", "insert"},
            {"values",
             {{fields[0]["ident"].get<std::string>(), {{"type", "text"}, {"value", "A1"}}},
              {fields[1]["ident"].get<std::string>(), {{"type", "text"}, {"value", "Al"}}}}}}}}}}});

  for (const std::string name : {"rows.csv", "rows.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string path = granted(name);
    auto previewed = call("preview_import", {{"path", path}, {"options", json::object()}});
    ASSERT_TRUE(previewed.has_value()) << previewed.error();
    ASSERT_EQ((*previewed)["preview"]["rows"], 5);
    EXPECT_EQ((*previewed)["preview"]["fields"][2]["samples"][0], "one\ntwo\nthree");

    json plan = plan_into(*previewed, table);
    const json request = {{"path", path}, {"options", json::object()}, {"plan", plan}};
    auto checked = call("check_import", request);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    std::vector<std::pair<std::string, std::vector<std::string>>> stops;
    for (const json& s : (*checked)["stops"])
      stops.emplace_back(s["said"]["key"], rows_of(s["said"]));
    const std::vector<std::pair<std::string, std::vector<std::string>>> told = {
        {"import.adding.sameInFile", {"1", "3"}},
        {"import.adding.alreadyHeld", {"4"}},
        {"import.adding.requiredEmpty", {"5"}},
    };
    EXPECT_EQ(stops, told) << (*checked)["stops"].dump();

    auto ran = call("run_import", request);
    ASSERT_FALSE(ran.has_value());
    const json& refused = ran.error()["data"]["said"];
    EXPECT_EQ(refused["key"], "import.nothingAdded") << ran.error().dump();
    EXPECT_EQ(rows_of(refused), std::vector<std::string>{"3"}) << ran.error().dump();

    // Updating on Code, adding the rest: records 1 and 3 match none and cannot be told apart.
    plan["update"] = {{"match_on", {fields[0]["ident"]}}, {"add_rest", true}};
    auto update =
        call("check_import", {{"path", path}, {"options", json::object()}, {"plan", plan}});
    ASSERT_TRUE(update.has_value()) << update.error();
    std::vector<std::string> named;
    for (const json& s : (*update)["update"]["stops"])
      for (const std::string& row : rows_of(s["said"])) named.push_back(row);
    EXPECT_EQ(named, (std::vector<std::string>{"1", "3"})) << (*update)["update"]["stops"].dump();
  }
}

// A unique field no column fills takes its default in every added row: the check says so
// before the run would be refused for the second row.
TEST_F(ImportKeepsValues, AUniqueFieldLeftToItsDefaultStopsTheCheckOfSeveralRows) {
  const json table =
      execute(json::parse(R"({"command":"create_table","args":{"display_name":"Tags","fields":[
      {"display_name":"Name","field_type":{"kind":"text","max_len":null}},
      {"display_name":"Code","field_type":{"kind":"text","max_len":null},"unique":true,
       "default_value":{"default":"value","value":{"type":"text","value":"X"}}},
      {"display_name":"Note","field_type":{"kind":"memo"}}]}})"));
  const std::string path = granted("rows.csv");
  auto previewed = call("preview_import", {{"path", path}, {"options", json::object()}});
  ASSERT_TRUE(previewed.has_value()) << previewed.error();
  // Code, Name, Note of the file into nothing, Name and Note
  json plan = plan_into(*previewed, table);
  plan["fields"][0]["target"] = nullptr;
  plan["fields"][1]["target"] = table["fields"][0]["ident"];
  plan["fields"][1]["field_type"] = table["fields"][0]["field_type"];
  const json request = {{"path", path}, {"options", json::object()}, {"plan", plan}};
  auto checked = call("check_import", request);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  ASSERT_EQ((*checked)["stops"].size(), 1u) << (*checked)["stops"].dump();
  const json& stop = (*checked)["stops"][0];
  EXPECT_EQ(stop["said"]["key"], "import.adding.defaultRepeats");
  EXPECT_EQ(stop["message"],
            "No column of the file fills 'Code', so every row would give it its default, and no "
            "two records of 'Tags' may have the same 'Code'. Choose a column for 'Code'.");
  auto ran = call("run_import", request);
  ASSERT_FALSE(ran.has_value()) << "the run is refused as the check said";
  EXPECT_EQ(ran.error()["data"]["said"]["key"], "import.nothingAdded") << ran.error().dump();
}

}  // namespace
}  // namespace orvan::shell
