/*
 * Finds and rewrites field references by scanning tokens, without parsing the formula, so it also
 * works on text that tokenises but would not compile. field_names does the scan and resolves each
 * name against the own table or, inside a summary, the far table. names_field and rename_field
 * filter its result, and rename_field splices the new spelling from written_name into the original
 * text.
 */
#include "formula/names.hpp"

#include <array>

#include "orvan/core/formula/letters.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core::formula {

namespace {

bool is_summary(std::string_view name) {
  std::string upper = uppered(name);
  for (auto s : summary_functions) {
    if (upper == s) return true;
  }
  return false;
}

bool is_keyword(std::string_view name) {
  std::string low = lowered(name);
  for (auto k : keywords) {
    if (low == k) return true;
  }
  return false;
}

// The text of a Name or Text token, or null.
const std::string* name_or_text(const Token& t) {
  if (const auto* n = t.name()) return &n->name;
  if (const auto* x = t.text_token()) return &x->text;
  return nullptr;
}

// The first reach with a matching name wins; ASCII case is ignored.
const Reach* reach_named(const Around& around, std::string_view name) {
  for (const auto& r : around.reaches) {
    if (ascii_same(r.name, name)) return &r;
  }
  return nullptr;
}

}  // namespace

std::vector<NameAt> field_names(const std::vector<Spanned>& tokens, const Around& around) {
  std::vector<NameAt> out;
  const std::size_t n = tokens.size();
  auto at = [&](std::size_t i) -> const Token* { return i < n ? &tokens[i].first : nullptr; };
  std::size_t i = 0;
  while (i < n) {
    const Token& t = tokens[i].first;
    const auto* name = t.name();
    if (name == nullptr) {
      ++i;
      continue;
    }
    const Token* next = at(i + 1);
    if (next != nullptr && next->is_symbol("(")) {
      // For an ordinary function only the name and its bracket are skipped, so the arguments are
      // scanned next and fields inside them are still found.
      if (!is_summary(name->name)) {
        i += 2;
        continue;
      }
      // A summary is read by position: with its name at i, the bracket is at i + 1, the
      // relationship at i + 2, the comma at i + 3 and the far field at i + 4.
      const Token* rel = at(i + 2);
      const Token* comma = at(i + 3);
      const std::string* rel_name = rel != nullptr ? name_or_text(*rel) : nullptr;
      if (rel_name == nullptr || comma == nullptr || !comma->is_symbol(",")) {
        i += 3;
        continue;
      }
      // An unknown relationship or far field adds nothing, but the scan still steps over all five
      // tokens. Otherwise a far field's name could be taken for a field of the own table.
      if (const Reach* reach = reach_named(around, *rel_name)) {
        if (const Token* far = at(i + 4)) {
          if (const std::string* far_name = name_or_text(*far)) {
            if (const FieldDef* f = field_named(reach->table.fields, *far_name)) {
              out.push_back(NameAt{reach->table.ident, f->ident, i + 4});
            }
          }
        }
      }
      i += 5;
      continue;
    }
    // Keywords are ruled out before the lookup, so an operator word such as "and" is not reported
    // even if a field has that name.
    if (!is_keyword(name->name)) {
      if (const FieldDef* f = field_named(around.table.fields, name->name)) {
        out.push_back(NameAt{around.table.ident, f->ident, i});
      }
    }
    ++i;
  }
  return out;
}

bool names_field(std::string_view text, const Around& around, const Identifier& table,
                 const Identifier& field) {
  auto tokens = tokenise_spanned(text);
  if (!tokens) return false;
  for (const auto& name : field_names(*tokens, around)) {
    if (name.table == table && name.field == field) return true;
  }
  return false;
}

bool names_relationship(std::string_view text, std::string_view relationship) {
  auto tokens = tokenise(text);
  if (!tokens || tokens->size() < 3) return false;
  const auto& ts = *tokens;
  // Comparing i + 2 with the size keeps both look-aheads inside the list.
  for (std::size_t i = 0; i + 2 < ts.size(); ++i) {
    const auto* name = ts[i].name();
    if (name == nullptr || !is_summary(name->name) || !ts[i + 1].is_symbol("(")) continue;
    const std::string* rel = name_or_text(ts[i + 2]);
    if (rel != nullptr && ascii_same(*rel, relationship)) return true;
  }
  return false;
}

std::optional<std::string> rename_field(std::string_view text, const Around& around,
                                        const Identifier& table, const Identifier& field,
                                        std::string_view new_name) {
  auto tokens = tokenise_spanned(text);
  if (!tokens) return std::nullopt;
  std::vector<std::size_t> kept;
  for (const auto& name : field_names(*tokens, around)) {
    if (name.table == table && name.field == field) kept.push_back(name.at);
  }
  if (kept.empty()) return std::nullopt;

  // Token positions count characters while substr counts bytes, so this table maps one to the
  // other. For "é+a" in UTF-8 it holds 0, 2, 3, 4: the "a" is character 2 but starts at byte 3.
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).length) {
    offsets.push_back(pos);
  }
  // A token that ends the formula has an end one past the last character, which needs an entry
  // too.
  offsets.push_back(text.size());

  const std::string written = written_name(new_name);
  std::string out;
  out.reserve(text.size() + new_name.size());
  std::size_t copied = 0;
  // The kept indexes rise in text order, which the subtraction below relies on. Each turn copies
  // the untouched text before a reference, writes the new name, and resumes after the old one.
  for (std::size_t index : kept) {
    const auto& [token, end] = (*tokens)[index];
    std::size_t from = offsets[token.at];
    out.append(text.substr(copied, from - copied));
    out.append(written);
    copied = offsets[end];
  }
  out.append(text.substr(copied));
  return out;
}

std::string written_name(std::string_view display_name) {
  bool bare = !display_name.empty();
  for (std::size_t pos = 0; bare && pos < display_name.size();) {
    Decoded d = decode_at(display_name, pos);
    bare = pos == 0 ? starts_name(d.code) : continues_name(d.code);
    pos += d.length;
  }
  // A keyword or a known function's name passes the character test but would be read as something
  // other than a field, so both are forced into brackets.
  if (bare && is_keyword(display_name)) bare = false;
  if (bare) {
    std::string upper = uppered(display_name);
    for (auto f : known_functions) {
      if (upper == f) bare = false;
    }
  }
  if (bare) return std::string(display_name);
  std::string out = "[";
  // The name a]b comes out as [a]]b].
  for (char c : display_name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace orvan::core::formula
