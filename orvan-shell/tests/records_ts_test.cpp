// The pages' TypeScript of the command channel is made from the records' descriptions: a
// change on the C++ side changes the generated text (which the committed copy is compared
// with, byte for byte), and the generator refuses what it cannot declare faithfully.

#include "../tools/records_ts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/protocol/typescript.hpp"

namespace fixture {

struct Note {
  std::string message;
  std::optional<std::string> key;
  bool operator==(const Note&) const = default;
};

// One record and the seven ways its description drifts from what the pages were given.
struct Column {
  std::string name;
  std::optional<std::string> memo;
  std::uint64_t size = 0;
  bool wide = false;
  Note note;
  bool operator==(const Column&) const = default;
};

// Each drift is a record of its own with the same name, as the next build would have it.
template <int>
struct Drifted : Column {};

// The inline record with a key renamed.
struct RenamedNote {
  std::string message;
  std::optional<std::string> key;
  bool operator==(const RenamedNote&) const = default;
};
template <>
struct Drifted<6> {
  std::string name;
  std::optional<std::string> memo;
  std::uint64_t size = 0;
  bool wide = false;
  RenamedNote note;
};

inline bool narrow() { return false; }

}  // namespace fixture

namespace orvan::json {

template <>
struct Describe<fixture::Note> {
  using N = fixture::Note;
  static constexpr std::string_view expecting = "struct Note";
  static constexpr auto members =
      std::make_tuple(required("message", &N::message), optional("key", &N::key));
};

template <>
struct Describe<fixture::RenamedNote> {
  using N = fixture::RenamedNote;
  static constexpr std::string_view expecting = "struct Note";
  static constexpr auto members =
      std::make_tuple(required("text", &N::message), optional("key", &N::key));
};

#define ORVAN_COLUMN(Type, ...)                                    \
  template <>                                                      \
  struct Describe<Type> {                                          \
    using C = fixture::Column;                                     \
    static constexpr std::string_view expecting = "struct Column"; \
    static constexpr auto members = std::make_tuple(__VA_ARGS__);  \
  };

ORVAN_COLUMN(fixture::Column, required("name", &C::name), omitted("memo", &C::memo),
             required("size", &C::size), defaulted("wide", &C::wide, &fixture::narrow),
             inlined(&C::note))
// a member's type changed
ORVAN_COLUMN(fixture::Drifted<1>, required("name", &C::name), omitted("memo", &C::memo),
             required("size", &C::wide), defaulted("wide", &C::wide, &fixture::narrow),
             inlined(&C::note))
// a member left out when empty is now always written
ORVAN_COLUMN(fixture::Drifted<2>, required("name", &C::name), optional("memo", &C::memo),
             required("size", &C::size), defaulted("wide", &C::wide, &fixture::narrow),
             inlined(&C::note))
// a member the program defaulted is now required of the pages
ORVAN_COLUMN(fixture::Drifted<3>, required("name", &C::name), omitted("memo", &C::memo),
             required("size", &C::size), required("wide", &C::wide), inlined(&C::note))
// a member renamed
ORVAN_COLUMN(fixture::Drifted<4>, required("title", &C::name), omitted("memo", &C::memo),
             required("size", &C::size), defaulted("wide", &C::wide, &fixture::narrow),
             inlined(&C::note))
// a member dropped
ORVAN_COLUMN(fixture::Drifted<5>, required("name", &C::name), required("size", &C::size),
             defaulted("wide", &C::wide, &fixture::narrow), inlined(&C::note))
// a member added
ORVAN_COLUMN(fixture::Drifted<7>, required("name", &C::name), omitted("memo", &C::memo),
             required("size", &C::size), defaulted("wide", &C::wide, &fixture::narrow),
             inlined(&C::note), required("kind", &C::name))
#undef ORVAN_COLUMN

// a key renamed in the record written inline
template <>
struct Describe<fixture::Drifted<6>> {
  using C = fixture::Drifted<6>;
  static constexpr std::string_view expecting = "struct Column";
  static constexpr auto members = std::make_tuple(
      required("name", &C::name), omitted("memo", &C::memo), required("size", &C::size),
      defaulted("wide", &C::wide, &fixture::narrow), inlined(&C::note));
};

}  // namespace orvan::json

namespace {

using orvan::typescript::Emitter;
using orvan::typescript::ts;

// The one declaration a record gives, as the pages read it, or as they send it.
template <class T>
std::string declared(bool sent = false) {
  Emitter e;
  e.sent = sent;
  ts<T>(e);
  EXPECT_TRUE(e.faults.empty());
  const auto all = e.declarations(0);
  return all.empty() ? std::string() : all.back();
}

const std::string read_column =
    "export interface Column { name: string; memo?: string; size: number; wide: boolean; message: "
    "string; "
    "key: string | null; }";
const std::string sent_column =
    "export interface Column { name: string; memo?: string | null; size: number; wide?: boolean; "
    "message: string; "
    "key?: string | null; }";

TEST(PagesTypeScript, MakesARecordAsTheProgramWritesAndAsItReads) {
  EXPECT_EQ(declared<fixture::Column>(), read_column);
  EXPECT_EQ(declared<fixture::Column>(true), sent_column);
}

TEST(PagesTypeScript, EachDriftOfADescriptionChangesTheDeclaration) {
  struct Case {
    const char* drift;
    std::string made;
    std::string expected;
  };
  const Case cases[] = {
      {"a member's type changed", declared<fixture::Drifted<1>>(),
       "export interface Column { name: string; memo?: string; size: boolean; wide: boolean; "
       "message: string; "
       "key: string | null; }"},
      {"a member made always written", declared<fixture::Drifted<2>>(),
       "export interface Column { name: string; memo: string | null; size: number; wide: boolean; "
       "message: string; "
       "key: string | null; }"},
      {"a member made required of the pages", declared<fixture::Drifted<3>>(true),
       "export interface Column { name: string; memo?: string | null; size: number; wide: boolean; "
       "message: string; "
       "key?: string | null; }"},
      {"a member renamed", declared<fixture::Drifted<4>>(),
       "export interface Column { title: string; memo?: string; size: number; wide: boolean; "
       "message: string; "
       "key: string | null; }"},
      {"a member dropped", declared<fixture::Drifted<5>>(),
       "export interface Column { name: string; size: number; wide: boolean; message: string; key: "
       "string | null; }"},
      {"a key renamed in a record written inline", declared<fixture::Drifted<6>>(),
       "export interface Column { name: string; memo?: string; size: number; wide: boolean; text: "
       "string; "
       "key: string | null; }"},
      {"a member added", declared<fixture::Drifted<7>>(),
       "export interface Column { name: string; memo?: string; size: number; wide: boolean; "
       "message: string; "
       "key: string | null; kind: string; }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.made, c.expected) << c.drift;
    EXPECT_NE(c.made, c.drift == std::string("a member made required of the pages") ? sent_column
                                                                                    : read_column)
        << c.drift;
  }
}

// A second record under a name already taken would hide a drift of either behind the other.
TEST(PagesTypeScript, RefusesTwoRecordsUnderOneNameInAFile) {
  Emitter e;
  ts<fixture::Column>(e);
  ts<fixture::Drifted<4>>(e);
  ASSERT_EQ(e.faults.size(), 1u);
  EXPECT_EQ(e.faults[0], "two different records are both named Column");
  EXPECT_EQ(e.declarations(0), std::vector<std::string>{read_column});  // the first Column alone
}

TEST(PagesTypeScript, LendsADeclarationToALaterFileByImport) {
  Emitter e;
  ts<fixture::Note>(e);
  e.into(1);
  ts<fixture::Column>(e);
  ts<fixture::Note>(e);
  EXPECT_TRUE(e.faults.empty());
  EXPECT_EQ(e.declarations(1), std::vector<std::string>{read_column});
  const auto imports = e.imports(1);
  ASSERT_EQ(imports.count(0), 1u);
  EXPECT_EQ(imports.at(0), std::set<std::string>{"Note"});
  // a namesake in the later file is refused as in one file
  ts<fixture::Drifted<4>>(e);
  EXPECT_EQ(e.faults.size(), 1u);
}

TEST(PagesTypeScript, NamesTypesTheGeneratedFilesDoNotDeclare) {
  using orvan::shell::records_ts::Spoken;
  const std::set<std::string> declared{"OpenReport", "NearbyHost"};
  const Spoken spoken[] = {
      {"a", "OpenReport | null"},
      {"b", "{ host: NearbyHost; code: string; createAs?: string | null }"},
      {"c", "{ paper: 'a4' | 'Letter'; said: Record<string, string> }"},
      {"d", "Array<KnownHost> | boolean"},
      {"e", "PairedHost"},
  };
  EXPECT_EQ(orvan::shell::records_ts::unknown_names(declared, spoken),
            (std::vector<std::string>{"d: KnownHost is no type the generated files declare",
                                      "e: PairedHost is no type the generated files declare"}));
}

// Every record the pages read from the shell's commands is generated: the command table
// names only generated types, and no name stands for two records.
TEST(PagesTypeScript, TheShellsFilesHaveNoFaults) {
  const auto files = orvan::shell::records_ts::files();
  EXPECT_EQ(files.faults, std::vector<std::string>{});
  EXPECT_NE(files.records.find("export interface Widening { field: Identifier;"),
            std::string::npos);
  EXPECT_NE(files.records.find("import type {"), std::string::npos);
}

}  // namespace
