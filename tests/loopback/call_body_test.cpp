/*
 * Checks that read_whole_body returns a request's bytes unchanged and sizes its buffer by the
 * declared length. BodyRoute serves one POST route on a loopback port from its own thread; a test
 * posts through client(), and the handler stores the body and its capacity before it answers. Once
 * the client has its answer, gathered() therefore describes that request, with the mutex covering
 * the hand-over between the threads.
 */
#include "shell/loopback/call_body.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "shell/loopback/http_front.h"

namespace quorvanta::shell::loopback {
namespace {

constexpr std::size_t kLimit = std::size_t{8} << 20;

// What the route gathered for the last request.
struct Gathered {
    bridge::Bytes body;
    std::size_t capacity = 0;
};

// A front of its own with one route that gathers its body the way the shell's calls do.
class BodyRoute {
  public:
    BodyRoute() {
        server_.set_payload_max_length(kLimit);
        server_.Post("/call", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
            auto body = read_whole_body(req, reader, kLimit);
            std::lock_guard lock(mutex_);
            // The capacity is taken from the original buffer, since the copy stored beside it may
            // have a different one.
            gathered_ = Gathered{.body = body, .capacity = body.capacity()};
            res.set_content(std::to_string(body.size()), "text/plain");
        });
        front_ = std::move(*HttpFront::bind(0));
        serving_ = std::thread([this] { front_->serve(server_); });
    }
    BodyRoute(const BodyRoute&) = delete;
    BodyRoute& operator=(const BodyRoute&) = delete;
    ~BodyRoute() {
        // stop() has to come first: join() waits for serve() to return, and the thread uses
        // members that are destroyed after this body.
        front_->stop();
        serving_.join();
    }

    httplib::Client client() const { return httplib::Client("127.0.0.1", front_->port()); }
    std::optional<Gathered> gathered() {
        std::lock_guard lock(mutex_);
        return gathered_;
    }

  private:
    RoutedServer server_;
    std::unique_ptr<HttpFront> front_;
    std::thread serving_;
    std::mutex mutex_;  // guards gathered_
    std::optional<Gathered> gathered_;
};

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    // i * 31 alone repeats every 256 bytes; adding i >> 12 shifts the values by one every 4096, so
    // swapped neighbouring blocks show up. Byte 256 is 0 like byte 0, while byte 4096 is 1.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + (i >> 12)) & 255);
    return out;
}

bool holds(const bridge::Bytes& body, const std::string& text) {
    return std::string(body.begin(), body.end()) == text;
}

TEST(ReadWholeBody, GathersADeclaredBodyIntoOneBlockOfItsSize) {
    BodyRoute route;
    // Sizes that a doubling buffer would overshoot: the block must be the body's own size.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, (std::size_t{3} << 20) + 7}) {
        SCOPED_TRACE(size);
        const auto text = pattern(size);
        const auto answer = route.client().Post("/call", text, "application/octet-stream");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, std::to_string(size));
        const auto gathered = route.gathered();
        ASSERT_TRUE(gathered);
        EXPECT_TRUE(holds(gathered->body, text));
        // The largest case is 3145735 bytes; growth by doubling could leave 4194304 here.
        EXPECT_EQ(gathered->capacity, size);
    }
}

TEST(ReadWholeBody, GathersAChunkedBodyWhole) {
    BodyRoute route;
    const auto text = pattern((std::size_t{1} << 20) + 3);
    const auto answer = route.client().Post(
        "/call",
        [&](std::size_t offset, httplib::DataSink& sink) {
            // With no length declared, the client sends the body chunked. The 1048579 bytes go out
            // in 15 calls, 14 of 70000 and a last one of 68579, after which done() ends the body.
            const auto count = std::min<std::size_t>(70'000, text.size() - offset);
            sink.write(text.data() + offset, count);
            if (offset + count == text.size()) sink.done();
            return true;
        },
        "application/octet-stream");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, std::to_string(text.size()));
    const auto gathered = route.gathered();
    ASSERT_TRUE(gathered);
    EXPECT_TRUE(holds(gathered->body, text));
}

// A length past the limit is refused unread, and nothing of its declared size is set aside.
TEST(ReadWholeBody, SetsNothingAsideForABodyPastTheLimit) {
    BodyRoute route;
    const auto answer =
        route.client().Post("/call", pattern(kLimit + 1), "application/octet-stream");
    ASSERT_TRUE(answer);
    const auto gathered = route.gathered();
    // The handler runs even for the refused body, so there is a result to inspect.
    ASSERT_TRUE(gathered);
    EXPECT_TRUE(gathered->body.empty());
    EXPECT_EQ(gathered->capacity, 0u);
}

}  // namespace
}  // namespace quorvanta::shell::loopback
