#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_services/dialog_script.h"
#include "bridge/page_services/page_shell.h"

// The loopback shell's page services, for a shell without a screen: dialogs answered from a
// script (or asked in the page), URLs recorded and logged instead of launched, window requests
// recorded. All thread-safe.
namespace quorvanta::shell::loopback {

// The environment variable naming the dialog script: a JSON array, one answer per dialog in
// the order the dialogs open. An answer is a path (picked), a list of paths (several picked) or
// null (cancelled). When the answers run out, or without a script, every dialog is cancelled.
inline constexpr const char* kDialogScriptEnv = "QUORVANTA_DIALOG_SCRIPT";

class ScriptedDialogs : public bridge::page_services::PageDialogs {
  public:
    // Reads the script once, when the first dialog opens; a script that cannot be read or is
    // not a JSON array is logged and cancels every dialog, as does no script at all.
    explicit ScriptedDialogs(std::optional<std::filesystem::path> script)
        : script_(std::move(script)) {}
    // The script named by QUORVANTA_DIALOG_SCRIPT, if set.
    static std::shared_ptr<ScriptedDialogs> from_environment();

    bridge::page_services::DialogAnswer pick(
        const bridge::page_services::FileDialogRequest& request) override;

  private:
    void load_script_locked();

    std::mutex mutex_;  // guards loaded_ and answers_
    const std::optional<std::filesystem::path> script_;
    bool loaded_ = false;
    std::deque<bridge::page_services::ScriptedAnswer> answers_;
};

class RecordingOpener : public bridge::page_services::PageOpener {
  public:
    tl::expected<core::Unit, std::string> open_url(const std::string& url) override;
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex mutex_;  // guards opened_
    std::vector<std::string> opened_;
};

class RecordingWindow : public bridge::page_services::PageWindow {
  public:
    void start_dragging() override;
    void toggle_maximize() override;
    void set_title(const std::string& title) override;
    // "start_dragging", "toggle_maximize", "set_title:<title>" in call order.
    std::vector<std::string> requests() const;

  private:
    void record(std::string request);

    mutable std::mutex mutex_;  // guards requests_
    std::vector<std::string> requests_;
};

// A recording opener and window, with the dialogs of the script QUORVANTA_DIALOG_SCRIPT names,
// else dialogs that ask the user in the page; no process (the loopback shell brings its own).
bridge::page_services::PageShell make_scripted_shell();

}  // namespace quorvanta::shell::loopback
