/*
 * Checks inserts that name a record they belong to: the engine follows a relationship from that
 * record and fills the new record's join field from it. The fixture builds two tables, two
 * relationships and three books whose titles bring out the cases. The tests then send a note under
 * one of the books and compare the answer key with what the notes table holds. Refusals come from
 * the data, from the relationship or from the caller's role, and after them the table has to be as
 * it was before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

// Books and their notes, joined by title, and a second join on the notes' record number.
// Book 1 has no title, book 2 one of blanks, book 3 is "Dune".
class AddingUnderARecord : public EngineFile {
 protected:
  // The tables come first because the relationships name their fields. The books go in with one
  // batch into an empty table, so their ids are 1, 2 and 3, which the tests use as plain numbers.
  // None of them has a value in note_no.
  void SetUp() override {
    EngineFile::SetUp();
    ok(host(), R"({"command":"create_table","args":{"display_name":"Books","fields":[
        {"display_name":"Title","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Note no","field_type":{"kind":"integer"}}]}})");
    ok(host(), R"({"command":"create_table","args":{"display_name":"Notes","fields":[
        {"display_name":"Title","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Note","field_type":{"kind":"text","max_len":null}}]}})");
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"Notes by title",
        "from":{"table":"books","fields":["title"]},"to":{"table":"notes","fields":["title"]}}}})");
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"Its note",
        "from":{"table":"books","fields":["note_no"]},"to":{"table":"notes","fields":["_id"]}}}})");
    ok(host(), R"({"command":"commit_edit","args":{"table":"books","edits":[
        {"edit":"insert","values":{}},
        {"edit":"insert","values":{"title":{"type":"text","value":"  "}}},
        {"edit":"insert","values":{"title":{"type":"text","value":"Dune"}}}]}})");
  }

  // A note typed under book `book` through `relationship`, its title as the sender gave it.
  static std::string note_under(std::int64_t book,
                                const std::string& relationship = "Notes by title",
                                const std::string& title = "null") {
    return R"({"command":"commit_edit","args":{"table":"notes","related_to":{"relationship":")" +
           relationship + R"(","table":"books","id":)" + std::to_string(book) +
           R"(},"edits":[{"edit":"insert","values":{"title":)" +
           (title == "null" ? std::string(R"({"type":"null"})")
                            : R"({"type":"text","value":")" + title + "\"}") +
           R"(,"note":{"type":"text","value":"Zoe"}}}]}})";
  }

  // A missing title is printed as NULL, because joining text with a null in SQL would make the
  // whole line null.
  std::vector<std::string> notes() {
    return texts(db(), "SELECT coalesce(title, 'NULL') || ':' || note FROM notes ORDER BY _id");
  }

  // A desk whose role reads both tables, with `books` and `notes` as the grants' rights,
  // field access and filter.
  struct Grant {
    // The access and the filter are pieces of JSON put in as they are: an object for the first,
    // and null or a quoted string for the second.
    bool create = true;
    std::string access = "{}";
    std::string filter = "null";
  };
  Caller desk_with(const std::string& login, const Grant& books, const Grant& notes,
                   bool reads_books = true) {
    // The role bears the login's name and is written straight into the database. It must be there
    // before the grants and the account, as both refer to it by that name.
    testing::run(db(), "INSERT INTO _sys_roles (name, is_admin) VALUES ('" + login + "', 0)");
    for (const auto& [table, g, read] :
         {std::tuple{"books", books, reads_books}, std::tuple{"notes", notes, true}}) {
      // Update and delete are granted in both tables whatever the case, so roles differ just in
      // reading books, creating, field access and filter.
      ok(host(), R"({"command":"grant","args":{"role":")" + login + R"(","table":")" + table +
                     R"(","permissions":{"read":)" + (read ? "true" : "false") + R"(,"create":)" +
                     (g.create ? "true" : "false") +
                     R"(,"update":true,"delete":true},"field_access":)" + g.access +
                     R"(,"filter":)" + g.filter + "}}");
    }
    auto id = create_user(db(), login, login, "long enough password", login);
    EXPECT_TRUE(id) << id.error().text();
    return desk(login, *id);
  }
};

TEST_F(AddingUnderARecord, ANewRecordTakesTheJoinValuesOfTheRecordItBelongsTo) {
  // What the sender put in the join field is not what the record is matched on.
  Response r = ok(host(), note_under(3, "Notes by title", "Other"));
  // The sender's title was "Other" and the stored one is "Dune", taken from book 3. The join field
  // is overwritten, so the note really does relate to the book.
  EXPECT_EQ(notes(), (std::vector<std::string>{"Dune:Zoe"}));
  const auto* committed = r.get_if<response::Committed>();
  ASSERT_NE(committed, nullptr);
  EXPECT_EQ(committed->data.inserted.size(), 1u);
  // Without a record to belong to, an insert keeps what it was given.
  ok(host(), R"({"command":"commit_edit","args":{"table":"notes","edits":[
      {"edit":"insert","values":{"note":{"type":"text","value":"loose"}}}]}})");
  EXPECT_EQ(notes(), (std::vector<std::string>{"Dune:Zoe", "NULL:loose"}));
}

TEST_F(AddingUnderARecord, NothingIsAddedThatWouldRelateToNothing) {
  struct Case {
    std::string what;
    std::int64_t book;
    std::string relationship;
    std::string key;
  };
  // A missing title and one of blanks are both treated as an empty key, since a note under either
  // would match no book. A record number cannot be filled in because the new record gets its own.
  // Book 3 has no note_no either, yet the answer is about the record number, so that reason takes
  // precedence over the empty key.
  const std::vector<Case> cases = {
      {"a book without a title", 1, "Notes by title", "related.emptyKey"},
      {"a title of blanks", 2, "Notes by title", "related.emptyKey"},
      {"a note matched on its record number", 3, "Its note", "related.recordNumber"},
      {"a relationship that is gone", 3, "Nothing", "join.noSuch"},
      {"a book that is not there", 9, "Notes by title", "sight.noSuchRecord"},
  };
  for (const Case& c : cases) {
    Answer a = run(host(), note_under(c.book, c.relationship));
    EXPECT_EQ(key_of(a), c.key) << c.what;
  }
  // Checked once after the five cases: none of the refusals left a note behind.
  EXPECT_EQ(notes(), std::vector<std::string>{});

  Answer blank = run(host(), note_under(1));
  ASSERT_FALSE(blank);
  ASSERT_TRUE(blank.error().said());
  // The names of the empty fields are numbered from 1 as separate parameters, with their count
  // beside them. The table given is the one added to.
  EXPECT_EQ(blank.error().said()->params,
            (std::map<std::string, std::string>{
                {"count", "1"}, {"fields.1", "Title"}, {"table", "Notes"}}));
}

TEST_F(AddingUnderARecord, TheJoinMustLeadFromThatRecordToTheTableAddedTo) {
  Answer a = run(host(), R"({"command":"commit_edit","args":{"table":"books","related_to":{
      "relationship":"Notes by title","table":"books","id":3},"edits":[{"edit":"insert","values":{}}]}})");
  // The relationship does start at books, but it leads to notes, and this batch adds to books. The
  // count that follows shows the three books of the fixture and no fourth.
  EXPECT_EQ(key_of(a), "join.notFrom");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM books"), "3");
}

TEST_F(AddingUnderARecord, ARoleAddsUnderARecordOnlyWhatItMayAddAndSee) {
  struct Case {
    std::string what;
    Caller caller;
    std::string key;
  };
  // Each role differs from the defaults in one thing, so the key shows which check answered. A
  // book hidden by the filter gets the same key as one that does not exist, which tells the caller
  // nothing about it. The read-only title is refused although its value would come from the join
  // and not from the sender.
  const std::vector<Case> cases = {
      {"a role that may not add notes", desk_with("reader", {}, {.create = false}),
       "denied.addRecords"},
      {"a role that may not read books", desk_with("blind", {}, {}, false), "denied.read"},
      {"a role that does not see the title",
       desk_with("veiled", {.access = R"({"title":"hidden"})"}, {}), "related.nearHidden"},
      {"a role whose filter hides the book",
       desk_with("narrow", {.filter = R"("Title <> \"Dune\"")"}, {}), "sight.noSuchRecord"},
      {"a role that holds the notes' title read-only",
       desk_with("held", {}, {.access = R"({"title":"read_only"})"}), "sight.readOnlyField"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.caller, note_under(3));
    EXPECT_EQ(key_of(a), c.key) << c.what << ": " << (a ? "ok" : a.error().text());
  }
  EXPECT_EQ(notes(), std::vector<std::string>{});
  // The same insert with both grants left at their defaults goes through, which shows that the
  // refusals above came from what each role lacked.
  ok(desk_with("clerk", {}, {}), note_under(3));
  EXPECT_EQ(notes(), (std::vector<std::string>{"Dune:Zoe"}));
}

}  // namespace
}  // namespace orvan::core::testing
