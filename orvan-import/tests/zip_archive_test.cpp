// Entries of a zip written by libzip read back piece by piece: a small entry, read as it
// is inflated, and a large one, inflated ahead on a second thread, give their bytes; a
// reader that stops early ends the reading, and a damaged entry is refused.

#include "orvan/import/workbook/zip_archive.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvan::import::workbook {
namespace {

namespace fs = std::filesystem;

void write_zip(const fs::path& path, const std::string& small, const std::string& large) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] :
       {std::pair{"small.xml", &small}, std::pair{"large.xml", &large}}) {
    zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
    ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(ZipArchive, StreamsEntriesWholeStoppedAndDamaged) {
  const fs::path dir = fs::temp_directory_path() / ("orvan-zip-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string small = "<a>small</a>", large;
  for (std::uint64_t i = 0; large.size() < (std::size_t{12} << 20); ++i)
    large += "<row r=\"" + std::to_string(i) + "\"><c>" + std::to_string(i * 7919 % 100003) +
             "</c></row>\n";
  write_zip(dir / "book.zip", small, large);

  auto archive = ZipArchive::open(dir / "book.zip");
  ASSERT_TRUE(archive);
  for (const auto& [name, bytes] :
       {std::pair{"small.xml", &small}, std::pair{"large.xml", &large}}) {
    std::string got;
    std::size_t pieces = 0;
    ASSERT_TRUE(archive->stream(name, [&](std::string_view piece) {
      got.append(piece);
      ++pieces;
      return true;
    }));
    EXPECT_EQ(got.size(), bytes->size()) << name;
    EXPECT_TRUE(got == *bytes) << name;
    std::size_t read = 0;
    ASSERT_TRUE(archive->stream(name, [&](std::string_view) { return ++read < 2; })) << name;
    EXPECT_EQ(read, std::min<std::size_t>(pieces, 2)) << name;
  }

  // Bytes changed in the middle of the compressed entry.
  std::string file;
  {
    std::ifstream in(dir / "book.zip", std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (std::size_t at = file.size() / 2; at < file.size() / 2 + 64; ++at)
    file[at] = static_cast<char>(~file[at]);
  {
    std::ofstream out(dir / "damaged.zip", std::ios::binary);
    out << file;
  }
  auto damaged = ZipArchive::open(dir / "damaged.zip");
  ASSERT_TRUE(damaged);
  auto refused = damaged->stream("large.xml", [](std::string_view) { return true; });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("the part large.xml is damaged"), std::string::npos)
      << refused.error().text;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvan::import::workbook
