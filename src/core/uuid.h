#pragma once

#include <string>

namespace quorvanta::core {

// A random (version 4) UUID, hyphenated, lower case.
std::string new_uuid_v4();
// True for the hyphenated 8-4-4-4-12 form in lower-case hex.
bool is_lower_uuid(std::string_view text);

}  // namespace quorvanta::core
