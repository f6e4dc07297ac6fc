/*
 * Stands in for a desktop's dialogs, URL opener and window by answering from a queue or writing
 * requests down. The factory at the end picks the source of dialog answers from the environment,
 * then adds a recording opener and window. A scripted dialog loads its queue on first use and
 * takes one answer from the front per call. Each class guards its lists with its own mutex, so the
 * recorded lists are handed out as copies.
 */
#include "shell/loopback/scripted_shell.h"

#include <cstdlib>

#include "bridge/page_services/file_io.h"
#include "bridge/page_services/page_asked_dialogs.h"
#include "core/log.h"

namespace quorvanta::shell::loopback {

using bridge::page_services::DialogAnswer;
using bridge::page_services::FileDialogRequest;
using bridge::page_services::PageAskedDialogs;
using bridge::page_services::PageDialogs;
using bridge::page_services::PageShell;
using bridge::page_services::parse_dialog_script;
using bridge::page_services::read_whole_file;

namespace {

constexpr std::string_view kTarget = "dialog";

}  // namespace

// A variable set to an empty text counts as unset, which gives dialogs that all cancel.
std::shared_ptr<ScriptedDialogs> ScriptedDialogs::from_environment() {
    const char* script = std::getenv(kDialogScriptEnv);
    if (script == nullptr || *script == '\0')
        return std::make_shared<ScriptedDialogs>(std::nullopt);
    return std::make_shared<ScriptedDialogs>(std::filesystem::path(script));
}

// The caller holds mutex_. The flag is set before the file is read, so a script that fails is
// logged once and not tried again at the next dialog.
void ScriptedDialogs::load_script_locked() {
    loaded_ = true;
    if (!script_) return;
    const auto text = read_whole_file(*script_);
    // Two levels are tested: whether the read worked, and whether it gave contents.
    if (!text || !*text) {
        log::warn(kTarget, "Dialog script {} cannot be read; every dialog is cancelled",
                  script_->string());
        return;
    }
    auto answers = parse_dialog_script(**text);
    if (!answers) {
        log::warn(kTarget, "Dialog script {} is not a JSON array; every dialog is cancelled",
                  script_->string());
        return;
    }
    for (auto& answer : *answers) answers_.push_back(std::move(answer));
}

DialogAnswer ScriptedDialogs::pick(const FileDialogRequest& request) {
    // Held through the load as well, so two dialogs opening together cannot both load the script
    // or take the same answer.
    std::lock_guard lock(mutex_);
    if (!loaded_) load_script_locked();
    const char* kind = request.kind == FileDialogRequest::Kind::Save ? "save" : "open";
    if (answers_.empty()) {
        log::info(kTarget, "Scripted {} dialog: no answer left, cancelled", kind);
        // An empty optional means cancelled, the same result a null in the script gives.
        return std::optional<std::vector<std::string>>{};
    }
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    auto paths = std::move(answer.paths);
    // A save names one file: for a scripted list of "/a" and "/b", "/a" is kept.
    if (paths && request.kind == FileDialogRequest::Kind::Save) paths->resize(1);
    log::info(kTarget, "Scripted {} dialog answered {}", kind, answer.text);
    return paths;
}

// Answers success although nothing is launched, so the caller carries on as if the URL had opened.
tl::expected<core::Unit, std::string> RecordingOpener::open_url(const std::string& url) {
    log::info("opener", "Open url {} (not launched by this shell)", log::page_text(url));
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return core::Unit{};
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void RecordingWindow::start_dragging() { record("start_dragging"); }
void RecordingWindow::toggle_maximize() { record("toggle_maximize"); }
void RecordingWindow::set_title(const std::string& title) {
    // Logged at info: with no window, the log is where a browser user sees the page's title.
    log::info("window", "Window title {} (no window in this shell)", log::page_text(title));
    record("set_title:" + title);
}

void RecordingWindow::record(std::string request) {
    log::debug("window", "Window request {} (no window in this shell)", log::page_text(request));
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<std::string> RecordingWindow::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

PageShell make_scripted_shell() {
    const char* script = std::getenv(kDialogScriptEnv);
    std::shared_ptr<PageDialogs> dialogs;
    if (script != nullptr && *script != '\0') {
        dialogs = ScriptedDialogs::from_environment();
    } else {
        dialogs = PageAskedDialogs::from_environment();
    }
    // Each call makes a new opener and window, so two shells made here don't share their records.
    return PageShell{std::move(dialogs), std::make_shared<RecordingOpener>(),
                     std::make_shared<RecordingWindow>()};
}

}  // namespace quorvanta::shell::loopback
