#include "core/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvanta::core {
namespace {

// The direct string writer must agree with the JSON library's dump on every kind of text.
TEST(JsonText, AppendedStringsAreWhatTheDumpWrites) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls += c;
    const std::string cases[] = {
        "",
        "plain title",
        R"(say "hi" \ back/slash)",
        controls + "\x7F end",
        std::string("nul \0 inside", 12),
        "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8",
        "bad \xFF!",
        "cut \xE2\x82",
        "overlong \xC0\xAF and \"quote\"\n",
        "surrogate \xED\xA0\x80",
    };
    for (const auto& text : cases) {
        std::string out = "[";
        append_json_string(out, text);
        EXPECT_EQ(out, "[" + dump_json(nlohmann::json(text))) << text;
    }
}

}  // namespace
}  // namespace quorvanta::core
