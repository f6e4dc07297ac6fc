#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "updater/feed_client.h"
#include "updater/install_layout.h"
#include "updater/manifest.h"
#include "updater/update_settings.h"

// The program's own updater: asks the feed for a newer release, downloads its package,
// verifies the minisign signature against the build's key and installs it beside the running
// copy. Thread-safe; one installation at a time.
namespace quorvanta::updater {

// A release newer than the running program, with a package for this platform (https).
struct Release {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    Package package;
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: the announced size, if any
    std::uint64_t chunk_length = 0;               // Progress: bytes since the last event
};

struct UpdaterConfig {
    UpdateSettings settings;
    FeedOptions feed;
    std::filesystem::path program;   // the running executable's real path
    std::filesystem::path temp_dir;  // where the package is downloaded
    // A Progress event at least every this many bytes.
    std::uint64_t event_bytes = std::uint64_t{64} * 1024;
};

class Updater {
  public:
    explicit Updater(UpdaterConfig config);

    const std::string& version() const { return config_.settings.version; }

    // The release the feed offers when it is newer than this program; none when it is not, or
    // when this build has no feed (then nothing is sent). Fails when the feed cannot be read or
    // offers a newer release without a usable package. Blocks for the request.
    tl::expected<std::optional<Release>, std::string> check() const;

    // Downloads `release`'s package into a temporary file (Started, then Progress events that
    // add up to its size, then Finished), verifies it and installs it. Refuses, before any
    // download, a program that is not an installed copy (the reason is logged). Answers the
    // program a restart should run. The temporary file is gone afterwards, whatever happened.
    tl::expected<std::filesystem::path, std::string> download_and_install(
        const Release& release, const std::function<void(const DownloadEvent&)>& on_event);

    // What a restart runs: the current program of the installed copy this program started
    // from (the new one after an update), else this program.
    std::filesystem::path restart_program() const;

  private:
    UpdaterConfig config_;
    std::optional<InstallLayout> started_from_;  // the layout at start, when installed
    std::mutex install_;                         // held for a whole installation
};

// Whether the trusted comment of a signature names `version` ("version:<version>" among its
// blank-separated fields). Fails with the reason.
tl::expected<void, std::string> check_signed_version(const std::string& trusted_comment,
                                                     const std::string& version);

}  // namespace quorvanta::updater
