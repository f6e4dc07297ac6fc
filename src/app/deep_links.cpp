/*
 * Brings the running window forward if there is one, and passes the launch's arguments to the
 * inbox either way.
 */
#include "app/deep_links.h"

namespace quorvanta::app {

void handle_second_instance(const WindowLookup& window, const std::vector<std::string>& arguments,
                            bridge::DeepLinkInbox& inbox, const bridge::EventSink& emit) {
    if (MainWindow* main = window()) present_window(*main);
    inbox.add_from(arguments, emit);
}

}  // namespace quorvanta::app
