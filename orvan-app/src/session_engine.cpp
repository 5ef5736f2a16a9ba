#include "session_engine.hpp"

#include <fmt/core.h>

#include <deque>

#include "engine/engine.hpp"
#include "protocol/conversions.hpp"
#include "storage/table_list.hpp"
#include "text.hpp"

namespace orvan::app {

namespace {

constexpr std::size_t notices_kept = 1000;

class InterimEngine : public SessionEngine {
 public:
  explicit InterimEngine(core::Database db) : db_(std::move(db)) {}

  core::Database& database() override { return db_; }
  std::uint64_t latest_notice() const override { return seq_; }

  core::Answer execute(const Caller&, core::Command command) override {
    using namespace core;
    if (const auto* ping = command.get_if<command::Ping>())
      return Response(response::Pong{ping->token});
    if (command.is<command::DescribeDatabase>()) return describe();
    if (command.is<command::ListTables>()) {
      auto tables = db_.list_tables();
      if (!tables) return std::unexpected(to_command_error(std::move(tables.error())));
      return Response(response::Tables{std::move(*tables)});
    }
    if (const auto* rename = command.get_if<command::RenameDatabase>())
      return rename_to(rename->display_name);
    if (const auto* catch_up = command.get_if<command::CatchUp>())
      return Response(response::News{news(catch_up->seen)});
    return std::unexpected(CommandError::internal(
        fmt::format("the command engine of this build cannot carry out {} yet", command.word())));
  }

 private:
  core::Answer describe() {
    using namespace core;
    DatabaseInfo info;
    auto name = db_.meta("display_name");
    if (!name) return std::unexpected(to_command_error(std::move(name.error())));
    info.display_name = name->value_or("");
    auto format = db_.format_version();
    if (!format) return std::unexpected(to_command_error(std::move(format.error())));
    info.format_version = *format;
    auto count = db_.count_tables();
    if (!count) return std::unexpected(to_command_error(std::move(count.error())));
    info.table_count = *count;
    auto id = db_.database_id();
    if (!id) return std::unexpected(to_command_error(std::move(id.error())));
    info.database_id = std::move(*id);
    return Response(response::Database{std::move(info)});
  }

  core::Answer rename_to(const std::string& wanted) {
    using namespace core;
    const std::string name(trim(wanted));
    if (name.empty()) {
      return std::unexpected(
          CommandError::invalid("a database needs a name", Said("schema.databaseNeedsName")));
    }
    if (auto set = db_.set_meta("display_name", name); !set)
      return std::unexpected(to_command_error(std::move(set.error())));
    note(notice::DatabaseRenamed{name});
    db_.checkpoint();
    return Response(response::Done{});
  }

  void note(core::Notice notice) {
    ++seq_;
    notices_.emplace_back(seq_, std::move(notice));
    if (notices_.size() > notices_kept) notices_.pop_front();
  }

  core::News news(std::uint64_t seen) const {
    const std::uint64_t first = notices_.empty() ? seq_ + 1 : notices_.front().first;
    if (seen > seq_ || seen + 1 < first) return core::News{seq_, true, {}};
    core::News out{seq_, false, {}};
    for (const auto& [number, notice] : notices_) {
      if (number > seen) out.notices.push_back(notice);
    }
    return out;
  }

  core::Database db_;
  std::uint64_t seq_ = 0;
  std::deque<std::pair<std::uint64_t, core::Notice>> notices_;
};

class EngineSession : public SessionEngine {
 public:
  explicit EngineSession(core::Database db) : engine_(std::move(db)) {}

  core::Database& database() override { return engine_.database(); }
  std::uint64_t latest_notice() const override { return engine_.seq(); }
  core::Answer execute(const Caller& caller, core::Command command) override {
    return engine_.execute(caller, std::move(command));
  }

 private:
  core::Engine engine_;
};

}  // namespace

std::unique_ptr<SessionEngine> engine_session(core::Database database) {
  return std::make_unique<EngineSession>(std::move(database));
}

std::unique_ptr<SessionEngine> interim_engine(core::Database database) {
  return std::make_unique<InterimEngine>(std::move(database));
}

}  // namespace orvan::app
