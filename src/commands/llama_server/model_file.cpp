/*
 * Checks a model path in two steps ahead of a server start: something must exist there, and its
 * first four bytes must be the GGUF magic. Each refusal is a Model error whose longer text tells
 * the user what to do next.
 */
#include "commands/llama_server/model_file.h"

#include <string_view>

#include "core/file_system.h"
#include "core/regular_file.h"

namespace quorvanta::llama_server {
namespace {

constexpr std::string_view kMagic = "GGUF";

}  // namespace

core::Result<core::Unit> check_model_file(const std::filesystem::path& path) {
    if (!core::system_file_system().status(path, true)) {
        return core::fail(
            core::AppError(core::ErrorCategory::Model, "Model file not found",
                           std::string_view("The model may have been deleted. Please select or "
                                            "download a model in Settings.")));
    }
    // A file that cannot be read here is left to the server, which says why in its log.
    const auto head = core::read_regular_file(path, kMagic.size());
    // Whatever was read has to equal the whole magic, so a successful read that yields just "GG"
    // is refused as well.
    if (head && *head != kMagic) {
        return core::fail(core::AppError(
            core::ErrorCategory::Model, "The file is not a GGUF model",
            std::string_view("Choose a model file in the GGUF format (.gguf); this file may be "
                             "damaged or of another kind.")));
    }
    return core::Unit{};
}

}  // namespace quorvanta::llama_server
