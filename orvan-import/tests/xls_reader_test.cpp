// The xls reader on edited copies of a workbook LibreOffice wrote (tests/data/sheets):
// chosen faults give their sentences, every flipped byte or cut ends in a result or one
// of the reader's sentences, never a crash, and sheet types come from the records that
// tell them. And the date system it takes from a file's writer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "orvan/import/workbook/compound_file.hpp"
#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {
namespace {

namespace fs = std::filesystem;
// ORVAN_SHEETS_DIR is a macro that the build has to define; without it this file does not compile.
const fs::path kSheets = ORVAN_SHEETS_DIR;

// Opens in binary mode so that no platform translates line ends and shifts offsets. A missing file
// gives an empty string and no error here; for hidden.xls, SetUp's check of the unedited workbook
// then fails.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes the low byte first, as the file format stores numbers: 0x002F becomes 2F 00. It
// overwrites in place and never grows the string, so `at + 1` must already lie inside it.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
// The low half goes first, so 1000 (0x03E8) is stored as E8 03 00 00.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// The offset of the first record of `type` in the workbook stream that starts at `start`
// (the stream lies in one piece in this small file).
std::size_t record_at(const std::string& bytes, std::size_t start, std::uint16_t type) {
  // `start` must be the first byte of a record, since the walk takes whatever it finds there as a
  // type and a length.
  std::size_t at = start;
  while (at + 4 <= bytes.size()) {
    const auto t = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                              (static_cast<unsigned char>(bytes[at + 1]) << 8));
    if (t == type) return at;
    // The length field leaves out the four header bytes, hence the 4: a record of length 0x0010
    // puts the next one 20 bytes on.
    at += 4 + (static_cast<unsigned char>(bytes[at + 2]) |
               (static_cast<unsigned char>(bytes[at + 3]) << 8));
  }
  // ADD_FAILURE marks the test as failed but does not end it, so the caller carries on with offset
  // 0.
  ADD_FAILURE() << "no record " << type;
  return 0;
}

// Opens the bytes and reads every sheet: "" when all went well, else the first error.
std::string outcome(const std::string& bytes) {
  // Cell values are dropped, as only the success or failure of the reading counts here.
  struct Sink : CellSink {
    bool cell(std::uint32_t, std::uint32_t, const RawCell&) override { return true; }
  } sink;
  auto book = open_xls(memory_bytes(bytes));
  if (!book) return book.error().text;
  for (std::size_t i = 0; i < (*book)->sheets().size(); ++i) {
    // Stops at the first sheet that fails, so "" means that the workbook opened and all its sheets
    // were read.
    if (auto read = (*book)->read(i, sink); !read) return read.error().text;
  }
  return "";
}

// Each test gets its own freshly read workbook and edits copies of it. The offsets found in SetUp
// hold for a copy as long as the edit overwrites bytes and does not move them.
class XlsEdited : public ::testing::Test {
 protected:
  void SetUp() override {
    good = bytes_of(kSheets / "hidden.xls");
    // The unedited file must read without error, or a sentence seen later could not be put down to
    // the edit.
    ASSERT_EQ(outcome(good), "");
    // The start of the globals' BOF record: type 0x0809, length 0x0010, version 0x0600, kind
    // 0x0005. It holds zero bytes, so the search string is built with an explicit length of 8.
    static constexpr char kBof[] = "\x09\x08\x10\x00\x00\x06\x05\x00";
    stream = good.find(std::string(kBof, 8));
    // The directory stores names in UTF-16, so the eight letters take 16 bytes. A directory entry
    // begins with its name, which makes this the entry's offset too: the last letter is at +14 and
    // the stream's size at +0x78.
    directory = good.find(std::string(reinterpret_cast<const char*>(u"Workbook"), 16));
    ASSERT_NE(stream, std::string::npos);
    ASSERT_NE(directory, std::string::npos);
  }
  std::string good;
  std::size_t stream = 0, directory = 0;
};

TEST_F(XlsEdited, ChosenFaultsGiveTheirSentences) {
  struct Case {
    const char* fault;
    std::function<void(std::string&)> damage;
    std::string sentence;
  };
  const std::string no_workbook = "not an Excel 97-2003 workbook";
  const std::string damaged = "the compound file is damaged";
  // The edits below 0x50 hit the compound file's header, those from `directory` the workbook's
  // directory entry, and those from `stream` the BIFF records. In a record, +2 is the length and
  // +4 the first byte of its data.
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, no_workbook},
      {"shorter than a header", [](std::string& b) { b.resize(511); }, no_workbook},
      {"a zip container", [](std::string& b) { b = bytes_of(kSheets / "hidden.xlsx"); },
       no_workbook},
      {"sector size 2^10", [](std::string& b) { put16(b, 0x1E, 10); }, damaged},
      {"more FAT sectors than the file has", [](std::string& b) { put32(b, 0x2C, 1000); }, damaged},
      {"a FAT sector past the end", [](std::string& b) { put32(b, 0x4C, 0xFFFF); }, damaged},
      {"a directory past the end", [](std::string& b) { put32(b, 0x30, 0x7777); }, damaged},
      {"cut after the workbook stream", [](std::string& b) { b.resize(4096); }, damaged},
      {"no stream called Workbook or Book", [this](std::string& b) { b[directory + 14] = 'q'; },
       "the compound file holds no workbook"},
      {"a stream longer than the file",
       [this](std::string& b) { put32(b, directory + 0x78, 100000); }, damaged},
      {"BIFF of Excel 3", [this](std::string& b) { put16(b, stream + 4, 0x0300); }, no_workbook},
      {"a BOF of Excel 4", [this](std::string& b) { put16(b, stream, 0x0409); },
       "workbooks of Excel 4 and before cannot be read"},
      {"a sheet's BOF first", [this](std::string& b) { put16(b, stream + 6, 0x0010); },
       "the workbook's stream does not begin with its globals"},
      {"encrypted", [this](std::string& b) { put16(b, record_at(b, stream, 0x005C), 0x002F); },
       "the workbook is protected by a password"},
      {"a sheet's offset off its BOF",
       [this](std::string& b) {  // the globals' WRITEACCESS record in place of the sheet's BOF
         // A sheet's offset is counted from the start of the workbook stream, not of the file, so
         // `stream` is subtracted.
         put32(b, record_at(b, stream, 0x0085) + 4,
               static_cast<std::uint32_t>(record_at(b, stream, 0x005C) - stream));
       },
       "a sheet of the workbook is damaged"},
      {"a record longer than the stream",
       [this](std::string& b) { put16(b, record_at(b, stream, 0x0085) + 2, 0xFFFF); },
       "a record of the workbook is cut short"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one fault from hiding the next.
    std::string bytes = good;
    c.damage(bytes);
    EXPECT_EQ(outcome(bytes), c.sentence) << c.fault;
  }
}

TEST_F(XlsEdited, EveryFlippedByteAndEveryCutEndsInAResultOrASentence) {
  // "" stands for a reading without error. A new sentence in the reader that these edits can reach
  // has to be added here.
  const std::set<std::string> sentences = {"",
                                           "not an Excel 97-2003 workbook",
                                           "the compound file is damaged",
                                           "the compound file is cut short",
                                           "the compound file holds no workbook",
                                           "workbooks of Excel 4 and before cannot be read",
                                           "the workbook's stream does not begin with its globals",
                                           "the workbook is protected by a password",
                                           "the workbook's list of sheets is damaged",
                                           "the workbook ends before its globals do",
                                           "a record of the workbook is cut short",
                                           "a sheet of the workbook is damaged",
                                           "the sheet reaches past row 1,048,576 or column "
                                           "16,384, or holds more than 100,000,000 cells with "
                                           "values"};
  std::size_t refused = 0;
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string bytes = good;
    // Inverts all eight bits, so the byte is sure to change: 0x09 becomes 0xF6.
    bytes[at] = static_cast<char>(~bytes[at]);
    const std::string said = outcome(bytes);
    EXPECT_TRUE(sentences.contains(said)) << "byte " << at << ": " << said;
    refused += !said.empty();
  }
  // Cuts are tried at multiples of 64 bytes, from the empty file up to just short of the whole,
  // and do not count towards `refused`.
  for (std::size_t size = 0; size < good.size(); size += 64) {
    const std::string said = outcome(good.substr(0, size));
    EXPECT_TRUE(sentences.contains(said)) << "cut at " << size << ": " << said;
  }
  // Guards against a reader that accepts everything, which would pass the checks above.
  EXPECT_GT(refused, 100u);
}

TEST_F(XlsEdited, SheetTypesComeFromTheListAndFromEachSheetsOwnRecords) {
  // hidden.xls lists "Visible" and then the hidden "Secret".
  const std::size_t listed = record_at(good, stream, 0x0085);
  // The list gives the offset low byte first: 34 02 means 0x34 + 0x200 = 564 bytes into the
  // stream. Only the low two of its four bytes are used, which is enough while the sheet begins
  // less than 65,536 bytes in.
  const std::size_t sheet = stream + static_cast<unsigned char>(good[listed + 4]) +
                            (static_cast<unsigned char>(good[listed + 5]) << 8);
  struct Case {
    const char* change;
    std::function<void(std::string&)> edit;
    SheetType type;
  };
  // The first two edits change the type byte in the list, at +9 after the offset and the
  // visibility. The last two leave the list saying worksheet and change the sheet's own records,
  // so the type has to come from there.
  const Case cases[] = {
      {"as it is", [](std::string&) {}, SheetType::Worksheet},
      {"listed as a chart", [&](std::string& b) { b[listed + 9] = 2; }, SheetType::ChartSheet},
      {"listed as a module", [&](std::string& b) { b[listed + 9] = 6; }, SheetType::MacroModule},
      {"a macro sheet's BOF", [&](std::string& b) { put16(b, sheet + 6, 0x0040); },
       SheetType::MacroSheet},
      {"flagged as a dialog", [&](std::string& b) { b[record_at(b, sheet, 0x0081) + 4] |= 0x10; },
       SheetType::DialogSheet},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.edit(bytes);
    auto book = open_xls(memory_bytes(bytes));
    ASSERT_TRUE(book) << c.change;
    // No sheet is read before these checks, so the types must be known once the workbook is open.
    const auto& sheets = (*book)->sheets();
    ASSERT_EQ(sheets.size(), 2u) << c.change;
    EXPECT_EQ(sheets[0].name, "Visible");
    EXPECT_EQ(sheets[0].type, c.type) << c.change;
    EXPECT_EQ(sheets[0].visibility, Visibility::Visible);
    // The second sheet must keep its type, which shows that an edit to the first does not spill
    // over.
    EXPECT_EQ(sheets[1].type, SheetType::Worksheet) << c.change;
    EXPECT_EQ(sheets[1].visibility, Visibility::Hidden) << c.change;
  }
}

// The two 1900 systems differ only for early dates: serial 1 is 1 January 1900 in Excel but 31
// December 1899 in LibreOffice by default, and they agree from 61, 1 March 1900.
TEST(XlsReader, TakesTheDateSystemItsWriterUsed) {
  const struct {
    const char* file;
    DateSystem system;
  } cases[] = {
      {"cases.xls", DateSystem::Days1900FromCalc},  // LibreOffice
      {"epoch1904.xls", DateSystem::Days1904},
      {"cases95.xls", DateSystem::Days1900},  // Gnumeric, Excel's calendar
      {"texts.xls", DateSystem::Days1900},
  };
  for (const auto& c : cases) {
    auto book = open_xls(kSheets / c.file);
    ASSERT_TRUE(book) << c.file;
    EXPECT_EQ((*book)->date_system(), c.system) << c.file;
  }
}

}  // namespace
}  // namespace orvan::import::workbook
