/*
 * Writes a message's images to files under the data directory and reports where each one went.
 * save_images checks the message id before using it in a path, creates the folder, then decodes
 * each image and hands the bytes to write_file. Errors come back as text whose prefix tells which
 * step failed. Only the file writes go through the given FileSystem; the folder is made by
 * core::create_private_dirs directly.
 */
#include "helpers/attachments/save_images.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/private_dir.h"
#include "helpers/attachments/base64.h"

namespace quorvanta::attachments {
namespace {

// The id must stay a single path component. The ".." test looks for a substring, so an id such as
// "a..b" is refused too.
bool is_traversal(std::string_view id) {
    return id.find("..") != std::string_view::npos || id.find('/') != std::string_view::npos ||
           id.find('\\') != std::string_view::npos || id.find('\0') != std::string_view::npos;
}

// Writes NUL as the two characters \0, so the log shows where it stood in a refused id.
std::string escape_nul(std::string_view id) {
    std::string out;
    for (const char c : id) {
        if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

tl::expected<void, std::string> write_file(core::FileSystem& file_system,
                                           const std::filesystem::path& path,
                                           const std::vector<std::uint8_t>& bytes) {
    const auto failed = [](int error) {
        return tl::unexpected(core::system_text(std::error_code(error, std::generic_category())));
    };
    // 0600: the images are part of the user's conversations.
    auto file = file_system.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Code 0 would be described as success, so EINVAL stands in when the error carries no code.
    if (!file) return failed(file.error().code != 0 ? file.error().code : EINVAL);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const int error = file_system.write_all(file->get(), data)) {
        return failed(error);
    }
    return {};
}

}  // namespace

// The comparison is exact, so "image/PNG" or a type with parameters appended gets "bin".
std::string_view extension_for_media_type(std::string_view media_type) {
    if (media_type == "image/png") return "png";
    if (media_type == "image/jpeg" || media_type == "image/jpg") return "jpg";
    if (media_type == "image/gif") return "gif";
    if (media_type == "image/webp") return "webp";
    return "bin";
}

tl::expected<std::vector<AttachmentMeta>, std::string> save_images(
    const std::filesystem::path& app_data_dir, std::string_view message_id,
    const std::vector<ImageInput>& images, core::FileSystem& file_system) {
    if (images.empty()) return std::vector<AttachmentMeta>{};
    if (is_traversal(message_id)) {
        log::warn("security", "⚠️ Path traversal attempt blocked in message_id: {}",
                  log::page_text(escape_nul(message_id)));
        return tl::unexpected(std::string("Invalid message_id: path traversal detected"));
    }
    const auto folder = app_data_dir / "attachments" / std::string(message_id);
    // 0700 like the folders above it: the images are the user's alone.
    const std::error_code ec = core::create_private_dirs(folder);
    if (ec)
        return tl::unexpected("Failed to create attachments directory: " + core::system_text(ec));
    log::debug("attachments", "Saving {} image(s) to {}", images.size(),
               log::page_text(folder.string()));

    std::vector<AttachmentMeta> stored;
    stored.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The index keeps images of the same type apart: two PNGs become image_0.png and
        // image_1.png.
        const auto name =
            fmt::format("image_{}.{}", i, extension_for_media_type(images[i].media_type));
        auto relative = fmt::format("attachments/{}/{}", message_id, name);
        auto bytes = base64_decode(images[i].base64);
        // Decoding comes before the file is opened, so a malformed image neither creates nor
        // truncates its own file.
        if (!bytes) return tl::unexpected("Failed to decode base64 image: " + bytes.error());
        errno = 0;
        if (auto written = write_file(file_system, folder / name, *bytes); !written) {
            return tl::unexpected("Failed to write image file: " + written.error());
        }
        log::debug("attachments", "Saved image: {} ({} bytes)", log::page_text(relative),
                   bytes->size());
        // `relative` is moved from only after the log line above has used it. The media type is
        // kept as received, so "image/jpg" is not rewritten to "image/jpeg".
        stored.push_back({std::move(relative), images[i].media_type});
    }
    return stored;
}

}  // namespace quorvanta::attachments
