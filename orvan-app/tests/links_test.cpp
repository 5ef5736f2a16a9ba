/*
 * Checks how orvan: links and start arguments are read and passed on. parse_link takes a link
 * apart, database_for_link uses its id to pick one recent database, arrivals_in sorts arguments
 * into links, files and new databases, and LinkInbox holds such arrivals until take() hands them
 * over. The parsing tests run tables of inputs and stream the row's text, so a failure names the
 * input that caused it.
 */
#include "orvan/app/links.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "orvan/app/recent.hpp"

namespace orvan::app {
namespace {

using testing_support::TempFolder;

// The plain spelling of an id: 32 lowercase hex digits without dashes. Accepted links are compared
// with it, so other spellings must come out in this form.
constexpr const char* id = "0123456789abcdef0123456789abcdef";

// One input and the parts expected from it. Rows for table links expect record 0, which cannot be
// mistaken for a record because "/people/0" is refused in a record link.
struct Accepted {
  std::string text;
  Link::Kind kind;
  std::string table;
  std::int64_t record;
};

TEST(ParseLink, AcceptsTheTwoFormsWrittenLoosely) {
  const std::string upper_id = "0123456789ABCDEF0123456789ABCDEF";
  const std::string grouped = "01234567-89ab-cdef-0123-456789abcdef";
  // The looseness allowed: capitals, dashes in the id, a slash at the end, Unicode blanks and a
  // byte order mark around the link, and letters or digits beyond ASCII, raw or percent-encoded.
  // 9007199254740991 is 2^53 - 1, the largest record number accepted. In the last row the "?" and
  // "/" belong to the fragment, so they start no query and add no segment.
  const Accepted rows[] = {
      {std::string("orvan://table/") + id + "/people", Link::Kind::table, "people", 0},
      {"ORVAN://TABLE/" + upper_id + "/people", Link::Kind::table, "people", 0},
      {"orvan://table/" + grouped + "/people", Link::Kind::table, "people", 0},
      {std::string("orvan://record/") + id + "/people/42/", Link::Kind::record, "people", 42},
      {std::string("orvan://record/") + id + "/people/9007199254740991", Link::Kind::record,
       "people", 9007199254740991},
      {std::string(" \t\n\u00a0\ufefforvan://table/") + id + "/people\r\n\u3000", Link::Kind::table,
       "people", 0},
      {std::string("orvan://table/") + id + "/caf%C3%A9_2", Link::Kind::table, "café_2", 0},
      {std::string("orvan://table/") + id + "/café_٣", Link::Kind::table, "café_٣", 0},
      {std::string("orvan://table/") + id + "/people#frag?x=1/extra", Link::Kind::table, "people",
       0},
  };
  for (const auto& row : rows) {
    auto link = parse_link(row.text);
    // ASSERT leaves the test here, since the lines below dereference link.
    ASSERT_TRUE(link) << row.text;
    EXPECT_EQ(link->kind, row.kind) << row.text;
    EXPECT_EQ(link->database_id, id) << row.text;
    EXPECT_EQ(link->table, row.table) << row.text;
    EXPECT_EQ(link->record, row.record) << row.text;
  }
}

TEST(ParseLink, RefusesMalformedLinks) {
  const std::string t = std::string("orvan://table/") + id;
  const std::string r = std::string("orvan://record/") + id;
  // Each row breaks one rule of an otherwise good link, so a row that gets through shows which
  // rule failed. "042" is refused rather than read as 42, which leaves each record number a single
  // spelling.
  const std::string rows[] = {
      "orvan://table/0123456789abcdef0123456789abcde/people",    // 31 digits
      "orvan://table/0123456789abcdef0123456789abcdef0/people",  // 33 digits
      "orvan://table/0123456789abcdef0123456789abcdeg/people",   // a letter beyond f
      r + "/people/042",
      r + "/people/0",
      r + "/people/12345678901234567",  // 17 digits
      r + "/people/9007199254740992",   // 2^53
      r + "/people/-1",
      r + "/people",      // a record link with three segments
      t + "/people/4",    // a table link with four
      r + "/people/4/5",  // five segments
      t + "//people",     // an empty segment
      "orvan://form/" + std::string(id) + "/people",
      t + "/peo ple",            // a blank inside
      t + "/peo\u00a0ple",       // a no-break space inside
      "\u0085" + t + "/people",  // NEL is not a blank: not trimmed
      t + "/peo-ple",
      t + "/peo.ple",
      t + "/%zz",
      t + "/people?db=%4",  // "%" among the last two characters
      t + "/people?db=%g1",
      t + "/people?db=%ff",  // decodes to bytes that are not UTF-8
      "orvan:/table/" + std::string(id) + "/people",
      "https://table/" + std::string(id) + "/people",
  };
  for (const auto& row : rows) EXPECT_FALSE(parse_link(row)) << row;
}

TEST(ParseLink, ReadsTheQueryKeysThePagesUse) {
  // The doubled and trailing "&" make empty pairs, which are skipped, and the unknown key other
  // does no harm. Both "+" and "%20" become a blank in a query value.
  auto link = parse_link(
      std::string("orvan://record/") + id +
      "/people/7?db=Shop+Floor&&made=&form=Main%20form&table=People&other=x&db=My+Shop&");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->db, "My Shop");  // the last of a repeated key, "+" as a blank
  EXPECT_EQ(link->form, "Main form");
  EXPECT_EQ(link->table_name, "People");
  EXPECT_FALSE(link->made);  // an empty value is ignored
  // database_of gives just the id and comes back empty when the text does not parse as a link.
  EXPECT_EQ(database_of(std::string("orvan://table/") + id + "/t"), id);
  EXPECT_FALSE(database_of("orvan://nothing"));
}

TEST(PercentDecode, WantsTwoHexDigitsAndUtf8) {
  // A "+" stays a "+" here. Reading it as a blank belongs to query values, not to percent decoding
  // itself.
  EXPECT_EQ(percent_decode("a%2Fb%2fc+d"), "a/b/c+d");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("ab%4x"));
  // C3 is correct hex but only the first byte of a two-byte UTF-8 sequence, so alone it is
  // refused. With A9 after it, below, the pair makes one letter.
  EXPECT_FALSE(percent_decode("%C3"));
  EXPECT_EQ(percent_decode("%C3%A9"), "é");
}

TEST(IsLink, HoldsForTheSchemeInAnyCase) {
  // The scheme and its colon are enough. Whether the rest is well formed is for parse_link to
  // decide, so "orvan:" alone counts.
  EXPECT_TRUE(is_link("orvan:"));
  EXPECT_TRUE(is_link("  OrVaN:whatever"));
  EXPECT_FALSE(is_link("orvan"));
  EXPECT_FALSE(is_link("/home/orvan:x"));
  const std::vector<std::string> args{"-v", " orvan://x ", "file.crv", "ORVAN:y"};
  // Matches keep the order of the arguments and lose the blanks around them, but their letter case
  // is left as written.
  EXPECT_EQ(links_in(args), (std::vector<std::string>{"orvan://x", "ORVAN:y"}));
}

// Varies just the fields that decide the choice. Name and time are equal in all entries, so
// neither can settle a tie.
RecentDatabase entry(std::string path, std::optional<std::string> db_id, bool exists,
                     bool set_aside) {
  return RecentDatabase{std::move(path),  "n",      "2026-01-01 00:00:00", exists,
                        std::move(db_id), set_aside};
}

TEST(DatabaseForLink, PicksTheOneRecentDatabaseWithTheId) {
  const std::string link = std::string("orvan://table/") + id + "/t";
  // A recent entry may carry its id dashed and in capitals and must still match the link's plain
  // form.
  const std::string grouped_upper = "01234567-89AB-CDEF-0123-456789ABCDEF";
  // A single matching entry is used even when set aside; missing files never are.
  std::vector<RecentDatabase> one{entry("/gone.crv", id, false, false),
                                  entry("/a.crv", grouped_upper, true, true)};
  EXPECT_EQ(database_for_link(link, one), "/a.crv");
  // Of two, the one not set aside.
  std::vector<RecentDatabase> two{entry("/a.crv", id, true, true),
                                  entry("/b.crv", id, true, false)};
  EXPECT_EQ(database_for_link(link, two), "/b.crv");
  // Two that cannot be told apart: nowhere.
  std::vector<RecentDatabase> both{entry("/a.crv", id, true, false),
                                   entry("/b.crv", id, true, false)};
  EXPECT_FALSE(database_for_link(link, both));
  // An entry without an id matches no link, even when it is the sole candidate.
  std::vector<RecentDatabase> none{entry("/a.crv", std::nullopt, true, false)};
  EXPECT_FALSE(database_for_link(link, none));
  // The list is the one that gave "/b.crv" above, so the refusal comes from the link text alone.
  EXPECT_FALSE(database_for_link("orvan://bad", two));
}

TEST(ArrivalsIn, SortsASecondStartsArguments) {
  TempFolder tmp;
  // A folder argument that contains "My Database.crv" stands for that file. One without it becomes
  // a request to create a database of that name there.
  std::filesystem::create_directories(tmp / "with");
  testing_support::write_file(tmp / "with" / "My Database.crv", "x");
  std::filesystem::create_directories(tmp / "without");
  // The option, the empty argument and the blanks yield nothing. A file need not exist to be
  // passed on, as the last two arguments show.
  const std::vector<std::string> args{"-x",           "",
                                      "   ",          "orvan:not-even-a-link",
                                      "with",         (tmp / "without").string(),
                                      "rel/file.crv", "/abs/missing.crv"};
  // The second argument is the folder that relative arguments are resolved against: "with" and
  // "rel/file.crv" end up below it, while "/abs/missing.crv" stays as it is.
  Arrivals a = arrivals_in(args, tmp.path());
  EXPECT_EQ(a.links, (std::vector<std::string>{"orvan:not-even-a-link"}));
  EXPECT_EQ(a.files,
            (std::vector<std::string>{(tmp / "with" / "My Database.crv").string(),
                                      (tmp / "rel/file.crv").string(), "/abs/missing.crv"}));
  ASSERT_EQ(a.new_databases.size(), 1u);
  EXPECT_EQ(a.new_databases[0],
            (NewDatabase{(tmp / "without" / "My Database.crv").string(), "My Database"}));
  EXPECT_EQ(json::to_text(a), R"({"links":["orvan:not-even-a-link"],"files":[")" +
                                  (tmp / "with" / "My Database.crv").string() + R"(",")" +
                                  (tmp / "rel/file.crv").string() +
                                  R"(","/abs/missing.crv"],"new_databases":[{"path":")" +
                                  (tmp / "without" / "My Database.crv").string() +
                                  R"(","display_name":"My Database"}]})");
}

TEST(LinkInbox, KeepsAtMost20PerListWithoutDuplicates) {
  LinkInbox inbox;
  EXPECT_TRUE(inbox.deliver(" orvan://table/a/b "));
  EXPECT_FALSE(inbox.deliver("orvan://table/a/b"));  // trimmed, it is the same link
  EXPECT_FALSE(inbox.deliver("https://not.ours"));
  EXPECT_TRUE(inbox.deliver_file(" /a.crv "));
  EXPECT_FALSE(inbox.deliver_file("/a.crv"));
  EXPECT_FALSE(inbox.deliver_file("  "));
  // A link is turned away from the file list; it has to come in through deliver.
  EXPECT_FALSE(inbox.deliver_file("orvan:x"));
  EXPECT_TRUE(inbox.deliver_new({"/n.crv", "N"}));
  EXPECT_FALSE(inbox.deliver_new({"/n.crv", "N"}));
  // Two requests are duplicates only if path and name both agree, so this is a second entry.
  EXPECT_TRUE(inbox.deliver_new({"/n.crv", "Other"}));
  // One link and one file are already held, so i = 1 to 19 fills both lists to 20. Two new
  // databases are held, so the loop after this one starts at 2 and adds 18.
  for (int i = 1; i < 20; ++i) {
    EXPECT_TRUE(inbox.deliver("orvan://l" + std::to_string(i)));
    EXPECT_TRUE(inbox.deliver_file("/f" + std::to_string(i)));
  }
  for (int i = 2; i < 20; ++i) EXPECT_TRUE(inbox.deliver_new({"/n" + std::to_string(i), "N"}));
  // A full list refuses the newcomer instead of dropping its oldest entry, which front() confirms
  // below.
  EXPECT_FALSE(inbox.deliver("orvan://twenty-first"));
  EXPECT_FALSE(inbox.deliver_file("/twenty-first"));
  EXPECT_FALSE(inbox.deliver_new({"/twenty-first", "N"}));
  Arrivals taken = inbox.take();
  EXPECT_EQ(taken.links.size(), 20u);
  EXPECT_EQ(taken.links.front(), "orvan://table/a/b");
  EXPECT_EQ(taken.files.size(), 20u);
  EXPECT_EQ(taken.new_databases.size(), 20u);
  // The first take emptied all three lists. What was taken no longer counts as a duplicate either,
  // so the first link is accepted again below.
  EXPECT_EQ(inbox.take(), Arrivals{});
  EXPECT_TRUE(inbox.deliver("orvan://table/a/b"));  // room again once taken
}

}  // namespace
}  // namespace orvan::app
