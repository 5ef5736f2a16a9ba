#pragma once

// Streaming XML over a zip entry: elements and attributes are matched by their local
// names, so documents that use other prefixes for the usual namespaces read the same.
// Every part is read one way, by a tokenizer of our own that takes well-formed UTF-8
// documents without a document type declaration; a part in any other encoding is handed
// to expat, which gives the same events. Both refuse an undefined entity or a bad
// character reference, and elements nested past 256 levels (Limit::nesting).

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/workbook.hpp"
#include "orvan/import/workbook/zip_archive.hpp"

namespace orvan::import::workbook {

struct XmlAttribute {
  std::string_view name, local, value;
};

class XmlAttributes {
 public:
  explicit XmlAttributes(std::span<const XmlAttribute> list) : list_(list) {}
  // The value of the attribute with this local name (any namespace).
  std::optional<std::string_view> get(std::string_view local) const;
  // Calls fn(local name, value) for every attribute.
  template <class Fn>
  void each(Fn&& fn) const {
    for (const auto& a : list_) fn(a.local, a.value);
  }
  // The prefix that an xmlns attribute binds to `uri`, or none.
  std::optional<std::string_view> prefix_of(std::string_view uri) const;
  // The same, the last of several that share the local name.
  std::optional<std::string_view> last(std::string_view local) const;

 private:
  std::span<const XmlAttribute> list_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view local, const XmlAttributes& attributes) = 0;
  virtual void end(std::string_view local) = 0;
  virtual void text(std::string_view data) = 0;
  // Set to stop parsing after the current event.
  bool stop = false;
};

std::expected<void, WorkbookError> scan_xml(const ZipArchive& archive, std::string_view entry,
                                            XmlHandler& handler);
// The same over bytes in memory.
std::expected<void, WorkbookError> scan_xml_bytes(std::string_view bytes, XmlHandler& handler);
// The same over pieces of a document given one by one.
std::expected<void, WorkbookError> scan_xml_pieces(const ChunkSource& pieces, XmlHandler& handler);

}  // namespace orvan::import::workbook
