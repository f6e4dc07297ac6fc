#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/file_system.h"

namespace quorvanta::attachments {

// One stored image: its path relative to the app data dir and its media type as received.
struct AttachmentMeta {
    std::string relative_path;  // "attachments/<message id>/image_<i>.<ext>"
    std::string media_type;
};

struct ImageInput {
    std::string base64;
    std::string media_type;
};

// "png", "jpg", "gif", "webp" for the exact media types that have them, else "bin".
std::string_view extension_for_media_type(std::string_view media_type);

// Writes the images of one message into "<app data dir>/attachments/<message id>/" as
// "image_<i>.<ext>" (replacing files of the same name), in order, stopping at the first failure
// (files written before it stay). A message id holding "..", "/", "\" or NUL is refused with a
// "security" warning. Answers the stored images in input order, or the error text. An empty list
// answers an empty list before any check. The files are written through `file_system`. Blocking
// file work: run it on the blocking pool.
tl::expected<std::vector<AttachmentMeta>, std::string> save_images(
    const std::filesystem::path& app_data_dir, std::string_view message_id,
    const std::vector<ImageInput>& images,
    core::FileSystem& file_system = core::system_file_system());

}  // namespace quorvanta::attachments
