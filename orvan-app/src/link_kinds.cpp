/*
 * Decides which link schemes may be opened, keeps added schemes in a JSON settings file, and
 * judges whether a path leads to a program. Opening a link and adding a kind both lower-case the
 * scheme and test the fixed refusal list before the added ones, so an entry in the settings file
 * cannot override that list. Reading sorts the raw stored entries into accepted and ignored, while
 * adding and removing edit the raw list, rewrite the file and read it back.
 */
#include "orvan/app/link_kinds.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "orvan/core/json/writer.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// The opening decision does not consult this list but has a branch for each of these names. A name
// added here alone would be reported as unknown when opened, and could not be added by hand
// either, since the refusal check takes it as built in.
constexpr std::array<std::string_view, 6> built_in{"https", "http", "mailto",
                                                   "tel",   "file", "orvan"};

// Entries must be lower case, because they are compared with text that has already been
// lower-cased.
constexpr std::array<std::string_view, 45> never{"javascript",
                                                 "vbscript",
                                                 "livescript",
                                                 "jscript",
                                                 "ecmascript",
                                                 "data",
                                                 "blob",
                                                 "about",
                                                 "view-source",
                                                 "chrome",
                                                 "chrome-extension",
                                                 "moz-extension",
                                                 "resource",
                                                 "filesystem",
                                                 "jar",
                                                 "wyciwyg",
                                                 "shell",
                                                 "hcp",
                                                 "ms-msdt",
                                                 "search-ms",
                                                 "search",
                                                 "ms-search",
                                                 "ms-officecmd",
                                                 "ms-appinstaller",
                                                 "ms-cxh",
                                                 "ms-cxh-full",
                                                 "mk",
                                                 "ms-its",
                                                 "its",
                                                 "mhtml",
                                                 "res",
                                                 "telnet",
                                                 "rlogin",
                                                 "tn3270",
                                                 "x-man-page",
                                                 "smb",
                                                 "cifs",
                                                 "afp",
                                                 "nfs",
                                                 "webdav",
                                                 "dav",
                                                 "davs",
                                                 "jnlp",
                                                 "jnlps",
                                                 "help"};

// The count must match the entries. A larger count would leave empty views at the end, and an
// empty view equals the extension of a file without a dot, so such files would all count as
// programs.
constexpr std::array<std::string_view, 53> programs{
    "exe",        "com",         "bat",
    "cmd",        "msi",         "msp",
    "scr",        "pif",         "ps1",
    "psm1",       "vbs",         "vbe",
    "js",         "jse",         "wsf",
    "wsh",        "hta",         "cpl",
    "reg",        "lnk",         "app",
    "sh",         "run",         "appimage",
    "jar",        "jnlp",        "command",
    "tool",       "workflow",    "pkg",
    "mpkg",       "msc",         "chm",
    "hlp",        "url",         "website",
    "appref-ms",  "application", "settingcontent-ms",
    "library-ms", "search-ms",   "scf",
    "inf",        "diagcab",     "msix",
    "msixbundle", "appx",        "appinstaller",
    "xll",        "gadget",      "py",
    "pyw",        "desktop"};

bool contains(std::span<const std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool contains(std::span<const std::string> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Lower-cases the listed names itself but not the word, which the caller must pass in lower case.
bool is_added(std::span<const std::string> added, std::string_view lower) {
  return std::any_of(added.begin(), added.end(),
                     [&](const std::string& a) { return ascii_lower(a) == lower; });
}

// The part of the file name after its last ".", lower-cased; empty without one.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  // Searching the name by hand makes a leading dot count: ".sh" gives "sh", where the standard
  // path extension would be empty. "a.tar.gz" gives "gz", and "name." gives an empty string.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

// The shape of the settings file: one object holding the list as written, before any checking.
struct Stored {
  std::vector<std::string> added;
};

}  // namespace

}  // namespace orvan::app

namespace orvan::json {
// The app namespace is closed and reopened around this because a specialisation has to be declared
// in a namespace that encloses its template.
template <>
struct Describe<app::Stored> {
  static constexpr std::string_view expecting = "struct Stored";
  static constexpr auto members = std::make_tuple(required("added", &app::Stored::added));
};
}  // namespace orvan::json

namespace orvan::app {

std::span<const std::string_view> built_in_kinds() { return built_in; }
std::span<const std::string_view> never_kinds() { return never; }
std::span<const std::string_view> program_extensions() { return programs; }

// Compares ASCII ranges directly, so the locale has no say. One to 40 characters, the first a
// letter: "x-man-page" passes, while "3d" and "a_b" fail.
bool is_scheme_name(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// Ignores case but trims nothing, so "data:" with its colon does not match; pass the bare scheme
// name.
bool is_never(std::string_view text) { return contains(never, ascii_lower(text)); }

std::string bare(std::string_view text) {
  std::string_view t = trim(text);
  while (t.ends_with("//")) t.remove_suffix(2);
  while (t.ends_with(':')) t.remove_suffix(1);
  return std::string(t);
}

// The last branch takes whatever the earlier ones do not, so a new alternative in Why would
// silently get the text about links to Orvanta itself unless it is given a branch of its own.
std::string said(const Why& why, std::string_view link) {
  return std::visit(
      [&](const auto& w) -> std::string {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, why::NotALink>) {
          return fmt::format(
              "{} is not an address that can be opened — a link starts with https://, http://, "
              "mailto:, tel:, "
              "file:/// or a kind of link added under Settings › Links",
              link);
        } else if constexpr (std::is_same_v<W, why::Never>) {
          return fmt::format(
              "{} is not opened: {} links are never opened from a record, because they can run "
              "something or read "
              "what is on this computer",
              link, w.kind);
        } else if constexpr (std::is_same_v<W, why::Unknown>) {
          return fmt::format(
              "{} is a {} link, which this computer does not open — add {} under Settings › Links "
              "to open it",
              link, w.kind, w.kind);
        } else {
          return fmt::format(
              "{} is a link to Orvanta itself, which the window follows rather than handing to "
              "another program",
              link);
        }
      },
      why);
}

// Judges by the scheme alone; what follows the colon is not examined. "MailTo:x" gives the kind
// "MailTo", then "mailto", and so Web. "room:12" has a well-formed scheme and is Unknown unless
// "room" was added, while "notes" has no colon and is NotALink.
Opening opens(std::string_view link, std::span<const std::string> added) {
  const std::string_view text = trim(link);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return opening::Refused{why::NotALink{}};
  const std::string_view kind = text.substr(0, colon);
  if (!is_scheme_name(kind)) return opening::Refused{why::NotALink{}};
  const std::string lower = ascii_lower(kind);
  // Must stay ahead of the added list, or a name put there by some other route would open a
  // refused kind.
  if (contains(never, lower)) return opening::Refused{why::Never{lower}};
  if (lower == "tel" || lower == "http" || lower == "https" || lower == "mailto")
    return opening::Web{};
  if (lower == "file") return opening::File{};
  if (lower == "orvan") return opening::Refused{why::OwnScheme{}};
  // Added kinds give the same result as http and mailto, so the caller cannot tell them apart from
  // it.
  if (is_added(added, lower)) return opening::Web{};
  return opening::Refused{why::Unknown{lower}};
}

std::optional<std::string> refusal(std::string_view name, std::span<const std::string> added) {
  const std::string b = bare(name);
  if (!is_scheme_name(b)) {
    return fmt::format(
        "'{}' is not the name of a kind of link: it starts with a letter and holds only letters, "
        "digits, +, - and .",
        b);
  }
  const std::string lower = ascii_lower(b);
  if (contains(never, lower)) {
    return fmt::format(
        "{} links are never opened from a record: they can run something or read what is on this "
        "computer",
        lower);
  }
  if (contains(built_in, lower)) return fmt::format("{} links are always opened", lower);
  if (is_added(added, lower)) return fmt::format("{} links are already opened", lower);
  // The limit comes last so that a name already listed gets its own answer even when the list is
  // full. It counts accepted names, as the ignored entries are not passed in.
  if (added.size() >= most_added_kinds) {
    return fmt::format("this computer already opens the most kinds of link it can add, {}",
                       most_added_kinds);
  }
  return std::nullopt;
}

// Tries the cheap test first: the path's own extension decides without touching the disk, so
// "setup.exe" counts even if it does not exist. After that come the extension of the resolved
// target and then the permission bits.
bool would_run(const fs::path& path) {
  if (contains(programs, extension_of(path))) return true;
  // Through a symbolic link the target decides as well: doc.pdf pointing at a program is a
  // program.
  std::error_code ec;
  // A missing file or a broken link sets the error code, and the extension test on the target is
  // then skipped instead of throwing.
  const fs::path target = fs::canonical(path, ec);
  if (!ec && contains(programs, extension_of(target))) return true;
  // stat follows symbolic links, so the mode belongs to the target. The regular-file test is
  // needed because directories carry execute bits too. An execute bit for owner, group or others
  // is enough, whoever is asking.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Returns the entries as they stand in the file, unchecked. A file that cannot be read or parsed
// gives an empty list instead of an error.
std::vector<std::string> LinkKindsFile::stored() const {
  auto text = read_whole_file(path_);
  if (!text) return {};
  auto parsed = json::from_text<Stored>(*text);
  if (!parsed) return {};
  return std::move(parsed->added);
}

// Normalises as it sorts: from " IRC", "irc" and "Data" it accepts "irc" once, drops the second
// spelling without a trace, and puts "Data" among the ignored because it is on the refused list.
// Ignored entries keep their original spelling, so they can be shown as written.
LinkKinds LinkKindsFile::read() const {
  LinkKinds kinds;
  kinds.built_in.assign(built_in.begin(), built_in.end());
  kinds.never.assign(never.begin(), never.end());
  for (const std::string& entry : stored()) {
    const std::string lower = ascii_lower(trim(entry));
    if (is_scheme_name(lower) && !contains(never, lower) && !contains(built_in, lower)) {
      if (!contains(kinds.added, lower)) kinds.added.push_back(lower);
    } else if (!contains(kinds.ignored, entry)) {
      kinds.ignored.push_back(entry);
    }
  }
  return kinds;
}

// The check uses the sorted list, but the name is appended to the raw one, so ignored entries
// survive the rewrite. The result is read back from the file and therefore shows what was really
// stored.
std::expected<LinkKinds, std::string> LinkKindsFile::add(std::string_view name) const {
  const LinkKinds kinds = read();
  if (auto message = refusal(name, kinds.added)) return std::unexpected(std::move(*message));
  std::vector<std::string> list = stored();
  list.push_back(ascii_lower(bare(name)));
  if (auto written = write(list); !written) return std::unexpected(written.error());
  return read();
}

// Matches raw entries by trimmed, lower-cased text and does not strip colons or slashes, so an
// ignored entry such as "foo:" can be removed by its own text. Different spellings of one name go
// together. A name that is not there still rewrites the file and is no error.
std::expected<LinkKinds, std::string> LinkKindsFile::remove(std::string_view name) const {
  const std::string key = ascii_lower(trim(name));
  std::vector<std::string> list = stored();
  std::erase_if(list, [&](const std::string& entry) { return ascii_lower(trim(entry)) == key; });
  if (auto written = write(list); !written) return std::unexpected(written.error());
  return read();
}

// Creates the folder first, so a first save works where no settings exist yet. The names pass
// through the JSON string writer, which matters because raw entries may hold quotes or other odd
// characters.
std::expected<void, std::string> LinkKindsFile::write(const std::vector<std::string>& kinds) const {
  const fs::path folder = path_.parent_path();
  if (std::error_code ec = make_folders(folder)) {
    return std::unexpected(fmt::format("{} could not be made: {}", folder.string(), ec.message()));
  }
  std::string text = "{\n  \"added\": [";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The separator goes before an entry, so no comma trails the last one. Two names give two
    // indented lines, and an empty list closes at once as "[]".
    text += i == 0 ? "\n    " : ",\n    ";
    text += json::string_json(kinds[i]);
  }
  text += kinds.empty() ? "]\n}" : "\n  ]\n}";
  if (std::error_code ec = core::replace_file(path_, text, {.side = with_extension(path_, "json.part")})) {
    return std::unexpected(
        fmt::format("{} could not be written: {}", path_.string(), ec.message()));
  }
  return {};
}

}  // namespace orvan::app
