#include "orvan/app/web_page/save.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/app/settings_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::web_page {

namespace {

std::string_view last_component(std::string_view path) {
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
  const core::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = owned.get();
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buffer[65536];
  while (text.size() <= most_template_bytes) {
    const std::size_t want = std::min(sizeof buffer, most_template_bytes + 1 - text.size());
    const ssize_t n = ::read(fd, buffer, want);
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
  const std::size_t keep = dot == std::string_view::npos || dot < name_at ? path.size() : dot;
  return std::string(path.substr(0, keep)) + ".html.part";
}

std::expected<WebPageSaved, WebPageRefusal> save(
    const WebPage& page, const std::optional<std::string>& template_text, const std::string& path,
    const WebPageGrants& grants, std::span<const std::string> added, const ForReport& key) {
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
  std::optional<std::string> text;
  std::string template_path;
  if (template_text && !is_blank(*template_text)) {
    const std::string asked(trim(*template_text));
    auto granted = grants.template_for(key, asked);
    if (!granted) {
      return std::unexpected(refusal(
          Refused::template_not_chosen,
          fmt::format("the template {} was not chosen in this computer's open dialog", asked),
          asked));
    }
    template_path = std::move(*granted);
    auto read = read_template(template_path);
    if (!read) {
      return std::unexpected(
          refusal(Refused::template_unreadable,
                  fmt::format("the template {} could not be read: {}", template_path, read.error()),
                  template_path));
    }
    text = std::move(*read);
  }
  auto built = render(page, text ? std::optional<std::string_view>(*text) : std::nullopt, added);
  if (!built) {
    WebPageRefusal r = refusal(Refused::template_, built.error().said(), template_path);
    r.template_refusal = built.error();
    return std::unexpected(std::move(r));
  }
  if (std::error_code ec = core::replace_file(path, *built, {.side = side_path_of(path)})) {
    return std::unexpected(refusal(Refused::write_failed,
                                   fmt::format("{} could not be written: {}", path, ec.message()),
                                   path));
  }
  grants.note_saved(key, path);
  return WebPageSaved{path, built->size()};
}

}  // namespace orvan::app::web_page
