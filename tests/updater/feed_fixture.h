#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "document/document_fixture.h"
#include "support/https_fixture.h"
#include "support/temp_env.h"

// Update-test helpers: tar packages built in memory, minisign keys and signatures made with the
// minisign program, and a loopback HTTPS feed serving a manifest and packages.
namespace quorvanta::testing {

// One entry of a test package.
struct TarEntry {
    std::string name;
    std::string data = {};     // regular files
    unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR
    unsigned mode = 0644;
    std::string link = {};  // a symbolic link's target, or a hard link's source
    bool hard_link = false;
};

// A gzip-compressed tar archive of `entries`.
inline std::string make_tar(const std::vector<TarEntry>& entries) {
    std::vector<char> buffer(1 << 22);
    std::size_t used = 0;
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (e.hard_link) archive_entry_set_hardlink(entry, e.link.c_str());
        if (e.type == AE_IFREG && !e.hard_link) {
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(out, entry);
        if (e.type == AE_IFREG && !e.data.empty())
            archive_write_data(out, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

// A package of version `version`: the program (a script printing its version) and a data file.
inline std::string program_package(const std::string& version) {
    return make_tar({{"quorvanta", fmt::format("#!/bin/sh\necho {}\n", version), AE_IFREG, 0755},
                     {"share", "", AE_IFDIR, 0755},
                     {"share/notes.txt", "notes of " + version}});
}

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Runs minisign with `args`; fails the test when it does not succeed.
inline void minisign(const std::string& args) {
    const char* program = std::getenv("MINISIGN");
    const auto command =
        fmt::format("{} {} </dev/null >/dev/null 2>&1", program ? program : "minisign", args);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A minisign key pair made for the test (no password).
class SigningKey {
  public:
    explicit SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        minisign(
            fmt::format("-G -f -W -p {} -s {}", public_file().string(), secret_file().string()));
    }
    std::filesystem::path public_file() const { return dir_ / "key.pub"; }
    std::filesystem::path secret_file() const { return dir_ / "key.sec"; }
    // The build setting's form: Base64 of the public-key file.
    std::string setting() const { return base64(read_file(public_file())); }

    // The signature file's text for `bytes`, prehashed unless `legacy`.
    std::string sign(const std::string& bytes, const std::string& trusted_comment,
                     bool legacy = false) const {
        const auto file = dir_ / "package";
        write_file(file, bytes);
        const auto signature = dir_ / "package.minisig";
        minisign(fmt::format("-S {} -s {} -m {} -x {} -t '{}'", legacy ? "-l" : "",
                             secret_file().string(), file.string(), signature.string(),
                             trusted_comment));
        return read_file(signature);
    }

  private:
    std::filesystem::path dir_;
};

// The feed: "/quorvanta/releases/latest/latest.json" answers `manifest` (404 while empty),
// "/packages/<name>" the package stored under that name, with its length, and
// "/chunked/<name>" the same without one. Counts the requests it got.
class UpdateFeed {
  public:
    UpdateFeed() {
        https_.server().Get("/quorvanta/releases/latest/latest.json",
                            [this](const httplib::Request&, httplib::Response& res) {
                                ++requests_;
                                std::lock_guard lock(mutex_);
                                if (manifest_.empty()) {
                                    res.status = 404;
                                    return;
                                }
                                res.set_content(manifest_, "application/json");
                            });
        https_.server().Get(R"(/(packages|chunked)/(.+))", [this](const httplib::Request& req,
                                                                  httplib::Response& res) {
            ++requests_;
            std::string body;
            {
                std::lock_guard lock(mutex_);
                const auto found = packages_.find(req.matches[2]);
                if (found == packages_.end()) {
                    res.status = 404;
                    return;
                }
                body = found->second;
            }
            if (req.matches[1] == "packages") {
                res.set_content(body, "application/gzip");
                return;
            }
            res.set_chunked_content_provider(
                "application/gzip", [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    const auto length = std::min<std::size_t>(20000, body.size() - offset);
                    return sink.write(body.data() + offset, length);
                });
        });
        https_.start();
    }

    std::string host() const { return fmt::format("127.0.0.1:{}", https_.port()); }
    std::filesystem::path ca_file() const { return https_.ca_file(); }
    std::string url(const std::string& path) const { return https_.url(path); }
    int requests() const { return requests_; }

    void put_package(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        packages_[name] = std::move(bytes);
    }
    void set_manifest(std::string text) {
        std::lock_guard lock(mutex_);
        manifest_ = std::move(text);
    }
    // A manifest offering `version` with the package at `url` and its signature file's text.
    void offer(const std::string& version, const std::string& url, const std::string& signature,
               const std::string& notes = "New things.") {
        nlohmann::json manifest = {
            {"version", version},
            {"notes", notes},
            {"date", "2025-06-01T12:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64(signature)}}}}}};
        set_manifest(manifest.dump());
    }

  private:
    HttpsFixture https_;
    std::mutex mutex_;  // guards manifest_ and packages_
    std::string manifest_;
    std::map<std::string, std::string> packages_;
    std::atomic<int> requests_{0};
};

// An installed copy as `cmake --install` lays it out: <root>/<version>/quorvanta and
// <root>/current -> <version>.
inline std::filesystem::path install_copy(const std::filesystem::path& root,
                                          const std::string& version) {
    std::filesystem::create_directories(root / version);
    write_file(root / version / "quorvanta", "#!/bin/sh\necho " + version + "\n");
    std::filesystem::permissions(root / version / "quorvanta", std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(version, root / "current");
    return root / version / "quorvanta";
}

// The names in a folder, sorted ("" entries for none).
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quorvanta::testing
