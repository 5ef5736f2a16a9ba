// What another program does to an open database's file, while the window does each kind of
// its work, and what follows: the window going on, another program reading the path, and
// the window killed and the file opened again. In every case nothing crashes, the file the
// other program put at the path keeps its bytes, every change answered as saved is in the
// file the window had (or was refused in words), and another SQLite program's own use of
// the file is no change of it at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "backup_fixture.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/app/secret_store.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/sharing.hpp"
#include "orvan/core/json/codec.hpp"
#include "session_fakes.hpp"
#include "storage_fixture.hpp"

namespace orvan::app {
namespace file_cases {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::without_snapshots;
using testing_support::write_file;

// ---- what other programs do ----

enum class Change {
  rename_over,
  older_copy,
  move_away,
  cp_over,
  cp_storm,
  checkpoint,
  devtool_backup
};

struct ChangeRow {
  const char* what;
  Change change;
  // What the window's next write is told; none when it is saved.
  const char* refusal;
};

const ChangeRow changes[] = {
    {"another database renamed over it", Change::rename_over, "file.replacedWhileOpen"},
    {"an older copy of itself renamed over it", Change::older_copy, "file.replacedWhileOpen"},
    {"moved away", Change::move_away, "file.replacedWhileOpen"},
    {"another database copied over it", Change::cp_over, "file.rewrittenWhileOpen"},
    {"another database copied over it under a commit storm", Change::cp_storm,
     "file.rewrittenWhileOpen"},
    {"another SQLite program's checkpoint", Change::checkpoint, nullptr},
    {"orvan-devtool backup of it", Change::devtool_backup, nullptr},
};

enum class Work { idle, commits, import, update_import, snapshot, restore_staging, desk_import };

const std::pair<const char*, Work> works[] = {
    {"idle", Work::idle},
    {"commits", Work::commits},
    {"an import", Work::import},
    {"an update import", Work::update_import},
    {"a snapshot tick", Work::snapshot},
    {"a restore staging", Work::restore_staging},
    {"a desk's import on a host", Work::desk_import},
};

using core::testing::program_output;
using testing_support::eventually;

std::string quoted(const fs::path& path) { return "'" + path.native() + "'"; }

// The titles in the file at `path` and SQLite's check of it, as the sqlite3 program reads
// them: one string, ";" after each.
std::string outside(const fs::path& path, const std::string& table = "books") {
  std::string out = program_output("sqlite3 -list " + quoted(path) + " 'SELECT title FROM " +
                                   table + " ORDER BY _id; PRAGMA integrity_check'");
  std::replace(out.begin(), out.end(), '\n', ';');
  return out;
}

void write_over(const fs::path& path, const std::string& bytes) {
  core::testing::write_in_place(path, bytes);
}

// ---- the window's side ----

core::Answer run(AppState& window, const std::string& text) {
  auto command = json::from_text<core::Command>(text);
  EXPECT_TRUE(command) << text;
  if (!command) return std::unexpected(core::CommandError::internal("unreadable command"));
  return window.execute(std::move(*command));
}

// "saved" for an answer; the key of a refusal in words; anything else as its text.
std::string told(const core::Answer& answer) {
  if (answer) return "saved";
  const core::Said* said = answer.error().said();
  return said ? said->key : "not in words: " + answer.error().text();
}

std::string insert(const std::string& title) {
  return R"({"command":"commit_edit","args":{"table":"books","edits":[)"
         R"({"edit":"insert","values":{"title":{"type":"text","value":")" +
         title + R"("}}}]}})";
}

const char* const books_table = R"({"command":"create_table","args":{"display_name":"Books",
    "fields":[{"display_name":"Title","field_type":{"kind":"text","max_len":null}}]}})";

// A database of two books, Other, made once: each case copies its bytes.
const std::string& other_bytes() {
  static const std::string bytes = [] {
    TempFolder tmp;
    {
      AppState maker(without_snapshots());
      EXPECT_TRUE(maker.create(tmp / "other.crv", "Other"));
      EXPECT_EQ(told(run(maker, books_table)), "saved");
      for (const char* title : {"o1", "o2"}) EXPECT_EQ(told(run(maker, insert(title))), "saved");
    }
    return read_file(tmp / "other.crv");
  }();
  return bytes;
}

std::string rows_csv(int rows) {
  std::string text = "part,count\n";
  for (int i = 1; i <= rows; ++i)
    text += "part " + std::to_string(i) + "," + std::to_string(i) + "\n";
  return text;
}

// One case: Books open in a window, the other program's change, the window's work.
class Case {
 public:
  explicit Case(const ChangeRow& row) : row_(row) {
    write_file(other_, other_bytes());
    open_books({"b1", "b2"});
    if (row_.change == Change::older_copy) {
      // A copy a sync tool took while the window was closed.
      window_.reset();
      fs::copy_file(db_, older_);
      open_books({});
    }
    commit("b3");
    fs::create_hard_link(db_, held_);
    if (row_.change == Change::rename_over) at_path_ = read_file(other_);
    if (row_.change == Change::older_copy) at_path_ = read_file(older_);
    if (row_.change == Change::cp_over || row_.change == Change::cp_storm) at_path_ = other_bytes();
  }
  ~Case() {
    if (outside_.joinable()) outside_.join();
  }

  AppState& window() { return *window_; }
  const fs::path& db() const { return db_; }
  const TempFolder& tmp() const { return tmp_; }
  bool gone() const { return row_.refusal != nullptr; }
  // What a write is told once the change is made, or "saved".
  std::string refusal() const { return row_.refusal ? row_.refusal : "saved"; }

  std::string commit(const std::string& title) {
    const std::string answer = told(run(*window_, insert(title)));
    ledger_.push_back({title, answer, changed_});
    return answer;
  }

  // What the other program does, at the moment the work chose. A checkpoint or backup of
  // another program runs beside the work until `settle`.
  void change() {
    switch (row_.change) {
      case Change::rename_over:
        fs::rename(other_, db_);
        break;
      case Change::older_copy:
        fs::rename(older_, db_);
        break;
      case Change::move_away:
        fs::rename(db_, tmp_ / "Moved.crv");
        break;
      case Change::cp_over:
        write_over(db_, other_bytes());
        break;
      case Change::cp_storm: {
        // Written over between two commits of a stream that goes on as fast as it is answered.
        std::atomic<bool> copied{false};
        std::thread storm([&] {
          for (int i = 0; !copied || i < 200; ++i) {
            if (commit("storm " + std::to_string(i)) != "saved" && copied) break;
            if (i == 100) {
              write_over(db_, other_bytes());
              changed_ = true;
              copied = true;
            }
          }
        });
        storm.join();
        break;
      }
      case Change::checkpoint:
        outside_ = std::thread([db = db_] {
          for (int i = 0; i < 20; ++i)
            (void)program_output("sqlite3 " + quoted(db) + " 'PRAGMA wal_checkpoint(PASSIVE)'");
        });
        break;
      case Change::devtool_backup:
        outside_ = std::thread([db = db_, target = tmp_ / "devtool.crv"] {
          (void)program_output(std::string(ORVAN_DEVTOOL) + " backup " + quoted(db) + " " +
                               quoted(target));
        });
        break;
    }
    changed_ = true;
  }
  void settle() {
    if (outside_.joinable()) outside_.join();
  }

  // The window has noticed, from its folder if from nothing else: no log of its own stands
  // beside the path.
  bool noticed() const {
    return !fs::exists(tmp_ / "Books.crv-wal") && !fs::exists(tmp_ / "Books.crv-shm");
  }

  // Another program reads the path: it finds what the other program put there, whole, and
  // its bytes stay as they were.
  void another_program_reads() {
    if (row_.change == Change::move_away) {
      EXPECT_FALSE(fs::exists(db_));
      return;
    }
    if (!gone()) {
      EXPECT_TRUE(outside(db_).ends_with("ok;")) << outside(db_);
      return;
    }
    EXPECT_EQ(read_file(db_), at_path_);
    const std::string expected = row_.change == Change::older_copy ? "b1;b2;ok;" : "o1;o2;ok;";
    EXPECT_EQ(outside(db_), expected);
    EXPECT_EQ(read_file(db_), at_path_) << "reading the path changed it";
  }

  // The window goes on: reads are answered, the next write told in words or saved.
  void window_goes_on() {
    EXPECT_EQ(told(run(*window_, R"({"command":"list_tables"})")), "saved");
    EXPECT_EQ(commit("next"), refusal());
  }

  // Once the window has closed: every commit answered as saved is in the file the window
  // had, every other was refused in words.
  void answers_hold() {
    window_.reset();
    std::set<std::string> in_file;
    const fs::path file = row_.change == Change::move_away ? tmp_ / "Moved.crv" : held_;
    if (row_.change != Change::cp_over && row_.change != Change::cp_storm) {
      std::stringstream rows(outside(gone() ? file : db_));
      for (std::string title; std::getline(rows, title, ';');) in_file.insert(title);
      EXPECT_TRUE(in_file.contains("ok")) << "the window's file is whole";
    }
    for (const Entry& e : ledger_) {
      SCOPED_TRACE(e.title);
      if (e.answer != "saved") {
        EXPECT_EQ(e.answer.substr(0, 5), "file.") << "refused in words";
        continue;
      }
      if (row_.change == Change::cp_over || row_.change == Change::cp_storm)
        // Its pages went with the copy: nothing the window saved after it was answered so.
        EXPECT_FALSE(e.after_change) << "saved after the file was written over";
      else
        EXPECT_TRUE(in_file.contains(e.title)) << "answered saved but not in the file";
    }
  }

 private:
  struct Entry {
    std::string title;
    std::string answer;
    bool after_change;
  };

  void open_books(std::initializer_list<const char*> titles) {
    window_ = std::make_unique<AppState>(window_services());
    if (fs::exists(db_)) {
      ASSERT_TRUE(window_->open(OpenOptions::at(db_)));
    } else {
      ASSERT_TRUE(window_->create(db_, "Books"));
      ASSERT_EQ(told(run(*window_, books_table)), "saved");
    }
    for (const char* title : titles) commit(title);
  }

  Services window_services() {
    Services services = without_snapshots();
    services.hosting.own_address = [] { return std::optional<std::string>("127.0.0.1"); };
    services.hosting.advertised = &names_;
    return services;
  }

  const ChangeRow& row_;
  Advertised names_;
  TempFolder tmp_;
  const fs::path db_ = tmp_ / "Books.crv";
  const fs::path other_ = tmp_ / "other.crv";
  const fs::path older_ = tmp_ / "older.crv";
  const fs::path held_ = tmp_ / "held.crv";
  std::string at_path_;
  std::unique_ptr<AppState> window_;
  std::vector<Entry> ledger_;
  std::atomic<bool> changed_{false};
  std::thread outside_;
};

// The import of `rows` rows of a file into a new table, with the change made at its first
// progress, in the middle of its set of changes; what the run was told.
std::string import_with_change(AppState& importer, Case& c, int rows, bool update) {
  const fs::path csv = c.tmp() / "parts.csv";
  write_file(csv, rows_csv(rows));
  auto preview = import::preview(csv, {});
  EXPECT_TRUE(preview.has_value());
  if (!preview) return "no preview";
  orvan::import::ImportPlan plan = preview->plan;
  if (update) {
    // A first run makes the table; the second updates its records matching on the part.
    EXPECT_TRUE(importer.import(csv, plan, {}, {}).has_value());
    const auto listed = importer.execute(core::Command(core::command::ListTables{}));
    const auto* tables = listed ? listed->get_if<core::response::Tables>() : nullptr;
    if (tables == nullptr) return "no tables";
    for (const auto& t : tables->data)
      if (t.ident.text() != "books") plan.into = t.ident;
    const auto described =
        importer.execute(core::Command(core::command::DescribeTable{*plan.into}));
    if (!described) return "not described";
    const core::TableDef& table = described->get_if<core::response::Table>()->data;
    plan.widen = false;
    for (std::size_t i = 0; i < 2; ++i) plan.fields[i].target = table.fields[i].ident;
    plan.update =
        orvan::import::update::Updating{{table.fields[0].ident}, false, false, std::nullopt};
    auto checked = importer.check_import(csv, plan, {}, {});
    if (!checked || !checked->update) return "not checked";
    plan.update->read = checked->update->reading;
  }
  bool changed = false;
  const orvan::import::Progress progress{[&](std::uint64_t, std::optional<std::uint64_t>) {
                                           if (changed) return;
                                           changed = true;
                                           c.change();
                                         },
                                         nullptr};
  auto ran = importer.import(csv, plan, {}, progress);
  EXPECT_TRUE(changed) << "the import reported no progress";
  if (ran) return "saved";
  const core::CommandError shown = app::to_command_error(ran.error());
  return shown.said() ? shown.said()->key + ": " + shown.text() : "not in words: " + shown.text();
}

// Whether an import was told that its file changed under it: "saved" when it was not.
bool told_of_change(const std::string& told, const Case& c) {
  if (!c.gone()) return told == "saved";
  // The window's refusal, or the import's own sentence naming it as why.
  const char* why = c.refusal() == "file.replacedWhileOpen"
                        ? "is no longer the file this window opened"
                        : "was written by another program";
  return (told.starts_with(c.refusal() + ": ") || told.starts_with("import.notKept: ")) &&
         told.find(why) != std::string::npos;
}

// A desk paired with the window's share and connected to it, signed in as its person.
std::unique_ptr<AppState> desk_of(Case& c) {
  const auto made = run(c.window(), R"({"command":"create_user","args":{"login":"ann",
      "display_name":"Ann","password":"a long password","role":"Administrator"}})");
  EXPECT_EQ(told(made), "saved");
  auto shared = c.window().start_sharing();
  EXPECT_TRUE(shared && shared->address && shared->fingerprint);
  if (!shared || !shared->address || !shared->fingerprint) return nullptr;
  auto pairing = c.window().begin_pairing();
  if (!pairing || !pairing->pairing) return nullptr;
  const NearbyHost nearby{
      "Front desk",         "Books", "Front desk", shared->address, {*shared->address},
      *shared->fingerprint, 1};
  Services services = without_snapshots();
  services.pairings = std::make_shared<Pairings>(memory_secret_store());
  auto desk = std::make_unique<AppState>(services);
  if (!desk->pair_with_host(nearby, pairing->pairing->code, *shared->fingerprint)) return nullptr;
  if (!desk->connect_to_host(nearby, "ann", "a long password")) return nullptr;
  return desk;
}

// The window's work of kind `work`, with the change made at the moment the work leaves for
// it.
void work_with_change(Case& c, Work work) {
  BackupPolicy policy;
  policy.dir = default_backup_directory(c.db());
  switch (work) {
    case Work::idle:
      c.change();
      break;
    case Work::commits:
      c.change();
      for (int i = 0; i < 30; ++i) (void)c.commit("during " + std::to_string(i));
      break;
    case Work::import: {
      const std::string told_import = import_with_change(c.window(), c, 3000, false);
      EXPECT_TRUE(told_of_change(told_import, c)) << told_import;
      break;
    }
    case Work::update_import: {
      const std::string told_import = import_with_change(c.window(), c, 2000, true);
      EXPECT_TRUE(told_of_change(told_import, c)) << told_import;
      break;
    }
    case Work::snapshot: {
      c.change();
      auto tick = backup::tick(c.db(), policy, std::nullopt);
      if (!c.gone()) {
        EXPECT_TRUE(tick.has_value()) << tick.error().text();
      }
      break;
    }
    case Work::restore_staging: {
      ASSERT_TRUE(backup::tick(c.db(), policy, std::nullopt).has_value());
      auto points = c.window().restore_points();
      ASSERT_TRUE(points && !points->points.empty());
      c.change();
      auto staged = c.window().stage_restore(points->points.front().stamp);
      if (!c.gone()) {
        EXPECT_TRUE(staged.has_value()) << staged.error().text();
      }
      (void)c.window().cancel_restore();
      break;
    }
    case Work::desk_import: {
      auto desk = desk_of(c);
      ASSERT_TRUE(desk);
      const std::string told_desk = import_with_change(*desk, c, 3000, false);
      EXPECT_TRUE(told_of_change(told_desk, c)) << told_desk;
      desk.reset();
      c.window().stop_sharing();
      break;
    }
  }
}

TEST(FileCases, EveryChangeOfAnotherProgramDuringEveryWorkThenTheWindowGoesOnAndAnotherReads) {
  for (const ChangeRow& row : changes) {
    for (const auto& [what, work] : works) {
      // The storm is a work of its own: commits as fast as the window answers them.
      if (row.change == Change::cp_storm && work != Work::commits) continue;
      SCOPED_TRACE(std::string(row.what) + ", during " + what);
      Case c(row);
      if (row.change == Change::cp_storm)
        c.change();
      else
        work_with_change(c, work);
      c.settle();
      if (c.gone()) {
        EXPECT_TRUE(eventually([&] { return c.noticed(); })) << "log left beside the path";
      }
      c.another_program_reads();
      c.window_goes_on();
      c.answers_hold();
    }
  }
}

// ---- killed ----

// A window of its own process (tests/window_child.cpp), to be killed.
class WindowChild {
 public:
  explicit WindowChild(const fs::path& database) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(ORVAN_WINDOW_CHILD, ORVAN_WINDOW_CHILD, database.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~WindowChild() {
    if (pid_ > 0) kill();
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
  }
  std::string line() {
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "ended";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string ask(const std::string& text) {
    std::fputs((text + "\n").c_str(), to_);
    std::fflush(to_);
    return line();
  }
  void stop() { ::kill(pid_, SIGSTOP); }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST(FileCases, AWindowKilledAfterEveryChangeThenTheFileOpenedAgain) {
  for (const ChangeRow& row : changes) {
    if (row.change == Change::cp_storm || row.change == Change::devtool_backup) continue;
    for (const auto& [what, work] :
         {std::pair{"idle", Work::idle}, std::pair{"commits", Work::commits},
          std::pair{"an import", Work::import}}) {
      SCOPED_TRACE(std::string(row.what) + ", during " + what);
      TempFolder tmp;
      const fs::path db = tmp / "Books.crv";
      write_file(tmp / "other.crv", other_bytes());
      {
        AppState maker(without_snapshots());
        ASSERT_TRUE(maker.create(db, "Books"));
        ASSERT_EQ(told(run(maker, books_table)), "saved");
        ASSERT_EQ(told(run(maker, insert("b1"))), "saved");
      }
      if (row.change == Change::older_copy) fs::copy_file(db, tmp / "older.crv");
      WindowChild child(db);
      ASSERT_EQ(child.line(), "ready");
      std::vector<std::string> saved = {"b1"};
      for (const char* title : {"b2", "b3"}) {
        ASSERT_EQ(child.ask("exec " + insert(title)), "ok");
        saved.push_back(title);
      }
      fs::create_hard_link(db, tmp / "held.crv");
      if (work == Work::commits)
        for (int i = 0; i < 20; ++i) {
          const std::string title = "c" + std::to_string(i);
          ASSERT_EQ(child.ask("exec " + insert(title)), "ok");
          saved.push_back(title);
        }
      if (work == Work::import) {
        write_file(tmp / "parts.csv", rows_csv(3000));
        ASSERT_EQ(child.ask("import " + (tmp / "parts.csv").native()), "importing");
      }
      const bool rewrite = row.change == Change::cp_over;
      // A window renamed over dies before it can notice: the next opening sets its log aside.
      // One moved away or written over in place is killed once it has noticed (killed before,
      // its log is where nothing can tell it from the file's own: the cases left, see the note).
      const bool noticing = row.change == Change::move_away || rewrite;
      std::string there;
      if (!noticing) child.stop();
      switch (row.change) {
        case Change::rename_over:
          there = read_file(tmp / "other.crv");
          fs::rename(tmp / "other.crv", db);
          break;
        case Change::older_copy:
          there = read_file(tmp / "older.crv");
          fs::rename(tmp / "older.crv", db);
          break;
        case Change::move_away:
          fs::rename(db, tmp / "Moved.crv");
          break;
        case Change::cp_over:
          there = other_bytes();
          write_over(db, there);
          break;
        case Change::checkpoint:
          (void)program_output("sqlite3 " + quoted(db) + " 'PRAGMA wal_checkpoint(PASSIVE)'");
          break;
        default:
          break;
      }
      if (noticing) {
        EXPECT_TRUE(eventually([&] { return !fs::exists(tmp / "Books.crv-wal"); }));
      }
      child.kill();

      if (row.change == Change::move_away) {
        // Nothing is at the path to open; the file moved holds what was saved, in itself.
        const std::string rows = outside(tmp / "Moved.crv");
        EXPECT_TRUE(rows.ends_with("ok;")) << rows;
        for (const std::string& title : saved)
          EXPECT_NE(rows.find(title + ";"), std::string::npos) << title;
        continue;
      }
      // Nothing of the window killed went into the file there before it is opened again.
      if (!there.empty()) {
        EXPECT_EQ(read_file(db), there);
      }
      std::optional<OpenReport> opened;
      std::string rows;
      {
        AppState again(without_snapshots());
        auto open = again.open(OpenOptions::at(db));
        ASSERT_TRUE(open) << open.error().text();
        opened = *open;
        const auto read =
            run(again, R"({"command":"query_rows","args":{"table":"books","limit":100}})");
        ASSERT_TRUE(read);
        rows = json::to_text(*read);
      }
      if (row.refusal == nullptr) {
        EXPECT_EQ(opened->display_name, "Books");
        EXPECT_FALSE(opened->log_set_aside);
        for (const std::string& title : saved)
          EXPECT_NE(rows.find('"' + title + '"'), std::string::npos) << title;
        continue;
      }
      EXPECT_EQ(opened->display_name, row.change == Change::older_copy ? "Books" : "Other");
      EXPECT_EQ(outside(db), row.change == Change::older_copy ? "b1;ok;" : "o1;o2;ok;");
      if (!rewrite) {
        ASSERT_TRUE(opened->log_set_aside);
        // What the window saved is in its file with the log set aside beside it.
        fs::copy_file(*opened->log_set_aside, tmp / "held.crv-wal");
        const std::string kept = outside(tmp / "held.crv");
        for (const std::string& title : saved)
          EXPECT_NE(kept.find(title + ";"), std::string::npos) << title;
      }
    }
  }
}

}  // namespace
}  // namespace file_cases
}  // namespace orvan::app
