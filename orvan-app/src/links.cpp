#include "orvan/app/links.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <system_error>

#include "orvan/app/recent.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// From here on a double can no longer tell neighbouring integers apart, so record ids must stay
// below it.
constexpr std::uint64_t first_unsafe_id = 9007199254740992ULL;  // 2^53

// Lower-cases the text alone, so the prefix must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// parser relies on this to notice a missing path segment.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find(at, pos);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The plus signs must be replaced before the escapes are decoded, so that an escaped plus
// survives: "a+b%2Bc" becomes "a b+c".
std::optional<std::string> decode_query_part(std::string_view part) {
  std::string plus(part);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return percent_decode(plus);
}

// Sixteen digits cannot overflow 64 bits, so the sum needs no check inside the loop. A leading
// zero is refused, which rules out id 0 and gives an id one spelling. The largest accepted value
// is 9007199254740991.
std::optional<std::int64_t> record_id(std::string_view text) {
  if (text.empty() || text.size() > 16 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= first_unsafe_id) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::string lossy(const fs::path& path) { return core::path_text(path); }

// Checks and adds under one lock, so two threads cannot both add the same item. A full list and a
// duplicate both return false.
template <class T>
bool add_once(std::mutex& m, std::vector<T>& list, const T& item, std::size_t most) {
  std::lock_guard lock(m);
  if (list.size() >= most || std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

}  // namespace

// Differs from the Unicode White_Space property in two places: 0xFEFF counts as space here and
// 0x85 does not.
bool is_link_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Returns a view into the given text, so that text must outlive it. The end moves past each
// character that is not space, which leaves inner spaces in place; a text of nothing but spaces
// gives an empty view.
std::string_view trim_link_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_link_space(d.code)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    pos += d.length;
    if (!is_link_space(d.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

// Fails as a whole on a broken escape: "%4" and "%zz" give nothing. UTF-8 is checked on the
// finished result because one character can span several escapes, as "%C3%A9" does.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;  // fewer than two characters follow
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!is_utf8(out)) return std::nullopt;
  return out;
}

// Hyphens are dropped wherever they stand, so the usual 36-character form with four hyphens and
// the plain 32-digit form come out the same and can be compared as strings.
std::optional<std::string> normalise_database_id(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (out.size() != 32) return std::nullopt;
  if (!std::all_of(out.begin(), out.end(), [](char c) { return hex_value(c) >= 0; }))
    return std::nullopt;
  return out;
}

// A digit may come first, so "2024" is accepted. Combining marks pass only if they are alphabetic,
// and spaces and punctuation other than "_" fail.
bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    pos += d.length;
    const auto c = static_cast<UChar32>(d.code);
    if (c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    const auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
      continue;
    return false;
  }
  return true;
}

std::optional<Link> parse_link(std::string_view text) {
  const std::string_view trimmed = trim_link_space(text);
  if (!starts_with_ascii_nocase(trimmed, "orvan://")) return std::nullopt;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const Decoded d = decode_at(trimmed, pos);
    if (is_link_space(d.code)) return std::nullopt;
    pos += d.length;
  }
  std::string_view rest = trimmed.substr(8);
  rest = rest.substr(0, rest.find('#'));
  std::string_view path = rest, query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  // Forgives one trailing slash; a second one leaves an empty last segment, and the link is then
  // refused.
  if (path.ends_with('/')) path.remove_suffix(1);

  std::vector<std::string> segments;
  for (std::string_view raw : split(path, '/')) {
    auto decoded = percent_decode(raw);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
  }
  if (segments.size() != 3 && segments.size() != 4) return std::nullopt;

  Link link;
  // Nothing outside ASCII lower-cases to the letters of "table" or "record", so an ASCII
  // lower-casing compares as a Unicode one would.
  const std::string kind = ascii_lower(segments[0]);
  auto id = normalise_database_id(segments[1]);
  if (!id || !is_identifier(segments[2])) return std::nullopt;
  link.database_id = std::move(*id);
  link.table = segments[2];

  // A later key replaces an earlier one, but an empty value is skipped and so cannot clear it.
  // Unknown keys are ignored, though they must still decode or the link is refused.
  for (std::string_view piece : split(query, '&')) {
    if (piece.empty()) continue;
    std::string_view key = piece, value;
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      key = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    auto k = decode_query_part(key);
    auto v = decode_query_part(value);
    if (!k || !v) return std::nullopt;
    if (v->empty()) continue;
    if (*k == "form")
      link.form = std::move(*v);
    else if (*k == "db")
      link.db = std::move(*v);
    else if (*k == "table")
      link.table_name = std::move(*v);
    else if (*k == "made")
      link.made = std::move(*v);
  }

  if (kind == "record" && segments.size() == 4) {
    auto record = record_id(segments[3]);
    if (!record) return std::nullopt;
    link.kind = Link::Kind::record;
    link.record = *record;
    return link;
  }
  if (kind == "table" && segments.size() == 3) {
    link.kind = Link::Kind::table;
    return link;
  }
  return std::nullopt;
}

std::optional<std::string> database_of(std::string_view text) {
  auto link = parse_link(text);
  if (!link) return std::nullopt;
  return std::move(link->database_id);
}

// Gives a path only when the choice is clear. A single match wins even if it is set aside. With
// several, those set aside are dropped: two matches with one set aside give the other, while two
// left standing or none give nothing.
std::optional<std::string> database_for_link(std::string_view link,
                                             std::span<const RecentDatabase> recent) {
  const auto id = database_of(link);
  if (!id) return std::nullopt;
  std::vector<const RecentDatabase*> candidates;
  for (const RecentDatabase& e : recent) {
    if (!e.exists || !e.database_id) continue;
    if (normalise_database_id(*e.database_id) == id) candidates.push_back(&e);
  }
  if (candidates.size() == 1) return candidates[0]->path;
  std::erase_if(candidates, [](const RecentDatabase* e) { return e->set_aside; });
  if (candidates.size() == 1) return candidates[0]->path;
  return std::nullopt;
}

// Looser than the parser: the scheme alone is enough, so a malformed orvan: link is still treated
// as a link and not as a file name.
bool is_link(std::string_view text) {
  return starts_with_ascii_nocase(trim_link_space(text), "orvan:");
}

std::vector<std::string> links_in(std::span<const std::string> arguments) {
  std::vector<std::string> links;
  for (const std::string& a : arguments) {
    if (is_link(a)) links.emplace_back(trim_link_space(a));
  }
  return links;
}

// Options, links and blank arguments are left out of the file search. Relative paths are joined to
// the given folder, which need not be this process's own. A folder stands for "My Database.crv"
// inside it: opened if it exists, otherwise reported as a new database.
Arrivals arrivals_in(std::span<const std::string> arguments, const fs::path& working_folder) {
  Arrivals arrivals;
  arrivals.links = links_in(arguments);
  for (const std::string& a : arguments) {
    if (a.starts_with('-') || is_link(a) || is_blank(a)) continue;
    const fs::path given(a);
    const fs::path path = given.is_absolute() ? given : working_folder / given;
    std::error_code ec;
    // An error here reads as "not a folder", so a path that does not exist still arrives as a
    // file.
    if (fs::is_directory(path, ec)) {
      const fs::path candidate = path / "My Database.crv";
      if (fs::exists(candidate, ec))
        arrivals.files.push_back(lossy(candidate));
      else
        arrivals.new_databases.push_back({lossy(candidate), "My Database"});
    } else {
      arrivals.files.push_back(lossy(path));
    }
  }
  return arrivals;
}

bool LinkInbox::deliver(std::string_view link) {
  const std::string_view trimmed = trim_link_space(link);
  if (!is_link(trimmed)) return false;
  return add_once(mutex_, waiting_.links, std::string(trimmed), most_waiting);
}

// Links are refused here, which keeps one arrival from waiting in both lists.
bool LinkInbox::deliver_file(std::string_view path) {
  const std::string_view trimmed = trim(path);
  if (trimmed.empty() || is_link(trimmed)) return false;
  return add_once(mutex_, waiting_.files, std::string(trimmed), most_waiting);
}

bool LinkInbox::deliver_new(const NewDatabase& database) {
  return add_once(mutex_, waiting_.new_databases, database, most_waiting);
}

// Swapping under the lock empties the inbox in the same step, so an arrival is handed out once and
// one that comes later waits for the next call.
Arrivals LinkInbox::take() {
  Arrivals taken;
  std::lock_guard lock(mutex_);
  std::swap(taken, waiting_);
  return taken;
}

}  // namespace orvan::app
