/*
 * Checks how a link is sorted by its scheme into web, file or refused, how kinds added by the user
 * are vetted and stored, and whether opening a path would run a program. The functions opens and
 * refusal take the added kinds as a plain list, so they are tested without a file. The
 * LinkKindsFile tests work in a temporary folder and compare the stored text exactly, so a change
 * of layout shows up there.
 */
#include "orvan/app/link_kinds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_fixture.hpp"

namespace orvan::app {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// Changing one of the fixed lists means changing its count here, and for the first two also in the
// test of damaged files.
TEST(LinkKinds, FixedListsHaveTheirSizes) {
  EXPECT_EQ(built_in_kinds().size(), 6u);
  EXPECT_EQ(never_kinds().size(), 45u);
  EXPECT_EQ(program_extensions().size(), 53u);
}

TEST(Opens, ClassifiesByKindOnly) {
  const std::vector<std::string> added{"ssh"};
  struct Row {
    std::string link;
    Opening expected;
  };
  // The scheme is trimmed and lower-cased before it is looked up, and refusals carry it in lower
  // case. A scheme that is empty or starts with a digit makes the text no link at all.
  const Row rows[] = {
      {"  MAILTO:ann@example.org ", opening::Web{}},
      {"https://x", opening::Web{}},
      {"Tel:+44", opening::Web{}},
      {"SSH://host", opening::Web{}},
      {"file:///home/a.pdf", opening::File{}},
      {"JavaScript:alert(1)", opening::Refused{why::Never{"javascript"}}},
      {"orvan://table/x/y", opening::Refused{why::OwnScheme{}}},
      {"irc://net", opening::Refused{why::Unknown{"irc"}}},
      {"no colon here", opening::Refused{why::NotALink{}}},
      {"1abc:x", opening::Refused{why::NotALink{}}},
      {":x", opening::Refused{why::NotALink{}}},
  };
  for (const auto& row : rows) EXPECT_EQ(opens(row.link, added), row.expected) << row.link;
  // The same kind that opened above is unknown once the added list is empty.
  EXPECT_EQ(opens("ssh://host", {}), (Opening{opening::Refused{why::Unknown{"ssh"}}}));
}

TEST(Opens, RefusalsAreWordedForTheUser) {
  EXPECT_EQ(said(why::Unknown{"irc"}, "irc://net"),
            "irc://net is a irc link, which this computer does not open — add irc under Settings › "
            "Links to open it");
  EXPECT_EQ(said(why::Never{"data"}, "data:x"),
            "data:x is not opened: data links are never opened from a record, because they can run "
            "something or "
            "read what is on this computer");
  EXPECT_EQ(said(why::OwnScheme{}, "orvan://t"),
            "orvan://t is a link to Orvanta itself, which the window follows rather than handing "
            "to another program");
  EXPECT_EQ(said(why::NotALink{}, "x"),
            "x is not an address that can be opened — a link starts with https://, http://, "
            "mailto:, tel:, file:/// "
            "or a kind of link added under Settings › Links");
}

// The order is the form of the name, then the never list, then the built-in kinds, then the added
// ones. The first check that fails words the answer.
TEST(Refusal, ChecksInOrder) {
  std::vector<std::string> added{"ssh"};
  EXPECT_EQ(refusal(" 9p ", added),
            "'9p' is not the name of a kind of link: it starts with a letter and holds only "
            "letters, digits, +, - and .");
  EXPECT_EQ(refusal("my kind", added),
            "'my kind' is not the name of a kind of link: it starts with a letter and holds only "
            "letters, digits, +, - "
            "and .");
  EXPECT_EQ(refusal("VBScript", added),
            "vbscript links are never opened from a record: they can run something or read what is "
            "on this computer");
  // The colon and slashes are taken off and the name lower-cased before the checks, so a pasted
  // link start counts as its kind.
  EXPECT_EQ(refusal("HTTPS://", added), "https links are always opened");
  EXPECT_EQ(refusal("Ssh:", added), "ssh links are already opened");
  EXPECT_EQ(refusal("irc", added), std::nullopt);
  // The longest name allowed has 40 characters.
  EXPECT_FALSE(is_scheme_name(std::string(41, 'a')));
  EXPECT_TRUE(is_scheme_name(std::string(40, 'a')));
  EXPECT_EQ(bare("  web+cal:////  "), "web+cal");
}

TEST(LinkKindsFile, AddStoresTheBareLowerCasedKind) {
  TempFolder tmp;
  LinkKindsFile file(tmp / "data" / "link-kinds.json");
  EXPECT_EQ(file.read().added, std::vector<std::string>{});  // missing file, missing folder
  // The folder does not exist yet, so adding has to make it before it can write.
  auto added = file.add("Web+Cal://");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->added, std::vector<std::string>{"web+cal"});
  EXPECT_EQ(read_file(file.path()), "{\n  \"added\": [\n    \"web+cal\"\n  ]\n}");
  // The refusal comes back as the error, and the next kind is appended after the one already
  // there.
  EXPECT_EQ(file.add("web+cal:").error(), "web+cal links are already opened");
  auto second = file.add("ssh");
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(file.path()), "{\n  \"added\": [\n    \"web+cal\",\n    \"ssh\"\n  ]\n}");
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "link-kinds.json.part"));
  auto removed = file.remove(" WEB+CAL ");
  ASSERT_TRUE(removed);
  auto emptied = file.remove("ssh");
  ASSERT_TRUE(emptied);
  EXPECT_EQ(read_file(file.path()), "{\n  \"added\": []\n}");
}

TEST(LinkKindsFile, SetsAsideEntriesThatDoNotPass) {
  TempFolder tmp;
  LinkKindsFile file(tmp / "link-kinds.json");
  // Only the first ssh is kept, as the form in capitals and the later repeat are the same kind.
  // The other names belong to the never list and the built-in kinds, so they land in ignored, once
  // each.
  write_file(
      file.path(),
      R"({"other": 1, "added": ["ssh", "  SSH ", "javascript", "http", "ssh", "javascript"]})");
  LinkKinds kinds = file.read();
  EXPECT_EQ(kinds.added, std::vector<std::string>{"ssh"});
  EXPECT_EQ(kinds.ignored, (std::vector<std::string>{"javascript", "http"}));
  EXPECT_EQ(json::to_text(LinkKinds{{"https"}, {"ssh"}, {"data"}, {"x y"}}),
            R"({"built_in":["https"],"added":["ssh"],"never":["data"],"ignored":["x y"]})");
  // Removing the kind in capitals drops both of its forms; the ignored entries stay.
  auto removed = file.remove("SSH");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->added.empty());
  // The stored list is the raw one: javascript is still there twice, though read folds repeats.
  EXPECT_EQ(file.stored(), (std::vector<std::string>{"javascript", "http", "javascript"}));
}

TEST(LinkKindsFile, DamagedFilesHaveNoAddedKinds) {
  TempFolder tmp;
  LinkKindsFile file(tmp / "link-kinds.json");
  // In turn: a list at the top, the wrong key, an entry that is no string, text that is no JSON,
  // and an empty file. Reading gives empty lists and no error.
  for (const char* text :
       {"[\"ssh\"]", "{\"kinds\": [\"ssh\"]}", "{\"added\": [1]}", "not json", ""}) {
    write_file(file.path(), text);
    EXPECT_TRUE(file.read().added.empty()) << text;
    EXPECT_TRUE(file.read().ignored.empty()) << text;
  }
  // The last text written was the empty one, and the fixed lists are still complete.
  EXPECT_EQ(file.read().built_in.size(), 6u);
  EXPECT_EQ(file.read().never.size(), 45u);
}

TEST(LinkKindsFile, AddsAtMost40) {
  TempFolder tmp;
  LinkKindsFile file(tmp / "link-kinds.json");
  std::vector<std::string> forty;
  // The names k0 to k39 are all different and valid, and so is the next one, so only the limit can
  // refuse it.
  for (int i = 0; i < 40; ++i) forty.push_back("k" + std::to_string(i));
  ASSERT_TRUE(file.write(forty));
  EXPECT_EQ(file.add("one-more").error(),
            "this computer already opens the most kinds of link it can add, 40");
}

TEST(LinkKindsFile, AWriteThatCannotHappenSaysWhy) {
  TempFolder tmp;
  // A plain file in the folder's place stops the folder from being made whatever rights the test
  // runs with. The system's own reason varies, so only the start of the message is compared.
  write_file(tmp / "blocker", "a file where the folder should be");
  LinkKindsFile file(tmp / "blocker" / "link-kinds.json");
  auto added = file.add("ssh");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with((tmp / "blocker").string() + " could not be made: "))
      << added.error();
}

TEST(WouldRun, LooksAtExtensionsExecuteBitsAndLinkTargets) {
  TempFolder tmp;
  write_file(tmp / "doc.pdf", "%PDF");
  // This name has no extension, so the execute bit set next is the only thing that can mark it as
  // a program.
  write_file(tmp / "tool", "#!/bin/sh\n");
  ::chmod((tmp / "tool").c_str(), 0755);
  write_file(tmp / "setup.EXE", "MZ");
  write_file(tmp / "program.sh", "echo");
  std::filesystem::create_symlink(tmp / "tool", tmp / "innocent.pdf");
  // The link's own name looks harmless; the answer has to come from the target's extension.
  std::filesystem::create_symlink(tmp / "program.sh", tmp / "notes.txt");
  EXPECT_TRUE(would_run(tmp / "setup.EXE"));
  EXPECT_TRUE(would_run(tmp / "Thing.AppImage"));  // by extension, even when missing
  EXPECT_TRUE(would_run(tmp / "tool"));
  EXPECT_FALSE(would_run(tmp / "doc.pdf"));
  EXPECT_FALSE(would_run(tmp / "missing.pdf"));
  EXPECT_TRUE(would_run(tmp / "innocent.pdf"));  // a link to an executable file
  EXPECT_TRUE(would_run(tmp / "notes.txt"));     // a link to a file with a program extension
}

}  // namespace
}  // namespace orvan::app
