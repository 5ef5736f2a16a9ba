// Running reports through the engine, each layout checked against what the sqlite3 tool
// reads from the same file with hand-written SQL: groups, counts and totals of lists,
// crosstab cells and totals, chart figures, certificates' ids; what a caller's sight keeps
// out of every layout; hostile answers; limits refused before any figure; empty tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/json/codec.hpp"
#include "reports/labels.hpp"

namespace orvan::core {
namespace {

using testing::desk;
using testing::host;

// A value as the sqlite3 tool prints it beside ours: none as "-".
std::string printed_cell(const Value& v) {
  // Must be the same sign as the tool's -nullvalue setting, or rows with empty fields would never
  // compare equal.
  if (v.is_null()) return "-";
  // A plain number, such as an average, gets three decimals to match printf('%.3f') in the SQL.
  // Other values are rendered as they are, so an amount keeps its two decimals: 775 hundredths
  // print as 7.75 for an amount but 7.750 for an average.
  if (const auto* n = v.get_if<Value::Number>()) return fmt::format("{:.3f}", n->value);
  return v.render();
}

class ReportRuns : public testing::EngineFile {
 protected:
  // The rows are written with SQL, so amounts are given as stored, in hundredths: 1250 is 12.50.
  // The seven records include a missing region, a missing qty, a missing amount and two missing
  // owners, so the layouts meet nulls in keys, in figures and in joins. Ann gets id 1 and Bob id
  // 2, which are the numbers in owner.
  void SetUp() override {
    EngineFile::SetUp();
    ok(host(), R"({"command":"create_table","args":{"display_name":"Sales","fields":[
        {"display_name":"Region","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Year","field_type":{"kind":"integer"}},
        {"display_name":"Qty","field_type":{"kind":"integer"}},
        {"display_name":"Amount","field_type":{"kind":"decimal","scale":2}},
        {"display_name":"Owner","field_type":{"kind":"integer"}}]}})");
    ok(host(), R"({"command":"create_table","args":{"display_name":"Agents","fields":[
        {"display_name":"Agent","field_type":{"kind":"text","max_len":null}}]}})");
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"Agent",
        "from":{"table":"sales","fields":["owner"]},"to":{"table":"agents","fields":["_id"]}}}})");
    sql("INSERT INTO agents (agent) VALUES ('Ann'), ('Bob')");
    sql("INSERT INTO sales (region, year, qty, amount, owner) VALUES "
        "('North', 2024, 3, 1250, 1), ('South', 2024, 5, 200, 2), ('North', 2025, 7, NULL, 2), "
        "(NULL, 2025, 1, 999, NULL), ('East', 2024, NULL, 10, 1), ('South', 2025, 2, 5, 1), "
        "('North', 2024, 4, 300, NULL)");
  }
  // A fatal check in a helper leaves the helper only; the test that called it goes on and is
  // marked as failed.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }
  // What the sqlite3 tool prints for `query` on the same file, rows joined by ";".
  std::string cli(const std::string& query) {
    // The query stands in double quotes on a shell command line, so it must hold no double quote,
    // dollar sign or backquote; text in the SQL takes single quotes. The sqlite3 tool has to be on
    // the path.
    const std::string command = "sqlite3 -readonly -separator '|' -nullvalue - '" +
                                at("e.crv").string() + "' \"" + query + "\"";
    FILE* p = popen(command.c_str(), "r");
    EXPECT_TRUE(p);
    if (!p) return "";
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The line end after the last row goes first. Otherwise it would become a ";" that the strings
    // built from our own answers do not have.
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    for (char& c : out)
      if (c == '\n') c = ';';
    return out;
  }
  // The layout and the answers are whole JSON values. The additional text goes inside the report
  // after the layout, so it begins with a comma when it is not empty.
  Answer run_report(const Caller& who, const std::string& layout, const std::string& more = "",
                    const std::string& answers = "[]", const std::string& table = "sales") {
    return run(who, R"({"command":"run_report","args":{"report":{"name":"R","table":")" + table +
                        R"(","layout":)" + layout + more + R"(},"answers":)" + answers + "}}");
  }
  // A refusal is recorded as a failure and an empty run is returned, so the test can go on
  // comparing. A test that expects a refusal has to use run_report instead.
  RunReport ran(const Caller& who, const std::string& layout, const std::string& more = "",
                const std::string& answers = "[]", const std::string& table = "sales") {
    Answer a = run_report(who, layout, more, answers, table);
    if (!a) {
      ADD_FAILURE() << layout << more << "\n  failed: " << a.error().text();
      return {};
    }
    const auto* r = a->get_if<response::Ran>();
    // The response holds the report through a pointer, so the report is copied out before the
    // answer goes away.
    return r ? *r->data : RunReport{};
  }
  // Each group as "key|count|totals…", then each row as "values…", joined by ";".
  static std::string groups(const RunReport& r) {
    // The group of North in the seven records with the five totals used below comes out as
    // "North|3|14|15.50|7.750|3|North": three records, qty 3 + 7 + 4, amounts 12.50 + 3.00, their
    // average over two records, three quantities, and the greatest region.
    std::string out;
    for (const Group& g : r.groups) {
      if (!out.empty()) out += ";";
      out += printed_cell(g.key) + "|" + std::to_string(g.count);
      for (const Figure& f : g.totals) out += "|" + printed_cell(f.value);
    }
    return out;
  }
  // The groups are run together without a mark between them, so this compares the order of the
  // rows across the report but not where a group ends. groups() covers that through the counts.
  static std::string rows(const RunReport& r) {
    std::string out;
    for (const Group& g : r.groups) {
      for (const auto& row : g.rows) {
        if (!out.empty()) out += ";";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + printed_cell(row[i]);
      }
    }
    return out;
  }
  // Joined with "|" because the tool prints the totals as the columns of a single row.
  static std::string totals(const std::vector<Figure>& figures) {
    std::string out;
    for (const Figure& f : figures) out += (out.empty() ? "" : "|") + printed_cell(f.value);
    return out;
  }
};

// The order of the five totals is tied to the order of the SQL terms in the list test; a change to
// one needs the same change to the other.
constexpr const char* list_by_region =
    R"({"layout":"list","columns":[{"field":"year"},{"field":"qty"}],"group_by":"region",)"
    R"("totals":[{"field":"qty","summary":"sum"},{"field":"amount","summary":"sum"},)"
    R"({"field":"amount","summary":"average"},{"field":"qty","summary":"count"},)"
    R"({"field":"region","summary":"greatest"}]})";

TEST_F(ReportRuns, ListsMatchTheSameSqlReadBySqlite) {
  struct Case {
    const char* what;
    std::string layout;
    std::string more;
    std::string answers;
    std::string groups_sql;
    std::string rows_sql;
    std::string totals_sql;
  };
  // Spells out what a total over nothing gives: a sum is 0 and a count is 0, but an average and a
  // greatest value are empty. East has one record without a qty, so its group reads
  // "East|1|0|0.10|0.100|0|East".
  const std::string sums =
      "coalesce(sum(qty),0), printf('%.2f', coalesce(sum(amount),0)/100.0), "
      "CASE WHEN avg(amount) IS NULL THEN '-' ELSE printf('%.3f', avg(amount)/100.0) END, "
      "count(qty), coalesce(max(region),'-')";
  // Empty regions come first, as SQLite sorts nulls before other values, and equal sort values
  // fall back to the record number. Where two questions get one answer, the second does not narrow
  // anything: year 2025 leaves three records. With 2024 and a qty of at most 4, two remain, since
  // a missing qty fails the comparison. The hostile answers match no region, so the report has no
  // groups and its totals are those of nothing, "0|0.00|-|0|-".
  const std::vector<Case> cases{
      {"grouped by a text field with five totals", list_by_region, "", "[]",
       "SELECT region, count(*), " + sums + " FROM sales GROUP BY region ORDER BY region",
       "SELECT year, qty FROM sales ORDER BY region, _id", "SELECT " + sums + " FROM sales"},
      {"sorted by a field, descending, ties by record", list_by_region,
       R"(,"sort":[{"field":"qty","descending":true}])", "[]",
       "SELECT region, count(*), " + sums + " FROM sales GROUP BY region ORDER BY region",
       "SELECT year, qty FROM sales ORDER BY region, qty DESC, _id",
       "SELECT " + sums + " FROM sales"},
      {"a question answered, another left out", list_by_region,
       R"(,"parameters":[{"ask":"From","field":"year","test":"at_least"},)"
       R"({"ask":"Region","field":"region","test":"contains"}])",
       R"([{"type":"integer","value":2025}])",
       "SELECT region, count(*), " + sums +
           " FROM sales WHERE year >= 2025 GROUP BY region ORDER BY region",
       "SELECT year, qty FROM sales WHERE year >= 2025 ORDER BY region, _id",
       "SELECT " + sums + " FROM sales WHERE year >= 2025"},
      {"a find and an answer, both applied", list_by_region,
       R"(,"records":{"records":"only","value":{"requests":[{"criteria":[)"
       R"({"field":"year","test":"is","value":{"type":"integer","value":2024}}]}]}},)"
       R"("parameters":[{"ask":"At most","field":"qty","test":"at_most"}])",
       R"([{"type":"integer","value":4}])",
       "SELECT region, count(*), " + sums +
           " FROM sales WHERE year = 2024 AND qty <= 4 GROUP BY region ORDER BY region",
       "SELECT year, qty FROM sales WHERE year = 2024 AND qty <= 4 ORDER BY region, _id",
       "SELECT " + sums + " FROM sales WHERE year = 2024 AND qty <= 4"},
      {"hostile answers are values, never SQL", list_by_region,
       R"(,"parameters":[{"ask":"Region","field":"region","test":"is"},)"
       R"({"ask":"Part","field":"region","test":"contains"}])",
       R"([{"type":"text","value":"x' OR 1=1 --"},{"type":"text","value":"%') OR ('1'='1"}])",
       "SELECT region, count(*), " + sums +
           " FROM sales WHERE region = 'x'' OR 1=1 --' GROUP BY region",
       "SELECT year, qty FROM sales WHERE region = 'x'' OR 1=1 --'",
       "SELECT " + sums + " FROM sales WHERE region = 'x'' OR 1=1 --'"},
      {"no grouping: one group of every record",
       R"({"layout":"list","columns":[{"field":"region"}],)"
       R"("totals":[{"field":"qty","summary":"least"}]})",
       "", "[]", "SELECT '-', count(*), min(qty) FROM sales",
       "SELECT region FROM sales ORDER BY _id", "SELECT min(qty) FROM sales"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunReport r = ran(host(), c.layout, c.more, c.answers);
    EXPECT_EQ(groups(r), cli(c.groups_sql));
    EXPECT_EQ(rows(r), cli(c.rows_sql));
    EXPECT_EQ(totals(r.totals), cli(c.totals_sql));
    // Counts the rows of the very query that listed them, so the find, the answers and the count
    // cannot drift apart in the test.
    EXPECT_EQ(std::to_string(r.total_rows), cli("SELECT count(*) FROM (" + c.rows_sql + ")"));
    // Nothing was cut from the listing at this size.
    EXPECT_EQ(r.listed_rows, r.total_rows);
  }
}

TEST_F(ReportRuns, TheAnswersAreOnePerQuestionAndAContainsAnswerMustBeWords) {
  const std::string questions =
      R"(,"parameters":[{"ask":"Region","field":"region","test":"contains"},)"
      R"({"ask":"Year","field":"year","test":"is"}])";
  // Three answers for two questions: the third is dropped from the answers sent back. The null
  // leaves the region open, so year 2024 alone decides and finds 4 records.
  RunReport three =
      ran(host(), list_by_region, questions,
          R"([{"type":"null"},{"type":"integer","value":2024},{"type":"integer","value":9}])");
  EXPECT_EQ(json::to_text(three.answers), R"([{"type":"null"},{"type":"integer","value":2024}])");
  EXPECT_EQ(three.total_rows, 4u);
  // No answers at all: the argument may be left out.
  Answer none = run(host(), R"({"command":"run_report","args":{"report":{"name":"R",)"
                            R"("table":"sales","layout":)" +
                                std::string(list_by_region) + questions + "}}}");
  ASSERT_TRUE(none) << none.error().text();
  // With both questions unanswered the report takes in the seven records.
  EXPECT_EQ(none->get_if<response::Ran>()->data->total_rows, 7u);
  Answer number =
      run_report(host(), list_by_region, questions, R"([{"type":"integer","value":1}])");
  ASSERT_FALSE(number);
  // The number is refused and not turned into text, and the message names the question by its own
  // wording.
  EXPECT_EQ(number.error().text(), "invalid request: the answer to 'Region' should be words");
}

TEST_F(ReportRuns, ColumnsThroughARelationshipReadTheFarRecordAndQualifyEveryName) {
  // "agent" is a field of the far table and "region" one of the report's: with the
  // selection beside a join, no bare name may be read from the wrong table.
  RunReport r =
      ran(host(),
          R"({"layout":"list","columns":[{"field":"region"},)"
          R"({"via":"Agent","field":"agent"}]})",
          R"(,"records":{"records":"only","value":{"requests":[{"criteria":[)"
          R"({"field":"_id","test":"at_most","value":{"type":"integer","value":5}}]}]}})");
  // Both tables have an _id, and the find filters on it, so it has to mean the record of the sales
  // table. The left join keeps a sale without an owner: the fourth record reads "-|-".
  EXPECT_EQ(rows(r), cli("SELECT s.region, a.agent FROM sales s LEFT JOIN agents a ON "
                         "a._id = s.owner WHERE s._id <= 5 ORDER BY s._id"));
  EXPECT_EQ(json::to_text(r.columns), R"(["region","agent"])");
}

TEST_F(ReportRuns, CrosstabCellsAndTotalsMatchTheSameGroupingReadBySqlite) {
  // One field down and one across. There are no inner levels, so the levels part stays empty and
  // the flat lines hold the whole result.
  RunReport r = ran(host(), R"({"layout":"crosstab","down":"region","across":"year",)"
                            R"("cell":{"field":"qty","summary":"sum"}})");
  ASSERT_TRUE(r.crosstab);
  const CrosstabRun& x = *r.crosstab;
  EXPECT_FALSE(x.levels);
  std::string across;
  for (const Value& v : x.across) across += (across.empty() ? "" : ";") + printed_cell(v);
  EXPECT_EQ(across, cli("SELECT DISTINCT year FROM sales ORDER BY year"));
  std::string cells;
  for (const CrosstabDown& d : x.down) {
    for (std::size_t i = 0; i < d.cells.size(); ++i) {
      // A null cell means that no record has that pair, as with East in 2025, and the SQL returns
      // no row for it. East in 2024 does have a record, only without a qty, so its cell is 0 and
      // is compared.
      if (d.cells[i].is_null()) continue;
      cells += (cells.empty() ? "" : ";") + printed_cell(d.key) + "|" + printed_cell(x.across[i]) +
               "|" + printed_cell(d.cells[i]);
    }
  }
  EXPECT_EQ(cells, cli("SELECT coalesce(region,'-'), year, coalesce(sum(qty),0) FROM sales "
                       "GROUP BY region, year ORDER BY region, year"));
  std::string row_totals;
  for (const CrosstabDown& d : x.down)
    row_totals += (row_totals.empty() ? "" : ";") + printed_cell(d.total);
  EXPECT_EQ(row_totals,
            cli("SELECT coalesce(sum(qty),0) FROM sales GROUP BY region ORDER BY region"));
  // The figures are wrapped just to reuse the joining of totals(). There are two columns, one for
  // each year: 3 + 5 + 4 = 12 in 2024 and 7 + 1 + 2 = 10 in 2025, so both sides read "12|10".
  EXPECT_EQ(totals({Figure{{}, {}, x.column_totals[0]}, Figure{{}, {}, x.column_totals[1]}}),
            cli("SELECT group_concat(t, '|') FROM (SELECT coalesce(sum(qty),0) t FROM sales "
                "GROUP BY year ORDER BY year)"));
  EXPECT_EQ(printed_cell(x.grand_total), cli("SELECT sum(qty) FROM sales"));
  EXPECT_EQ(r.total_rows, 7u);
  // A crosstab fills its own part of the run and leaves the groups of a list empty.
  EXPECT_TRUE(r.groups.empty());
}

TEST_F(ReportRuns, CrosstabSubtotalsStandAfterEachGroupAndTheFlatViewKeepsFullLines) {
  // The layout names an inner field and says nothing about subtotals, and the lines still come
  // with them.
  RunReport r = ran(host(), R"({"layout":"crosstab","down":"region","down_inner":["year"],)"
                            R"("across":"owner","cell":{"field":"qty","summary":"count"}})");
  ASSERT_TRUE(r.crosstab && r.crosstab->levels);
  std::string lines;
  // A line with both keys is a full line, and one with the region alone is the subtotal of the
  // lines before it: North,2024=2 and North,2025=1 are followed by North=3. East stays at 0
  // because the count is of quantities and its record has none.
  for (const CrosstabLine& l : r.crosstab->levels->down) {
    std::string keys;
    for (const Value& k : l.keys) keys += (keys.empty() ? "" : ",") + printed_cell(k);
    lines += (lines.empty() ? "" : ";") + keys + "=" + printed_cell(l.total);
  }
  EXPECT_EQ(lines,
            "-,2025=1;-=1;East,2024=0;East=0;North,2024=2;North,2025=1;North=3;South,2024=1;"
            "South,2025=1;South=2");
  // The flat lines carry one key, the region and year joined by a middle dot, with a dash for the
  // missing region. The subtotals are not among them, so adding up the flat lines counts nothing
  // twice.
  std::string flat;
  for (const CrosstabDown& d : r.crosstab->down)
    flat += (flat.empty() ? "" : ";") + printed_cell(d.key);
  EXPECT_EQ(flat, "— · 2025;East · 2024;North · 2024;North · 2025;South · 2024;South · 2025");
  EXPECT_EQ(r.column_fields[0].display_name, "Region · Year");
}

TEST_F(ReportRuns, ChartFiguresMatchTheSameGroupingReadBySqlite) {
  RunReport r = ran(host(), R"({"layout":"chart","kind":"bar","label":"region",)"
                            R"("cell":{"field":"amount","summary":"sum"}})");
  ASSERT_TRUE(r.chart);
  std::string got;
  // Labels and figures are two lists matched by position. The missing region is a label of its own
  // and comes first, with 9.99.
  for (std::size_t i = 0; i < r.chart->labels.size(); ++i)
    got += (got.empty() ? "" : ";") + printed_cell(r.chart->labels[i]) + "|" +
           printed_cell(r.chart->figures[i]);
  EXPECT_EQ(got, cli("SELECT region, printf('%.2f', coalesce(sum(amount),0)/100.0) FROM sales "
                     "GROUP BY region ORDER BY region"));
  // The total is asked from the records and not added up from the bars: 2764 hundredths, shown as
  // 27.64.
  EXPECT_EQ(printed_cell(r.chart->total),
            cli("SELECT printf('%.2f', sum(amount)/100.0) FROM sales"));
  EXPECT_EQ(json::to_text(r.columns), R"(["region","amount"])");
}

TEST_F(ReportRuns, CertificatesLabelsAndLettersListEveryVisibleFieldWithIds) {
  RunReport cert = ran(host(), R"({"layout":"certificate","form":{"name":"Award","items":[]}})",
                       R"(,"text_pt":14)");
  // The certificate's form has no items, yet the columns list the five fields of the table.
  EXPECT_EQ(json::to_text(cert.columns), R"(["region","year","qty","amount","owner"])");
  ASSERT_EQ(cert.groups.size(), 1u);
  std::string ids;
  for (std::int64_t id : cert.groups[0].ids) ids += (ids.empty() ? "" : ";") + std::to_string(id);
  EXPECT_EQ(ids, cli("SELECT _id FROM sales ORDER BY _id"));
  // A text size has no effect on a certificate and is removed from the report sent back, while for
  // a letter 12.5 comes back as 13.
  EXPECT_FALSE(cert.report.text_pt);
  RunReport letter =
      ran(host(), R"({"layout":"letter","text":"Dear {region}"})", R"(,"text_pt":12.5)");
  EXPECT_EQ(letter.report.text_pt, 13.0);
  // A letter carries its values in the rows and no record ids, the reverse of what the certificate
  // is checked for. The rows hold the five fields although the text names just one.
  EXPECT_TRUE(letter.groups[0].ids.empty());
  EXPECT_EQ(rows(letter), cli("SELECT region, year, qty, CASE WHEN amount IS NULL THEN '-' ELSE "
                              "printf('%.2f', amount/100.0) END, owner FROM sales ORDER BY _id"));
}

TEST(LabelSheets, RecordsFillEachSheetAcrossOrDownBeforeTheNext) {
  // Three columns and ten rows make 30 places. Across, record 34 is the fifth on the second sheet:
  // 34 - 30 = 4, row 4 / 3 = 1, column 4 % 3 = 1. Down, record 64 has 64 - 60 = 4 left on the
  // third sheet, which is row 4 in column 0. Records, sheets, rows and columns are counted from 0.
  LabelSheet sheet;
  sheet.columns = 3;
  sheet.rows = 10;
  struct Case {
    FillOrder order;
    std::uint64_t record;
    LabelPlace place;
  };
  const Case cases[] = {
      {FillOrder::across, 0, {0, 0, 0}},  {FillOrder::across, 2, {0, 0, 2}},
      {FillOrder::across, 3, {0, 1, 0}},  {FillOrder::across, 4, {0, 1, 1}},
      {FillOrder::across, 29, {0, 9, 2}}, {FillOrder::across, 30, {1, 0, 0}},
      {FillOrder::across, 34, {1, 1, 1}}, {FillOrder::down, 0, {0, 0, 0}},
      {FillOrder::down, 4, {0, 4, 0}},    {FillOrder::down, 9, {0, 9, 0}},
      {FillOrder::down, 10, {0, 0, 1}},   {FillOrder::down, 29, {0, 9, 2}},
      {FillOrder::down, 30, {1, 0, 0}},   {FillOrder::down, 64, {2, 4, 0}},
  };
  for (const auto& c : cases) {
    // The same sheet is used again with another order, so the order has to be set before each
    // placing.
    sheet.order = c.order;
    const LabelPlace got = label_place(sheet, c.record);
    EXPECT_EQ(got, c.place) << c.record << (c.order == FillOrder::down ? " down" : " across")
                            << ": sheet " << got.sheet << " row " << got.row << " column "
                            << got.column;
  }
  struct Count {
    std::uint64_t records;
    std::uint64_t sheets;
  };
  // A sheet that is begun counts as a whole one, so 31 records need 2 and 61 need 3, while no
  // records need none.
  for (const auto& c : {Count{0, 0}, Count{1, 1}, Count{30, 1}, Count{31, 2}, Count{35, 2},
                        Count{60, 2}, Count{61, 3}})
    EXPECT_EQ(label_sheets(sheet, c.records), c.sheets) << c.records;
}

// The rows of a labels run, in the report's order, placed on a 2 × 3 sheet: the sqlite3
// tool numbers the same records in the same order and places them by row and column.
TEST_F(ReportRuns, LabelsFillTheSheetInTheReportsOrder) {
  // Copies the seven first records six times over, giving 49. The limit on _id keeps each pass
  // from copying the earlier copies, which would double the table instead. The copies share two
  // years, so the sort has many ties.
  for (int i = 0; i < 6; ++i)
    sql("INSERT INTO sales (region, year, qty) SELECT region, year + 10, qty FROM sales WHERE "
        "_id <= 7");
  struct Case {
    std::string order;
    std::string row;     // the row of a record numbered n, as SQL
    std::string column;  // its column
  };
  // The same placing written as SQL for six places in two columns and three rows. Record 4 goes to
  // row 2, column 0 across, and to row 1, column 1 down.
  const Case cases[] = {{"across", "(n % 6) / 2", "n % 2"}, {"down", "n % 3", "(n % 6) / 3"}};
  for (const auto& c : cases) {
    RunReport r =
        ran(host(),
            R"({"layout":"labels","text":"{region} {year}","sheet":{"columns":2,"rows":3,)"
            R"("label_w_mm":80,"label_h_mm":30,"margin_top_mm":10,"margin_left_mm":10,)"
            R"("order":")" +
                c.order + R"("}})",
            R"(,"sort":[{"field":"year","descending":true}])");
    ASSERT_EQ(r.groups.size(), 1u);
    // Taken from the report that came back, so the places follow the sheet as the engine read it
    // and not the text sent.
    const auto& sheet = std::get<layout::Labels>(r.report.layout).sheet;
    std::string placed;
    for (std::size_t i = 0; i < r.groups[0].rows.size(); ++i) {
      const LabelPlace at = label_place(sheet, i);
      placed +=
          fmt::format("{}{}|{}|{}|{}|{}", i ? ";" : "", at.sheet, at.row, at.column,
                      printed_cell(r.groups[0].rows[i][0]), printed_cell(r.groups[0].rows[i][1]));
    }
    // Ties in year are ordered by record number in the numbering, and the labels must follow the
    // same order. The minus 1 makes the numbers start from 0, as label_place counts.
    EXPECT_EQ(placed, cli("SELECT n / 6, " + c.row + ", " + c.column +
                          ", coalesce(region, '-'), year FROM (SELECT region, year, "
                          "row_number() OVER (ORDER BY year DESC, _id) - 1 "
                          "AS n FROM sales) ORDER BY n"))
        << c.order;
    // Eight full sheets take 48 labels and the last label begins a ninth.
    EXPECT_EQ(label_sheets(sheet, r.groups[0].rows.size()), 9u) << "49 labels, 6 a sheet";
  }
}

TEST_F(ReportRuns, AnEmptyTableRunsToEmptyResultsInEveryLayout) {
  ok(host(), R"({"command":"create_table","args":{"display_name":"Empty","fields":[
      {"display_name":"Kind","field_type":{"kind":"text","max_len":null}},
      {"display_name":"Size","field_type":{"kind":"integer"}},
      {"display_name":"N","field_type":{"kind":"decimal","scale":2}}]}})");
  RunReport list =
      ran(host(),
          R"({"layout":"list","columns":[{"field":"kind"}],"group_by":"kind",)"
          R"("totals":[{"field":"n","summary":"sum"},{"field":"n","summary":"average"},)"
          R"({"field":"n","summary":"count"}]})",
          "", "[]", "empty");
  EXPECT_TRUE(list.groups.empty());
  EXPECT_EQ(list.total_rows, 0u);
  // With no records there are no groups, but the totals of the report are still given. The sum
  // keeps the scale of its field as "0.00", the average has nothing to divide by and is null, and
  // the count is 0.
  EXPECT_EQ(json::to_text(list.totals),
            R"([{"field":"n","summary":"sum","value":{"type":"decimal","value":"0.00"}},)"
            R"({"field":"n","summary":"average","value":{"type":"null"}},)"
            R"({"field":"n","summary":"count","value":{"type":"integer","value":0}}])");
  RunReport x = ran(host(),
                    R"({"layout":"crosstab","down":"kind","across":"size",)"
                    R"("cell":{"field":"n","summary":"count"}})",
                    "", "[]", "empty");
  // The headings are empty and so are the column totals, while the grand total is present as a
  // count of 0.
  EXPECT_EQ(
      json::to_text(*x.crosstab),
      R"({"across":[],"down":[],"column_totals":[],"grand_total":{"type":"integer","value":0},"levels":null})");
  RunReport pie = ran(host(),
                      R"({"layout":"chart","kind":"pie","label":"kind",)"
                      R"("cell":{"field":"n","summary":"sum"}})",
                      "", "[]", "empty");
  // A pie without records is not refused; it has no labels and a total of zero at the field's
  // scale.
  EXPECT_EQ(json::to_text(*pie.chart),
            R"({"labels":[],"figures":[],"total":{"type":"decimal","value":"0.00"}})");
}

TEST_F(ReportRuns, LimitsAreRefusedOnTheHeadingsAndAPieTakesNoNegativeAmount) {
  std::string values;
  // Adds 41 regions, k0 to k40, to North, South, East and the missing one, which makes 45
  // headings. The same number serves as the year, and the qty is -1 for the pie.
  for (int i = 0; i < 41; ++i) values += fmt::format("{}('k{}', {}, -1)", i ? "," : "", i, i);
  sql("INSERT INTO sales (region, year, qty) VALUES " + values);
  Answer wide = run_report(host(), R"({"layout":"crosstab","down":"year","across":"region",)"
                                   R"("cell":{"field":"qty","summary":"sum"}})");
  EXPECT_EQ(key_of(wide), "design.crosstabTooWideOne");
  // The missing region counts as a heading as well, hence 45 and not 44.
  EXPECT_EQ(wide.error().said()->params.at("count"), "45");
  Answer chart = run_report(host(), R"({"layout":"chart","kind":"bar","label":"region",)"
                                    R"("cell":{"field":"qty","summary":"sum"}})");
  ASSERT_FALSE(chart);
  EXPECT_EQ(chart.error().text(),
            "invalid request: 'Region' has 45 different values, which is too many to chart — pick "
            "a field with "
            "a handful of values, or narrow the records");
  // The find keeps the years 0 to 39, one record each. Year 40 and the first seven sales fall
  // outside it, so the negative quantities are what the pie is refused for and not the number of
  // labels.
  Answer pie = run_report(
      host(),
      R"({"layout":"chart","kind":"pie","label":"year",)"
      R"("cell":{"field":"qty","summary":"sum"}})",
      R"(,"records":{"records":"only","value":{"requests":[{"criteria":[)"
      R"({"field":"year","test":"less_than","value":{"type":"integer","value":40}}]}]}})");
  ASSERT_FALSE(pie);
  EXPECT_EQ(
      pie.error().text(),
      "invalid request: a pie cannot show a negative amount — draw this chart as bars instead");
}

// Finds and reports are refused with a sentence before they reach SQLite's own limits
// (expressions 1,000 deep, 2,000 columns or ORDER BY terms, 32,766 values); up to the
// limit they run, in the deepest and widest shapes allowed.
TEST_F(ReportRuns, FindsAndReportsPastTheLimitsAreRefusedBeforeSqliteSeesThem) {
  // Writes a piece n times with commas between, so wide and deep requests need no long literals.
  auto repeated = [](std::size_t n, const std::string& piece) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + piece;
    return out;
  };
  // A range brings two values for each criterion where a plain comparison brings one, so it
  // presses harder on the limit for values. It matches the four sales of 2024.
  const std::string in_2024 =
      R"({"field":"year","test":"between","value":{"from":{"type":"integer","value":2024},)"
      R"("to":{"type":"integer","value":2024}}})";
  // Criteria within one request must hold together, so repeating the same one leaves the result at
  // four records.
  auto request = [&](std::size_t criteria) {
    return R"({"criteria":[)" + repeated(criteria, in_2024) + "]}";
  };
  // Requests of `criteria` criteria each, then `last` more requests.
  auto find = [&](std::size_t requests, std::size_t criteria, const std::string& last = "") {
    std::string all = repeated(requests, request(criteria));
    if (!last.empty()) all += (requests ? "," : "") + last;
    return R"({"requests":[)" + all + "]}";
  };
  // Hides the fixture's rows() inside this test; here the name sends a find through query_rows and
  // returns the answer.
  auto rows = [&](const std::string& f) {
    return run(host(), R"({"command":"query_rows","args":{"table":"sales","find":)" + f +
                           R"(,"sort":[],"offset":0,"limit":100}})");
  };
  // The same find goes through a report as its selection of records, which is a second way for it
  // to reach SQLite.
  auto report_of = [&](const std::string& f) {
    return run_report(host(), R"({"layout":"list","columns":[{"field":"year"}]})",
                      R"(,"records":{"records":"only","value":)" + f + "}");
  };
  const std::string column = R"({"field":"year"})";
  const std::string total = R"({"field":"qty","summary":"sum"})";
  const std::string sort = R"({"field":"qty","descending":true})";
  auto list = [&](std::size_t columns, std::size_t totals, std::size_t sorts) {
    return run_report(host(),
                      R"({"layout":"list","columns":[)" + repeated(columns, column) +
                          R"(],"group_by":"region","totals":[)" + repeated(totals, total) + "]}",
                      R"(,"sort":[)" + repeated(sorts, sort) + "]");
  };
  // Taken from the find itself, so these cases move with the limits. The 1,000 for columns, totals
  // and sort terms is written out here and has to be changed by hand.
  const std::size_t requests = Find::most_requests;
  const std::size_t criteria = Find::most_criteria;
  struct Case {
    std::string label;
    Answer answer;
    std::string key;      // empty: it runs
    std::uint64_t found;  // records found or listed when it runs
    std::string count;    // the "count" of the refusal
  };
  std::vector<Case> cases;
  // The command runs when its case is added, so the answers are already there when the loop below
  // looks at them.
  auto add = [&](std::string label, Answer a, std::string key, std::uint64_t found,
                 std::string count = "") {
    cases.push_back({std::move(label), std::move(a), std::move(key), found, std::move(count)});
  };
  add("requests just under", rows(find(requests - 1, 1)), "", 4);
  add("requests at the limit", rows(find(requests, 1)), "", 4);
  add("requests over", rows(find(requests + 1, 1)), "find.tooManyRequests", 0,
      std::to_string(requests + 1));
  add("criteria at the limit in one request", rows(find(1, criteria)), "", 4);
  // An empty request asks for nothing and so matches any record, which is why seven are found here
  // and not four.
  add("as deep as allowed: empty requests, then all the criteria",
      rows(find(0, 0, repeated(requests - 1, R"({"criteria":[]})") + "," + request(criteria))), "",
      7);
  add("criteria over in one request", rows(find(1, criteria + 1)), "find.tooManyCriteria", 0,
      std::to_string(criteria + 1));
  // Two requests with half the criteria each and one more make one too many over the whole find,
  // though no request passes the limit alone. The sum comes out right as long as the limit is an
  // even number.
  add("criteria over across requests", rows(find(2, criteria / 2, request(1))),
      "find.tooManyCriteria", 0, std::to_string(criteria + 1));
  add("a report's find at the limit", report_of(find(requests, 1)), "", 4);
  add("a report's find over", report_of(find(requests + 1, 1)), "find.tooManyRequests", 0,
      std::to_string(requests + 1));
  add("columns, totals and sort terms at the limits", list(1000, 1000, 1000), "", 7);
  // The single total keeps the rest of the report small, so the number of columns is the one thing
  // near its limit.
  add("columns just under", list(999, 1, 0), "", 7);
  add("columns over", list(1001, 1, 0), "design.reportTooManyColumns", 0, "1001");
  add("totals over", list(1, 1001, 0), "design.reportTooManyTotals", 0, "1001");
  add("sort terms over", list(1, 1, 1001), "design.reportTooManySortTerms", 0, "1001");
  add("SQLite's own column limit, far over", list(20000, 0, 0), "design.reportTooManyColumns", 0,
      "20000");
  for (const Case& c : cases) {
    if (c.key.empty()) {
      ASSERT_TRUE(c.answer) << c.label << ": " << c.answer.error().text();
      // A page and a report report their size in different places, so the kind of answer decides
      // which is read.
      if (const auto* page = c.answer->get_if<response::Rows>()) {
        EXPECT_EQ(page->data.total, c.found) << c.label;
      } else {
        const auto* ran = c.answer->get_if<response::Ran>();
        ASSERT_TRUE(ran) << c.label;
        EXPECT_EQ(ran->data->listed_rows, c.found) << c.label;
      }
      continue;
    }
    ASSERT_FALSE(c.answer) << c.label;
    EXPECT_EQ(key_of(c.answer), c.key) << c.label;
    EXPECT_EQ(c.answer.error().said()->params.at("count"), c.count) << c.label;
    // A message about SQL or about too many terms would mean that the command had got as far as
    // the database before it was refused.
    EXPECT_EQ(c.answer.error().text().find("SQL"), std::string::npos) << c.label;
    EXPECT_EQ(c.answer.error().text().find("too many terms"), std::string::npos) << c.label;
  }
}

TEST_F(ReportRuns, ACallersSightKeepsRecordsAndFieldsOutOfEveryLayout) {
  // Dee reads North's sales without their amounts, and only Ann of the agents.
  sql("INSERT INTO _sys_roles (name, is_admin) VALUES ('dee', 0)");
  // The right to read and nothing more, shared by both grants.
  const std::string read =
      R"("permissions":{"read":true,"create":false,"update":false,"delete":false})";
  ok(host(), R"({"command":"grant","args":{"role":"dee","table":"sales",)" + read +
                 R"(,"field_access":{"amount":"hidden"},"filter":"Region = \"North\""}})");
  ok(host(), R"({"command":"grant","args":{"role":"dee","table":"agents",)" + read +
                 R"(,"field_access":{},"filter":"Agent = \"Ann\""}})");
  auto dee = create_user(db(), "dee", "dee", "long enough password", "dee");
  ASSERT_TRUE(dee) << dee.error().text();
  const Caller d = desk("Dee", *dee);
  struct Case {
    const char* what;
    std::string layout;
    std::string seen;
    std::string sql;
  };
  // Dee sees sales 1, 3 and 7. The list reads "North|3|14" and the grand total of the crosstab is
  // 14. Through the relationship, the sale owned by Bob stays but loses its agent, giving
  // "3|Ann;7|-;4|-": the filter on agents is part of the join, so it empties the name and does not
  // remove the sale.
  const std::vector<Case> cases{
      {"list",
       R"({"layout":"list","columns":[{"field":"year"}],"group_by":"region",)"
       R"("totals":[{"field":"qty","summary":"sum"}]})",
       "", "SELECT 'North', count(*), coalesce(sum(qty),0) FROM sales WHERE region = 'North'"},
      {"crosstab",
       R"({"layout":"crosstab","down":"region","across":"year","cell":{"field":"qty","summary":"sum"}})",
       "", "SELECT sum(qty) FROM sales WHERE region = 'North'"},
      {"chart",
       R"({"layout":"chart","kind":"bar","label":"region","cell":{"field":"qty","summary":"count"}})",
       "", "SELECT 'North|' || count(qty) FROM sales WHERE region = 'North'"},
      {"letter", R"({"layout":"letter","text":"{region}"})", "",
       "SELECT group_concat(r, ';') FROM (SELECT region || '|' || year || '|' || qty || '|' || "
       "coalesce(owner,'-') r FROM sales WHERE region = 'North' ORDER BY _id)"},
      {"through a relationship",
       R"({"layout":"list","columns":[{"field":"qty"},{"via":"Agent","field":"agent"}]})", "",
       "SELECT group_concat(r, ';') FROM (SELECT s.qty || '|' || coalesce(a.agent,'-') r "
       "FROM sales s LEFT JOIN agents a ON a._id = s.owner AND a.agent = 'Ann' WHERE "
       "s.region = 'North' ORDER BY s._id)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = run_report(d, c.layout);
    ASSERT_TRUE(a) << a.error().text();
    const RunReport& r = *a->get_if<response::Ran>()->data;
    const std::string text = json::to_text(r);
    // The whole answer is searched as text, so a name that slips into headings, columns or keys is
    // caught as well as one in the figures. Amount is searched for with its quotes, as the name of
    // a field.
    EXPECT_EQ(text.find("South"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"amount\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Bob"), std::string::npos) << text;
    // The same three sales in each layout, whatever figures are made from them.
    EXPECT_EQ(r.total_rows, 3u);
    const std::string expected = cli(c.sql);
    // Which part of the run is filled tells the layouts apart. The list and the letter both fill
    // groups, so those are told apart by the name of the case.
    if (r.crosstab)
      EXPECT_EQ(printed_cell(r.crosstab->grand_total), expected);
    else if (r.chart)
      EXPECT_EQ(printed_cell(r.chart->labels[0]) + "|" + printed_cell(r.chart->figures[0]),
                expected);
    else if (std::string(c.what) == "list")
      EXPECT_EQ(groups(r), expected);
    else
      EXPECT_EQ(rows(r), expected);
  }
  // A hidden field is refused as one not shown to the caller, wherever the report names it:
  // nothing says it is gone, which would tell that it exists.
  for (
      const std::string& layout :
      {std::string(R"({"layout":"list","columns":[{"field":"amount"}]})"),
       std::string(
           R"({"layout":"chart","kind":"bar","label":"region","cell":{"field":"amount","summary":"sum"}})"),
       std::string(
           R"({"layout":"crosstab","down":"region","across":"year","cell":{"field":"amount","summary":"sum"}})")}) {
    // The hidden field is named as a column, as a chart figure and as a crosstab cell, and the
    // answer is the same.
    EXPECT_EQ(key_of(run_report(d, layout)), "design.reportFieldUnseen") << layout;
  }
}

TEST_F(ReportRuns, AColumnThroughATableTheCallerMayNotReadIsRefused) {
  // Cal may read sales and has no right on agents, the table at the far end of the relationship.
  const std::int64_t cal = user_with("cal", "sales", true, false, false, false);
  const Caller c = desk("Cal", cal);
  EXPECT_EQ(
      key_of(run_report(c, R"({"layout":"list","columns":[{"via":"Agent","field":"agent"}]})")),
      "denied.read");
  // A column of the sales table itself still runs, so the refusal above was for the far table.
  EXPECT_EQ(key_of(run_report(c, R"({"layout":"list","columns":[{"field":"qty"}]})")),
            "<succeeded>");
}

// Totals past the 64-bit range in every place the core sums: list totals (whole report and
// groups), chart figures and total, crosstab cells and totals of every level, worksheets
// (run_query) and summary fields. SQLite's own sum() refuses such a total, and also one
// whose running total only passes the range on the way, with "integer overflow".

constexpr const char* top = "9223372036854775807";
// Both ends are kept as digits because they are pasted into SQL text as well as turned into
// values.
constexpr const char* bottom = "-9223372036854775808";

// Sales as ReportRuns has them, and depots with summary fields over their sales.
class LargeTotals : public ReportRuns {
 protected:
  void SetUp() override {
    // The sales table has to be there before a relationship can lead to it.
    ReportRuns::SetUp();
    ok(host(), R"({"command":"create_table","args":{"display_name":"Depots","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})");
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"sold",
        "from":{"table":"depots","fields":["name"]},"to":{"table":"sales","fields":["region"]}}}})");
    for (const char* field : {"Qty", "Amount"}) {
      // The marks with an x let the piece after the field name hold a closing bracket followed by
      // a quote without ending the string there. The new fields are found again below as
      // sum_of_qty and sum_of_amount.
      ok(host(), std::string(R"({"command":"add_field","args":{"table":"depots","field":{)") +
                     R"("display_name":"Sum of )" + field + R"(","field_type":{"kind":)" +
                     (std::string(field) == "Qty" ? R"("integer"})" : R"("decimal","scale":2})") +
                     R"x(,"formula":"SUMOF(sold, )x" + field + R"x()"}}})x");
    }
    // The names match two of the regions, so each depot sums the sales of its own region.
    sql("INSERT INTO depots (name) VALUES ('North'), ('South')");
  }
  // Hides the longer form in ReportRuns, as these tests run their reports as the host without
  // additions or answers.
  RunReport ran(const std::string& layout) { return ReportRuns::ran(host(), layout); }
  // A result row holds the region first and the sum second, so the sum is read at position 1.
  QueryRun queried(const std::string& field) {
    Answer a = run(host(), R"({"command":"run_query","args":{"query":{"table":"sales",)"
                           R"("group_by":["region"],"summaries":[{"field":")" +
                               field + R"(","summary":"sum"}]}}})");
    if (!a) {
      ADD_FAILURE() << "run_query failed: " << a.error().text();
      return {};
    }
    const auto* t = a->get_if<response::Tabulated>();
    return t ? t->data : QueryRun{};
  }
  // The summary field over `field` of each depot, North then South.
  std::vector<Value> summary_fields(const std::string& field) {
    Answer a = run(host(), R"({"command":"query_rows","args":{"table":"depots","limit":10}})");
    if (!a) {
      ADD_FAILURE() << "query_rows failed: " << a.error().text();
      return {};
    }
    const RowPage& page = a->get_if<response::Rows>()->data;
    std::vector<Value> out;
    for (const Row& row : page.rows) {
      // The columns and the values of a row share their positions, so the column is found by name
      // and its position is used for the value.
      for (std::size_t i = 0; i < page.columns.size(); ++i)
        if (page.columns[i].text() == "sum_of_" + field) out.push_back(row.values.at(i));
    }
    return out;
  }
};

// Works just for digits within the 64-bit range, as stoll throws beyond it. Sums past the range
// are expected as decimals and need exact() instead.
Value whole(const std::string& digits) { return Value::integer(std::stoll(digits)); }
Value exact(const std::string& text) { return Value::decimal(text); }

TEST_F(LargeTotals, AreWorkedOutExactlyInEveryPlaceASumIsMade) {
  struct Case {
    const char* what;
    const char* field;
    std::vector<std::string> north;  // stored values, in 2024
    std::vector<std::string> south;  // in 2025
    Value north_sum, south_sum, total;
    Value north_field;  // the summary field: empty when the total leaves the range
  };
  // Twice the top is 18446744073709551614, which no 64-bit integer holds, so the expected sum is a
  // decimal. In the third case 9223372032559808512 + 4294967296 is one past the top and the -1
  // brings it back, so the result is an integer again. In the last case the range is passed in
  // hundredths: one more than the top is 92233720368547758.08.
  const std::vector<Case> cases = {
      {"past the top",
       "qty",
       {top, top},
       {"5"},
       exact("18446744073709551614"),
       whole("5"),
       exact("18446744073709551619"),
       Value::null()},
      {"past the bottom",
       "qty",
       {bottom, bottom},
       {"-1"},
       exact("-18446744073709551616"),
       whole("-1"),
       exact("-18446744073709551617"),
       Value::null()},
      // Each running total passes the top (or the bottom) on the way and comes back.
      {"back in range",
       "qty",
       {"9223372032559808512", "4294967296", "-1"},
       {bottom, "-1", "2"},
       whole(top),
       whole("-9223372036854775807"),
       whole("0"),
       whole(top)},
      {"amounts past the top",
       "amount",
       {top, "1"},
       {"-5"},
       exact("92233720368547758.08"),
       exact("-0.05"),
       exact("92233720368547758.03"),
       Value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty table, while the depots and their summary fields stay from
    // the setup.
    sql("DELETE FROM sales");
    for (const auto& [region, year, values] :
         {std::tuple{"North", 2024, c.north}, std::tuple{"South", 2025, c.south}}) {
      // One insert for each value, in the order given, so that the running total goes over the
      // edge in that order. The other numeric field is left empty.
      for (const std::string& v : values)
        sql(fmt::format("INSERT INTO sales (region, year, {}) VALUES ('{}', {}, {})", c.field,
                        region, year, v));
    }
    const std::string total = fmt::format(R"({{"field":"{}","summary":"sum"}})", c.field);

    RunReport list = ran(R"({"layout":"list","columns":[{"field":"year"}],"group_by":"region",)"
                         R"("totals":[)" +
                         total + "]}");
    ASSERT_EQ(list.groups.size(), 2u);
    // The groups follow the region, so North is first and South second in each layout below.
    EXPECT_EQ(list.groups[0].totals.at(0).value, c.north_sum) << "list group";
    EXPECT_EQ(list.groups[1].totals.at(0).value, c.south_sum) << "list group";
    EXPECT_EQ(list.totals.at(0).value, c.total) << "list total";

    RunReport chart =
        ran(R"({"layout":"chart","kind":"bar","label":"region","cell":)" + total + "}");
    ASSERT_TRUE(chart.chart);
    EXPECT_EQ(chart.chart->figures, (std::vector<Value>{c.north_sum, c.south_sum})) << "chart";
    EXPECT_EQ(chart.chart->total, c.total) << "chart total";

    RunReport crosstab =
        ran(R"({"layout":"crosstab","down":"region","across":"year","cell":)" + total + "}");
    ASSERT_TRUE(crosstab.crosstab);
    const CrosstabRun& x = *crosstab.crosstab;
    ASSERT_EQ(x.down.size(), 2u);
    // North has sales in 2024 alone and South in 2025 alone, so the other two cells are empty and
    // not 0. For the same reason the column totals equal the row totals.
    EXPECT_EQ(x.down[0].cells, (std::vector<Value>{c.north_sum, Value::null()})) << "cells";
    EXPECT_EQ(x.down[1].cells, (std::vector<Value>{Value::null(), c.south_sum})) << "cells";
    EXPECT_EQ(x.down[0].total, c.north_sum) << "row total";
    EXPECT_EQ(x.column_totals, (std::vector<Value>{c.north_sum, c.south_sum})) << "columns";
    EXPECT_EQ(x.grand_total, c.total) << "grand total";

    QueryRun q = queried(c.field);
    ASSERT_EQ(q.rows.size(), 2u);
    EXPECT_EQ(q.rows[0].at(1), c.north_sum) << "worksheet";
    EXPECT_EQ(q.rows[1].at(1), c.south_sum) << "worksheet";

    const std::vector<Value> fields = summary_fields(c.field);
    ASSERT_EQ(fields.size(), 2u);
    // A report can carry a sum past the range as a decimal, but a summary field is then empty.
    // South stays within the range in the four cases, so its field holds the sum.
    EXPECT_EQ(fields[0], c.north_field) << "summary field";
    EXPECT_EQ(fields[1], c.south_sum) << "summary field";
  }
}

// Subtotals are added up from the cells, where a cell past the range is held as its digits.
TEST_F(LargeTotals, CrosstabSubtotalsAddCellsPastTheRange) {
  // North gets the top value twice in each year, so a single cell is already past the range before
  // any subtotal is made. South gets 1 in each year to show that small sums are left as they are.
  sql("DELETE FROM sales");
  for (int year : {2024, 2025})
    sql(
        fmt::format("INSERT INTO sales (region, year, qty) VALUES ('North', {0}, {1}), "
                    "('North', {0}, {1}), ('South', {0}, 1)",
                    year, top));
  // No amount was stored, so there is one column across, the empty one, and the line totals equal
  // its cells.
  RunReport r =
      ran(R"({"layout":"crosstab","down":"region","down_inner":["year"],)"
          R"("across":"amount","subtotals":true,"cell":{"field":"qty","summary":"sum"}})");
  ASSERT_TRUE(r.crosstab && r.crosstab->levels);
  std::vector<std::string> lines;
  for (const CrosstabLine& l : r.crosstab->levels->down) lines.push_back(l.total.render());
  // Two lines of 18446744073709551614 make the subtotal 36893488147419103228, and the 2 of South
  // brings the grand total to 36893488147419103230. A floating-point sum would lose these last
  // digits.
  EXPECT_EQ(lines, (std::vector<std::string>{"18446744073709551614", "18446744073709551614",
                                             "36893488147419103228", "1", "1", "2"}));
  EXPECT_EQ(r.crosstab->grand_total, exact("36893488147419103230"));
}

}  // namespace
}  // namespace orvan::core
