/*
 * Checks parse_options through a helper that builds an argument vector the way main() receives
 * one.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime.h"

namespace quorvanta::app {
namespace {

// Puts a program name in front, as argv[0]. The pointers are taken only after that insertion,
// which may move the strings, and they stay valid for the call because args is a local copy.
tl::expected<Options, std::string> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvanta");
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (auto& arg : args) argv.push_back(arg.data());
    return parse_options(static_cast<int>(argv.size()), argv.data());
}

// A link opened elsewhere may come with its scheme in any case; each is kept as it came.
TEST(Options, DeepLinksOfAnyCaseAreKeptAndOtherArgumentsRefused) {
    const auto options =
        parse({"--loopback", "quorvanta://models/hf/llm/a/b", "QUORVANTA://models/hf/llm/c/d"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_TRUE(options->loopback);
    EXPECT_THAT(options->deep_links, ::testing::ElementsAre("quorvanta://models/hf/llm/a/b",
                                                            "QUORVANTA://models/hf/llm/c/d"));
    // A scheme with nothing after it, a longer scheme that merely begins with the same letters,
    // and an unknown flag. Each is parsed alone, so the error has to name it.
    for (const auto* bad : {"quorvanta:", "quorvantax://models", "--bogus"}) {
        const auto refused = parse({bad});
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), std::string("unknown argument: ") + bad);
    }
}

}  // namespace
}  // namespace quorvanta::app
