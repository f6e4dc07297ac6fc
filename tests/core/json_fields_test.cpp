/*
 * Pins down how an object is written as JSON text and how typed values are read back. Reads take a
 * slash-separated path and give an empty optional, not an exception, when the place is missing or
 * holds another kind of value.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

namespace quorvanta::core {
namespace {

TEST(JsonFields, ObjectTextKeepsTheOrderGivenAndReplacesInvalidUtf8) {
    // The byte 0xFF can't occur in UTF-8, so it comes out as EF BF BD, the encoding of U+FFFD, and
    // the text around it is kept.
    EXPECT_EQ(json_object_text({{"pid", std::int64_t{-3}},
                                {"start_time", std::uint64_t{7}},
                                {"executable", std::string("/bin/\xff")},
                                {"ok", true},
                                {"none", nullptr}}),
              "{\"pid\":-3,\"start_time\":7,\"executable\":\"/bin/\xEF\xBF\xBD\",\"ok\":true,"
              "\"none\":null}");
}

TEST(JsonFields, ValuesAreReadOnlyWhenOfTheAskedKind) {
    const auto document = JsonDocument::parse(
        R"({"n":{"big":18446744073709551615,"neg":-2,"frac":2.5,"text":"t"},"list":[{"x":4}]})");
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->is_object());
    EXPECT_EQ(document->unsigned_at("/list/0/x"), 4u);
    // This is 2^64 - 1, which only the unsigned read can hold, just as -2 below suits only the
    // signed one.
    EXPECT_EQ(document->unsigned_at("/n/big"), 18446744073709551615u);
    EXPECT_EQ(document->integer_at("/n/big"), std::nullopt);  // past int64
    EXPECT_EQ(document->integer_at("/n/neg"), -2);
    EXPECT_EQ(document->unsigned_at("/n/neg"), std::nullopt);
    EXPECT_EQ(document->integer_at("/n/frac"), std::nullopt);
    EXPECT_EQ(document->text_at("/n/text"), "t");
    EXPECT_EQ(document->text_at("/n/neg"), std::nullopt);
    EXPECT_EQ(document->unsigned_at("/missing/0"), std::nullopt);
    EXPECT_EQ(document->unsigned_at("no leading slash"), std::nullopt);
    EXPECT_FALSE(JsonDocument::parse("{\"pid\":"));
    // An array parses without error, so a caller that needs an object has to ask for that
    // separately.
    EXPECT_FALSE(JsonDocument::parse("[1]")->is_object());
}

}  // namespace
}  // namespace quorvanta::core
