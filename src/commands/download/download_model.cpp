/*
 * Downloads a model over HTTP into a ".part" file and moves it to its final name once the transfer
 * has passed its checks. download_gguf_model validates the name and URL, acquires the part file
 * and runs one HTTP exchange whose hooks call a Transfer. There, headers decide whether the body
 * is wanted, body bytes are batched into the file, and ticks watch for a stall. A hook that
 * answers false stops the exchange, and the reason stays in Transfer's fields. These are read in a
 * fixed order afterwards, and each failure from then on removes the part file.
 */
#include "commands/download/download_model.h"

#include <cctype>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <strings.h>

#include "commands/download/part_file.h"
#include "core/http_client.h"
#include "core/http_transfer.h"
#include "core/log.h"
#include "core/security.h"

namespace quorvanta::download {
namespace {

constexpr std::string_view kTarget = "quorvanta_app_lib::commands::download";
constexpr std::string_view kInterrupted = "Download interrupted. Please try again.";
constexpr long kReceiveBuffer = 256L * 1024;
constexpr long kMaxRedirects = 10;
// libcurl hands the body over in pieces of at most 16 KiB; the file gets it in 1 MiB writes.
constexpr std::size_t kWriteChunk = 1 << 20;

void note(const std::string& text) { log::write(log::Level::Info, kTarget, text); }

bool is_loopback_host(std::string host) {
    // std::tolower is undefined for negative values, hence the cast to unsigned char.
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

// https anywhere; plain http only from this machine. The transfer goes to the URL as parsed.
core::Result<core::RequestUrl> check_url(const std::string& url) {
    auto parsed = core::RequestUrl::parse(url);
    // A URL that does not parse and one with a refused scheme get the same message.
    if (parsed && (parsed->scheme() == "https" || is_loopback_host(parsed->host()))) {
        return std::move(*parsed);
    }
    return core::fail(core::AppError(core::ErrorCategory::Validation,
                                     "Invalid URL: only https downloads are allowed",
                                     core::kSuggestCheckInput));
}

// Whole seconds and the remaining nanoseconds are converted separately and added: 2.5 s gives 2
// plus 500,000,000 / 1e9, which is 2.5.
float seconds_since(std::chrono::steady_clock::time_point start,
                    std::chrono::steady_clock::time_point now) {
    const auto elapsed = now - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// One transfer's state, shared with the hooks of its HTTP exchange.
class Transfer {
  public:
    // http, emit, options and part are kept as references and must outlive this object; the name
    // and the target path are its own.
    Transfer(const core::HttpTransfer& http, const ProgressSink& emit,
             const DownloadOptions& options, std::string name, std::filesystem::path target,
             PartFile& part)
        : http_(http),
          emit_(emit),
          options_(options),
          name_(std::move(name)),
          target_(std::move(target)),
          part_(part) {}

    // Header callback body: acts once the final response's headers are complete.
    bool on_header(std::string_view line) {
        // Header lines count as a sign of life too, so a slow chain of redirects is not taken for
        // a stall while headers still arrive.
        last_data_ = options_.clock();
        // A status line opens a new response. The flag is reset so that the Location of a 302 is
        // not held against the 200 that follows it.
        if (line.rfind("HTTP/", 0) == 0) {
            location_seen_ = false;
            return true;
        }
        // The length test keeps strncasecmp inside the view, which need not end in a NUL.
        if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
            location_seen_ = true;
            return true;
        }
        // The blank line ends the header block. Judging the response earlier could miss a Location
        // or Content-Length still to come.
        if (line != "\r\n" && line != "\n") return true;
        const long code = http_.status();
        if (code < 200) return true;                                   // interim answer
        if (code >= 300 && code < 400 && location_seen_) return true;  // followed by libcurl
        // A 3xx without a Location also arrives here and is refused like any other status outside
        // 200-299.
        return on_response(code);
    }

    // Write callback body: false stops the transfer.
    bool on_data(std::string_view data) {
        last_data_ = options_.clock();
        // Body bytes that arrive before any response was judged are treated as a 200, so the check
        // of the existing file and the start time are still in place before the first write.
        if (!responded_ && !on_response(200)) return false;
        pending_.append(data);
        // Counts bytes on receipt, so the figure includes those still waiting in pending_.
        downloaded_ += data.size();
        if (pending_.size() >= kWriteChunk && !flush()) return false;
        const auto now = options_.clock();
        // Whichever limit is reached first sends an event, and both then start again from this
        // point.
        if (now - last_event_ >= options_.event_interval ||
            downloaded_ - last_event_bytes_ >= options_.event_bytes) {
            emit_progress();
            last_event_ = now;
            last_event_bytes_ = downloaded_;
        }
        return true;
    }

    // Writes the bytes held back; false (with write_error() set) when the file refuses them,
    // now or in an earlier flush.
    bool flush() {
        // The first error sticks. Without this, the final flush after the transfer would write the
        // same pending bytes again behind a write that had already failed.
        if (write_error_ != 0) return false;
        write_error_ = options_.file_system->write_all(part_.fd(), pending_);
        if (write_error_ != 0) return false;
        pending_.clear();
        return true;
    }

    // Progress callback body: false stops a transfer that received nothing for too long.
    bool on_tick() {
        // A gap equal to the timeout already counts as a stall. last_data_ starts at construction,
        // so the wait for the first header is limited as well.
        if (options_.clock() - last_data_ < options_.stall_timeout) return true;
        stalled_ = true;
        return false;
    }

    bool responded() const { return responded_; }
    bool stalled() const { return stalled_; }
    std::optional<long> refused_status() const { return refused_status_; }
    bool already_present() const { return already_present_; }
    // Why the file at the target could not be replaced, stopping the transfer before its body.
    int create_error() const { return create_error_; }
    int write_error() const { return write_error_; }
    std::uint64_t downloaded() const { return downloaded_; }
    std::uint64_t total() const { return total_; }
    float elapsed() const { return seconds_since(start_, options_.clock()); }

    // Events go out from inside the transfer hooks, so an exception from the receiver must not
    // escape and end the download.
    void emit(std::uint64_t downloaded, float percentage, float speed) const {
        DownloadProgress progress{downloaded, total_, percentage, name_, speed};
        try {
            if (emit_) emit_(progress);
        } catch (...) {
            // A failure to deliver an event is ignored.
        }
    }

  private:
    // Decides whether the body is wanted. A false answer leaves its reason in refused_status_,
    // already_present_ or create_error_, and the caller looks at those before it looks at the
    // outcome of the exchange.
    bool on_response(long code) {
        responded_ = true;
        if (code < 200 || code > 299) {
            refused_status_ = code;
            return false;
        }
        // 0 stands for an unknown length. The percentage then stays at 0 while the body arrives,
        // and a file already at the target is replaced whatever its size.
        total_ = http_.content_length().value_or(0);

        auto& file_system = *options_.file_system;
        if (const auto present = file_system.status(target_, true)) {
            const std::uint64_t size = present->size;
            // Size alone decides: with 4,000,000 bytes announced, a file of 4,000,000 bytes ends
            // the transfer with a 100% event, and one of 3,999,999 is deleted and fetched again.
            if (total_ > 0 && size == total_) {
                note(fmt::format("Model already downloaded and verified: {}",
                                 log::quoted(target_.string())));
                emit(total_, 100.0f, 0.0f);
                already_present_ = true;
                return false;
            }
            note(
                fmt::format("Incomplete file detected ({}B vs expected {}B), deleting and "
                            "re-downloading",
                            size, total_));
            // The old file goes before the body is fetched, so a download that fails later leaves
            // nothing under the final name.
            if (const int error = file_system.remove(target_)) {
                // A folder with files in it, say: the file could never take its place, so the
                // body is not fetched at all.
                note(fmt::format("Warning: Failed to delete incomplete file: {}",
                                 core::errno_message(error)));
                create_error_ = error;
                return false;
            }
        }
        emit(0, 0.0f, 0.0f);
        // The clock restarts here so that the speed covers the body only, not the time spent
        // connecting and following redirects.
        start_ = last_event_ = options_.clock();
        return true;
    }

    void emit_progress() {
        // With 25,000,000 of 100,000,000 bytes after 2 s, this gives 25% and 12.5 MB/s, a megabyte
        // being 1,000,000 bytes. Both divisions are guarded against a zero divisor.
        const float percentage =
            total_ > 0 ? static_cast<float>(downloaded_) / static_cast<float>(total_) * 100.0f
                       : 0.0f;
        const float elapsed = seconds_since(start_, options_.clock());
        const float speed = elapsed > 0 ? (static_cast<float>(downloaded_) / 1e6f) / elapsed : 0.0f;
        emit(downloaded_, percentage, speed);
        // The fraction is cut off first, so 30.7% is logged and 31.2% is not. Several events
        // within the same whole percent each write a line.
        if (total_ > 0 && static_cast<std::int64_t>(percentage) % 10 == 0) {
            note(fmt::format("Download progress: {:.1f}% ({:.1f} MB / {:.1f} MB) at {:.1f} MB/s",
                             percentage, static_cast<double>(downloaded_) / 1e6,
                             static_cast<double>(total_) / 1e6, speed));
        }
    }

    const core::HttpTransfer& http_;
    const ProgressSink& emit_;
    const DownloadOptions& options_;
    std::string name_;
    std::filesystem::path target_;
    PartFile& part_;

    bool location_seen_ = false;
    bool responded_ = false;
    bool already_present_ = false;
    int create_error_ = 0;
    bool stalled_ = false;
    std::optional<long> refused_status_;
    int write_error_ = 0;
    std::string pending_;  // received bytes not yet written, under kWriteChunk
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_event_bytes_ = 0;
    // These initialisers read options_ and start_. Members are initialised in declaration order,
    // so both must stay declared above the fields that use them.
    std::chrono::steady_clock::time_point start_ = options_.clock();
    std::chrono::steady_clock::time_point last_event_ = start_;
    std::chrono::steady_clock::time_point last_data_ = start_;
};

// Deletes the part file after a failure, logging the outcome with the given wording.
void discard(PartFile& part, core::FileSystem& file_system, std::string_view deleted_text,
             std::string_view warning_prefix) {
    // The outcome is only logged; the caller still returns the error that led here.
    if (const int error = part.remove(file_system); error == 0) {
        note(std::string(deleted_text));
    } else {
        note(fmt::format("{}{}", warning_prefix, std::generic_category().message(error)));
    }
}

// Shared by a transfer that broke off and a body of the wrong size, so both give the user the same
// advice whatever the detailed message says.
core::AppError interrupted(std::string message) {
    return core::AppError(core::ErrorCategory::Model, std::move(message), kInterrupted);
}

}  // namespace

core::Result<std::string> file_name_from_url(std::string_view url) {
    // The query is cut off first, so a slash inside it is not taken for a path separator. Without
    // a "?" the whole text is kept.
    const auto query = url.find('?');
    std::string_view path = url.substr(0, query);
    std::string_view last;
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const std::string_view segment =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        if (segment.empty() || segment == ".") continue;
        last = segment;
        break;
    }
    // ".." ends the walk like a real name but is refused here, since it names a folder and not a
    // file.
    if (last.empty() || last == "..") {
        return core::fail(core::AppError(core::ErrorCategory::Validation,
                                         "Invalid URL: cannot extract filename",
                                         core::kSuggestCheckInput));
    }
    return std::string(last);
}

core::Result<std::string> download_gguf_model(const core::AppPaths& paths, const ProgressSink& emit,
                                              const std::string& url,
                                              const std::optional<std::string>& file_name,
                                              const DownloadOptions& options) {
    std::string raw_name;
    if (file_name) {
        raw_name = *file_name;
    } else {
        auto from_url = file_name_from_url(url);
        if (!from_url) return core::fail(from_url.error());
        raw_name = std::move(*from_url);
    }
    // A name given by the caller and one taken from the URL both pass through here, because the
    // result becomes part of a path.
    auto cleaned = core::sanitize_filename(raw_name);
    if (!cleaned) {
        return core::fail(core::AppError(core::ErrorCategory::Validation, cleaned.error(),
                                         core::kSuggestCheckInput));
    }
    const std::string name = std::move(*cleaned);
    // Checked before the folder and the part file are made, so a refused URL leaves nothing on
    // disk.
    const auto parsed = check_url(url);
    if (!parsed) return core::fail(parsed.error());

    if (!paths.app_data_dir) {
        return core::fail(
            core::AppError::from_fs_error("no per-user data directory", "get app data directory"));
    }
    const auto folder = *paths.app_data_dir / "models";
    auto& file_system = *options.file_system;
    if (const int error = file_system.create_folders(folder)) {
        return core::fail(
            core::AppError::from_fs_error(core::describe_errno(error), "create models directory"));
    }
    const auto target = folder / name;
    // The part file's name follows from the target's, "a.gguf" giving "a.gguf.part". Two downloads
    // of the same name therefore meet here, and the second is turned away as Busy.
    auto part = PartFile::acquire(folder / (name + ".part"), file_system);
    if (!part) {
        if (part.error().kind == PartFile::Failure::Busy) {
            return core::fail(
                core::AppError(core::ErrorCategory::Model,
                               fmt::format("A download of {} is already in progress", name),
                               std::string_view("Wait for it to finish, then try again")));
        }
        return core::fail(core::AppError::from_fs_error(
            core::describe_errno(part.error().error_number), "create model file"));
    }

    note(fmt::format("Downloading model from: {}", url));
    note(fmt::format("Saving to: {}", log::quoted(target.string())));

    core::TransferPolicy policy;
    policy.follow_redirects = kMaxRedirects;
    // Redirects may lead only to https, even when the first URL was plain http on this machine.
    policy.redirect_protocols = "https";
    policy.connect_timeout = options.connect_timeout;
    policy.receive_buffer = kReceiveBuffer;
    // A proxy would take a loopback address to mean itself, so such hosts are contacted directly.
    policy.no_proxy = is_loopback_host(parsed->host());
    core::HttpTransfer http(std::move(policy));
    if (!http.ready()) {
        static_cast<void>(part->remove(file_system));
        return core::fail(core::AppError::from_error(
            "failed to initialise libcurl", "create HTTP client", core::ErrorCategory::Model));
    }
    // The hooks below hold this object by reference, so it has to stay alive until perform
    // returns.
    Transfer transfer(http, emit, options, name, target, *part);
    core::TransferHooks hooks;
    hooks.on_header = [&transfer](std::string_view line) { return transfer.on_header(line); };
    hooks.on_body = [&transfer](std::string_view data) { return transfer.on_data(data); };
    // The stall limit: the tick comes about once a second, data or not.
    hooks.on_tick = [&transfer](std::uint64_t, std::uint64_t) { return transfer.on_tick(); };
    const auto outcome = http.perform(*parsed, {}, std::move(hooks));
    const std::string& client_error = outcome.detail;

    // A hook that stopped the exchange makes it end as a failure too. The specific reasons are
    // therefore read before outcome; otherwise a model already in place would be reported as a
    // download error.
    if (transfer.already_present()) {
        static_cast<void>(part->remove(file_system));
        return target.string();
    }
    if (const int create_error = transfer.create_error()) {
        static_cast<void>(part->remove(file_system));
        return core::fail(
            core::AppError::from_fs_error(core::describe_errno(create_error), "create model file"));
    }
    if (const auto status = transfer.refused_status()) {
        static_cast<void>(part->remove(file_system));
        return core::fail(core::AppError(
            core::ErrorCategory::Model,
            fmt::format("Download failed with status: {}", core::status_with_reason(*status)),
            std::string_view("Check the download URL is correct")));
    }
    // Writes the tail that never filled a whole chunk: of a 2.5 MiB body, the last 0.5 MiB. The
    // result can be ignored because write_error() keeps it, along with any error from an earlier
    // flush.
    static_cast<void>(transfer.flush());
    if (const int write_error = transfer.write_error(); write_error != 0) {
        discard(*part, file_system, "Deleted incomplete file after write error",
                "Warning: Failed to delete incomplete file after write error: ");
        return core::fail(core::AppError::from_fs_error(core::describe_errno(write_error),
                                                        "write to model file"));
    }
    // A body cut short is judged by the size check below, like any other short body.
    if (!outcome.ok() && outcome.failure != core::TransferFailure::PartialFile) {
        // Without a judged response the trouble lies in reaching the server, so the advice is
        // about the connection. After one, the body broke off or stalled.
        if (!transfer.responded()) {
            static_cast<void>(part->remove(file_system));
            return core::fail(
                core::AppError(core::ErrorCategory::Model,
                               fmt::format("Failed to start download: {}", client_error),
                               std::string_view("Check your internet connection")));
        }
        discard(*part, file_system, "Deleted incomplete file after download error",
                "Warning: Failed to delete incomplete file after error: ");
        return core::fail(interrupted(fmt::format("Error downloading chunk: {}", client_error)));
    }
    const std::uint64_t downloaded = transfer.downloaded();
    const std::uint64_t total = transfer.total();
    // Too many bytes fail just as too few do. Without an announced length there is nothing to
    // compare.
    if (total > 0 && downloaded != total) {
        discard(*part, file_system,
                fmt::format("Deleted incomplete file ({}B vs expected {}B)", downloaded, total),
                "Warning: Failed to delete incomplete file: ");
        return core::fail(interrupted(fmt::format(
            "Download incomplete: received {} bytes, expected {} bytes", downloaded, total)));
    }
    const float elapsed = transfer.elapsed();
    const float speed = elapsed > 0 ? (static_cast<float>(downloaded) / 1e6f) / elapsed : 0.0f;
    // Sent regardless of the event limits, so the page sees 100% even when the length was unknown
    // or the last event was a moment ago.
    transfer.emit(downloaded, 100.0f, speed);
    note(fmt::format("Download completed: {} ({:.1f} MB in {:.1f}s, avg {:.1f} MB/s)",
                     log::quoted(target.string()), static_cast<double>(downloaded) / 1e6, elapsed,
                     speed));
    // The final name appears only now, after the last write and the size check, so a half-written
    // model never stands under it.
    if (const int rename_error = part->commit(file_system, target); rename_error != 0) {
        static_cast<void>(part->remove(file_system));
        return core::fail(core::AppError::from_fs_error(core::describe_errno(rename_error),
                                                        "write to model file"));
    }
    return target.string();
}

}  // namespace quorvanta::download
