#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/request_url.h"

// What the page may call besides the program's own commands. Shell-service operations are named
// "<service>.<operation>" ("store.load", "dialog.save"); each needs a grant for the main window.
// Constant after start-up; thread-safe.
namespace quorvanta::context {

enum class Access {
    Granted,     // a service operation the page may call
    NotAllowed,  // a known service operation without a grant
    Unknown,     // not a service operation at all
};

Access service_access(std::string_view operation);

// Every granted operation, in table order (for tests and the page's bindings check).
const std::vector<std::string>& granted_operations();

// URL patterns of the HTTP service ("*" matches within one component).
const std::vector<std::string>& http_allow_list();
// Patterns of the opener service, matched against the whole address.
const std::vector<std::string>& opener_allow_list();

// Whole-address glob: "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);
// URL-pattern match of scheme, host, port and path, component by component, against the URL as
// libcurl parsed it. A pattern without a port admits only the scheme's default port.
bool url_pattern_match(std::string_view pattern, const core::RequestUrl& url);
// The same for a URL text, parsed first; a URL the parse refuses matches nothing.
bool url_pattern_match(std::string_view pattern, std::string_view url);

std::string not_allowed_by_acl(std::string_view operation);
std::string command_not_found(std::string_view name);

}  // namespace quorvanta::context
