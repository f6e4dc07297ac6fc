#pragma once

#include <optional>
#include <string>
#include <string_view>

// Pure helpers over the names of temporary uploads. Stateless and thread-safe.
namespace quorvanta::document {

// The last component of a '/'-separated path text (trailing separators ignored).
std::string_view last_component(std::string_view path);

// The text after the last "." of the last component; none when the component holds no "." or
// only a leading one ("archive", ".pdf"), empty when it ends in "." ("notes.").
std::optional<std::string_view> file_extension(std::string_view path);

// The text with A-Z lowered; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// True for "<lower-case hyphenated UUID>_..." as save_temp_file names its files.
bool is_upload_name(std::string_view name);

}  // namespace quorvanta::document
