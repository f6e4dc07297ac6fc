/*
 * Keeps the page's content security policy as one constant list and renders it as text in two
 * forms. One writes the list as it stands, the other adds a document's script hashes to
 * script-src. Both read the same list, so a source added there appears in each.
 */
#include "context/app_config.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvanta::context {

const std::vector<CspDirective>& content_security_policy() {
    // The bridge is served on the page's own origin in both shells, so 'self' covers it.
    static const std::vector<CspDirective> kPolicy{
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src",
         {"'self'", std::string(kAppOrigin), "http://localhost:18081", "http://127.0.0.1:18081"}},
        {"worker-src", {"'self'", "blob:"}},
    };
    return kPolicy;
}

std::string policy_text() {
    std::string out;
    for (const auto& [name, sources] : content_security_policy()) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{} {};", name, fmt::join(sources, " "));
    }
    return out;
}

std::string policy_header(const std::vector<std::string>& script_hashes) {
    std::vector<std::string> directives;
    // Each pair is taken by value because script-src is edited below, while the list itself is
    // shared and const. The hashes of one document therefore end with this call and cannot leak
    // into the next header.
    for (auto [name, sources] : content_security_policy()) {
        if (name == "script-src") {
            if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
                sources.insert(sources.begin(), "'self'");
            }
            sources.insert(sources.end(), script_hashes.begin(), script_hashes.end());
        }
        directives.push_back(fmt::format("{} {}", name, fmt::join(sources, " ")));
    }
    return fmt::format("{}", fmt::join(directives, "; "));
}

}  // namespace quorvanta::context
