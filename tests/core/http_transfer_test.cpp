/*
 * Runs HttpTransfer against local http and https servers and checks what reaches the caller: the
 * outcome, the status, and the header lines and body bytes passed to the hooks. Redirects are
 * tried in two ways, followed under the policy's own limit or as checked hops, where a callback
 * judges the next URL first. The other cases end a transfer early and check that each cause gives
 * its own failure value.
 */
#include "core/http_transfer.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/http_fixture.h"
#include "support/https_fixture.h"

namespace quorvanta::core {
namespace {

using namespace std::chrono_literals;

// Holds copies of one transfer's results, so they can be checked after the transfer object is
// gone.
struct Answer {
    TransferOutcome outcome;
    long status = 0;
    std::string body;
    std::string location;
    std::string status_lines;  // the start of each status line handed to the header hook
};

// Runs one request with hooks that accept everything. They write into the local answer by
// reference, which works because perform has finished by the time answer is returned.
Answer get(const std::string& url, TransferPolicy policy) {
    HttpTransfer transfer(std::move(policy));
    Answer answer;
    TransferHooks hooks;
    hooks.on_header = [&answer](std::string_view line) {
        // The prefix is 10 characters long. The match is case-sensitive, and the stored value
        // keeps the line ending that came with the header line.
        if (line.rfind("Location: ", 0) == 0) answer.location = std::string(line.substr(10));
        return true;
    };
    hooks.on_body = [&answer](std::string_view data) {
        answer.body.append(data);
        return true;
    };
    answer.outcome = transfer.perform(url, {}, std::move(hooks));
    answer.status = transfer.status();
    return answer;
}

// An https server whose routes redirect: within itself, and down to plain http.
class RedirectServer : public ::testing::Test {
  protected:
    // The handlers build their redirect targets when a request arrives, so https_.url is not
    // called for them until the server has started.
    void SetUp() override {
        https_.server().Get("/end", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("arrived", "text/plain");
        });
        https_.server().Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(https_.url("/end"));
        });
        https_.server().Get("/down", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(http_.url("/files/x?size=10"));
        });
        https_.start();
    }

    // Names the fixture's own authority; with a default policy the same server is rejected as
    // untrusted.
    TransferPolicy trusting() const {
        TransferPolicy policy;
        policy.ca_file = https_.ca_file();
        return policy;
    }

    testing::HttpFixture http_;
    testing::HttpsFixture https_;
};

TEST_F(RedirectServer, CertificatesAreCheckedAgainstTheNamedAuthorityOnly) {
    const auto trusted = get(https_.url("/end"), trusting());
    EXPECT_TRUE(trusted.outcome.ok()) << trusted.outcome.detail;
    EXPECT_EQ(trusted.body, "arrived");

    // Same server and same route as above, so the missing ca_file is the only difference.
    const auto untrusted = get(https_.url("/end"), {});
    EXPECT_EQ(untrusted.outcome.failure, TransferFailure::Untrusted);
    EXPECT_FALSE(untrusted.outcome.detail.empty());
}

TEST_F(RedirectServer, RedirectsAreAnsweredUnlessFollowingIsAsked) {
    const auto answered = get(https_.url("/hop"), trusting());
    EXPECT_TRUE(answered.outcome.ok()) << answered.outcome.detail;
    EXPECT_EQ(answered.status, 302);
    // Cut at the carriage return, because the stored header value still has its line ending.
    EXPECT_EQ(answered.location.substr(0, answered.location.find('\r')), https_.url("/end"));

    auto follow = trusting();
    follow.follow_redirects = 5;
    const auto followed = get(https_.url("/hop"), follow);
    EXPECT_TRUE(followed.outcome.ok()) << followed.outcome.detail;
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "arrived");
}

TEST_F(RedirectServer, AFollowedRedirectOutsideTheRedirectProtocolsIsRefused) {
    auto follow = trusting();
    follow.follow_redirects = 5;  // redirect_protocols stays "https"
    // The first request is https and passes; the refusal comes at the second hop, and the empty
    // body shows that nothing from the plain server was handed on.
    const auto refused = get(https_.url("/down"), follow);
    EXPECT_FALSE(refused.outcome.ok());
    EXPECT_EQ(refused.body, "");

    follow.redirect_protocols = "http,https";
    const auto allowed = get(https_.url("/down"), follow);
    EXPECT_TRUE(allowed.outcome.ok()) << allowed.outcome.detail;
    EXPECT_EQ(allowed.body, testing::pattern_bytes(10));
}

TEST_F(RedirectServer, CheckedHopsAreJudgedBeforeTheyAreAskedAndOnlyTheLastAnswerIsSeen) {
    const auto first = RequestUrl::parse(https_.url("/hop"));
    ASSERT_TRUE(first) << first.error();
    std::vector<std::string> judged;
    // Starts from /hop with a given hop limit and a judge that gives a fixed reply. The judge
    // appends to the shared list, so URLs pile up over several runs until the list is cleared.
    const auto run = [&](long max_hops, bool allow) {
        HopPolicy hops;
        hops.max_hops = max_hops;
        hops.allowed = [&judged, allow](const RequestUrl& next) {
            judged.push_back(next.text());
            return allow;
        };
        HttpTransfer transfer(trusting());
        Answer answer;
        TransferHooks hooks;
        hooks.on_header = [&answer](std::string_view line) {
            // Twelve characters cover a text such as "HTTP/1.1 200". If the redirect's head were
            // passed on too, the result would read "HTTP/1.1 302HTTP/1.1 200".
            if (line.rfind("HTTP/", 0) == 0) answer.status_lines += line.substr(0, 12);
            return true;
        };
        hooks.on_body = [&answer](std::string_view data) {
            answer.body.append(data);
            return true;
        };
        answer.outcome = transfer.perform(*first, {}, hops, hooks);
        answer.status = transfer.status();
        return answer;
    };

    const auto followed = run(1, true);
    EXPECT_TRUE(followed.outcome.ok()) << followed.outcome.detail;
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.status_lines, "HTTP/1.1 200") << "the redirect's head is not handed on";
    EXPECT_EQ(followed.body, "arrived");
    // The judge sees the redirect target but not the first URL, which the caller chose itself.
    EXPECT_EQ(judged, std::vector<std::string>{https_.url("/end")});

    const auto refused = run(1, false);
    EXPECT_EQ(refused.outcome.failure, TransferFailure::RedirectRefused);
    // On a refusal the detail is the URL that was turned down, not a message.
    EXPECT_EQ(refused.outcome.detail, https_.url("/end"));
    EXPECT_EQ(refused.body, "");

    // The two runs above each left a URL in the list, so it must be emptied before checking that
    // the judge wasn't called.
    judged.clear();
    const auto too_many = run(0, true);
    EXPECT_EQ(too_many.outcome.failure, TransferFailure::TooManyRedirects);
    EXPECT_TRUE(judged.empty()) << "the limit comes before the judge";
}

TEST(HttpTransfer, AFirstRequestOutsideTheProtocolsIsRefused) {
    testing::HttpFixture http;
    TransferPolicy policy;
    policy.protocols = "https";
    const auto refused = get(http.url("/files/x?size=10"), policy);
    EXPECT_FALSE(refused.outcome.ok());
    // Status 0 means no response arrived, as opposed to a server that answered with an error.
    EXPECT_EQ(refused.status, 0);
}

TEST(HttpTransfer, AStalledAnswerEndsByTheLowSpeedLimitOrTheTick) {
    testing::HttpFixture http;
    const auto url = http.url("/stall/x?size=100000");

    TransferPolicy slow;
    slow.low_speed_time = 1s;
    const auto start = std::chrono::steady_clock::now();
    const auto limited = get(url, slow);
    EXPECT_EQ(limited.outcome.failure, TransferFailure::TimedOut);
    // Of the 100000 bytes asked for, 1000 arrive before the stall, and the hook keeps what it was
    // given even though the transfer fails.
    EXPECT_EQ(limited.body.size(), 1000u);
    // Well above the one-second limit, so a slow machine passes while a transfer that hangs does
    // not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

    HttpTransfer transfer(TransferPolicy{});
    TransferHooks hooks;
    int ticks = 0;
    // The first tick returns true (1 < 2) and the second returns false (2 < 2), which ends the
    // transfer as Aborted rather than TimedOut.
    hooks.on_tick = [&ticks](std::uint64_t, std::uint64_t) { return ++ticks < 2; };
    const auto aborted = transfer.perform(url, {}, std::move(hooks));
    EXPECT_EQ(aborted.failure, TransferFailure::Aborted);
}

TEST(HttpTransfer, ABodyHookThatRefusesStopsTheTransfer) {
    testing::HttpFixture http;
    HttpTransfer transfer(TransferPolicy{});
    TransferHooks hooks;
    // Refuses the first piece of body. The head has been read by then, so the status and the
    // content length are still available after the stop.
    hooks.on_body = [](std::string_view) { return false; };
    const auto stopped = transfer.perform(http.url("/files/x?size=200000"), {}, std::move(hooks));
    EXPECT_EQ(stopped.failure, TransferFailure::Stopped);
    EXPECT_EQ(transfer.status(), 200);
    EXPECT_EQ(transfer.content_length(), 200000u);
}

}  // namespace
}  // namespace quorvanta::core
