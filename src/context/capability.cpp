/*
 * Decides which shell-service operations the page may call and whether an address fits an
 * allow-list pattern. The grant table is the single source for operations: it is flattened into
 * full names, those fill a lookup set, and the access check consults the set first. Addresses are
 * judged in two ways, by a glob over the whole text or by comparing parsed components. The tables
 * are function-local statics, built on first use and only read afterwards. The functions here only
 * give verdicts and texts; acting on them is left to the caller.
 */
#include "context/capability.h"

#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace quorvanta::context {
namespace {

// Operations are stored without their service prefix; granted_operations() joins the two with a
// dot. The views are filled from string literals, so they stay valid for the whole run.
struct ServiceGrants {
    std::string_view service;
    std::vector<std::string_view> operations;
};

// Adding an operation here is all it takes to grant it, since the flat list and the lookup set are
// both derived from this table. Naming a service here also makes its other operations NotAllowed
// rather than Unknown.
const std::vector<ServiceGrants>& grant_table() {
    static const std::vector<ServiceGrants> kTable{
        {"app",
         {"bundle_type", "default_window_icon", "identifier", "name", "shell_version", "version",
          "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "create_default",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "text",
          "set_text",
          "set_enabled",
          "is_enabled",
          "set_checked",
          "is_checked",
          "set_accelerator",
          "set_icon",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_help_menu",
          "set_as_windows_menu"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template",
          "set_show_menu_on_left_click"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "outer_position",
          "outer_size",
          "scale_factor",
          "theme",
          "title",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "show",
          "hide",
          "set_focus",
          "set_title",
          "start_dragging",
          "toggle_maximize"}},
        {"deep_link", {"get_current"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"fs",
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "write_text_file", "scope_app_index",
          "scope_app_recursive"}},
        {"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}},
        {"macos_permissions",
         {"check_accessibility", "request_accessibility", "check_camera", "request_camera",
          "check_full_disk_access", "request_full_disk_access", "check_input_monitoring",
          "request_input_monitoring", "check_microphone", "request_microphone",
          "check_screen_recording", "request_screen_recording"}},
        {"notification",
         {"notify", "show", "batch", "cancel", "check_permissions", "permission_state",
          "is_permission_granted", "request_permission", "register_listener",
          "register_action_types", "get_pending", "get_active", "remove_active", "create_channel",
          "delete_channel", "list_channels"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"process", {"exit", "restart"}},
        {"screenshots",
         {"list_monitors", "list_windows", "capture_monitor", "capture_window",
          "remove_monitor_capture", "remove_window_capture", "clear_captures"}},
        {"shell", {"open"}},
        {"store",
         {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
          "entries", "length", "reload", "save"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
    };
    return kTable;
}

// Services the native side uses alone: the page holds no grant for any of their operations.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 5>>, 2> kUngranted{{
    {"global_shortcut",
     {"register", "register_all", "unregister", "unregister_all", "is_registered"}},
    {"window_state", {"save_window_state", "restore_state", "filename", "", ""}},
}};

// The transparent comparator std::less<> lets service_access() look up a string_view without
// building a string for each call.
const std::set<std::string, std::less<>>& granted_set() {
    static const auto kSet = [] {
        std::set<std::string, std::less<>> out;
        for (const auto& op : granted_operations()) out.insert(op);
        return out;
    }();
    return kSet;
}

// One of our own patterns, "scheme://host[:port][/path]", split into its parts; port and path
// may be empty. URLs to judge are never split here: libcurl parses them (core::RequestUrl).
struct PatternParts {
    std::string_view scheme, host, port, path;
};

bool split_pattern(std::string_view pattern, PatternParts& out) {
    const auto scheme_end = pattern.find("://");
    if (scheme_end == std::string_view::npos) return false;
    out.scheme = pattern.substr(0, scheme_end);
    const auto rest = pattern.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    // The path is cut off first, so a colon inside it cannot be mistaken for the one before the
    // port.
    const auto authority = rest.substr(0, path_start);
    out.path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    const auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    out.port = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1);
    return !out.host.empty();
}

unsigned default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: tolower is undefined for the negative values a plain
    // char can hold.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Built once, on first use. The order follows the table, which the lookup set does not preserve.
const std::vector<std::string>& granted_operations() {
    static const auto kOps = [] {
        std::vector<std::string> out;
        for (const auto& service : grant_table()) {
            for (const auto op : service.operations)
                out.push_back(fmt::format("{}.{}", service.service, op));
        }
        return out;
    }();
    return kOps;
}

// Goes from the most specific answer to the least. "store.load" is in the set and is granted,
// "store.rename" is not but belongs to a known service and is refused, and a name without a dot is
// Unknown. Callers can thus tell a refusal from a name that is no service operation.
Access service_access(std::string_view operation) {
    if (granted_set().count(operation) != 0) return Access::Granted;
    for (const auto& [service, ops] : kUngranted) {
        for (const auto op : ops) {
            // An empty slot in the fixed-size array names no operation and is skipped.
            if (!op.empty() && operation == fmt::format("{}.{}", service, op))
                return Access::NotAllowed;
        }
    }
    // An operation of a known service that no grant names is refused by the ACL as well.
    const auto dot = operation.find('.');
    // The service is whatever precedes the first dot; it has to equal a table name in full, so
    // "storefront.load" does not count as "store".
    if (dot != std::string_view::npos) {
        const auto service = operation.substr(0, dot);
        for (const auto& entry : grant_table()) {
            if (entry.service == service) return Access::NotAllowed;
        }
        for (const auto& [name, ops] : kUngranted) {
            if (name == service) return Access::NotAllowed;
        }
    }
    return Access::Unknown;
}

// Under url_pattern_match() the https entries admit port 443 only, because they name no port. The
// localhost entry admits any port and any path, but only over http.
const std::vector<std::string>& http_allow_list() {
    static const std::vector<std::string> kList{
        "https://huggingface.co/*",
        "https://cdn-lfs.huggingface.co/*",
        "https://cdn-lfs.hf.co/*",
        "http://localhost:*",
    };
    return kList;
}

// These need glob_match(): "mailto:*" and "tel:*" have no "://", so split_pattern() would reject
// them.
const std::vector<std::string>& opener_allow_list() {
    static const std::vector<std::string> kList{"mailto:*", "tel:*", "http://*", "https://*"};
    return kList;
}

// Must consume the whole text, not just a part of it. With "a*c" and "abcc", the star first takes
// nothing, then "b"; the "c" matches but text is left over, so the star grows to "bc" and the last
// "c" completes the match. The comparison is case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with backtracking to the last star.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison, so a '*' in the pattern stays a
        // wildcard even where the text also has a '*'.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts just
            // behind it. Earlier stars need no second try, and since `mark` only moves forward the
            // loop ends.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so any pattern left after trailing stars means no match: "ab" does not
    // fit "abc".
    return p == pattern.size();
}

// Comparing by component keeps a star in one part from reaching into another, as it could in a
// glob over the whole address. All four parts must agree, and the first that differs ends the
// check.
bool url_pattern_match(std::string_view pattern, const core::RequestUrl& url) {
    PatternParts want;
    if (!split_pattern(pattern, want)) return false;
    // The pattern's scheme and host are lowered, but its path is not, so paths are compared with
    // their case.
    if (lower(want.scheme) != url.scheme()) return false;
    if (!glob_match(lower(want.host), url.host())) return false;
    if (want.port.empty()) {
        if (url.port() != default_port(url.scheme())) return false;
    } else if (want.port != "*" && want.port != std::to_string(url.port())) {
        return false;
    }
    // A pattern without a path ("http://localhost:*") admits every path.
    return want.path.empty() || glob_match(want.path, url.path());
}

bool url_pattern_match(std::string_view pattern, std::string_view url) {
    const auto parsed = core::RequestUrl::parse(url);
    return parsed && url_pattern_match(pattern, *parsed);
}

std::string not_allowed_by_acl(std::string_view operation) {
    return fmt::format("Command {} not allowed by ACL", operation);
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace quorvanta::context
