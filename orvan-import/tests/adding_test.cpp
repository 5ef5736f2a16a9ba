/*
 * Checks how rows read from a file become commit_edit commands, how large those commands get, and
 * what a refusal tells the user and leaves behind. The first tests cover the counting, pacing and
 * wording without a database. The rest write a CSV file with Python, feed it in batches through a
 * Relay to a real Engine, and read the result back over a separate SQLite connection. The Relay
 * can limit, slow down or refuse commands and records what it saw; its records and its numbering
 * of commits carry on between imports until a test clears them. Rows are added inside an open set
 * of changes, which is undone unless it is kept.
 */
#include "orvan/import/lib/adding.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "orvan/import/csv_source.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/import/lib/widening.hpp"
#include "outside.hpp"
#include "orvan/core/protocol/command.hpp"
#include "table_fixture.hpp"

namespace orvan::import {
namespace {

namespace fs = std::filesystem;
namespace ft = core::field_type;
using testing::field;
namespace ce = core::command_error;
using core::CommandError;
using core::FieldType;
using core::Identifier;
using core::Said;
using core::Value;

// ---- pieces without a database ----

TEST(EditSize, CountsTheCommandsCompactText) {
  const Identifier table("items");
  EditBatch batch(table);
  // A batch with no edits already counts the text of the command around them, so the size compared
  // with a limit is that of the whole command.
  EXPECT_EQ(batch.bytes, json::text_size(core::Command(core::command::CommitEdit{table, {}})));
  EXPECT_EQ(batch.rows, 0u);
  std::vector<core::RowEdit> edits;
  // Quotes, backslashes, control characters and characters of several bytes, since these are where
  // the written size differs from the number of characters. The empty text checks that the quotes
  // around it are counted.
  const std::string texts[] = {"plain", "", "q\"b\\s\b\f\n\r\t", "\x01\x1f",
                               "\u00E9\u20AC\U0001F600"};
  for (const auto& text : texts) {
    core::row_edit::Insert insert;
    insert.values.emplace(Identifier("name"), Value::text(text));
    insert.values.emplace(Identifier("qty"), Value::integer(-12));
    edits.push_back(insert);
    batch.add(edits.back());
    // The batch keeps a running total, and this compares it with the size of the full command
    // after each edit, so a separator counted wrongly between two edits would show from the second
    // one on.
    EXPECT_EQ(batch.bytes, json::text_size(core::Command(core::command::CommitEdit{table, edits})))
        << "after " << edits.size() << " edits";
  }
  EXPECT_EQ(batch.rows, 5u);

  // what one text adds, escapes counted as the writer writes them
  auto edit_with = [](std::string text) {
    // Measures one whole edit. Taking away the size of the same edit with an empty text leaves
    // just what the characters add.
    core::row_edit::Insert insert;
    insert.values.emplace(Identifier("n"), Value::text(std::move(text)));
    Counter c;
    c.write(core::RowEdit(insert));
    return c.count();
  };
  const std::uint64_t empty = edit_with("");
  const std::pair<std::string, std::uint64_t> widths[] = {
      {"\"", 2},     {"\\", 2},     {"\b", 2},         {"\f", 2},   {"\n", 2},
      {"\r", 2},     {"\t", 2},     {"\x01", 6},       {"\x1f", 6}, {"a", 1},
      {"\u00E9", 2}, {"\u20AC", 3}, {"\U0001F600", 4},
  };
  for (const auto& [text, width] : widths)
    EXPECT_EQ(edit_with(text) - empty, width) << static_cast<int>(text[0]);
}

// The next command gets as many rows as would fill one turn at the speed just seen, but at most
// double and at least half the last number, and within the overall bounds. 100 rows in 50 ms with
// a turn of 40 ms gives 80.
TEST(Pace, FollowsHowLongTheHandlerTookWithinBounds) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::optional<milliseconds> turn;
    std::vector<std::pair<std::size_t, milliseconds>> took;  // rows, time, one after another
    std::size_t rows;
  };
  // In the longer cases each step starts from the number the last one left: 100 doubles up to
  // 3200, and the next doubling is held at the most; going down, 100, 50, 25 and 12 are followed
  // by the least and not by 6. Seven rows when 100 were allowed are too few to judge by, and a
  // time of zero must not be divided by.
  const Case cases[] = {
      {"no turns: always the most", std::nullopt, {{5000, milliseconds(9000)}}, max_batch_rows},
      {"turns begin small", milliseconds(40), {}, Pace::first_rows},
      {"a quick command at most doubles", milliseconds(40), {{100, milliseconds(1)}}, 200},
      {"a slow one at most halves", milliseconds(40), {{100, milliseconds(4000)}}, 50},
      {"in between, as many as fit", milliseconds(40), {{100, milliseconds(50)}}, 80},
      {"a short last command says nothing", milliseconds(40), {{7, milliseconds(400)}}, 100},
      {"no time at all", milliseconds(40), {{100, milliseconds(0)}}, 200},
      {"never past the most",
       milliseconds(40),
       {{100, milliseconds(0)}, {200, milliseconds(0)}, {400, milliseconds(0)},
        {800, milliseconds(0)}, {1600, milliseconds(0)}, {3200, milliseconds(0)},
        {5000, milliseconds(0)}},
       max_batch_rows},
      {"never below the least",
       milliseconds(40),
       {{100, milliseconds(900)}, {50, milliseconds(900)}, {25, milliseconds(900)},
        {12, milliseconds(900)}, {10, milliseconds(900)}},
       Pace::least_rows},
  };
  for (const Case& c : cases) {
    Pace pace(c.turn);
    // The order matters, since each report is judged against the number of rows allowed at that
    // moment.
    for (const auto& [rows, spent] : c.took) pace.took(rows, spent);
    EXPECT_EQ(pace.rows(), c.rows) << c.what;
  }
}

// The advice comes out as the share of rows that fits, less a tenth, cut down to two digits. For
// the first case 62914560 of 100000000 bytes is 125829 of 200000 rows; nine tenths of that is
// 113246, which is told as 110000.
TEST(TooBig, AdviceOfTwoSignificantDigits) {
  const Identifier table("t");
  auto batch_of = [&](std::uint64_t bytes, std::uint64_t rows) {
    EditBatch b(table);
    // Overwrites what the constructor counted, so a size can be tested without building the rows
    // for it.
    b.bytes = bytes;
    b.rows = rows;
    return b;
  };
  // Turns the absence of a sentence into the word "fits", so both outcomes can be compared as
  // text.
  auto fit_of = [](const std::optional<words::Sentence>& s) -> std::string {
    return s ? s->said.params.at("fit") : "fits";
  };
  // the host's limit and a command of 100,000,000 bytes for 200,000 rows
  auto host = too_big(62914560, batch_of(100000000, 200000), 200000);
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, words::too_big(200000, 110000));
  // 9,000,000 bytes over a limit of 1,000,000: a tenth of the rows fit
  const std::pair<std::uint64_t, std::string> cases[] = {
      {123455, "12000"}, {9875, "980"}, {1005, "100"}, {995, "99"}, {15, "1"}, {5, "1"},
  };
  // The digits are cut and not rounded, 987 giving 980, because a number rounded up might not fit.
  // Below one row the advice is still 1, never 0.
  for (const auto& [rows, fit] : cases)
    EXPECT_EQ(fit_of(too_big(1000000, batch_of(9000000, rows), rows)), fit) << rows;
  EXPECT_EQ(fit_of(too_big(1000, batch_of(1000, 3), 3)), "fits") << "exactly the limit";
  // One byte over the limit is enough to refuse, and the tenth held back brings 3 rows down to 2.
  EXPECT_EQ(fit_of(too_big(1000, batch_of(1001, 3), 3)), "2");
  EXPECT_EQ(fit_of(too_big(10, batch_of(1000000, 1), 7)), "1") << "less than one row fits";
  // The size is over the limit, but without edits there is nothing to split and nothing to advise.
  EXPECT_EQ(fit_of(too_big(10, batch_of(1000, 0), 0)), "fits") << "no edits";
}

// Columns: Code -> code, a left-out column, Qty -> qty, Town -> town.
Mapping items_mapping() {
  // The table has three fields but the file has four columns. The types and the fields are both
  // listed by file column, so the left-out column keeps its place in each and the columns after it
  // do not shift.
  core::TableDef t;
  t.ident = Identifier("items");
  t.display_name = "Items";
  t.fields = {field("code", "Code", ft::Text{8}), field("qty", "Qty", ft::Integer{}),
              field("town", "Town", ft::Memo{})};
  return Mapping{t,
                 {ft::Text{8}, ft::Memo{}, ft::Integer{}, ft::Memo{}},
                 {Identifier("code"), std::nullopt, Identifier("qty"), Identifier("town")}};
}

// Each value goes to the field at the same position in the mapping. A null is left out of the
// insert instead of being sent, and so is a value whose column has no field.
TEST(InsertOf, PairsByPositionWithoutNullsOrLeftOutColumns) {
  Mapping m = items_mapping();
  auto values_of = [](const core::RowEdit& e) {
    return std::get<core::row_edit::Insert>(e).values;
  };
  const std::vector<Value> full = {Value::text("A1"), Value::text("x"), Value::integer(3),
                                   Value::text("Ely")};
  EXPECT_EQ(values_of(insert_of(m, full)),
            (core::FieldValues{{Identifier("code"), Value::text("A1")},
                               {Identifier("qty"), Value::integer(3)},
                               {Identifier("town"), Value::text("Ely")}}));
  const std::vector<Value> nulls = {Value::null(), Value::text("x"), Value::integer(3),
                                    Value::null()};
  EXPECT_EQ(values_of(insert_of(m, nulls)),
            (core::FieldValues{{Identifier("qty"), Value::integer(3)}}));
  const std::vector<Value> empty = {Value::null(), Value::text("x"), Value::null(), Value::null()};
  // A row of nulls still makes an insert, one with no values in it.
  EXPECT_TRUE(values_of(insert_of(m, empty)).empty());
  // A row with fewer values than columns is taken as far as it goes, and the remaining fields are
  // simply not named.
  const std::vector<Value> shorter = {Value::text("A1")};
  EXPECT_EQ(values_of(insert_of(m, shorter)),
            (core::FieldValues{{Identifier("code"), Value::text("A1")}}));
}

// Joins a refusal to the file: the position in the command plus the rows sent before it picks the
// row, and the field names in the Said pick the values to quote.
TEST(WhereOf, TheRefusedRowAndTheValuesItsSaidNames) {
  Mapping m = items_mapping();
  RefusalColumns columns = refusal_columns(m);
  // Refusals use display names, so those are the keys. Town has index 3, its place in the file,
  // not 2, its place in the table.
  EXPECT_EQ(columns, (RefusalColumns{{"Code", 0}, {"Qty", 2}, {"Town", 3}}));
  // Six rows whose values carry their own index, with row numbers starting at 100, so a wrong
  // offset shows at once. Row 3 has no Town.
  std::vector<std::vector<Value>> rows;
  std::vector<std::uint64_t> lines;
  for (int i = 0; i < 6; ++i) {
    rows.push_back({Value::text("c" + std::to_string(i)), Value::text("x"), Value::integer(i),
                    i == 3 ? Value::null() : Value::text("t" + std::to_string(i))});
    lines.push_back(100 + i);
  }
  auto invalid_at = [](std::uint64_t at, std::optional<Said> said) -> CommandError {
    return ce::Invalid{"refused", std::move(said), at};
  };
  // the Said keeps its parameters by name, so fields.10 comes before fields.2
  Said named("x", {{"fields.2", "Code"},
                   {"fields.10", "Qty"},
                   {"field", "Town"},
                   {"fields.", "Code"},
                   {"fieldsX", "Code"},
                   {"fields.1a", "Code"},
                   {"table", "Code"},
                   {"fields.3", "Nowhere"}});
  struct Case {
    std::string_view what;
    CommandError refusal;
    std::uint64_t start;
    std::optional<words::Where> want;
  };
  // In the first case Qty and Code are quoted. Town is named as well but is null in row 3,
  // 'Nowhere' is no column, and the remaining parameters are not named like fields. With a start
  // of 4, position 1 is row 5, so t5 and number 105; position 2 would be row 6, past the six rows,
  // and has no place.
  const Case cases[] = {
      {"invalid at 3, null left out", invalid_at(3, named), 0,
       words::Where{{{"Qty", "3"}, {"Code", "c3"}}, 103}},
      {"from the start of the command", invalid_at(1, Said("y", {{"field", "Town"}})), 4,
       words::Where{{{"Town", "t5"}}, 105}},
      {"conflict", ce::Conflict{"taken", Said("y", {{"field", "Code"}}), 0}, 2,
       words::Where{{{"Code", "c2"}}, 102}},
      {"without a Said", invalid_at(0, std::nullopt), 0, words::Where{{}, 100}},
      {"past the rows", invalid_at(6, named), 0, std::nullopt},
      {"past the rows from the start", invalid_at(2, named), 4, std::nullopt},
      {"without at", CommandError::invalid("refused", named), 0, std::nullopt},
      {"stale", ce::Stale{"items", {1}}, 0, std::nullopt},
      {"denied", CommandError::denied("add records", named), 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(where_of(columns, rows, lines, c.start, c.refusal), c.want) << c.what;

  // fewer row numbers than rows: a position past them has no place
  EXPECT_EQ(where_of(columns, rows, std::span(lines).first(2), 0, invalid_at(3, named)),
            std::nullopt);

  // an update's refused row always has a place
  const Case updates[] = {
      {"not found", CommandError::not_found("record 4", Said("y", {{"field", "Code"}})), 1,
       words::Where{{{"Code", "c1"}}, 101}},
      {"denied", CommandError::denied("change", Said("y", {{"field", "Qty"}})), 2,
       words::Where{{{"Qty", "2"}}, 102}},
      {"stale", ce::Stale{"items", {1}}, 2, words::Where{{}, 102}},
      {"internal", CommandError::internal("disk"), 2, words::Where{{}, 102}},
      {"beyond the row numbers", invalid_at(0, Said("y", {{"field", "Code"}})), 9,
       words::Where{{}, 10}},
  };
  // where_in is for updates: the row is known from the start even if the refusal carries no
  // position. Start 9 lies past both lists, so nothing is quoted and the place falls back to 9 +
  // 1.
  for (const auto& c : updates)
    EXPECT_EQ(where_in(m, rows, lines, c.start, c.refusal), c.want) << c.what;
  // The row itself exists here but its number does not, and the place again falls back to one more
  // than the index.
  EXPECT_EQ(where_in(m, rows, std::span(lines).first(1), 4, invalid_at(0, std::nullopt)),
            (words::Where{{}, 5}));
}

// ---- against the engine over a real database file ----

// Passes every command to the engine, with a batch limit of its own, keeps what commit_edit
// commands it saw, and refuses the commit_edit numbered `refuse_commit` (from 0).
class Relay : public core::CommandHandler {
 public:
  // Holds a reference, so the handler behind it has to outlive the Relay; TearDown destroys them
  // in that order.
  explicit Relay(core::CommandHandler& inner) : inner_(inner) {}
  core::Answer execute(const core::Caller& caller, core::Command command) override {
    // Answered here and left out of words, so a test can tell a canned check from one that reached
    // the engine.
    if (checked && command.is<core::command::CheckFieldType>())
      return core::Response(core::response::Conversion{*checked});
    if (const auto* commit = command.get_if<core::command::CommitEdit>()) {
      // Counted before a refusal is decided, so a refused commit appears in commit_rows and
      // commit_bytes but not in words.
      commit_rows.push_back(commit->edits.size());
      commit_bytes.push_back(json::text_size(command));
      // Sleeps for at least this long, so a test can give commands a known minimum time for each
      // row.
      std::this_thread::sleep_for(per_row * commit->edits.size());
      // The commit just recorded has the number size - 1. Clearing commit_rows therefore starts
      // the numbering again at 0.
      if (refuse_commit && commit_rows.size() - 1 == *refuse_commit)
        return std::unexpected(refusal);
    }
    // Has to come before the next line, which moves the command away.
    words.push_back(std::string(command.word()));
    return inner_.execute(caller, std::move(command));
  }
  std::optional<std::uint64_t> batch_limit() const override { return limit; }
  std::optional<std::chrono::milliseconds> turn() const override { return turns; }

  // In bytes of the command's text. Empty means that there is no limit.
  std::optional<std::uint64_t> limit;
  std::optional<std::chrono::milliseconds> turns;
  std::chrono::microseconds per_row{0};  // how long each edit of a commit_edit takes at least
  std::optional<std::size_t> refuse_commit;
  CommandError refusal = CommandError::internal("refused");
  // the report given for every check of a type change, in place of the engine's
  std::optional<core::schema_changes::TypeChange> checked;
  std::vector<std::size_t> commit_rows;
  std::vector<std::uint64_t> commit_bytes;
  std::vector<std::string> words;  // every command passed on

 private:
  core::CommandHandler& inner_;
};

// Every test gets its own database file with one table, Items. The file outlasts neither the
// engine nor the test, and commands under test go through relay_ while preparation goes to the
// engine directly.
class Adding : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip dir_ is still empty and both pointers are null, and TearDown has to cope with
    // that.
    if (!testing::has_python()) GTEST_SKIP() << "python3 is needed to write the files";
    std::string tmpl = (fs::temp_directory_path() / "orvan-adding-XXXXXX").native();
    // mkdtemp writes the chosen name over the X's in the string itself, so tmpl can be used as the
    // directory afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto db = core::Database::create(dir_ / "a.crv", "Shop");
    ASSERT_TRUE(db) << db.error().text();
    engine_ = std::make_unique<core::Engine>(std::move(*db));
    relay_ = std::make_unique<Relay>(*engine_);
    // Code holds 8 characters and is the field that has to have a value; the tests with long or
    // empty codes rest on both.
    ok(core::command::CreateTable{"Items",
                                  {{"Code", ft::Text{8}, true, false, {}, {}},
                                   {"Qty", ft::Integer{}, false, false, {}, {}},
                                   {"Note", ft::Memo{}, false, false, {}, {}}}});
  }
  void TearDown() override {
    // The Relay goes first because it refers to the engine, and the engine goes before the
    // directory so that the database is closed when its file is removed.
    relay_.reset();
    engine_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  core::Response ok(core::Command command) {
    // Goes past the Relay, so preparing a test neither adds to its records nor meets its limit or
    // refusal.
    auto answer = engine_->execute(host_, std::move(command));
    EXPECT_TRUE(answer) << answer.error().text();
    return answer ? *answer : core::Response{};
  }

  // A CSV file written by Python's csv module: a header, then `rows` rows made by the
  // Python expression `row` of i.
  CsvSource csv(std::string_view name, std::size_t rows, std::string_view row,
                std::string_view header = "['Code', 'Qty', 'Note']") {
    // The path is written as a JSON string, which gives Python a quoted literal with its escapes
    // in place.
    fs::path path = dir_ / name;
    std::string program = "import csv\nwith open(" + json::string_json(path.string()) +
                          ", 'w', newline='') as f:\n    w = csv.writer(f)\n    w.writerow(" +
                          std::string(header) + ")\n    for i in range(" + std::to_string(rows) +
                          "):\n        w.writerow(" + std::string(row) + ")\n";
    EXPECT_TRUE(testing::run_python(program)) << program;
    auto source = CsvSource::open(path);
    // the tests cannot go on without their file
    if (!source) {
      ADD_FAILURE() << source.error().text();
      // The function has to return a source and there is none to return, so a failed expectation
      // would not be enough.
      std::abort();
    }
    return std::move(*source);
  }
  static RowFeed feed_of(const CsvSource& source) {
    // Keeps a reference to the source, which has to live as long as the feed. The source can be
    // read more than once, so one file serves both the check for stops and the import.
    return [&source](std::span<const FieldType> types, const BatchSink& sink, std::size_t batch) {
      return source.rows_in_batches(std::vector<FieldType>(types.begin(), types.end()), sink,
                                    batch);
    };
  }

  // What another connection to the file sees.
  std::string seen(const std::string& sql) {
    // A connection of its own, opened for reading, does not see changes that are still inside an
    // unfinished set. That is how the tests tell kept rows from rows merely sent.
    sqlite3* db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open_v2((dir_ / "a.crv").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        // The text belongs to the statement, so it is copied into out before the statement is
        // finalized.
        out = t != nullptr ? reinterpret_cast<const char*>(t) : "<null>";
      }
      sqlite3_finalize(st);
    }
    // Called even if opening failed, since SQLite may hand out a handle that has to be closed in
    // that case too.
    sqlite3_close(db);
    return out;
  }

  // Note has no field to go to, although the table has one of that name. The tests use this to see
  // that a left-out column is not sent.
  ImportPlan items_plan() {
    return {"",
            {{"Code", ft::Text{8}, Identifier("code")},
             {"Qty", ft::Integer{}, Identifier("qty")},
             {"Note", ft::Memo{}, std::nullopt}},
            Identifier("items"),
            true,
            std::nullopt};
  }
  Mapping mapping() {
    // Takes the table as the handler describes it now, so the mapping follows the fields as they
    // are when the import begins.
    auto table = describe(*relay_, host_, Identifier("items"));
    EXPECT_TRUE(table) << table.error().text();
    auto m = Mapping::of(std::move(*table), items_plan());
    EXPECT_TRUE(m) << m.error().text();
    return std::move(*m);
  }

  // Adds the rows of `source` inside a set of changes, kept on success and undone else.
  std::expected<ImportOutcome, ImportError> add(const CsvSource& source,
                                                const Progress& progress = {}) {
    Mapping m = mapping();
    auto preview = source.preview();
    EXPECT_TRUE(preview) << preview.error().text();
    // From here each early return drops changes without keeping it, and that undoes whatever was
    // sent.
    auto changes = OpenChanges::begin(*relay_, host_);
    if (!changes) return std::unexpected(changes.error());
    auto outcome = add_to_widened(*relay_, host_, m, *preview, feed_of(source), {}, progress);
    if (!outcome) return outcome;
    // Adding the rows is not enough: until the set is kept, other connections do not see them, and
    // keeping can itself be refused.
    if (auto kept = changes->keep(); !kept) return std::unexpected(kept.error());
    return outcome;
  }

  fs::path dir_;
  core::Caller host_{"Host", 1, true, true};
  std::unique_ptr<core::Engine> engine_;
  std::unique_ptr<Relay> relay_;
};

// The invalid refusal an import failed with.
ce::Invalid refused_of(const std::expected<ImportOutcome, ImportError>& got) {
  // Whatever kind of refusal the handler gave, Conflict and Stale among them, an import is
  // expected to report it as Invalid. Each step falls back to an empty one, so a failed
  // expectation is reported without reading through a null pointer.
  EXPECT_FALSE(got);
  if (got) return {};
  const auto* c = std::get_if<import_error::Command>(&got.error());
  EXPECT_NE(c, nullptr) << got.error().text();
  const auto* i = c != nullptr ? std::get_if<ce::Invalid>(&c->error) : nullptr;
  EXPECT_NE(i, nullptr) << got.error().text();
  return i != nullptr ? *i : ce::Invalid{};
}

// 10001 rows are two full commands and one row over. Progress is told after each command with the
// running sum, and the last call reaches the total.
TEST_F(Adding, AnyNumberOfRowsGoInCommandsOfAtMost5000) {
  CsvSource source = csv("many.csv", 10001, "[f'c{i}', i, 'n']");
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> told;
  auto outcome = add(source, Progress{[&](std::uint64_t done, std::optional<std::uint64_t> total) {
                       told.emplace_back(done, total);
                     }});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(relay_->commit_rows, (std::vector<std::size_t>{5000, 5000, 1}));
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{
                      {5000, 10001}, {10000, 10001}, {10001, 10001}}));
  EXPECT_EQ(*outcome,
            (ImportOutcome{"Items", 10001, 0, {0, 0, 0}, {}, 0, 0, 0, {0, 0, 0}, {0, 0, 0}}));
  // The quantities 0 to 10000 add up to 50005000. Codes are compared as text, so c9999 is greater
  // than c10000.
  EXPECT_EQ(seen("SELECT count(*) || ' ' || sum(qty) || ' ' || max(code) FROM items"),
            "10001 50005000 c9999");
  EXPECT_EQ(seen("SELECT count(*) FROM items WHERE note IS NOT NULL"), "0")
      << "the left-out column is not sent";
}

// Only the first size is certain, since the rest depend on how fast the machine is. The test
// therefore checks bounds and the sum, not a list of sizes.
TEST_F(Adding, WithTurnsCommandsAreAsLongAsATurn) {
  CsvSource source = csv("turns.csv", 3000, "[f'c{i}', i, 'n']");
  relay_->turns = std::chrono::milliseconds(20);
  // Sleeping takes at least the time asked for, so 100 rows need 20 ms or more, and the pace has
  // no reason to grow past its first size.
  relay_->per_row = std::chrono::microseconds(200);  // 100 rows fill a turn
  std::vector<std::uint64_t> told;
  auto outcome = add(source, Progress{[&](std::uint64_t done, std::optional<std::uint64_t>) {
                       told.push_back(done);
                     }});
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_FALSE(relay_->commit_rows.empty());
  EXPECT_EQ(relay_->commit_rows.front(), Pace::first_rows);
  std::size_t sent = 0;
  for (std::size_t i = 0; i < relay_->commit_rows.size(); ++i) {
    const std::size_t rows = relay_->commit_rows[i];
    // a slower machine only makes them shorter; the last holds what is left, however few
    EXPECT_LE(rows, Pace::first_rows);
    if (i + 1 < relay_->commit_rows.size()) {
      EXPECT_GE(rows, Pace::least_rows);
    }
    sent += rows;
  }
  EXPECT_EQ(sent, 3000u);
  EXPECT_EQ(told.size(), relay_->commit_rows.size()) << "progress after every command";
  EXPECT_EQ(seen("SELECT count(*) || ' ' || sum(qty) || ' ' || max(code) FROM items"),
            "3000 4498500 c999");

  // a refusal in a later, shorter command still names the file row it came from
  relay_->commit_rows.clear();
  relay_->refuse_commit = 4;
  relay_->refusal = ce::Conflict{"taken", Said("records.taken", {{"field", "Code"}}), 2};
  const ce::Invalid refused = refused_of(add(source));
  std::size_t before = 0;
  // The sizes vary from run to run, so the expected row is worked out from the commands actually
  // sent.
  for (std::size_t i = 0; i < 4; ++i) before += relay_->commit_rows[i];
  // Position 2 in the refused command is record before + 2 counted from 0, which its code carries;
  // the row told to the user counts from 1.
  const std::string row = std::to_string(before + 2 + 1);  // counted as records
  EXPECT_NE(refused.message.find("at row " + row + " of the file where Code is c" +
                                 std::to_string(before + 2)),
            std::string::npos)
      << refused.message;
  // The 3000 rows are those of the first import, which was kept.
  EXPECT_EQ(seen("SELECT count(*) FROM items"), "3000") << "the refused set left nothing";
}

TEST_F(Adding, CommandsStayWithinTheHandlersLimit) {
  CsvSource source = csv("limit.csv", 700, "[f'c{i}', i * 1000003, 'n']");
  // In bytes, and small enough that 700 rows need several commands although they are far below the
  // limit on rows.
  relay_->limit = 4096;
  Mapping m = mapping();
  // every row fits alone, so nothing stops the import though all of them would not fit
  auto stops = adding_stops(*relay_, m, feed_of(source));
  ASSERT_TRUE(stops) << stops.error().text();
  EXPECT_TRUE(stops->empty());
  auto outcome = add(source);
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_GT(relay_->commit_rows.size(), 1u);
  std::size_t sent = 0;
  for (std::size_t i = 0; i < relay_->commit_rows.size(); ++i) {
    EXPECT_LE(relay_->commit_bytes[i], 4096u) << "command " << i;
    // full: one more edit of the same shape would not have fitted
    if (i + 1 < relay_->commit_rows.size()) {
      // An edit of this shape takes less than 120 bytes, so a command this close to the limit had
      // no room for another. The last one holds what is left and is exempt.
      EXPECT_GT(relay_->commit_bytes[i], 4096u - 120) << i;
    }
    sent += relay_->commit_rows[i];
  }
  EXPECT_EQ(sent, 700u);
  EXPECT_EQ(seen("SELECT count(*) FROM items"), "700");
}

TEST_F(Adding, ARowTooBigForAnyCommandStopsBeforeAnythingIsSent) {
  CsvSource source = csv("big.csv", 40, "[f'c{i}', i, 'n']");
  Mapping m = mapping();
  // One byte less than a command with the eleventh row alone. Rows c0 to c9 are shorter, with one
  // digit less in both code and quantity, so each of them fits alone, but no two fit together.
  relay_->limit =
      json::text_size(core::Command(core::command::CommitEdit{
          Identifier("items"),
          {insert_of(m, {{Value::text("c10"), Value::integer(10), Value::text("n")}})}})) -
      1;
  auto stops = adding_stops(*relay_, m, feed_of(source));
  ASSERT_TRUE(stops) << stops.error().text();
  // The sentence gives all 40 rows of the file, and 1 as the advice, since not even one row of
  // this size fits.
  EXPECT_EQ(*stops, (std::vector<words::Sentence>{words::too_big(40, 1)}));
  relay_->words.clear();
  EXPECT_EQ(refused_of(add(source)).said, words::too_big(40, 1).said);
  // The import itself had already sent ten commands of one row when it came to c10; the set of
  // changes takes them back.
  EXPECT_EQ(relay_->commit_rows, std::vector<std::size_t>(10, 1)) << "the shorter rows fit";
  EXPECT_EQ(seen("SELECT count(*) FROM items"), "0");

  // with the local engine's lack of a limit nothing is measured and nothing stops
  EXPECT_TRUE(adding_stops(*engine_, m, feed_of(source))->empty());
  const std::vector<std::vector<Value>> none;
  relay_->limit = 1;
  // A limit of 1 byte is below even an empty command, yet without rows nothing would be sent.
  EXPECT_TRUE(adding_stops(*relay_, m, none).empty()) << "no rows, no stops";
}

TEST_F(Adding, ARefusedCommandNamesItsRowAndLeavesNothing) {
  // A record from before the import, to show that undoing takes away the new rows and leaves this
  // one.
  ok(core::command::CommitEdit{Identifier("items"),
                               {insert_of(mapping(), {{Value::text("old")}})}});
  CsvSource source = csv("refused.csv", 6000, "[f'c{i}', i, 'n']");
  // 6000 rows make commands of 5000 and 1000, and the second is refused after the first was
  // accepted.
  relay_->refuse_commit = 1;
  relay_->refusal = ce::Invalid{"'Code' is wrong", Said("records.wrong", {{"field", "Code"}}), 2};
  ce::Invalid refused = refused_of(add(source));
  // the third edit of the second command: record 5003, on file line 5004
  EXPECT_EQ(refused.message,
            "'Code' is wrong, at row 5003 of the file where Code is c5002 — nothing was added "
            "to 'Items'.");
  // Stays the position within the refused command, while the message gives the place in the file.
  EXPECT_EQ(refused.at, 2u);
  ASSERT_TRUE(refused.said);
  EXPECT_EQ(refused.said->key, "import.nothingAdded");
  // The set was closed through the handler, after the refused commit, and nothing followed it.
  EXPECT_EQ(relay_->words.back(), "end_changes");
  EXPECT_EQ(seen("SELECT group_concat(code) FROM items"), "old") << "the first command is undone";
}

TEST_F(Adding, TheEnginesOwnRefusalIsPlacedInTheFile) {
  // Python's csv quotes the line feed, so every record after the fourth begins a line later
  // than its number says; the code of the eighth is too long for its field, so the
  // conversion empties it
  CsvSource source =
      csv("long.csv", 9,
          "[f'c{i}' if i != 7 else 'far too long', i, 'two\\nlines' if i == 3 else 'n']");
  ce::Invalid refused = refused_of(add(source));
  EXPECT_EQ(refused.at, 7u);
  EXPECT_EQ(refused.message,
            "'Code' has to have a value, at row 8 of the file — nothing was added to 'Items'.")
      << "an empty value named by the refusal is not quoted";
  EXPECT_EQ(seen("SELECT count(*) FROM items"), "0");
}

// The flag is set from the progress call after the first command and is seen before the second, so
// exactly 5000 of the 12000 rows were sent. A stop is reported as a refusal, and the rows already
// sent are undone with the set.
TEST_F(Adding, AStopBetweenCommandsLeavesNothing) {
  CsvSource source = csv("stop.csv", 12000, "[f'c{i}', i, 'n']");
  std::atomic<bool> stop = false;
  Progress progress{[&](std::uint64_t, std::optional<std::uint64_t>) { stop = true; }, &stop};
  auto got = add(source, progress);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), words::refusal(words::halted()));
  EXPECT_EQ(relay_->commit_rows, (std::vector<std::size_t>{5000}));
  EXPECT_EQ(seen("SELECT count(*) FROM items"), "0");
  // An open set left behind would be the engine's state, not just this import's.
  EXPECT_FALSE(engine_->changes()) << "the set is undone, so others may go on";
}

TEST_F(Adding, NoRowsSendNothing) {
  // Never calls the sink and returns a tally with one place for each column, as a file with a
  // header alone might.
  RowFeed empty = [](std::span<const FieldType> types, const BatchSink&,
                     std::size_t) -> std::expected<Tally, ImportError> {
    return Tally(types.size());
  };
  Mapping m = mapping();
  // Once without a limit and once with one too small for any command, since the rows are measured
  // in the second case alone.
  for (std::optional<std::uint64_t> limit :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{10}}) {
    relay_->limit = limit;
    auto stops = adding_stops(*relay_, m, empty);
    ASSERT_TRUE(stops);
    EXPECT_TRUE(stops->empty());
    auto outcome = add_to_widened(*relay_, host_, m, Preview{}, empty, {});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->rows_imported, 0u);
    EXPECT_TRUE(relay_->commit_rows.empty());
  }
}

// A feed that breaks its promise is stopped at the first row, before a command is built from it.
// insert_of would take a short row without complaint, so the width has to be checked earlier.
TEST_F(Adding, ARowOfTheWrongWidthStopsIt) {
  RowFeed odd = [](std::span<const FieldType> types, const BatchSink& sink,
                   std::size_t) -> std::expected<Tally, ImportError> {
    Batch b{0, {{Value::text("a"), Value::integer(1)}}, {2}};
    // A feed has to pass on the sink's error. Returning a tally here would hide the refusal.
    if (auto r = sink(b); !r) return std::unexpected(r.error());
    return Tally(types.size());
  };
  auto got = add_to_widened(*relay_, host_, mapping(), Preview{}, odd, {});
  ASSERT_FALSE(got);
  // A plain message and not a refused command, because no command was sent.
  EXPECT_EQ(got.error(), ImportError(import_error::Message{"a row holds 2 values for 3 columns"}));
  EXPECT_TRUE(relay_->commit_rows.empty());
}

TEST_F(Adding, FieldsWidenedOutsideASetAreNamedWhenTheRowsAreRefused) {
  CsvSource source = csv("w.csv", 3, "[f'c{i}', i, 'n']");
  relay_->refuse_commit = 0;
  relay_->refusal = core::command_error::Stale{"Items", {1}};
  // Nothing is widened here. The sender is only told that it happened, and uses the name for its
  // message.
  Widening w{Identifier("code"), "Code", ft::Text{8}, ft::Text{16}, 1, {}};
  auto preview = source.preview();
  ASSERT_TRUE(preview);
  // No set of changes is open, so the widening could not be undone along with the rows, and the
  // message has to say that it stayed.
  ce::Invalid refused = refused_of(
      add_to_widened(*relay_, host_, mapping(), *preview, feed_of(source), std::span(&w, 1)));
  EXPECT_EQ(refused.message,
            "1 record in 'Items' changed since you read them — nothing was "
            "added to 'Items'. 'Code' was widened all the same, which lost "
            "nothing.");
  // Stale names records and carries no position in the command, so there is none to pass on.
  EXPECT_EQ(refused.at, std::nullopt);
}

// Updates are batched under the same limit and recorded by the same Relay as inserts, here with
// the sender used directly.
TEST_F(Adding, ChangesToRecordsGoThroughTheSameSender) {
  std::vector<core::RowEdit> inserts;
  for (int i = 0; i < 6; ++i) {
    inserts.push_back(
        insert_of(mapping(), {{Value::text("c" + std::to_string(i)), Value::integer(i)}}));
  }
  // Six inserts into an empty table, whose records the updates below address as 1 to 6.
  ok(core::command::CommitEdit{Identifier("items"), inserts});
  relay_->limit = 400;
  auto changes = OpenChanges::begin(*relay_, host_);
  ASSERT_TRUE(changes);
  EditSender sender(*relay_, host_, Identifier("items"), refusal_columns(mapping()), Progress{}, 6);
  for (std::int64_t id = 1; id <= 6; ++id) {
    core::row_edit::Update update{id, 0, {{Identifier("qty"), Value::integer(id * 10)}}};
    // The last argument is the row number reported with a refusal. There are no file values to
    // quote, so the list is empty.
    ASSERT_TRUE(sender.add(update, {}, static_cast<std::uint64_t>(id)));
  }
  // Comes before keep, so that edits still waiting in the sender go out while the set is open.
  ASSERT_TRUE(sender.finish());
  ASSERT_TRUE(changes->keep());
  EXPECT_EQ(sender.sent(), 6u);
  // The limit has to have split the six updates, or the check of the sizes below would prove
  // little.
  ASSERT_GT(relay_->commit_rows.size(), 1u);
  for (std::uint64_t bytes : relay_->commit_bytes) EXPECT_LE(bytes, 400u);
  EXPECT_EQ(seen("SELECT group_concat(qty) FROM (SELECT qty FROM items ORDER BY _id)"),
            "10,20,30,40,50,60");
}

TEST_F(Adding, WideningsAreCheckedThenMadeAndUndoneWithTheSet) {
  // Asks the engine directly, so the lookups do not show up among the Relay's words compared
  // below.
  auto type_of = [&](std::string_view field) {
    auto table = describe(*engine_, host_, Identifier("items"));
    EXPECT_TRUE(table) << table.error().text();
    return table ? table->field(Identifier(std::string(field)))->field_type : FieldType{};
  };
  const Widening widenings[] = {
      {Identifier("code"), "Code", ft::Text{8}, ft::Text{16}, 1, {}},
      {Identifier("qty"), "Qty", ft::Integer{}, ft::Decimal{2}, 1, {}},
  };
  {
    // The set ends with this block and is not kept, which is what puts the old types back.
    auto changes = OpenChanges::begin(*relay_, host_);
    ASSERT_TRUE(changes);
    ASSERT_TRUE(apply_widenings(*relay_, host_, Identifier("items"), widenings));
    EXPECT_EQ(type_of("code"), FieldType(ft::Text{16}));
    EXPECT_EQ(type_of("qty"), FieldType(ft::Decimal{2}));
    // Each widening is checked and made before the next is checked, not all checks first.
    EXPECT_EQ(relay_->words,
              (std::vector<std::string>{"begin_changes", "check_field_type", "change_field_type",
                                        "check_field_type", "change_field_type"}));
  }
  EXPECT_EQ(type_of("code"), FieldType(ft::Text{8})) << "undone with the set";

  // a refused check stops at that widening, before its change is sent
  core::schema_changes::TypeChange report;
  // Three values would be lost, so the change must not be sent, even though the check itself was
  // answered.
  report.field = "Code";
  report.lost = 3;
  relay_->checked = report;
  // Leaves the list empty, so the later expectation speaks of this call alone.
  relay_->words.clear();
  auto lost = apply_widenings(*relay_, host_, Identifier("items"), widenings);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(),
            words::refusal(words::widen_refused("Code", ft::Text{16},
                                                words::invalid(words::would_empty("Code", 3)))));
  EXPECT_EQ(lost.error().text(),
            "'Code' could not be widened to hold text of up to 16 "
            "characters: 3 values already in 'Code' would be left empty");
  EXPECT_TRUE(relay_->words.empty()) << "the canned check never reached the engine";

  // With nothing lost, the reason given in blocked is what refuses the widening, and its Said is
  // carried along with the text.
  report.lost = 0;
  report.blocked = "a formula reads it";
  report.blocked_said = Said("schema.readByFormula");
  relay_->checked = report;
  auto blocked = apply_widenings(*relay_, host_, Identifier("items"), widenings);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            words::refusal(words::widen_refused(
                "Code", ft::Text{16},
                CommandError::invalid("a formula reads it", Said("schema.readByFormula")))));

  // the handler's own refusal of the check, here for a field that is not there
  relay_->checked.reset();
  const Widening gone[] = {{Identifier("gone"), "gone", ft::Text{8}, ft::Text{16}, 1, {}}};
  auto missing = apply_widenings(*relay_, host_, Identifier("items"), gone);
  ASSERT_FALSE(missing);
  // Compares the beginning only, as the rest is the engine's wording.
  EXPECT_NE(missing.error().text().find("'gone' could not be widened to hold text of up to 16 "
                                        "characters: "),
            std::string::npos)
      << missing.error().text();
}

// A new table is made, retyped and filled inside one set of changes; a refusal undoes all.
TEST_F(Adding, ANewTableThatFailsLeavesNoTable) {
  CsvSource source =
      csv("new.csv", 5004, "[f'c{i}', i if i != 4 else 'four', 'n']", "['Code', 'Amount', 'Note']");
  auto preview = source.preview();
  ASSERT_TRUE(preview);
  ImportPlan plan = preview->plan();
  plan.table_name = "Fresh";
  // Amount becomes a whole number against the text 'four' in the fifth record, which is then
  // emptied and not a reason to stop.
  plan.fields[1].field_type = ft::Integer{};
  // Creates and retypes the table through the Relay inside whichever set is open, and is called
  // once for the failing import and once for the good one.
  auto make = [&]() -> std::optional<core::TableDef> {
    auto made = relay_->execute(host_, core::command::CreateTable{"Fresh", new_fields(plan)});
    EXPECT_TRUE(made) << made.error().text();
    if (!made) return std::nullopt;
    core::TableDef def = made->get_if<core::response::Table>()->data;
    // a type change works inside the set too
    auto changed = relay_->execute(
        host_,
        core::command::ChangeFieldType{def.ident, def.fields[2].ident, ft::Memo{}, {}, false});
    EXPECT_TRUE(changed) << changed.error().text();
    // Keeps the plan in step with the change just made, as the plan goes on to the import together
    // with the table.
    plan.fields[2].field_type = ft::Memo{};
    return def;
  };

  // 5004 rows make commands of 5000 and 4. Position 3 of the second is record 5003 from 0, so row
  // 5004 with code c5003.
  relay_->refuse_commit = 1;
  relay_->refusal = ce::Conflict{"taken", Said("records.taken", {{"field", "Code"}}), 3};
  {
    auto changes = OpenChanges::begin(*relay_, host_);
    ASSERT_TRUE(changes) << changes.error().text();
    auto made = make();
    ASSERT_TRUE(made);
    ce::Invalid refused =
        refused_of(add_to_new(*relay_, host_, *made, plan, *preview, feed_of(source)));
    EXPECT_EQ(refused.message,
              "taken, at row 5004 of the file where Code is c5003 — nothing was "
              "imported, and 'Fresh' was not kept.");
    EXPECT_EQ(refused.at, 3u);
  }  // dropped unkept: undone
  // Looked up in the table that lists tables, since asking for 'Fresh' itself would only give an
  // error.
  EXPECT_EQ(seen("SELECT count(*) FROM _sys_table_meta WHERE display_name = 'Fresh'"), "0");
  // The table went with the set of changes and not by a command of its own.
  EXPECT_EQ(std::count(relay_->words.begin(), relay_->words.end(), "drop_table"), 0);

  relay_->refuse_commit.reset();
  // Numbering and sizes start again, so the expectation below covers the second import alone.
  relay_->commit_rows.clear();
  auto changes = OpenChanges::begin(*relay_, host_);
  ASSERT_TRUE(changes);
  // Creating 'Fresh' a second time works because the first one was undone together with its name.
  auto made = make();
  ASSERT_TRUE(made);
  auto outcome = add_to_new(*relay_, host_, *made, plan, *preview, feed_of(source));
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(changes->keep());
  EXPECT_EQ(relay_->commit_rows, (std::vector<std::size_t>{5000, 4}));
  EXPECT_EQ(outcome->table, "Fresh");
  EXPECT_EQ(outcome->rows_imported, 5004u);
  EXPECT_EQ(outcome->emptied, (std::vector<std::uint64_t>{0, 1, 0})) << "'four' is no number";
  // Uses the identifier the engine gave the table, quoted, and not the display name.
  EXPECT_EQ(seen("SELECT count(*) FROM " + made->ident.quoted()), "5004");
}

}  // namespace
}  // namespace orvan::import
