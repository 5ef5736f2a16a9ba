#pragma once

// Texts one after another with a separator between them.

#include <string>
#include <string_view>
#include <vector>

namespace orvan {

std::string joined(const std::vector<std::string>& parts, std::string_view with = ", ");

}  // namespace orvan
