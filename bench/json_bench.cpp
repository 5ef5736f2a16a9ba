// Reading, writing and counting a batch of records the size an import sends.

#include <benchmark/benchmark.h>

#include "orvan/core/json/codec.hpp"

namespace {

using orvan::json::Content;
using orvan::json::Kind;

Content batch(int rows) {
  Content edits;
  edits.kind = Kind::Array;
  for (int i = 0; i < rows; ++i) {
    Content row;
    row.kind = Kind::Object;
    Content name;
    name.kind = Kind::String;
    // JSON strings cannot hold a raw quote or line break, so each name makes the writer escape and
    // the reader undo it.
    name.text = "Person number " + std::to_string(i) + " \"quoted\"\n";
    Content age;
    age.kind = Kind::Unsigned;
    // Ages stay within 0 to 96 and repeat: row 100 gets 3.
    age.unsigned_value = static_cast<std::uint64_t>(i % 97);
    row.members.push_back({"name", name});
    row.members.push_back({"age", age});
    edits.items.push_back(row);
  }
  return edits;
}

void BM_WriteText(benchmark::State& state) {
  Content c = batch(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orvan::json::to_text(c));
}
BENCHMARK(BM_WriteText)->Arg(1000);

// Takes the same 1000 rows as BM_WriteText, so the two times compare directly.
void BM_CountText(benchmark::State& state) {
  Content c = batch(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orvan::json::text_size(c));
}
BENCHMARK(BM_CountText)->Arg(1000);

void BM_ReadText(benchmark::State& state) {
  // Built and written once before the loop, so only the reading is timed.
  std::string text = orvan::json::to_text(batch(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(orvan::json::from_text<Content>(text));
  // Set after the loop, when iterations() is the full count, to report bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Arg(1000);

}  // namespace
