#pragma once

// The record layer takes the caller's sight as the users module works it out.

#include "orvan/core/users/sight.hpp"

namespace orvan::core::records {

using core::Sight;

}  // namespace orvan::core::records
