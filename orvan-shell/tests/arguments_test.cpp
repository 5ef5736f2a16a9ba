/*
 * Pins the texts that Arguments answers when a page sends missing or mistyped arguments. Each test
 * wraps a JSON value and a command name in Arguments, reads one argument, and compares the error
 * with the full expected sentence. The errors may name the argument, the command and the JSON
 * type, but not the value sent, since that may be a password.
 */
#include <gtest/gtest.h>

#include "ipc/arguments.hpp"
#include "orvan/shell/words.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

TEST(ArgumentErrors, NameTheArgumentAndTheCommand) {
  const json args = json::object();
  const Arguments a("open_database", args);
  EXPECT_EQ(a.text("path").error(),
            "invalid args `path` for command `open_database`: command open_database missing required key path");
}

TEST(ArgumentErrors, NeverQuoteTheValueSent) {
  struct Row {
    json sent;
    bool want_text;  // read as a string, else as a number
    std::string reason;
  };
  // Each row holds a value of the wrong type for its reader, so the read must fail and error() may
  // be asked for.
  const Row rows[] = {
      {"hunter2", false, "invalid type: string, expected a number"},
      {json::array({"hunter2"}), false, "invalid type: sequence, expected a number"},
      {json::object({{"pw", "hunter2"}}), false, "invalid type: map, expected a number"},
      {true, false, "invalid type: boolean, expected a number"},
      {4321, true, "invalid type: integer, expected a string"},
      {43.21, true, "invalid type: floating point, expected a string"},
      {nullptr, true, "invalid type: null, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent.dump());
    const json args = {{"password", row.sent}};
    const Arguments a("connect_to_host", args);
    const std::string error = row.want_text ? a.text("password").error() : a.number("password").error();
    EXPECT_EQ(error, "invalid args `password` for command `connect_to_host`: " + row.reason);
    for (std::string_view value : {"hunter2", "4321", "43.21"}) EXPECT_EQ(error.find(value), std::string::npos);
  }
}

TEST(ArgumentErrors, RecordReasonsLoseTheirValues) {
  // The quoted or backticked value after the type is cut, while names the program itself supplies
  // stay: `70000` goes, but the variants `a` and `b` and the field `cancel` remain.
  const std::pair<std::string, std::string> rows[] = {
      {"invalid type: string \"secret\", expected u64", "invalid type: string, expected u64"},
      {"invalid type: floating point `1.5`, expected a string", "invalid type: floating point, expected a string"},
      {"invalid value: integer `70000`, expected u16", "invalid value: integer, expected u16"},
      {"unknown variant `Execute`, expected one of `a`, `b`", "unknown variant, expected one of `a`, `b`"},
      {"missing field `cancel`", "missing field `cancel`"},
  };
  for (const auto& [reason, cleaned] : rows) EXPECT_EQ(without_values(reason), cleaned) << reason;
}

TEST(OptionalArguments, AbsentAndNullMeanNone) {
  const json absent = json::object();
  const json null = {{"report", nullptr}};
  const json given = {{"report", "Sales"}};
  EXPECT_EQ(Arguments("choose_web_template", absent).optional_text("report").value(), std::nullopt);
  EXPECT_EQ(Arguments("choose_web_template", null).optional_text("report").value(), std::nullopt);
  EXPECT_EQ(Arguments("choose_web_template", given).optional_text("report").value(), "Sales");
  // A present value of the wrong type is an error; treating 5 as none would hide the page's
  // mistake.
  const json wrong = {{"report", 5}};
  EXPECT_FALSE(Arguments("choose_web_template", wrong).optional_text("report").has_value());
}

TEST(OptionalArguments, AnArgumentListThatIsNoObjectHasNoMembers) {
  // The array holds the text "path" as an element, not as a key, so the lookup must report it
  // missing.
  const json list = json::array({"path"});
  EXPECT_EQ(Arguments("read_text_file", list).text("path").error(),
            "invalid args `path` for command `read_text_file`: command read_text_file missing required key path");
}

}  // namespace
}  // namespace orvan::shell
