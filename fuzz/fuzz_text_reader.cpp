// Any bytes: the text reader either refuses them or gives a tree that writes back to text
// which reads again to the same bytes, and whose counted size is its length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvan/core/json/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvan::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = from_text<Content>(text);
  if (!tree) return 0;
  std::string written = to_text(*tree);
  if (text_size(*tree) != written.size()) std::abort();
  auto again = from_text<Content>(written);
  if (!again) std::abort();
  if (to_text(*again) != written) std::abort();
  return 0;
}
