#pragma once

// A web page written as it is made: the text before the first stream, then each stream's
// pieces as they come, each piece's HTML handed to the sink before the next piece is read,
// so what is held is one piece and a buffer of at most `flush_at` bytes.
//
// A page waits for two streams, each as often as it holds it and in its order: the report's
// parts (the built-in page once, a template once per {{report}}) and the records (once per
// block of records). A stream comes in as many pieces as the sender likes and is then
// ended; the writer goes on to the next stream, or to the page's end. A part "rows" goes on
// with the table just before it, so one long table comes in pieces too:
//
//   {"part":"table","head":[…],"rows":[],"numeric":[…]}, {"part":"rows","rows":[…]}, …
//
// The bytes are those of the whole page written at once, however the pieces were cut.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orvan/app/web_page/html.hpp"
#include "orvan/app/web_page/parts.hpp"
#include "orvan/app/web_page/template.hpp"

namespace orvan::app::web_page {

enum class Stream : std::uint8_t { parts, records };

// Takes the bytes in order; a failure ends the writing (nothing more reaches the sink).
using Sink = std::function<std::error_code(std::string_view bytes)>;

class PageWriter {
 public:
  static constexpr std::size_t flush_at = 64 * 1024;

  // `head` is the page without its parts and records (any it holds are not written);
  // `layout` a template read for its fields, none for the built-in page. The text up to
  // the first stream is written at once.
  PageWriter(WebPage head, std::optional<Template> layout, std::vector<std::string> added,
             Sink sink);

  // The stream the page waits for; none once it is whole.
  std::optional<Stream> wanted() const { return wanted_; }

  // A piece of the stream wanted. The English sentence when it is not the stream wanted,
  // or rows come with no table before them ("the web page's pieces came out of order: …").
  std::expected<void, std::string> add(std::span<const Part> parts);
  std::expected<void, std::string> add(std::span<const std::vector<Cell>> records);
  // Ends the stream wanted and writes on to the next one or the page's end.
  std::expected<void, std::string> end_stream();

  // Hands the rest to the sink: the sink's first failure, or none. Refused before the page
  // is whole.
  std::expected<void, std::string> finish();
  // The sink's first failure so far.
  std::error_code failure() const { return failure_; }
  // Bytes made so far, the buffer's included.
  std::uint64_t bytes() const { return handed_ + buffer_.size(); }

 private:
  void advance();
  void hand_over(bool all);
  std::string out_of_order(std::string_view came) const;

  WebPage head_;
  std::vector<Node> nodes_;
  std::vector<std::string> added_;
  Sink sink_;
  std::size_t at_ = 0;  // the node being written
  std::optional<Stream> wanted_;
  PartsOut parts_;
  std::string buffer_;
  std::uint64_t handed_ = 0;
  std::error_code failure_;
};

// The page's own members, without its parts and records.
WebPage head_of(const WebPage& page);

// Every stream from the page's own parts and records, and the rest handed to the sink.
std::expected<void, std::string> write_whole(PageWriter& writer, const WebPage& page);

}  // namespace orvan::app::web_page
