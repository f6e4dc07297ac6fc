/*
 * Runs is_valid_utf8 and utf8_lossy over one table: valid text must come back unchanged, the rest
 * repaired.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace quorvanta::core {
namespace {

TEST(Utf8, OnlyWellFormedTextIsValidAndTheRestIsRepaired) {
    struct Case {
        const char* text;
        bool valid;
        const char* repaired;
    };
    // Each bad byte becomes its own U+FFFD, bytes EF BF BD: the cut-off pair E2 82 gives two, the
    // encoded surrogate ED A0 80 three.
    const Case cases[] = {
        {"ok \xC3\xA9 \xF0\x9F\x98\x80", true, "ok \xC3\xA9 \xF0\x9F\x98\x80"},
        {"bad \xFF!", false, "bad \xEF\xBF\xBD!"},
        {"cut \xE2\x82", false, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", false, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", false, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past max \xF4\x90\x80\x80", false,
         "past max \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(utf8_lossy(c.text), c.repaired) << c.text;
    }
}

}  // namespace
}  // namespace quorvanta::core
