#include "context/capability.h"

#include <set>

#include <gtest/gtest.h>

namespace quorvanta::context {
namespace {

TEST(Capability, GrantedServiceOperationsOnly) {
    struct Case {
        const char* operation;
        Access access;
    };
    const Case cases[] = {
        {"store.load", Access::Granted},
        {"dialog.save", Access::Granted},
        {"http.fetch", Access::Granted},
        {"opener.open_url", Access::Granted},
        {"updater.download_and_install", Access::Granted},
        {"window.start_dragging", Access::Granted},
        {"global_shortcut.register", Access::NotAllowed},
        {"global_shortcut.unregister_all", Access::NotAllowed},
        {"window_state.save_window_state", Access::NotAllowed},
        {"window.set_size", Access::NotAllowed},  // a known service, but no grant
        {"fs.remove", Access::NotAllowed},
        {"foo", Access::Unknown},
        {"foo.bar", Access::Unknown},
        {"Store.load", Access::Unknown},
        {"", Access::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(service_access(c.operation), c.access) << c.operation;
    EXPECT_EQ(not_allowed_by_acl("global_shortcut.register"),
              "Command global_shortcut.register not allowed by ACL");
    EXPECT_EQ(command_not_found("foo"), "Command foo not found");
}

TEST(Capability, GrantsNameOneHundredSeventyNineOperations) {
    const auto& granted = granted_operations();
    EXPECT_EQ(granted.size(), 179u);
    EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), granted.size());
    for (const auto& op : granted) {
        EXPECT_EQ(service_access(op), Access::Granted) << op;
        EXPECT_EQ(op.rfind("global_shortcut.", 0), std::string::npos) << op;
        EXPECT_EQ(op.rfind("window_state.", 0), std::string::npos) << op;
    }
}

TEST(HttpAllowList, AdmitsTheHubHostsAndLocalhostOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co/api/models/x/y", true},
        {"https://huggingface.co/", true},
        {"https://huggingface.co", true},
        {"https://huggingface.co?full=true", true},
        {"https://HuggingFace.CO/api", true},
        {"https://cdn-lfs.huggingface.co/repos/a/b", true},
        {"https://cdn-lfs.hf.co/repos/a/b", true},
        {"http://localhost:8080/v1/models", true},
        {"http://localhost:18081", true},
        {"http://localhost/health", true},
        {"http://huggingface.co/api", false},  // plain HTTP to the hub
        {"https://huggingface.co:8443/api", false},
        {"https://example.com/", false},
        {"https://huggingface.co.example.com/", false},
        {"https://example.com/huggingface.co/", false},
        {"https://huggingface.co@example.com/", false},
        {"https://example.com\\@huggingface.co/", false},  // a backslash ends the host
        {"https://localhost:8080/", false},
        {"http://127.0.0.1:8080/", false},
        {"http://localhost.example.com:80/", false},
        {"ftp://huggingface.co/", false},
        {"huggingface.co/api", false},
        {"", false},
    };
    for (const auto& c : cases) {
        bool allowed = false;
        for (const auto& pattern : http_allow_list())
            allowed = allowed || url_pattern_match(pattern, c.url);
        EXPECT_EQ(allowed, c.allowed) << c.url;
    }
}

TEST(OpenerAllowList, MailPhoneAndWebAddressesOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://quorvanta.app/releases", true},
        {"http://example.com", true},
        {"mailto:help@example.com", true},
        {"tel:+15551234", true},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"quorvanta://open", false},
        {"/home/user/file", false},
        {"", false},
    };
    for (const auto& c : cases) {
        bool allowed = false;
        for (const auto& pattern : opener_allow_list())
            allowed = allowed || glob_match(pattern, c.url);
        EXPECT_EQ(allowed, c.allowed) << c.url;
    }
}

TEST(GlobMatch, StarMatchesAnyRun) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},          {"a*", "a", true},     {"a*c", "abbbc", true},
        {"a*c", "abcd", false},   {"*b*", "abc", true},  {"a**c", "ac", true},
        {"abc", "abc", true},     {"abc", "abd", false}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbY", false}, {"", "", true},        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace quorvanta::context
