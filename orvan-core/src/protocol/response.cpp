/*
 * Holds the parts of a response that need its table of kinds: looking up a kind's word or index,
 * its construction and comparison, and its JSON text.
 */
#include "orvan/core/protocol/response.hpp"

#include <string>

#include "orvan/core/json/writer.hpp"
#include "protocol/response_tagging.hpp"

namespace orvan::core {

// The index must be below the number of kinds; it is not checked.
std::string_view response_word(std::size_t index) {
  return json::ResponseTagging::variants[index].word;
}

std::optional<std::size_t> response_kind(std::string_view word) {
  return json::variant_index(json::ResponseTagging::variants, word);
}

// A new response is Done until another kind is put in.
Response::Response() : kinds_(std::in_place_type<response::Done>) {}
Response::Response(Kinds kinds) : kinds_(std::move(kinds)) {}
Response::Response(const Response&) = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(const Response&) = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

bool operator==(const Response& a, const Response& b) { return a.kinds_ == b.kinds_; }

std::string response_body(Response response) {
  std::string body;
  // Only a starting size; longer bodies make the string grow.
  body.reserve(128);
  json::Writer w(&body);
  json::write(w, response);
  return body;
}

}  // namespace orvan::core
