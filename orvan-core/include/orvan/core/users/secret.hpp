#pragma once

// The wrapper of a password inside command arguments and the sign-in greeting.

#include <string>
#include <utility>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

// A password inside command arguments or a greeting. Its only text form is its JSON (the
// plain string); it is never put into a message, a parameter or a log line.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  const std::string& expose() const { return text_; }
  bool operator==(const Secret&) const = default;

 private:
  std::string text_;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Secret> {
  static Read read(Input& in, const Token& t, core::Secret& out) {
    std::string text;
    if (auto r = Codec<std::string>::read(in, t, text); !r) return r;
    out = core::Secret(std::move(text));
    return {};
  }
  static void write(Writer& w, const core::Secret& v) { w.string(v.expose()); }
};

}  // namespace orvan::json
