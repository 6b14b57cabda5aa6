// Lookups in service replies, and the escape and unescape of JSON strings.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "runtime/json_access.h"

namespace {

std::string escaped(const std::string &text) {
    std::vector<char> out(json_escaped_length(text.c_str()) + 1);
    EXPECT_EQ(json_escape(text.c_str(), out.data(), out.size()), 0);
    return out.data();
}

std::string unescaped(const std::string &text) {
    std::vector<char> out(text.size() + 1);
    EXPECT_EQ(json_unescape(text.c_str(), out.data()), text.size());
    return out.data();
}

TEST(JsonAccessTest, LookupsByKey) {
    char out[512] = "unchanged";
    EXPECT_EQ(json_find_string("{\"message\": \"x\"}", "message", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "x");
    // A number under the key counts as no string.
    strcpy(out, "unchanged");
    EXPECT_EQ(json_find_string("{\"message\": 5}", "message", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "unchanged");
    // The first string token equal to the key wins, values included.
    int value = 0;
    EXPECT_EQ(json_find_int("{\"state\": \"queueIndex\", \"queueIndex\": 2}", "queueIndex", &value), 0);
    EXPECT_EQ(value, 0);  // atoi of the token after the value: the key text
    EXPECT_EQ(json_find_int("{\"queueIndex\": 2}", "queueIndex", &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(json_get_int("{\"a\": 1}", "queueIndex", &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(json_get_int("not json {", "queueIndex", &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(json_find_int("{\"a\": ", "a", &value), KSM_ERROR_DATA_NOT_AVAILABLE);

    std::string long_id(600, 'j');
    std::string reply = "{\"jobId\": \"" + long_id + "\"}";
    EXPECT_EQ(json_get_string(reply.c_str(), "jobId", out), KSM_ERROR_CSWORKER);
    EXPECT_EQ(json_find_string(reply.c_str(), "jobId", out, sizeof(out)), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(std::string(out), long_id.substr(0, 511));
    EXPECT_EQ(json_get_string("{\"jobId\": \"j1\"}", "jobId", out), 0);
    EXPECT_STREQ(out, "j1");
    EXPECT_EQ(json_get_string("<html>", "jobId", out), 0);
    EXPECT_STREQ(out, "");
    // A buffer smaller than 512 bytes is never written past its capacity.
    std::vector<char> small(8, 'z');
    EXPECT_EQ(json_find_string(reply.c_str(), "jobId", small.data(), small.size()),
              KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(std::string(small.data()), long_id.substr(0, 7));
}

TEST(JsonAccessTest, NumbersPastTheIntRangeAreClampedToIt) {
    struct Case {
        const char *text;
        int value;
    };
    const Case cases[] = {
        {"{\"a\": 4294967298}", INT_MAX},
        {"{\"a\": 99999999999999999999999999999999999999999}", INT_MAX},
        {"{\"a\": -4294967298}", INT_MIN},
        {"{\"a\": 2147483647}", INT_MAX},
        {"{\"a\": -17}", -17},
        {"{\"a\": 12.9}", 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int value = 0;
        ASSERT_EQ(json_find_int(c.text, "a", &value), 0);
        EXPECT_EQ(value, c.value);
    }
}

// Closing n nested arrays costs the tokenizer n^2 / 2 steps: a text nested
// past the depth any reply has is refused before it is tokenized.
TEST(JsonAccessTest, TextsNestedTooDeeplyAreRefused) {
    auto nested = [](int depth) {
        return "{\"a\": 7, \"b\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    int value = 0;
    EXPECT_EQ(json_find_int(nested(100).c_str(), "a", &value), 0);
    EXPECT_EQ(value, 7);
    value = 0;
    EXPECT_EQ(json_find_int(nested(200000).c_str(), "a", &value), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(value, 0);
    // Brackets inside strings do not count.
    std::string quoted = "{\"a\": 7, \"b\": \"" + std::string(200000, '[') + "\\\"\"}";
    EXPECT_EQ(json_find_int(quoted.c_str(), "a", &value), 0);
    EXPECT_EQ(value, 7);
}

TEST(JsonAccessTest, EscapeWritesValidJsonAndUnescapeGivesTheTextBack) {
    EXPECT_EQ(escaped("a\tb\"c"), "a\\tb\\\"c");
    EXPECT_EQ(escaped("\x01"), "\\u0001");
    EXPECT_EQ(escaped("back\\slash\r\n\b\f"), "back\\\\slash\\r\\n\\b\\f");
    EXPECT_EQ(escaped("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 unchanged
    // A text that tries to close the string and add a member stays one value.
    std::string app = std::string("\", \"x\": 1") + "\x1f" + "end";
    std::string body = "{\"appName\": \"" + escaped(app) + "\"}";
    int count = 0;
    JsonToken tokens[8];
    ASSERT_EQ(json_tokenize(nullptr, body.c_str(), body.size(), tokens, 8, &count), 0) << body;
    ASSERT_EQ(count, 3);
    EXPECT_EQ(tokens[0].size, 1);
    char out[512];
    ASSERT_EQ(json_get_string(body.c_str(), "appName", out), 0);
    EXPECT_EQ(unescaped(out), app);

    for (const std::string &text : {std::string("plain"), std::string("q\"b\\t\t\x02\x7f"),
                                   std::string("\xe2\x82\xac and \xf0\x9f\x98\x80")})
        EXPECT_EQ(unescaped(escaped(text)), text);
    EXPECT_EQ(unescaped("\\u00e9\\ud83d\\ude00\\/"), "\xc3\xa9\xf0\x9f\x98\x80/");
    // Escapes of zero, lone surrogates and unknown letters stay as written.
    EXPECT_EQ(unescaped("\\u0000 \\ud800 \\q \\"), "\\u0000 \\ud800 \\q \\");

    char small[6];
    EXPECT_EQ(json_escape("abc\x01", small, sizeof(small)), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(small, "abc");
}

}  // namespace
