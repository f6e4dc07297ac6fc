/*
 * Turns the path a user typed into the page into the answer a file dialog would have given. A call
 * without an answer is refused with kAskInPage, so that the page can ask and call again. With an
 * answer, each text is made absolute and normalized, then goes through the save or the open check,
 * and the first failure ends the call with its text. The checks only query the file system, so a
 * result describes the moment of the check and a later open can still fail.
 */
#include "bridge/page_services/page_asked_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_system.h"
#include "core/log.h"

namespace quorvanta::bridge::page_services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "dialog";

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // signed char gives for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "GGUF Models (*.gguf)", the filters as the page shows them.
std::string describe(const std::vector<FileFilter>& filters) {
    std::string out;
    for (const auto& filter : filters) {
        std::string patterns;
        for (const auto& extension : filter.extensions) {
            patterns += fmt::format("{}*.{}", patterns.empty() ? "" : " ", extension);
        }
        out += fmt::format("{}{} ({})", out.empty() ? "" : ", ", filter.name, patterns);
    }
    return out;
}

// No filters admit every file. path.extension() gives the last extension with its dot, so
// "Model.GGUF" becomes ".gguf" and matches the filter entries "gguf" and "GGUF" alike; "*" also
// admits a file without an extension.
bool matches(const fs::path& path, const std::vector<FileFilter>& filters) {
    if (filters.empty()) return true;
    const auto extension = lower(path.extension().string());
    for (const auto& filter : filters) {
        for (const auto& allowed : filter.extensions) {
            if (allowed == "*" || extension == "." + lower(allowed)) return true;
        }
    }
    return false;
}

bool is_folder(const fs::path& path) {
    const auto status = core::system_file_system().status(path, true);
    return status && status->kind == core::FileStatus::Kind::Folder;
}

tl::expected<fs::path, std::string> check_open(const fs::path& path,
                                               const FileDialogRequest& request) {
    // A status that can't be read becomes Other, so a missing path and one of the wrong kind end
    // in the same "no such" text. Filters are not applied to folders.
    const auto status = core::system_file_system().status(path, true);
    const auto kind = status ? status->kind : core::FileStatus::Kind::Other;
    if (request.directory) {
        if (kind != core::FileStatus::Kind::Folder)
            return tl::unexpected(fmt::format("no such folder: {}", path.string()));
        return path;
    }
    if (kind != core::FileStatus::Kind::Regular)
        return tl::unexpected(fmt::format("no such file: {}", path.string()));
    if (!matches(path, request.filters)) {
        return tl::unexpected(fmt::format("not a file of the kind asked for ({}): {}",
                                          describe(request.filters), path.string()));
    }
    return path;
}

tl::expected<fs::path, std::string> check_save(const fs::path& path) {
    // The file itself need not exist, but its folder must. A normalized path keeps a trailing
    // slash, so "/home/u/new/" has no file name and is refused here even when no such folder
    // exists.
    if (is_folder(path) || !path.has_filename()) {
        return tl::unexpected(fmt::format("a folder, not a file: {}", path.string()));
    }
    if (!is_folder(path.parent_path())) {
        return tl::unexpected(fmt::format("no such folder: {}", path.parent_path().string()));
    }
    return path;
}

}  // namespace

std::shared_ptr<PageAskedDialogs> PageAskedDialogs::from_environment() {
    // HOME counts only when it starts with a slash; with a relative home, pick would return
    // relative paths.
    const char* home = std::getenv("HOME");
    return std::make_shared<PageAskedDialogs>(home != nullptr && *home == '/' ? fs::path(home)
                                                                              : fs::path("/"));
}

DialogAnswer PageAskedDialogs::pick(const FileDialogRequest& request) {
    if (!request.answer) return tl::unexpected(std::string(kAskInPage));
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    const auto& given = *request.answer;
    // An empty list means the user cancelled: a success without paths, unlike the missing answer
    // above, which is an error.
    if (given.empty()) return std::optional<std::vector<std::string>>{};
    if (given.size() > 1 && (save || !request.multiple)) {
        return tl::unexpected(std::string("this dialog takes one path"));
    }
    std::vector<std::string> picked;
    for (const auto& text : given) {
        // Joined to home_, an empty text would name the home folder itself and pass as a folder
        // dialog's answer.
        if (text.empty()) return tl::unexpected(std::string("no path given"));
        // Normalizing works on the text alone and resolves no links: with home_ "/home/u",
        // "../x.gguf" becomes "/home/x.gguf".
        const fs::path path =
            (fs::path(text).is_absolute() ? fs::path(text) : home_ / text).lexically_normal();
        auto checked = save ? check_save(path) : check_open(path, request);
        if (!checked) return tl::unexpected(checked.error());
        picked.push_back(checked->string());
    }
    log::info(kTarget, "{} dialog answered in the page: {}", save ? "Save" : "Open",
              log::page_text(fmt::format("{}", fmt::join(picked, ", "))));
    return picked;
}

}  // namespace quorvanta::bridge::page_services
