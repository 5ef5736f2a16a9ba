// Writes the file system does not take: a full disk and a file this process may not write
// are refused in the user's words, not as internal errors, and nothing half-done is left.

#include "engine_fixture.hpp"
#include "fault_files.hpp"

namespace orvan::core::testing {
namespace {

class WriteFailures : public TempDir {
 protected:
  using Fault = FaultyFiles::Fault;

  // An engine over the file, opened through the faulty files.
  void open(bool create) {
    auto db = create ? Database::create(at("e.crv"), "Shop") : Database::open_as_found(at("e.crv"));
    ASSERT_TRUE(db) << db.error().text();
    EngineSetup setup;
    setup.clock = &clock_;
    engine_ = std::make_unique<Engine>(std::move(*db), std::move(setup));
  }
  void TearDown() override {
    engine_.reset();
    TempDir::TearDown();
  }
  Answer run(std::string_view json) {
    auto command = json::from_text<Command>(json);
    if (!command) return std::unexpected(CommandError::internal(command.error().message));
    return engine_->execute(host(), std::move(*command));
  }
  // The changes a user makes, each of which writes.
  static constexpr std::string_view changes[] = {
      R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":"Pen"}}}]}})",
      R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Qty","field_type":{"kind":"integer"}}}})",
      R"({"command":"rename_database","args":{"display_name":"Other"}})",
  };
  void expect_refused(std::string_view message, std::string_view key) {
    for (std::string_view change : changes) {
      SCOPED_TRACE(change);
      Answer answer = run(change);
      ASSERT_FALSE(answer);
      // A refusal met at an edit of a batch carries the edit's position besides.
      const auto* refused = std::get_if<command_error::Invalid>(&answer.error());
      ASSERT_NE(refused, nullptr) << answer.error().text();
      EXPECT_EQ(refused->message, message);
      EXPECT_EQ(refused->said, Said(std::string(key)));
    }
    files_.set(Fault::None);
    // Nothing of them reached the file.
    EXPECT_EQ(first_text(engine_->database(), "SELECT count(*) FROM items"), "0");
    EXPECT_EQ(first_text(engine_->database(),
                         "SELECT count(*) FROM pragma_table_xinfo('items') WHERE name = 'qty'"),
              "0");
    EXPECT_EQ(
        first_text(engine_->database(), "SELECT value FROM _sys_meta WHERE key = 'display_name'"),
        "Shop");
  }

  FaultyFiles files_;  // before any connection, which keeps the file layer it opened with
  ManualClock clock_;
  std::unique_ptr<Engine> engine_;
  static constexpr std::string_view items =
      R"({"command":"create_table","args":{"display_name":"Items","fields":[{"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})";
};

TEST_F(WriteFailures, AFullDiskIsToldAsSuchAndNothingIsSaved) {
  open(true);
  ASSERT_TRUE(run(items));
  files_.set(Fault::DiskFull, at("e.crv").native());
  expect_refused("The disk is full: nothing was saved", "file.diskFull");
  EXPECT_GT(files_.refused_writes(), 0);
  // Once there is room again, the same change is made.
  EXPECT_TRUE(run(changes[0]));
}

TEST_F(WriteFailures, AFileThatMayOnlyBeReadIsToldAsReadOnly) {
  open(true);
  ASSERT_TRUE(run(items));
  engine_.reset();
  files_.set(Fault::ReadOnly, at("e.crv").native());
  open(false);
  // Reading works as ever.
  EXPECT_TRUE(run(R"({"command":"query_rows","args":{"table":"items","limit":10}})"));
  expect_refused("This database is read-only here", "file.readOnly");
}

}  // namespace
}  // namespace orvan::core::testing
