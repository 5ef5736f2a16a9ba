// orvan-access-reader: reads one Access database with libmdb and writes what it read to
// its standard output as frames (access_wire.hpp). It runs as a child of the program, under
// the limits its parent set, because libmdb meets a damaged file with a crash or a loop
// rather than an error: whatever happens here, the parent stays up.
//
//   orvan-access-reader catalog FILE        the version and every catalog entry
//   orvan-access-reader table FILE NAME     the local table NAME: its definition and rows
//   orvan-access-reader count FILE NAME     the same without the rows, for their counts
//
// Exit status 0 after a complete stream (a failure frame included), 2 on wrong arguments.

#include <errno.h>
// glib before libmdb: its header opens a C block around glib's, which C++ refuses.
#include <glib.h>
#include <mdbtools.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "access_wire.hpp"

namespace wire = orvan::import::access_wire;

namespace {

int out_fd = -1;

void send(std::string_view frame) {
  while (!frame.empty()) {
    const ssize_t n = ::write(out_fd, frame.data(), frame.size());
    if (n < 0 && errno == EINTR) continue;
    // The parent stopped listening: nothing more to do.
    if (n <= 0) std::_Exit(3);
    frame.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void fail(wire::Failure why, std::string_view words) {
  wire::Writer w;
  w.u8(static_cast<std::uint8_t>(why));
  w.text(words.substr(0, 4096));
  send(w.frame(wire::Kind::failure));
  std::exit(0);
}

// Takes a string libmdb allocated with glib.
std::string take(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

constexpr int big_int_type = 0x13;
constexpr int extended_date_type = 0x14;

// The bytes a fixed-size type occupies, or 0 for types of varying length.
int fixed_size(int type) {
  switch (type) {
    case MDB_BYTE:
      return 1;
    case MDB_INT:
      return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
    case MDB_COMPLEX:
      return 4;
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_MONEY:
    case big_int_type:
      return 8;
    case MDB_REPID:
      return 16;
    case MDB_NUMERIC:
      return 17;
    case extended_date_type:
      return 42;
    default:
      return 0;
  }
}

std::int64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~std::uint64_t{0} << (8 * bytes);
  return static_cast<std::int64_t>(v);
}

// Appends the current row's value of `col` (after mdb_read_row); false when the value does
// not fit its type, which makes the whole row undecodable.
bool put_value(MdbHandle* mdb, MdbColumn* col, wire::Writer& w) {
  const int type = col->col_type;
  if (type == MDB_BOOL) {
    // libmdb keeps a yes/no in the row's null mask: a set bit is yes, read back as length 0.
    w.u8(static_cast<std::uint8_t>(wire::Tag::boolean));
    w.u8(col->cur_value_len == 0 ? 1 : 0);
    return true;
  }
  const int start = col->cur_value_start;
  const int len = col->cur_value_len;
  if (len <= 0) {
    w.u8(static_cast<std::uint8_t>(wire::Tag::null));
    return true;
  }
  if (start < 0 || start + len > static_cast<int>(mdb->fmt->pg_size)) return false;
  const unsigned char* at = mdb->pg_buf + start;
  const int size = fixed_size(type);
  if (size != 0 && len < size) return false;
  switch (type) {
    case MDB_BYTE:
      w.u8(static_cast<std::uint8_t>(wire::Tag::whole));
      w.i64(at[0]);
      return true;
    case MDB_INT:
    case MDB_LONGINT:
    case big_int_type:
      w.u8(static_cast<std::uint8_t>(wire::Tag::whole));
      w.i64(little_endian(at, size));
      return true;
    case MDB_FLOAT:
      w.u8(static_cast<std::uint8_t>(wire::Tag::real));
      w.f64(static_cast<double>(mdb_get_single(mdb->pg_buf, start)));
      return true;
    case MDB_DOUBLE:
      w.u8(static_cast<std::uint8_t>(wire::Tag::real));
      w.f64(mdb_get_double(mdb->pg_buf, start));
      return true;
    case MDB_DATETIME:
      w.u8(static_cast<std::uint8_t>(wire::Tag::datetime));
      w.f64(mdb_get_double(mdb->pg_buf, start));
      return true;
    case MDB_MONEY:
      w.u8(static_cast<std::uint8_t>(wire::Tag::decimal));
      w.text(take(mdb_money_to_string(mdb, start)));
      return true;
    case MDB_NUMERIC:
      w.u8(static_cast<std::uint8_t>(wire::Tag::decimal));
      w.text(take(mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec)));
      return true;
    case MDB_REPID:
      w.u8(static_cast<std::uint8_t>(wire::Tag::text));
      w.text(take(mdb_uuid_to_string(mdb->pg_buf, start)));
      return true;
    case MDB_TEXT:
      w.u8(static_cast<std::uint8_t>(wire::Tag::text));
      w.text(take(mdb_col_to_string(mdb, mdb->pg_buf, start, type, len)));
      return true;
    case MDB_MEMO: {
      if (len < MDB_MEMO_OVERHEAD) return false;
      // libmdb writes a long text into a buffer of the bind size and cuts it there; the
      // stored length (UTF-16 or compressed bytes) bounds its UTF-8 form at three times.
      const std::uint64_t stored = static_cast<std::uint32_t>(mdb_get_int32(mdb->pg_buf, start));
      const std::uint64_t need = 3 * (stored & 0x3fffffff) + 16;
      if (need > 3ull * wire::max_text) return false;
      mdb_set_bind_size(mdb, need < MDB_BIND_SIZE ? MDB_BIND_SIZE : need);
      std::string text = take(mdb_col_to_string(mdb, mdb->pg_buf, start, type, len));
      mdb_set_bind_size(mdb, MDB_BIND_SIZE);
      // libmdb gives an empty text for a long text whose pages it cannot find.
      if (text.empty() && (stored & 0x3fffffff) != 0) return false;
      w.u8(static_cast<std::uint8_t>(wire::Tag::text));
      w.text(text);
      return true;
    }
    case MDB_OLE:
      if (len < MDB_MEMO_OVERHEAD) return false;
      w.u8(static_cast<std::uint8_t>(wire::Tag::binary));
      w.u64(static_cast<std::uint32_t>(mdb_get_int32(mdb->pg_buf, start)) & 0x3fffffff);
      return true;
    case MDB_BINARY:
      w.u8(static_cast<std::uint8_t>(wire::Tag::binary));
      w.u64(static_cast<std::uint64_t>(len));
      return true;
    case extended_date_type:
      w.u8(static_cast<std::uint8_t>(wire::Tag::extended));
      w.text(std::string(reinterpret_cast<const char*>(at), 42));
      return true;
    default:
      // Attachments, multiple values and types libmdb does not know are not imported.
      w.u8(static_cast<std::uint8_t>(wire::Tag::null));
      return true;
  }
}

void send_definition(MdbTableDef* table) {
  wire::Writer w;
  w.u32(table->num_rows);
  w.u16(static_cast<std::uint16_t>(table->num_cols));
  for (unsigned i = 0; i < table->num_cols; ++i) {
    auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    w.text(std::string_view(col->name, strnlen(col->name, sizeof col->name)));
    w.u16(static_cast<std::uint16_t>(col->col_type));
    w.u32(static_cast<std::uint32_t>(col->col_size));
    // libmdb reads the precision byte into col_scale and the scale byte into col_prec
    // (its own schema writer prints them crossed back), so they are sent the right way.
    w.u8(static_cast<std::uint8_t>(col->col_scale));
    w.u8(static_cast<std::uint8_t>(col->col_prec));
    w.u8(col->is_long_auto ? 1 : 0);
  }
  send(w.frame(wire::Kind::table));
}

// Every row of every data page of the table. A row slot flagged deleted is passed over as
// libmdb does; any other slot that cannot be decoded (an offset outside its page, no
// length, a layout libmdb cannot crack against the definition, a value shorter than its
// type) is counted as not decoded. The stored row count plays no part in either figure.
void send_rows(MdbHandle* mdb, MdbTableDef* table, bool with_rows) {
  std::uint64_t decoded = 0;
  std::uint64_t undecoded = 0;
  mdb_rewind_table(table);
  table->cur_pg_num = 1;
  wire::Writer w;
  guint32 last_read = 0;
  while (table->num_cols > 0) {
    const int page = mdb_read_next_dpg(table);
    if (page <= 0) break;
    last_read = static_cast<guint32>(page);
    const int rows = mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset);
    for (int r = 0; r < rows; ++r) {
      int start = 0;
      size_t size = 0;
      if (mdb_find_row(mdb, r, &start, &size) == -1) {
        ++undecoded;
        continue;
      }
      // Deleted: flagged 0x4000 (libmdb passes over these), or flagged and emptied.
      if ((start & 0x4000) || ((start & 0x8000) && size == 0)) continue;
      if (size == 0) {
        ++undecoded;
        continue;
      }
      if (!mdb_read_row(table, static_cast<unsigned>(r))) {
        ++undecoded;
        continue;
      }
      bool fits = true;
      for (unsigned i = 0; i < table->num_cols && fits; ++i)
        fits = put_value(mdb, static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i)), w);
      if (!fits) {
        w.frame(wire::Kind::row);  // drops the part written
        ++undecoded;
        continue;
      }
      ++decoded;
      if (with_rows)
        send(w.frame(wire::Kind::row));
      else
        w.frame(wire::Kind::row);
    }
  }
  // libmdb ends the walk quietly at a page it cannot read: a page of the table's map still
  // ahead means the file was cut short or its map is damaged, and rows are missing.
  if (table->num_cols > 0 && mdb_map_find_next(mdb, table->usage_map, table->map_sz, last_read) > 0)
    fail(wire::Failure::cut_short, "some of the table's pages are missing");
  w.u64(decoded);
  w.u64(undecoded);
  send(w.frame(wire::Kind::end));
}

}  // namespace

int main(int argc, char** argv) {
  // Frames go to the standard output alone: whatever libmdb prints there goes to the error
  // stream instead.
  out_fd = ::dup(1);
  if (out_fd < 0 || ::dup2(2, 1) < 0) return 2;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool catalog = mode == "catalog" && argc == 3;
  const bool table_mode = (mode == "table" || mode == "count") && argc == 4;
  if (!catalog && !table_mode) {
    fail(wire::Failure::usage, "usage: orvan-access-reader catalog FILE | table FILE NAME");
  }
  // Texts in UTF-8 whatever the caller's environment asks of libmdb; no debugging output.
  ::unsetenv("MDB_ICONV");
  ::unsetenv("MDBOPTS");

  MdbHandle* mdb = mdb_open(argv[2], MDB_NOFLAGS);
  if (!mdb)
    fail(wire::Failure::not_access, "the file is not an Access database or its header is damaged");
  {
    wire::Writer w;
    w.u32(mdb->f->jet_version);
    send(w.frame(wire::Kind::version));
  }
  if (!mdb_read_catalog(mdb, MDB_ANY))
    fail(wire::Failure::catalog, "its catalog could not be read");

  if (catalog) {
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
      auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
      wire::Writer w;
      w.i32(entry->object_type);
      w.u32(static_cast<std::uint32_t>(entry->flags));
      w.text(std::string_view(entry->object_name,
                              strnlen(entry->object_name, sizeof entry->object_name)));
      send(w.frame(wire::Kind::entry));
    }
    wire::Writer w;
    send(w.frame(wire::Kind::entries_end));
    return 0;
  }

  const std::string_view wanted = argv[3];
  MdbCatalogEntry* found = nullptr;
  for (unsigned i = 0; i < mdb->num_catalog && !found; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (entry->object_type == MDB_TABLE &&
        std::string_view(entry->object_name,
                         strnlen(entry->object_name, sizeof entry->object_name)) == wanted)
      found = entry;
  }
  if (!found) fail(wire::Failure::no_table, "no such table");
  MdbTableDef* table = mdb_read_table(found);
  if (!table) fail(wire::Failure::definition, "the table's definition could not be read");
  if (!mdb_read_columns(table))
    fail(wire::Failure::definition, "the table's columns could not be read");
  send_definition(table);
  send_rows(mdb, table, mode == "table");
  // The process ends here; its memory goes with it.
  return 0;
}
