/*
 * Picks deep links out of launch arguments and passes them to the page, either held until take()
 * is called or sent as an event.
 */
#include "bridge/deep_link_inbox.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "context/app_config.h"
#include "core/json_text.h"
#include "core/log.h"

namespace quorvanta::bridge {

bool is_deep_link(std::string_view text) {
    constexpr auto kScheme = context::kDeepLinkScheme;
    // Requires a character after the colon, so a nine-letter scheme needs at least eleven. Testing
    // the length first keeps the index and std::equal within the text.
    if (text.size() <= kScheme.size() + 1 || text[kScheme.size()] != ':') return false;
    return std::equal(kScheme.begin(), kScheme.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

void DeepLinkInbox::add_from(const std::vector<std::string>& arguments, const EventSink& emit) {
    std::vector<std::string> links;
    for (const auto& argument : arguments) {
        if (!is_deep_link(argument)) continue;
        log::info("deep_link", "Deep link received: {}", log::page_text(argument));
        links.push_back(argument);
    }
    if (links.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock that take() holds while it sets the flag and empties the list, so
        // a link cannot be stored after the page has collected.
        if (!page_asked_) {
            links_.insert(links_.end(), links.begin(), links.end());
            return;
        }
    }
    // Sent outside the lock: the sink may run the page's side on this thread.
    if (emit) emit(kDeepLinkEvent, core::dump_json(nlohmann::json(links)));
}

std::vector<std::string> DeepLinkInbox::take() {
    std::lock_guard lock(mutex_);
    page_asked_ = true;
    return std::exchange(links_, {});
}

}  // namespace quorvanta::bridge
