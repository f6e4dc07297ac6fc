#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/result.h"

// What the page services need from the shell that hosts the page: file dialogs, the system's
// URL handler and the window. The window shell implements them with GTK; the loopback shell and
// tests with scripted answers and recordings.
namespace quorvanta::bridge::page_services {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "json"
};

struct FileDialogRequest {
    enum class Kind { Save, Open };
    Kind kind = Kind::Open;
    std::optional<std::string> title;
    std::optional<std::string> default_path;  // a file name, or a path to a folder or file
    std::vector<FileFilter> filters;
    bool multiple = false;   // open: several files
    bool directory = false;  // open: folders instead of files
    // The path(s) the user gave in the page, for a shell whose dialogs ask there; other shells
    // ignore it.
    std::optional<std::vector<std::string>> answer;
};

// The picked absolute paths (one for a save dialog), none when the user cancelled, or a text
// saying why no dialog could be shown.
using DialogAnswer = tl::expected<std::optional<std::vector<std::string>>, std::string>;

// File dialogs. `pick` blocks the calling (worker) thread until the user answers; it is never
// called on the shell's main thread. Thread-safe.
class PageDialogs {
  public:
    virtual ~PageDialogs() = default;
    virtual DialogAnswer pick(const FileDialogRequest& request) = 0;
};

// Hands an address the opener list admitted to the system's default handler. Thread-safe.
class PageOpener {
  public:
    virtual ~PageOpener() = default;
    virtual tl::expected<core::Unit, std::string> open_url(const std::string& url) = 0;
};

// The page's window "main". Requests return at once; the shell carries them out on its main
// thread. Thread-safe.
class PageWindow {
  public:
    virtual ~PageWindow() = default;
    virtual void start_dragging() = 0;
    virtual void toggle_maximize() = 0;
    virtual void set_title(const std::string& title) = 0;
};

// The running program. Thread-safe.
class PageProcess {
  public:
    virtual ~PageProcess() = default;
    // Ends the run through the shell's exit clean-up, then runs `program` in this process's
    // place. Returns at once; the shell does the rest on its own threads.
    virtual void restart(const std::filesystem::path& program) = 0;
};

// The shell's part of the page services, set once by the shell before the page loads.
struct PageShell {
    std::shared_ptr<PageDialogs> dialogs;
    std::shared_ptr<PageOpener> opener;
    std::shared_ptr<PageWindow> window;
    std::shared_ptr<PageProcess> process = nullptr;
};

}  // namespace quorvanta::bridge::page_services
