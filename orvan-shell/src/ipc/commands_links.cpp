// Links found in records, secure pages the pages name, and the kinds of link this
// computer opens.

#include <filesystem>

#include <fmt/core.h>

#include "ipc/commands_internal.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/link_kinds.hpp"
#include "orvan/shell/opener.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::shell::commands {

namespace {

// Success carries no value, so the page gets null; a failure's text goes back as a JSON string.
Answer opener_answer(std::expected<void, std::string> result) {
  if (!result) return refuse(result.error());
  return json_null();
}

Answer kinds_answer(std::expected<app::LinkKinds, std::string> kinds) {
  if (!kinds) return refuse(kinds.error());
  return record(*kinds);
}

}  // namespace

// Sorts the trimmed link into refused, web address or, as what is left, a file address. A file
// must exist and must not be a program before the opener gets it.
Answer open_link(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto url = args.text("url");
  if (!url) return refuse(url.error());
  const std::string link(trim(*url));
  const auto added = shell.link_kinds.added();
  const app::Opening opening = app::opens(link, added);
  if (const auto* refused = std::get_if<app::opening::Refused>(&opening)) {
    return refuse(app::said(refused->why, link));
  }
  if (std::holds_alternative<app::opening::Web>(opening)) {
    app::Journal::global().note(fmt::format("opened link {}", link));
    return opener_answer(shell.opener.open_address(link));
  }
  auto path = file_address_path(link);
  if (!path) return refuse(path.error());
  std::error_code ec;
  // The error_code overload does not throw: a lookup that fails yields a status that counts as no
  // file. symlink_status looks at the link itself, so one whose target is gone still passes here.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
    return refuse(fmt::format("there is no file at {}", path->string()));
  }
  // Tested before the journal line, so the journal notes a file only once it is about to go to the
  // opener.
  if (app::would_run(*path)) {
    return refuse(fmt::format("{} is a program, and a link in a record opens documents, not programs", path->string()));
  }
  app::Journal::global().note(fmt::format("opened file {}", path->string()));
  return opener_answer(shell.opener.open_file(*path));
}

Answer open_external(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto url = args.text("url");
  if (!url) return refuse(url.error());
  // The match is exact and nothing is trimmed first, unlike in open_link: a plain http address, an
  // upper-case scheme or a leading space is refused.
  if (!url->starts_with("https://")) {
    return refuse(fmt::format("refusing to open {} — only secure web pages open from here", *url));
  }
  return opener_answer(shell.opener.open_address(*url));
}

Answer link_kinds(Shell& shell, const Call&) { return record(shell.link_kinds.read()); }

Answer add_link_kind(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto name = args.text("name");
  if (!name) return refuse(name.error());
  return kinds_answer(shell.link_kinds.add(*name));
}

Answer remove_link_kind(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto name = args.text("name");
  if (!name) return refuse(name.error());
  return kinds_answer(shell.link_kinds.remove(*name));
}

}  // namespace orvan::shell::commands
