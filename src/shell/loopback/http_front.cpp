#include "shell/loopback/http_front.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/log.h"

namespace quorvanta::shell::loopback {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = std::size_t{16} * 1024;
// Refused framing like every other answer of the shell.
constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nX-Frame-Options: DENY\r\n"
    "Content-Length: 0\r\n\r\n";
constexpr std::string_view kTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "X-Frame-Options: DENY\r\nContent-Length: 0\r\n\r\n";

// One accepted connection: its socket (non-blocking) and the bytes read but not yet used.
struct Connection {
    explicit Connection(int socket) : fd(socket) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd); }

    std::string_view pending() const { return std::string_view(buffer).substr(offset); }
    bool has_whole_head() const {
        const auto text = pending();
        return text.find("\r\n\r\n") != std::string_view::npos ||
               text.find("\n\n") != std::string_view::npos;
    }
    void consume(std::size_t count) {
        offset += count;
        if (offset == buffer.size()) {
            buffer.clear();
            offset = 0;
        }
    }

    int fd;
    std::string buffer;
    std::size_t offset = 0;
    Clock::time_point deadline;
    std::size_t served = 0;
};

using ConnectionPtr = std::unique_ptr<Connection>;

thread_local bool close_requested = false;

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Best effort: a short answer to a connection about to be closed, never waiting.
void send_now(int fd, std::string_view text) {
    static_cast<void>(::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

std::pair<std::string, int> address_text(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) return {"", 0};
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return {text, ntohs(in.sin_port)};
}

// The library's view of one connection while a worker serves a request on it: reads come from
// the bytes the polling thread gathered first, then from the socket, each read and write
// waiting at most the I/O timeout.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(Connection& connection, std::chrono::milliseconds timeout)
        : connection_(connection), timeout_(timeout) {}

    bool is_readable() const override {
        return !connection_.pending().empty() || wait_for(connection_.fd, POLLIN, timeout_);
    }
    bool is_writable() const override { return wait_for(connection_.fd, POLLOUT, timeout_); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (connection_.pending().empty()) {
            if (!wait_for(connection_.fd, POLLIN, timeout_)) return -1;
            char chunk[kReadChunk];
            const auto got = ::recv(connection_.fd, chunk, sizeof chunk, 0);
            if (got <= 0) return got;  // the end of the stream, or a failure
            connection_.buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const auto available = connection_.pending();
        const auto count = std::min(size, available.size());
        std::memcpy(ptr, available.data(), count);
        connection_.consume(count);
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!wait_for(connection_.fd, POLLOUT, timeout_)) return -1;
        return ::send(connection_.fd, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            std::tie(ip, port) = address_text(address);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            std::tie(ip, port) = address_text(address);
        }
    }
    socket_t socket() const override { return connection_.fd; }

  private:
    Connection& connection_;
    std::chrono::milliseconds timeout_;
};

// Connections between the polling thread and the workers. Thread-safe.
class Handover {
  public:
    Handover() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() { ::close(wake_fd_); }

    int wake_fd() const { return wake_fd_; }

    // Polling thread -> workers: a connection whose head has arrived.
    void to_worker(ConnectionPtr connection) {
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(connection));
        }
        ready_signal_.notify_one();
    }
    // The next connection to serve, or null once stopped.
    ConnectionPtr next_for_worker() {
        std::unique_lock lock(mutex_);
        ready_signal_.wait(lock, [&] { return !ready_.empty() || stopped_; });
        if (stopped_) return nullptr;
        auto connection = std::move(ready_.front());
        ready_.pop_front();
        return connection;
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ready_signal_.notify_all();
    }

    // Workers -> polling thread: a kept-alive connection that waits for its next request.
    void to_poller(ConnectionPtr connection) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;  // the connection ends here
            returned_.push_back(std::move(connection));
        }
        const std::uint64_t one = 1;
        static_cast<void>(::write(wake_fd_, &one, sizeof one));
    }
    std::vector<ConnectionPtr> take_returned() {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake_fd_, &count, sizeof count));
        std::lock_guard lock(mutex_);
        return std::exchange(returned_, {});
    }

  private:
    int wake_fd_;
    std::mutex mutex_;  // guards ready_, returned_ and stopped_
    std::condition_variable ready_signal_;
    bool stopped_ = false;
    std::deque<ConnectionPtr> ready_;
    std::vector<ConnectionPtr> returned_;
};

void run_worker(RoutedServer& server, Handover& handover, const FrontLimits& limits) {
    while (auto connection = handover.next_for_worker()) {
        bool keep = true;
        // Requests the client sent back to back are served here without another round.
        while (keep && connection->has_whole_head()) {
            ConnectionStream stream(*connection, limits.io_timeout);
            const bool last = ++connection->served >= limits.max_requests_per_connection;
            bool closed = false;
            bool served = false;
            close_requested = false;
            try {
                served = server.serve_request(stream, last, closed);
            } catch (...) {
                served = false;  // the library reports handler faults itself; anything else ends it
            }
            keep = served && !closed && !last && !close_requested;
        }
        if (keep) handover.to_poller(std::move(connection));
    }
}

// True when the head ends within the last `fresh` bytes of `pending` (or the three before them).
bool head_ends_in(std::string_view pending, std::size_t fresh) {
    const auto tail = pending.substr(pending.size() - std::min(pending.size(), fresh + 3));
    return tail.find("\r\n\r\n") != std::string_view::npos ||
           tail.find("\n\n") != std::string_view::npos;
}

// Reads what has arrived until the head is whole or longer than `max_head`; false when the
// connection ended or broke. The body stays in the socket for the worker: read here, a large
// upload would pile up in the connection's buffer, which keeps its size while the connection
// lives.
bool gather(Connection& connection, std::size_t max_head) {
    char chunk[kReadChunk];
    for (;;) {
        const auto got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            connection.buffer.append(chunk, static_cast<std::size_t>(got));
            const auto pending = connection.pending();
            if (head_ends_in(pending, static_cast<std::size_t>(got)) || pending.size() > max_head) {
                return true;
            }
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

void close_after_answer() { close_requested = true; }

tl::expected<std::unique_ptr<HttpFront>, std::string> HttpFront::bind(std::uint16_t port,
                                                                      FrontLimits limits) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return tl::unexpected(core::errno_message(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const std::string reason = core::errno_message(errno);
        ::close(fd);
        return tl::unexpected(reason);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) {
        const std::string reason = core::errno_message(errno);
        ::close(fd);
        return tl::unexpected(reason);
    }
    return std::make_unique<HttpFront>(fd, stop_fd, ntohs(address.sin_port), limits);
}

HttpFront::~HttpFront() {
    ::close(listen_fd_);
    ::close(stop_fd_);
}

void HttpFront::stop() {
    if (stopping_.exchange(true)) return;
    // Streamed answers end at their next chunk; the polling thread wakes for the rest.
    if (auto* server = serving_.load()) server->set_not_listening();
    const std::uint64_t one = 1;
    static_cast<void>(::write(stop_fd_, &one, sizeof one));
}

void HttpFront::serve(RoutedServer& server) {
    server.set_listening(listen_fd_);
    serving_ = &server;
    if (stopping_) server.set_not_listening();
    Handover handover;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < limits_.workers; ++i) {
        workers.emplace_back([&] { run_worker(server, handover, limits_); });
    }

    // Connections waiting for a whole head, the longest waiting first.
    std::list<ConnectionPtr> waiting;
    const auto admit = [&](ConnectionPtr connection) {
        if (connection->has_whole_head()) {
            handover.to_worker(std::move(connection));
            return;
        }
        connection->deadline = Clock::now() + limits_.head_deadline;
        waiting.push_back(std::move(connection));
        if (waiting.size() > limits_.max_waiting) waiting.pop_front();
    };

    std::vector<pollfd> entries;
    while (!stopping_) {
        entries.assign(
            {{listen_fd_, POLLIN, 0}, {handover.wake_fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}});
        auto next_deadline = Clock::time_point::max();
        for (const auto& connection : waiting) {
            entries.push_back({connection->fd, POLLIN, 0});
            next_deadline = std::min(next_deadline, connection->deadline);
        }
        int timeout = -1;
        if (next_deadline != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) {
            const std::string reason = core::errno_message(errno);
            log::warn("loopback", "Polling the shell's connections failed: {}", reason);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }

        // Gather what arrived on the waiting connections (their entries follow the first three).
        const auto now = Clock::now();
        auto entry = entries.begin() + 3;
        for (auto it = waiting.begin(); it != waiting.end(); ++entry) {
            auto& connection = **it;
            bool drop = false;
            if (entry->revents != 0) {
                drop = !gather(connection, limits_.max_head_bytes);
                if (!drop && connection.has_whole_head()) {
                    handover.to_worker(std::move(*it));
                    it = waiting.erase(it);
                    continue;
                }
                if (!drop && connection.pending().size() > limits_.max_head_bytes) {
                    send_now(connection.fd, kTooLargeAnswer);
                    drop = true;
                }
            }
            if (!drop && now >= connection.deadline) {
                if (!connection.pending().empty()) send_now(connection.fd, kTimeoutAnswer);
                drop = true;
            }
            it = drop ? waiting.erase(it) : std::next(it);
        }

        if (entries[1].revents != 0) {
            for (auto& connection : handover.take_returned()) admit(std::move(connection));
        }
        if (entries[0].revents != 0) {
            for (;;) {
                const int fd =
                    ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno != EMFILE && errno != ENFILE) break;
                    // Out of descriptors: the connection waiting longest makes room, or, with
                    // none waiting, the next round comes after a pause instead of at once.
                    if (waiting.empty()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        break;
                    }
                    waiting.pop_front();
                    continue;
                }
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                admit(std::make_unique<Connection>(fd));
            }
        }
    }
    waiting.clear();
    server.set_not_listening();
    handover.stop();
    for (auto& worker : workers) worker.join();
    serving_ = nullptr;
}

}  // namespace quorvanta::shell::loopback
