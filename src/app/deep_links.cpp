#include "app/deep_links.h"

#include <algorithm>
#include <cctype>

#include "context/app_config.h"
#include "core/log.h"

namespace quorvanta::app {

bool is_deep_link(std::string_view text) {
    constexpr auto scheme = context::kDeepLinkScheme;
    if (text.size() <= scheme.size() + 1 || text[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

void DeepLinkInbox::add_from(const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    for (const auto& argument : arguments) {
        if (!is_deep_link(argument)) continue;
        log::info("deep_link", "Deep link received: {}", log::quoted(argument));
        links_.push_back(argument);
    }
}

std::vector<std::string> DeepLinkInbox::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(links_, {});
}

void handle_second_instance(const WindowLookup& window, const std::vector<std::string>& arguments,
                            DeepLinkInbox& inbox) {
    if (MainWindow* main = window()) present_window(*main);
    inbox.add_from(arguments);
}

}  // namespace quorvanta::app
