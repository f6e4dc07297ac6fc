/*
 * Stores a message's images as files and reads a stored file back as Base64. Saving hands the
 * encoded images to the blocking pool, then pairs each stored result with its input to build the
 * message parts. Loading goes the other way: URL to path, path checked against the data directory,
 * then content, media type and name all taken from the checked path.
 */
#include "commands/database/attachment_commands.h"

#include "commands/database/blocking.h"
#include "commands/database/file_io.h"
#include "core/app_error.h"
#include "core/log.h"
#include "core/security.h"
#include "core/utf8.h"
#include "helpers/attachments/base64.h"
#include "helpers/attachments/save_images.h"

namespace quorvanta::db_commands {
namespace {

constexpr std::string_view kUnknownDataDir = "the application data directory is unknown";

core::AppError invalid_input(std::string message) {
    return core::AppError(core::ErrorCategory::Validation, std::move(message),
                          core::kSuggestCheckInput);
}

}  // namespace

core::Result<std::vector<models::MessagePart>> save_attachments(const StoreContext& context,
                                                                const std::string& message_id,
                                                                std::vector<ImageData> images) {
    // Comes before the directory check, so a message without images succeeds even when the data
    // directory is unknown.
    if (images.empty()) return std::vector<models::MessagePart>{};
    if (!context.app_data_dir) {
        return core::fail(core::AppError::from_fs_error(kUnknownDataDir, "get app data directory"));
    }
    std::vector<attachments::ImageInput> inputs;
    inputs.reserve(images.size());
    // Only the Base64 text is moved out, being the large part. The filename stays in images, where
    // the loop over the stored results still needs it.
    for (auto& image : images) inputs.push_back({std::move(image.base64), image.media_type});

    // The job owns its captures: the file system pointer, directory, id and inputs do not depend
    // on the caller's variables.
    auto stored = run_blocking(context.blocking_pool,
                               [file_system = context.file_system, dir = *context.app_data_dir,
                                id = message_id, inputs = std::move(inputs)] {
                                   return attachments::save_images(dir, id, inputs, *file_system);
                               });
    if (!stored) {
        return core::fail(core::AppError(core::ErrorCategory::Filesystem, std::move(stored.error()),
                                         core::kSuggestCheckPath));
    }
    std::vector<models::MessagePart> parts;
    parts.reserve(stored->size());
    for (std::size_t i = 0; i < stored->size(); ++i) {
        auto& meta = (*stored)[i];
        // Pairs by index, which relies on save_images answering one result per input in the same
        // order.
        parts.push_back(models::MessagePart{"file", std::nullopt, "file://" + meta.relative_path,
                                            std::move(meta.media_type), images[i].filename});
    }
    log::info("database", "Saved {} attachment(s) for message {}", parts.size(),
              log::page_text(message_id));
    return parts;
}

// No extension means PNG, while an unlisted one means octet-stream. So "photo" gives image/png,
// but "photo.PNG" and "photo." give application/octet-stream.
std::string media_type_for_path(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    if (extension.empty() || !core::is_valid_utf8(extension)) return "image/png";
    const auto name = std::string_view(extension).substr(1);  // after the "."
    if (name == "png") return "image/png";
    if (name == "jpg" || name == "jpeg") return "image/jpeg";
    if (name == "gif") return "image/gif";
    if (name == "webp") return "image/webp";
    if (name == "pdf") return "application/pdf";
    return "application/octet-stream";
}

core::Result<ImageData> load_file_content(const StoreContext& context,
                                          const std::string& file_url) {
    if (!context.app_data_dir) {
        return core::fail(core::AppError::from_fs_error(kUnknownDataDir, "get app data directory"));
    }
    constexpr std::string_view kScheme = "file://";
    if (file_url.size() < kScheme.size() || file_url.compare(0, kScheme.size(), kScheme) != 0) {
        return core::fail(invalid_input("Invalid file URL format"));
    }
    const auto& dir = *context.app_data_dir;
    const auto joined = (dir / file_url.substr(kScheme.size())).string();
    if (!core::is_valid_utf8(joined)) return core::fail(invalid_input("Invalid path encoding"));

    auto canonical = core::validate_path(joined, std::vector<std::filesystem::path>{dir});
    if (!canonical) return core::fail(invalid_input(std::move(canonical.error())));

    // Reads the path validate_path answered, not the joined text, so the file checked and the file
    // read go by the same path.
    auto bytes =
        run_blocking(context.blocking_pool, [path = *canonical] { return read_file(path); });
    if (!bytes)
        return core::fail(core::AppError::from_fs_error(bytes.error(), "read attachment file"));

    ImageData answer{attachments::base64_encode(*bytes), media_type_for_path(*canonical),
                     std::nullopt};
    const auto name = canonical->filename().string();
    // A name that is not valid UTF-8 is left absent and the content is still returned.
    if (core::is_valid_utf8(name)) answer.filename = name;
    return answer;
}

}  // namespace quorvanta::db_commands
