// LineBuffer, file chunks of TextStream and KSMloadjson.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/text_stream.h"
#include "kestrum_c.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// Runs the growing text buffer, the chunk stream and the JSON loader against real files. Each test
// gets its own temporary folder and its own quiet environment, which the buffers and streams are
// created from and which holds the message of the last error.
class TextStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_text_stream_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A fatal failure inside the helper would return only from the helper; the wrapper makes
        // it end SetUp too.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
    }
    void TearDown() override {
        KSMfreeenv(env_);
        fs::remove_all(dir_);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // Writes the string by its length and in binary mode, so zero bytes and line ends reach the
    // file as given. The temporary stream closes at the end of the statement, so the file is
    // complete on return.
    void write_raw(const std::string &name, const std::string &bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    fs::path dir_;
    KSMenv *env_ = nullptr;
};

TEST_F(TextStreamTest, LineBufferGrowsAndKeepsText) {
    LineBuffer *buffer = nullptr;
    ASSERT_EQ(line_buffer_new(env_, &buffer), 0);
    EXPECT_STREQ(line_buffer_text(buffer), "");

    std::string expected;
    // Many small appends make the buffer grow in steps. They come to 31889 characters, so the
    // single piece of 40000 that follows is larger than all of them together.
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(line_buffer_printf(buffer, "%sitem %d,", i == 0 ? "" : " ", i), 0);
        expected += (i == 0 ? "" : " ") + std::string("item ") + std::to_string(i) + ",";
    }
    // One piece larger than everything before it in a single call.
    std::string big(40000, 'z');
    ASSERT_EQ(line_buffer_printf(buffer, "%s", big.c_str()), 0);
    expected += big;
    EXPECT_GT(buffer->capacity, buffer->used);
    // Compared as a whole without printing 70 kB on a failure.
    EXPECT_TRUE(std::string(line_buffer_text(buffer)) == expected);
    EXPECT_EQ(buffer->used, static_cast<int64_t>(expected.size()));
    // One byte of the capacity is kept for the terminating zero, so used and remaining add up to
    // the capacity less one.
    EXPECT_EQ(buffer->remaining, buffer->capacity - 1 - buffer->used);

    // A reset empties the text and makes the full capacity available again; the next print starts
    // at the beginning.
    line_buffer_reset(buffer);
    EXPECT_STREQ(line_buffer_text(buffer), "");
    EXPECT_EQ(buffer->remaining, buffer->capacity - 1);
    ASSERT_EQ(line_buffer_printf(buffer, "%d", 7), 0);
    EXPECT_STREQ(line_buffer_text(buffer), "7");

    ASSERT_EQ(line_buffer_free(&buffer), 0);
    EXPECT_EQ(buffer, nullptr);
    // The first free set the pointer to null, and freeing again through it succeeds without doing
    // anything.
    EXPECT_EQ(line_buffer_free(&buffer), 0);
}

TEST_F(TextStreamTest, LineBufferEscapesJsonStrings) {
    LineBuffer *buffer = nullptr;
    ASSERT_EQ(line_buffer_new(env_, &buffer), 0);
    ASSERT_EQ(line_buffer_put_escaped(buffer, "a\"b\\c\bd\te\nf\fg\rh\x01i"), 0);
    EXPECT_STREQ(line_buffer_text(buffer), "a\\\"b\\\\c\\bd\\te\\nf\\fg\\rh\\u0001i");
    // Longer than the scratch area of the escape.
    line_buffer_reset(buffer);
    std::string quotes(30000, '"');
    ASSERT_EQ(line_buffer_put_escaped(buffer, quotes.c_str()), 0);
    // Each quote turns into two characters, so 30000 of them fill 60000.
    EXPECT_EQ(buffer->used, 60000);
    line_buffer_free(&buffer);
}

TEST_F(TextStreamTest, NewRefusesMissingArguments) {
    LineBuffer *buffer = nullptr;
    EXPECT_EQ(line_buffer_new(nullptr, &buffer), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(line_buffer_new(env_, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    TextStream *stream = nullptr;
    EXPECT_EQ(text_stream_new(nullptr, &stream), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(text_stream_new(env_, nullptr), KSM_ERROR_INVALID_ARGUMENT);
}

// A stream that is not active gives an empty chunk and success, so a caller sees an end and not an
// error. Setting the state by hand, with no source behind it, must be refused.
TEST_F(TextStreamTest, StreamStates) {
    TextStream *stream = nullptr;
    ASSERT_EQ(text_stream_new(env_, &stream), 0);
    const char *chunk = nullptr;
    // Not active yet: no chunk.
    EXPECT_EQ(text_stream_next(stream, &chunk), 0);
    EXPECT_STREQ(chunk, "");
    stream->state = TEXT_STREAM_ACTIVE;
    EXPECT_EQ(text_stream_next(stream, &chunk), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env_), "Not initialized stream");
    ASSERT_EQ(text_stream_free(&stream), 0);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(TextStreamTest, LoadJsonReadsWholeFiles) {
    std::string big;
    // The text is longer than three initial buffers, so the loader cannot take it in without
    // growing its buffer.
    for (int i = 0; big.size() < 3 * LINE_BUFFER_INITIAL + 100; i++) {
        big += "{ \"x\": " + std::to_string(i) + " }\n";
    }
    write_raw("big.json", big);
    write_raw("empty.json", "");
    {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        // The open call reports in kind how the file was opened, and the close call needs that
        // value to finish the file properly.
        FILE *file = file_open_maybe_compressed(path("big.json.gz").c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        fputs(big.c_str(), file);
        ASSERT_EQ(file_close_maybe_compressed(file, kind), 0);
    }
    struct Case {
        const char *name;
        const std::string *expected;
    } cases[] = {{"big.json", &big}, {"big.json.gz", &big}};
    for (const Case &c : cases) {
        char *text = nullptr;
        ASSERT_EQ(KSMloadjson(env_, path(c.name).c_str(), &text), 0) << KSMgeterrormsg(env_);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), *c.expected) << c.name;
        // The caller owns the returned text and releases it with KSMfree.
        KSMfree(text);
    }
    char *text = nullptr;
    ASSERT_EQ(KSMloadjson(env_, path("empty.json").c_str(), &text), 0);
    // An empty file still gives an allocated empty string, not a null pointer, and it has to be
    // freed like any other.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    KSMfree(text);
}

TEST_F(TextStreamTest, LoadJsonFailures) {
    // As a signed char the byte 200 is -56, which widens to ffffffc8, the number in the expected
    // message.
    write_raw("byte200.json", std::string("{ \"a\": 1 }\n") + static_cast<char>(200) + "\n");
    // The length of 5 is given because a string built from the literal alone would stop at the
    // zero byte.
    write_raw("nul.json", std::string("ab\0cd", 5));
    // A folder can be opened for reading but not read, so it gives a different message from a
    // missing file.
    fs::create_directory(dir_ / "folder.json");
    struct Case {
        std::string name;
        int code;
        std::string message;
    } cases[] = {
        {path("byte200.json"), KSM_ERROR_INVALID_ARGUMENT, "File contain invalid character `U+ffffffc8`"},
        {path("nul.json"), KSM_ERROR_INVALID_ARGUMENT, "File contain invalid character `U+0000`"},
        {path("missing.json"), KSM_ERROR_FILE_READ, "Unable to open file " + path("missing.json")},
        {path("folder.json"), KSM_ERROR_FILE_READ,
         "Cannot read file " + path("folder.json") + ": Is a directory"},
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        EXPECT_EQ(KSMloadjson(env_, c.name.c_str(), &text), c.code) << c.name;
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(std::string(KSMgeterrormsg(env_)), c.message);
    }

    // A pointer that already holds a text is left alone.
    char held[] = "kept";
    char *text = held;
    EXPECT_EQ(KSMloadjson(env_, path("byte200.json").c_str(), &text), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(text, held);
    // The file named here also has a bad byte, yet the message is about the pointer: the arguments
    // are checked before the contents.
    EXPECT_STREQ(KSMgeterrormsg(env_), "Expected *buffP = NULL");
    EXPECT_EQ(KSMloadjson(env_, path("x.json").c_str(), nullptr), KSM_ERROR_INVALID_ARGUMENT);
    // Cleared so that the next call is refused for its missing file name and not for the held
    // text.
    text = nullptr;
    EXPECT_EQ(KSMloadjson(env_, nullptr, &text), KSM_ERROR_NULL_ARGUMENT);
    // Without an environment there is nowhere to read a message from, so only the code is checked.
    EXPECT_NE(KSMloadjson(nullptr, path("x.json").c_str(), &text), 0);
}

// A damaged compressed file fails on close: what was read is not handed out.
TEST_F(TextStreamTest, LoadJsonDiscardsTextOfFailedClose) {
    write_raw("bad.json.gz", "this is not gzip data");
    char *text = nullptr;
    EXPECT_NE(KSMloadjson(env_, path("bad.json.gz").c_str(), &text), 0);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
