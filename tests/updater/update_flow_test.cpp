/*
 * Tests updates end to end through bridge commands: check, download, verification, unpacking,
 * switching the "current" link and restart. A test publishes a package and its signature to the
 * loopback feed, updater.check answers an offer, and the offer's "rid" goes into
 * updater.download_and_install, whose progress comes back as "update-download" events. Success is
 * judged by the folders on disk, the event sums and the log; a refusal by its reason and by an
 * installation left as it was.
 */
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/page_services/page_shell.h"
#include "llama_server/bridge_call.h"
#include "support/recording_process.h"
#include "updater/feed_fixture.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace quorvanta::testing {
namespace {

namespace fs = std::filesystem;
using Kind = bridge::CommandReply::Kind;

// Passed as "onEvent" and expected back as "channel" in the events, which ties them to the call
// that asked for them.
constexpr int kChannel = 7;

// A package large enough for several progress events: the program, a data file and noise.
std::string release_package(const std::string& version) {
    // Random bytes do not compress, so the gzip package stays above 300 KiB, where zeros would
    // shrink to almost nothing. The feed's chunked route hands out at most 20000 bytes per write,
    // so 307200 bytes take at least 16 writes. The result still fits the 4 MiB buffer of make_tar.
    std::string noise(std::size_t{300} * 1024, '\0');
    randombytes_buf(noise.data(), noise.size());
    return make_tar({{"quorvanta", "#!/bin/sh\necho " + version + "\n", AE_IFREG, 0755},
                     {"share", "", AE_IFDIR, 0755},
                     {"share/notes.txt", "notes of " + version},
                     {"share/noise.bin", noise}});
}

// Replaces the key id in a signature file's signature line (to pose as another key's).
std::string with_key_id(const std::string& signature_file, const std::string& key_file) {
    const auto line = [](const std::string& text, int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    auto signature = *updater::decode_base64(line(signature_file, 1));
    const auto key = *updater::decode_base64(line(key_file, 1));
    // Decoded, both texts begin with two algorithm bytes followed by the eight-byte key id. Only
    // bytes 2 to 9 change, so the id matches the posed key while the signature is still the other
    // key's.
    signature.replace(2, 8, key.substr(2, 8));
    auto out = signature_file;
    // The byte count is unchanged, so the Base64 text keeps its length, and the trusted comment
    // and its own signature below it stay as they were.
    out.replace(out.find(line(signature_file, 1)), line(signature_file, 1).size(),
                base64(signature));
    return out;
}

// The real command table over an installed copy of version 0.1.3 and a loopback feed.
class UpdateFlow : public ::testing::Test {
  protected:
    // The members are built before this body runs, so the feed already serves and the key pair
    // exists when use_updater reads them. The state, the updater's settings and the installed
    // folder must agree on version 0.1.3.
    UpdateFlow() {
        log_text();
        fs::create_directories(temp_dir_);
        state_.version = "0.1.3";
        // Events under other names are dropped, so events_ holds download events alone and a test
        // can rely on the first being the start and the last the end.
        state_.emit = [this](std::string_view name, const std::string& payload) {
            if (name != "update-download") return;
            std::lock_guard lock(mutex_);
            events_.push_back(nlohmann::json::parse(payload));
        };
        // Only the process service is supplied. It notes the restart target, so process.restart
        // can be tested without replacing the test program.
        state_.page_shell.set(std::make_shared<bridge::page_services::PageShell>(
            bridge::page_services::PageShell{nullptr, nullptr, nullptr, process_}));
        use_updater(install_copy(root_, "0.1.3"));
    }

    // An updater for `program` with this build's feed, trusting the feed's authority.
    void use_updater(const fs::path& program, const std::string& host = "", bool trust = true) {
        // Replaces the updater held by the state, so a test can call this again for another
        // program. With `trust` false ca_file stays unset, and an empty host means the loopback
        // feed.
        updater::UpdaterConfig config;
        config.settings = {"0.1.3", host.empty() ? feed_.host() : host, key_.setting(), ""};
        if (trust) config.feed.ca_file = feed_.ca_file();
        config.program = program;
        config.temp_dir = temp_dir_;
        state_.updater = std::make_shared<updater::Updater>(config);
    }

    // Publishes `package` as version `version` signed with `signature` (the file's text).
    void publish(const std::string& version, const std::string& package,
                 const std::string& signature, const std::string& route = "packages") {
        // The package and its signature are taken as given and need not match, which is how the
        // refusal tests publish bad releases. Both routes look in the same store, so "chunked"
        // serves these bytes from /chunked/quorvanta-0.1.4.tar.gz, only without a length. Storing
        // the package first means the manifest never names one the feed lacks.
        feed_.put_package("quorvanta-" + version + ".tar.gz", package);
        feed_.offer(version, feed_.url("/" + route + "/quorvanta-" + version + ".tar.gz"),
                    signature);
    }

    // The default argument is a JSON null, which would be sent as "null"; a command without
    // arguments gets an empty object instead.
    bridge::CommandReply call(const std::string& command, const nlohmann::json& args = {}) {
        return bridge_.call(command, args.is_null() ? "{}" : args.dump());
    }
    // Answers the offer, or JSON null when there is nothing newer. ASSERT_ macros cannot be used
    // in a function that returns a value, so a failed reply is reported and its body is still
    // parsed.
    nlohmann::json check() {
        const auto reply = call("updater.check");
        EXPECT_EQ(reply.kind, Kind::Ok) << reply.body;
        return nlohmann::json::parse(reply.body);
    }
    // Checks, then installs the offer; answers the installation's reply.
    bridge::CommandReply install() {
        const auto offer = check();
        // A missing offer gets its own text. The refusal test looks for the expected reason as
        // well as for Failed, so it cannot take this for a refused package.
        if (!offer.is_object()) return {Kind::Failed, "no offer: " + offer.dump()};
        return call("updater.download_and_install", {{"rid", offer["rid"]}, {"onEvent", kChannel}});
    }

    std::vector<nlohmann::json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Reads the link's own text without following it. The link is relative, so the answer is a
    // bare version such as "0.1.3".
    std::string current() const { return fs::read_symlink(root_ / "current").string(); }

    // The listing is exact and includes dot names, so a staging folder or half-made link left
    // under root_ fails here just as a new version folder would.
    void expect_untouched() const {
        EXPECT_EQ(names_in(root_), (std::vector<std::string>{"0.1.3", "current"}));
        EXPECT_EQ(current(), "0.1.3");
        EXPECT_EQ(read_file(root_ / "0.1.3" / "quorvanta"), "#!/bin/sh\necho 0.1.3\n");
        EXPECT_TRUE(names_in(temp_dir_).empty()) << "the downloaded package is removed";
    }

    // Declaration order matters: root_, temp_dir_ and key_ are initialised from temp_, and bridge_
    // from state_. temp_ is also destroyed last of all, so the directory outlives what uses it.
    TempDir temp_;
    fs::path root_ = temp_.path() / "prefix" / "lib" / "quorvanta";
    fs::path temp_dir_ = temp_.path() / "tmp";
    UpdateFeed feed_;
    SigningKey key_{temp_.path() / "keys"};
    std::shared_ptr<RecordingProcess> process_ = std::make_shared<RecordingProcess>();
    bridge::AppState state_;
    BridgeCaller bridge_{state_};
    std::mutex mutex_;  // guards events_
    std::vector<nlohmann::json> events_;
};

TEST_F(UpdateFlow, InstallsAVerifiedReleaseBesideTheOldOneAndRestartsIntoIt) {
    struct Case {
        bool legacy;
        std::string route;  // "chunked": the transfer announces no length
    };
    // Two rows cover both signature forms and both transfers: prehashed with an announced length,
    // then legacy with none.
    for (const auto& row : {Case{false, "packages"}, Case{true, "chunked"}}) {
        SCOPED_TRACE(row.route);
        const auto package = release_package("0.1.4");
        publish("0.1.4", package,
                key_.sign(package, "timestamp:1 file:q.tar.gz version:0.1.4", row.legacy),
                row.route);

        EXPECT_EQ(call("app.version").body, R"("0.1.3")");
        const auto offer = check();
        EXPECT_EQ(offer["version"], "0.1.4");
        EXPECT_EQ(offer["currentVersion"], "0.1.3");
        EXPECT_EQ(offer["body"], "New things.");
        EXPECT_EQ(offer["date"], "2025-06-01T12:00:00Z");
        const auto reply =
            call("updater.download_and_install", {{"rid", offer["rid"]}, {"onEvent", kChannel}});
        ASSERT_EQ(reply.kind, Kind::Ok) << reply.body;

        const auto seen = events();
        // The least is Started, two Progress and Finished. This is an ASSERT because front() and
        // back() below need a list that is not empty.
        ASSERT_GE(seen.size(), 4u) << "a start, several pieces and the end";
        EXPECT_EQ(seen.front()["event"], "Started");
        // Without an announced length the field is JSON null, which a default-built json is;
        // otherwise it is the package's size in bytes.
        EXPECT_EQ(seen.front()["data"]["contentLength"],
                  row.route == "chunked" ? nlohmann::json() : nlohmann::json(package.size()));
        EXPECT_EQ(seen.back()["event"], "Finished");
        std::uint64_t sum = 0;
        // Leaves out the first and last events: with four, i is 1 and 2. The pieces must add up to
        // the package size, so no byte goes unreported or is counted twice.
        for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
            EXPECT_EQ(seen[i]["event"], "Progress");
            sum += seen[i]["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(sum, package.size());
        for (const auto& event : seen) EXPECT_EQ(event["channel"], kChannel);

        EXPECT_EQ(current(), "0.1.4");
        EXPECT_EQ(names_in(root_), (std::vector<std::string>{"0.1.3", "0.1.4", "current"}));
        EXPECT_EQ(read_file(root_ / "current" / "quorvanta"), "#!/bin/sh\necho 0.1.4\n");
        EXPECT_EQ(read_file(root_ / "0.1.4" / "share" / "notes.txt"), "notes of 0.1.4");
        EXPECT_EQ(read_file(root_ / "0.1.3" / "quorvanta"), "#!/bin/sh\necho 0.1.3\n");
        EXPECT_TRUE(names_in(temp_dir_).empty());
        EXPECT_NE(log_text().find("Installed update 0.1.4"), std::string::npos);

        EXPECT_EQ(call("process.restart").kind, Kind::Ok);
        // The updater was given root_/0.1.3/quorvanta, yet the restart goes through the link and
        // so starts the version just installed. back() is used because process_ keeps the restarts
        // of earlier rows.
        EXPECT_EQ(process_->restarts().back(), root_ / "current" / "quorvanta");

        // Back to 0.1.3 for the next row.
        fs::remove_all(root_ / "0.1.4");
        // Removes the link itself, not what it names. It has to go first, since a symlink cannot
        // be created over an existing name.
        fs::remove(root_ / "current");
        fs::create_directory_symlink("0.1.3", root_ / "current");
        // Without this the next row would find the first row's Started event at the front. The
        // lock lasts to the end of the loop body, so events(), which takes the same mutex, must
        // not be called below it.
        std::lock_guard lock(mutex_);
        events_.clear();
    }
}

TEST_F(UpdateFlow, RefusesEveryPackageThatDoesNotVerifyAndLeavesTheCopyAlone) {
    // Needs a folder of its own: SigningKey uses fixed file names and overwrites, so sharing
    // key_'s folder would replace that pair.
    const SigningKey other(temp_.path() / "other-keys");
    const auto package = release_package("0.1.4");
    const std::string comment = "timestamp:1 version:0.1.4";
    auto flipped = package;
    // Flips the lowest bit of the middle byte. The length stays the same, so comparing sizes would
    // not notice.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    auto edited = key_.sign(package, comment);
    // 13 is the length of "version:0.1.4". The edited comment still has that field, so the version
    // check alone would accept it; only the signature over the trusted comment shows the change.
    edited.replace(edited.find("version:0.1.4"), 13, "version:0.1.4 edited");

    struct Case {
        std::string name;
        std::string served;
        std::string signature;
        std::string reason;
    };
    // The two rows with another key differ in the id: the borrowed one passes the id comparison
    // and must fail on the signature, the true one is refused by the comparison. In the last two
    // rows the signatures are genuine and only the signed version is wrong or absent, which keeps
    // a signed package from being offered under another number.
    const std::vector<Case> cases = {
        {"a flipped byte", flipped, key_.sign(package, comment), "signature does not verify"},
        {"another key posing as ours", package,
         with_key_id(other.sign(package, comment), read_file(key_.public_file())),
         "signature does not verify"},
        {"a key-id mismatch", package, other.sign(package, comment), "signed with another key"},
        {"an edited trusted comment", package, edited, "trusted comment does not verify"},
        {"a version mismatch", package, key_.sign(package, "version:0.1.5"),
         "the signed version 0.1.5 is not the offered version 0.1.4"},
        {"no signed version", package, key_.sign(package, "timestamp:1 file:q.tar.gz"),
         "names no version"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        publish("0.1.4", row.served, row.signature);
        const auto reply = install();
        EXPECT_EQ(reply.kind, Kind::Failed);
        EXPECT_NE(reply.body.find(row.reason), std::string::npos) << reply.body;
        // Run after each row, this also shows that the next row starts from the same installation.
        expect_untouched();
    }
}

TEST_F(UpdateFlow, OffersOnlyANewerReleaseFromAFeedItCanTrust) {
    const auto package = release_package("0.1.4");
    // The rows only call updater.check, so a url of the right form is enough, though the feed
    // holds no package under this name.
    const auto https_url = feed_.url("/packages/p.tar.gz");
    struct Case {
        std::string name;
        std::string manifest;  // empty: the feed answers 404
        std::string refusal;   // empty: no offer and no failure
    };
    const auto manifest = [](const std::string& version, const std::string& url) {
        return nlohmann::json{
            {"version", version},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2lnbmF0dXJl"}}}}}}
            .dump();
    };
    // The first three rows are valid manifests with nothing newer: a pre-release ranks below its
    // release, so 0.1.3-rc.1 is older than the running 0.1.3. The others are failures and must say
    // why, not pass for "no update".
    const std::vector<Case> cases = {
        {"the same version", manifest("0.1.3", https_url), ""},
        {"a lower version", manifest("0.1.2", https_url), ""},
        {"a pre-release of the same version", manifest("0.1.3-rc.1", https_url), ""},
        {"a package over http", manifest("0.1.4", "http://127.0.0.1:1/p.tar.gz"), "not on https"},
        {"no package for this platform", R"({"version":"0.1.4","platforms":{}})",
         "has no package for linux-x86_64"},
        {"a version that is no semantic version", manifest("v0.1.4", https_url),
         "is not a semantic version"},
        {"a feed without a manifest", "", "404 Not Found"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        feed_.set_manifest(row.manifest);
        const auto reply = call("updater.check");
        if (row.refusal.empty()) {
            EXPECT_EQ(reply.kind, Kind::Ok);
            EXPECT_EQ(reply.body, "null");
        } else {
            EXPECT_EQ(reply.kind, Kind::Failed);
            EXPECT_NE(reply.body.find(row.refusal), std::string::npos) << reply.body;
        }
    }

    // A newer release from a feed whose certificate nothing here vouches for is not offered.
    publish("0.1.4", package, key_.sign(package, "version:0.1.4"));
    // The release just published is newer and properly signed, so the missing authority is the
    // only reason left to refuse it.
    use_updater(root_ / "0.1.3" / "quorvanta", "", false);
    const auto untrusted = call("updater.check");
    EXPECT_EQ(untrusted.kind, Kind::Failed);
    EXPECT_NE(untrusted.body.find("certificate"), std::string::npos) << untrusted.body;

    // A build without a feed answers no update and sends nothing.
    const int requests = feed_.requests();
    updater::UpdaterConfig unconfigured;
    unconfigured.settings = {"0.1.3", "", "", ""};
    state_.updater = std::make_shared<updater::Updater>(unconfigured);
    EXPECT_EQ(call("updater.check").body, "null");
    EXPECT_EQ(feed_.requests(), requests);
    expect_untouched();
}

TEST_F(UpdateFlow, ARunFromItsBuildTreeRefusesBeforeDownloading) {
    const auto tree = temp_.path() / "build";
    fs::create_directories(tree);
    // CMake writes CMakeCache.txt at the top of a build tree; an empty one beside the program
    // gives this folder that look.
    write_file(tree / "CMakeCache.txt", "");
    write_file(tree / "quorvanta", "");
    use_updater(tree / "quorvanta");
    const auto package = release_package("0.1.4");
    publish("0.1.4", package, key_.sign(package, "version:0.1.4"));

    const auto offer = check();
    // Counted after check(), which itself fetches the manifest, so any further request would come
    // from the installation.
    const int requests = feed_.requests();
    const auto reply =
        call("updater.download_and_install", {{"rid", offer["rid"]}, {"onEvent", kChannel}});
    EXPECT_EQ(reply.kind, Kind::Failed);
    EXPECT_NE(reply.body.find("runs from its build tree"), std::string::npos) << reply.body;
    EXPECT_EQ(feed_.requests(), requests) << "no download";
    EXPECT_TRUE(events().empty());
    EXPECT_NE(log_text().find("Update not installed: " + (tree / "quorvanta").string() +
                              " runs from its build tree"),
              std::string::npos);
    // A restart from the build tree runs the same program again.
    EXPECT_EQ(call("process.restart").kind, Kind::Ok);
    // There is no "current" link here, so the target is the program's own path, unlike after an
    // installation.
    EXPECT_EQ(process_->restarts().back(), tree / "quorvanta");
}

}  // namespace
}  // namespace quorvanta::testing
