/*
 * Serves predictable bytes from a background thread, so a test can compute what a download should
 * contain and choose how it goes wrong. The constructor registers the routes, binds the port,
 * starts the thread and returns once the server runs, so url() can be used at once. Request
 * parameters set the size, the pace and the cut-off point. The destructor raises stopping_ so that
 * a stalled response ends early.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

// A loopback HTTP server for download tests, on a random free port of 127.0.0.1:
//   /files/<name>?size=N[&delay_ms=D]   N pattern bytes with a Content-Length, D ms per 64 KiB
//   /chunked/<name>?size=N              the same without a length (chunked)
//   /short/<name>?size=N&sent=M         announces N, sends M bytes, then drops the connection
//   /stall/<name>?size=N                sends 1000 bytes, then nothing until stopped
//   /status/<code>/<name>               answers that status
//   anything else                       404
namespace quorvanta::testing {

// Within a 4096-byte block the values repeat every 256 bytes, and each block is shifted by one:
// offsets 0, 1 and 2 give 0, 131 and 6, while offset 4096 gives 1. A misplaced 64 KiB chunk
// therefore shows, though the whole pattern repeats after 1 MiB.
inline char pattern_byte(std::uint64_t offset) {
    return static_cast<char>((offset * 131 + offset / 4096) & 0xFF);
}

inline std::string pattern_bytes(std::uint64_t size) {
    std::string out(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) out[i] = pattern_byte(i);
    return out;
}

class HttpFixture {
  public:
    static constexpr std::size_t kChunk = std::size_t{64} * 1024;

    HttpFixture() {
        server_.Get(R"(/files/[^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, true, size_of(req));
        });
        server_.Get(R"(/chunked/[^/]+)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        serve(req, res, false, size_of(req));
                    });
        server_.Get(R"(/status/(\d+)/[^/]+)",
                    [](const httplib::Request& req, httplib::Response& res) {
                        res.status = std::stoi(req.matches[1]);
                        res.set_content("refused", "text/plain");
                    });
        server_.Get(R"(/short/[^/]+)", [](const httplib::Request& req, httplib::Response& res) {
            const auto sent = std::stoull(req.get_param_value("sent"));
            // The full size is announced, but the provider stops at the sent mark. With
            // size=100000 and sent=40000, the first call writes 40000 bytes, and the next, at
            // offset 40000, returns false and breaks off the response.
            res.set_content_provider(
                size_of(req), "application/octet-stream",
                [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset >= sent) return false;  // drop the connection early
                    const auto data = pattern_bytes(sent);
                    sink.write(data.data() + offset, sent - offset);
                    return true;
                });
        });
        server_.Get(R"(/stall/[^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content_provider(
                size_of(req), "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        const auto data = pattern_bytes(1000);
                        sink.write(data.data(), data.size());
                        return true;
                    }
                    // Waits up to 1000 times 10 ms, about 10 s, in short naps so that stopping_ is
                    // noticed quickly; returning false then drops the connection.
                    for (int i = 0; i < 1000 && !stopping_; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    return false;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The route handlers and the thread hold this object's address, so it must not be copied.
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;
    ~HttpFixture() {
        // Set before stop and join, since join waits for running handlers and a stalled one could
        // hold it up for about 10 s.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    int port() const { return port_; }

  private:
    // Without a size parameter the body is empty.
    static std::uint64_t size_of(const httplib::Request& req) {
        return req.has_param("size") ? std::stoull(req.get_param_value("size")) : 0;
    }

    void serve(const httplib::Request& req, httplib::Response& res, bool with_length,
               std::uint64_t size) {
        const int delay =
            req.has_param("delay_ms") ? std::stoi(req.get_param_value("delay_ms")) : 0;
        // Size and delay are captured by value because the server calls the provider after this
        // function has returned.
        auto provider = [size, delay](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= size) return false;
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // The last chunk carries the rest: for 8388731 bytes it starts at 8388608 and is 123
            // long.
            const auto length = std::min<std::uint64_t>(kChunk, size - offset);
            std::string data(length, '\0');
            for (std::uint64_t i = 0; i < length; ++i) data[i] = pattern_byte(offset + i);
            sink.write(data.data(), data.size());
            return true;
        };
        if (with_length) {
            res.set_content_provider(
                size, "application/octet-stream",
                [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provider(offset, sink);
                });
        } else {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [provider, size](std::size_t offset, httplib::DataSink& sink) {
                    // With no announced length, the end has to be marked by done(). Returning
                    // false, as the provider does at its end, would cut the response off instead.
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    return provider(offset, sink);
                });
        }
    }

    httplib::Server server_;
    int port_ = 0;
    // Atomic because the destructor writes it while handler threads read it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quorvanta::testing
