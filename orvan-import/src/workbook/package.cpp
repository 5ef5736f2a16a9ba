/*
 * Finds the parts of a workbook package by following its relationships, and serves its sheets by
 * index. load() goes from the package root to the workbook part and from there to the sheets,
 * shared strings and styles; read() then hands a sheet's part to read_sheet. What differs between
 * kinds of package is left to default_part, list, read_shared, read_styles and read_sheet. sheets_
 * and parts_ are filled in step, so one index serves both, and load() must come before read().
 */
#include "workbook/package.hpp"

#include <string_view>
#include <unordered_map>

#include "orvan/import/workbook/xml_stream.hpp"

namespace orvan::import::workbook {
namespace {

// Keeps the final slash, so the result can be put straight before a name: "xl/workbook.xml" gives
// "xl/", and a part at the root gives "".
std::string folder_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Joins a relative target to its source's folder and folds "." and "..".
std::string resolve(std::string_view source, std::string_view target) {
  // From "xl/workbook.xml", "../docProps/app.xml" becomes "docProps/app.xml", while
  // "/xl/styles.xml" starts at the root and becomes "xl/styles.xml".
  std::string joined = !target.empty() && target[0] == '/'
                           ? std::string(target.substr(1))
                           : folder_of(source) + std::string(target);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    std::string piece = joined.substr(at, slash - at);
    if (piece == "..") {
      // A ".." at the root is dropped, so the result never begins with one.
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(std::move(piece));
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& piece : parts) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

class RelationshipReader : public XmlHandler {
 public:
  explicit RelationshipReader(std::string_view source) : source_(source) {}
  void start(std::string_view local, const XmlAttributes& attributes) override {
    if (local != "Relationship") return;
    const auto mode = attributes.get("TargetMode");
    // An external target is not a part of this package, so it is left out of the list.
    if (mode && *mode == "External") return;
    Relationship r;
    r.id = std::string(attributes.get("Id").value_or(""));
    std::string_view type = attributes.get("Type").value_or("");
    const std::size_t slash = type.rfind('/');
    // Only the last segment of the type is kept, so types compare equal whatever namespace
    // precedes them: ".../relationships/worksheet" becomes "worksheet".
    r.type = std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
    r.target = resolve(source_, attributes.get("Target").value_or(""));
    list.push_back(std::move(r));
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
  std::vector<Relationship> list;

 private:
  std::string source_;
};

class ApplicationReader : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes&) override {
    inside_ = local == "Application";
  }
  void end(std::string_view local) override {
    if (local == "Application") stop = true;
  }
  void text(std::string_view data) override {
    // Text is appended because it may come in several pieces; each adds at most 256 bytes.
    if (inside_) name.append(data.substr(0, 256));
  }
  std::string name;

 private:
  bool inside_ = false;
};

}  // namespace

// Reads the relationships of one part, or of the package itself when source is empty.
// "xl/workbook.xml" has them in "xl/_rels/workbook.xml.rels", and "" in "_rels/.rels".
std::expected<std::vector<Relationship>, WorkbookError> relationships(const ZipArchive& archive,
                                                                      std::string_view source) {
  const std::size_t slash = source.rfind('/');
  const std::string rels = slash == std::string_view::npos
                               ? "_rels/" + std::string(source) + ".rels"
                               : std::string(source.substr(0, slash + 1)) + "_rels/" +
                                     std::string(source.substr(slash + 1)) + ".rels";
  RelationshipReader reader(source);
  // A part need not have relationships, so a missing file gives an empty list and not an error.
  if (!archive.has(rels)) return reader.list;
  if (auto parsed = scan_xml(archive, rels, reader); !parsed) {
    return std::unexpected(parsed.error());
  }
  return reader.list;
}

// The first of several wins; an empty string means there is none, and callers test for that.
std::string target_of(const std::vector<Relationship>& list, std::string_view type) {
  for (const auto& r : list) {
    if (r.type == type) return r.target;
  }
  return {};
}

std::optional<SheetType> sheet_type_of(std::string_view type) {
  if (type == "worksheet") return SheetType::Worksheet;
  if (type == "chartsheet") return SheetType::ChartSheet;
  if (type == "dialogsheet") return SheetType::DialogSheet;
  if (type == "xlMacrosheet" || type == "xlIntlMacrosheet" || type == "macrosheet") {
    return SheetType::MacroSheet;
  }
  return std::nullopt;
}

// Tells the two 1900 systems apart by the application named in the extended properties. These are
// only a hint: if they are missing or unreadable, the plain 1900 system is used and the workbook
// still opens.
DateSystem system_1900_of(const ZipArchive& archive, const std::vector<Relationship>& root) {
  const std::string part = target_of(root, "extended-properties");
  if (part.empty() || !archive.has(part)) return DateSystem::Days1900;
  ApplicationReader reader;
  if (!scan_xml(archive, part, reader)) return DateSystem::Days1900;
  const bool calc = reader.name.find("LibreOffice") != std::string::npos ||
                    reader.name.find("OpenOffice") != std::string::npos;
  return calc ? DateSystem::Days1900FromCalc : DateSystem::Days1900;
}

std::expected<void, WorkbookError> PackageWorkbook::load() {
  auto root = relationships(archive_, "");
  if (!root) return std::unexpected(root.error());
  std::string part = target_of(*root, "officeDocument");
  // Without a relationship to follow, the usual place is tried. In either case the part must exist
  // and end in default_part(), which turns away a package of another kind.
  if (part.empty()) part = "xl/workbook" + std::string(default_part());
  if (!archive_.has(part) || !part.ends_with(default_part())) {
    return std::unexpected(WorkbookError{"this package holds no workbook part of its kind"});
  }
  auto links = relationships(archive_, part);
  if (!links) return std::unexpected(links.error());
  std::vector<Listed> listed;
  bool date1904 = false;
  if (auto read = list(part, listed, date1904); !read) return read;
  // The workbook's own 1904 flag decides first; the application matters only without it.
  system_ = date1904 ? DateSystem::Days1904 : system_1900_of(archive_, *root);
  // By id, the last of a repeated id as before: one look-up per sheet, not a scan.
  std::unordered_map<std::string_view, const Relationship*> by_id;
  by_id.reserve(links->size());
  // The keys and pointers refer into links, which must stay unchanged while the map is used.
  for (const auto& r : *links) by_id.insert_or_assign(r.id, &r);
  for (auto& entry : listed) {
    // A sheet whose id has no relationship is still listed, as a MacroModule with an empty target,
    // so that later sheets keep their index. read() refuses it as missing.
    SheetEntry sheet{std::move(entry.name), SheetType::MacroModule, entry.visibility};
    std::string target;
    if (const auto found = by_id.find(entry.id); found != by_id.end()) {
      sheet.type = sheet_type_of(found->second->type).value_or(SheetType::MacroModule);
      target = found->second->target;
    }
    sheets_.push_back(std::move(sheet));
    parts_.push_back(std::move(target));
  }
  shared_part_ = target_of(*links, "sharedStrings");
  styles_part_ = target_of(*links, "styles");
  return {};
}

std::expected<void, WorkbookError> PackageWorkbook::read(std::size_t index, CellSink& sink) {
  if (index >= parts_.size() || parts_[index].empty() || !archive_.has(parts_[index])) {
    return std::unexpected(WorkbookError{"the sheet's part is missing"});
  }
  // Shared strings and styles serve all sheets, so they are read at the first read() and not
  // again. A package may lack either part.
  if (!loaded_) {
    loaded_ = true;
    if (!shared_part_.empty() && archive_.has(shared_part_)) {
      if (auto read = read_shared(shared_part_, shared_); !read) return read;
    }
    if (!styles_part_.empty() && archive_.has(styles_part_)) {
      if (auto read = read_styles(styles_part_, formats_); !read) return read;
    }
  }
  return read_sheet(parts_[index], shared_, formats_, sink);
}

}  // namespace orvan::import::workbook
