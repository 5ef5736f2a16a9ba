#pragma once

// The permission a command asks of its caller. The engine tests the caller against it
// before the command runs; a refused command does not run.

#include <cstdint>
#include <string_view>

#include "orvan/core/identifier.hpp"

namespace orvan::core {

struct Need {
  // In this order.
  enum class Level : std::uint8_t {
    Nothing,      // no permission
    Read,         // read the records of `table`
    Change,       // change the records of `table`
    Schema,       // change the database schema
    SchemaCheck,  // the schema right, asked by a command that only tests a change
    Styles,       // change the text styles
    Administer,   // manage users and devices
  };

  Level level = Level::Nothing;
  // The table of Read and Change, copied from the command's arguments; empty otherwise.
  Identifier table;

  static Need of(Level level) { return Need{level, Identifier()}; }
  static Need read(Identifier table) { return Need{Level::Read, std::move(table)}; }
  static Need change(Identifier table) { return Need{Level::Change, std::move(table)}; }

  // Whether a command of this need changes the database, so that maintenance by someone
  // else holds it back: Change, Schema and Styles.
  bool changes() const {
    return level == Level::Change || level == Level::Schema || level == Level::Styles;
  }

  bool operator==(const Need&) const = default;
};

// "Nothing", "Read", … as the levels are named.
std::string_view level_name(Need::Level level);

}  // namespace orvan::core
