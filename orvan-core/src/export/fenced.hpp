#pragma once

// CSV cells of exported tables.

#include <string>
#include <string_view>

namespace orvan::core::export_ {

// One CSV cell: the text as it stands when it holds no comma, double quote, line feed
// or carriage return; otherwise wrapped in double quotes with inner quotes doubled.
std::string fenced(std::string_view text);
// The cell `fenced` makes of `lead` followed by `text`, appended to `out`.
void append_fenced(std::string& out, std::string_view lead, std::string_view text);

}  // namespace orvan::core::export_
