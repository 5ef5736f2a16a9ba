/*
 * Saves a web page to a path the user has granted, either in one call or piece by piece. Starting
 * checks the path and the grants, reads and parses the template, and then opens a side file that
 * receives the page writer's output. Adding passes parts and records to the writer, and finishing
 * closes the page, puts the side file in place and notes the save. The writer's calls share one
 * check that turns a call out of order or a failed write into a refusal. Saving a whole page runs
 * the same steps in a row.
 */
#include "orvan/app/web_page/save.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::web_page {

namespace {

std::string_view last_component(std::string_view path) {
  // Both kinds of slash separate, so "a/b\c.html" gives "c.html"; a path that ends in a slash
  // gives an empty name.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

WebPageRefusal refusal(Refused why, std::string message, std::string path) {
  return {why, std::move(message), std::move(path), std::nullopt};
}

// The first ill-formed sequence of a text that is not UTF-8.
std::string utf8_fault(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    // The code 0xFFFD alone does not prove a fault, because a text may hold that character itself,
    // written as the bytes EF BF BD. Those bytes are let through; the same code from other bytes
    // marks the fault.
    if (d.code == 0xFFFD && !bytes.substr(pos).starts_with("\xEF\xBF\xBD")) {
      return fmt::format("it is not UTF-8 text: the byte 0x{:02X} at offset {} starts no character",
                         static_cast<unsigned char>(bytes[pos]), pos);
    }
    pos += d.length;
  }
  return "it is not UTF-8 text";
}

// At most one byte more than the cap.
std::expected<std::string, std::string> read_template(const std::string& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buffer[65536];
  // The loop asks for up to one byte beyond the cap, which tells a file of exactly the cap from a
  // longer one without reading the rest of the longer one.
  while (text.size() <= most_template_bytes) {
    const std::size_t want = std::min(sizeof buffer, most_template_bytes + 1 - text.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  if (text.size() > most_template_bytes) {
    return std::unexpected(
        std::string("it is more than 2048 KB, and a template is at most 2048 KB"));
  }
  // The size is checked first, so a text cut off in the middle of a character by the cap is
  // reported as too long and not as bad UTF-8.
  if (!is_utf8(text)) return std::unexpected(utf8_fault(text));
  return text;
}

}  // namespace

bool is_web_page_path(std::string_view path) { return core::WebPageExport::is_web_page_path(path); }

std::string_view file_name_of(std::string_view path) { return trim(last_component(path)); }

std::string side_path_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot before the file name belongs to a directory and is no extension: "v1.2/page" has its dot
  // at 2 and its name at 5, so the whole path is kept and gives "v1.2/page.html.part".
  // "v1.2/page.html" loses its ending first and gives the same.
  const std::size_t keep = dot == std::string_view::npos || dot < name_at ? path.size() : dot;
  return std::string(path.substr(0, keep)) + ".html.part";
}

namespace {

WebPageRefusal write_failed(const std::string& path, std::error_code ec) {
  return refusal(Refused::write_failed,
                 fmt::format("{} could not be written: {}", path, ec.message()), path);
}

}  // namespace

WebPageRefusal not_writing(std::uint64_t writing) {
  return refusal(Refused::not_writing,
                 fmt::format("no web page is being written under the number {} in this window",
                             writing),
                 "");
}

// The writer's sink captures this, so a Writing has to stay at one address for its whole life.
// Here begin creates it on the heap and hands out a unique_ptr, which can move without moving the
// object.
Writing::Writing(std::string path, ForReport key, core::SideFile file, WebPage head,
                 std::optional<Template> layout, std::vector<std::string> added)
    : path_(std::move(path)),
      key_(std::move(key)),
      file_(std::move(file)),
      writer_(std::move(head), std::move(layout), std::move(added),
              [this](std::string_view bytes) { return file_.write(bytes); }) {}

std::expected<std::unique_ptr<Writing>, WebPageRefusal> Writing::begin(
    const WebPage& head, const std::optional<std::string>& template_text, const std::string& path,
    const WebPageGrants& grants, std::span<const std::string> added, const ForReport& key) {
  // The checks on the path and the template come before the side file is created, so a refusal
  // from them leaves no new file behind.
  if (!is_web_page_path(path)) {
    return std::unexpected(refusal(
        Refused::not_html,
        fmt::format("{} is not a web page: its name has to end in .html or .htm", path), path));
  }
  if (!grants.may_write(key, path)) {
    return std::unexpected(refusal(
        Refused::not_chosen,
        fmt::format(
            "{} was not chosen for a web page of this report in this computer's save dialog", path),
        path));
  }
  std::optional<Template> layout;
  // A template path that is missing or blank means the page is written without a template; it is
  // not an error.
  if (template_text && !is_blank(*template_text)) {
    const std::string asked(trim(*template_text));
    auto granted = grants.template_for(key, asked);
    if (!granted) {
      return std::unexpected(refusal(
          Refused::template_not_chosen,
          fmt::format("the template {} was not chosen in this computer's open dialog", asked),
          asked));
    }
    // What gets opened is the path the grant returned, not the text the caller passed in.
    auto text = read_template(*granted);
    if (!text) {
      return std::unexpected(
          refusal(Refused::template_unreadable,
                  fmt::format("the template {} could not be read: {}", *granted, text.error()),
                  *granted));
    }
    // Fields are matched against the head's list and become positions in it, so the records added
    // later must hold their cells in that same order.
    auto read = Template::read(*text, head.fields);
    if (!read) {
      WebPageRefusal r = refusal(Refused::template_, read.error().said(), *granted);
      // The parser's refusal travels along with its wording, so a caller can still get at the
      // problem and its line.
      r.template_refusal = read.error();
      return std::unexpected(std::move(r));
    }
    layout = std::move(*read);
  }
  auto file = core::SideFile::create(path, {.side = side_path_of(path)});
  if (!file) return std::unexpected(write_failed(path, file.error()));
  std::unique_ptr<Writing> writing(new Writing(path, key, std::move(*file), head_of(head),
                                               std::move(layout), {added.begin(), added.end()}));
  // Constructing the writer may already send bytes to the sink. A failure there is reported now,
  // before the caller gets a Writing to use.
  if (std::error_code ec = writing->writer_.failure())
    return std::unexpected(write_failed(path, ec));
  return writing;
}

std::expected<void, WebPageRefusal> Writing::checked(std::expected<void, std::string> done) {
  // A call the writer turned down is reported first, in the writer's own words. Only an accepted
  // call goes on to the failure state, where errors from the sink show up.
  if (!done) return std::unexpected(refusal(Refused::out_of_order, std::move(done.error()), path_));
  if (std::error_code ec = writer_.failure()) return std::unexpected(write_failed(path_, ec));
  return {};
}

std::expected<void, WebPageRefusal> Writing::add(std::span<const Part> parts) {
  return checked(writer_.add(parts));
}

std::expected<void, WebPageRefusal> Writing::add(std::span<const std::vector<Cell>> records) {
  return checked(writer_.add(records));
}

std::expected<void, WebPageRefusal> Writing::end_stream() { return checked(writer_.end_stream()); }

std::expected<void, WebPageRefusal> Writing::add_whole(const WebPage& page) {
  return checked(write_whole(writer_, page));
}

std::expected<Going, WebPageRefusal> Writing::apply(const Piece& piece) {
  // The order is fixed as parts, records, end, so one piece can carry all three. The first refusal
  // stops the steps after it, but what the piece added before that is not taken back.
  if (piece.parts) {
    if (auto added = add(*piece.parts); !added) return std::unexpected(std::move(added.error()));
  }
  if (piece.records) {
    if (auto added = add(*piece.records); !added) return std::unexpected(std::move(added.error()));
  }
  if (piece.end) {
    if (auto ended = end_stream(); !ended) return std::unexpected(std::move(ended.error()));
  }
  return Going{wanted()};
}

std::expected<WebPageSaved, WebPageRefusal> Writing::finish(const WebPageGrants& grants) {
  // The writer has to finish before the file is placed, or the placed page could lack its end. The
  // save is noted last, so a failed placement leaves no note of a saved file.
  if (auto done = checked(writer_.finish()); !done) return std::unexpected(std::move(done.error()));
  if (std::error_code ec = file_.place()) return std::unexpected(write_failed(path_, ec));
  grants.note_saved(key_, path_);
  return WebPageSaved{path_, writer_.bytes()};
}

std::expected<WebPageSaved, WebPageRefusal> save(
    const WebPage& page, const std::optional<std::string>& template_text, const std::string& path,
    const WebPageGrants& grants, std::span<const std::string> added, const ForReport& key) {
  auto writing = Writing::begin(page, template_text, path, grants, added, key);
  if (!writing) return std::unexpected(std::move(writing.error()));
  // A refusal here destroys the Writing without finish having run, so the side file is not put in
  // place.
  if (auto whole = (*writing)->add_whole(page); !whole) return std::unexpected(std::move(whole.error()));
  return (*writing)->finish(grants);
}

}  // namespace orvan::app::web_page
