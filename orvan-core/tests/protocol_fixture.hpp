#pragma once

// Reading protocol values by both roads, and the golden corpus files.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::protocol_fixture {

// The text road (LAN frames): members in text order, repeats refused, places appended.
template <class T>
json::Result<T> by_text(std::string_view text) {
  return json::from_text<T>(text);
}

// The tree road (the pages' IPC arguments): parsed first, members by name, last repeat.
template <class T>
json::Result<T> by_tree(std::string_view text) {
  return json::from_tree<T>(nlohmann::json::parse(text));
}

// The refusal text of a read that must fail ("" when it succeeded).
template <class T>
std::string refusal(const json::Result<T>& r) {
  return r ? std::string() : r.error().message;
}

inline std::vector<std::string> corpus(std::string_view name) {
  std::ifstream in(std::string(ORVAN_PROTOCOL_DATA) + "/" + std::string(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The 94 kind names in the order the protocol fixes.
inline const std::vector<std::string_view> command_words = {"ping",
                                                            "describe_database",
                                                            "rename_database",
                                                            "list_tables",
                                                            "describe_table",
                                                            "create_table",
                                                            "add_field",
                                                            "drop_field",
                                                            "check_formula",
                                                            "add_unique_together",
                                                            "drop_unique_together",
                                                            "set_field_unique",
                                                            "clear_field_unique",
                                                            "set_field_required",
                                                            "set_field_rules",
                                                            "set_field_formatting",
                                                            "set_field_default",
                                                            "drop_table",
                                                            "rename_table",
                                                            "set_table_folder",
                                                            "list_apps",
                                                            "save_app",
                                                            "delete_app",
                                                            "reorder_apps",
                                                            "rename_field",
                                                            "field_usage",
                                                            "reorder_fields",
                                                            "check_field_type",
                                                            "change_field_type",
                                                            "export_csv",
                                                            "export_csv_text",
                                                            "query_rows",
                                                            "found_ids",
                                                            "read_records",
                                                            "locate_record",
                                                            "list_finds",
                                                            "save_find",
                                                            "delete_find",
                                                            "find_usage",
                                                            "list_forms",
                                                            "save_form",
                                                            "delete_form",
                                                            "list_macros",
                                                            "save_macro",
                                                            "delete_macro",
                                                            "macro_usage",
                                                            "list_reports",
                                                            "save_report",
                                                            "delete_report",
                                                            "run_report",
                                                            "run_query",
                                                            "list_pins",
                                                            "pin_report",
                                                            "unpin_report",
                                                            "list_queries",
                                                            "save_query",
                                                            "delete_query",
                                                            "query_usage",
                                                            "pin_query",
                                                            "unpin_query",
                                                            "list_styles",
                                                            "save_style",
                                                            "delete_style",
                                                            "list_relationships",
                                                            "save_relationship",
                                                            "delete_relationship",
                                                            "related_rows",
                                                            "ensure_sort_index",
                                                            "commit_edit",
                                                            "restore_deleted",
                                                            "fill_field",
                                                            "list_users",
                                                            "create_user",
                                                            "set_password",
                                                            "set_own_password",
                                                            "set_user_active",
                                                            "set_user_role",
                                                            "delete_user",
                                                            "list_roles",
                                                            "describe_role",
                                                            "grant",
                                                            "grant_app",
                                                            "lock_record",
                                                            "unlock_record",
                                                            "catch_up",
                                                            "enter_maintenance",
                                                            "leave_maintenance",
                                                            "list_devices",
                                                            "revoke_device",
                                                            "record_history",
                                                            "table_history",
                                                            "sign_ins",
                                                            "begin_changes",
                                                            "end_changes"};

// The 45 response kinds in their fixed order.
inline const std::vector<std::string_view> response_words = {
    "pong",        "database",   "tables",      "table",         "rows",         "ids",
    "records",     "located",    "committed",   "filled",        "usage",        "find_usage",
    "query_usage", "conversion", "formula",     "users",         "roles",        "role",
    "user_id",     "lock",       "devices",     "finds",         "forms",        "form",
    "macros",      "macro",      "macro_usage", "relationships", "relationship", "apps",
    "reports",     "styles",     "tabulated",   "pins",          "queries",      "style",
    "report",      "ran",        "exported",    "csv_text",      "news",         "maintenance",
    "history",     "sign_ins",   "done"};

// "one of `a`, `b`, …" as the unknown-kind refusals list them.
inline std::string listed(const std::vector<std::string_view>& words) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(words[i]) + "`";
  }
  return out;
}

}  // namespace orvan::protocol_fixture
