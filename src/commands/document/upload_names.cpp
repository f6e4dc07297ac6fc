/*
 * Takes upload names apart by plain byte tests, without touching the file system; the views
 * returned point into the caller's text.
 */
#include "commands/document/upload_names.h"

#include "core/uuid.h"

namespace quorvanta::document {

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> file_extension(std::string_view path) {
    const auto name = last_component(path);
    // Without this test the second dot would count as a separator and give an empty extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_upload_name(std::string_view name) {
    constexpr std::size_t kUuidLength = 36;
    // The size test comes first so that index 36, the byte after the UUID, exists.
    return name.size() > kUuidLength && name[kUuidLength] == '_' &&
           core::is_lower_uuid(name.substr(0, kUuidLength));
}

}  // namespace quorvanta::document
