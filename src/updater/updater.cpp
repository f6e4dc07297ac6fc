/*
 * Finds, fetches, verifies and installs a newer release of the running program. check reads the
 * manifest and offers a release; download_and_install repeats the version and https checks on the
 * release it is given, writes the package to a temporary file, verifies it and hands the same open
 * descriptor to install_package. The order is binding: nothing is extracted until the signature
 * and the signed version have passed. The install mutex is held throughout, and small owner
 * classes give up the temporary file and the mapping on early returns too.
 */
#include "updater/updater.h"

#include <cctype>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_system.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "updater/install_layout.h"
#include "updater/minisign.h"
#include "updater/package_install.h"

namespace quorvanta::updater {
namespace {

constexpr std::string_view kTarget = "updater";

// The scheme is matched without regard to case. A text that is only the scheme, with nothing after
// it, is refused.
bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    }
    return true;
}

// Failures of download_and_install go through here to be logged once, except the one for an
// installation already under way.
tl::unexpected<std::string> refuse(std::string why) {
    log::error(kTarget, "Update not installed: {}", why);
    return tl::unexpected(std::move(why));
}

// The downloaded package: a new 0600 file in the temporary folder, deleted at scope end.
class PackageFile {
  public:
    static tl::expected<PackageFile, std::string> create(const std::filesystem::path& dir) {
        auto path = dir / fmt::format("quorvanta-update-{}.tar", core::new_uuid_v4());
        // Exclusive creation fails on a name that already exists, so the package is not written
        // into a file that was there before.
        auto fd = core::system_file_system().create_exclusive(path, 0600);
        if (!fd) {
            return tl::unexpected(fmt::format("cannot create {}: {}", path.string(),
                                              std::generic_category().message(fd.error())));
        }
        return PackageFile(std::move(*fd), std::move(path));
    }
    PackageFile(PackageFile&&) = default;
    PackageFile& operator=(PackageFile&&) = delete;
    ~PackageFile() {
        // Only the object that still holds the descriptor removes the file; one that was moved
        // from must not delete it under its successor.
        if (fd_.valid()) static_cast<void>(core::system_file_system().remove(path_));
    }
    int fd() const { return fd_.get(); }

  private:
    PackageFile(core::UniqueFd fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}

    core::UniqueFd fd_;
    std::filesystem::path path_;
};

// The whole file of `fd`, mapped read-only for the signature check.
class MappedFile {
  public:
    static tl::expected<MappedFile, std::string> map(int fd) {
        const auto status = core::system_file_system().status_of(fd);
        if (!status) return tl::unexpected(std::string("cannot read the package"));
        const auto size = static_cast<std::size_t>(status->size);
        // mmap fails for a length of zero, so an empty file is given as an empty span without a
        // mapping.
        if (size == 0) return MappedFile(nullptr, 0);
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return tl::unexpected(std::string("cannot read the package"));
        return MappedFile(data, size);
    }
    // The source loses its pointer, otherwise both destructors would unmap the same memory.
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    std::span<const unsigned char> bytes() const {
        return {static_cast<const unsigned char*>(data_), size_};
    }

  private:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void* data_;
    std::size_t size_;
};

// Turns the download's pieces into events of at least `event_bytes` (the last one smaller).
class EventBatcher {
  public:
    // Keeps a reference to the callback, which must outlive this object.
    EventBatcher(const std::function<void(const DownloadEvent&)>& on_event, std::uint64_t bytes)
        : on_event_(on_event), bytes_(bytes) {}
    void started(std::optional<std::uint64_t> length) {
        emit({DownloadEvent::Kind::Started, length, 0});
    }
    // With a threshold of 65536, pieces of 16384 add up to one event at the fourth; 100000 bytes
    // give events of 65536 and, from the closing flush, 34464.
    void chunk(std::size_t length) {
        pending_ += length;
        if (pending_ >= bytes_) flush();
    }
    void flush() {
        // Nothing pending means no event, so a download that ends exactly on a threshold has no
        // empty last one.
        if (pending_ == 0) return;
        emit({DownloadEvent::Kind::Progress, std::nullopt, pending_});
        pending_ = 0;
    }
    void finished() { emit({DownloadEvent::Kind::Finished, std::nullopt, 0}); }

  private:
    void emit(const DownloadEvent& event) {
        if (on_event_) on_event_(event);
    }
    const std::function<void(const DownloadEvent&)>& on_event_;
    std::uint64_t bytes_;
    std::uint64_t pending_ = 0;
};

// Decodes and parses key and signature, checks the whole file against them and then compares the
// signed version. That last check keeps a correctly signed package of 1.3.0 from being installed
// as 1.4.0.
tl::expected<void, std::string> verify_package(const UpdateSettings& settings,
                                               const Release& release, int fd) {
    const auto key_file = decode_base64(settings.pubkey);
    if (!key_file) return tl::unexpected(std::string("this build's update key is not Base64"));
    const auto key = parse_public_key(*key_file);
    if (!key) return tl::unexpected("this build's update key is unusable: " + key.error());
    const auto signature_file = decode_base64(release.package.signature);
    if (!signature_file)
        return tl::unexpected(std::string("the release's signature is not Base64"));
    const auto signature = parse_signature(*signature_file);
    if (!signature) return tl::unexpected(signature.error());
    const auto mapped = MappedFile::map(fd);
    if (!mapped) return tl::unexpected(mapped.error());
    if (auto verified = verify(*key, *signature, mapped->bytes()); !verified) {
        return tl::unexpected(verified.error());
    }
    return check_signed_version(signature->trusted_comment, release.version);
}

}  // namespace

// Walks the fields and lets the first one that begins with "version:" decide. In "timestamp:17
// version:1.4.0" the first field is skipped and the second must equal the version exactly;
// "1.4.0+b" would not match "1.4.0", although compare ranks them equal.
tl::expected<void, std::string> check_signed_version(const std::string& trusted_comment,
                                                     const std::string& version) {
    constexpr std::string_view kField = "version:";
    std::string_view rest(trusted_comment);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // Without a further blank, find_first_of gives npos and substr takes the rest, so the last
        // field needs no special case.
        const auto field = rest.substr(0, rest.find_first_of(" \t"));
        rest.remove_prefix(field.size());
        if (field.substr(0, kField.size()) != kField) continue;
        const auto signed_version = field.substr(kField.size());
        if (signed_version == version) return {};
        return tl::unexpected(fmt::format("the signed version {} is not the offered version {}",
                                          signed_version, version));
    }
    return tl::unexpected(std::string("the signature's trusted comment names no version"));
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
    // A program outside an installed layout is no error here; started_from_ stays empty and
    // restart_program falls back to the program's own path.
    if (auto layout = find_install_layout(config_.program, config_.settings.version)) {
        started_from_ = std::move(*layout);
    }
}

tl::expected<std::optional<Release>, std::string> Updater::check() const {
    const auto& settings = config_.settings;
    if (!settings.enabled()) {
        log::debug(kTarget, "This build has no update feed");
        return std::optional<Release>();
    }
    const auto text = fetch_text(settings.manifest_url(), config_.feed);
    if (!text) {
        log::warn(kTarget, "Update check failed: {}", text.error());
        return tl::unexpected("update check failed: " + text.error());
    }
    auto manifest = parse_manifest(*text);
    if (!manifest) {
        log::warn(kTarget, "Update check failed: {}", manifest.error());
        return tl::unexpected(manifest.error());
    }
    const auto current = parse_semver(settings.version);
    // A release that is not newer ends here, before the package checks, so it counts as no update
    // even when it lacks a package for this platform.
    if (current && compare(manifest->semver, *current) <= 0) {
        log::info(kTarget, "No update: the feed offers {}, this is {}", manifest->version,
                  settings.version);
        return std::optional<Release>();
    }
    if (!manifest->package) {
        return tl::unexpected(
            fmt::format("release {} has no package for {}", manifest->version, kPlatform));
    }
    if (!is_https(manifest->package->url)) {
        return tl::unexpected(fmt::format("the package of release {} is not on https: {}",
                                          manifest->version, manifest->package->url));
    }
    // Logged before the moves below take the manifest's texts.
    log::info(kTarget, "Update available: {} (this is {})", manifest->version, settings.version);
    return std::optional<Release>(Release{std::move(manifest->version), manifest->semver,
                                          std::move(manifest->notes), std::move(manifest->date),
                                          std::move(*manifest->package)});
}

tl::expected<std::filesystem::path, std::string> Updater::download_and_install(
    const Release& release, const std::function<void(const DownloadEvent&)>& on_event) {
    // A second call is turned away at once instead of waiting. The lock lasts until this function
    // returns.
    std::unique_lock lock(install_, std::try_to_lock);
    if (!lock.owns_lock())
        return tl::unexpected(std::string("an update is already being installed"));
    const auto& settings = config_.settings;
    if (!settings.enabled()) return refuse("this build has no update feed");
    // The constructor drops the reason when it finds no layout, so the lookup here supplies it.
    const auto layout = find_install_layout(config_.program, settings.version);
    if (!layout) return refuse(layout.error());
    const auto current = parse_semver(settings.version);
    // The caller may pass any Release, so its version is compared again, and an own version that
    // does not parse is refused.
    if (!current || compare(release.semver, *current) <= 0) {
        return refuse(fmt::format("{} is not newer than {}", release.version, settings.version));
    }
    if (!is_https(release.package.url)) {
        return refuse(fmt::format("the package is not on https: {}", release.package.url));
    }

    // Lives to the end of the function, since verification and installation both read through its
    // descriptor.
    auto package = PackageFile::create(config_.temp_dir);
    if (!package) return refuse(package.error());
    log::info(kTarget, "Downloading update {} from {}", release.version, release.package.url);
    EventBatcher events(on_event, config_.event_bytes);
    DownloadObserver observer{[&events](auto length) { events.started(length); },
                              [&events](std::size_t length) { events.chunk(length); }};
    const auto size = download_to(release.package.url, package->fd(), config_.feed, observer);
    // The remainder is reported even when the download failed; Finished follows only on success
    // and says nothing about verification.
    events.flush();
    if (!size) return refuse("the download failed: " + size.error());
    events.finished();

    if (auto verified = verify_package(settings, release, package->fd()); !verified) {
        return refuse("the package does not verify: " + verified.error());
    }
    auto program = install_package(*layout, release.version, package->fd());
    if (!program) return refuse(program.error());
    log::info(kTarget, "Installed update {} ({} bytes) into {}", release.version, *size,
              (layout->root / release.version).string());
    return program;
}

// started_from_ is set only in the constructor, so reading it here needs no lock.
std::filesystem::path Updater::restart_program() const {
    return started_from_ ? started_from_->current_program() : config_.program;
}

}  // namespace quorvanta::updater
