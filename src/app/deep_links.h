#pragma once

#include <string>
#include <vector>

#include "app/main_window.h"
#include "bridge/deep_link_inbox.h"

namespace quorvanta::app {

// A second launch: shows and focuses the running window (also when it is hidden to the tray)
// and hands the launch's deep links to the inbox, which sends them to the page once it has
// asked for its launch links. The working directory is not used.
void handle_second_instance(const WindowLookup& window, const std::vector<std::string>& arguments,
                            bridge::DeepLinkInbox& inbox, const bridge::EventSink& emit);

}  // namespace quorvanta::app
