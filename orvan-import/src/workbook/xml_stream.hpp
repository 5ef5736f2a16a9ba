#pragma once

// Streaming XML over a zip entry (expat): elements and attributes are matched by their
// local names, so documents that use other prefixes for the usual namespaces read the same.

#include <expected>
#include <optional>
#include <string_view>

#include "workbook/workbook.hpp"
#include "workbook/zip_archive.hpp"

namespace orvan::import::workbook {

// The local part of a name: what follows its prefix and colon.
std::string_view local_name(const char* name);

// Attributes as expat gives them: name, value, name, value ..., null.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** list) : list_(list) {}
  // The value of the attribute with this local name (any namespace).
  std::optional<std::string_view> get(std::string_view local) const;
  // Calls fn(local name, value) for every attribute.
  template <class Fn>
  void each(Fn&& fn) const {
    for (const char** p = list_; p[0] != nullptr; p += 2)
      fn(local_name(p[0]), std::string_view(p[1]));
  }
  // The prefix that an xmlns attribute binds to `uri`, or none.
  std::optional<std::string_view> prefix_of(std::string_view uri) const;
  // The same, the last of several that share the local name.
  std::optional<std::string_view> last(std::string_view local) const;

 private:
  const char** list_;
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

std::expected<void, WorkbookError> parse_xml(const ZipArchive& archive, std::string_view entry,
                                             XmlHandler& handler);
// The same over bytes in memory (used by the fuzz target).
std::expected<void, WorkbookError> parse_xml_bytes(std::string_view bytes, XmlHandler& handler);

}  // namespace orvan::import::workbook
