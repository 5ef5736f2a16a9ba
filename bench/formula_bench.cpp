// Compiling formulas of growing length: the time per character stays the same from a
// few hundred characters up to the longest formula there may be, for long runs of one
// operator (the shape a formula grows long in) and for a chain of IFs whose tests grow.
// Beside each, tokenising alone, the floor every compile pays. The fitted complexity
// printed after each family should be O(N).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/formula/token.hpp"

namespace {

using namespace orvan::core;

formula::Around items() {
  formula::Around a;
  a.table.ident = Identifier("items");
  a.table.display_name = "Items";
  auto add = [&](std::string ident, std::string name, FieldType type) {
    FieldDef f;
    f.ident = Identifier(std::move(ident));
    f.display_name = std::move(name);
    f.field_type = std::move(type);
    a.table.fields.push_back(std::move(f));
  };
  add("qty", "Qty", field_type::Integer{});
  add("rate", "Rate", field_type::Number{});
  add("name", "Name", field_type::Text{});
  add("done", "Done", field_type::Boolean{});
  return a;
}

// `term` joined by `op` up to `length` characters.
std::string run_of(std::string_view term, std::string_view op, std::size_t length) {
  std::string out(term);
  while (out.size() + op.size() + term.size() <= length) out.append(op).append(term);
  return out;
}

// About forty IFs chained in their else branch, each test a sum of `length` / 40 characters.
std::string nested_ifs(std::size_t length) {
  const std::string test = run_of("Qty", " + ", length / 40) + " > 3";
  std::string out = "Name";
  while (out.size() + test.size() + 16 <= length) out = "IF(" + test + ", 'y', " + out + ")";
  return out;
}

std::string formula_for(int family, std::size_t length) {
  switch (family) {
    case 0:
      return run_of("1", "+", length);
    case 1:
      return run_of("Name", " & ", length);
    case 2:
      return run_of("Done", " and ", length);
    case 3:
      return run_of("Rate", " / ", length);
    default:
      return nested_ifs(length);
  }
}

void compile_formula(benchmark::State& state) {
  const formula::Around around = items();
  const std::string text =
      formula_for(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto c = formula::compile(text, around);
    if (!c) state.SkipWithError(c.error().message.c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void tokenise_formula(benchmark::State& state) {
  const std::string text = formula_for(0, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(formula::tokenise(text));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void lengths(benchmark::internal::Benchmark* b, int family) {
  for (std::int64_t length = 500; length <= std::int64_t(formula::max_formula_length); length *= 2)
    b->Args({family, length});
  b->Args({family, std::int64_t(formula::max_formula_length)});
  b->Complexity(benchmark::oN);
}

void sums(benchmark::internal::Benchmark* b) { lengths(b, 0); }
void joins(benchmark::internal::Benchmark* b) { lengths(b, 1); }
void tests(benchmark::internal::Benchmark* b) { lengths(b, 2); }
void ratios(benchmark::internal::Benchmark* b) { lengths(b, 3); }
void ifs(benchmark::internal::Benchmark* b) { lengths(b, 4); }

}  // namespace

BENCHMARK(tokenise_formula)->Apply(sums)->Name("tokenise/sum");
BENCHMARK(compile_formula)->Apply(sums)->Name("compile/sum");
BENCHMARK(compile_formula)->Apply(joins)->Name("compile/join");
BENCHMARK(compile_formula)->Apply(tests)->Name("compile/and");
BENCHMARK(compile_formula)->Apply(ratios)->Name("compile/division");
BENCHMARK(compile_formula)->Apply(ifs)->Name("compile/chained_ifs");
