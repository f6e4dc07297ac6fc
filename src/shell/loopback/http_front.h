#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <httplib.h>
#include <tl/expected.hpp>

namespace quorvanta::shell::loopback {

// The HTTP library's request handling (parsing, routing, answering) run on connections this
// shell accepts itself. Built and given its handlers on one thread before `serve`.
class RoutedServer : public httplib::Server {
  public:
    // Reads one request from `stream`, routes it and writes the answer. False when the
    // connection must end; `closed` tells that the client asked to close it.
    bool serve_request(httplib::Stream& stream, bool last, bool& closed) {
        return process_request(stream, last, closed, nullptr);
    }
    // Streamed answers go on only while the library believes it is listening.
    void set_listening(socket_t socket) { svr_sock_ = socket; }
    void set_not_listening() { svr_sock_ = INVALID_SOCKET; }
};

// Ends the connection of the request this (worker) thread is answering once the answer is out:
// for refusals, whose unread body must not be taken for the next request.
void close_after_answer();

struct FrontLimits {
    // A request's head (request line and headers) must arrive whole within this time of the
    // connection becoming ready for it (accepted, or done with its previous request).
    std::chrono::milliseconds head_deadline{10'000};
    std::size_t max_head_bytes = 1u << 20;
    // Connections waiting for a head; beyond it the one waiting longest is dropped.
    std::size_t max_waiting = 256;
    // Threads running requests whose head has arrived (event streams hold one each).
    std::size_t workers = 32;
    // Each read of a body and each write of an answer.
    std::chrono::milliseconds io_timeout{5'000};
    std::size_t max_requests_per_connection = 100;
};

// Accepts connections on 127.0.0.1 and reads each request head on one polling thread, so a
// connection holds a worker thread only once its head has arrived whole: clients that trickle
// bytes, or connect and say nothing, cost a descriptor and a buffer until their deadline and
// never keep other requests waiting. `serve` runs on one thread; `stop` may come from any.
class HttpFront {
  public:
    // Binds 127.0.0.1:<port>, or a free port when `port` is 0; the text says why not.
    static tl::expected<std::unique_ptr<HttpFront>, std::string> bind(std::uint16_t port,
                                                                      FrontLimits limits = {});

    HttpFront(int listen_fd, int stop_fd, std::uint16_t port, FrontLimits limits)
        : listen_fd_(listen_fd), stop_fd_(stop_fd), port_(port), limits_(limits) {}
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;
    ~HttpFront();

    std::uint16_t port() const { return port_; }

    // Serves `server`'s routes on the accepted connections until `stop`; then drops the
    // connections that wait, lets the workers finish the requests they serve (streamed answers
    // end, as the library stops them) and returns once they have.
    void serve(RoutedServer& server);
    // Makes `serve` return. Thread-safe; a second call does nothing more.
    void stop();

  private:
    const int listen_fd_;
    const int stop_fd_;
    const std::uint16_t port_;
    const FrontLimits limits_;
    std::atomic<bool> stopping_{false};
    std::atomic<RoutedServer*> serving_{nullptr};
};

}  // namespace quorvanta::shell::loopback
