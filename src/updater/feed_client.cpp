#include "updater/feed_client.h"

#include <cerrno>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/file_system.h"
#include "core/http_client.h"

namespace quorvanta::updater {
namespace {

constexpr long kMaxRedirects = 5;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// A handle with the feed's transport policy; the caller adds the URL's body handling.
Curl feed_handle(const std::string& url, const FeedOptions& options, char* error_buffer) {
    Curl handle(curl_easy_init());
    if (!handle) return handle;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvanta updater");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
    return handle;
}

std::string transfer_error(CURLcode rc, const char* error_buffer) {
    return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(rc);
}

long status_of(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

struct TextBody {
    std::string text;
    std::size_t limit = 0;
    bool too_large = false;
};

size_t collect_text(char* data, size_t size, size_t count, void* user) noexcept {
    auto* body = static_cast<TextBody*>(user);
    const auto length = size * count;
    if (body->text.size() + length > body->limit) {
        body->too_large = true;
        return 0;
    }
    try {
        body->text.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// One download's state, shared with the libcurl callbacks.
struct Sink {
    CURL* curl = nullptr;
    int fd = -1;
    const DownloadObserver* observer = nullptr;
    bool started = false;
    bool refused = false;  // the answer was not a success
    int write_error = 0;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> length;

    bool start() {
        started = true;
        const long status = status_of(curl);
        if (status < 200 || status > 299) {
            refused = true;
            return false;
        }
        curl_off_t announced = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0) length = static_cast<std::uint64_t>(announced);
        if (observer->on_start) observer->on_start(length);
        return true;
    }

    bool write(const char* data, std::size_t size) {
        if (!started && !start()) return false;
        write_error = core::system_file_system().write_all(fd, std::string_view(data, size));
        if (write_error != 0) return false;
        written += size;
        if (observer->on_chunk) observer->on_chunk(size);
        return true;
    }
};

size_t write_file(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        return static_cast<Sink*>(user)->write(data, size * count) ? size * count : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

tl::expected<std::string, std::string> fetch_text(const std::string& url,
                                                  const FeedOptions& options) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = feed_handle(url, options, error_buffer);
    if (!handle) return tl::unexpected(std::string("failed to create an HTTP client"));
    TextBody body;
    body.limit = options.max_manifest_bytes;
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(options.manifest_timeout.count()));
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, collect_text);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(handle.get());
    if (body.too_large) {
        return tl::unexpected(
            fmt::format("{} is larger than {} bytes", url, options.max_manifest_bytes));
    }
    if (rc != CURLE_OK) {
        return tl::unexpected(fmt::format("{}: {}", url, transfer_error(rc, error_buffer)));
    }
    if (const long status = status_of(handle.get()); status != 200) {
        return tl::unexpected(fmt::format("{} answered {}", url, core::status_with_reason(status)));
    }
    return std::move(body.text);
}

tl::expected<std::uint64_t, std::string> download_to(const std::string& url, int fd,
                                                     const FeedOptions& options,
                                                     const DownloadObserver& observer) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = feed_handle(url, options, error_buffer);
    if (!handle) return tl::unexpected(std::string("failed to create an HTTP client"));
    Sink sink;
    sink.curl = handle.get();
    sink.fd = fd;
    sink.observer = &observer;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    // A transfer that stalls ends; a slow one that keeps moving may take as long as it needs.
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.stall_timeout.count()));
    const CURLcode rc = curl_easy_perform(handle.get());
    if (rc == CURLE_OK && !sink.started) sink.start();  // an empty body
    if (sink.refused) {
        return tl::unexpected(
            fmt::format("{} answered {}", url, core::status_with_reason(status_of(sink.curl))));
    }
    if (sink.write_error != 0) {
        const std::string reason = core::errno_message(sink.write_error);
        return tl::unexpected(fmt::format("writing the download failed: {}", reason));
    }
    if (rc != CURLE_OK) {
        return tl::unexpected(fmt::format("{}: {}", url, transfer_error(rc, error_buffer)));
    }
    if (sink.length && sink.written != *sink.length) {
        return tl::unexpected(
            fmt::format("{} sent {} of {} bytes", url, sink.written, *sink.length));
    }
    return sink.written;
}

}  // namespace quorvanta::updater
