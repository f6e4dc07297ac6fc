#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "bridge/page_services/page_shell.h"

// File dialogs for a shell without a screen of its own (the loopback shell in a browser): the
// page asks the user for the path in a field of its own and sends it back as the dialog's
// "answer", which is checked here as a system dialog would. Thread-safe (no state).
namespace quorvanta::bridge::page_services {

// The refusal of a dialog call that carries no answer yet: the page then asks the user.
inline constexpr std::string_view kAskInPage =
    "no file dialog in this shell: ask the user in the page";

class PageAskedDialogs : public PageDialogs {
  public:
    // A relative answer is taken from `home`.
    explicit PageAskedDialogs(std::filesystem::path home) : home_(std::move(home)) {}
    // Relative answers from $HOME (the root folder without it).
    static std::shared_ptr<PageAskedDialogs> from_environment();

    // The answer's paths, absolute and lexically normal, once an open dialog's name existing
    // files (folders for a folder dialog) of its filters' kinds and a save dialog's one path a
    // file in an existing folder; else a text saying what is wrong. No answer: kAskInPage.
    DialogAnswer pick(const FileDialogRequest& request) override;

  private:
    const std::filesystem::path home_;
};

}  // namespace quorvanta::bridge::page_services
