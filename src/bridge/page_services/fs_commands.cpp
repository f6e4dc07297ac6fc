/*
 * Registers the page's file commands: existence, text and raw reads, and writing text. Each
 * handler first passes its path through admitted, which asks the scope filled by the dialogs, and
 * touches the disk just when that succeeds. The steps are chained with map and and_then, so a
 * refusal skips the rest and becomes the command's error.
 */
#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "bridge/page_services/file_io.h"
#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"
#include "core/app_error.h"

namespace quorvanta::bridge::page_services {
namespace {

// New commands that take a path from the page must start here, since the read and write helpers do
// not consult the scope themselves.
ServiceResult<std::filesystem::path> admitted(const AppState& app, const std::string& path) {
    if (!app.fs_scope.allows(path)) return tl::unexpected(fmt::format("forbidden path: {}", path));
    return std::filesystem::path(path);
}

// The whole file; a missing one fails like any other read.
ServiceResult<std::string> read_existing(const std::filesystem::path& file) {
    auto bytes = read_whole_file(file);
    if (!bytes) return tl::unexpected(bytes.error());
    // read_whole_file reports a missing file as an empty optional; it is turned back into an error
    // here with the system's ENOENT text.
    if (!*bytes) {
        return tl::unexpected(
            fmt::format("failed to read {}: {}", file.string(), core::describe_errno(ENOENT)));
    }
    return std::move(**bytes);
}

}  // namespace

void register_fs_commands(CommandRegistry& registry) {
    add_service(
        registry, "fs.exists",
        [](AppState* app, const std::string& path) -> ServiceResult<bool> {
            return admitted(*app, path).map([app](const std::filesystem::path& file) {
                // A status that cannot be had for whatever reason answers false, while a path
                // outside the scope is an error and not false.
                return app->file_system->status(file, true).has_value();
            });
        },
        StateArg{}, Arg<std::string>{"path"});
    add_service(
        registry, "fs.read_text_file",
        [](AppState* app, const std::string& path) -> ServiceResult<std::string> {
            return admitted(*app, path).and_then(read_existing);
        },
        StateArg{}, Arg<std::string>{"path"});
    // The file's bytes, raw. With "maxBytes", a larger file is not read: the answer is then
    // {"size": its size in bytes}, so the page can refuse it without holding it.
    add_service(
        registry, "fs.read_file",
        [](AppState* app, const std::string& path,
           std::optional<std::uint32_t> max_bytes) -> ServiceResult<BinaryAnswer> {
            return admitted(*app, path)
                .and_then([&](const std::filesystem::path& file) -> ServiceResult<BinaryAnswer> {
                    if (max_bytes) {
                        const auto status = app->file_system->status(file, true);
                        // A limit of 1000 still reads a file of 1000 bytes; 1001 answers {"size":
                        // 1001}. When the status fails or the entry is not a regular file, the
                        // read below goes ahead and gives its own result.
                        if (status && status->kind == core::FileStatus::Kind::Regular &&
                            status->size > *max_bytes) {
                            return BinaryAnswer{std::nullopt, Wire{{"size", status->size}}};
                        }
                    }
                    return read_existing(file).map([](std::string bytes) {
                        // With bytes set, reply_from sends them raw and leaves the JSON member out
                        // of the reply.
                        return BinaryAnswer{std::move(bytes), nullptr};
                    });
                });
        },
        StateArg{}, Arg<std::string>{"path"}, Arg<std::optional<std::uint32_t>>{"max_bytes"});
    // Replaces the file's content with the text (UTF-8).
    add_service(
        registry, "fs.write_text_file",
        [](AppState* app, const std::string& path,
           std::string contents) -> ServiceResult<core::Unit> {
            return admitted(*app, path)
                .and_then([&](const std::filesystem::path& file) -> ServiceResult<core::Unit> {
                    if (auto ok = write_whole_file(file, contents); !ok)
                        return tl::unexpected(ok.error());
                    return core::Unit{};
                });
        },
        StateArg{}, Arg<std::string>{"path"}, Arg<std::string>{"contents"});
}

}  // namespace quorvanta::bridge::page_services
