/*
 * Remembers, in one JSON file, which page files and templates were allowed, where each report was
 * last saved and which template it last chose. Entries are keyed by ForReport, a database and a
 * report name. The public methods of WebPageGrants take the shared mutex and read the file afresh;
 * those that change something write the whole of it back before letting go. No copy is kept in
 * memory between calls, so a change made through one object is seen by another on the same file.
 */
#include "orvan/app/web_page/grants.hpp"

#include <algorithm>
#include <mutex>

#include "orvan/core/json/writer.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::web_page {

namespace {

// Every read-change-write of the file, from any window or thread.
std::mutex changing;

// Keeps a list free of duplicates and in order of use, newest last. An entry already there moves
// to the end, and past most_kept the oldest are dropped from the front.
template <class T>
void remember(std::vector<T>& list, T entry) {
  std::erase(list, entry);
  list.push_back(std::move(entry));
  if (list.size() > most_kept)
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(most_kept));
}

// The path is left out on purpose of the comparison: this finds what a report has on record,
// whichever file that is.
bool belongs(const Kept& k, const ForReport& key) {
  return k.database == key.database && k.report == key.report;
}

// JSON allows no comma after the final member, so `last` is true only for the list that ends the
// object.
void kept_list(std::string& out, std::string_view name, const std::vector<Kept>& list, bool last) {
  out += "  \"" + std::string(name) + "\": ";
  if (list.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += "    {\n";
      out += "      \"database\": " + json::string_json(list[i].database) + ",\n";
      out += "      \"report\": " + json::string_json(list[i].report) + ",\n";
      out += "      \"path\": " + json::string_json(list[i].path) + "\n";
      out += i + 1 < list.size() ? "    },\n" : "    }\n";
    }
    out += "  ]";
  }
  out += last ? "\n" : ",\n";
}

}  // namespace

// The database id is preferred, then the fingerprint; with neither, the database part of the key
// is empty. The report name is trimmed, so stray spaces around it do not make another key.
ForReport ForReport::of(std::optional<std::string> database_id,
                        std::optional<std::string> fingerprint, std::string_view report) {
  std::string database = database_id   ? std::move(*database_id)
                         : fingerprint ? std::move(*fingerprint)
                                       : std::string();
  return {std::move(database), std::string(trim(report))};
}

ForReport ForReport::of(AppState& state, std::string_view report) {
  std::optional<std::string> id = state.database_id();
  return of(id, id ? std::nullopt : state.host_fingerprint(), report);
}

// read parses this text back, so a member renamed or added here has to change in what Remembered
// reads as well.
std::string remembered_text(const Remembered& r) {
  std::string out = "{\n";
  kept_list(out, "granted", r.granted, false);
  kept_list(out, "saved", r.saved, false);
  out += "  \"templates\": ";
  if (r.templates.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < r.templates.size(); ++i) {
      out +=
          "    " + json::string_json(r.templates[i]) + (i + 1 < r.templates.size() ? ",\n" : "\n");
    }
    out += "  ]";
  }
  out += ",\n";
  kept_list(out, "chosen_templates", r.chosen_templates, true);
  out += "}";
  return out;
}

Kept WebPageGrants::kept(const ForReport& key, std::string_view path) {
  return {key.database, key.report, std::string(path)};
}

// A file that is absent, not UTF-8 or not parseable counts as nothing remembered, not as an error.
Remembered WebPageGrants::read() const {
  auto text = read_whole_file(file_);
  if (!text || !is_utf8(*text)) return {};
  auto read = json::from_text<Remembered>(*text);
  if (!read) return {};
  return std::move(*read);
}

// Takes no lock: the caller already holds `changing`, which is not recursive, from before its read
// until this returns.
void WebPageGrants::write(const Remembered& remembered) const {
  (void)make_folders(file_.parent_path());
  (void)core::replace_file(file_, remembered_text(remembered), {.side = with_extension(file_, "json.part")});
}

void WebPageGrants::allow_page(const ForReport& key, std::string_view path) const {
  std::lock_guard lock(changing);
  Remembered r = read();
  remember(r.granted, kept(key, path));
  write(r);
}

bool WebPageGrants::may_write(const ForReport& key, std::string_view path) const {
  std::lock_guard lock(changing);
  const Remembered r = read();
  return std::find(r.granted.begin(), r.granted.end(), kept(key, path)) != r.granted.end();
}

void WebPageGrants::note_saved(const ForReport& key, std::string_view path) const {
  std::lock_guard lock(changing);
  Remembered r = read();
  // A report has one saved place, so earlier entries go whatever their path.
  std::erase_if(r.saved, [&](const Kept& k) { return belongs(k, key); });
  remember(r.saved, kept(key, path));
  write(r);
}

std::optional<std::string> WebPageGrants::saved_to(const ForReport& key) const {
  std::lock_guard lock(changing);
  const Remembered r = read();
  // Searched from the end, where remember puts the newest entry.
  for (auto it = r.saved.rbegin(); it != r.saved.rend(); ++it) {
    if (belongs(*it, key)) return it->path;
  }
  return std::nullopt;
}

// The template itself is allowed for any report; a key adds only which one that report chose last,
// replacing its earlier choice.
void WebPageGrants::allow_template(const std::optional<ForReport>& key,
                                   std::string_view path) const {
  std::lock_guard lock(changing);
  Remembered r = read();
  remember(r.templates, std::string(path));
  if (key) {
    std::erase_if(r.chosen_templates, [&](const Kept& k) { return belongs(k, *key); });
    remember(r.chosen_templates, kept(*key, path));
  }
  write(r);
}

std::optional<std::string> WebPageGrants::template_for(const ForReport& key,
                                                       std::string_view asked) const {
  std::lock_guard lock(changing);
  const Remembered r = read();
  auto granted = [&](std::string_view path) {
    return std::find(r.templates.begin(), r.templates.end(), path) != r.templates.end();
  };
  if (granted(asked)) return std::string(asked);
  for (auto it = r.chosen_templates.rbegin(); it != r.chosen_templates.rend(); ++it) {
    // A chosen template must still be in the allowed list, since the two lists are trimmed
    // separately and it may have dropped out of one.
    if (belongs(*it, key) && granted(it->path)) return it->path;
  }
  return std::nullopt;
}

}  // namespace orvan::app::web_page
