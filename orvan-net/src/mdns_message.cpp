/*
 * Converts mDNS messages between Message values and DNS packet bytes, and offers helpers for
 * names, records and TXT entries. encode() appends everything to a Writer, header first and then
 * the sections in wire order. decode() walks a Reader over the packet with one cursor, and the
 * first error, returned as text, discards the whole message. The two sides differ on names: the
 * Writer spells each one out in full, while the Reader also follows compression pointers.
 */
#include "mdns_message.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

#include "orvan/core/text/utf8.hpp"

namespace orvan::net::mdns {

namespace {

// Counted as on the wire: one length byte per label, the label bytes and the closing zero byte.
constexpr std::size_t MAX_NAME_BYTES = 255;
// A length byte has six bits for the size; its top two bits mark a pointer.
constexpr std::size_t MAX_LABEL_BYTES = 63;
// Serves three fields: the response flag in the header, cache flush in a record's class, and the
// wish for a unicast reply in a question's class.
constexpr std::uint16_t TOP_BIT = 0x8000;

class Writer {
 public:
  void u8(std::uint8_t v) { out.push_back(v); }
  // Network order, high byte first: 0x1234 is written as 0x12, 0x34.
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
  }
  // Writes the labels "host" and "local" as 4, "host", 5, "local", 0. A name without labels is the
  // zero byte alone.
  void name(const Name& name) {
    for (const std::string& label : name.labels) {
      // Over-long labels are cut rather than writing a length byte that reads as a pointer.
      std::size_t size = std::min(label.size(), MAX_LABEL_BYTES);
      u8(static_cast<std::uint8_t>(size));
      bytes(label.data(), size);
    }
    u8(0);
  }
  // Writes the record data behind its 16-bit length. The length is not known up front, so two zero
  // bytes hold its place and are filled in at the end.
  void data(const Data& data) {
    std::size_t at = out.size();
    u16(0);
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Ptr>) {
            name(d.target);
          } else if constexpr (std::is_same_v<T, Srv>) {
            u16(d.priority);
            u16(d.weight);
            u16(d.port);
            name(d.target);
          } else if constexpr (std::is_same_v<T, Txt>) {
            // An empty TXT record is one empty string.
            if (d.strings.empty()) u8(0);
            for (const std::string& s : d.strings) {
              // The length prefix of a TXT string is a single byte, so longer strings are cut at
              // 255.
              std::size_t size = std::min<std::size_t>(s.size(), 255);
              u8(static_cast<std::uint8_t>(size));
              bytes(s.data(), size);
            }
          } else if constexpr (std::is_same_v<T, A> || std::is_same_v<T, Aaaa>) {
            bytes(d.address.data(), d.address.size());
          } else {
            bytes(d.bytes.data(), d.bytes.size());
          }
        },
        data);
    // The two length bytes do not count themselves: an A record adds 6 bytes from `at`, giving 4.
    // `at` is an index because the vector may move its storage as it grows.
    std::size_t size = out.size() - at - 2;
    out[at] = static_cast<std::uint8_t>(size >> 8);
    out[at + 1] = static_cast<std::uint8_t>(size);
  }
  void record(const Record& r) {
    name(r.name);
    // Written as stored, not derived from the data, so the two must agree; make_record() sees to
    // that for the known kinds.
    u16(r.type);
    u16(static_cast<std::uint16_t>(CLASS_IN | (r.cache_flush ? TOP_BIT : 0)));
    u32(r.ttl);
    data(r.data);
  }
  std::vector<std::uint8_t> out;
};

// Reads a packet it does not own; the packet must outlive the Reader, but names and data are
// copied out. at_ never passes the end of the packet, which left() relies on to avoid wrapping
// below zero.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet) {}

  std::size_t at() const { return at_; }
  std::size_t left() const { return packet_.size() - at_; }

  std::expected<std::uint8_t, std::string> u8() {
    if (left() < 1) return short_at("a byte");
    return packet_[at_++];
  }
  std::expected<std::uint16_t, std::string> u16() {
    if (left() < 2) return short_at("a 16-bit number");
    std::uint16_t v = static_cast<std::uint16_t>(packet_[at_] << 8 | packet_[at_ + 1]);
    at_ += 2;
    return v;
  }
  std::expected<std::uint32_t, std::string> u32() {
    if (left() < 4) return short_at("a 32-bit number");
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    std::uint32_t v = static_cast<std::uint32_t>(packet_[at_]) << 24 |
                      static_cast<std::uint32_t>(packet_[at_ + 1]) << 16 |
                      static_cast<std::uint32_t>(packet_[at_ + 2]) << 8 | packet_[at_ + 3];
    at_ += 4;
    return v;
  }

  // A name at the cursor; the cursor ends after its first pointer or its zero byte.
  std::expected<Name, std::string> name() {
    Name name;
    // Starts at 1 for the closing zero byte.
    std::size_t bytes = 1;
    std::size_t pos = at_;
    // Each jump must land below the start of the stretch being read, so the floor only falls and
    // pointer loops cannot occur. After a jump from 40 to 12, a pointer met at 20 must aim below
    // 12; one back to 12 is refused.
    std::size_t floor = at_;  // a pointer must point below every place read so far
    bool jumped = false;
    while (true) {
      if (pos >= packet_.size())
        return std::unexpected(fmt::format("name at byte {} runs past the packet", at_));
      std::uint8_t length = packet_[pos];
      if ((length & 0xC0) == 0xC0) {
        if (pos + 1 >= packet_.size())
          return std::unexpected(fmt::format("pointer at byte {} runs past the packet", pos));
        // The offset is 14 bits from the start of the packet: 0xC0 0x0C points to byte 12.
        std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | packet_[pos + 1];
        if (target >= floor)
          return std::unexpected(fmt::format("pointer at byte {} does not point backwards", pos));
        // Only the first pointer moves the cursor, since what follows the name in the packet comes
        // right after it, wherever later jumps lead.
        if (!jumped) at_ = pos + 2;
        jumped = true;
        floor = target;
        pos = target;
        continue;
      }
      // Top bits of 01 or 10 are neither a label nor a pointer.
      if ((length & 0xC0) != 0)
        return std::unexpected(fmt::format("label type {:#x} at byte {}", length & 0xC0, pos));
      if (length == 0) {
        if (!jumped) at_ = pos + 1;
        return name;
      }
      if (pos + 1 + length > packet_.size())
        return std::unexpected(fmt::format("label at byte {} runs past the packet", pos));
      // Counted across jumps, so the limit applies to the expanded name and not to the few bytes
      // it may take up here.
      bytes += 1 + length;
      if (bytes > MAX_NAME_BYTES)
        return std::unexpected(fmt::format("name at byte {} is longer than 255 bytes", at_));
      name.labels.emplace_back(reinterpret_cast<const char*>(packet_.data() + pos + 1), length);
      pos += 1 + length;
    }
  }

  // Returns a view into the packet, not a copy.
  std::expected<std::span<const std::uint8_t>, std::string> take(std::size_t size) {
    if (left() < size) return short_at(fmt::format("{} bytes", size));
    auto part = packet_.subspan(at_, size);
    at_ += size;
    return part;
  }

  // Of the class only the top bit is kept; the same goes for record().
  std::expected<Question, std::string> question() {
    Question q;
    auto name = this->name();
    if (!name) return std::unexpected(name.error());
    q.name = std::move(*name);
    auto type = u16();
    if (!type) return std::unexpected(type.error());
    auto klass = u16();
    if (!klass) return std::unexpected(klass.error());
    q.type = *type;
    q.unicast_response = (*klass & TOP_BIT) != 0;
    return q;
  }

  std::expected<Record, std::string> record() {
    Record r;
    auto name = this->name();
    if (!name) return std::unexpected(name.error());
    r.name = std::move(*name);
    auto type = u16();
    if (!type) return std::unexpected(type.error());
    auto klass = u16();
    if (!klass) return std::unexpected(klass.error());
    auto ttl = u32();
    if (!ttl) return std::unexpected(ttl.error());
    auto length = u16();
    if (!length) return std::unexpected(length.error());
    r.type = *type;
    r.cache_flush = (*klass & TOP_BIT) != 0;
    r.ttl = *ttl;
    std::size_t start = at_;
    // Checked before data() runs, which reads bytes directly and depends on the whole length being
    // present.
    if (left() < *length)
      return std::unexpected(fmt::format("record data at byte {} runs past the packet", start));
    std::size_t end = start + *length;
    auto data = this->data(r.type, *length);
    if (!data) return std::unexpected(data.error());
    // The data must end exactly where its length says. This catches, for example, a PTR name that
    // is shorter than the stated length.
    if (at_ != end)
      return std::unexpected(
          fmt::format("record data at byte {} does not fill its length {}", start, *length));
    r.data = std::move(*data);
    return r;
  }

 private:
  // Needs `length` bytes left in the packet, which record() has checked. It must leave the cursor
  // at the end of the data, or record() refuses the record.
  std::expected<Data, std::string> data(std::uint16_t type, std::size_t length) {
    std::size_t start = at_;
    auto fail = [&](std::string_view what) -> std::expected<Data, std::string> {
      return std::unexpected(
          fmt::format("{} record at byte {}: {}", what, start, "malformed data"));
    };
    switch (static_cast<Type>(type)) {
      case Type::Ptr: {
        auto target = name();
        if (!target) return std::unexpected(target.error());
        // name() is bounded by the packet, not by this record, so it can run into the next one:
        // with a length of 2 and a name of 7 bytes the cursor ends 5 too far.
        if (at_ > start + length) return fail("PTR");
        return Ptr{std::move(*target)};
      }
      case Type::Srv: {
        // Three 16-bit numbers and at least the zero byte of a name make 7. This is also why the
        // reads below are used without a test.
        if (length < 7) return fail("SRV");
        Srv s;
        s.priority = *u16();
        s.weight = *u16();
        s.port = *u16();
        auto target = name();
        if (!target) return std::unexpected(target.error());
        if (at_ > start + length) return fail("SRV");
        s.target = std::move(*target);
        return s;
      }
      case Type::Txt: {
        Txt t;
        std::size_t end = start + length;
        while (at_ < end) {
          std::uint8_t size = packet_[at_++];
          // The cursor is already past the size byte. With 5 bytes of data and a first size of 4,
          // it stands at 1 and 1 + 4 just fits.
          if (at_ + size > end) return fail("TXT");
          t.strings.emplace_back(reinterpret_cast<const char*>(packet_.data() + at_), size);
          at_ += size;
        }
        // One empty string is how an empty TXT record is written.
        if (t.strings.size() == 1 && t.strings[0].empty()) t.strings.clear();
        return t;
      }
      case Type::A: {
        if (length != 4) return fail("A");
        A a;
        std::memcpy(a.address.data(), packet_.data() + at_, 4);
        at_ += 4;
        return a;
      }
      case Type::Aaaa: {
        if (length != 16) return fail("AAAA");
        Aaaa a;
        std::memcpy(a.address.data(), packet_.data() + at_, 16);
        at_ += 16;
        return a;
      }
      // Unknown types are kept as raw bytes so that they do not spoil the rest of the message.
      // take() cannot fail here, as the length was checked before.
      default: {
        auto bytes = take(length);
        return Opaque{{bytes->begin(), bytes->end()}};
      }
    }
  }

  std::unexpected<std::string> short_at(std::string_view what) const {
    return std::unexpected(fmt::format("packet ends at byte {} where {} was expected", at_, what));
  }

  std::span<const std::uint8_t> packet_;
  std::size_t at_ = 0;
};

}  // namespace

// Accepts a name with or without its final dot; "" and "." both give a name without labels. Each
// dot separates and there is no escape, so a label that contains a dot has to be built with
// under().
std::expected<Name, std::string> Name::parse(std::string_view dotted) {
  Name name;
  if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
  std::size_t bytes = 1;
  while (!dotted.empty()) {
    std::size_t dot = dotted.find('.');
    std::string_view label = dotted.substr(0, dot);
    if (label.empty()) return std::unexpected("empty label");
    if (label.size() > MAX_LABEL_BYTES)
      return std::unexpected(fmt::format("label of {} bytes", label.size()));
    bytes += 1 + label.size();
    name.labels.emplace_back(label);
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  if (bytes > MAX_NAME_BYTES) return std::unexpected("name longer than 255 bytes");
  return name;
}

// `first` becomes one label as it stands, dots included, which suits instance names chosen by
// people.
Name Name::under(std::string first, const Name& rest) {
  Name name;
  name.labels.push_back(std::move(first));
  name.labels.insert(name.labels.end(), rest.labels.begin(), rest.labels.end());
  return name;
}

// Dots inside a label are not escaped, so the text cannot always be parsed back into the same
// labels.
std::string Name::text() const {
  std::string out;
  for (const std::string& label : labels) {
    out += label;
    out += '.';
  }
  return out.empty() ? "." : out;
}

bool Name::operator==(const Name& other) const {
  // The sizes must be compared first: this form of std::equal would read past the end of a shorter
  // `other`.
  return labels.size() == other.labels.size() &&
         std::equal(labels.begin(), labels.end(), other.labels.begin(), orvan::same_ignoring_ascii_case);
}

// The table must follow the order of the alternatives in Data. An index beyond it yields 0.
std::uint16_t type_of(const Data& data) {
  static constexpr std::array<Type, 5> types{Type::Ptr, Type::Srv, Type::Txt, Type::A, Type::Aaaa};
  return data.index() < types.size() ? static_cast<std::uint16_t>(types[data.index()]) : 0;
}

Record make_record(Name name, Data data, std::uint32_t ttl, bool cache_flush) {
  Record r;
  r.name = std::move(name);
  // Taken before `data` is moved from below.
  r.type = type_of(data);
  r.ttl = ttl;
  r.cache_flush = cache_flush;
  r.data = std::move(data);
  return r;
}

std::vector<std::uint8_t> encode(const Message& message) {
  Writer w;
  w.u16(message.id);
  std::uint16_t flags = 0;
  if (message.response) flags |= TOP_BIT;
  if (message.authoritative) flags |= 0x0400;
  w.u16(flags);
  w.u16(static_cast<std::uint16_t>(message.questions.size()));
  w.u16(static_cast<std::uint16_t>(message.answers.size()));
  w.u16(static_cast<std::uint16_t>(message.authorities.size()));
  w.u16(static_cast<std::uint16_t>(message.additionals.size()));
  for (const Question& q : message.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(CLASS_IN | (q.unicast_response ? TOP_BIT : 0)));
  }
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
    for (const Record& r : *section) w.record(r);
  // `out` is a member, so without the move it would be copied.
  return std::move(w.out);
}

std::expected<Message, std::string> decode(std::span<const std::uint8_t> packet) {
  Reader r(packet);
  Message m;
  // Six 16-bit fields: id, flags and the counts of questions, answers, authorities and
  // additionals.
  std::array<std::uint16_t, 6> header{};
  for (std::uint16_t& field : header) {
    auto v = r.u16();
    if (!v) return std::unexpected(v.error());
    field = *v;
  }
  m.id = header[0];
  m.response = (header[1] & TOP_BIT) != 0;
  m.authoritative = (header[1] & 0x0400) != 0;
  // A question takes at least 5 bytes and a record 11: counts that cannot fit are refused
  // before anything is reserved.
  std::size_t least =
      std::size_t{header[2]} * 5 + (std::size_t{header[3]} + header[4] + header[5]) * 11;
  // The smallest name is one zero byte, so a question needs 1 + 2 + 2 and a record 1 + 2 + 2 + 4 +
  // 2 bytes. One question and two records thus need at least 27.
  if (least > r.left())
    return std::unexpected(fmt::format(
        "counts in the header need at least {} bytes, the packet has {}", least, r.left()));
  for (std::uint16_t i = 0; i < header[2]; ++i) {
    auto q = r.question();
    if (!q) return std::unexpected(q.error());
    m.questions.push_back(std::move(*q));
  }
  // The sections follow each other without markers, so they must be read in this order. The pairs
  // hold pointers, so the records land in `m` itself.
  for (auto [section, count] :
       {std::pair{&m.answers, header[3]}, std::pair{&m.authorities, header[4]},
        std::pair{&m.additionals, header[5]}}) {
    for (std::uint16_t i = 0; i < count; ++i) {
      auto rec = r.record();
      if (!rec) return std::unexpected(rec.error());
      section->push_back(std::move(*rec));
    }
  }
  return m;
}

// The first entry with the key wins, compared without regard to ASCII case. No value means that
// the key is absent; an empty string means that it is there without "=" or with nothing after it.
std::optional<std::string> txt_value(const Txt& txt, std::string_view key) {
  for (const std::string& s : txt.strings) {
    std::string_view entry = s;
    std::string_view k = entry.substr(0, entry.find('='));
    // Entries that begin with "=" have no key and are passed over.
    if (k.empty() || !orvan::same_ignoring_ascii_case(k, key)) continue;
    // Only the first "=" splits: "path=/a=b" has a key of 4 bytes and yields "/a=b" from byte 5
    // on. Equal sizes mean that there was no "=" at all.
    return k.size() == entry.size() ? std::string() : std::string(entry.substr(k.size() + 1));
  }
  return std::nullopt;
}

}  // namespace orvan::net::mdns
