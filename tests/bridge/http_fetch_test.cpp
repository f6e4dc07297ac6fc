/*
 * Exercises an HTTP fetch service against a local TLS server that has its own certificate
 * authority. A request passes through create, which gives it an id, then send, which returns the
 * response head, and then read_body until a chunk is marked as done; the fixture's fetch helper
 * runs that whole path and returns the body or the first error text. The server's routes provide
 * redirects, slow parts and stalled answers on demand. Two atomic flags connect the test with the
 * server's handlers, one to release a held part of an answer and one to end waiting handlers at
 * teardown.
 */
#include "bridge/page_services/http_fetch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/https_fixture.h"

namespace quorvanta::bridge::page_services {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The fetch service against the loopback HTTPS fixture, which the allow list admits on any port;
// "https://hub.test" stands for a host outside the list.
class HttpFetch : public ::testing::Test {
  protected:
    // The service needs the authority's file at construction, so https_ must be declared before
    // service_. The routes are in place before the server starts to accept requests.
    HttpFetch() : service_(options(https_.ca_file())) {
        routes(https_.server());
        https_.start();
    }
    // Handlers that wait on purpose end early once the test is over.
    ~HttpFetch() override { stopping_ = true; }

    // Trusts `ca` alone, or the system's authorities when none is given.
    static FetchOptions options(const std::optional<std::filesystem::path>& ca) {
        FetchOptions out;
        // The port is known only at run time, so the entries leave it open. Scheme and host stay
        // fixed, which is why plain http to the same address and port is refused.
        out.allow_list = {"https://127.0.0.1:*", "https://localhost:*"};
        out.ca_file = ca;
        // Short enough to keep the stall test quick, but well above the 100 ms after which the
        // cancel test acts.
        out.stall_timeout = 1s;
        return out;
    }

    void routes(httplib::Server& server) {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            // Sent with capitals and expected back as x-answer, which shows that the service
            // reports header names in lower case.
            res.set_header("X-Answer", "42");
            res.set_content("hello over tls", "text/plain");
        });
        // Two parts; the second only once the test has read the first.
        server.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t offset, httplib::DataSink& sink) {
                                                 // httplib calls the provider again and again with
                                                 // the number of bytes written so far, so offset 0
                                                 // marks the first part.
                                                 if (offset == 0)
                                                     return sink.write("first part,", 11);
                                                 // Holds the second part back until the test has the
                                                 // first. If the service collected the whole body
                                                 // before handing it over, the first read would never
                                                 // return data. The stopping flag lets the handler
                                                 // leave when the test ends early.
                                                 while (!first_read_ && !stopping_)
                                                     std::this_thread::sleep_for(5ms);
                                                 sink.write("second part", 11);
                                                 sink.done();
                                                 return true;
                                             });
        });
        server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [this](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset == 0) return sink.write("a little", 8);
                                                 // Stays silent for up to 500 * 10 ms = 5 s, far
                                                 // beyond the stall limit of 1 s. The false result
                                                 // afterwards breaks the answer off instead of
                                                 // completing it.
                                                 for (int i = 0; i < 500 && !stopping_; ++i)
                                                     std::this_thread::sleep_for(10ms);
                                                 return false;
                                             });
        });
        // The target is a function and not a string, so it is evaluated when the request arrives.
        // The routes are set up before the server starts, and /to-plain asks for the port.
        const auto redirect = [](const std::function<std::string()>& target) {
            return [target](const httplib::Request&, httplib::Response& res) {
                res.status = 302;
                res.set_header("Location", target());
                // This body is what a caller sees when it does not follow the redirect.
                res.set_content("moved", "text/plain");
            };
        };
        server.Get("/to-hello", redirect([] { return "/hello"; }));
        server.Get("/to-outside", redirect([] { return "https://hub.test/model.gguf"; }));
        server.Get("/to-plain",
                   redirect([this] { return fmt::format("http://127.0.0.1:{}/hello", port()); }));
        server.Get("/loop", redirect([] { return "/loop"; }));
        // libcurl alone would take "localhost\" for user info and go to hub.test.
        server.Get("/to-backslash", redirect([] { return "https://localhost\\@hub.test/x"; }));
        // A POST redirected with each status, to a route that answers the method and body it got.
        for (const int status : {301, 302, 303, 307, 308}) {
            // The status is captured by value because the handler outlives the loop.
            server.Post(fmt::format("/post-{}", status),
                        [status](const httplib::Request&, httplib::Response& res) {
                            res.status = status;
                            res.set_header("Location", "/method");
                        });
        }
        // Method, one space, then the body, so a request without a body answers with a trailing
        // space, as in "GET ".
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.body, "text/plain");
        };
        server.Get("/method", echo);
        server.Post("/method", echo);
    }

    int port() const { return https_.port(); }

    // Sends the request and reads its body to the end (or the failure) in one text.
    FetchResult<std::string> fetch(const std::string& url, bool follow = true) {
        FetchRequest request;
        request.url = url;
        request.follow_redirects = follow;
        return fetch(std::move(request));
    }
    // Any step that fails ends the fetch with its error text, so tests can compare refusals
    // without caring which step raised them.
    FetchResult<std::string> fetch(FetchRequest request) {
        auto id = service_.create(std::move(request));
        if (!id) return tl::unexpected(id.error());
        auto head = service_.send(*id);
        if (!head) return tl::unexpected(head.error());
        // Recorded before the body is read, so a head is kept even when the body fails later.
        // Requests refused before a head arrives add nothing, which matters to tests that look at
        // back().
        heads_.push_back(*head);
        std::string body;
        for (;;) {
            auto chunk = service_.read_body(*id);
            if (!chunk) return tl::unexpected(chunk.error());
            // The data is added before done is checked, because the final chunk may still carry
            // some.
            body += chunk->data;
            if (chunk->done) return body;
        }
    }

    // Both flags are declared above https_, so they are destroyed after the server whose handlers
    // read them.
    std::atomic<bool> first_read_{false};
    std::atomic<bool> stopping_{false};
    testing::HttpsFixture https_;
    HttpFetchService service_;
    std::vector<FetchHead> heads_;
};

TEST_F(HttpFetch, AllowedHostAnswersWithItsHeadAndBody) {
    // Must be an ASSERT: without a successful fetch the list of heads could be empty, and back()
    // on it is undefined.
    ASSERT_EQ(fetch(https_.url("/hello")), "hello over tls");
    const auto& head = heads_.back();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.status_text, "OK");
    EXPECT_EQ(head.url, https_.url("/hello"));
    EXPECT_THAT(head.headers,
                ::testing::Contains(std::pair<std::string, std::string>("x-answer", "42")));

    // A HEAD request has its head and an empty body.
    FetchRequest probe;
    probe.url = fmt::format("https://localhost:{}/hello", port());
    // Given in lower case to show that the method is accepted regardless of case.
    probe.method = "head";
    const auto id = service_.create(probe);
    ASSERT_TRUE(id) << id.error();
    const auto answer = service_.send(*id);
    ASSERT_TRUE(answer) << answer.error();
    // "hello over tls" has 14 characters, so the length of the body is announced although no body
    // follows.
    EXPECT_THAT(answer->headers,
                ::testing::Contains(std::pair<std::string, std::string>("content-length", "14")));
    // The first read is already the final one, with no data.
    const auto end = service_.read_body(*id);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->done);
    EXPECT_EQ(end->data, "");
}

TEST_F(HttpFetch, BodyIsHandedOverWhileItIsStillArriving) {
    FetchRequest request;
    request.url = https_.url("/stream");
    const auto id = service_.create(request);
    ASSERT_TRUE(id);
    ASSERT_TRUE(service_.send(*id));
    const auto first = service_.read_body(*id);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->data, "first part,") << "the server holds its second part until this read";
    // Releases the handler that waits in /stream; before this line the second part cannot have
    // been sent.
    first_read_ = true;
    std::string rest;
    // Leaves on the final chunk or on an error. After an error the text stays short and the
    // comparison below reports it.
    for (auto chunk = service_.read_body(*id); chunk; chunk = service_.read_body(*id)) {
        rest += chunk->data;
        if (chunk->done) break;
    }
    EXPECT_EQ(rest, "second part");
    // Once the final chunk has been handed over, the id is no longer valid.
    EXPECT_THAT(service_.read_body(*id).error(), StartsWith("unknown request")) << "forgotten";
}

TEST_F(HttpFetch, RequestsAndRedirectsOutsideTheAllowListAreRefused) {
    const auto refused = [](const std::string& url) {
        return "url not allowed on the configured scope: " + url;
    };
    struct Case {
        std::string url;
        std::string failure;  // empty: answers "hello over tls"
    };
    const std::vector<Case> cases = {
        {"https://hub.test/api/models/a/b", refused("https://hub.test/api/models/a/b")},
        {fmt::format("http://127.0.0.1:{}/hello", port()),
         refused(fmt::format("http://127.0.0.1:{}/hello", port()))},
        {fmt::format("ftp://127.0.0.1:{}/hello", port()),
         refused(fmt::format("ftp://127.0.0.1:{}/hello", port()))},
        {fmt::format("https://127.0.0.1:{}@hub.test/hello", port()),
         refused(fmt::format("https://127.0.0.1:{}@hub.test/hello", port()))},
        {"not a url", refused("not a url")},
        {fmt::format("https://localhost\\@127.0.0.1:{}/hello", port()),
         refused(fmt::format("https://localhost\\@127.0.0.1:{}/hello", port()))},
        {fmt::format("https://localhost:{}/hel\\lo", port()),
         refused(fmt::format("https://localhost:{}/hel\\lo", port()))},
        {https_.url("/to-backslash"), refused("https://localhost\\@hub.test/x")},
        {https_.url("/to-hello"), ""},
        {https_.url("/to-outside"), refused("https://hub.test/model.gguf")},
        {https_.url("/to-plain"), refused(fmt::format("http://127.0.0.1:{}/hello", port()))},
        {https_.url("/loop"), fmt::format("too many redirects for url ({})", https_.url("/loop"))},
    };
    for (const auto& c : cases) {
        const auto answer = fetch(c.url);
        if (c.failure.empty()) {
            EXPECT_EQ(answer, "hello over tls") << c.url;
            // The head carries the address that answered in the end, not the one requested.
            EXPECT_EQ(heads_.back().url, https_.url("/hello")) << c.url;
        } else {
            ASSERT_FALSE(answer) << c.url;
            EXPECT_EQ(answer.error(), c.failure) << c.url;
        }
    }
    // Not following hands the redirect itself back, so nothing outside the list is asked.
    EXPECT_EQ(fetch(https_.url("/to-outside"), false), "moved");
    EXPECT_EQ(heads_.back().status, 302);
    EXPECT_EQ(heads_.back().status_text, "Found");
}

TEST_F(HttpFetch, ARedirectedPostTurnsIntoAGetUnlessTheStatusKeepsTheMethod) {
    // After 301, 302 and 303 the answer is "GET " with nothing behind it, so the body is dropped
    // along with the method. 307 and 308 repeat both.
    const std::vector<std::pair<int, std::string>> cases = {
        {301, "GET "}, {302, "GET "}, {303, "GET "}, {307, "POST data"}, {308, "POST data"}};
    for (const auto& [status, answer] : cases) {
        FetchRequest request;
        request.url = https_.url(fmt::format("/post-{}", status));
        request.method = "POST";
        request.body = "data";
        EXPECT_EQ(fetch(std::move(request)), answer) << status;
    }
}

TEST_F(HttpFetch, BadMethodsHeadersAndBodiesAreRefusedBeforeAnythingIsSent) {
    // Calls create and never send, so a refusal found here was made before any connection was
    // needed.
    const auto refusal = [this](std::string method, Headers headers,
                                std::optional<std::string> body = std::nullopt) {
        FetchRequest request;
        request.url = https_.url("/hello");
        request.method = std::move(method);
        request.headers = std::move(headers);
        request.body = std::move(body);
        const auto id = service_.create(std::move(request));
        return id ? std::string("accepted") : id.error();
    };
    EXPECT_EQ(refusal("GET /x", {}), "invalid method: GET /x");
    // A line break in a value would end the header and start a second one. The refusal gives the
    // header's name but not its value.
    EXPECT_EQ(refusal("GET", {{"X-A", "1\r\nX-Injected: 2"}}), "invalid header: X-A");
    EXPECT_EQ(refusal("GET", {{"Bad Name", "1"}}), "invalid header: Bad Name");
    EXPECT_EQ(refusal("HEAD", {}, "x"), "a HEAD request cannot have a body");
    EXPECT_EQ(refusal("GET", {{"Host", "hub.test"}, {"Accept", "application/json"}}), "accepted")
        << "transport headers are dropped, not refused";
}

TEST_F(HttpFetch, StalledAnswerTimesOutAndCancelEndsAWait) {
    // The route sends 8 bytes and then falls silent, so the head arrives normally and the error
    // comes from a later read.
    const auto answer = fetch(https_.url("/stall"));
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(),
                StartsWith("request for url (" + https_.url("/stall") + ") timed out: "));

    // A cancel from another call ends a read that waits for the stalled server.
    FetchRequest request;
    request.url = https_.url("/stall");
    const auto id = service_.create(request);
    ASSERT_TRUE(id);
    ASSERT_TRUE(service_.send(*id));
    // Takes what the server has sent, so that the next read has nothing to return and must wait.
    ASSERT_EQ(service_.read_body(*id)->data, "a little");
    // The pause gives the main thread time to enter the read, and ends long before the stall limit
    // could.
    std::thread canceller([this, rid = *id] {
        std::this_thread::sleep_for(100ms);
        service_.cancel(rid);
    });
    const auto read = service_.read_body(*id);
    // Joined before the ASSERT, which may leave the function: destroying a thread that is still
    // joinable ends the program.
    canceller.join();
    ASSERT_FALSE(read);
    // The cancel's own text, not the stall limit's "timed out": the cancel ended the read. (A
    // bound on the elapsed time said the same and failed on busy machines.)
    EXPECT_EQ(read.error(), "request cancelled");
}

TEST_F(HttpFetch, UntrustedCertificateIsRefused) {
    // Builds a second service with another choice of authority and asks the same server, so the
    // certificate check is the one thing that differs from the fixture's own service.
    const auto refusal = [this](const std::optional<std::filesystem::path>& ca) {
        HttpFetchService strict(options(ca));
        FetchRequest request;
        request.url = https_.url("/hello");
        const auto id = strict.create(request);
        if (!id) return id.error();
        const auto head = strict.send(*id);
        return head ? std::string("trusted") : head.error();
    };
    const auto url = https_.url("/hello");
    EXPECT_THAT(refusal(std::nullopt), StartsWith("certificate of url (" + url + ") not trusted: "))
        << "the system's authorities";
    // Another run's authority (same name, other key): OpenSSL ends the handshake itself.
    const testing::HttpsFixture other;
    // The other fixture is never started; it only supplies an authority file that did not sign
    // this server's certificate. Either wording is accepted, since the failure can surface as a
    // certificate error or as a failed handshake.
    EXPECT_THAT(refusal(other.ca_file()),
                ::testing::AnyOf(StartsWith("certificate of url (" + url + ") not trusted: "),
                                 StartsWith("secure connection to url (" + url + ") failed: ")));
}

}  // namespace
}  // namespace quorvanta::bridge::page_services
