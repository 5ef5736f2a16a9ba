/*
 * Checks that a web page written in pieces has the same bytes as one rendered whole, and that a
 * page on disk is replaced only when complete. A caller asks wanted which stream comes next, adds
 * its pieces, calls end_stream, and repeats until nothing is wanted; then finish closes the page.
 * PageWriter hands its bytes to a sink, Writing does the same work into a side file that is
 * renamed at the end, and Writings keeps the unfinished writing of each window under a number.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app_fixture.hpp"
#include "orvan/app/web_page/save.hpp"
#include "orvan/app/web_page/writer.hpp"
#include "orvan/app/web_page/writings.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "web_page_fixtures.hpp"

namespace orvan::app::web_page {
namespace writer_tests {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

const ForReport key{"db1", "Sales"};
const std::vector<std::string> kinds{"ssh"};

// The parts as a window sends them: each table's rows after it in parts "rows" of `cut`
// rows, and the parts `cut` at a time.
std::vector<std::vector<Part>> parts_in_pieces(const std::vector<Part>& parts, std::size_t cut) {
  std::vector<Part> flat;
  for (const Part& part : parts) {
    const auto* table = std::get_if<part::Table>(&part.is);
    if (!table) {
      flat.push_back(part);
      continue;
    }
    // The table goes first with its head and no rows. Five rows with a cut of 2 then follow as
    // parts of 2, 2 and 1, and a table without rows sends no rows part.
    flat.push_back(Part{part::Table{table->head, {}, table->numeric}});
    for (std::size_t at = 0; at < table->rows.size(); at += cut) {
      const auto from = table->rows.begin() + static_cast<std::ptrdiff_t>(at);
      const auto to = table->rows.begin() +
                      static_cast<std::ptrdiff_t>(std::min(table->rows.size(), at + cut));
      flat.push_back(Part{part::Rows{{from, to}}});
    }
  }
  std::vector<std::vector<Part>> pieces;
  // This second cut ignores where tables begin, so a table and its rows can land in different
  // pieces and the writer has to keep the table open between calls.
  for (std::size_t at = 0; at < flat.size(); at += cut)
    pieces.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(at),
                        flat.begin() + static_cast<std::ptrdiff_t>(std::min(flat.size(), at + cut)));
  return pieces;
}

// Every stream the writer asks for, in pieces of `cut`; the writing's failure, if any.
template <class Target>
std::optional<std::string> send_in_pieces(Target& target, const WebPage& page, std::size_t cut) {
  // The target decides which streams come and in what order. An empty stream still needs its
  // end_stream call, since without it the same stream would go on being wanted and this loop would
  // not finish.
  while (const auto stream = target.wanted()) {
    if (*stream == Stream::parts) {
      for (const auto& piece : parts_in_pieces(page.parts, cut)) {
        if (auto added = target.add(std::span<const Part>(piece)); !added) return "refused";
      }
    } else {
      for (std::size_t at = 0; at < page.records.size(); at += cut) {
        const std::vector<std::vector<Cell>> piece(
            page.records.begin() + static_cast<std::ptrdiff_t>(at),
            page.records.begin() + static_cast<std::ptrdiff_t>(std::min(page.records.size(), at + cut)));
        if (auto added = target.add(std::span<const std::vector<Cell>>(piece)); !added)
          return "refused";
      }
    }
    if (auto ended = target.end_stream(); !ended) return "refused";
  }
  return std::nullopt;
}

std::optional<Template> layout_of(const fixtures::Fixture& f) {
  if (!f.layout) return std::nullopt;
  // A layout that cannot be read throws here, so each fixture's layout has to fit its own fields.
  return Template::read(*f.layout, f.page.fields).value();
}

TEST(PageWriter, WritesTheBytesTheWholePageWroteHoweverThePiecesAreCut) {
  for (const fixtures::Fixture& f : fixtures::all()) {
    const std::string golden = read_file(fs::path(ORVAN_WEB_PAGES_DIR) / (f.name + ".html"));
    ASSERT_FALSE(golden.empty()) << f.name;
    auto whole = render(f.page, f.layout ? std::optional<std::string_view>(*f.layout) : std::nullopt, kinds);
    ASSERT_TRUE(whole) << f.name;
    EXPECT_EQ(*whole, golden) << f.name;
    // A cut of 1 sends every part and row alone; 1000 keeps a table of up to 1000 rows in one rows
    // part.
    for (std::size_t cut : {1, 2, 3, 1000}) {
      std::string out;
      // The empty error code tells the writer that the sink took the bytes.
      PageWriter writer(head_of(f.page), layout_of(f), kinds, [&out](std::string_view bytes) {
        out += bytes;
        return std::error_code{};
      });
      ASSERT_EQ(send_in_pieces(writer, f.page, cut), std::nullopt) << f.name << " by " << cut;
      ASSERT_TRUE(writer.finish()) << f.name;
      EXPECT_EQ(out, golden) << f.name << " by " << cut;
      EXPECT_EQ(writer.bytes(), golden.size()) << f.name;
    }
  }
}

TEST(PageWriter, HandsTheSinkThePageAsItIsMadeNotAllAtTheEnd) {
  WebPage page = fixtures::list_page();
  auto& table = std::get<part::Table>(page.parts[1].is);
  while (table.rows.size() < 20000) table.rows.push_back(table.rows[1]);
  std::vector<std::size_t> handed;
  std::string out;
  PageWriter writer(head_of(page), std::nullopt, kinds, [&](std::string_view bytes) {
    handed.push_back(bytes.size());
    out += bytes;
    return std::error_code{};
  });
  // The cut applies to parts as well as rows, so one add can carry 100 parts of 100 rows, about
  // 1.4 MB. The sizes checked below hold only if the writer hands bytes on during an add, not just
  // between adds.
  ASSERT_EQ(send_in_pieces(writer, page, 100), std::nullopt);
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(out, plain_page(page, kinds));
  // About 2.7 MB in parts of a little over 64 KiB: one piece of 100 rows is about 14 KB.
  ASSERT_GT(handed.size(), 30u);
  // The room above flush_at is for the part that crosses the mark, which may be written out before
  // the size is looked at again.
  for (std::size_t size : handed) EXPECT_LT(size, PageWriter::flush_at + 64 * 1024);
}

TEST(PageWriter, RefusesPiecesOutOfOrderWithTheirSentence) {
  const std::string prefix = "the web page's pieces came out of order: ";
  const Part rows{part::Rows{{Row{RowKind::record, {fixtures::text("x")}}}}};
  const Part heading{part::Heading{"h"}};
  const Part table{part::Table{{fixtures::text("a")}, {}, {}}};
  const std::vector<std::vector<Cell>> records{{fixtures::text("r")}};
  // The block stands before the report, so this template wants the records first and the report's
  // parts second.
  const std::string each = "<!--each record-->{{Name}}<!--end each-->{{report}}";
  struct Case {
    std::string what;
    bool with_template;
    // Gives back the result of the one call that should be refused; results of the calls leading
    // up to it are discarded.
    std::function<std::expected<void, std::string>(PageWriter&)> act;
    std::string said;
  };
  // A rows part needs its table directly before it, give or take other rows: the heading in the
  // second case closes the table. A page without a template wants only the report's parts, so a
  // single end_stream leaves it waiting for nothing.
  const std::vector<Case> cases = {
      {"rows first", false, [&](PageWriter& w) { return w.add(std::span(&rows, 1)); },
       "rows of a table came with no table before them"},
      {"rows after a heading", false,
       [&](PageWriter& w) {
         const std::vector<Part> p{table, heading, rows};
         return w.add(std::span<const Part>(p));
       },
       "rows of a table came with no table before them"},
      {"rows after the table's stream ended", true,
       [&](PageWriter& w) {
         (void)w.add(std::span<const std::vector<Cell>>(records));
         (void)w.end_stream();
         (void)w.add(std::span(&table, 1));
         (void)w.end_stream();
         return w.add(std::span(&rows, 1));
       },
       "it waited for nothing more and parts of the report came"},
      {"records for the built-in page", false,
       [&](PageWriter& w) { return w.add(std::span<const std::vector<Cell>>(records)); },
       "it waited for the report's parts and records came"},
      {"parts where records go", true, [&](PageWriter& w) { return w.add(std::span(&table, 1)); },
       "it waited for the records and parts of the report came"},
      {"the end before the report", false, [&](PageWriter& w) { return w.finish(); },
       "it waited for the report's parts and the page's end came"},
      {"an end too many", false,
       [&](PageWriter& w) {
         (void)w.end_stream();
         return w.end_stream();
       },
       "it waited for nothing more and the end of a stream came"},
  };
  for (const Case& c : cases) {
    std::optional<Template> layout;
    if (c.with_template) layout = Template::read(each, std::vector<std::string>{"Name"}).value();
    PageWriter writer(WebPage{"T", "", 0, "", {}, {"Name"}, {}}, std::move(layout), kinds,
                      [](std::string_view) { return std::error_code{}; });
    auto done = c.act(writer);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), prefix + c.said) << c.what;
  }
}

// The file calls swapped for ones that fail, and put back after.
struct FailingCalls {
  // Copied before a test swaps anything, so the destructor restores the real calls even when an
  // ASSERT leaves the test early.
  core::FileCalls saved = core::file_calls();
  ~FailingCalls() { core::file_calls() = saved; }
};
// Kept outside the test because the replacement for write captures nothing.
int writes_left = 0;

struct Writings_ : ::testing::Test {
  TempFolder dir;
  // Uses dir, so it has to be declared after it. SetUp then allows the path for this report before
  // any writing begins.
  WebPageGrants grants{dir / "data" / "web-pages.json"};
  std::string path = (dir / "out.html").string();
  void SetUp() override {
    grants.allow_page(key, path);
    write_file(path, "the old page");
  }
  std::unique_ptr<Writing> begun(const WebPage& head = fixtures::list_page()) {
    auto writing = Writing::begin(head, std::nullopt, path, grants, kinds, key);
    EXPECT_TRUE(writing) << (writing ? "" : writing.error().message);
    return writing ? std::move(*writing) : nullptr;
  }
  bool side_file_there() const { return fs::exists(dir / "out.html.part"); }
};

TEST_F(Writings_, APageInPiecesIsRenamedIntoPlaceOnlyWhenFinished) {
  const WebPage page = fixtures::list_page();
  auto writing = begun(page);
  ASSERT_TRUE(writing);
  EXPECT_EQ(writing->wanted(), Stream::parts);
  EXPECT_TRUE(side_file_there());
  ASSERT_EQ(send_in_pieces(*writing, page, 2), std::nullopt);
  // Everything has been sent by now, yet the old page stands and no save is recorded until finish.
  EXPECT_EQ(read_file(path), "the old page");
  EXPECT_FALSE(grants.saved_to(key));
  auto saved = writing->finish(grants);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read_file(path), plain_page(page, kinds));
  EXPECT_EQ(saved->bytes, plain_page(page, kinds).size());
  EXPECT_FALSE(side_file_there());
  EXPECT_EQ(grants.saved_to(key), path);
}

// Each inner block ends the life of its writing, and that is what clears the side file. The first
// piece is refused because its rows have no table; the second ends its stream properly but finish
// is never called, so it counts as dropped.
TEST_F(Writings_, ARefusedOrDroppedPageLeavesNoSideFileAndTheOldPage) {
  {
    auto writing = begun();
    auto refused = writing->apply(Piece{std::vector<Part>{Part{part::Rows{}}}, std::nullopt, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().refused, Refused::out_of_order);
    EXPECT_EQ(refused.error().path, path);
  }
  EXPECT_FALSE(side_file_there());
  {
    auto writing = begun();
    ASSERT_TRUE(writing->apply(Piece{std::vector<Part>{}, std::nullopt, true}));
  }
  EXPECT_FALSE(side_file_there());
  EXPECT_EQ(read_file(path), "the old page");
}

TEST_F(Writings_, AWriteOrRenameFailingMidwayLeavesNoSideFileAndTheOldPage) {
  WebPage page = fixtures::list_page();
  auto& table = std::get<part::Table>(page.parts[1].is);
  while (table.rows.size() < 2000) table.rows.push_back(table.rows[1]);
  FailingCalls calls;
  // With writes_left at 2, the first two calls really write and the third finds 0 and fails, as do
  // those after it. The table is grown to 2000 rows so that the page is still being sent when that
  // happens.
  core::file_calls().write = [](int fd, const void* data, size_t size) -> ssize_t {
    if (writes_left-- > 0) return ::write(fd, data, size);
    errno = ENOSPC;
    return -1;
  };
  // The third part of the page handed to the file fails, rows into the table.
  writes_left = 2;
  auto writing = begun(page);
  ASSERT_TRUE(writing);
  std::optional<WebPageRefusal> refused;
  for (const auto& piece : parts_in_pieces(page.parts, 100)) {
    auto added = writing->add(std::span<const Part>(piece));
    if (!added) {
      refused = added.error();
      break;
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->refused, Refused::write_failed);
  EXPECT_EQ(refused->message, path + " could not be written: No space left on device");
  writing.reset();
  EXPECT_FALSE(side_file_there());
  EXPECT_EQ(read_file(path), "the old page");

  // The real write comes back first, so that the rename is the only call left to fail, after the
  // whole side file has been written.
  core::file_calls() = calls.saved;
  core::file_calls().rename = [](const char*, const char*, unsigned) {
    errno = EACCES;
    return -1;
  };
  auto saved = save(page, std::nullopt, path, grants, kinds, key);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, path + " could not be written: Permission denied");
  EXPECT_FALSE(side_file_there());
  EXPECT_EQ(read_file(path), "the old page");
  EXPECT_FALSE(grants.saved_to(key));
}

// A take needs both the number and the window it was started for, and it moves the writing out, so
// a second take finds nothing until put_back. All writings here share one path, so the side file
// tells of one writing only while no other is alive.
TEST_F(Writings_, EachWindowHoldsOnePageAndOnlyItsOwnNumberTakesIt) {
  Writings writings;
  const std::uint64_t first = writings.start("main", begun());
  EXPECT_EQ(writings.take(first, "other"), nullptr);
  EXPECT_EQ(writings.take(first + 1, "main"), nullptr);
  auto taken = writings.take(first, "main");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(writings.take(first, "main"), nullptr);
  writings.put_back(first, "main", std::move(taken));
  EXPECT_TRUE(side_file_there());
  // The window begins another page: the first one goes, and its side file with it.
  const std::uint64_t second = writings.start("main", nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(writings.take(first, "main"), nullptr);
  EXPECT_FALSE(side_file_there());
  // A page put back after its window began another is dropped.
  auto third = begun();
  const std::uint64_t third_id = writings.start("w2", std::move(third));
  auto out = writings.take(third_id, "w2");
  (void)writings.start("w2", nullptr);
  // The window has moved on to another number, so the late writing is destroyed instead of
  // replacing the newer one.
  writings.put_back(third_id, "w2", std::move(out));
  EXPECT_FALSE(side_file_there());
  EXPECT_EQ(not_writing(9).message, "no web page is being written under the number 9 in this window");
}

// A row without a kind reads as a record and a missing end reads as false, but a rows part without
// its rows is refused. When nothing more is wanted, the answer says null outright, so the field is
// present either way.
TEST(WebPagePieces, ReadAndWrittenAsTheWindowSendsThem) {
  auto piece = json::from_text<Piece>(
      R"({"parts":[{"part":"rows","rows":[{"cells":[{"text":"a"}]}]}],"end":true})");
  ASSERT_TRUE(piece) << piece.error().message;
  EXPECT_EQ(*piece, (Piece{std::vector<Part>{Part{part::Rows{{Row{RowKind::record, {fixtures::text("a")}}}}}},
                           std::nullopt, true}));
  auto records = json::from_text<Piece>(R"({"records":[[{"text":"r","link":"https://x"}]]})");
  ASSERT_TRUE(records);
  EXPECT_FALSE(records->end);
  EXPECT_EQ(records->records->at(0).at(0).link, "https://x");
  EXPECT_FALSE(json::from_text<Piece>(R"({"parts":[{"part":"rows"}]})"));
  EXPECT_EQ(json::to_text(Begun{3, Stream::records}), R"({"writing":3,"want":"records"})");
  EXPECT_EQ(json::to_text(Going{std::nullopt}), R"({"want":null})");
}

}  // namespace writer_tests
}  // namespace orvan::app::web_page
