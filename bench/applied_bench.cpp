// A command applied once against the same command run plainly, through the engine on the
// same file: a commit of one record and of 100, with the person already holding as many
// keys as they may keep, so that every run also prunes one. The difference is what keeping
// the key costs: its lookup, the transaction around the step, the answer's JSON, the insert
// and the prunes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_file.hpp"
#include "orvan/core/engine/applied.hpp"
#include "orvan/core/engine/engine.hpp"

namespace {

using namespace orvan::core;
using orvan::bench::field;

struct ItemsEngine {
  orvan::bench::ScratchFile file{
      "items.crv", orvan::bench::table_of(
                       "items", "Items",
                       {field("name", field_type::Text{}), field("qty", field_type::Integer{})})};
  std::optional<Engine> engine;
  Caller caller{"Ann", 1, false, true};

  ItemsEngine() {
    // A full store of keys: each run keeps one more and lets the oldest go.
    std::string rows;
    for (std::size_t i = 0; i < applied_per_person; ++i) {
      rows += rows.empty() ? "" : ",";
      rows += "(1, 1, 'old-" + std::to_string(i) + "', 'commit_edit', '{}', unixepoch() - " +
              std::to_string(applied_per_person - i) + ")";
    }
    if (!file.db->execute("INSERT INTO _sys_applied (at_host, user_id, key, command, answer, at) "
                          "VALUES " +
                          rows))
      std::abort();
    engine.emplace(std::move(*file.db));
    file.db.reset();
  }

  static Command inserts(int n) {
    command::CommitEdit commit;
    commit.table = Identifier("items");
    for (int i = 0; i < n; ++i) {
      row_edit::Insert in;
      in.values[Identifier("name")] = Value::text("item " + std::to_string(i));
      in.values[Identifier("qty")] = Value::integer(i);
      commit.edits.push_back(std::move(in));
    }
    return commit;
  }
};

void BM_CommitPlain(benchmark::State& state) {
  ItemsEngine e;
  const Command command = ItemsEngine::inserts(int(state.range(0)));
  for (auto _ : state) {
    if (!e.engine->execute(e.caller, command)) state.SkipWithError("execute failed");
  }
}
BENCHMARK(BM_CommitPlain)->Arg(1)->Arg(100);

void BM_CommitOnce(benchmark::State& state) {
  ItemsEngine e;
  const Command command = ItemsEngine::inserts(int(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string key = "key-" + std::to_string(n++);
    if (!e.engine->execute_once(e.caller, command, key)) state.SkipWithError("execute_once failed");
  }
}
BENCHMARK(BM_CommitOnce)->Arg(1)->Arg(100);

// A retry: the stored answer read back, nothing run.
void BM_RetryAnswered(benchmark::State& state) {
  ItemsEngine e;
  const Command command = ItemsEngine::inserts(int(state.range(0)));
  if (!e.engine->execute_once(e.caller, command, "retried")) std::abort();
  for (auto _ : state) {
    if (!e.engine->execute_once(e.caller, command, "retried")) state.SkipWithError("retry failed");
  }
}
BENCHMARK(BM_RetryAnswered)->Arg(1)->Arg(100);

}  // namespace
