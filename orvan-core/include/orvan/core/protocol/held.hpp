#pragma once

// Records that travel inside commands and responses but belong to later parts of the
// program (finds, queries, forms, reports…). Until each is built its JSON is held
// as it came and written back unchanged, so commands carrying them already read, write
// and count exactly. `Held<Tag>` keeps the record's name for the pages' declarations;
// replacing `held::Macro` by the real `Macro` in a record is all a later part changes here.

#include <string_view>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

template <class Tag>
struct Held {
  json::Content content;

  // The same JSON value, whatever the order of object members.
  bool operator==(const Held& other) const { return json::equivalent(content, other.content); }
};

namespace held {

#define ORVAN_HELD_RECORD(Name)                     \
  struct Name##Tag {                                \
    static constexpr std::string_view name = #Name; \
  };                                                \
  using Name = Held<Name##Tag>;

// Carried by commands: none at present.

#undef ORVAN_HELD_RECORD

}  // namespace held

}  // namespace orvan::core

namespace orvan::json {

template <class Tag>
struct Codec<core::Held<Tag>> {
  static Read read(Input& in, const Token& t, core::Held<Tag>& out) {
    return Codec<Content>::read(in, t, out.content);
  }
  static void write(Writer& w, const core::Held<Tag>& v) { Codec<Content>::write(w, v.content); }
};

}  // namespace orvan::json
