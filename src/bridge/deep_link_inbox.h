#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"

namespace quorvanta::bridge {

// The event that carries later deep links to the page: a JSON list of the URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// True for a "quorvanta:" URL with something after the colon (the scheme compared without
// regard to case).
bool is_deep_link(std::string_view text);

// The "quorvanta:" URLs handed to this run (its own command line, later launches). Until the
// page first asks for them (the deep-link service's "get_current") they are kept in arrival
// order; from then on each launch's links go to the page at once as one kDeepLinkEvent.
// Thread-safe.
class DeepLinkInbox {
  public:
    // Keeps or sends each deep link among `arguments` (other arguments are ignored) and logs it.
    void add_from(const std::vector<std::string>& arguments, const EventSink& emit);
    // The links kept so far; the inbox is empty afterwards and later links become events.
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<std::string> links_;  // guarded by mutex_
    bool page_asked_ = false;         // guarded by mutex_
};

}  // namespace quorvanta::bridge
