#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"

namespace quorvanta::app {

// True for a "quorvanta:" URL with something after the colon (the scheme compared without
// regard to case).
bool is_deep_link(std::string_view text);

// The "quorvanta:" URLs handed to this run (its own command line, later launches), kept in
// arrival order until the page's deep-link service takes them. Thread-safe.
class DeepLinkInbox {
  public:
    // Keeps each deep link among `arguments` (other arguments are ignored) and logs it.
    void add_from(const std::vector<std::string>& arguments);
    // The links received so far; the inbox is empty afterwards.
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<std::string> links_;  // guarded by mutex_
};

// A second launch: shows and focuses the running window (also when it is hidden to the tray)
// and hands the launch's deep links to the inbox. The working directory is not used.
void handle_second_instance(const WindowLookup& window, const std::vector<std::string>& arguments,
                            DeepLinkInbox& inbox);

}  // namespace quorvanta::app
