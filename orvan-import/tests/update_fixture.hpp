#pragma once

// A temporary database under the real engine with a table "people" (Code, Name, Qty) to
// update from files whose rows are given as texts and converted as a reader converts them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/import/typed.hpp"

namespace orvan::import::testing {

using core::Caller;
using core::Identifier;
using Rows = std::vector<std::vector<std::string>>;

// The key of the refusal's `Said`, else the error's text.
inline std::string refusal_key(const ImportError& e) {
  const auto* c = std::get_if<import_error::Command>(&e);
  return c && c->error.said() ? c->error.said()->key : e.text();
}

// The rows as a file would give them, each text converted to its column's type.
inline RowFeed feed_of(std::vector<std::vector<std::string>> rows) {
  return [rows = std::move(rows)](std::span<const core::FieldType> types, const BatchSink& sink,
                                  std::size_t batch_rows) -> std::expected<Tally, ImportError> {
    RowConverter convert({types.begin(), types.end()}, batch_rows, sink);
    for (const auto& row : rows) {
      std::vector<std::string_view> texts(row.begin(), row.end());
      if (auto r = convert.texts(texts); !r) return std::unexpected(std::move(r.error()));
    }
    return convert.finish();
  };
}

class PeopleFile : public core::testing::EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    make_people();
  }
  // A new database file in place of the old one, holding an empty table "people".
  void fresh() {
    engine_.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(at(std::string("e.crv") + suffix));
    auto made = core::Database::create(at("e.crv"), "Shop");
    ASSERT_TRUE(made) << made.error().text();
    start(std::move(*made));
    make_people();
  }
  void make_people() {
    ok(core::testing::host(),
       R"({"command":"create_table","args":{"display_name":"People","fields":[
        {"display_name":"Code","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Qty","field_type":{"kind":"integer"}}]}})");
  }
  // Adds one record per (code, name, qty); an empty text leaves the field null.
  void add(const std::vector<std::vector<std::string>>& records) {
    std::string edits;
    for (const auto& r : records) {
      if (!edits.empty()) edits += ",";
      std::string values;
      const char* fields[] = {"code", "name", "qty"};
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i].empty()) continue;
        if (!values.empty()) values += ",";
        values += fmt::format(R"("{}":{})", fields[i],
                              i == 2 ? fmt::format(R"({{"type":"integer","value":{}}})", r[i])
                                     : fmt::format(R"({{"type":"text","value":"{}"}})", r[i]));
      }
      edits += R"({"edit":"insert","values":{)" + values + "}}";
    }
    ok(core::testing::host(),
       R"({"command":"commit_edit","args":{"table":"people","edits":[)" + edits + "]}}");
  }
  // The file's columns Code, Name, Qty aimed at the fields of the same names; a column
  // given as "" is left out.
  Mapping mapping(std::vector<std::string> targets = {"code", "name", "qty"}) {
    core::Response r =
        ok(core::testing::host(), R"({"command":"describe_table","args":{"table":"people"}})");
    Mapping m;
    m.table = r.get_if<core::response::Table>()->data;
    for (const std::string& t : targets) {
      if (t.empty()) {
        m.types.push_back(core::FieldType(core::field_type::Memo{}));
        m.targets.push_back(std::nullopt);
        continue;
      }
      m.types.push_back(m.table.field(Identifier(t))->field_type);
      m.targets.push_back(Identifier(t));
    }
    return m;
  }
  // "code" and "name" of every record with its version, in id order: "A1 Ann v0".
  std::vector<std::string> records() {
    return core::testing::texts(
        db(),
        "SELECT coalesce(code,'-') || ' ' || coalesce(name,'-') || ' ' || coalesce(qty,'-') "
        "|| ' v' || _version FROM people ORDER BY _id");
  }
};

}  // namespace orvan::import::testing
