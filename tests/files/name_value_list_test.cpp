// The line reader and the list readers shared by the name-value data files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/data_file_fixture.h"
#include "files/name_value_list.h"
#include "runtime/errors.h"

namespace {

// These tests feed short texts to the line reader and the list readers and compare tokens, return
// codes, messages and model attributes with exact expectations. One ListLine is made per test from
// the model's env. input() writes a text to list.txt and opens it, then list_read_line or a list
// reader moves through that stream while the tokens and the line number stay in the shared
// ListLine. The list readers stop at a section line and leave it there, so a test can look at it
// afterwards.
class NameValueListTest : public DataFileTest {
public:
    void SetUp() override {
        DataFileTest::SetUp();
        line = list_line_new(model->env);
        ASSERT_NE(line, nullptr);
    }

    void TearDown() override {
        if (file != nullptr) fclose(file);
        // The line came from model->env and is given back to it, so this has to run before the
        // base class tears its part down.
        env_free(model->env, line);
        DataFileTest::TearDown();
    }

    // Opens text as the input of the next reads.
    void input(const std::string &text) {
        // A test may call input() several times, so the stream of the previous text is closed
        // before its pointer is overwritten.
        if (file != nullptr) fclose(file);
        file = fopen(put("list.txt", text).c_str(), "r");
        ASSERT_NE(file, nullptr);
        // The ListLine outlives the file, so without this reset the messages of a second text
        // would go on counting from the first one.
        line->line_number = 0;
    }

    // A count of 0 (nothing on the line) and of -1 (end of file) both give an empty vector, so
    // tests that must tell them apart look at token_count.
    std::vector<std::string> tokens() const {
        std::vector<std::string> out;
        for (int k = 0; k < line->token_count; k++) out.emplace_back(line->tokens[k]);
        return out;
    }

    // A null value comes back as "", so an element without a tag and one with an empty tag look
    // the same here.
    std::string tag(const char *attr, int element) {
        char *value = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(model, attr, element, &value), 0);
        return value != nullptr ? value : "";
    }

    ListLine *line = nullptr;
    FILE *file = nullptr;
};

TEST_F(NameValueListTest, SplitsLinesIntoTokens) {
    input("  a\tb  c \n# note\n\n   # not a comment\r\nx y z w\n");
    Env *env = model->env;
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    EXPECT_EQ(tokens(), (std::vector<std::string>{"a", "b", "c"}));
    // A '#' in the first column makes the line a comment. Like the empty line after it, it is
    // returned as a line with 0 tokens, not skipped, so the caller sees both.
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    EXPECT_EQ(line->token_count, 0);
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    EXPECT_EQ(line->token_count, 0);
    // Blanks before '#' make it a token.
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    EXPECT_EQ(tokens(), (std::vector<std::string>{"#", "not", "a", "comment"}));
    // With a limit the last token runs to the end of the line.
    ASSERT_EQ(list_read_line(env, line, file, 2), 0);
    EXPECT_EQ(tokens(), (std::vector<std::string>{"x", "y z w"}));
    // Comments and empty lines count too: five reads, five lines.
    EXPECT_EQ(line->line_number, 5);
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    // The end of the file is a successful read with count -1, which sets it apart from the 0 of an
    // empty line.
    EXPECT_EQ(line->token_count, -1);
}

TEST_F(NameValueListTest, LineLengthLimit) {
    Env *env = model->env;
    // A line together with its newline must stay below 20750: the a's make 20749 and pass, the b's
    // make 20750 and are refused.
    input(std::string(20748, 'a') + "\n" + std::string(20749, 'b') + "\n");
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    ASSERT_EQ(line->token_count, 1);
    EXPECT_EQ(std::string(line->tokens[0]).size(), 20748u);
    EXPECT_EQ(list_read_line(env, line, file, 0), 10012);
    EXPECT_STREQ(message(), "Unable to parse long line (length 20750 > limit 20750) (line 2)");
}

TEST_F(NameValueListTest, TokenCountLimit) {
    Env *env = model->env;
    std::string many;
    for (int k = 0; k < 257; k++) many += "t ";
    input(many + "\n");
    EXPECT_EQ(list_read_line(env, line, file, 0), 10012);
    EXPECT_STREQ(message(), "Unable to parse a line with more than 256 tokens (line 1)");
    // Each token takes two characters, so cutting the text to 512 leaves exactly 256 tokens, the
    // largest count that is accepted.
    many.resize(256 * 2);
    input(many + "\n");
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    EXPECT_EQ(line->token_count, 256);
}

TEST_F(NameValueListTest, NulBytesAndReadFailuresAreErrors) {
    Env *env = model->env;
    // The explicit length keeps the NUL, where a plain C string would end. The 10 bytes are 5 for
    // the first line and then x1, NUL, blank and 2, so the second line has no newline.
    input(std::string("x0 1\nx1\0 2\n", 10));
    ASSERT_EQ(list_read_line(env, line, file, 0), 0);
    EXPECT_EQ(list_read_line(env, line, file, 0), 10012);
    EXPECT_STREQ(message(), "Unable to parse a line holding a NUL byte (line 2)");
    // Reading a folder fails instead of looking like an empty file.
    clear_error(env);
    line->line_number = 0;
    fclose(file);
    // On Linux fopen accepts a folder for reading and the first read fails, which is why the error
    // is expected from list_read_line.
    file = fopen(dir.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(list_read_line(env, line, file, 0), 10012);
    EXPECT_STREQ(message(), "Unable to read line 1: Is a directory");
}

TEST_F(NameValueListTest, FormatErrorShowsWhatTheLineHeld) {
    struct Case {
        const char *text;
        const char *found;
    };
    // Up to four tokens are shown in full. With six, the first four are followed by "...".
    const Case cases[] = {
        {"a\n", "'a'"},
        {"a b c\n", "'a b c'"},
        {"a b c d\n", "'a b c d'"},
        {"a b c d e f\n", "'a b c d ...'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        input(c.text);
        ASSERT_EQ(list_read_line(model->env, line, file, 0), 0);
        EXPECT_EQ(list_format_error(model->env, 10012, line, "[n] [v]"), 10012);
        EXPECT_EQ(std::string(message()),
                  std::string("Expected format '[n] [v]', found ") + c.found + " (line 1)");
    }
    input("");
    ASSERT_EQ(list_read_line(model->env, line, file, 0), 0);
    list_format_error(model->env, 10012, line, "[n] [v]");
    EXPECT_STREQ(message(), "Expected format '[n] [v]', found EOF (line 0)");
    input("\n");
    ASSERT_EQ(list_read_line(model->env, line, file, 0), 0);
    list_format_error(model->env, 10012, line, "[n] [v]");
    EXPECT_STREQ(message(), "Expected format '[n] [v]', found '' (line 1)");
}

TEST_F(NameValueListTest, CollectStopsAtSectionAndKeepsThatLine) {
    input("x0 1\n\nx1 2\nSECTION NEXT one\nx2 3\n");
    char *buffers[3];
    size_t sizes[3];
    int n = 0;
    ASSERT_EQ(list_collect(model, file, line, "Start", LIST_KIND_VAR, "[n] [v]", 2, 0, 1, nullptr,
                           &n, buffers, sizes),
              0);
    EXPECT_EQ(n, 2);
    // Each column is stored as strings back to back, each with its NUL, so the comparison needs
    // explicit lengths: x0 and x1 take 3 bytes each.
    EXPECT_EQ(std::string(buffers[0], 6), std::string("x0\0x1\0", 6));
    // The literal is split because "\02" would be read as a single octal escape.
    EXPECT_EQ(std::string(buffers[1], 4), std::string("1\0" "2\0", 4));
    // The format has two columns, so the third buffer is never allocated.
    EXPECT_EQ(buffers[2], nullptr);
    EXPECT_GE(sizes[0], 100000u);
    // The line that ended the list stays in the ListLine, so the caller can handle the next
    // section without reading again.
    EXPECT_EQ(tokens(), (std::vector<std::string>{"SECTION", "NEXT", "one"}));
    // The buffers belong to the caller, who returns them through env_free.
    for (char *b : buffers) env_free(model->env, b);
}

TEST_F(NameValueListTest, CollectGrowsItsBuffers) {
    std::string text;
    const int entries = 30000;  // about 240 kB of names, past the first buffer size
    for (int k = 0; k < entries; k++)
        text += "name" + std::to_string(k) + " " + std::to_string(k) + "\n";
    input(text);
    char *buffers[3];
    size_t sizes[3];
    int n = 0;
    ASSERT_EQ(list_collect(model, file, line, "Start", LIST_KIND_VAR, "[n] [v]", 2, 0, 0, "nd",
                           &n, buffers, sizes),
              0);
    EXPECT_EQ(n, entries);
    EXPECT_GT(sizes[0], 100000u);
    const char *last = buffers[0];
    // Stepping over 29999 strings lands on name29999 only if growing the buffer kept every earlier
    // byte in place.
    for (int k = 0; k < entries - 1; k++) last += strlen(last) + 1;
    EXPECT_STREQ(last, ("name" + std::to_string(entries - 1)).c_str());
    for (char *b : buffers) env_free(model->env, b);
}

TEST_F(NameValueListTest, CountErrorNamesTheKind) {
    EXPECT_EQ(list_count_error(model, "Start", LIST_KIND_VAR), 10025);
    EXPECT_STREQ(message(),
                 "Number of variables for Start exceeds 2 billion (model has only 4 variables)\n");
    EXPECT_EQ(list_count_error(model, "Lazy", LIST_KIND_CONSTR), 10025);
    EXPECT_STREQ(message(),
                 "Number of linear constraints for Lazy exceeds 2 billion (model has only 5 "
                 "linear constraints)\n");
}

TEST_F(NameValueListTest, TagListsUnquoteTheirTexts) {
    input("c1 \"say \\\"hi\\\" \\\\ now\" trailing\nc3 \"\"\nc0 \"a\\qb\"\nSECTION END\n");
    ASSERT_EQ(list_read_tags(model, file, line, "CTag", LIST_KIND_CONSTR, "[constr_name] [tag]"),
              0)
        << message();
    EXPECT_EQ(tokens(), (std::vector<std::string>{"SECTION", "END"}));
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(tag("CTag", 1), "say \"hi\" \\ now");
    EXPECT_EQ(tag("CTag", 0), "a\\qb");
}

TEST_F(NameValueListTest, TagValuesMustBeQuoted) {
    // The three values have no quotes, a single quote, and an opening quote that is never closed.
    const char *bad[] = {"c1 abc\n", "c1 \"\n", "c1 \"open\n"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        input(text);
        EXPECT_EQ(
            list_read_tags(model, file, line, "CTag", LIST_KIND_CONSTR, "[constr_name] [tag]"),
            10012);
        // Skips "c1 " and leaves out the newline: 3 characters in front and 1 behind make the 4
        // that are subtracted.
        std::string value = std::string(text + 3, strlen(text) - 4);
        EXPECT_EQ(std::string(message()),
                  "Expected format '[constr_name] [tag]', found 'c1 " + value + "'");
    }
}

TEST_F(NameValueListTest, IntListsByConstraintAndIndex) {
    // The names come in no particular order and c9 is not in the model. An unknown name costs a
    // warning, and the call still succeeds.
    input("c4 1\nc2 -1\nc9 1\n");
    ASSERT_EQ(list_read_ints(model, file, line, "Lazy", LIST_KIND_CONSTR, "[constr_name] [int]", 0),
              0)
        << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Filled with -9 so that an element the call did not write would show up.
    std::vector<int> lazy(5, -9);
    ASSERT_EQ(KSMgetintattrarray(model, "Lazy", 0, 5, lazy.data()), 0);
    EXPECT_EQ(lazy, (std::vector<int>{0, 0, -1, 0, 1}));
    EXPECT_EQ(count("Unknown name 'c9' for Lazy - ignored\n"), 1u);
}

TEST_F(NameValueListTest, SosAndGeneralConstraintsAreNamedByIndex) {
    // Starts at 7 so that the -1 must have been written by the call. A name that is not found is
    // no error: the return code stays 0.
    int index = 7;
    ASSERT_EQ(attr_object_index_by_name(model, LIST_KIND_SOS, "0", &index), 0);
    EXPECT_EQ(index, -1);  // no SOS constraint yet
    int type = 1, beg = 0, ind[2] = {0, 1};
    double weight[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const struct {
        const char *text;
        // With one SOS constraint only index 0 exists. The text must be a whole number to its last
        // character, so "0.0" and "0x" do not match.
        int index;
    } cases[] = {{"0", 0}, {"1", -1}, {"-1", -1}, {"0.0", -1}, {"0x", -1}, {"", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(attr_object_index_by_name(model, LIST_KIND_SOS, c.text, &index), 0);
        EXPECT_EQ(index, c.index);
    }
    ASSERT_EQ(attr_object_index_by_name(model, LIST_KIND_VAR, "x3", &index), 0);
    EXPECT_EQ(index, 3);
    ASSERT_EQ(attr_object_index_by_name(model, LIST_KIND_QCONSTR, "q", &index), 0);
    EXPECT_EQ(index, -1);
}

TEST_F(NameValueListTest, SettersWarnAboutValuesThatDoNotRead) {
    const char *names[] = {"x0", "x1"};
    // A value that cannot be read is skipped on its own: x1 still gets its 2.
    const char *values[] = {"oops", "2"};
    ASSERT_EQ(attr_set_dbl_by_names(model, "Start", LIST_KIND_VAR, 2, names, values), 0);
    EXPECT_EQ(count("Warning: Start attribute must be numerical value - ignoring value 'oops' for "
                    "'x0'\n"),
              1u);
    // "1.5" is a number but not an integer, so x0 keeps priority 0 while x1 gets 3.
    const char *ints[] = {"1.5", "3"};
    ASSERT_EQ(attr_set_int_by_names(model, "BranchPriority", LIST_KIND_VAR, 2, names, ints), 0);
    EXPECT_EQ(count("Warning: BranchPriority attribute must be integral - ignoring value '1.5' for "
                    "'x0'\n"),
              1u);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(dbl_array("Start")[1], 2);
    EXPECT_EQ(int_array("BranchPriority"), (std::vector<int>{0, 3, 0, 0}));
    // Start vectors of the LP warm start are replaced as a whole too.
    const char *pstart[] = {"x2"};
    const char *five[] = {"5"};
    EXPECT_EQ(attr_set_dbl_by_names(model, "PStart", LIST_KIND_VAR, 1, pstart, five), 0)
        << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

}  // namespace
