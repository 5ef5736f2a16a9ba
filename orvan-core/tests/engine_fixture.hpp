#pragma once

// A fresh database file per test with an engine over it on a manual clock, a counting
// history prune, callers at the host and at desks, and accounts with grants.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/engine/engine.hpp"
#include "orvan/core/json/codec.hpp"
#include "storage_fixture.hpp"
#include "orvan/core/users/accounts.hpp"

namespace orvan::core::testing {

inline Caller host(std::string name = "Host") { return Caller{std::move(name), 1, true, true}; }
inline Caller desk(std::string name, std::int64_t user) {
  return Caller{std::move(name), user, false, false};
}

// The first row of `sql` as SQLite joins it in text.
inline std::string first_text(Database& db, const std::string& sql) {
  auto all = texts(db, sql);
  return all.empty() ? "<none>" : all.front();
}

class EngineFile : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    auto db = Database::create(at("e.crv"), "Shop");
    ASSERT_TRUE(db) << db.error().text();
    start(std::move(*db));
  }
  // Closes the file and opens it again under a fresh engine, as after a restart.
  void reopen() {
    engine_.reset();
    auto db = Database::open(at("e.crv"));
    ASSERT_TRUE(db) << db.error().text();
    start(std::move(*db));
  }
  void TearDown() override {
    engine_.reset();
    TempDir::TearDown();
  }
  // Closes the file, runs `work` in a child process under a fresh engine over it and kills
  // that process without closing anything (SIGKILL). `work` answers 0, or the child's exit
  // code for a failure, which fails the test.
  void killed_after(const std::function<int()>& work) {
    engine_.reset();
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      auto opened = Database::open(at("e.crv"));
      if (!opened) _exit(3);
      start(std::move(*opened));
      if (int failed = work(); failed != 0) _exit(failed);
      ::raise(SIGKILL);
      _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  }

  Engine& engine() { return *engine_; }
  Database& db() { return engine_->database(); }

  Answer run(const Caller& caller, Command command) {
    return engine_->execute(caller, std::move(command));
  }
  // The command read from its JSON text, run.
  Answer run(const Caller& caller, std::string_view json) {
    auto command = json::from_text<Command>(json);
    if (!command) {
      ADD_FAILURE() << "command does not read: " << command.error().message << "\n" << json;
      return std::unexpected(CommandError::internal("unreadable"));
    }
    return run(caller, std::move(*command));
  }
  Response ok(const Caller& caller, std::string_view json) {
    Answer a = run(caller, json);
    if (!a) {
      ADD_FAILURE() << json << "\n  failed: " << a.error().text();
      return Response();
    }
    return *a;
  }
  // The key of the refusal's Said, or "" when it has none or the command succeeded.
  static std::string key_of(const Answer& a) {
    if (a) return "<succeeded>";
    return a.error().said() ? a.error().said()->key : "";
  }

  // A table "items" (Items) with a text "name" and an integer "qty".
  void items() {
    ok(host(), R"({"command":"create_table","args":{"display_name":"Items","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Qty","field_type":{"kind":"integer"}}]}})");
  }
  // Inserts `n` items named "item {i}"; their ids.
  std::vector<std::int64_t> add_items(int n) {
    std::string edits;
    for (int i = 0; i < n; ++i) {
      if (i) edits += ",";
      edits += R"({"edit":"insert","values":{"name":{"type":"text","value":"item )" +
               std::to_string(i) + R"("},"qty":{"type":"integer","value":)" + std::to_string(i) +
               "}}}";
    }
    Response r =
        ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[)" + edits + "]}}");
    const auto* c = r.get_if<response::Committed>();
    return c ? c->data.inserted : std::vector<std::int64_t>{};
  }
  // The version of record `id` of items.
  std::int64_t version(std::int64_t id) {
    auto st = db().statement("SELECT _version FROM items WHERE _id = ?1");
    st->bind(1, id);
    auto more = st->step();
    return more && *more ? *st->integer(0) : -1;
  }

  // An account with a role of its own (named after the login) whose one grant is on
  // `table`, as given.
  std::int64_t user_with(std::string login, const std::string& table, bool read, bool create,
                         bool update, bool del, std::optional<std::string> filter = std::nullopt,
                         std::optional<std::string> access = std::nullopt) {
    auto role = db().statement("INSERT INTO _sys_roles (name, is_admin) VALUES (?1, 0)");
    role->bind(1, login);
    EXPECT_TRUE(role->run());
    auto id = create_user(db(), login, login, "long enough password", login);
    EXPECT_TRUE(id) << id.error().text();
    auto st = db().statement(
        "INSERT OR REPLACE INTO _sys_permissions (role_id, table_ident, can_read, can_create, "
        "can_update, can_delete, row_filter, field_access) VALUES ((SELECT id FROM _sys_roles "
        "WHERE name = ?8), ?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st->bind(1, table)
        .bind(8, login)
        .bind(2, int(read))
        .bind(3, int(create))
        .bind(4, int(update))
        .bind(5, int(del))
        .bind(6, filter)
        .bind(7, access);
    EXPECT_TRUE(st->run());
    return *id;
  }

  // The notices after `seen`, as the host sees them.
  std::vector<Notice> since(std::uint64_t seen) { return engine_->catch_up(host(), seen).notices; }

  void start(Database db) {
    EngineSetup setup;
    setup.clock = &clock_;
    setup.prune = [this](Database&) { ++prunes_; };
    engine_ = std::make_unique<Engine>(std::move(db), std::move(setup));
  }

  ManualClock clock_;
  int prunes_ = 0;
  std::unique_ptr<Engine> engine_;
};

}  // namespace orvan::core::testing
