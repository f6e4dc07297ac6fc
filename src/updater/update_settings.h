#pragma once

#include <string>

// What a build says about updates. The host and the key are build settings; a build without
// either never asks the feed and never offers an update.
namespace quorvanta::updater {

inline constexpr const char* kManifestPath = "/quorvanta/releases/latest/latest.json";

struct UpdateSettings {
    std::string version;  // the program's own semantic version
    std::string host;     // the feed's host (and port): "updates.example.org"
    std::string pubkey;   // Base64 of the minisign public-key file packages must verify against
    std::string ca_file;  // the authorities trusted for the feed; empty: the system's

    bool enabled() const { return !host.empty() && !pubkey.empty(); }
    std::string manifest_url() const { return "https://" + host + kManifestPath; }
};

// This program's settings, generated into each executable from its build's configuration
// (cmake/update_settings.cpp.in).
UpdateSettings build_update_settings();

}  // namespace quorvanta::updater
