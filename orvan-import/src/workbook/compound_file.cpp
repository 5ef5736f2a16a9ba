/*
 * Opens a compound file, a small file system within one file, and gives its streams by name.
 * CompoundFile::open loads the FAT, then the directory, the mini FAT and the mini stream, as the
 * later steps follow chains through the FAT. stream() finds a directory entry and turns its sector
 * chain into runs, each a start in the stream, an offset in the file and a length;
 * CompoundStream::read looks its position up in them. Short streams are mapped through the mini
 * stream down to file offsets too, so reading is the same for both. A stream only points at the
 * file's ByteSource and must not outlive it.
 */
#include "orvan/import/workbook/compound_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "orvan/core/base/little_endian.hpp"
#include "orvan/core/base/unique_fd.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
// Same value as kFree, but used for links between directory entries, not for sectors.
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint32_t kMiniShift = 6;

std::unexpected<WorkbookError> damaged() {
  return std::unexpected(WorkbookError{"the compound file is damaged"});
}

using core::le16;
using core::le32;

// Folds ASCII letters only; other letters must match exactly.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

class FileBytes : public ByteSource {
 public:
  FileBytes(core::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, char* into, std::size_t count) override {
    while (count > 0) {
      const ssize_t got = ::pread(fd_.get(), into, count, static_cast<off_t>(offset));
      // Zero means the file ended before `count` bytes. The read is all or nothing for the caller,
      // though `into` may be partly written.
      if (got <= 0) return false;
      into += got;
      offset += static_cast<std::uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  core::UniqueFd fd_;
  std::uint64_t size_;
};

// Holds only a view: the bytes must outlive this source and the streams read from it.
class MemoryBytes : public ByteSource {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, char* into, std::size_t count) override {
    // The offset is checked first, so the subtraction cannot wrap.
    if (offset > bytes_.size() || bytes_.size() - offset < count) return false;
    std::memcpy(into, bytes_.data() + offset, count);
    return true;
  }

 private:
  std::string_view bytes_;
};

// Appends a piece of the file to a stream's runs, joining it to the last when they touch.
void add_run(std::vector<CompoundStream::Run>& runs, std::uint64_t start, std::uint64_t offset,
             std::uint64_t length) {
  // Callers add pieces in stream order without gaps, so touching in the file is enough to join.
  // With 512-byte sectors, sector 4 lies at 2560 and sector 5 at 3072, giving one run of 1024
  // bytes.
  if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
    runs.back().length += length;
  } else {
    runs.push_back({start, offset, length});
  }
}

}  // namespace

std::expected<std::unique_ptr<ByteSource>, WorkbookError> file_bytes(
    const std::filesystem::path& path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(WorkbookError{"the file cannot be opened"});
  // Moving the descriptor's position does no harm, as FileBytes reads with pread at explicit
  // offsets.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return std::unexpected(WorkbookError{"the file cannot be read"});
  return std::make_unique<FileBytes>(std::move(fd), static_cast<std::uint64_t>(end));
}

std::unique_ptr<ByteSource> memory_bytes(std::string_view bytes) {
  return std::make_unique<MemoryBytes>(bytes);
}

// Gives fewer bytes than asked only at the stream's end, and 0 once there. position_ advances with
// each piece, so after an error it stands past the pieces already read.
std::expected<std::size_t, WorkbookError> CompoundStream::read(char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count && position_ < size_) {
    // Finds the first run starting after the position and steps back one: with starts 0, 1024 and
    // 4096, position 1500 lands in the second run, 476 bytes inside.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), position_,
                                [](std::uint64_t at, const Run& r) { return at < r.start; });
    if (run == runs_.begin()) return damaged();
    --run;
    const std::uint64_t inside = position_ - run->start;
    if (inside >= run->length) return damaged();
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, run->length - inside));
    if (!bytes_->read_at(run->offset + inside, into + done, piece)) {
      return std::unexpected(WorkbookError{"the compound file is cut short"});
    }
    done += piece;
    position_ += piece;
  }
  return done;
}

std::expected<CompoundFile, WorkbookError> CompoundFile::open(std::unique_ptr<ByteSource> bytes) {
  char header[512];
  static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (bytes->size() < sizeof header || !bytes->read_at(0, header, sizeof header) ||
      std::memcmp(header, kSignature, 8) != 0) {
    return std::unexpected(WorkbookError{"not an Excel 97-2003 workbook"});
  }
  CompoundFile file;
  const std::uint16_t major = le16(header + 0x1A);
  file.shift_ = le16(header + 0x1E);
  // Sectors are 512 or 4096 bytes and mini sectors 64; the later shifts and table sizes rely on
  // this.
  if ((file.shift_ != 9 && file.shift_ != 12) || le16(header + 0x20) != kMiniShift) {
    return damaged();
  }
  const std::uint64_t sector = std::uint64_t{1} << file.shift_;
  const std::uint64_t size = bytes->size();
  // The header takes the room of one sector and a partial last sector counts: 1700 bytes with
  // 512-byte sectors give 3, the last holding 164 bytes.
  file.sectors_ = size <= sector ? 0 : (size - sector + sector - 1) / sector;
  file.cutoff_ = le32(header + 0x38);
  file.bytes_ = std::move(bytes);
  auto read_sector = [&](std::uint32_t id, std::vector<char>& into) {
    // This bound also keeps `at` below the file size, so `size - at` below cannot wrap.
    if (id >= file.sectors_) return false;
    into.assign(sector, '\0');
    const std::uint64_t at = (std::uint64_t{id} + 1) << file.shift_;
    // The file's last sector may be cut short; the rest reads as zeros.
    const std::size_t have = static_cast<std::size_t>(std::min(sector, size - at));
    return file.bytes_->read_at(at, into.data(), have);
  };

  // The FAT's own sectors: 109 in the header, then the DIFAT chain.
  const std::uint32_t fat_sectors = le32(header + 0x2C);
  // Bounds the tables built below by the real size of the file, whatever the header claims.
  if (fat_sectors > file.sectors_) return damaged();
  std::vector<std::uint32_t> fat_ids;
  for (int i = 0; i < 109 && fat_ids.size() < fat_sectors; ++i) {
    fat_ids.push_back(le32(header + 0x4C + 4 * i));
  }
  std::uint32_t difat = le32(header + 0x44);
  std::vector<char> block;
  const std::size_t per_sector = static_cast<std::size_t>(sector / 4);
  // Each DIFAT sector ends with the id of the next, so one of 512 bytes lists 127 FAT sectors. The
  // step count ends a chain that loops.
  for (std::uint64_t steps = 0; fat_ids.size() < fat_sectors; ++steps) {
    if (difat == kEndOfChain || difat == kFree || steps > file.sectors_) return damaged();
    if (!read_sector(difat, block)) return damaged();
    for (std::size_t i = 0; i + 1 < per_sector && fat_ids.size() < fat_sectors; ++i) {
      fat_ids.push_back(le32(block.data() + 4 * i));
    }
    difat = le32(block.data() + 4 * (per_sector - 1));
  }
  file.fat_.reserve(fat_ids.size() * per_sector);
  // Joined in this order, the sectors make one table in which fat_[n] is the sector after n.
  for (const std::uint32_t id : fat_ids) {
    if (!read_sector(id, block)) return damaged();
    for (std::size_t i = 0; i < per_sector; ++i) file.fat_.push_back(le32(block.data() + 4 * i));
  }

  // The directory, to the end of its chain.
  std::uint32_t at = le32(header + 0x30);
  // A chain longer than the file has sectors must loop, so it is refused.
  for (std::uint64_t steps = 0; at != kEndOfChain; ++steps) {
    if (steps >= file.sectors_ || at >= file.fat_.size() || !read_sector(at, block)) {
      return damaged();
    }
    for (std::size_t offset = 0; offset + 128 <= block.size(); offset += 128) {
      const char* e = block.data() + offset;
      Entry entry;
      // The length field counts bytes; a name has room for 32 units at most, so a larger value is
      // capped.
      const std::size_t units = std::min<std::size_t>(le16(e + 0x40) / 2, 32);
      for (std::size_t i = 0; i < units; ++i) {
        const char16_t c = le16(e + 2 * i);
        if (c == 0) break;
        entry.name.push_back(c);
      }
      entry.type = static_cast<std::uint8_t>(e[0x42]);
      entry.left = le32(e + 0x44);
      entry.right = le32(e + 0x48);
      entry.child = le32(e + 0x4C);
      entry.start = le32(e + 0x74);
      // Version 3 files use only the low 32 bits of the size; the high half is ignored there.
      entry.size =
          major == 3 ? le32(e + 0x78) : le32(e + 0x78) | (std::uint64_t{le32(e + 0x7C)} << 32);
      file.entries_.push_back(std::move(entry));
    }
    at = file.fat_[at];
  }
  // Entry 0 must be the root: stream() starts its search at its child, and the mini stream is
  // found through it.
  if (file.entries_.empty() || file.entries_[0].type != 5) return damaged();

  // The mini FAT and the mini stream, for the short streams.
  std::uint32_t mini = le32(header + 0x3C);
  const std::uint32_t mini_sectors = le32(header + 0x40);
  // Stops at the header's count or the chain's end, whichever comes first.
  for (std::uint32_t k = 0; k < mini_sectors && mini != kEndOfChain; ++k) {
    if (k >= file.sectors_ || mini >= file.fat_.size() || !read_sector(mini, block)) {
      return damaged();
    }
    for (std::size_t i = 0; i < per_sector; ++i) {
      file.mini_fat_.push_back(le32(block.data() + 4 * i));
    }
    mini = file.fat_[mini];
  }
  const Entry& root = file.entries_[0];
  // The root entry's start and size describe the mini stream, which lies in ordinary sectors. A
  // file without one leaves mini_stream_ unset.
  if (root.size > 0 && root.start != kEndOfChain) {
    auto runs = file.chain_runs(root.start, root.size);
    if (!runs) return std::unexpected(runs.error());
    CompoundStream stream;
    stream.bytes_ = file.bytes_.get();
    stream.runs_ = std::move(*runs);
    stream.size_ = root.size;
    file.mini_stream_ = std::move(stream);
  }
  return file;
}

std::expected<std::vector<CompoundStream::Run>, WorkbookError> CompoundFile::chain_runs(
    std::uint32_t first, std::uint64_t size) {
  const std::uint64_t sector = std::uint64_t{1} << shift_;
  // Checked before the walk, so a false size cannot make it long; a looping chain also ends once
  // `size` is covered.
  if (size > sectors_ * sector) return damaged();
  std::vector<CompoundStream::Run> runs;
  std::uint32_t at = first;
  for (std::uint64_t start = 0; start < size; start += sector) {
    if (at >= sectors_ || at >= fat_.size()) return damaged();
    // The last piece is trimmed to the size: 1200 bytes in 512-byte sectors give 512, 512 and 176.
    add_run(runs, start, (std::uint64_t{at} + 1) << shift_, std::min(sector, size - start));
    at = fat_[at];
  }
  return runs;
}

// Searches the entries directly under the root, without relying on the tree's sort order; children
// of other storages are not entered. A name not found gives none, while a broken chain is an
// error.
std::expected<std::optional<CompoundStream>, WorkbookError> CompoundFile::stream(
    std::u16string_view name) {
  std::vector<bool> seen(entries_.size(), false);
  std::vector<std::uint32_t> pending = {entries_[0].child};
  const Entry* found = nullptr;
  while (!pending.empty() && found == nullptr) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    // `seen` stops links that lead back to an entry already visited.
    if (id == kNoEntry || id >= entries_.size() || seen[id]) continue;
    seen[id] = true;
    const Entry& entry = entries_[id];
    if (entry.type == 2 && same_name(entry.name, name)) found = &entry;
    pending.push_back(entry.left);
    pending.push_back(entry.right);
  }
  if (found == nullptr) return std::nullopt;
  CompoundStream stream;
  stream.bytes_ = bytes_.get();
  stream.size_ = found->size;
  // The size alone decides which table the start belongs to: the FAT from the cutoff up, the mini
  // FAT below it.
  if (found->size >= cutoff_) {
    auto runs = chain_runs(found->start, found->size);
    if (!runs) return std::unexpected(runs.error());
    stream.runs_ = std::move(*runs);
    return stream;
  }
  // A short stream: its mini sectors, each inside one piece of the mini stream.
  constexpr std::uint64_t kMini = std::uint64_t{1} << kMiniShift;
  if (!mini_stream_ || found->size > mini_fat_.size() * kMini) return damaged();
  const auto& pieces = mini_stream_->runs_;
  std::uint32_t at = found->start;
  for (std::uint64_t start = 0; start < found->size; start += kMini) {
    if (at >= mini_fat_.size()) return damaged();
    // Mini sector 10 starts at byte 640 of the mini stream; if the piece there starts at 512 and
    // lies at 5120 in the file, the data is at 5248.
    const std::uint64_t inner = std::uint64_t{at} * kMini;
    auto piece = std::upper_bound(
        pieces.begin(), pieces.end(), inner,
        [](std::uint64_t position, const CompoundStream::Run& r) { return position < r.start; });
    if (piece == pieces.begin()) return damaged();
    --piece;
    const std::uint64_t length = std::min(kMini, found->size - start);
    // A mini sector reaching past its piece would run into unrelated file bytes.
    if (inner + length > piece->start + piece->length) return damaged();
    add_run(stream.runs_, start, piece->offset + (inner - piece->start), length);
    at = mini_fat_[at];
  }
  return stream;
}

}  // namespace orvan::import::workbook
