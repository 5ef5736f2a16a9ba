// orvan-devtool: database files from the command line, for tests and inspection.
//
//   create PATH NAME        a new database
//   peek PATH               format, name, id and tables, read-only
//   describe PATH TABLE     one table's definition
//   fingerprint PATH        the content summary
//   check PATH              the integrity check's violations
//   backup PATH TARGET      a stamped, compacted copy
//   preview FILE [--encoding LABEL] [--part NAME]
//                           an import file's preview
//   rows FILE [--encoding LABEL] [--part NAME]
//                           its data rows converted to the preview's types, one JSON
//                           array of typed values (null when empty) a line
//
// Every answer is one line of JSON on standard output in the program's own forms. A
// refusal is {"error":text,"said":message-or-null} and exit status 1; a wrong command line
// prints the usage to standard error and exits with status 2.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/writer.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/fingerprint.hpp"
#include "orvan/core/storage/integrity.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/table_list.hpp"

#ifdef ORVAN_DEVTOOL_IMPORT
#include "import_files.hpp"
#include "orvan/app/import/error.hpp"
#endif

namespace {

using namespace orvan::core;
namespace json = orvan::json;

constexpr const char* usage =
    "usage: orvan-devtool create PATH NAME\n"
    "       orvan-devtool peek PATH\n"
    "       orvan-devtool describe PATH TABLE\n"
    "       orvan-devtool fingerprint PATH\n"
    "       orvan-devtool check PATH\n"
    "       orvan-devtool backup PATH TARGET\n"
    "       orvan-devtool preview FILE [--encoding LABEL] [--part NAME]\n"
    "       orvan-devtool rows FILE [--encoding LABEL] [--part NAME]\n";

int answer(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int refuse(const std::string& text, const Said* said) {
  std::string out;
  json::Writer w(&out);
  w.begin_object();
  w.key("error");
  w.string(text);
  w.key("said");
  if (said != nullptr) {
    json::write(w, *said);
  } else {
    w.null();
  }
  w.end_object();
  answer(out);
  return 1;
}

// A misplaced file is worded by its hazard, as the command layer words it for pages.
int refuse(const DbError& e) {
  if (const auto* m = e.get_if<db_error::Misplaced>()) {
    Said message = said(m->hazard, m->path);
    return refuse(e.text(), &message);
  }
  return refuse(e.text(), e.message());
}

// What a file is, in a few members: where, its format, its name and id.
void write_identity(json::Writer& w, Database& db) {
  w.key("path");
  w.string(path_text(db.path()));
  w.key("format");
  w.integer(db.format_version().value_or(0));
  w.key("display_name");
  json::write(w, db.meta("display_name").value_or(std::nullopt));
  w.key("database_id");
  json::write(w, db.database_id().value_or(std::nullopt));
}

int create(const std::string& path, const std::string& name) {
  auto db = Database::create(path, name);
  if (!db) return refuse(db.error());
  std::string out;
  json::Writer w(&out);
  w.begin_object();
  write_identity(w, *db);
  w.end_object();
  return answer(out);
}

int peek(const std::string& path) {
  auto db = Database::peek(path);
  if (!db) return refuse(db.error());
  auto tables = db->list_tables();
  if (!tables) return refuse(tables.error());
  std::string out;
  json::Writer w(&out);
  w.begin_object();
  write_identity(w, *db);
  w.key("tables");
  json::write(w, *tables);
  w.end_object();
  return answer(out);
}

int describe(const std::string& path, const std::string& table) {
  auto db = Database::peek(path);
  if (!db) return refuse(db.error());
  auto def = db->describe_table(Identifier(table));
  if (!def) return refuse(def.error());
  return answer(json::to_text(*def));
}

int fingerprint(const std::string& path) {
  auto db = Database::peek(path);
  if (!db) return refuse(db.error());
  auto print = db->fingerprint();
  if (!print) return refuse(print.error());
  return answer(fingerprint_json(*print));
}

int check(const std::string& path) {
  auto db = Database::peek(path);
  if (!db) return refuse(db.error());
  auto found = db->check_integrity();
  if (!found) return refuse(found.error());
  return answer(json::to_text(*found));
}

int backup(const std::string& path, const std::string& target) {
  auto db = Database::open(path);
  if (!db) return refuse(db.error());
  auto info = db->backup_to(target);
  if (!info) {
    const auto* inner = std::get_if<BackupError::Database>(&info.error().kind);
    return refuse(info.error().text(), inner != nullptr ? inner->error.message() : nullptr);
  }
  std::string out;
  json::Writer w(&out);
  w.begin_object();
  w.key("path");
  w.string(path_text(info->path));
  w.key("taken_at");
  w.string(info->taken_at);
  w.key("bytes");
  w.unsigned_integer(info->bytes);
  w.end_object();
  return answer(out);
}

#ifdef ORVAN_DEVTOOL_IMPORT
int refuse(const orvan::app::ImportServiceError& e) {
  const orvan::core::CommandError error = orvan::app::to_command_error(e);
  return refuse(e.text(), error.said());
}

// FILE and its options; none when the command line has anything else.
std::optional<orvan::devtool::ImportOptions> import_options(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  orvan::devtool::ImportOptions options;
  options.file = args[1];
  options.access_reader = ORVAN_ACCESS_READER;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return std::nullopt;
    if (args[i] == "--encoding") {
      options.read.encoding = args[i + 1];
    } else if (args[i] == "--part") {
      options.read.part = args[i + 1];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int import_command(const std::vector<std::string>& args) {
  auto options = import_options(args);
  if (!options) {
    std::fputs(usage, stderr);
    return 2;
  }
  if (args[0] == "preview") {
    auto text = orvan::devtool::preview_text(*options);
    return text ? answer(*text) : refuse(text.error());
  }
  auto printed = orvan::devtool::print_rows(*options);
  return printed ? 0 : refuse(printed.error());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto is = [&](std::string_view command, std::size_t operands) {
    return !args.empty() && args[0] == command && args.size() == operands + 1;
  };
  if (is("create", 2)) return create(args[1], args[2]);
  if (is("peek", 1)) return peek(args[1]);
  if (is("describe", 2)) return describe(args[1], args[2]);
  if (is("fingerprint", 1)) return fingerprint(args[1]);
  if (is("check", 1)) return check(args[1]);
  if (is("backup", 2)) return backup(args[1], args[2]);
#ifdef ORVAN_DEVTOOL_IMPORT
  if (!args.empty() && (args[0] == "preview" || args[0] == "rows")) return import_command(args);
#endif
  std::fputs(usage, stderr);
  return 2;
}
