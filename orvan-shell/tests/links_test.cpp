/*
 * Runs the link and update commands through the shell fixture and checks the answer, what reached
 * a recording opener and what was left in the journal. A link that passes goes to the opener,
 * while a refused one comes back as an error text and leaves the opener's list as it was. The
 * journal is one global object, so the tests read its tail or compare its length. File addresses
 * are also parsed directly, without a shell.
 */
#include <fstream>

#include "orvan/app/journal.hpp"
#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

using LinkCommands = ShellFixture;

// Drops all but the last n lines: with 5 lines and n = 1 the first 4 go. A shorter journal comes
// back whole, so an empty one makes the callers' at(0) throw.
std::vector<std::string> journal_tail(std::size_t n) {
  auto lines = app::Journal::global().lines();
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

TEST_F(LinkCommands, ASecureAddressOpensTrimmedAndIsJournaled) {
  ASSERT_TRUE(call("open_link", {{"url", "  https://example.org/a \n"}}).has_value());
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{"https://example.org/a"});
  EXPECT_TRUE(journal_tail(1).at(0).ends_with("  opened link https://example.org/a"));
}

TEST_F(LinkCommands, KindsCompareWithoutCaseButOpenExternalWantsItsPrefixExactly) {
  ASSERT_TRUE(call("open_link", {{"url", "HTTPS://example.org"}}).has_value());
  // open_link has just taken this address, but open_external neither folds case nor trims. In the
  // next refusal the second space after "open" is the input's own, quoted back unchanged.
  EXPECT_EQ(call("open_external", {{"url", "HTTPS://example.org"}}).error(),
            "refusing to open HTTPS://example.org — only secure web pages open from here");
  EXPECT_EQ(call("open_external", {{"url", " https://example.org"}}).error(),
            "refusing to open  https://example.org — only secure web pages open from here");
  // Counted after the open_link above, which does journal, so that only the open_external call
  // lies between the two counts.
  const auto before = app::Journal::global().lines().size();
  ASSERT_TRUE(call("open_external", {{"url", "https://example.org/help"}}).has_value());
  EXPECT_EQ(opener_.opened().back(), "https://example.org/help");
  EXPECT_EQ(app::Journal::global().lines().size(), before) << "open_external journals nothing";
}

TEST_F(LinkCommands, RefusalsOpenNothing) {
  const std::pair<std::string, std::string> rows[] = {
      {"smb://server/share",
       "smb://server/share is not opened: smb links are never opened from a record, because they can run something "
       "or read what is on this computer"},
      {"no address", "no address is not an address that can be opened — a link starts with https://, http://, "
                     "mailto:, tel:, file:/// or a kind of link added under Settings › Links"},
      {"ssh://host", "ssh://host is a ssh link, which this computer does not open — add ssh under Settings › Links to open it"},
      {"orvan://table/0123456789abcdef0123456789abcdef/books",
       "orvan://table/0123456789abcdef0123456789abcdef/books is a link to Orvanta itself, which the window follows "
       "rather than handing to another program"},
      {"file://server/share/a.pdf",
       "file://server/share/a.pdf names a file on another computer (server), which cannot be opened from here"},
  };
  for (const auto& [link, text] : rows) EXPECT_EQ(call("open_link", {{"url", link}}).error(), text) << link;
  EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(LinkCommands, FileAddressesOpenDocumentsOnly) {
  const auto doc = file("notes 1.pdf");
  std::ofstream(doc) << "%PDF";
  // folder_ begins with a slash, so the first address has an empty host and the second names
  // localhost; both mean this computer. %20 must be decoded to find "notes 1.pdf".
  for (const std::string& link : {"file://" + folder_.string() + "/notes%201.pdf",
                                  "file://localhost" + folder_.string() + "/notes%201.pdf"}) {
    ASSERT_TRUE(call("open_link", {{"url", link}}).has_value()) << link;
  }
  EXPECT_EQ(opener_.opened(), (std::vector<std::string>{doc.string(), doc.string()}));
  EXPECT_TRUE(journal_tail(1).at(0).ends_with("  opened file " + doc.string()));

  // Written without an execute permission, so the mode bits can't be the reason for this refusal.
  // The file "tool" below is the opposite case: no extension, but its owner may execute it.
  const auto script = file("run.sh");
  std::ofstream(script) << "echo";
  EXPECT_EQ(call("open_link", {{"url", "file://" + script.string()}}).error(),
            script.string() + " is a program, and a link in a record opens documents, not programs");
  const auto tool = file("tool");
  std::ofstream(tool) << "x";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  EXPECT_EQ(call("open_link", {{"url", "file://" + tool.string()}}).error(),
            tool.string() + " is a program, and a link in a record opens documents, not programs");
  EXPECT_EQ(call("open_link", {{"url", "file://" + folder_.string() + "/none.pdf"}}).error(),
            "there is no file at " + folder_.string() + "/none.pdf");
  EXPECT_EQ(opener_.opened().size(), 2u);
}

TEST_F(LinkCommands, AnAddedKindOpensAndIsListedInLowerCase) {
  EXPECT_FALSE(call("open_link", {{"url", "ssh://host"}}).has_value());
  // The kind is lowered when added, so SSH is listed as ssh, and the removal below finds it from "
  // Ssh " after trimming and lowering. Removing a kind that was never added succeeds too.
  const auto kinds = call("add_link_kind", {{"name", "SSH"}});
  ASSERT_TRUE(kinds.has_value());
  EXPECT_EQ((*kinds)["added"], json::array({"ssh"}));
  EXPECT_TRUE(std::filesystem::exists(file("link-kinds.json")));
  ASSERT_TRUE(call("open_link", {{"url", "ssh://host"}}).has_value());
  EXPECT_EQ(call("add_link_kind", {{"name", "smb"}}).error(),
            "smb links are never opened from a record: they can run something or read what is on this computer");
  ASSERT_TRUE(call("remove_link_kind", {{"name", " Ssh "}}).has_value());
  EXPECT_EQ(call("link_kinds").value()["added"], json::array());
  ASSERT_TRUE(call("remove_link_kind", {{"name", "never-there"}}).has_value());
}

TEST_F(LinkCommands, AnOpenerFailureIsItsOwnText) {
  opener_.fail_with("no program handles this");
  EXPECT_EQ(call("open_link", {{"url", "mailto:ann@example.org"}}).error(), "no program handles this");
}

TEST(FileAddresses, NameLocalPaths) {
  // LOCALHOST counts as this computer, a single slash after "file:" is enough, escapes are
  // decoded, and a fragment such as #page=2 is cut off the path.
  const std::pair<std::string, std::string> good[] = {
      {"file:///home/ann/a.pdf", "/home/ann/a.pdf"},
      {"file://LOCALHOST/home/ann/a.pdf", "/home/ann/a.pdf"},
      {"file:/home/ann/a%20b.pdf", "/home/ann/a b.pdf"},
      {"file:///home/ann/a.pdf#page=2", "/home/ann/a.pdf"},
  };
  for (const auto& [link, path] : good) EXPECT_EQ(file_address_path(link).value(), path) << link;
  EXPECT_EQ(file_address_path("file:relative").error(), "file:relative is not a path on this computer");
  // %00 decodes to a null character, which would end the path early in the system's C calls.
  EXPECT_EQ(file_address_path("file:///a%00b").error(), "file:///a%00b is not a path on this computer");
  EXPECT_EQ(file_address_path("file:///a b").error(), "file:///a b is not a well-formed file address");
  // The host in the sentence is user@Box:21 without its user and port, in lower case: box.
  EXPECT_EQ(file_address_path("file://user@Box:21/x").error(),
            "file://user@Box:21/x names a file on another computer (box), which cannot be opened from here");
}

using UpdateCommands = ShellFixture;

TEST_F(UpdateCommands, OutsideFlatpakNoStoreKeepsTheProgram) {
  if (app::update::running_in_flatpak()) GTEST_SKIP();
  EXPECT_EQ(call("update_keeper").value(), nullptr);
}

TEST_F(UpdateCommands, AnUnreachableSiteIsTheCheckFailure) {
  if (app::update::running_in_flatpak()) GTEST_SKIP();
  // A loopback address, so the failure needs no outside network. The error is a JSON object with a
  // key and parameters, unlike the plain strings of the link commands.
  shell_.manifest_address = "https://127.0.0.1:1/orvanta/latest.json";
  const auto refused = call("check_for_update");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), nlohmann::json::parse(R"({"error":"invalid","data":{
      "message":"the downloads site could not be reached",
      "said":{"key":"update.unreachable","params":{}}}})"));
}

}  // namespace
}  // namespace orvan::shell
