#include <cerrno>

#include <fmt/format.h>

#include "bridge/page_services/file_io.h"
#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"
#include "core/app_error.h"

namespace quorvanta::bridge::page_services {
namespace {

ServiceResult<std::filesystem::path> admitted(const AppState& app, const std::string& path) {
    if (!app.fs_scope.allows(path)) return tl::unexpected(fmt::format("forbidden path: {}", path));
    return std::filesystem::path(path);
}

}  // namespace

void register_fs_commands(CommandRegistry& registry) {
    add_service(
        registry, "fs.exists",
        [](AppState* app, std::string path) -> ServiceResult<bool> {
            return admitted(*app, path).map([](const std::filesystem::path& file) {
                std::error_code ignored;
                return std::filesystem::exists(file, ignored);
            });
        },
        StateArg{}, Arg<std::string>{"path"});
    add_service(
        registry, "fs.read_text_file",
        [](AppState* app, std::string path) -> ServiceResult<std::string> {
            return admitted(*app, path).and_then([&](const std::filesystem::path& file) {
                return read_whole_file(file).and_then(
                    [&](std::optional<std::string> text) -> ServiceResult<std::string> {
                        if (!text) {
                            return tl::unexpected(fmt::format("failed to read {}: {}", path,
                                                              core::describe_errno(ENOENT)));
                        }
                        return std::move(*text);
                    });
            });
        },
        StateArg{}, Arg<std::string>{"path"});
    // Replaces the file's content with the text (UTF-8).
    add_service(
        registry, "fs.write_text_file",
        [](AppState* app, std::string path, std::string contents) -> ServiceResult<core::Unit> {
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
