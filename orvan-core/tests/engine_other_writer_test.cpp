// Changes made while another connection to the same file is in the middle of an edit: each
// waits for that edit to end (the busy timeout) instead of failing with "database is
// locked", and the other edit is kept.

#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

// A plain connection of its own to `file` that holds a write transaction (one record's
// quantity raised) until `waiting` has been made to wait for it, then commits.
class OtherWriter {
 public:
  OtherWriter(const fs::path& file, sqlite3* waiting) : waiting_(waiting) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &other_), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(other_, "BEGIN IMMEDIATE; UPDATE items SET qty = qty + 1 WHERE _id = 1",
                           nullptr, nullptr, &message),
              SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    // Stands in for the busy timeout: the first call shows the change waited for the lock.
    sqlite3_busy_handler(waiting_, &OtherWriter::busy, this);
    holder_ = std::thread([this, asked = asked_.get_future()] {
      asked.wait_for(std::chrono::seconds(5));
      EXPECT_EQ(sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    });
  }
  ~OtherWriter() {
    if (holder_.joinable()) holder_.join();
    sqlite3_close(other_);
    sqlite3_busy_timeout(waiting_, 5000);
  }
  // Lets the other edit end and answers whether the change had to wait for it.
  bool waited() {
    holder_.join();
    return waited_;
  }

 private:
  static int busy(void* self, int tries) {
    auto* me = static_cast<OtherWriter*>(self);
    if (tries == 0) {
      me->waited_ = true;
      me->asked_.set_value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tries < 5000 ? 1 : 0;
  }

  sqlite3* waiting_;
  sqlite3* other_ = nullptr;
  bool waited_ = false;
  std::promise<void> asked_;
  std::thread holder_;
};

class OtherWriterEngine : public EngineFile {};

TEST_F(OtherWriterEngine, SchemaAndPeopleChangesWaitForAnEditElsewhereAndKeepIt) {
  items();
  add_items(1);
  ok(host(), R"({"command":"create_table","args":{"display_name":"Owners","fields":[
      {"display_name":"Label","field_type":{"kind":"text","max_len":null}}]}})");
  ok(host(), R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Owner",
      "field_type":{"kind":"integer"}}}})");
  ASSERT_TRUE(db().execute("INSERT INTO _sys_roles (name) VALUES ('Editor'), ('Viewer')"));
  auto ann = create_user(db(), "ann", "Ann", "long enough password", "Editor");
  ASSERT_TRUE(ann) << ann.error().text();
  const std::string new_role =
      fmt::format(R"({{"command":"set_user_role","args":{{"user_id":{},"role":"Viewer"}}}})", *ann);

  // Applied in order, each while the other connection holds its edit.
  const std::string changes[] = {
      R"({"command":"set_field_default","args":{"table":"items","field":"qty","default_value":{"default":"value","value":{"type":"integer","value":3}}}})",
      R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Note","field_type":{"kind":"memo"}}}})",
      R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Double","field_type":{"kind":"integer"},"formula":"Qty * 2"}}})",
      R"({"command":"reorder_fields","args":{"table":"items","fields":["qty","name","owner","note","double"]}})",
      R"({"command":"create_table","args":{"display_name":"Places","fields":[{"display_name":"Town","field_type":{"kind":"text","max_len":null}}]}})",
      R"({"command":"save_relationship","args":{"relationship":{"name":"owned","from":{"table":"owners","fields":["_id"]},"to":{"table":"items","fields":["owner"]}}}})",
      R"({"command":"delete_relationship","args":{"name":"owned","take_dependants":false}})",
      new_role,
  };
  int raised = 0;
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    OtherWriter other(at("e.crv"), db().handle());
    Answer answer = run(host(), change);
    EXPECT_TRUE(answer) << answer.error().text();
    EXPECT_TRUE(other.waited());
    ++raised;
    // The other edit is in the file, whatever the change rebuilt.
    EXPECT_EQ(first_text(db(), "SELECT qty FROM items WHERE _id = 1"), std::to_string(raised));
  }
}

}  // namespace
}  // namespace orvan::core::testing
