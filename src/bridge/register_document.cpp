/*
 * Registers the commands that extract text from a PDF and that save and clean up temp files. The
 * handlers take the temp dir, file system, limiter and pool from the injected state and pass them
 * on, so the page supplies only names, paths and bytes.
 */
#include "bridge/command_groups.h"
#include "commands/document/extract_pdf_text.h"
#include "commands/document/temp_cleanup.h"
#include "commands/document/temp_upload.h"

namespace quorvanta::bridge {

void register_document_commands(CommandRegistry& registry) {
    registry.add(make_command(
        "extract_pdf_text",
        [](const std::string& file_path, AppState* state,
           const std::shared_ptr<core::RateLimiters>& limiters) {
            // Designated initializers must follow the order in which the members are declared, so
            // a new option has to go in at its declared place. The pool is passed as a raw pointer
            // and stays owned by the state.
            return document::extract_pdf_text(file_path,
                                              {.temp_dir = state->paths.temp_dir,
                                               .limiter = limiters->pdf_extraction,
                                               .pool = state->blocking_pool.get(),
                                               .worker_program = state->paths.self_program});
        },
        Arg<std::string>{"file_path"}, StateArg{}, RateLimitersArg{"rate_limiters"}));
    registry.add(make_command(
        "save_temp_file",
        [](const std::string& file_name, const Bytes& file_data, AppState* state) {
            return document::save_temp_file(state->paths.temp_dir, file_name, file_data,
                                            *state->file_system);
        },
        Arg<std::string>{"file_name"}, BytesArg{"file_data"}, StateArg{}));
    registry.add(make_command(
        "cleanup_temp_file",
        [](const std::string& file_path, AppState* state) {
            return document::cleanup_temp_file(state->paths.temp_dir, file_path,
                                               *state->file_system);
        },
        Arg<std::string>{"file_path"}, StateArg{}));
    // Takes no state, so the configured temp dir is not passed, unlike in cleanup_old_temp_files.
    // Both wrap their count in a core::Result.
    registry.add(make_command("cleanup_all_temp_files", [] {
        return core::Result<std::uint32_t>(document::cleanup_all_temp_files());
    }));
    registry.add(make_command(
        "cleanup_old_temp_files",
        [](AppState* state) {
            return core::Result<std::uint32_t>(
                document::cleanup_old_temp_files(state->paths.temp_dir));
        },
        StateArg{}));
}

}  // namespace quorvanta::bridge
