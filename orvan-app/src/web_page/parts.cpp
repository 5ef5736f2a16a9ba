/*
 * Reads and writes lists of flags and lists of nested page parts as JSON. Reading a list of parts
 * keeps a count per thread of how deep it stands and refuses a list beyond the limit, while
 * writing keeps no count.
 */
#include "orvan/app/web_page/parts.hpp"

namespace orvan::app::web_page {

std::string too_deep() {
  return "web page parts nest more than 32 deep: blocks may hold blocks only 32 levels down";
}

}  // namespace orvan::app::web_page

namespace orvan::json {

namespace {
// How many blocks the part being read stands in, on this thread.
thread_local int block_depth = 0;
}  // namespace

Read Flags::read(Input& in, const Token& t, std::vector<bool>& out) {
  if (t.kind != Kind::Array) return invalid_type(describe(t), "a sequence");
  // Flags already in the vector are dropped, so the result holds what this array gave and nothing
  // older.
  out.clear();
  return read_elements(in, [&](const Token& e) -> Read {
    bool flag = false;
    if (Read r = Codec<bool>::read(in, e, flag); !r) return r;
    out.push_back(flag);
    return {};
  });
}

void Flags::write(Writer& w, const std::vector<bool>& v) {
  w.begin_array();
  for (bool flag : v) w.boolean(flag);
  w.end_array();
}

Read NestedParts::read(Input& in, const Token& t, std::vector<app::web_page::Part>& out) {
  // The check comes before the count goes up, so a list at the limit is refused with none of its
  // parts read. An array or object still has content in the input to skip; a scalar token has
  // none.
  if (block_depth >= app::web_page::most_block_depth) {
    if (t.kind == Kind::Array || t.kind == Kind::Object) (void)in.skip_rest();
    return fail(app::web_page::too_deep());
  }
  ++block_depth;
  Read r = SequenceOf<app::web_page::Part>::read(in, t, out);
  // The count comes down before the result is returned, for a failed read as for a good one;
  // otherwise later lists on this thread would start too deep.
  --block_depth;
  return r;
}

void NestedParts::write(Writer& w, const std::vector<app::web_page::Part>& v) {
  SequenceOf<app::web_page::Part>::write(w, v);
}

}  // namespace orvan::json
