#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program's constant configuration: identity, the one window and the page's policy.
namespace quorvanta::context {

inline constexpr std::string_view kProductName = "Quorvanta";
// The version (the project version in CMakeLists.txt) is fixed per executable with its update
// feed: updater::build_update_settings().
inline constexpr std::string_view kIdentifier = "app.quorvanta";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view page = "index.html";
    std::string_view title = "Quorvanta.app";
    int width = 1200;
    int height = 800;
    int min_width = 600;
    int min_height = 400;
};

inline constexpr WindowConfig kMainWindow{};

// The page's own origin in the desktop window.
inline constexpr std::string_view kAppScheme = "qvapp";
inline constexpr std::string_view kAppOrigin = "qvapp://localhost";
// The deep-link scheme.
inline constexpr std::string_view kDeepLinkScheme = "quorvanta";

// One directive of the content security policy: its name and sources.
using CspDirective = std::pair<std::string, std::vector<std::string>>;

// The policy, seven directives in order.
const std::vector<CspDirective>& content_security_policy();

// The policy text as the configuration writes it: "name src src; name src; ...;".
std::string policy_text();

// The header value for an HTML document: script-src extended by `script_hashes`, directives
// joined by "; ".
std::string policy_header(const std::vector<std::string>& script_hashes);

}  // namespace quorvanta::context
