/*
 * Writes a web page piece by piece to a sink by walking a list of nodes, taken from a template or,
 * without one, from the built-in page. The walk stops at a node that needs data from outside and
 * names the stream it waits for; the caller adds pieces, ends the stream, and the walk goes on.
 * Text gathers in one buffer, which is handed over once it reaches a set size and again at the
 * finish. Pieces that come out of turn are answered with an error.
 */
#include "orvan/app/web_page/writer.hpp"

namespace orvan::app::web_page {

namespace {

std::string_view stream_words(std::optional<Stream> stream) {
  if (!stream) return "nothing more";
  return *stream == Stream::parts ? "the report's parts" : "the records";
}

// The built-in page as a template's nodes would write it.
std::vector<Node> built_in(const WebPage& head) {
  std::string before;
  page_head_to(before, head);
  std::string after;
  page_foot_to(after, head);
  std::vector<Node> nodes;
  nodes.push_back(Node{node::Literal{std::move(before)}});
  nodes.push_back(Node{node::Report{}});
  nodes.push_back(Node{node::Literal{std::move(after)}});
  return nodes;
}

}  // namespace

WebPage head_of(const WebPage& page) {
  return WebPage{page.title, page.date, page.count, page.lang, {}, page.fields, {}};
}

PageWriter::PageWriter(WebPage head, std::optional<Template> layout, std::vector<std::string> added,
                       Sink sink)
    : head_(std::move(head)), added_(std::move(added)), sink_(std::move(sink)) {
  // Parts and records come through add, so the head is kept without them. It must be ready before
  // built_in, which renders the page's start and end from it at once.
  head_.parts.clear();
  head_.records.clear();
  nodes_ = layout ? std::move(layout->nodes) : built_in(head_);
  advance();
}

void PageWriter::advance() {
  while (at_ < nodes_.size()) {
    const Node& node = nodes_[at_];
    if (std::holds_alternative<node::Report>(node.is)) {
      report_open_to(buffer_, head_);
      // Each report node starts with fresh state, so a table left open in one report can't take
      // rows in the next.
      parts_ = PartsOut{};
      wanted_ = Stream::parts;
      return;
    }
    if (std::holds_alternative<node::Each>(node.is)) {
      wanted_ = Stream::records;
      return;
    }
    fill_nodes(std::span(&node, 1), head_, nullptr, added_, buffer_);
    ++at_;
    hand_over(false);
  }
  wanted_.reset();
}

void PageWriter::hand_over(bool all) {
  if (buffer_.empty() || (!all && buffer_.size() < flush_at)) return;
  // After the first failure the sink is not called again, but the buffer is still emptied so it
  // can't pile up.
  if (!failure_) failure_ = sink_(buffer_);
  handed_ += buffer_.size();
  buffer_.clear();
}

std::string PageWriter::out_of_order(std::string_view came) const {
  return "the web page's pieces came out of order: it waited for " +
         std::string(stream_words(wanted_)) + " and " + std::string(came) + " came";
}

std::expected<void, std::string> PageWriter::add(std::span<const Part> parts) {
  if (wanted_ != Stream::parts) return std::unexpected(out_of_order("parts of the report"));
  for (const Part& part : parts) {
    if (!parts_.write(part, added_, buffer_)) {
      return std::unexpected(std::string(
          "the web page's pieces came out of order: rows of a table came with no table before "
          "them"));
    }
    hand_over(false);
  }
  return {};
}

std::expected<void, std::string> PageWriter::add(std::span<const std::vector<Cell>> records) {
  if (wanted_ != Stream::records) return std::unexpected(out_of_order("records"));
  const auto& each = std::get<node::Each>(nodes_[at_].is);
  for (const std::vector<Cell>& record : records) {
    fill_nodes(each.nodes, head_, &record, added_, buffer_);
    hand_over(false);
  }
  return {};
}

std::expected<void, std::string> PageWriter::end_stream() {
  if (!wanted_) return std::unexpected(out_of_order("the end of a stream"));
  if (*wanted_ == Stream::parts) {
    parts_.close(buffer_);
    report_close_to(buffer_);
  }
  // Stepping past the node comes first, or advance would stop at it again.
  ++at_;
  advance();
  return {};
}

std::expected<void, std::string> PageWriter::finish() {
  if (wanted_) return std::unexpected(out_of_order("the page's end"));
  hand_over(true);
  return {};
}

std::expected<void, std::string> write_whole(PageWriter& writer, const WebPage& page) {
  // The nodes decide what is sent and how often: with a report, a literal and an each, this sends
  // the parts, then the records, then finishes.
  while (const std::optional<Stream> stream = writer.wanted()) {
    auto added = *stream == Stream::parts ? writer.add(std::span<const Part>(page.parts))
                                          : writer.add(std::span<const std::vector<Cell>>(page.records));
    if (!added) return added;
    if (auto ended = writer.end_stream(); !ended) return ended;
  }
  return writer.finish();
}

}  // namespace orvan::app::web_page
