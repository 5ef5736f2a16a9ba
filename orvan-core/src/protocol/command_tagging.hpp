#pragma once

// The adjacently tagged form of a command, for the command module's files only: its
// reading (command_read.cpp) and writing (command_write.cpp) each instantiate every kind's
// argument record code, and apart they compile side by side.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/command.hpp"

namespace orvan::json {

#define ORVAN_COMMAND_VARIANT(word, Name, ...) \
  Variant{#word, #Name, std::is_empty_v<core::command::Name>},

struct CommandTagging {
  using Type = core::Command;
  static constexpr std::string_view enum_name = "Command";
  static constexpr std::string_view tag = "command";
  static constexpr std::string_view content = "args";
  static constexpr std::array<Variant, core::command_kind_count> variants{
      {ORVAN_COMMAND_TABLE(ORVAN_COMMAND_VARIANT)}};

  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out);
  static void make_unit(std::size_t i, Type& out);
  static void write_content(Writer& w, const Type& v);
};

#undef ORVAN_COMMAND_VARIANT

}  // namespace orvan::json
