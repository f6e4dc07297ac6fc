/*
 * Tests the updater's parts one by one, without the bridge or the feed: version order, manifest
 * parsing, the signed version field, minisign files, unpacking and installing. Tables pair inputs
 * with the expected result or refusal text. The file tests work in temporary directories, and the
 * install test makes a chosen file system call fail to stop the work at a known step.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "support/faulty_file_system.h"
#include "updater/feed_fixture.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/package_install.h"
#include "updater/semver.h"
#include "updater/updater.h"

namespace quorvanta::testing {
namespace {

namespace fs = std::filesystem;

TEST(SemVer, OrdersBySemanticVersionPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        // The exact result expected of compare(a, b): -1, 0 or 1, not merely its sign.
        int order;
    };
    // Numeric parts compare as numbers, so 0.2.0 is above 0.1.10 and beta.11 above beta.2, where
    // text order would put "11" first. A pre-release ranks below its release, a shorter list of
    // identifiers below a longer one that starts the same, and a number below a word. Build
    // metadata does not count, hence the 0 in the last row.
    const std::vector<Case> cases = {
        {"0.1.4", "0.1.3", 1},
        {"0.1.3", "0.1.3", 0},
        {"0.2.0", "0.1.10", 1},
        {"0.10.0", "0.9.9", 1},
        {"1.0.0", "0.99.99", 1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"1.0.0+build.1", "1.0.0+build.2", 0},
    };
    for (const auto& row : cases) {
        const auto a = updater::parse_semver(row.a);
        const auto b = updater::parse_semver(row.b);
        ASSERT_TRUE(a && b) << row.a << " " << row.b;
        EXPECT_EQ(updater::compare(*a, *b), row.order) << row.a << " vs " << row.b;
        // The swapped comparison must give the opposite sign, which catches a rule applied to one
        // side only.
        EXPECT_EQ(updater::compare(*b, *a), -row.order) << row.b << " vs " << row.a;
    }
    // Parsing is strict: "01" has a leading zero, "a..b" an empty identifier and "rc_1" a
    // character outside letters, digits and hyphens. A leading "v" or blank is refused, not
    // trimmed.
    for (const char* bad : {"", "v0.1.4", "0.1", "0.1.4.1", "01.1.4", "0.1.4-", "0.1.4-01",
                            "0.1.4+", "0.1.4-a..b", "0.1.x", " 0.1.4", "0.1.4-rc_1"}) {
        EXPECT_FALSE(updater::parse_semver(bad)) << bad;
    }
}

TEST(Manifest, ReadsTheReleaseAndThisPlatformsPackage) {
    const auto manifest = updater::parse_manifest(R"({
        "version": "0.1.4", "notes": "**Bold**", "date": "2025-06-01",
        "platforms": {"linux-x86_64": {"url": "https://h/p.tar.gz", "signature": "c2ln"},
                      "darwin-aarch64": {"url": "https://h/m.tar.gz", "signature": "eA=="}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "0.1.4");
    EXPECT_EQ(manifest->notes, "**Bold**");
    EXPECT_EQ(manifest->date, "2025-06-01");
    ASSERT_TRUE(manifest->package);
    EXPECT_EQ(manifest->package->url, "https://h/p.tar.gz");
    // The signature is still the manifest's Base64 text here; parsing does not decode it.
    EXPECT_EQ(manifest->package->signature, "c2ln");

    // A null "notes" counts as absent, and a manifest without "platforms" still parses, with no
    // package. A value of a wrong type, such as the number 1 for "notes" below, is refused
    // instead.
    const auto bare = updater::parse_manifest(R"({"version": "0.1.4", "notes": null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->notes || bare->date || bare->package);

    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"{", "not JSON"},
        {"[]", "not a JSON object"},
        {R"({"notes": "x"})", R"(the release has no "version" text)"},
        {R"({"version": 4})", R"(the release has no "version" text)"},
        {R"({"version": "0.1.4", "notes": 1})", R"("notes" is not a text)"},
        {R"({"version": "0.1.4", "platforms": []})", R"("platforms" is not an object)"},
        {R"({"version": "0.1.4", "platforms": {"linux-x86_64": {"url": "https://h/p"}}})",
         R"(platform linux-x86_64 has no "signature" text)"},
    };
    for (const auto& [text, reason] : refusals) {
        const auto refused = updater::parse_manifest(text);
        ASSERT_FALSE(refused) << text;
        // The whole message is compared, so the table holds only the part after the common prefix.
        EXPECT_EQ(refused.error(), "invalid release manifest: " + reason) << text;
    }
}

// The field must match as a whole between blanks or tabs. A plain search for "version:0.1.4" would
// also accept "version:0.1.40", "myversion:0.1.4" and "file:version:0.1.4", and so let a signature
// for one version serve another.
TEST(SignedVersion, MustBeAFieldOfTheTrustedComment) {
    EXPECT_TRUE(updater::check_signed_version("timestamp:1\tfile:q.tgz version:0.1.4", "0.1.4"));
    EXPECT_TRUE(updater::check_signed_version("version:0.1.4", "0.1.4"));
    EXPECT_FALSE(updater::check_signed_version("version:0.1.40", "0.1.4"));
    EXPECT_FALSE(updater::check_signed_version("myversion:0.1.4", "0.1.4"));
    EXPECT_FALSE(updater::check_signed_version("file:version:0.1.4", "0.1.4"));
    EXPECT_FALSE(updater::check_signed_version("", "0.1.4"));
}

// Key and signature files are read by their lines, whatever their comment lines hold: Debian's
// minisign writes the key id in hex without leading zeros (a first line of 55 characters or
// fewer), other writers longer or shorter ones, some "\r\n".
TEST(MinisignFiles, AreReadByTheirLinesNotByFixedOffsets) {
    TempDir temp;
    const SigningKey key(temp.path());
    const auto public_text = read_file(key.public_file());
    ASSERT_TRUE(public_text.starts_with("untrusted comment: minisign public key ")) << public_text;
    const std::string package = "package bytes";
    const auto signature_text = key.sign(package, "version:0.1.4");
    // A view into `package`, which must stay alive and unchanged until the last verify() below.
    const auto bytes =
        std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size());

    const auto second_line = [](const std::string& text) {
        const auto start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    const auto crlf = [](std::string text) {
        // The insertion moves the newline to at + 1, so the search resumes at at + 2; from at + 1
        // it would find the same newline forever. In "a\nb\n" the first is at 1, and the search
        // goes on from 3 in "a\r\nb\n" and finds the next at 4.
        for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
            text.insert(at, "\r");
        }
        return text;
    };
    // Keeps the first newline, so a new comment line can be put straight in front.
    const auto rest_of = [](const std::string& text) { return text.substr(text.find('\n')); };
    struct Case {
        std::string name;
        std::string public_file;
        std::string signature_file;
    };
    // The untrusted comment is not covered by any signature, so replacing it must not stop the
    // files from verifying.
    const std::vector<Case> readable = {
        {"as minisign wrote them", public_text, signature_text},
        {"longer comment lines",
         "untrusted comment: a comment line of some other length than fifty-five" +
             rest_of(public_text),
         "untrusted comment: x" + rest_of(signature_text)},
        {"CRLF line ends", crlf(public_text), crlf(signature_text)},
        {"no last line end", public_text.substr(0, public_text.size() - 1),
         signature_text.substr(0, signature_text.size() - 1)},
    };
    for (const auto& row : readable) {
        SCOPED_TRACE(row.name);
        const auto parsed_key = updater::parse_public_key(row.public_file);
        ASSERT_TRUE(parsed_key) << parsed_key.error();
        const auto parsed_signature = updater::parse_signature(row.signature_file);
        ASSERT_TRUE(parsed_signature) << parsed_signature.error();
        // Also shows that the "\r" of the CRLF row does not end up in the trusted comment.
        EXPECT_EQ(parsed_signature->trusted_comment, "version:0.1.4");
        EXPECT_TRUE(updater::verify(*parsed_key, *parsed_signature, bytes));
    }

    // Reading by lines does not mean accepting any number of them: the key line alone, a line too
    // many and a key file given as a signature are all refused.
    EXPECT_FALSE(updater::parse_public_key(second_line(public_text)));
    EXPECT_FALSE(updater::parse_public_key(public_text + "extra line\n"));
    EXPECT_FALSE(updater::parse_signature(public_text));
}

// Extracts `package` into <dir>/out and answers the failure text ("" on success).
std::string extract(const fs::path& dir, const std::string& package) {
    write_file(dir / "package.tar.gz", package);
    // The package is handed over as an open descriptor, which UniqueFd closes on return.
    core::UniqueFd fd(::open((dir / "package.tar.gz").c_str(), O_RDONLY | O_CLOEXEC));
    const auto result = updater::extract_package(fd.get(), dir / "out");
    return result ? "" : result.error();
}

TEST(ExtractPackage, KeepsEverythingInsideItsFolder) {
    TempDir temp;
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
        std::string refusal;
    };
    // "a/../../escape" first cancels "a" and then climbs out, so a check of the first component
    // alone would miss it. The hard link is refused even though its source is inside the package.
    const std::vector<Case> cases = {
        {"an absolute name", {{"/tmp/escape", "x"}}, "absolute name"},
        {"a .. name", {{"../escape", "x"}}, "\"..\" name"},
        {"a .. inside a name", {{"a/../../escape", "x"}}, "\"..\" name"},
        {"a link out of the folder", {{"link", "", AE_IFLNK, 0777, "/tmp"}}, "leaves its folder"},
        {"a relative link out", {{"link", "", AE_IFLNK, 0777, "../escape"}}, "leaves its folder"},
        {"a hard link", {{"a", "x"}, {"b", "", AE_IFREG, 0644, "a", true}}, "not a file"},
        {"a device", {{"dev", "", AE_IFCHR, 0644}}, "not a file"},
        {"not an archive", {}, "not a tar archive"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto dir = temp.path() / row.name;
        fs::create_directories(dir);
        // A row without entries stands for a package that is no archive at all.
        const auto package =
            row.entries.empty() ? std::string("plain text") : make_tar(row.entries);
        const auto refusal = extract(dir, package);
        EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
        // Extraction goes to dir/out, so "../escape" would land in `dir`; the next line looks one
        // level higher.
        EXPECT_FALSE(fs::exists(dir / "escape"));
        EXPECT_FALSE(fs::exists(temp.path() / "escape"));
    }

    // What a package may hold arrives, set-user-id and group-write bits dropped.
    const auto dir = temp.path() / "good";
    fs::create_directories(dir);
    // The "./" entry names the folder itself and must be accepted, as must names beginning with
    // "./" and a link that stays inside.
    ASSERT_EQ(extract(dir, make_tar({{"./", "", AE_IFDIR, 0755},
                                     {"./quorvanta", "#!/bin/sh\n", AE_IFREG, 04775},
                                     {"lib/data.txt", "data"},
                                     {"lib/alias", "", AE_IFLNK, 0777, "data.txt"}})),
              "");
    // 04775 loses 04000 (set-user-id) and 020 (group write) and arrives as 0755, spelled out here.
    EXPECT_EQ(fs::status(dir / "out" / "quorvanta").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(read_file(dir / "out" / "lib" / "alias"), "data");
}

// An install failing at any step after the extraction (the program's check, replacing an old
// folder of the version, moving the new copy in, making or switching the link) leaves "current"
// naming the running copy, and no staging folder or half-made link behind.
TEST(InstallPackage, AnInstallFailingHalfWayKeepsTheRunningCopyCurrent) {
    using Call = FaultyFileSystem::Call;
    TempDir temp;
    write_file(temp.path() / "package.tar.gz", program_package("0.1.4"));
    // One descriptor serves all the rows and is not rewound here, so the rows rely on each
    // installation reading the package from its start.
    core::UniqueFd fd(::open((temp.path() / "package.tar.gz").c_str(), O_RDONLY | O_CLOEXEC));
    struct Case {
        Call call;
        int nth;        // which call of the kind fails
        bool old_copy;  // a folder "0.1.4" of an earlier install is there
        std::string refusal;
        std::vector<std::string> names;
    };
    // The rows follow the order of the steps. The first rename moves the new copy in and the
    // second switches the link, which is why `nth` is needed. Once the copy has moved in, a
    // failure leaves the "0.1.4" folder in place; that is expected, since "current" still names
    // 0.1.3.
    const std::vector<Case> cases = {
        {Call::Status, 1, false, "the package holds no quorvanta program", {"0.1.3", "current"}},
        {Call::RemoveAll, 1, true, "cannot replace ", {"0.1.3", "0.1.4", "current"}},
        {Call::Rename, 1, false, "cannot move the new copy to ", {"0.1.3", "current"}},
        {Call::CreateLink, 1, false, "cannot switch ", {"0.1.3", "0.1.4", "current"}},
        {Call::Rename, 2, false, "cannot switch ", {"0.1.3", "0.1.4", "current"}},
    };
    int number = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.refusal);
        // Two rows share the refusal "cannot switch ", so a counter names the folders and each row
        // gets a fresh installation.
        const auto root = temp.path() / fmt::format("case-{}", ++number);
        install_copy(root, "0.1.3");
        if (row.old_copy) write_file(root / "0.1.4" / "old", "old");
        FaultyFileSystem file_system;
        file_system.fail(row.call, EIO, row.nth);
        const auto installed =
            updater::install_package({root, "0.1.3"}, "0.1.4", fd.get(), file_system);
        ASSERT_FALSE(installed.has_value());
        // Position 0 means that the message begins with the refusal; the table's texts stop where
        // a path follows.
        EXPECT_EQ(installed.error().find(row.refusal), 0u) << installed.error();
        // A failed status call is reported as a package without its program, so that row's message
        // is not expected to carry the system's error text.
        if (row.call != Call::Status) {
            EXPECT_NE(installed.error().find(std::generic_category().message(EIO)),
                      std::string::npos);
        }
        EXPECT_EQ(fs::read_symlink(root / "current").string(), "0.1.3");
        EXPECT_EQ(names_in(root), row.names);
    }
}

}  // namespace
}  // namespace quorvanta::testing
