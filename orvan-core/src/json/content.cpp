/*
 * Holds JSON values as Content trees and moves them in and out of other forms. content_of copies
 * an nlohmann tree into a Content through the recursive take, which stops at the first refusal.
 * ContentInput then replays a Content as a stream of tokens: next() hands out the pending value,
 * and key() or more() chooses the next pending one inside the innermost open container. It points
 * into the tree it was given, so that tree must outlive it and stay unchanged while it is read.
 */
#include "orvan/core/json/content.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvan/core/json/input.hpp"

namespace orvan::json {

namespace {

// Fills `out` from `node`, recursing into arrays and objects. A container met at depth max_depth
// is refused, so exactly max_depth nested containers pass, the same count the text parser admits.
// After a refusal `out` is partly filled, and content_of drops it.
Read take(const nlohmann::json& node, Content& out, int depth) {
  using T = nlohmann::json::value_t;
  switch (node.type()) {
    case T::null:
    case T::discarded:
      out.kind = Kind::Null;
      return {};
    case T::boolean:
      out.kind = Kind::Boolean;
      out.boolean = node.get<bool>();
      return {};
    case T::number_integer: {
      auto v = node.get<std::int64_t>();
      // Integers that are not negative become Unsigned whatever their storage, so a 5 kept as
      // signed and a 5 kept as unsigned give the same Content. Signed thus means below zero.
      if (v >= 0) {
        out.kind = Kind::Unsigned;
        out.unsigned_value = static_cast<std::uint64_t>(v);
      } else {
        out.kind = Kind::Signed;
        out.signed_value = v;
      }
      return {};
    }
    case T::number_unsigned:
      out.kind = Kind::Unsigned;
      out.unsigned_value = node.get<std::uint64_t>();
      return {};
    case T::number_float:
      out.kind = Kind::Float;
      out.float_value = node.get<double>();
      return {};
    case T::string:
      out.kind = Kind::String;
      out.text = node.get_ref<const std::string&>();
      return {};
    case T::binary:
      return fail("expected a JSON value, found bytes");
    case T::array:
      if (depth >= max_depth) return fail("recursion limit exceeded");
      out.kind = Kind::Array;
      // Sized before the recursion, so the reference to each item stays valid while it is being
      // filled.
      out.items.resize(node.size());
      for (std::size_t i = 0; i < node.size(); ++i) {
        if (auto r = take(node[i], out.items[i], depth + 1); !r) return r;
      }
      return {};
    case T::object:
      if (depth >= max_depth) return fail("recursion limit exceeded");
      out.kind = Kind::Object;
      out.members.reserve(node.size());
      for (auto it = node.begin(); it != node.end(); ++it) {
        out.members.push_back(Member{it.key(), Content{}});
        if (auto r = take(it.value(), out.members.back().value, depth + 1); !r) return r;
      }
      return {};
  }
  return fail("expected value");
}

// The members of an object by name, the last of a repeated name winning.
std::vector<const Member*> by_name(const Content& object) {
  std::vector<const Member*> out;
  out.reserve(object.members.size());
  for (const auto& m : object.members) out.push_back(&m);
  // Stable sorting keeps equal names in text order: a:1, b:2, a:3 becomes a:1, a:3, b:2. The loop
  // below skips an entry followed by its own name, leaving a:3, b:2.
  std::stable_sort(out.begin(), out.end(), [](const Member* x, const Member* y) { return x->name < y->name; });
  std::vector<const Member*> last;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1]->name == out[i]->name) continue;
    last.push_back(out[i]);
  }
  return last;
}

}  // namespace

// Null when `object` is not an object or has no such name. The scan doesn't stop at a match, so
// the last repeat wins, as in by_name. The pointer goes into `members` and dies when that vector
// reallocates.
Content* member(Content& object, std::string_view name) {
  if (object.kind != Kind::Object) return nullptr;
  Content* found = nullptr;
  for (auto& m : object.members) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

const Content* member(const Content& object, std::string_view name) {
  return member(const_cast<Content&>(object), name);
}

// Null both for a missing member and for one that isn't a string; a later repeat of another kind
// hides an earlier string.
const std::string* member_text(const Content& object, std::string_view name) {
  const Content* m = member(object, name);
  return m && m->kind == Kind::String ? &m->text : nullptr;
}

// Kinds must match first, so the integer 1 and the float 1.0 differ. Items are compared in order,
// members regardless of order and with repeats reduced to the last: a:1, a:2 equals a:2.
bool equivalent(const Content& a, const Content& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null: return true;
    case Kind::Boolean: return a.boolean == b.boolean;
    case Kind::Signed: return a.signed_value == b.signed_value;
    case Kind::Unsigned: return a.unsigned_value == b.unsigned_value;
    case Kind::Float: return a.float_value == b.float_value;
    case Kind::String: return a.text == b.text;
    case Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!equivalent(a.items[i], b.items[i])) return false;
      }
      return true;
    case Kind::Object: {
      auto x = by_name(a);
      auto y = by_name(b);
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i]->name != y[i]->name || !equivalent(x[i]->value, y[i]->value)) return false;
      }
      return true;
    }
  }
  return false;
}

Result<Content> content_of(const nlohmann::json& tree) {
  Content out;
  if (auto r = take(tree, out, 0); !r) return std::unexpected(r.error());
  return out;
}

ContentInput::ContentInput(const Content& root) : pending_(&root) {}

Result<Token> ContentInput::next() {
  // A value is handed out once; after that key() or more() must set the next one.
  if (!pending_) return fail("EOF while parsing a value");
  const Content& c = *pending_;
  pending_ = nullptr;
  Token t;
  t.kind = c.kind;
  t.boolean = c.boolean;
  t.signed_value = c.signed_value;
  t.unsigned_value = c.unsigned_value;
  t.float_value = c.float_value;
  t.text = c.text;
  // Opens the container as the innermost level; key() or more() pops it on reaching its end.
  if (c.kind == Kind::Array || c.kind == Kind::Object) frames_.push_back(Frame{&c, 0});
  return t;
}

Result<std::optional<std::string_view>> ContentInput::key() {
  if (frames_.empty() || frames_.back().node->kind != Kind::Object) return fail("expected an object");
  Frame& f = frames_.back();
  if (f.index >= f.node->members.size()) {
    frames_.pop_back();
    return std::optional<std::string_view>();
  }
  const auto& member = f.node->members[f.index++];
  pending_ = &member.value;
  return std::optional<std::string_view>(member.name);
}

Result<bool> ContentInput::more() {
  if (frames_.empty() || frames_.back().node->kind != Kind::Array) return fail("expected an array");
  Frame& f = frames_.back();
  if (f.index >= f.node->items.size()) {
    frames_.pop_back();
    return false;
  }
  pending_ = &f.node->items[f.index++];
  return true;
}

Read ContentInput::skip_rest() {
  // Drops the innermost frame without visiting what is left, and clears the pending value so that
  // it can't be read afterwards.
  if (!frames_.empty()) frames_.pop_back();
  pending_ = nullptr;
  return {};
}

}  // namespace orvan::json
