/*
 * Writes compact JSON piece by piece, appending to a string or, when out_ is null, only counting
 * bytes in size_. Value calls go through before_value, which places commas from a flag per depth,
 * while key() places its own. The caller keeps the order: a key before each member's value, and an
 * end for each begin.
 */
#include "orvan/core/json/writer.hpp"

#include <charconv>
#include <cmath>

namespace orvan::json {

void Writer::put(std::string_view bytes) {
  size_ += bytes.size();
  if (out_) out_->append(bytes);
}

void Writer::put(char byte) {
  ++size_;
  if (out_) out_->push_back(byte);
}

void Writer::before_value() {
  // key() has already written the comma and colon, so the value follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At depth 0 there is no container and so no comma.
  if (depth_ > 0) {
    if (written_[depth_]) put(',');
    written_[depth_] = true;
  }
}

void Writer::null() {
  before_value();
  put("null");
}

void Writer::boolean(bool value) {
  before_value();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void Writer::integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  put(std::string_view(buf, end - buf));
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  put(std::string_view(buf, end - buf));
}

void Writer::number(double value) {
  // JSON has no form for NaN or infinity. null() calls before_value itself, hence the return
  // before it runs here.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  char buf[40];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  std::string_view text(buf, end - buf);
  put(text);
  // A whole float keeps a fraction so that it reads back as a float, not an integer.
  if (text.find_first_of(".e") == std::string_view::npos) put(".0");
}

void Writer::string(std::string_view value) {
  before_value();
  put_string(value);
}

void Writer::put_string(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  put('"');
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain bytes gathered before this one in a single piece, then skips the byte to
    // be escaped.
    put(value.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\b': put("\\b"); break;
      case '\t': put("\\t"); break;
      case '\n': put("\\n"); break;
      case '\f': put("\\f"); break;
      case '\r': put("\\r"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        put(std::string_view(esc, 6));
      }
    }
  }
  put(value.substr(run));
  put('"');
}

// Copies the text unchecked; it must be one complete JSON value.
void Writer::raw(std::string_view json) {
  before_value();
  put(json);
}

void Writer::begin_object() {
  before_value();
  put('{');
  // Deeper than any reader accepts; the clamp only keeps the flags in bounds.
  if (depth_ + 1 < static_cast<int>(written_.size())) ++depth_;
  // The slot is shared by siblings: in [[1],[2]] the second inner array would otherwise begin with
  // a comma.
  written_[depth_] = false;
}

void Writer::key(std::string_view name) {
  if (written_[depth_]) put(',');
  written_[depth_] = true;
  put_string(name);
  put(':');
  after_key_ = true;
}

void Writer::end_object() {
  if (depth_ > 0) --depth_;
  put('}');
}

void Writer::begin_array() {
  before_value();
  put('[');
  // Deeper than any reader accepts; the clamp only keeps the flags in bounds.
  if (depth_ + 1 < static_cast<int>(written_.size())) ++depth_;
  written_[depth_] = false;
}

void Writer::end_array() {
  if (depth_ > 0) --depth_;
  put(']');
}

std::string string_json(std::string_view text) {
  std::string out;
  Writer w(&out);
  w.string(text);
  return out;
}

}  // namespace orvan::json
