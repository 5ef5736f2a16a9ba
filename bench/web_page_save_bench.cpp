// A list report of 20,000 rows run and saved as the built-in web page, each save in a child
// process of its own so its peak memory is its own, beside python3 reading the same rows
// from the same file and writing them as an escaped HTML table. The page's cells reach the
// writer as the window sends them: JSON text read into a tree and from it into records,
// either the whole page in one call or pieces of 500 rows.
//
//   orvan_web_page_save_bench [--benchmark_…]

#include <benchmark/benchmark.h>
#include <spawn.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_file.hpp"
#include "child_run.hpp"
#include "orvan/app/web_page/save.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/reports/run_report.hpp"
#include "orvan/core/users/sight.hpp"

namespace {

namespace fs = std::filesystem;
namespace wp = orvan::app::web_page;
using namespace orvan::core;

// The SQL that fills the table and the LIMIT in the Python script spell out the same 20000, so the
// three change together. run_it aborts when the report lists another number of rows.
constexpr std::int64_t rows = 20000;
// With 20,000 rows, this makes 40 pieces for each stream the writer asks for.
constexpr std::size_t piece_rows = 500;

// The order of the fields matters: list_report, the numeric flags in table_head and the Python
// SELECT repeat it, and cell_of finds the site by its position, 2.
TableDef people_table() {
  return orvan::bench::table_of(
      "people", "People",
      {orvan::bench::field("name", field_type::Text{}), orvan::bench::field("city", field_type::Text{}),
       orvan::bench::field("site", field_type::Text{}), orvan::bench::field("qty", field_type::Integer{}),
       orvan::bench::field("amount", field_type::Decimal{2}), orvan::bench::field("note", field_type::Text{})});
}

struct People : orvan::bench::ScratchFile {
  People() : ScratchFile("people.crv", people_table()) {
    // The recursion runs i from 0 to 19999. For i = 100 the row is 'Person 100 & <Co>', 'City "3"'
    // (100 % 97), the address ending in 100, qty 0 (100 % 50), amount 3700 and "O'Neil wrote 700
    // lines", so the texts hold ampersands, angle brackets and both kinds of quote.
    auto filled = db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 20000) "
        "INSERT INTO people (name, city, site, qty, amount, note) SELECT 'Person ' || i || ' & <Co>', "
        "'City \"' || (i % 97) || '\"', 'https://example.org/p/' || i, i % 50, (i * 37) % 100000, "
        "'O''Neil wrote ' || (i * 7) || ' lines' FROM n");
    if (!filled) std::abort();
    // The parent lets go of its database here, before any child opens the file by its path.
    db.reset();
  }
};

// The file is filled on the first call, which only the benchmarks make. A child started to save a
// page gets the file's path as an argument and never fills one itself.
People& people() {
  static People p;
  return p;
}

Report list_report() {
  Report r;
  r.name = "Bench";
  r.table = Identifier("people");
  layout::List list;
  for (const char* f : {"name", "city", "site", "qty", "amount", "note"})
    list.columns.push_back(Column{std::nullopt, Identifier(f), {}, 1});
  r.layout = std::move(list);
  return r;
}

wp::Cell cell_of(const Value& value, std::size_t column) {
  std::string text = value.render();
  std::optional<std::string> link;
  // The link is copied from the text before the text is moved into the cell; the other way round
  // it would be empty.
  if (column == 2) link = text;
  return wp::Cell{std::move(text), std::move(link), 1};
}

std::vector<wp::Cell> cells_of(const std::vector<Value>& row) {
  std::vector<wp::Cell> cells;
  cells.reserve(row.size());
  for (std::size_t c = 0; c < row.size(); ++c) cells.push_back(cell_of(row[c], c));
  return cells;
}

// Parts and records stay empty here: save_whole fills them in before its one call, while
// save_in_pieces begins with this head and sends them later.
wp::WebPage head_of(const RunReport& run) {
  wp::WebPage head{"Bench", "19/12/2026", run.total_rows, "en", {}, {}, {}};
  for (const Identifier& c : run.columns) head.fields.push_back(c.text());
  return head;
}

wp::part::Table table_head(const RunReport& run) {
  wp::part::Table table;
  for (const Identifier& c : run.columns) table.head.push_back({c.text(), std::nullopt, 1});
  // One flag for each column of the report, in order: qty and amount, at 3 and 4, are the numeric
  // ones.
  table.numeric = {false, false, false, true, true, false};
  return table;
}

// What crossing the window's channel does to a value: its JSON text read as a tree, and
// the tree read as the record.
template <class T>
T through_the_channel(const T& value) {
  const nlohmann::json tree = nlohmann::json::parse(orvan::json::to_text(value));
  auto read = orvan::json::from_tree<T>(tree);
  if (!read) std::abort();
  return std::move(*read);
}

// Both ways of saving run the report inside the child, so its cost is in both measurements. The
// database closes on return, and the callers work from the returned report alone.
RunReport run_it(const fs::path& file) {
  Database db = std::move(Database::open(file).value());
  auto run = run_report(db, list_report(), {}, Sight{}, {});
  if (!run || run->listed_rows != rows) std::abort();
  return std::move(*run);
}

struct Target {
  wp::WebPageGrants grants;
  wp::ForReport key{"bench", "Bench"};
  std::string path;
  explicit Target(const fs::path& dir)
      : grants(dir / "web-pages.json"), path((dir / "page.html").string()) {
    // The members are already set when this runs, so the grant is for the very key and path that
    // the save is given afterwards.
    grants.allow_page(key, path);
  }
};

// The whole page in one call: every row in the table and again among the records.
int save_whole(const fs::path& file, const fs::path& dir) {
  const RunReport run = run_it(file);
  wp::WebPage page = head_of(run);
  wp::part::Table table = table_head(run);
  for (const auto& row : run.groups.at(0).rows) {
    table.rows.push_back(wp::Row{wp::RowKind::record, cells_of(row)});
    page.records.push_back(cells_of(row));
  }
  page.parts.push_back(wp::Part{std::move(table)});
  const wp::WebPage sent = through_the_channel(page);
  // Frees the page built here before the save, so that the report and the page read back from JSON
  // are what remains, without a third copy of the rows adding to the peak.
  page = {};
  Target target(dir);
  auto saved = wp::save(sent, std::nullopt, target.path, target.grants, {}, target.key);
  return saved ? 0 : 1;
}

// The page in pieces: the head, then the rows 500 at a time, each made only when sent.
int save_in_pieces(const fs::path& file, const fs::path& dir) {
  const RunReport run = run_it(file);
  Target target(dir);
  auto writing = wp::Writing::begin(head_of(run), std::nullopt, target.path, target.grants, {},
                                    target.key);
  if (!writing) return 1;
  const auto& listed = run.groups.at(0).rows;
  // The writer decides what comes next: wanted() names a stream, and an empty answer ends the
  // loop. The rows are walked from the start for each stream, and end_stream closes it before the
  // next is asked for.
  while (const auto stream = (*writing)->wanted()) {
    // The table with its column heads goes first and holds no rows; the Rows parts sent after it
    // bring them.
    if (*stream == wp::Stream::parts) {
      const std::vector<wp::Part> first{wp::Part{table_head(run)}};
      if (!(*writing)->add(through_the_channel(first))) return 1;
    }
    for (std::size_t at = 0; at < listed.size(); at += piece_rows) {
      // The last piece stops at the end of the list: 1,200 rows would go as 500, 500 and 200.
      const std::size_t end = std::min(listed.size(), at + piece_rows);
      if (*stream == wp::Stream::parts) {
        wp::part::Rows more;
        for (std::size_t r = at; r < end; ++r)
          more.rows.push_back(wp::Row{wp::RowKind::record, cells_of(listed[r])});
        const std::vector<wp::Part> piece{wp::Part{std::move(more)}};
        if (!(*writing)->add(through_the_channel(piece))) return 1;
      } else {
        // Any stream other than parts gets plain lists of cells, without the row kind that a
        // table's rows carry.
        std::vector<std::vector<wp::Cell>> piece;
        for (std::size_t r = at; r < end; ++r) piece.push_back(cells_of(listed[r]));
        if (!(*writing)->add(through_the_channel(piece))) return 1;
      }
    }
    if (!(*writing)->end_stream()) return 1;
  }
  return (*writing)->finish(target.grants) ? 0 : 1;
}

// Under "python3 -c" the first argument after the script is sys.argv[1], so the database comes
// first and the page's path second. A null value is written as an empty cell.
constexpr const char* python_loop = R"(import html, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
with open(sys.argv[2], 'w', encoding='utf-8') as out:
    out.write('<table>\n')
    for row in con.execute('SELECT name, city, site, qty, amount, note FROM people ORDER BY rowid LIMIT 20000'):
        out.write('<tr>' + ''.join('<td>' + html.escape('' if v is None else str(v)) + '</td>' for v in row) + '</tr>\n')
    out.write('</table>\n')
)";

std::string self_path;

// The pointers in argv lead into the strings of args, which is held by value and so lives until
// the spawn is done. posix_spawnp looks up a name without a slash, such as python3, in PATH, and
// takes self_path as it is. The caller gets the pid and has to wait for the child.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  return pid;
}

void in_child(benchmark::State& state, const char* mode) {
  People& p = people();
  const fs::path dir = orvan::bench::scratch_folder("orvan-web-page-save");
  orvan::bench::timed_in_child(state, rows, [&] {
    return spawn({self_path, mode, p.file.native(), dir.native()});
  });
  // The size is read from the page the last child left, so it must come before the folder is
  // removed. file_size throws when there is no page.
  state.counters["page_mib"] = double(fs::file_size(dir / "page.html")) / (1024.0 * 1024.0);
  fs::remove_all(dir);
}

void BM_WholePageInOneCall(benchmark::State& state) { in_child(state, "--whole"); }
void BM_PageInPieces(benchmark::State& state) { in_child(state, "--pieces"); }

void BM_PythonEscapedTable(benchmark::State& state) {
  People& p = people();
  const fs::path dir = orvan::bench::scratch_folder("orvan-web-page-python");
  orvan::bench::timed_in_child(state, rows, [&] {
    return spawn({"python3", "-c", python_loop, p.file.native(), (dir / "page.html").native()});
  });
  state.counters["page_mib"] = double(fs::file_size(dir / "page.html")) / (1024.0 * 1024.0);
  fs::remove_all(dir);
}

// Manual time makes the library report the times handed to the state in place of its own clock,
// and the count of iterations is fixed at five, not chosen by the library.
BENCHMARK(BM_WholePageInOneCall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PageInPieces)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PythonEscapedTable)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  self_path = fs::canonical("/proc/self/exe").native();
  // The child modes are handled before the benchmark library starts, so a child does one save and
  // leaves with its result as the exit code. The count of 4 matches what in_child spawns: program,
  // mode, file and folder.
  if (argc == 4 && std::strcmp(argv[1], "--whole") == 0) return save_whole(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--pieces") == 0) return save_in_pieces(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
