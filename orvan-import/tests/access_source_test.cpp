// The Access source on a scripted reader: what it offers, what it warns about, what it
// refuses, and how it meets a reader whose output does not check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "orvan/import/access.hpp"
#include "access_wire.hpp"

namespace orvan::import::access {
namespace {

namespace wire = access_wire;
namespace ft = core::field_type;

// ---- a reader that plays back prepared output ----

class PlayedBack final : public ChildOutput {
 public:
  PlayedBack(std::string bytes, ChildEnd end) : bytes_(std::move(bytes)), end_(std::move(end)) {}
  // Hands out the prepared bytes in pieces no larger than the caller's buffer and moves pos_
  // along, so several calls walk through the output once. With nothing left, n is 0, and that zero
  // is what tells the caller the output has ended.
  std::expected<std::size_t, ChildFault> read(std::span<std::uint8_t> into) override {
    // The stall is tested before the copy but only fires once every byte has been handed out, so
    // the source first sees all of the prepared output and then a timeout in place of the end.
    if (stall_at_end_ && pos_ == bytes_.size()) return std::unexpected(ChildFault::timed_out);
    const std::size_t n = std::min(into.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, into.data());
    pos_ += n;
    return n;
  }
  // The argument is ignored: the prepared end is reported however the source chose to finish, even
  // when it stopped reading early.
  ChildEnd finish(bool) override { return end_; }
  bool stall_at_end_ = false;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  ChildEnd end_;
};

// What the reader plays back for each mode ("catalog", "table", "count").
// The end and the stall apply to the runs of `broken` alone.
struct Script {
  // Keyed by mode. A mode that was not filled in plays back as an empty output, not as an error.
  std::map<std::string, std::string> output;
  // A clean exit, so a script that sets only output describes a reader that worked.
  ChildEnd end{true, "exit status: 0"};
  bool stall = false;
  // With the default the catalog run stays clean, so open succeeds and the trouble appears when
  // the table is read. A test about the catalog itself has to change this.
  std::string broken = "table";
};

class Scripted final : public ChildRunner {
 public:
  explicit Scripted(Script s) : script_(std::move(s)) {}
  std::expected<std::unique_ptr<ChildOutput>, std::string> start(
      const std::string&, const std::vector<std::string>& args, const ChildLimits&) override {
    // Recorded before anything else, so a test can ask which modes were run and in what order. The
    // first argument is the mode.
    calls.push_back(args);
    const bool broken = args.at(0) == script_.broken;
    // operator[] adds an empty string for a mode the script does not name, which then plays back
    // as a reader that says nothing. Runs other than the broken one get a clean end whatever the
    // script holds.
    auto out = std::make_unique<PlayedBack>(
        script_.output[args.at(0)], broken ? script_.end : ChildEnd{true, "exit status: 0"});
    out->stall_at_end_ = broken && script_.stall;
    return out;
  }
  std::vector<std::vector<std::string>> calls;

 private:
  Script script_;
};

// Gives 9 bytes: one for the kind, four for the payload's length, and the four of the number.
// with_table relies on that size.
std::string version_frame(std::uint32_t v) {
  wire::Writer w;
  w.u32(v);
  return w.frame(wire::Kind::version);
}

// Builds a whole catalog run: the version, one frame for each entry in the order given, then a
// closing frame with an empty payload. The fields go out as type, flags, name, and that order has
// to match what the source decodes. Nothing is sorted or dropped here, so both remain the source's
// work.
std::string catalog(std::uint32_t version, const std::vector<Entry>& entries) {
  std::string out = version_frame(version);
  for (const auto& e : entries) {
    wire::Writer w;
    w.i32(e.type);
    w.u32(e.flags);
    w.text(e.name);
    out += w.frame(wire::Kind::entry);
  }
  wire::Writer w;
  return out + w.frame(wire::Kind::entries_end);
}

// The number of columns precedes them, written in 16 bits. The declared row count is passed
// separately from any rows, so a test can make the two disagree.
std::string table_frame(std::uint32_t declared, const std::vector<ColumnDef>& defs) {
  wire::Writer w;
  w.u32(declared);
  w.u16(static_cast<std::uint16_t>(defs.size()));
  for (const auto& d : defs) {
    w.text(d.name);
    w.u16(d.type);
    w.u32(d.length);
    w.u8(d.precision);
    w.u8(d.scale);
    w.u8(d.auto_increment);
  }
  return w.frame(wire::Kind::table);
}

// Writes each value as a tag byte followed by its payload. The row does not state how many values
// it holds, so the source has to hold it against the table's columns; the cases with too many and
// too few values depend on this. A null is its tag alone, and a binary value is only its size in
// bytes, without the content.
std::string row_frame(const std::vector<Stored>& values) {
  wire::Writer w;
  for (const auto& v : values) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, stored::Null>) w.u8(0);
          if constexpr (std::is_same_v<T, stored::YesNo>) w.u8(1), w.u8(x.value);
          if constexpr (std::is_same_v<T, stored::Whole>) w.u8(2), w.i64(x.value);
          if constexpr (std::is_same_v<T, stored::Real>) w.u8(3), w.f64(x.value);
          if constexpr (std::is_same_v<T, stored::Decimal>) w.u8(4), w.text(x.text);
          if constexpr (std::is_same_v<T, stored::DateTime>) w.u8(5), w.f64(x.days);
          if constexpr (std::is_same_v<T, stored::Text>) w.u8(6), w.text(x.text);
          if constexpr (std::is_same_v<T, stored::Binary>) w.u8(7), w.u64(x.bytes);
          if constexpr (std::is_same_v<T, stored::Extended>) w.u8(8), w.text(x.text);
        },
        v);
  }
  return w.frame(wire::Kind::row);
}

// The first number is the count of rows the reader says it sent, which the source compares with
// the rows it received. The second counts rows the reader came across but could not decode.
std::string end_frame(std::uint64_t decoded, std::uint64_t undecoded) {
  wire::Writer w;
  w.u64(decoded);
  w.u64(undecoded);
  return w.frame(wire::Kind::end);
}

// declared is the count stored with the table and need not match rows.size(). undecoded rows exist
// only as a number, since there is nothing to play back for them.
struct FakeTable {
  std::vector<ColumnDef> defs;
  std::vector<std::vector<Stored>> rows;
  std::uint32_t declared = 0;
  std::uint64_t undecoded = 0;
};

// Without rows this is the output of a counting run: the same version and table frames, and an end
// frame that still states the number of rows although none were sent.
std::string table_output(const FakeTable& t, bool with_rows) {
  std::string out = version_frame(3) + table_frame(t.declared, t.defs);
  if (with_rows)
    for (const auto& r : t.rows) out += row_frame(r);
  return out + end_frame(t.rows.size(), t.undecoded);
}

// Gives each test a file on disk and a source whose reader is scripted. What the source learns
// about tables comes from the Script, not from the bytes of that file.
class AccessScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time, in separate
    // processes, out of each other's directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvan-access-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "data.accdb";
    // The file has to exist, because the source refuses an absent one before it starts the reader.
    // The scripted runner ignores the path it is given.
    std::ofstream(file_) << std::string(8192, '\0');
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Keeps a share of the runner, so a test can look at its calls after the source has taken the
  // Reader. A second call replaces runner_, and from then on calls belongs to the newer source.
  Reader reader(Script s) {
    runner_ = std::make_shared<Scripted>(std::move(s));
    return Reader{"orvan-access-reader", ChildLimits{}, runner_};
  }
  // Prepares all three modes from one table, so that the preview, the counting pass and the
  // reading of rows tell the same story. The same output is played whichever table is asked for,
  // so extra entries change the catalog and not the rows.
  Reader with_table(const FakeTable& t, std::uint32_t version = 3,
                    std::vector<Entry> entries = {{"T", 1, 0}}) {
    Script s;
    s.output["catalog"] = catalog(version, entries);
    s.output["table"] = table_output(t, true);
    s.output["count"] = table_output(t, false);
    if (version == 0) {
      // The version frame of the table run tells nothing the source uses.
      s.output["table"].replace(0, 9, version_frame(0));
    }
    return reader(std::move(s));
  }
  std::string path() const { return file_.string(); }

  std::filesystem::path dir_, file_;
  std::shared_ptr<Scripted> runner_;
};

std::string error_text(const ImportError& e) { return e.text(); }

// A table is left out for its name (MSys or a leading ~) or for its flags, each being enough
// alone: MSysCompactError has no flags set, and f_12_Data has an ordinary name. Type 5 appears in
// neither list, and type 6 goes to linked() under similar rules, so '~Linked' and 'Hidden link'
// are absent there.
TEST_F(AccessScripted, OffersLocalTablesSortedWithoutCaseAndHidesSystemAndTemporaryOnes) {
  const std::vector<Entry> entries = {
      {"MSysObjects", 1, 0x80000002},
      {"beta", 1, 0},
      {"Alpha", 1, 0},
      {"~TMP1", 1, 0},
      {"alpha", 1, 0},
      {"f_12_Data", 1, 0x80000000},
      {"MSysCompactError", 1, 0},
      {"Query1", 5, 0},
      {"Linked B", 6, 0},
      {"linked a", 6, 0},
      {"~Linked", 6, 0},
      {"Hidden link", 6, 2},
  };
  Script s;
  s.output["catalog"] = catalog(3, entries);
  auto src = AccessSource::open(file_, reader(s));
  ASSERT_TRUE(src) << error_text(src.error());
  // Sorting by bytes would put 'beta' after both spellings of alpha as well; it is the linked list
  // below, with 'linked a' before 'Linked B', that needs case to be ignored.
  EXPECT_EQ(src->tables(), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(src->linked(), (std::vector<std::string>{"linked a", "Linked B"}));
  EXPECT_EQ(src->version(), 3u);
}

// Opening fails when the catalog leaves nothing to offer. The linked tables are named in sorted
// order, 'A' before 'B' although the catalog lists B first, and without any the sentence just
// ends.
TEST_F(AccessScripted, AFileWithoutTablesOfItsOwnIsRefusedNamingItsLinkedTables) {
  struct Case {
    std::vector<Entry> entries;
    std::string tail;
  };
  const Case cases[] = {
      {{{"MSysObjects", 1, 0x80000002}, {"MSysACEs", 1, 0}, {"~TMP1", 1, 0}}, "."},
      {{{"B", 6, 0}, {"A", 6, 0}, {"MSysDb", 1, 0}},
       " — 'A' and 'B' are linked tables, whose records are in another file."},
  };
  for (const auto& c : cases) {
    Script s;
    s.output["catalog"] = catalog(3, c.entries);
    auto src = AccessSource::open(file_, reader(s));
    ASSERT_FALSE(src);
    EXPECT_EQ(error_text(src.error()), path() + " holds no tables of its own" + c.tail);
  }
}

// Six columns go in and four come out: Photo and Doc cannot be imported. Fields, samples and the
// types given to rows_as are all counted over those four, so Rate is at index 2 and Paid at index
// 3.
TEST_F(AccessScripted, PreviewWarnsAboutBinaryColumnsDecimalsAndLinkedTablesInOrder) {
  FakeTable t;
  t.defs = {{"ID", 0x04, 4, 0, 0, true},    {"Photo", 0x0b, 0, 0, 0, false},
            {" ", 0x0a, 20, 0, 0, false},   {"Rate", 0x10, 17, 18, 12, false},
            {"Doc", 0x09, 10, 0, 0, false}, {"Paid", 0x08, 8, 0, 0, false}};
  t.rows = {{stored::Whole{1}, stored::Binary{5000}, stored::Text{"x"},
             stored::Decimal{"1.123456789012"}, stored::Binary{3}, stored::DateTime{45000.0}},
            {stored::Whole{2}, stored::Null{}, stored::Null{}, stored::Null{}, stored::Null{},
             stored::DateTime{45001.5}}};
  t.declared = 2;
  auto src = AccessSource::open(file_, with_table(t, 3, {{"T", 1, 0}, {"Far", 6, 0}}));
  ASSERT_TRUE(src);
  auto p = src->preview(5);
  ASSERT_TRUE(p) << error_text(p.error());
  // The order is part of the check: first the columns left out, gathered into one sentence, then
  // the column whose type changed, then the linked table.
  EXPECT_EQ(words::messages_of(p->warnings),
            (std::vector<std::string>{
                "'Photo' and 'Doc' hold pictures, files or other binary data, which cannot be "
                "imported, and are left out.",
                "'Rate' is a Decimal (18, 12) with more decimal places than an exact amount keeps "
                "here, so it is imported as text, unchanged.",
                "'Far' is linked: the records are in another file, which this one only points at, "
                "so it is not offered here."}));
  ASSERT_EQ(p->fields.size(), 4u);
  EXPECT_EQ(p->fields[0].source_name, "ID");
  EXPECT_EQ(p->fields[0].source_type, "AutoNumber");
  // A blank name is shown by the column's place among the imported ones.
  EXPECT_EQ(p->fields[1].source_name, "Column 2");
  EXPECT_EQ(p->fields[1].samples, (std::vector<std::string>{"x", "—"}));
  // A scale of 12 is beyond what an exact amount keeps here, so the column becomes text.
  EXPECT_EQ(p->fields[2].field_type, core::FieldType(ft::Text{64}));
  // 45000.0 is a whole day but 45001.5 has a time of day, so the column has to hold both parts.
  EXPECT_EQ(p->fields[3].field_type, core::FieldType(ft::Timestamp{}));
  // A sample shows a midnight value as the bare date, whereas the imported value further down is
  // written out with 00:00:00.
  EXPECT_EQ(p->fields[3].samples, (std::vector<std::string>{"2023-03-15", "2023-03-16 12:00:00"}));
  EXPECT_EQ(p->rows, 2u);
  EXPECT_EQ(p->encoding, "UTF-16");
  EXPECT_EQ(p->parts, (std::vector<std::string>{"T"}));
  EXPECT_EQ(p->part, "T");
  EXPECT_EQ(p->suggested_name, "T");

  // The import planned for the other columns works.
  auto rows = src->rows_as(
      std::vector<core::FieldType>{ft::Integer{}, ft::Text{64}, ft::Text{64}, ft::Timestamp{}});
  ASSERT_TRUE(rows) << error_text(rows.error());
  ASSERT_EQ(rows->rows.size(), 2u);
  // All twelve decimal places arrive, as the warning promised.
  EXPECT_EQ(rows->rows[0][2], core::Value::text("1.123456789012"));
  EXPECT_EQ(rows->rows[0][3], core::Value::timestamp("2023-03-15 00:00:00"));
  // Rows have no line in a text file here, so they are numbered from 1 by their place in the
  // table.
  EXPECT_EQ(rows->lines, (std::vector<std::uint64_t>{1, 2}));
}

// Rows that cannot be decoded do not stop the preview, which shows the others with a warning, but
// they do refuse the import, since it would lose records. The refusal is the preview's sentence
// with one more added.
TEST_F(AccessScripted, RowsThatCouldNotBeDecodedAreShownInThePreviewAndRefuseTheImport) {
  struct Case {
    std::uint32_t version;
    std::uint32_t declared;
    std::string want;
  };
  const std::string later =
      "some of its rows are stored in a way the reader does not yet understand — in Access, run "
      "Compact and Repair Database, save a copy, and import that.";
  // One row decodes and two do not, so 3 were seen. A stated count of 10 is larger and is used; a
  // stated count of 1 is smaller, so the total stays 3. Version 0 gets its own advice.
  const Case cases[] = {
      // The total is the larger of the stated count and the rows seen.
      {3, 10, "2 of 10 records in 'T' could not be read; " + later},
      {3, 1, "2 of 3 records in 'T' could not be read; " + later},
      {0, 3,
       "2 of 3 records in 'T' could not be read; this is an Access 97 file, and some of its rows "
       "are stored in a way the reader does not yet understand — open it in Access and save it "
       "as an .accdb, then import that."},
  };
  for (const auto& c : cases) {
    FakeTable t;
    t.defs = {{"A", 0x04, 4, 0, 0, false}};
    t.rows = {{stored::Whole{7}}};
    t.declared = c.declared;
    t.undecoded = 2;
    auto src = AccessSource::open(file_, with_table(t, c.version));
    ASSERT_TRUE(src);
    auto p = src->preview(5);
    ASSERT_TRUE(p);
    EXPECT_EQ(words::messages_of(p->warnings), std::vector<std::string>{c.want});
    // Counts the decoded row alone, not the total named in the warning.
    EXPECT_EQ(p->rows, 1u);
    EXPECT_EQ(p->fields.at(0).samples, std::vector<std::string>{"7"});
    auto rows = src->rows_as(std::vector<core::FieldType>{ft::Integer{}});
    ASSERT_FALSE(rows);
    EXPECT_EQ(error_text(rows.error()), c.want + " Nothing was imported.");
    // Refused after the counting pass: no rows were read for it.
    EXPECT_EQ(runner_->calls.back().at(0), "count");
  }
}

// The table states 40 rows and yields 2, with none undecoded. A difference in the stated count
// alone neither warns nor refuses; undecoded rows are what do that.
TEST_F(AccessScripted, AStaleStoredRowCountIsNoRefusal) {
  FakeTable t;
  t.defs = {{"A", 0x04, 4, 0, 0, false}};
  t.rows = {{stored::Whole{1}}, {stored::Whole{2}}};
  t.declared = 40;
  auto src = AccessSource::open(file_, with_table(t));
  ASSERT_TRUE(src);
  auto p = src->preview(5);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->warnings.empty());
  auto rows = src->rows_as(std::vector<core::FieldType>{ft::Integer{}});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows.size(), 2u);
}

// Five rows in batches of two arrive as 2, 2 and 1, so the batches begin at 0, 2 and 4. A batch's
// first counts from 0, while the lines count from 1.
TEST_F(AccessScripted, RowsComeInBatchesNumberedByTheirPlace) {
  FakeTable t;
  t.defs = {{"A", 0x04, 4, 0, 0, false}, {"B", 0x0a, 10, 0, 0, false}};
  for (int i = 0; i < 5; ++i)
    t.rows.push_back({stored::Whole{i}, stored::Text{i == 3 ? "too long text" : "ok"}});
  auto src = AccessSource::open(file_, with_table(t));
  ASSERT_TRUE(src);
  std::vector<std::uint64_t> firsts, lines;
  std::size_t rows = 0;
  auto tally = src->rows_in_batches(std::vector<core::FieldType>{ft::Integer{}, ft::Text{5}}, 2,
                                    [&](Batch& b) -> std::expected<void, ImportError> {
                                      firsts.push_back(b.first);
                                      lines.insert(lines.end(), b.lines.begin(), b.lines.end());
                                      rows += b.rows.size();
                                      EXPECT_LE(b.rows.size(), 2u);
                                      return {};
                                    });
  ASSERT_TRUE(tally);
  EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 2, 4}));
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rows, 5u);
  // 'too long text' does not fit in 5 characters, so that one value is emptied and its row is
  // still delivered. The tally holds one count for each column, and the spot gives row 3 and
  // column 1, both from 0.
  EXPECT_EQ(tally->emptied, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(tally->spots, (std::vector<Spot>{{3, 1}}));
}

// Three ways the table can differ from what was planned: the chosen name is not in the catalog,
// the number of types does not match the columns, and the reader cannot find a table that the
// catalog listed.
TEST_F(AccessScripted, TheChosenTableMustStillBeThere) {
  FakeTable t;
  t.defs = {{"A", 0x04, 4, 0, 0, false}};
  auto src = AccessSource::open(file_, with_table(t, 3, {{"T", 1, 0}, {"U", 1, 0}}));
  ASSERT_TRUE(src);
  // Set after opening, so the name is checked when the preview is asked for.
  src->part = "V";
  auto p = src->preview(5);
  ASSERT_FALSE(p);
  EXPECT_EQ(error_text(p.error()),
            "There is no table called 'V' in this file; its tables are 'T' and 'U'.");
  auto wrong_count = AccessSource::open(file_, with_table(t));
  // Two types for a table of one column: refused as a changed table, and not filled up or cut to
  // fit.
  auto grew = wrong_count->rows_as(std::vector<core::FieldType>{ft::Integer{}, ft::Integer{}});
  ASSERT_FALSE(grew);
  EXPECT_EQ(grew.error(), words::refusal(words::grew(1, 2)));

  // The catalog still lists T, but the table run answers with a failure frame. Seen together, that
  // means the file changed in between, which gets a sentence of its own and not the one about
  // damage.
  Script s;
  s.output["catalog"] = catalog(3, {{"T", 1, 0}});
  wire::Writer w;
  w.u8(static_cast<std::uint8_t>(wire::Failure::no_table));
  w.text("no such table");
  s.output["table"] = version_frame(3) + w.frame(wire::Kind::failure);
  auto gone = AccessSource::open(file_, reader(s));
  auto r = gone->read();
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()),
            "The table 'T' is no longer in " + path() + "; the file changed while it was open.");
}

// However the table's output goes wrong, the user reads one sentence about a damaged file. Each
// case breaks one rule of the output, and the name is printed on failure because the expected text
// is the same for all.
TEST_F(AccessScripted, AReaderWhoseOutputDoesNotCheckMakesTheDamagedFileSentence) {
  FakeTable t;
  t.defs = {{"A", 0x04, 4, 0, 0, false}};
  t.rows = {{stored::Whole{1}}};
  const std::string good = table_output(t, true);
  const std::string head = version_frame(3) + table_frame(0, t.defs);
  // A kind byte followed by the largest length four bytes can state, with no payload behind it. It
  // has to be refused and not waited for or allocated.
  std::string too_long = head + "R";
  too_long += std::string("\xff\xff\xff\xff", 4);
  std::string bad_tag = head + row_frame({stored::Whole{1}});
  // Skips the row frame's 5 bytes of header to reach its first payload byte, the tag of its only
  // value. 42 is none of the tags that row_frame writes.
  bad_tag[head.size() + 5] = 42;
  struct Case {
    std::string name;
    std::string output;
    ChildEnd end{true, "exit status: 0"};
    bool stall = false;
  };
  // The end frame takes 21 bytes, 5 of header and two counts of 8, so cutting off 10 or 3 bytes
  // lands inside it. The whole output with a bad end is refused too: complete frames do not make
  // up for a reader that failed.
  const Case cases[] = {
      {"crashed part way", good.substr(0, good.size() - 10), {false, "signal: 11"}},
      {"crashed at the end", good, {false, "signal: 6"}},
      {"ended badly", good, {false, "exit status: 1"}},
      {"stopped answering", head, {true, "exit status: 0"}, true},
      {"unknown kind", head + "Q" + std::string(4, '\0')},
      {"frame too long", too_long},
      {"cut short", good.substr(0, good.size() - 3)},
      {"too many values", head + row_frame({stored::Whole{1}, stored::Whole{2}}) + end_frame(1, 0)},
      {"too few values", head + row_frame({}) + end_frame(1, 0)},
      {"unknown value tag", bad_tag + end_frame(1, 0)},
      {"count differs", head + row_frame({stored::Whole{1}}) + end_frame(2, 0)},
      {"rows before the table",
       version_frame(3) + row_frame({stored::Whole{1}}) + table_frame(0, t.defs)},
      {"more after the end", good + version_frame(3)},
      {"no output", ""},
  };
  for (const auto& c : cases) {
    Script s;
    // The catalog is sound and broken keeps its default, so the end and the stall reach the table
    // run alone and open has to succeed.
    s.output["catalog"] = catalog(3, {{"T", 1, 0}});
    s.output["table"] = c.output;
    s.end = c.end;
    s.stall = c.stall;
    auto broken = AccessSource::open(file_, reader(s));
    ASSERT_TRUE(broken) << c.name;
    auto r = broken->read();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(error_text(r.error()),
              "The table 'T' in " + path() +
                  " could not be read: the file appears to be damaged. In Access, run Compact and "
                  "Repair Database, save a copy, and import that.")
        << c.name;
  }
}

// Whether the reader crashes, reports a failure or says nothing, opening gives the same sentence,
// and the reader's own text does not appear in it.
TEST_F(AccessScripted, AFileWhoseCatalogCannotBeReadIsUnreadableInWords) {
  wire::Writer no_catalog;
  no_catalog.u8(static_cast<std::uint8_t>(wire::Failure::catalog));
  no_catalog.text("its catalog could not be read");
  wire::Writer not_access;
  not_access.u8(static_cast<std::uint8_t>(wire::Failure::not_access));
  not_access.text("the file is not an Access database or its header is damaged");
  const struct {
    const char* name;
    std::string output;
    ChildEnd end{true, "exit status: 1"};
  } cases[] = {
      {"the reader crashed on the catalog",
       catalog(3, {{"T", 1, 0}}).substr(0, 20),
       {false, "signal: 11"}},
      {"the reader could not read the catalog",
       version_frame(3) + no_catalog.frame(wire::Kind::failure)},
      {"the reader could not open the file", not_access.frame(wire::Kind::failure)},
      {"the reader said nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.output["catalog"] = c.output;
    s.end = c.end;
    // Moves the prepared end to the catalog run, which open waits for.
    s.broken = "catalog";
    auto src = AccessSource::open(file_, reader(s));
    ASSERT_FALSE(src);
    EXPECT_EQ(error_text(src.error()),
              "'" + file_.filename().string() +
                  "' could not be read: it is empty, damaged, or not the kind of file its "
                  "name says.");
    // The same refusal also has to carry its key and parameters, not just English text, so that it
    // can be worded elsewhere.
    const auto* refused = std::get_if<import_error::Command>(&src.error());
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(refused->error.said(), nullptr);
    EXPECT_EQ(*refused->error.said(),
              core::Said("import.fileUnreadable", {{"file", file_.filename().string()}}));
  }
}

// The scripted catalog would be accepted, so the refusal can only come from the check of the file
// itself.
TEST_F(AccessScripted, AMissingFileIsToldBeforeTheReaderStarts) {
  Script s;
  s.output["catalog"] = catalog(3, {{"T", 1, 0}});
  auto missing = AccessSource::open(dir_ / "gone.accdb", reader(s));
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()),
            (dir_ / "gone.accdb").string() + " could not be opened: no such file.");
  // No run of any mode was started.
  EXPECT_TRUE(runner_->calls.empty());
}

}  // namespace
}  // namespace orvan::import::access
