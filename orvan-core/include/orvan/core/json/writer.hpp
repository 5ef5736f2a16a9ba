#pragma once

// The one compact JSON writer. It writes into a string, or only counts the bytes the
// text would take: both run the same steps, so a count always equals the text's length,
// and counting allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvan::json {

class Writer {
 public:
  // Writes into `out`, or only counts when `out` is null.
  explicit Writer(std::string* out = nullptr) : out_(out) {}

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Shortest text that reads back as the same float; not finite gives null.
  void number(double value);
  void string(std::string_view value);
  // An already written JSON value, taken as it stands.
  void raw(std::string_view json);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  std::size_t size() const { return size_; }

 private:
  void put(std::string_view bytes);
  void put(char byte);
  void before_value();
  void put_string(std::string_view value);

  std::string* out_;
  std::size_t size_ = 0;
  int depth_ = 0;
  // Per level: whether a value has been written there (so the next needs a comma).
  std::array<bool, 160> written_{};
  bool after_key_ = false;
};

// The JSON string form of `text`, quotes included.
std::string string_json(std::string_view text);

}  // namespace orvan::json
