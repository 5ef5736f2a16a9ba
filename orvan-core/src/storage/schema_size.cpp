/*
 * Measures the schema of an SQLite file by reading its pages directly, without SQLite parsing
 * anything. schema_size checks the header, then walks the schema table's tree from page 1 with a
 * stack of waiting page numbers and adds up the record sizes found on leaf pages. Damage is
 * flagged in the result and does not end the walk. stated_size needs only the header bytes and
 * works out the file size they declare.
 */
#include "orvan/core/storage/schema_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::core {

namespace {

// The length is given because the closing zero byte belongs to the 16 compared; without it the
// view would end before that byte.
constexpr std::string_view magic{"SQLite format 3\0", 16};
constexpr unsigned char interior_table = 0x05;
constexpr unsigned char leaf_table = 0x0D;

std::uint32_t big16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t big32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// SQLite's variable-length integer at `p`, within `end`; none when it runs past it.
std::optional<std::uint64_t> varint(const unsigned char* p, const unsigned char* end) {
  // Each byte gives seven bits, and its high bit says that another follows; a ninth byte gives all
  // eight. Bytes 0x81 0x02 are read as 1 * 128 + 2 = 130.
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p + i >= end) return std::nullopt;
    if (i == 8) return (v << 8) | p[i];
    v = (v << 7) | (p[i] & 0x7F);
    if ((p[i] & 0x80) == 0) return v;
  }
  return v;
}

bool read_at(int fd, unsigned char* into, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, into + done, n - done, static_cast<off_t>(at + done));
    // End of file counts as failure too, so a page cut short is not used half filled.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::expected<SchemaSize, SchemaUnread> schema_size(const std::filesystem::path& file,
                                                    std::uint64_t most_bytes) {
  // Never waits on a pipe or a device named like a database: only a plain file is read.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(SchemaUnread::not_a_database);
  unsigned char header[100];
  if (!read_at(fd.get(), header, sizeof header, 0) ||
      std::memcmp(header, magic.data(), magic.size()) != 0)
    return std::unexpected(SchemaUnread::not_a_database);
  // The field has two bytes and cannot hold 65536, which is written as 1.
  const std::uint32_t page_size = big16(header + 16) == 1 ? 65536 : big16(header + 16);
  // Byte 20 is the space reserved at the end of each page, where no cells lie. A 512-byte page
  // with 32 reserved leaves 480, the least accepted.
  const std::uint32_t usable = page_size - header[20];
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0 || usable < 480)
    return std::unexpected(SchemaUnread::not_a_database);
  const std::uint64_t pages = static_cast<std::uint64_t>(st.st_size) / page_size;

  SchemaSize out;
  std::vector<unsigned char> page(page_size);
  std::vector<std::uint32_t> waiting{1};
  std::unordered_set<std::uint32_t> seen;
  // A page or cell that does not hang together is left out, and the walk goes on with the
  // rest: what SQLite will parse is at most what the intact pages hold.
  while (!waiting.empty()) {
    const std::uint32_t number = waiting.back();
    waiting.pop_back();
    // Zero is ruled out before 1 is subtracted from the number. A page met a second time is
    // refused, which ends loops in a damaged tree and keeps records from being counted twice.
    if (number == 0 || number > pages || !seen.insert(number).second ||
        !read_at(fd.get(), page.data(), page_size, std::uint64_t{number - 1} * page_size)) {
      out.damaged = true;
      continue;
    }
    // Page 1 starts with the 100-byte file header. Only the page header moves by it: cell offsets
    // still count from the start of the page.
    const std::size_t head = number == 1 ? 100 : 0;
    const unsigned char* const end = page.data() + usable;
    const unsigned char kind = page[head];
    const std::uint32_t cells = big16(&page[head + 3]);
    const std::size_t pointers = head + (kind == interior_table ? 12 : 8);
    if ((kind != interior_table && kind != leaf_table) ||
        pointers + 2 * std::size_t{cells} > usable) {
      out.damaged = true;
      continue;
    }
    // An interior page names its last child in its header and the others in the first four bytes
    // of its cells.
    if (kind == interior_table) waiting.push_back(big32(&page[head + 8]));
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t at = big16(&page[pointers + 2 * i]);
      const unsigned char* cell = page.data() + at;
      // A leaf cell begins with the full size of its record, including what continues on overflow
      // pages, so those need not be read.
      const auto payload = kind == leaf_table && at < usable ? varint(cell, end) : std::nullopt;
      if (kind == interior_table && at < usable && cell + 4 <= end) {
        waiting.push_back(big32(cell));
      } else if (payload) {
        ++out.objects;
        out.bytes += *payload;
        out.largest = std::max(out.largest, *payload);
        // Past the limit the counts cover only the part walked so far; a caller sees this by
        // `bytes` being above `most_bytes`.
        if (out.bytes > most_bytes) return out;
      } else {
        out.damaged = true;
      }
    }
  }
  return out;
}

std::optional<std::uint64_t> stated_size(std::string_view header) {
  if (header.size() < 100 || !header.starts_with(magic)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  const std::uint32_t page_size = big16(bytes + 16) == 1 ? 65536 : big16(bytes + 16);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0)
    return std::nullopt;
  const std::uint32_t pages = big32(bytes + 28);
  // The page count at 28 holds only if the change counter at 24 equals the one noted at 92 when
  // the count was written. With 4096-byte pages, a count of 3 gives 12288.
  if (pages == 0 || big32(bytes + 24) != big32(bytes + 92)) return std::nullopt;
  return std::uint64_t{pages} * page_size;
}

}  // namespace orvan::core
