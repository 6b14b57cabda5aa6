// The MPS reader: the line, word and number readers, small hand-made files
// for every section read into models (or into the parse result where the
// model cannot hold the content yet), and every reader error and warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/child_deadline.h"
#include "files/damaged_compressed.h"
#include "files/file_formats.h"
#include "files/mps_format.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "runtime/env.h"
#include "runtime/row_store.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// ---- Numbers, words and lines ----

TEST(MpsNumberTest, WholeFieldMustBeANumber) {
    // Each row gives a text, the return code expected for it (0 accepted, 1 refused) and the
    // number it stands for. The value of a refused row is a filler, as the loop compares values
    // only where the result is 0.
    struct Case {
        const char *text;
        int result;
        double value;
    };
    // The accepted rows include hexadecimal words: 0x and up to 16 digits give the bits of a
    // double, so 0x3ff0000000000000 is 1.0 and 0x4000000000000000 is 2.0. A number too small for a
    // double, 1e-400, is accepted as 0. The refused rows hold text before, inside or after the
    // number, or none at all.
    const Case cases[] = {
        {"1", 0, 1.0},
        {"-2.5", 0, -2.5},
        {".5", 0, 0.5},
        {"1e+30", 0, 1e30},
        {"+0", 0, 0.0},
        {"-0.0", 0, 0.0},
        {"0e10", 0, 0.0},
        {"1e-400", 0, 0.0},
        {"0x3ff0000000000000", 0, 1.0},
        {"0x4000000000000000", 0, 2.0},
        {"0x0", 0, 0.0},
        {"abc", 1, 0.0},
        {"x", 1, 0.0},
        {"1,5", 1, 0.0},
        {"0,0", 1, 0.0},
        {"0.0.0", 1, 0.0},
        {"1e5e3", 1, 0.0},
        {"12abc", 1, 0.0},
        {"", 1, 0.0},
        {" 1", 1, 0.0},
        {"0x", 1, 0.0},
        {"0x10000000000000000", 1, 0.0},  // 17 digits
        {"0x3ffg", 1, 0.0},
    };
    for (const Case &c : cases) {
        // No accepted row expects -7, so a parser that returned 0 without storing a number would
        // fail the comparison below.
        double v = -7;
        EXPECT_EQ(mps_parse_number(c.text, &v), c.result) << c.text;
        // The comparison is exact, without a tolerance. It does not tell -0.0 from 0.0, as the two
        // compare equal.
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The number reader itself lets infinity through, so the section readers have to refuse it
    // where a coefficient must be finite. The Errors test below does this with 1e400 and -1e999 in
    // COLUMNS and with inf in a BILINEAR section.
    double v;
    EXPECT_EQ(mps_parse_number("inf", &v), 0);
    EXPECT_TRUE(std::isinf(v));
    EXPECT_EQ(mps_parse_number("nan", &v), 0);  // callers refuse NaN
    EXPECT_TRUE(std::isnan(v));
}

TEST(MpsWordsTest, SplitsAndRefusesOverlongWords) {
    char words[3][MPS_WORD_BUFFER];
    // The result counts all words of the line, not the words stored: the line has four, the array
    // holds three, and the call returns 4 while d is dropped. Callers can thus tell a line with
    // too many words from one that fits.
    EXPECT_EQ(mps_split_words(" a\tbb  ccc d", words, 3), 4);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "bb");
    EXPECT_STREQ(words[2], "ccc");
    EXPECT_EQ(mps_split_words("   ", words, 3), 0);
    // A line of blanks also empties the first buffer. Without that the word a of the call above
    // would still stand there and could be taken for a word of this line.
    EXPECT_STREQ(words[0], "");
    // A word of exactly MPS_MAX_WORD characters is the longest accepted. With one character more
    // the whole call returns -1 in place of a count.
    std::string longest(MPS_MAX_WORD, 'x');
    EXPECT_EQ(mps_split_words((" " + longest + " y").c_str(), words, 3), 2);
    EXPECT_EQ(std::string(words[0]), longest);
    EXPECT_EQ(mps_split_words((" " + longest + "x y").c_str(), words, 3), -1);
    // A long word beyond the words kept does not matter.
    EXPECT_EQ(mps_split_words((" a " + longest + "xx").c_str(), words, 1), 2);
}

TEST(MpsNameIndexTest, FindsTheFirstOfEqualNamesInEveryTableSize) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    std::vector<std::string> storage;
    // The numbering wraps at 150, so entries 150 to 199 repeat the names n0 to n49. Only the run
    // with all 200 names therefore holds duplicates.
    for (int k = 0; k < 200; k++) storage.push_back("n" + std::to_string(k % 150));
    std::vector<const char *> names;
    // The pointers are taken only after storage has got its last name. A later push_back could
    // move the strings and leave the pointers dangling.
    for (const std::string &n : storage) names.push_back(n.c_str());
    // Count 0 builds an index over nothing, in which the lookup of an absent name must still end
    // with -1. The other counts go from a single name to a table with duplicates.
    for (int count : {0, 1, 2, 200}) {
        MpsNameIndex index{};
        ASSERT_EQ(mps_name_index_build(reinterpret_cast<Env *>(env), &index, names.data(), count), 0);
        // Entry 160, for example, is named n10, and the lookup must give 10, the first place of
        // that name. The index is handed the names again at each lookup, so they must be the array
        // it was built from.
        for (int k = 0; k < count; k++)
            EXPECT_EQ(mps_name_index_find(&index, names.data(), names[size_t(k)]), k < 150 ? k : k - 150);
        EXPECT_EQ(mps_name_index_find(&index, names.data(), "absent"), -1);
        mps_name_index_free(reinterpret_cast<Env *>(env), &index);
    }
    KSMfreeenv(env);
}

// Gives each test a folder of its own under /tmp and removes it with its contents afterwards, so
// that tests running side by side do not meet in files of the same name.
class MpsTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated letters over the six X, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_mps_reader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Puts the text into a file of the test's folder and returns its path. A second call with the
    // same name replaces the file. The stream is closed when the method returns, so the reader
    // finds the whole text on disk.
    std::string write(const std::string &text, const std::string &name = "model.mps") {
        std::string path = (dir_ / name).string();
        // Binary mode keeps the bytes as given. The tests write carriage returns, zero bytes and
        // compressed data through here.
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path;
    }
    fs::path dir_;
};

using MpsLineTest = MpsTempDir;

TEST_F(MpsLineTest, SkipsCommentsShortLinesAndSplitsLongOnes) {
    // The long line is made to overflow the line buffer once: 2500 characters come back as pieces
    // of 1999 and 501.
    std::string longline(2500, 'a');
    std::string path =
        write("* comment\n\nx\n   \n  y\t \r\nROWS\n" + longline + "\n" + std::string(1999, 'b') + "\nlast\n");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[MPS_LINE_BUFFER];
    uint64_t n = 0;
    int zero_byte = 0;
    ASSERT_NE(mps_read_line(f, line, &n, &zero_byte), nullptr);
    // Four lines are passed over first: the comment, the empty line, the lone x in the first
    // column and the line of blanks. The tab, blank and carriage return behind y are cut off,
    // while the blanks before it stay, as they mark a data line.
    EXPECT_STREQ(line, "  y");  // one character after blanks is significant
    // Skipped lines count too, so the first line returned is number 5. The error messages quote
    // this number, and it must match the place in the file.
    EXPECT_EQ(n, 5u);
    ASSERT_NE(mps_read_line(f, line, &n, &zero_byte), nullptr);
    EXPECT_STREQ(line, "ROWS");
    ASSERT_NE(mps_read_line(f, line, &n, &zero_byte), nullptr);
    EXPECT_EQ(strlen(line), 1999u);
    EXPECT_EQ(n, 7u);
    ASSERT_NE(mps_read_line(f, line, &n, &zero_byte), nullptr);
    EXPECT_EQ(strlen(line), 501u);
    // The rest of an overlong line is returned as a line of its own and counted as one. The
    // numbers of the lines behind it are therefore one higher than in the file: the 1999 letters b
    // stand on the eighth line and get number 9.
    EXPECT_EQ(n, 8u);
    ASSERT_NE(mps_read_line(f, line, &n, &zero_byte), nullptr);
    EXPECT_EQ(strlen(line), 1999u);  // exactly the buffer: one line
    EXPECT_EQ(n, 9u);
    ASSERT_NE(mps_read_line(f, line, &n, &zero_byte), nullptr);
    EXPECT_STREQ(line, "last");
    // The line before filled the buffer without its line end. Number 10 here shows that the line
    // end left over was not counted as another, empty line.
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(mps_read_line(f, line, &n, &zero_byte), nullptr);
    // The flag reports a zero byte in a line. This file has none, so it must still be 0 after the
    // last read.
    EXPECT_EQ(zero_byte, 0);
    fclose(f);
}

// The return value tells the kind of line: 0 for data, 1 for an error, -1 for an integer marker,
// -2 and -3 for the start of a set of type 1 or 2. For data, count is the number of name and value
// pairs found, from 0 to 2.
TEST(MpsEntryLineTest, FreeFixedAndMarkerLines) {
    char first[MPS_WORD_BUFFER];
    MpsNamePair names;
    double v[2];
    int count = -1;
    EXPECT_EQ(mps_read_entry_line(nullptr, " x c1 2.5", 1, first, &names, v, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(first, "x");
    EXPECT_STREQ(names.first, "c1");
    EXPECT_EQ(v[0], 2.5);
    EXPECT_EQ(mps_read_entry_line(nullptr, " x c1 2.5 c2 -1", 1, first, &names, v, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(names.second, "c2");
    EXPECT_EQ(v[1], -1.0);
    EXPECT_EQ(mps_read_entry_line(nullptr, " x", 1, first, &names, v, &count), 0);
    // A column name alone is a valid line with no pairs. The SOS section uses it: the member b in
    // IntegerAndSosMarkers stands without a weight and gets 0.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mps_read_entry_line(nullptr, " M 'MARKER' 'INTORG'", 1, first, &names, v, &count), -1);
    // INTORG and INTEND both return -1, so the caller has to look at the first name to see whether
    // integer columns begin or end. The marker words are recognised in either case.
    EXPECT_STREQ(names.first, "'INTORG'");
    EXPECT_EQ(mps_read_entry_line(nullptr, " m 'marker' 'intend'", 1, first, &names, v, &count), -1);
    EXPECT_EQ(mps_read_entry_line(nullptr, " S1 SOS 'MARKER' 'SOSORG'", 1, first, &names, v, &count), -2);
    EXPECT_EQ(mps_read_entry_line(nullptr, " s2 SOS 'marker' 'sosorg'", 1, first, &names, v, &count), -3);
    // Fixed columns: names with blanks in columns 5-12 and 15-22.
    //                                     1234567890123456789012345678901234567890123456789012345
    EXPECT_EQ(mps_read_entry_line(nullptr, "    my col    row 1     3.5            row 2     -4", 1, first,
                                  &names, v, &count),
              0);
    // The line splits into eight words, which no free form has, so the fields come from their
    // columns: my col from 5, row 1 from 15, 3.5 from 25, row 2 from 40 and -4 from 50. The blanks
    // inside the names survive.
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(first, "my col");
    EXPECT_STREQ(names.first, "row 1");
    EXPECT_STREQ(names.second, "row 2");
    EXPECT_EQ(v[0], 3.5);
    EXPECT_EQ(v[1], -4.0);
    // Two words go to fixed columns, and a short line is then an error.
    EXPECT_EQ(mps_read_entry_line(nullptr, " x c1", 1, first, &names, v, &count), 1);
    // A value that is not a number.
    EXPECT_EQ(mps_read_entry_line(nullptr, " x c1 1,5", 1, first, &names, v, &count), 1);
}

// The second argument selects the section: the calls here pass 1 for RHS lines, 2 for RANGES lines
// and 3 for BOUNDS lines. In mode 3 the line begins with the bound type, which shifts the set name
// and the column name by one word.
TEST(MpsRhsLineTest, BoundModeReadsFxWithoutValue) {
    MpsNamePair names;
    double v[2];
    int count = 0;
    EXPECT_EQ(mps_read_rhs_line(nullptr, 3, " FX BND X", 1, &names, v, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(names.first, "X");
    // FX may leave out its value, and the variable is then fixed at 0. EveryBoundType checks the
    // same through a whole file, where the column gets the bounds [0, 0].
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(mps_read_rhs_line(nullptr, 3, " fx BND X", 1, &names, v, &count), 0);
    // UP with three words is read in fixed columns and is too short.
    EXPECT_EQ(mps_read_rhs_line(nullptr, 3, " UP BND X", 1, &names, v, &count), 1);
    EXPECT_EQ(mps_read_rhs_line(nullptr, 1, " RHS c1 4 c2 5", 1, &names, v, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(v[1], 5.0);
    EXPECT_EQ(mps_read_rhs_line(nullptr, 1, " RHS c1 abc", 1, &names, v, &count), 1);
}

TEST(MpsRhsLineTest, NamesWithBlanksThatSplitIntoThreeOrFiveWords) {
    // Fixed-format lines whose set and row names hold blanks can split into
    // three or five words whose value words are names; they are read in
    // fixed columns, as any other line that is not free form.
    MpsNamePair names;
    double v[2];
    int count = 0;
    //                                      1234567890123456789012345678901234567890123456789012345
    EXPECT_EQ(mps_read_rhs_line(nullptr, 1, "    RHS 1     AZ 100           2800.", 1, &names, v,
                                &count),
              0);
    // The words are RHS, 1, AZ, 100 and 2800., which in free form would be the set RHS with the
    // pairs 1 = AZ and 100 = 2800. AZ is no number, so the line is read by columns: the name from
    // 15 to 22 and the value from 25 to 36.
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(names.first, "AZ 100");
    EXPECT_EQ(v[0], 2800.0);
    EXPECT_EQ(mps_read_rhs_line(nullptr, 2, "    RNG       A B       -5.5           C D       7", 1,
                                &names, v, &count),
              0);
    // This line has seven words, so only the columns give its two pairs. The second name begins in
    // column 40 and its value in column 50.
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(names.first, "A B");
    EXPECT_STREQ(names.second, "C D");
    EXPECT_EQ(v[0], -5.5);
    EXPECT_EQ(v[1], 7.0);
    EXPECT_EQ(mps_read_rhs_line(nullptr, 3, " UP BND       X Y              4", 1, &names, v,
                                &count),
              0);
    // Here the five words are UP, BND, X, Y and 4. The column name is taken from column 15 on and
    // keeps its blank, so the bound goes to X Y and not to X.
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(names.first, "X Y");
    EXPECT_EQ(v[0], 4.0);
    // A short line that is neither free form nor fixed columns stays an error.
    EXPECT_EQ(mps_read_rhs_line(nullptr, 1, " RHS c1 abc d e", 1, &names, v, &count), 1);
}

// Reads the bounds that need no value, such as FR. A fourth word after the column name is allowed
// and dropped when the line is in free form: FR BND x 1 is about x. That line has only 11
// characters and does not reach column 15.
TEST(MpsBoundNameLineTest, FreeAndFixedForms) {
    MpsNamePair names;
    int count = 0;
    EXPECT_EQ(mps_read_bound_name_line(nullptr, " FR BND x", 1, &names, &count), 0);
    EXPECT_STREQ(names.first, "x");
    EXPECT_EQ(mps_read_bound_name_line(nullptr, " FR BND x 1", 1, &names, &count), 0);
    EXPECT_STREQ(names.first, "x");
    // Two words, 16 characters: the column runs from column 15 to the end.
    EXPECT_EQ(mps_read_bound_name_line(nullptr, " FR BND       xy", 1, &names, &count), 0);
    // The name xy starts exactly at column 15, behind the blanks that pad the set name.
    EXPECT_STREQ(names.first, "xy");
    // Without a column name the line is an error and not a bound on a column with an empty name.
    EXPECT_EQ(mps_read_bound_name_line(nullptr, " FR BND", 1, &names, &count), 1);
}

// ---- Whole files ----

class MpsReaderTest : public MpsTempDir {
  protected:
    // The base class makes the folder first, as the methods below write their files there.
    // Messages are sent to log_ only after the environment has started, so the log holds what the
    // reader says and not what the start may say.
    void SetUp() override {
        MpsTempDir::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
        // The warnings under test come through the log, so output is turned back on here, but kept
        // off the console. The callback data is the address of log_, which lives as long as the
        // fixture.
        env_->pv.OutputFlag = 1;
        env_->pv.LogToConsole = 0;
        env_->callbacks.log_callback = &MpsReaderTest::capture;
        env_->callbacks.log_callback_data = &log_;
    }
    // The order matters: the model and the parse result are released while the environment still
    // exists, as freeing the parse result needs it. The folder goes last.
    void TearDown() override {
        if (model_ != nullptr) KSMfreemodel(model_);
        mps_parse_result_free(env_, &parsed_);
        KSMfreeenv(env_);
        MpsTempDir::TearDown();
    }
    // Appends, because the log arrives in pieces and the tests search the whole text. It is static
    // as the callback is a plain function pointer, and finds the fixture's string through the data
    // pointer.
    static void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

    // Reads a text as a model through the public call and returns its code, so that tests can also
    // expect a failure. The model of an earlier call is freed and the log emptied, so each check
    // concerns the last file only.
    int read(const std::string &text, const std::string &name = "model.mps") {
        if (model_ != nullptr) KSMfreemodel(model_);
        // The pointer is cleared before the read. After a failed read the tests expect it to be
        // null, which would mean nothing if the freed model were still in it.
        model_ = nullptr;
        log_.clear();
        return KSMreadmodel(env_, write(text, name).c_str(), &model_);
    }
    // For files that must be accepted. When one is not, the failure shows the reader's log as well
    // as the error message, as the log usually names the line.
    void read_ok(const std::string &text) {
        ASSERT_EQ(read(text), 0) << log_ << KSMgeterrormsg(env_);
        ASSERT_NE(model_, nullptr);
    }
    // Stops after parsing and leaves the result in parsed_, for checks on what the parser collects
    // before a model is made of it. The last argument is the number used for infinity: a free
    // variable in a scenario gets the lower bound -1e30.
    int parse(const std::string &text) {
        mps_parse_result_free(env_, &parsed_);
        log_.clear();
        return mps_parse_file(env_, write(text).c_str(), &parsed_, 1e30);
    }

    int int_attr(const char *name) {
        int v = -99;
        EXPECT_EQ(KSMgetintattr(model_, name, &v), 0) << name;
        return v;
    }
    // NaN equals nothing, so an attribute that was never stored cannot pass a comparison by
    // chance.
    double dbl_attr(const char *name) {
        double v = NAN;
        EXPECT_EQ(KSMgetdblattr(model_, name, &v), 0) << name;
        return v;
    }
    // The vector has at least one element during the call, so that data() points to real storage
    // even when n is 0. It is cut to n afterwards, and tests can compare it whole with an expected
    // list.
    std::vector<double> dbl_array(const char *name, int n) {
        std::vector<double> v(size_t(n > 0 ? n : 1));
        EXPECT_EQ(KSMgetdblattrarray(model_, name, 0, n, v.data()), 0) << name;
        v.resize(size_t(n));
        return v;
    }
    std::string chars(const char *name, int n) {
        std::string s(size_t(n), ' ');
        EXPECT_EQ(KSMgetcharattrarray(model_, name, 0, n, s.data()), 0) << name;
        return s;
    }
    // An element without a name may come back as a null pointer, which std::string cannot take, so
    // it is turned into an empty string.
    std::string str_element(const char *name, int k) {
        char *v = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(model_, name, k, &v), 0) << name;
        return v != nullptr ? v : "";
    }
    double coeff(int row, int col) {
        double v = NAN;
        EXPECT_EQ(KSMgetcoeff(model_, row, col, &v), 0);
        return v;
    }

    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
    // Starts zeroed, because parse and TearDown free it also when nothing was parsed before.
    MpsParseResult parsed_{};
    // What the library logged since the last call of read or parse.
    std::string log_;
};

// A small LP with an objective constant, one row of each sense and a bound of each common kind.
// Several tests share it, and the test of damaged files looks up the piece "4.0   LIM2" in it, so
// that spacing must stay as it is.
const char *const SMALL_LP =
    "NAME          TESTLP\n"
    "ROWS\n"
    " N  COST\n"
    " L  LIM1\n"
    " G  LIM2\n"
    " E  MYEQN\n"
    "COLUMNS\n"
    "    X1        COST         1.0   LIM1         1.0\n"
    "    X1        LIM2         1.0\n"
    "    X2        COST         2.0   LIM1         1.0\n"
    "    X2        MYEQN       -1.0\n"
    "    X3        COST        -1.0   MYEQN        1.0\n"
    "RHS\n"
    "    RHS       COST        -5.0\n"
    "    RHS       LIM1         4.0   LIM2         1.0\n"
    "    RHS       MYEQN        7.0\n"
    "BOUNDS\n"
    " UP BND       X1           4.0\n"
    " LO BND       X2          -1.0\n"
    " UP BND       X2           1.0\n"
    "ENDATA\n";

TEST_F(MpsReaderTest, ReadsAFixedFormatLp) {
    read_ok(SMALL_LP);
    EXPECT_EQ(int_attr("NumVars"), 3);
    EXPECT_EQ(int_attr("NumConstrs"), 3);
    // The COLUMNS section has eight entries, but the three on COST are objective coefficients,
    // which leaves five.
    EXPECT_EQ(int_attr("NumNZs"), 5);
    EXPECT_EQ(int_attr("ModelSense"), 1);
    // A right-hand side on the objective row is the constant with the opposite sign: -5 in the
    // file means +5 in the model.
    EXPECT_EQ(dbl_attr("ObjCon"), 5.0);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model_, "ModelName", &name), 0);
    EXPECT_STREQ(name, "TESTLP");
    EXPECT_EQ(dbl_array("Obj", 3), (std::vector<double>{1, 2, -1}));
    EXPECT_EQ(dbl_array("RHS", 3), (std::vector<double>{4, 1, 7}));
    EXPECT_EQ(chars("Sense", 3), "<>=");
    EXPECT_EQ(dbl_array("LB", 3), (std::vector<double>{0, -1, 0}));
    // X3 appears in no bound line, so it keeps the default range from 0 to infinity, which the
    // model gives as 1e30.
    EXPECT_EQ(dbl_array("UB", 3), (std::vector<double>{4, 1, 1e30}));
    EXPECT_EQ(coeff(1, 0), 1.0);  // the '>' row keeps the file's sign
    EXPECT_EQ(coeff(2, 1), -1.0);
    EXPECT_EQ(str_element("VarName", 2), "X3");
    EXPECT_EQ(str_element("ConstrName", 2), "MYEQN");
}

TEST_F(MpsReaderTest, FreeFormatAndObjectiveSense) {
    struct Case {
        const char *header;
        int sense;
    };
    // The sense may stand on the header line or on a line of its own, in either case of letters.
    // The row with OBJNAME shows that the line below that header is passed over and does not
    // disturb the sense read before it.
    const Case cases[] = {
        {"OBJSENSE MAX\n", -1},
        {"OBJSENSE\n    maximize\n", -1},
        {"OBJSENSE MIN\n", 1},
        {"OBJSENSE\n MAX\nOBJNAME\n anything here\n", -1},
        {"OBJSENSE SIDEWAYS\n", 1},  // a word that does not begin with MAX leaves the sense
        {"", 1},
    };
    for (const Case &c : cases) {
        read_ok(std::string("NAME free\n") + c.header +
                "ROWS\n N obj\n L c1\nCOLUMNS\n x obj 3 c1 1\n y c1 1\nRHS\n rhs c1 4\nENDATA\n");
        EXPECT_EQ(int_attr("ModelSense"), c.sense) << c.header;
        // The coefficients stay as they are in the file under MAX too. Only ModelSense changes,
        // and nothing is negated. y has no entry on obj and gets 0.
        EXPECT_EQ(dbl_array("Obj", 2), (std::vector<double>{3, 0})) << c.header;
    }
}

TEST_F(MpsReaderTest, RowNamesWithBlanksInShortFixedLines) {
    // A ROWS line of at most 13 characters with the sense in column 2 keeps
    // blanks in the name; the COLUMNS lines refer to it in fixed columns.
    read_ok("NAME\nROWS\n N  obj\n E  R 1\nCOLUMNS\n"
            "    x         R 1          2.0\n"
            "RHS\n    rhs       R 1          3.0\nENDATA\n");
    // Split into words the row line would be E, R and 1, and the row would be called R. The full
    // name must survive here, or the entries for R 1 in COLUMNS and RHS would find no row.
    EXPECT_EQ(str_element("ConstrName", 0), "R 1");
    EXPECT_EQ(coeff(0, 0), 2.0);
    EXPECT_EQ(dbl_array("RHS", 1)[0], 3.0);
}

TEST_F(MpsReaderTest, FixedFormatNamesWithBlanksInEverySection) {
    // Column, set and row names with blanks; some data lines also split
    // into words that read as free form with the wrong names ("UP BND-1 A
    // 22 1 3" as the pairs A = 22 and 1 = 3), and are read in fixed columns.
    read_ok("NAME          BLANKS\n"
            "ROWS\n"
            " N  obj\n"
            " L  R 1\n"
            " G  R 2\n"
            "COLUMNS\n"
            "    A   22 1  obj       -1             R 1       1\n"
            "    A   22 1  R 2       1\n"
            "    B 7       obj       1              R 1       1\n"
            "RHS\n"
            "    RHS 1     R 1       10             R 2       2\n"
            "RANGES\n"
            "    RNG 1     R 1       4\n"
            "BOUNDS\n"
            " UP BND-1     A   22 1  3\n"
            " LO BND-1     B 7       1\n"
            "ENDATA\n");
    // An absent message shows that each name with blanks was found again in the later sections. A
    // name cut at a blank would be reported as not defined.
    EXPECT_EQ(log_.find("not defined"), std::string::npos) << log_;
    // The three blanks inside the name are kept as they are. Squeezing them to one would give a
    // different name.
    EXPECT_EQ(str_element("VarName", 0), "A   22 1");
    EXPECT_EQ(dbl_array("UB", 2)[0], 3.0);
    EXPECT_EQ(dbl_array("LB", 2)[1], 1.0);
    // 6 <= A + B <= 10, A >= 2, A <= 3, B >= 1: min B - A is 0.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "OutputFlag", 0), 0);
    // Solving checks all sections together. A is at most 3, so B - A = (A + B) - 2A is at least 6
    // - 6 = 0, reached at A = 3 and B = 3. A lost range, bound or coefficient would move that
    // value.
    ASSERT_EQ(KSMoptimize(model_), 0);
    double obj = -1.0;
    ASSERT_EQ(KSMgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 0.0, 1e-9);
}

TEST_F(MpsReaderTest, FixedFormatNamesWithBlanksInMarkersBoundsSetsAndScenarios) {
    // Marker lines with a blank in the marker name; entry lines that split
    // into five words that also read as free form ("X 1 2 R1 1" as the
    // pairs 1 = 2 and R1 = 1); bounds without a value whose column name
    // ends in a number ("FR BND-1 AZ 100" is not the column AZ); SOS
    // members, quadratic entries and scenario lines of the same kinds.
    //            1234567890123456789012345678901234567890123456789
    read_ok("NAME          BLANKS\n"
            "ROWS\n"
            " N  obj\n"
            " L  R1\n"
            " L  R 2\n"
            "COLUMNS\n"
            "    MARK 1    'MARKER'                 'INTORG'\n"
            "    A   22 1  R1        1\n"
            "    MARK 2    'MARKER'                 'INTEND'\n"
            "    X 1 2     R1        1\n"
            "    X 1 2     obj       1\n"
            "    AZ 100    obj       -1             R 2       1\n"
            "    Q 1       R 2       1\n"
            "    Z         obj       1\n"
            "RHS\n"
            "    RHS 1     R1        10             R 2       4\n"
            "BOUNDS\n"
            " FR BND-1     AZ 100\n"
            " BV BND-1     Q 1\n"
            " PL BND-1     A   22 1\n"
            "SOS\n"
            " S1 SOS       s1        1\n"
            "    SET 1     AZ 100    2\n"
            "    SET 1     X 1 2     3\n"
            "QUADOBJ\n"
            "    A   22 1  Z         1\n"
            "SCENARIOS 1\n"
            " NAME s\n"
            " COLUMNS\n"
            "    A   22 1  obj       5\n"
            " BOUNDS\n"
            " MI BND-1     X 1 2\n"
            " UP BND-1     Q 1       7\n"
            "ENDATA\n");
    EXPECT_EQ(log_.find("not defined"), std::string::npos) << log_;
    // No marker was reported as wrong either, so MARK 1 and MARK 2 were recognised in spite of the
    // blank in their names.
    EXPECT_EQ(log_.find("marker"), std::string::npos) << log_;
    ASSERT_EQ(int_attr("NumVars"), 5);
    std::vector<std::string> vars;
    for (int j = 0; j < 5; j++) vars.push_back(str_element("VarName", j));
    EXPECT_EQ(vars, (std::vector<std::string>{"A   22 1", "X 1 2", "AZ 100", "Q 1", "Z"}));
    // Only A stands between the markers and is integer. Q 1 becomes binary through its BV bound.
    // The rest are continuous.
    EXPECT_EQ(chars("VType", 5), "ICCBC");
    EXPECT_EQ(dbl_array("LB", 5), (std::vector<double>{0, 0, -1e30, 0, 0}));
    // An integer column without bounds would end at 1, as EveryBoundType shows. The PL line for A
    // lifts that, so its upper bound is infinite. Q 1 gets its 1 from BV.
    EXPECT_EQ(dbl_array("UB", 5), (std::vector<double>{1e30, 1e30, 1e30, 1, 1e30}));
    EXPECT_EQ(coeff(0, 1), 1.0);
    EXPECT_EQ(coeff(1, 2), 1.0);
    int nummembers = 0, types[1], beg[1], ind[2];
    double weight[2];
    ASSERT_EQ(int_attr("NumSOS"), 1);
    ASSERT_EQ(KSMgetsos(model_, &nummembers, types, beg, ind, weight, 0, 1), 0);
    // The members come in the order of the file, not of the columns: AZ 100 is column 2 with
    // weight 2, then X 1 2 is column 1 with weight 3.
    ASSERT_EQ(nummembers, 2);
    EXPECT_EQ(ind[0], 2);
    EXPECT_EQ(weight[0], 2.0);
    EXPECT_EQ(ind[1], 1);
    EXPECT_EQ(weight[1], 3.0);
    int nq = 0, qrow[2], qcol[2];
    double qval[2];
    ASSERT_EQ(KSMgetq(model_, &nq, qrow, qcol, qval), 0);
    ASSERT_EQ(nq, 1);
    // The product may be returned with its two variables in either order, so the smaller and the
    // larger index are compared: A is column 0 and Z is column 4.
    EXPECT_EQ(std::min(qrow[0], qcol[0]), 0);
    EXPECT_EQ(std::max(qrow[0], qcol[0]), 4);
    ASSERT_EQ(int_attr("NumScenarios"), 1);
    // The ScenN attributes show the scenario that the parameter selects, so it is set before they
    // are read. The changes are the objective coefficient 5 of A, the lower bound of X 1 2 and the
    // upper bound 7 of Q 1.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "ScenarioNumber", 0), 0);
    EXPECT_EQ(dbl_array("ScenNObj", 5)[0], 5.0);
    EXPECT_EQ(dbl_array("ScenNLB", 5)[1], -1e30);
    EXPECT_EQ(dbl_array("ScenNUB", 5)[3], 7.0);
}

TEST_F(MpsReaderTest, RangesOnEveryRowSense) {
    struct Case {
        char sense;
        double range;
        double low, high;  // the row's activity range
    };
    // With the right-hand side 10, an L row reaches down by the size of the range and a G row
    // reaches up, whatever its sign. Only for an E row does the sign count: -4 gives 6 to 10 and 4
    // gives 10 to 14. A range of 0 leaves the row at 10.
    const Case cases[] = {
        {'L', -4, 6, 10}, {'L', 4, 6, 10}, {'G', -4, 10, 14}, {'G', 4, 10, 14},
        {'E', -4, 6, 10}, {'E', 4, 10, 14}, {'E', 0, 10, 10},
    };
    for (const Case &c : cases) {
        char text[512];
        snprintf(text, sizeof text,
                 "NAME\nROWS\n N obj\n %c r\nCOLUMNS\n x obj 1 r 1\nRHS\n rhs r 10\nRANGES\n rng r %g\nENDATA\n",
                 c.sense, c.range);
        read_ok(text);
        // A ranged row becomes an equation with an extra column named MPS_Rg and the row's name,
        // so the model has two variables. This holds for the range 0 as well, where the extra
        // column is fixed at 0.
        ASSERT_EQ(int_attr("NumVars"), 2) << text;
        EXPECT_EQ(str_element("VarName", 1), "MPS_Rgr");
        EXPECT_EQ(chars("Sense", 1), "=");
        double b = dbl_array("RHS", 1)[0];
        double s = coeff(0, 1);
        double ub = dbl_array("UB", 2)[1];
        EXPECT_EQ(dbl_array("LB", 2)[1], 0.0);
        // The extra column runs from 0 to the size of the range. The row then reads x + s t = b,
        // which gives x the value b at one end and b - s ub at the other: with b = 10, s = 1 and
        // ub = 4 these are 10 and 6.
        EXPECT_EQ(ub, std::fabs(c.range));
        // x = b - s * t for the range column value t in [0, ub].
        double a = b, z = b - s * ub;
        // Taking the smaller and larger end leaves the sign of s open. The test fixes the range of
        // the row and not the form in which it is stored.
        EXPECT_EQ(std::min(a, z), c.low) << c.sense << " " << c.range;
        EXPECT_EQ(std::max(a, z), c.high) << c.sense << " " << c.range;
    }
}

TEST_F(MpsReaderTest, RangeWarnings) {
    read_ok("NAME\nROWS\n N obj\n L r\nCOLUMNS\n x obj 1 r 1\nRANGES\n"
            " rng r 2\n rng r 3\n rng obj 1\n rng nope 1\nENDATA\n");
    // Only the first line for r adds a column. The repeated one, the one on the objective and the
    // one for an unknown row are reported and skipped, and the file is still read.
    EXPECT_EQ(int_attr("NumVars"), 2);
    EXPECT_NE(log_.find("Warning: duplicate range row r.\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: range row obj for objective isn't supported.\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: range row nope isn't defined in row section.\n"), std::string::npos);
}

TEST_F(MpsReaderTest, EveryBoundType) {
    struct Case {
        bool integer;  // declared between INTORG and INTEND
        const char *bounds;
        double lb, ub;
        char vtype;
    };
    const double inf = 1e30;
    // The default range depends on the type: an integer column without bounds gets [0, 1], but any
    // lower bound lifts its upper end to infinity. A negative UP alone sends the lower bound to
    // minus infinity, while with LO 0 given before it both stay, even as 0 above -3.
    const Case cases[] = {
        {false, "", 0, inf, 'C'},
        {true, "", 0, 1, 'I'},
        {false, " LO BND x 2\n", 2, inf, 'C'},
        {true, " LO BND x 2\n", 2, inf, 'I'},
        {false, " UP BND x 5\n", 0, 5, 'C'},
        {false, " UP BND x -3\n", -inf, -3, 'C'},
        {true, " UP BND x -3\n", -inf, -3, 'I'},
        {false, " LO BND x 0\n UP BND x -3\n", 0, -3, 'C'},
        {false, " FX BND x 7\n", 7, 7, 'C'},
        {false, " FX BND x\n", 0, 0, 'C'},
        {false, " FR BND x\n", -inf, inf, 'C'},
        {false, " MI BND x\n", -inf, inf, 'C'},
        {true, " MI BND x\n", -inf, inf, 'I'},
        {false, " MI BND x\n UP BND x 4\n", -inf, 4, 'C'},
        {false, " UP BND x 9\n PL BND x\n", 0, 9, 'C'},
        {false, " PL BND x\n", 0, inf, 'C'},
        {false, " BV BND x\n", 0, 1, 'B'},
        {false, " LO BND x -5\n UP BND x 7\n BV BND x\n", 0, 1, 'B'},
        {false, " LI BND x 3\n", 3, inf, 'I'},
        {false, " UI BND x 8\n", 0, 8, 'I'},
        {false, " SC BND x 6\n", 0, 6, 'S'},
        {true, " SC BND x 6\n", 0, 6, 'N'},
        {false, " SI BND x 6\n", 0, 6, 'N'},
        {false, " lo bnd x 1.5\n", 1.5, inf, 'C'},
        {false, " UP BND x 1e25\n", 0, inf, 'C'},
        {false, " LO BND x -5e20\n", -inf, inf, 'C'},
        {false, " UP BND x 9.9e19\n", 0, 9.9e19, 'C'},
    };
    for (const Case &c : cases) {
        // One column x in one row, with the bounds of the case. The markers go around it only when
        // the case asks for an integer column, so the same bound line can be tried on both types.
        std::string text = "NAME\nROWS\n N obj\n L r\nCOLUMNS\n";
        if (c.integer) text += " m 'MARKER' 'INTORG'\n";
        text += " x obj 1 r 1\n";
        if (c.integer) text += " m 'MARKER' 'INTEND'\n";
        text += std::string("BOUNDS\n") + c.bounds + "ENDATA\n";
        read_ok(text);
        EXPECT_EQ(dbl_array("LB", 1)[0], c.lb) << c.bounds;
        // Large values become infinity: 1e25 and -5e20 come back as 1e30 and -1e30, while 9.9e19
        // is kept as a number.
        EXPECT_EQ(dbl_array("UB", 1)[0], c.ub) << c.bounds;
        // SC makes the column semicontinuous, S, or semi-integer, N, when it stands between
        // integer markers. SI gives N without markers. BV also resets the bounds, so -5 and 7
        // become 0 and 1.
        EXPECT_EQ(chars("VType", 1)[0], c.vtype) << c.bounds;
    }
}

TEST_F(MpsReaderTest, DuplicateBoundsAndUnknownColumnsWarn) {
    read_ok("NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP BND x 4\n UP BND x 5\n"
            " FX BND x 3\n LO BND y 1\n LO OTHER x 1\nENDATA\n");
    // The first upper bound wins: UP 5 and FX 3 come after UP 4 and are dropped with a warning. FX
    // is dropped as a whole, or the lower bound would be 3. The line of the set OTHER still counts
    // and gives the lower bound 1.
    EXPECT_EQ(dbl_array("UB", 1)[0], 4.0);
    EXPECT_EQ(dbl_array("LB", 1)[0], 1.0);
    EXPECT_NE(log_.find("Warning: duplicate bounds for column x.\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: column name y in bound section not defined\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: found different names for bound vectors (BND and OTHER), names are ignored\n"),
              std::string::npos);
}

// Rows of the same name: every later reference finds the first, so the
// second definition changes the model unseen (it stays an empty row of its
// own); each is reported by name.
TEST_F(MpsReaderTest, DuplicateRowNamesWarn) {
    read_ok("NAME\nROWS\n N obj\n L c\n G c\n E obj\n L d\nCOLUMNS\n x obj 1 c 2\n x d 1\n"
            "RHS\n rhs c 4\nENDATA\n");
    // The four rows are the two named c, the E row obj and d. The N row obj is the objective, so
    // the E row of the same name becomes a constraint, though no entry can reach it.
    EXPECT_EQ(int_attr("NumConstrs"), 4);
    EXPECT_EQ(coeff(0, 0), 2.0);
    EXPECT_EQ(coeff(1, 0), 0.0);
    EXPECT_EQ(dbl_array("RHS", 4), (std::vector<double>{4, 0, 0, 0}));
    EXPECT_NE(log_.find("Warning: duplicate row name c in row section.\n"), std::string::npos)
        << log_;
    EXPECT_NE(log_.find("Warning: duplicate row name obj in row section.\n"), std::string::npos)
        << log_;
    EXPECT_EQ(log_.find("duplicate row name d"), std::string::npos) << log_;
}

TEST_F(MpsReaderTest, WarningsStopAfterTwentyFive) {
    std::string text = "NAME\nROWS\n N obj\nCOLUMNS\n";
    for (int k = 0; k < 26; k++) text += " x nope" + std::to_string(k) + " 1\n";
    text += "BOUNDS\n";
    // The first of these lines sets the upper bound 1, and the 29 after it repeat the bound.
    for (int k = 0; k < 30; k++) text += " UP BND x " + std::to_string(k + 1) + "\n";
    text += "ENDATA\n";
    read_ok(text);
    size_t count = 0;
    for (size_t at = log_.find("Warning: row name"); at != std::string::npos; at = log_.find("Warning: row name", at + 1))
        count++;
    EXPECT_EQ(count, 25u);
    // The limit covers all warnings of a read together. The unknown rows have used it up, so the
    // repeated bounds are not mentioned, but they are still dropped: the upper bound stays 1.
    EXPECT_EQ(log_.find("duplicate bounds"), std::string::npos);
    EXPECT_EQ(dbl_array("UB", 1)[0], 1.0);
}

TEST_F(MpsReaderTest, ColumnSectionEntries) {
    read_ok("NAME\nROWS\n N obj\n L r\n L s\nCOLUMNS\n x obj 1 r 2\n x r 3\n y r 1e-14\n"
            " y obj 1e-14 s 0\n z r 1\n x s 4\nENDATA\n");
    // x interrupted by y and z gives a second column of the same name.
    EXPECT_EQ(int_attr("NumVars"), 4);
    EXPECT_EQ(str_element("VarName", 3), "x");
    // The second entry of x in r, 3, is dropped with a warning and the first, 2, stays. It is
    // neither replaced nor added up.
    EXPECT_EQ(coeff(0, 0), 2.0);
    // An entry of 1e-14 in a constraint is below the limit of 1e-13 and is left out, with one
    // warning. The same number in the objective is kept, as the next check shows.
    EXPECT_EQ(coeff(0, 1), 0.0);
    EXPECT_EQ(dbl_array("Obj", 2)[1], 1e-14);  // objective keeps small values
    EXPECT_EQ(coeff(1, 3), 4.0);
    EXPECT_NE(log_.find("Warning: duplicate nonzeros for column x and row r.\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: mps file contains small (< 1e-13) coefficients, ignored\n"), std::string::npos);
}

TEST_F(MpsReaderTest, RhsEntries) {
    read_ok("NAME\nROWS\n N obj\n L a\n L b\nCOLUMNS\n x a 1 b 1\nRHS\n rhs a 0\n rhs a 5\n"
            " rhs b 2\n rhs b 3\n rhs c 1\n rhs obj 2.5\nENDATA\n");
    // A right-hand side of 0 does not count as given, so the 5 for a is taken after it without a
    // warning. For b the first value, 2, stays and the 3 is reported as a duplicate.
    EXPECT_EQ(dbl_array("RHS", 2), (std::vector<double>{5, 2}));
    EXPECT_EQ(dbl_attr("ObjCon"), -2.5);
    EXPECT_NE(log_.find("Warning: duplicate row b in rhs section.\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: row name c in rhs section not defined.\n"), std::string::npos);
}

TEST_F(MpsReaderTest, SeveralNRowsWithoutPriorities) {
    read_ok("NAME\nROWS\n N obj\n L r\n N other\nCOLUMNS\n x obj 1 r 1\n x other 5\nENDATA\n");
    // Further N rows do not become constraints. The entry of x in other is dropped without a word,
    // as the row is known and merely unused. A warning about an unknown row name would mislead.
    EXPECT_EQ(int_attr("NumConstrs"), 1);
    EXPECT_NE(log_.find("Warning: more than one unconstrained row,\n"
                        "         using the first one as the objective.\n"),
              std::string::npos);
    EXPECT_EQ(log_.find("row name other"), std::string::npos);
}

TEST_F(MpsReaderTest, NoObjectiveRow) {
    ASSERT_EQ(parse("NAME\nROWS\n L r\nCOLUMNS\n x r 1\nENDATA\n"), 0);
    // Row 0 of the parse result belongs to the objective and is filled with a placeholder when the
    // file has none. Constraint r is therefore row 1 there, while in the model it is constraint 0.
    EXPECT_EQ(parsed_.num_objectives, 0);
    EXPECT_STREQ(parsed_.row_name[0], " ");
    EXPECT_EQ(parsed_.row_sense[0], '=');
    EXPECT_EQ(parsed_.col_start[0], 1);
    EXPECT_NE(log_.find("Warning: no linear objective.\n"), std::string::npos);
    read_ok("NAME\nROWS\n L r\nCOLUMNS\n x r 1\nENDATA\n");
    EXPECT_EQ(int_attr("NumConstrs"), 1);
    EXPECT_EQ(dbl_array("Obj", 1)[0], 0.0);
    EXPECT_EQ(coeff(0, 0), 1.0);
}

TEST_F(MpsReaderTest, MultipleObjectives) {
    read_ok("NAME\nROWS\n N o1 2 1.5 0.1 0.01\n L c\n N o2 1 1.0 0.0 0.0\nCOLUMNS\n x o1 1 c 1\n"
            " y o2 3 c 1\nRHS\n rhs o2 4\n rhs c 9\nENDATA\n");
    EXPECT_EQ(int_attr("NumConstrs"), 1);
    EXPECT_EQ(dbl_array("RHS", 1)[0], 9.0);
    // The numbers after an N row are its priority, weight, absolute and relative tolerance. The
    // first N row is objective 0, although its priority need not come first.
    EXPECT_EQ(dbl_array("Obj", 2), (std::vector<double>{1, 0}));  // objective 0 is the model's own
    const ModelData *d = model_->data;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->num_obj, 2);
    EXPECT_EQ(d->objn.priority[0], 2);
    EXPECT_EQ(d->objn.weight[0], 1.5);
    EXPECT_EQ(d->objn.abstol[0], 0.1);
    EXPECT_EQ(d->objn.reltol[0], 0.01);
    EXPECT_EQ(d->objn.priority[1], 1);
    // As for a single objective, the right-hand side 4 of o2 turns into the constant -4.
    EXPECT_EQ(d->objn.con[1], -4.0);
    EXPECT_STREQ(d->objn.name[0], "o1");
    EXPECT_STREQ(d->objn.name[1], "o2");
    // The further objectives keep their coefficients as rows of a sparse store. Row 1 is spread
    // over a zeroed vector to compare it whole: o2 has only the 3 of y.
    std::vector<double> dense(2, 0.0);
    ASSERT_EQ(row_store_scatter_row(reinterpret_cast<Env *>(env_), d->objn.rows, 1, dense.data()),
              0);
    EXPECT_EQ(dense, (std::vector<double>{0, 3}));
}

TEST_F(MpsReaderTest, LazyGroups) {
    read_ok("NAME\nROWS\n N obj\n L a\nLAZYCONS 2\n L b\nLAZYCONS\n L c\nUSERCUTS\n L d\n"
            "COLUMNS\n x a 1 b 1 \n x c 1 d 1\nENDATA\n");
    int lazy[4];
    // Rows of the ROWS section get 0. Those after LAZYCONS get the number behind the word, or 1
    // without a number, and those after USERCUTS get -1.
    ASSERT_EQ(KSMgetintattrarray(model_, "Lazy", 0, 4, lazy), 0);
    EXPECT_EQ(lazy[0], 0);
    EXPECT_EQ(lazy[1], 2);
    EXPECT_EQ(lazy[2], 1);
    EXPECT_EQ(lazy[3], -1);
}

TEST_F(MpsReaderTest, IntegerAndSosMarkers) {
    read_ok("NAME\nROWS\n N obj\n L r\nCOLUMNS\n a obj 1\n M 'MARKER' 'INTORG'\n b r 1\n"
            " M 'MARKER' 'INTEND'\n S2 SOS 'MARKER' 'SOSORG'\n c r 1\n d r 1\n"
            " M 'MARKER' 'SOSEND'\n M 'MARKER' 'BOGUS'\n e r 1\nSOS\n S1 SOS s1 1\n a 5\n"
            " t e 2.5\n b\nENDATA\n");
    // Only b lies between INTORG and INTEND. The BOGUS marker is reported and passed over, so e
    // after it is read as an ordinary continuous column.
    EXPECT_EQ(chars("VType", 5), "CICCC");
    EXPECT_EQ(int_attr("NumSOS"), 2);
    int nummembers = 0;
    int types[2], beg[2], ind[8];
    double weight[8];
    ASSERT_EQ(KSMgetsos(model_, &nummembers, types, beg, ind, weight, 0, 2), 0);
    // Two members come from the markers in COLUMNS and three from the SOS section, and both kinds
    // go into one list, in the order of the file.
    ASSERT_EQ(nummembers, 5);
    EXPECT_EQ(types[0], 2);
    EXPECT_EQ(types[1], 1);
    EXPECT_EQ(ind[0], 2);
    // Markers carry no weights, so c and d get 1 and 2 by their order. In the SOS section the
    // weight is read from the line: 5 for a, 2.5 for e, where t is the set name, and 0 for b,
    // which has none.
    EXPECT_EQ(weight[0], 1.0);
    EXPECT_EQ(weight[1], 2.0);
    EXPECT_EQ(ind[2], 0);
    EXPECT_EQ(weight[2], 5.0);
    EXPECT_EQ(weight[3], 2.5);
    EXPECT_EQ(weight[4], 0.0);
    EXPECT_NE(log_.find("Warning: marker at line 14 is wrong.\n"), std::string::npos);
}

TEST_F(MpsReaderTest, SecondPassKeepsSosSectionSets) {
    // BOUNDS and SOS before RHS: the second pass reads RHS, and the sets
    // read in the first pass stay.
    read_ok("NAME\nROWS\n N obj\n L r\nCOLUMNS\n a r 1\n b r 1\nBOUNDS\n UP BND a 4\n"
            "SETS\n S1 SOS s1\n a 1\n b 2\nRHS\n rhs r 3\nENDATA\n");
    EXPECT_EQ(int_attr("NumSOS"), 1);
    EXPECT_EQ(dbl_array("RHS", 1)[0], 3.0);
    EXPECT_EQ(dbl_array("UB", 1)[0], 4.0);
    // Without any SOS set the same order is an error.
    EXPECT_EQ(read("NAME\nROWS\n N obj\n L r\nCOLUMNS\n a r 1\nBOUNDS\n UP BND a 4\nRHS\n rhs r 3\nENDATA\n"),
              10012);
    EXPECT_NE(log_.find("Error: line 9 not right or no ENDATA.\n"), std::string::npos);
}

TEST_F(MpsReaderTest, QuadraticObjectiveSections) {
    struct Case {
        const char *section;
        std::vector<double> q;  // coefficients of x^2, x y, y^2
    };
    // The objective is x'Qx/2 for the matrix Q the section gives; KSMgetq
    // shows the coefficient of each product x_i x_j.
    const Case cases[] = {
        {"QUADOBJ\n x x 2\n x y 1\n y y 4\n", {1, 1, 2}},
        {"QSECTION\n x x 2\n y x 1\n y y 4\n", {1, 1, 2}},
        {"QMATRIX\n x x 2\n x y 1\n y x 1\n y y 4\n", {1, 1, 2}},
        {"QMATRIX\n x x 2\n x y 1\n y x 1.00000000001\n y y 4\n", {1, 1, 2}},
        {"QCMATRIX obj\n x x 2\n x y 1\n y x 1\n y y 4\n", {1, 1, 2}},
        {"QUADOBJ\n x x 2\n x y 1\n x y 0.5\n y y 4\n", {1, 1.5, 2}},
    };
    for (const Case &c : cases) {
        read_ok(std::string("NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\n") + c.section + "ENDATA\n");
        int n = 0;
        int qrow[4], qcol[4];
        double qval[4];
        ASSERT_EQ(KSMgetq(model_, &n, qrow, qcol, qval), 0);
        ASSERT_EQ(n, 3) << c.section;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(qval[k], c.q[size_t(k)], 1e-9) << c.section << k;
    }
    // Under MAX the quadratic part keeps its sign like the linear one: the entry -2 gives the
    // coefficient -1.
    read_ok("NAME\nOBJSENSE MAX\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x x -2\nENDATA\n");
    int n = 0, qr, qc;
    double qv;
    ASSERT_EQ(KSMgetq(model_, &n, &qr, &qc, &qv), 0);
    EXPECT_EQ(qv, -1.0);
    EXPECT_EQ(dbl_array("Obj", 1)[0], 1.0);
}

TEST_F(MpsReaderTest, SmallQuadraticObjectiveTermsDropped) {
    read_ok("NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\nQUADOBJ\n x x 1e-14\n x y 3\n y y 5\nENDATA\n");
    int n = 0;
    int qrow[4], qcol[4];
    double qval[4];
    ASSERT_EQ(KSMgetq(model_, &n, qrow, qcol, qval), 0);
    // Of the three terms only x y and y y are left. The entry 1e-14 falls under the same limit of
    // 1e-13 as constraint coefficients.
    EXPECT_EQ(n, 2);
    EXPECT_NE(log_.find("Warning: mps file contains small (< 1e-13) quadratic objective coefficients, ignored\n"),
              std::string::npos);
}

TEST_F(MpsReaderTest, EmptyQuadraticSectionWarns) {
    // QUADOBJ has no lines at all, and QCMATRIX c has one whose value is 0. Both count as empty,
    // and the file is accepted with a warning for each that gives the line of its header.
    read_ok("NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\nQUADOBJ\nQCMATRIX c\n x x 0\nENDATA\n");
    EXPECT_NE(log_.find("Warning: Empty quadratic constraint section at line 7 after QUADOBJ\n"), std::string::npos)
        << log_;
    EXPECT_NE(log_.find("Warning: Empty quadratic constraint section at line 8 after QCMATRIX c\n"),
              std::string::npos);
}

TEST_F(MpsReaderTest, QuadraticConstraintSections) {
    read_ok("NAME\nROWS\n N obj\n L q1\n L lin\n G q2\nCOLUMNS\n x obj 1 q1 2\n x lin 1 q2 1\n"
            " y q1 3\nRHS\n rhs q1 10 q2 1\nQUADOBJ\n x x 1\nQCMATRIX q1\n x x 2\n x y 1\n y x 1\n"
            "QSECTION q2\n y y 4\n x y 2\nENDATA\n");
    // Rows with a quadratic part leave the linear constraints, so only lin stays, and its index
    // falls from 1 to 0. Code that goes from file rows to model rows must allow for this shift.
    EXPECT_EQ(int_attr("NumConstrs"), 1);
    EXPECT_EQ(str_element("ConstrName", 0), "lin");
    EXPECT_EQ(int_attr("NumQConstrs"), 2);
    int nl = 0, nq = 0;
    int lind[4], qrow[4], qcol[4];
    double lval[4], qval[4];
    ASSERT_EQ(KSMgetqconstr(model_, 0, &nl, lind, lval, &nq, qrow, qcol, qval), 0);
    // The linear part comes from COLUMNS, x with 2 and y with 3. QCMATRIX is taken without the
    // factor one half, and its entries x y and y x are merged into one term.
    EXPECT_EQ(nl, 2);
    EXPECT_EQ(nq, 2);
    double sum = 0;
    for (int k = 0; k < nq; k++) sum += qval[k];
    EXPECT_NEAR(sum, 4.0, 1e-12);  // 2 x^2 + 2 xy
    ASSERT_EQ(KSMgetqconstr(model_, 1, &nl, lind, lval, &nq, qrow, qcol, qval), 0);
    sum = 0;
    for (int k = 0; k < nq; k++) sum += qval[k];
    EXPECT_NEAR(sum, 4.0, 1e-12);  // half of (4 y^2 / 2 ... ): 2 y^2 + 2 xy
    int n = 0;
    ASSERT_EQ(KSMgetq(model_, &n, qrow, qcol, qval), 0);
    // The QUADOBJ section of the same file goes to the objective and is not mixed with the terms
    // of the two constraints.
    EXPECT_EQ(n, 1);
}

TEST_F(MpsReaderTest, BilinearSection) {
    read_ok("NAME\nROWS\n N obj\n L b\nCOLUMNS\n x obj 1 b 1\n y b 2\nRHS\n rhs b 4\n"
            "BILINEAR b\n x y 3\nENDATA\n");
    // A row with a BILINEAR section is no linear constraint any more, so none is left.
    EXPECT_EQ(int_attr("NumConstrs"), 0);
}

TEST_F(MpsReaderTest, BilinearSectionsBeyondTheRowCount) {
    // Each BILINEAR section takes one row; the term arrays grow as sections
    // come.
    std::string text = "NAME\nROWS\n N obj\n";
    for (int k = 0; k < 40; k++) text += " L b" + std::to_string(k) + "\n";
    text += "COLUMNS\n x obj 1\n y obj 1\n";
    // Section k holds the single term x y with the value k + 1, so a value out of place is
    // noticed.
    for (int k = 0; k < 40; k++) text += "BILINEAR b" + std::to_string(k) + "\n x y " + std::to_string(k + 1) + "\n";
    ASSERT_EQ(parse(text + "ENDATA\n"), 0) << log_;
    EXPECT_EQ(parsed_.num_bilinear, 40);
    EXPECT_EQ(parsed_.bilinear_value[39], 40.0);
    // Rows of the parse result count the objective as row 0, so b39, the fortieth constraint, is
    // row 40.
    EXPECT_EQ(parsed_.bilinear_row[39], 40);
}

TEST_F(MpsReaderTest, IgnoreNamesGivesDefaultNames) {
    ASSERT_EQ(KSMsetintparam(env_, "IgnoreNames", 1), 0);
    read_ok(SMALL_LP);
    // Default names count from 0, so the second variable is C1 and the third constraint R2. The
    // objective row takes no number.
    EXPECT_EQ(str_element("VarName", 1), "C1");
    EXPECT_EQ(str_element("ConstrName", 2), "R2");
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model_, "ModelName", &name), 0);
    EXPECT_STREQ(name, "");
}

TEST_F(MpsReaderTest, IndicatorsBecomeGeneralConstraints) {
    read_ok("NAME\nROWS\n N obj\n L a\nLAZYCONS\n G ind\n L b\nCOLUMNS\n M 'MARKER' 'INTORG'\n z obj 1\n"
            " M 'MARKER' 'INTEND'\n x a 1 ind 2\n y ind -1 b 1\nRHS\n rhs ind 3\nINDICATORS\n"
            " if ind z 1x\nENDATA\n");
    // The row ind moves to the general constraints, which leaves a and b. The lazy value 1 of b
    // must move with it to index 1.
    EXPECT_EQ(int_attr("NumConstrs"), 2);
    EXPECT_EQ(int_attr("NumGenConstrs"), 1);
    int lazy[2];
    ASSERT_EQ(KSMgetintattrarray(model_, "Lazy", 0, 2, lazy), 0);
    EXPECT_EQ(lazy[0], 0);
    EXPECT_EQ(lazy[1], 1);
    EXPECT_NE(log_.find("Warning: indicator constraint ind cannot be lazy (lazyness removed)\n"), std::string::npos);
    int bin = -1, val = -1, n = 0;
    int ind[4];
    double coef[4];
    char sense = 0;
    double rhs = 0;
    // The line is written with a small if and the value word 1x, which is read as 1. The binary z
    // is column 0. The condition keeps the row's own coefficients, sense and right-hand side: 2 x
    // - y >= 3.
    ASSERT_EQ(KSMgetgenconstrIndicator(model_, 0, &bin, &val, &n, ind, coef, &sense, &rhs), 0);
    EXPECT_EQ(bin, 0);
    EXPECT_EQ(val, 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(coef[0], 2.0);
    EXPECT_EQ(coef[1], -1.0);
    EXPECT_EQ(sense, '>');
    EXPECT_EQ(rhs, 3.0);
}

TEST_F(MpsReaderTest, IndicatorLinesSkipped) {
    std::string text = "NAME\nROWS\n N obj\n L a\nCOLUMNS\n z obj 1 a 1\nRANGES\n rng a 2\nINDICATORS\n"
                       " IF obj z 1\n IF a z 1\n";
    // Two warnings are given before these lines, for the objective and for the ranged row, so 25 -
    // 2 = 23 of the thirty are reported.
    for (int k = 0; k < 30; k++) text += " IF nope z 0\n";
    text += "ENDATA\n";
    read_ok(text);
    EXPECT_NE(log_.find("Warning: indicator row obj for objective isn't supported and will be skipped\n"),
              std::string::npos);
    EXPECT_NE(log_.find("Warning: range row as indicator row a not supported and will be skipped\n"),
              std::string::npos);
    size_t count = 0;
    for (size_t at = log_.find("Warning: indicator row nope"); at != std::string::npos;
         at = log_.find("Warning: indicator row nope", at + 1))
        count++;
    EXPECT_EQ(count, 23u);
    // This message comes although the limit is used up. No indicator is left, and the file is
    // still accepted.
    EXPECT_NE(log_.find("Warning: empty indicator section skipped\n"), std::string::npos);
}

TEST_F(MpsReaderTest, GeneralConstraints) {
    read_ok("NAME\nROWS\n N obj\nCOLUMNS\n r obj 1\n x obj 1\n y obj 1\n b obj 1\n c obj 1\nGENCONS\n"
            " MAX gmax\n r\n x\n 3\n y\n 5\n MIN gmin\n r\n x\n 3\n 5\n ABS\n r\n x\n AND gand\n b\n c\n"
            " OR\n b\n NORM 2 gnorm\n r\n x\n y\n NORM INF\n r\n x\n PWL gpwl\n x y\n 0 0\n 1 2\n"
            " POLY gpoly\n OPTIONS 0 0.1 0.01 0 -1\n x y\n 3 2.0\n 1 -1.5\n"
            " POW\n options 0 0.1 0.01 0\n x y\n 2.5\nENDATA\n");
    // The ten are MAX, MIN, ABS, AND, OR, the two norms, PWL, POLY and POW, numbered from 0 in
    // this order. The OR has only its result and is still kept, with a warning that shows its
    // empty name between the angle brackets.
    EXPECT_EQ(int_attr("NumGenConstrs"), 10);
    int res = -1, n = 0;
    int vars[4];
    double c = 0;
    ASSERT_EQ(KSMgetgenconstrMax(model_, 0, &res, &n, vars, &c), 0);
    // The constants among the operands are folded into one: the larger of 3 and 5 for MAX, and the
    // smaller for MIN below. The variables x and y remain as operands.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(c, 5.0);
    ASSERT_EQ(KSMgetgenconstrMin(model_, 1, &res, &n, vars, &c), 0);
    EXPECT_EQ(c, 3.0);
    ASSERT_EQ(KSMgetgenconstrNorm(model_, 6, &res, &n, vars, &c), 0);
    // The infinity norm is reported as degree 1e100.
    EXPECT_EQ(c, 1e100);
    int xv, yv, plen = 0;
    double coefs[8];
    ASSERT_EQ(KSMgetgenconstrPoly(model_, 8, &xv, &yv, &plen, coefs), 0);
    // The file lists only powers that occur, 3 and 1. The model holds a coefficient for each power
    // from the highest down to the constant: 2 x^3 + 0 x^2 - 1.5 x + 0.
    ASSERT_EQ(plen, 4);
    EXPECT_EQ(coefs[0], 2.0);
    EXPECT_EQ(coefs[1], 0.0);
    EXPECT_EQ(coefs[2], -1.5);
    EXPECT_EQ(coefs[3], 0.0);
    EXPECT_NE(log_.find("Warning: general constraint <> has nothing but a resultant variable\n"), std::string::npos);
}

TEST_F(MpsReaderTest, NormOfUnsupportedDegreeFails) {
    // The line is well formed, but the degree 3 is not supported, so the read fails as a whole and
    // no model is left behind.
    EXPECT_NE(read("NAME\nROWS\n N obj\nCOLUMNS\n r obj 1\n x obj 1\nGENCONS\n NORM 3\n r\n x\nENDATA\n"), 0);
    EXPECT_NE(std::string(KSMgeterrormsg(env_)).find("Only 0, 1, 2, and INF norms supported"), std::string::npos);
    EXPECT_EQ(model_, nullptr);
}

TEST_F(MpsReaderTest, PiecewiseAndNonlinearSectionsParsed) {
    // What the parser collects of PWLOBJ, NLOBJ and NLCONS.
    ASSERT_EQ(parse("NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n y c 1\nPWLOBJ\n x 0 0\n x 1 2\n y 0 1\n"
                    "NLOBJ\n  SIN -1 -1\n  VARIABLE x 0\nNLCONS\n nc1 L 4\n  SQUARE -1 -1\n  VARIABLE y 0\n"
                    " nc2 e 1\n  VARIABLE x -1\nENDATA\n"),
              0)
        << log_;
    // The points of all variables lie in one list, with a count and a start for each: x has points
    // 0 and 1, and y begins at 2.
    EXPECT_EQ(parsed_.num_pwl_points, 3);
    EXPECT_EQ(parsed_.pwl_count[0], 2);
    EXPECT_EQ(parsed_.pwl_start[1], 2);
    EXPECT_EQ(parsed_.pwl_y[1], 2.0);
    EXPECT_EQ(parsed_.nlobj_nodes, 2);
    // Each expression line gives an operation, its data and the index of its parent, with -1 for
    // the root. SIN has the code 9. For VARIABLE the data is the column index, so x gives 0.
    EXPECT_EQ(parsed_.nlobj_opcode[0], 9);
    EXPECT_EQ(parsed_.nlobj_data[1], 0.0);
    ASSERT_EQ(parsed_.num_nlcons, 2);
    EXPECT_STREQ(parsed_.nlcons_name[1], "nc2");
    EXPECT_EQ(parsed_.nlcons_sense[0], '<');
    EXPECT_EQ(parsed_.nlcons_sense[1], '=');
    // The nodes of all nonlinear constraints also share one list: nc1 takes nodes 0 and 1, so nc2
    // starts at 2. Parents are counted within each expression. Senses are read in either case and
    // stored as signs, so L gives '<' and e gives '='.
    EXPECT_EQ(parsed_.nlcons_start[1], 2);
    EXPECT_EQ(parsed_.nlcons_data[2], 0.0);
}

TEST_F(MpsReaderTest, PiecewiseLinearAndNonlinearContent) {
    read_ok("NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n y c 1\nPWLOBJ\n x 0 0\n x 1 2\n"
            "NLOBJ\n  SIN -1 -1\n  VARIABLE y 0\nNLCONS\n nc1 L 4\n  SQUARE -1 -1\n  VARIABLE y 0\nENDATA\n");
    int npts = 0;
    double x[4], y[4];
    ASSERT_EQ(KSMgetpwlobj(model_, 0, &npts, x, y), 0);
    ASSERT_EQ(npts, 2);
    EXPECT_EQ(y[1], 2.0);
    int n = 0;
    int opcode[4], parent[4];
    double data[4];
    // The first call passes no arrays and only asks for the length, and the second fills arrays
    // known to be long enough.
    ASSERT_EQ(KSMgetnlobj(model_, &n, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(n, 2);
    ASSERT_EQ(KSMgetnlobj(model_, &n, opcode, data, parent), 0);
    EXPECT_EQ(opcode[0], 9);
    // The variable here is y, column 1. The parser found the name, and the model keeps the index.
    EXPECT_EQ(data[1], 1.0);
    int index = -1;
    EXPECT_EQ(KSMgetnlconstrbyname(model_, "nc1", &index), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(MpsReaderTest, FunctionConstraintWithSenseIsANonlinearFunctionConstraint) {
    // The sense code -3 in the FuncNonlinear slot makes it y <= exp(x).
    std::string path = write("NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\nGENCONS\n EXP e\n"
                             " OPTIONS 0 0.1 0.01 0 -3\n x y\nENDATA\n");
    ASSERT_EQ(mps_read_model(env_, path.c_str(), &model_), 0) << KSMgeterrormsg(env_);
    // Such a constraint is kept in a list of its own and does not count among the general
    // constraints.
    EXPECT_EQ(int_attr("NumGenConstrs"), 0);
    ASSERT_EQ(model_->data->num_nlfunc, 1);
    const NLFuncConstr *f = model_->data->nl.nlfunc->items[0];
    EXPECT_EQ(nlfunc_type(f), GENCONSTR_EXP);
    EXPECT_EQ(nlfunc_sense(f), '<');
    // The line x y names the argument first and the result second, so the result is column 1 and
    // the argument column 0.
    EXPECT_EQ(nlfunc_resvar(f), 1);
    EXPECT_EQ(nlfunc_argvar(f), 0);
    char name[256];
    nlfunc_name(f, name);
    EXPECT_STREQ(name, "e");
}

TEST_F(MpsReaderTest, Scenarios) {
    ASSERT_EQ(parse("NAME\nROWS\n N obj\n L c1\n L c2\nCOLUMNS\n x obj 1 c1 1\n y c2 1\nSCENARIOS 2\n"
                    " NAME first\n COLUMNS\n x obj 5\n BOUNDS\n LO BND x 1\n UP BND x 2\n FR BND y\n"
                    " NAME second\n RHS\n RHS c1 4 c2 5\nENDATA\n"),
              0)
        << log_;
    EXPECT_EQ(parsed_.num_scenarios, 2);
    EXPECT_STREQ(parsed_.scen_name[0], "first");
    EXPECT_EQ(parsed_.scen_obj.count, 1);
    // The changes of all scenarios lie in one list, and those of scenario s run from start[s] to
    // just before start[s + 1]. Only the first scenario changes an objective coefficient, so the
    // second has the empty range from 1 to 1.
    EXPECT_EQ(parsed_.scen_obj.start[1], 1);
    EXPECT_EQ(parsed_.scen_obj.start[2], 1);
    // FR changes both ends, so y adds an entry to the lower and to the upper bounds: each list has
    // one entry for x and one for y.
    EXPECT_EQ(parsed_.scen_lb.count, 2);
    EXPECT_EQ(parsed_.scen_lb.value[1], -1e30);
    EXPECT_EQ(parsed_.scen_ub.count, 2);
    EXPECT_EQ(parsed_.scen_rhs.start[1], 0);
    EXPECT_EQ(parsed_.scen_rhs.count, 2);
    // These indices count constraints without the objective row, so c2 is 1. The rows of bilinear
    // terms in the same result do count it.
    EXPECT_EQ(parsed_.scen_rhs.index[1], 1);
    EXPECT_EQ(parsed_.scen_rhs.value[1], 5.0);
}

// The scenario arrays grow with the scenarios the file holds: many
// scenarios keep every change in its place, and a declared count far beyond
// what the file holds fails as missing scenarios without room made for it.
TEST_F(MpsReaderTest, ScenarioArraysGrowWithTheFile) {
    std::string text = "NAME\nROWS\n N obj\n L c1\nCOLUMNS\n x obj 1 c1 1\nSCENARIOS 300\n";
    for (int s = 0; s < 300; s++)
        text += " NAME s" + std::to_string(s) + "\n RHS\n RHS c1 " + std::to_string(s) + "\n";
    ASSERT_EQ(parse(text + "ENDATA\n"), 0) << log_;
    EXPECT_EQ(parsed_.num_scenarios, 300);
    EXPECT_STREQ(parsed_.scen_name[299], "s299");
    EXPECT_EQ(parsed_.scen_rhs.count, 300);
    // Each scenario has exactly one change, so the start of scenario s is s itself. An entry lost
    // or moved while the arrays grow would break this.
    EXPECT_EQ(parsed_.scen_rhs.start[299], 299);
    EXPECT_EQ(parsed_.scen_rhs.start[300], 300);
    EXPECT_EQ(parsed_.scen_rhs.value[299], 299.0);

    EXPECT_EQ(parse("NAME\nROWS\n N obj\n L c1\nCOLUMNS\n x obj 1 c1 1\nSCENARIOS 1333485063\n"
                    " NAME only\nENDATA\n"),
              KSM_ERROR_FILE_READ);
    EXPECT_NE(log_.find("missing scenarios, expected 1333485063 found 1"), std::string::npos) << log_;
}

TEST_F(MpsReaderTest, ScenariosInTheModel) {
    // The quadratic row c0 leaves the linear constraints: scenario changes
    // of c2 go to linear constraint 1.
    read_ok("NAME\nROWS\n N obj\n L c0\n L c1\n L c2\nCOLUMNS\n x obj 1 c1 1\n y c2 1\nQCMATRIX c0\n x x 1\n"
            "SCENARIOS 2\n NAME first\n COLUMNS\n x obj 5\n BOUNDS\n UP BND y 3\n NAME second\n RHS\n"
            " RHS c2 4\nENDATA\n");
    EXPECT_EQ(int_attr("NumScenarios"), 2);
    // The parameter belongs to the model's own environment, so it is read and set there and not on
    // env_.
    KSMenv *menv = KSMgetenv(model_);
    int number = -1;
    ASSERT_EQ(KSMgetintparam(menv, "ScenarioNumber", &number), 0);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(KSMsetintparam(menv, "ScenarioNumber", 0), 0);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model_, "ScenNName", &name), 0);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(dbl_array("ScenNObj", 2)[0], 5.0);
    EXPECT_EQ(dbl_array("ScenNUB", 2)[1], 3.0);
    ASSERT_EQ(KSMsetintparam(menv, "ScenarioNumber", 1), 0);
    ASSERT_EQ(KSMgetstrattr(model_, "ScenNName", &name), 0);
    EXPECT_STREQ(name, "second");
    // c2 is row 2 of the file but constraint 1 of the model, so its new right-hand side 4 has to
    // appear at index 1.
    EXPECT_EQ(dbl_array("ScenNRHS", 2)[1], 4.0);
}

// Every reader error: the code, a piece of the log and of the message.
TEST_F(MpsReaderTest, Errors) {
    // The file, a piece that must occur in the log and a piece that must occur in the error
    // message. Pieces are enough, so a case can leave out the parts of the text that it does not
    // test.
    struct Case {
        std::string text;
        const char *log;
        const char *message;
    };
    // With 600 characters the name is beyond the limit of 499 that the messages state.
    const std::string long_name(600, 'n');
    const std::string long_col = "NAME\nROWS\n N obj\nCOLUMNS\n " + long_name + " obj 1\nENDATA\n";
    const std::string head = "NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n y c 1\n";
    const std::string scen = head + "SCENARIOS 2\n NAME s1\n";
    const Case cases[] = {
        {"", "", "Unable to read file"},
        {"* only a comment\n", "Error: no row section.\n", "MPS reader: no row section"},
        {"NAME\n ROWS\n", "Error at line 2:\n ROWS\n", "MPS read error at line 2:\n ROWS"},
        {"NAME\nBOGUS\n", "Error at line 2:\nBOGUS\n", "MPS read error at line 2"},
        {"NAME\nROWS\n X r\nCOLUMNS\nENDATA\n", "Error at line 3:\n X r\n", "MPS read error at line 3"},
        {"NAME\nROWS\n N\nCOLUMNS\nENDATA\n", "", "MPS read error at line 3"},
        {"NAME\nROWS\nLAZYCONS 4\nCOLUMNS\nENDATA\n", "", "MPS read error at line 3"},
        {"NAME\nROWS\nLAZYCONS\nLAZYCONS 1\nCOLUMNS\nENDATA\n",
         "Error at line 4 (second LAZYCONS section with same lazyness):\n LAZYCONS 1\n", "MPS read error at line 4"},
        {"NAME\nROWS\nUSERCUTS\nUSERCUTS\nCOLUMNS\nENDATA\n", "Error at line 4 (second USERCUTS section):\n",
         "MPS read error at line 4"},
        {"NAME\nROWS\n N o 1 1.0 0.0 0.0\n N p\nCOLUMNS\nENDATA\n",
         "Missing priority, weight, absolute or relative tolerance in multi-objective line\n",
         "MPS read error at line 4"},
        {"NAME\nROWS\nRHS\n", "", "MPS read error at line 3"},
        {"NAME\nROWS\n N obj\n", "Error: no column section.\n", "MPS reader: no column section"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj abc\nENDATA\n", "1: Error at line 5:\n x obj abc\n",
         "MPS read error at line 5"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1,5\nENDATA\n", "1: Error at line 5:\n", "MPS read error at line 5"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj nan\nENDATA\n", "", "MPS read error at line 5"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1e400\nENDATA\n", "", "MPS read error at line 5"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c -1e999\nENDATA\n", "", "MPS read error at line 6"},
        {long_col, "MPS data field longer than 499 characters", "MPS read error at line 5"},
        // A row name is held to the same limit as every other name.
        {"NAME\nROWS\n N obj\n L " + long_name + "\n L c\nCOLUMNS\n x c 1\nENDATA\n",
         "MPS data field longer than 499 characters", "MPS read error at line 4"},
        {"NAME\nROWS\n N  " + long_name + "\nCOLUMNS\n x c 1\nENDATA\n",
         "MPS data field longer than 499 characters", "MPS read error at line 3"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x c 1\nRHS\n rhs c abc\nENDATA\n", "2: Error at line 8:\n",
         "MPS read error at line 8"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x c 1\nRHS\n c 4\nENDATA\n", "2: Error at line 8:\n",
         "MPS read error at line 8"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n XX BND x 1\nENDATA\n", "Error at line 7:\n",
         "MPS read error at line 7"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP x 4\nENDATA\n", "2: Error at line 7:\n",
         "MPS read error at line 7"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n FR\nENDATA\n", "", "MPS read error at line 7"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP BND x -1\n BV BND x\nENDATA\n", "",
         "MPS reader: invalid bounds [0, -1] for binary variable x"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nSOS\n S1 SOS s\n y 1\nENDATA\n", "", "MPS read error at line 8"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nSOS\n S1 SOS s\n x w\nENDATA\n", "", "MPS read error at line 8"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x\nENDATA\n", "", "MPS read error at line 7"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x z 1\nENDATA\n",
         "  variable name in the quadratic section not found\n", "MPS read error at line 7"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\nQMATRIX\n x y 1\nENDATA\n",
         "Error: qmatrix isn't symmetric\n", "Qmatrix isn't symmetric"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\nQMATRIX\n x y 1\n y x 1.1\nENDATA\n",
         "Error: qmatrix isn't symmetric\n", "Qmatrix isn't symmetric"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nQMATRIX\n x x 1\n x x 1\nENDATA\n",
         "Error: duplicate quadratic elements\n", "Duplicate quadratic elements"},
        {"NAME\nROWS\n N obj\n L c\n L d\nCOLUMNS\n x obj 1\nQUADOBJ\n x x 1\nQUADOBJ\n x x 1\nQCMATRIX c\n x x 1\nENDATA\n",
         "Error: two or more quadratic objective sections\n", "MPS read error"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nQCMATRIX d\n x x 1\nENDATA\n",
         "Error: a quadratic constraint isn't defined in row section.\n", "MPS read error"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nQCMATRIX c\n x x 1\nQCMATRIX obj\n x x 1\nENDATA\n",
         "Error: quadratic objective must be the first quadrartic part in the MPS format\n", "MPS read error"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x x 1\nQUADOBJ\n x x 1\nENDATA\n",
         "Error: too many quadratic sections\n", "MPS read error"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nQCMATRIX c\n x x 1\nBILINEAR c\n x x 1\nENDATA\n",
         "Error, Q terms of a bilinear constraint appear in more than one section.\n", "Error in MPS file"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nBILINEAR c\n x x 1\nBILINEAR c\n x x 2\nENDATA\n",
         "Error, Q terms of a bilinear constraint appear in more than one section.\n", "Error in MPS file"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nQCMATRIX c\n x x 1\nQSECTION c\n x x 1\nENDATA\n",
         "Error, Q terms of a constraint appear in more than one section.\n", "Error in MPS file"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x x 1e400\nENDATA\n", "", "MPS read error at line 7"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nBILINEAR c\n x x inf\nENDATA\n", "", "MPS read error at line 8"},
        {"NAME\nROWS\n N o 1 1.0 0.0 0.0\n N p 2 1.0 0.0 0.0\nCOLUMNS\n x o 1\nQCMATRIX p\n x x 1\nENDATA\n",
         "Error: a quadratic constraint isn't defined in row section.\n", "MPS read error"},
        {"NAME " + long_name + "\nROWS\n", "MPS data field longer than 499 characters",
         "MPS read error at line 1"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nBILINEAR d\n x x 1\nENDATA\n",
         "Error: a bilinear constraint isn't defined in row section.\n", "MPS read error"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nBILINEAR c\n x x 1\n x x 2\nENDATA\n",
         "  must specify exactly one quadratic term in the bilinear section\n", "MPS read error at line 9"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nBILINEAR c\nENDATA\n",
         "  must specify exactly one quadratic term in the bilinear section\n", "MPS read error"},
        {"NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nBILINEAR c\n x q 1\nENDATA\n",
         "  variable name in the bilinear section not found\n", "MPS read error"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nPWLOBJ\n x 0\nENDATA\n",
         "Error in the piecewise-linear objective section at line 7\n",
         "MPS reader: in the piecewise-linear objective section"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nPWLOBJ\n q 0 0\nENDATA\n",
         "Error the piecewise-linear objective section at line 7\n",
         "MPS reader: in the piecewise-linear objective section"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n y obj 1\nPWLOBJ\n x 0 0\n y 0 0\n x 1 1\nENDATA\n",
         "Error: objective pieces are separated for a variable\n",
         "MPS reader: objective pieces are separated for a variable"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nRHS\n", "Error: line 6 not right or no ENDATA.\n",
         "MPS reader: line 6 not right or no ENDATA"},
        {"NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\nRHS\nENDATA\n", "Error: line 7 not right or no ENDATA.\n",
         "MPS reader: line 7 not right or no ENDATA"},
        // INDICATORS.
        {(head + "INDICATORS\n"), "expected indicator constraint", "MPS read error"},
        {(head + "INDICATORS\n c x 1\nENDATA\n"), "expected indicator keyword 'IF'",
         "MPS read error at line 9"},
        {(head + "INDICATORS\n IF c q 1\nENDATA\n"), "unknown indicator variable name",
         "MPS read error at line 9"},
        {(head + "INDICATORS\n IF c x 2\nENDATA\n"), "indicator variable value incorrect",
         "MPS read error at line 9"},
        {(head + "INDICATORS\n IF c x 1\n IF c y 0\nENDATA\n"), "indicator row c appears more than once",
         "MPS read error at line 10"},
        // NLOBJ and NLCONS.
        {(head + "NLOBJ\n VARIABLE x -1\nENDATA\n"), "NL expression is empty or missing white space",
         "MPS read error"},
        {(head + "NLOBJ\n  VARIABLE q -1\nENDATA\n"), "Error at line 9, unknown variable name:\nq\n",
         "MPS read error at line 9:\nq"},
        {(head + "NLOBJ\n  FOO 1 -1\nENDATA\n"), "unknown opcode", "MPS read error at line 9"},
        {(head + "NLOBJ\n  CONSTANT 1\nENDATA\n"), "expecting a triple of values", "MPS read error"},
        {(head + "NLCONS\n n1 L\nENDATA\n"),
         "Missing name, sense or right-hand-side in nonlinear constraint definition\n", "MPS read error at line 9"},
        {(head + "NLCONS\n n1 Q 1\n  CONSTANT 1 -1\nENDATA\n"), "Field sense is not a valid value\n",
         "MPS read error at line 9"},
        {(head + "NLCONS\n"), "expected general constraint", "MPS read error"},
        // GENCONS.
        {(head + "GENCONS\n"), "expected general constraint", "MPS read error"},
        {(head + "GENCONS\n MAX\n 3\nENDATA\n"), "has to start with known resultant", "MPS read error"},
        {(head + "GENCONS\n AND\n x\n 1\nENDATA\n"), "general constraint of type AND does not support constants",
         "MPS read error"},
        {(head + "GENCONS\n MIN\n x\nENDATA\n"),
         "Error, read general MIN or MAX constraint with no operands and no finite constant\n", "MPS read error"},
        {(head + "GENCONS\n MAX\n x\n q\nENDATA\n"), "unknown variable name", "MPS read error"},
        {(head + "GENCONS\n ABS\n x\nENDATA\n"), "ABS constraint without argument variable",
         "MPS read error"},
        {(head + "GENCONS\n ABS\n x\n y\n x\nENDATA\n"), "ABS constraint with multiple argument variables",
         "MPS read error"},
        {(head + "GENCONS\n MAX\nENDATA\n"), "no variables nor constants read", "MPS read error"},
        {(head + "GENCONS\n INDICATOR\n x\nENDATA\n"), "parsing general constraint type not implemented",
         "MPS read error"},
        {(head + "GENCONS\n FOO\n x\nENDATA\n"), "unknown general constraint type", "MPS read error"},
        {(head + "GENCONS\n PWL\n x y\n 0 0\nENDATA\n"), "less than 2 points in PWL constraint",
         "MPS read error"},
        {(head + "GENCONS\n PWL\n x\nENDATA\n"), "expecting two variable", "MPS read error"},
        {(head + "GENCONS\n PWL\n x y\n 0 0\n 1\nENDATA\n"), "expecting a pair of values", "MPS read error"},
        {(head + "GENCONS\n EXP\n x y\nENDATA\n"), "expecting general function options", "MPS read error"},
        {(head + "GENCONS\n EXP\nOPTIONS 0 0 0 0\nENDATA\n"), "space at beginning of line",
         "MPS read error"},
        {(head + "GENCONS\n EXP\n OPTIONS 0 0 0 0\n x q\nENDATA\n"),
         "unknown variable names in general function constraint section", "MPS read error"},
        {(head + "GENCONS\n POW\n OPTIONS 0 0 0 0\n x y\n z\nENDATA\n"), "expecting function base a",
         "MPS read error"},
        {(head + "GENCONS\n POLY\n OPTIONS 0 0 0 0\n x y\n 1 4\n 2 1\nENDATA\n"),
         "wrong term order for polynomial function", "MPS read error"},
        {(head + "GENCONS\n NL\n x\nENDATA\n"), "NL expression is empty", "MPS read error"},
        // SCENARIOS.
        {(head + "SCENARIOS\nENDATA\n"), "Error reading number of scenarios at line 8\n",
         "MPS reader: failed to read number of scenarios"},
        {"NAME\nROWS\n N o 1 1.0 0.0 0.0\n N p 2 1.0 0.0 0.0\nCOLUMNS\n x o 1\nSCENARIOS 1\n NAME s\nENDATA\n",
         "Error scenario feature is incompatible with multi-objective feature\n",
         "MPS reader: scenario feature is incompatible with multi-objective feature"},
        {(scen + "ENDATA\n"), "missing scenarios, expected 2 found 1", "MPS read error at line 10"},
        {(scen + " NAME s2\n NAME s3\nENDATA\n"), "scenario section should have finished",
         "MPS read error at line 11"},
        {(head + "SCENARIOS 1\n COLUMNS\nENDATA\n"),
         "scenario has multiple COLUMNS sections or missing NAME section", "MPS read error at line 9"},
        {(scen + " COLUMNS\n x obj 1\n RHS\n RHS c 1\n COLUMNS\nENDATA\n"),
         "scenario has multiple COLUMNS sections or missing NAME section", "MPS read error at line 14"},
        {(scen + " COLUMNS\n x c 1\nENDATA\n"), "unexpected row in column scenario section",
         "MPS read error at line 11"},
        {(scen + " COLUMNS\n q obj 1\nENDATA\n"), "unknown column in scenario section",
         "MPS read error at line 11"},
        {(scen + " RHS\n RHS obj 1\nENDATA\n"), "unknown row in scenario section", "MPS read error at line 11"},
        {(scen + " BOUNDS\n LO BND x 1\n FX BND x 2\nENDATA\n"),
         "column appears multiple times in scenario BOUNDS section", "MPS read error at line 12"},
        {(scen + " BOUNDS\n BV BND x\nENDATA\n"), "invalid BOUND keyword in scenario section",
         "MPS read error at line 11"},
        {(scen + " BOUNDS\n XX BND x\nENDATA\n"), "expected BOUND keyword in scenario section",
         "MPS read error at line 11"},
        {(head + "SCENARIOS 1\nNAME s\nENDATA\n"), "space at beginning of line in scenario section missing",
         "MPS read error at line 9"},
        {(scen + " x obj 1\nENDATA\n"), "unexpected line in scenario section", "MPS read error at line 10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int rc = read(c.text);
        EXPECT_EQ(rc, 10012) << log_;
        // A failed read must not hand out a half-filled model, whichever section it stopped in.
        EXPECT_EQ(model_, nullptr);
        EXPECT_NE(log_.find(c.log), std::string::npos) << log_;
        EXPECT_NE(std::string(KSMgeterrormsg(env_)).find(c.message), std::string::npos) << KSMgeterrormsg(env_);
    }
}

// A zero byte ends a line's text for the C library, so what follows it on
// the line would be lost: a line that holds one is a read error.  An
// endless input of zero bytes (/dev/zero) so ends at its first line
// instead of never (read in a child process, whose deadline turns a hang
// into a failure).
TEST_F(MpsReaderTest, ZeroBytesAreRefused) {
    std::string text = "NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\nRHS\n rhs c 4\nENDATA\n";
    std::string cut = text;
    // The blank before c on the sixth line is replaced by a zero byte. The string is built by its
    // length, as the literal alone would end at the zero and insert nothing.
    cut.replace(cut.find(" c 1"), 1, std::string(1, '\0'));
    EXPECT_EQ(read(cut), 10012);
    EXPECT_EQ(model_, nullptr);
    EXPECT_NE(std::string(KSMgeterrormsg(env_)).find("MPS read error at line 6"), std::string::npos)
        << KSMgeterrormsg(env_);
    EXPECT_NE(log_.find("Error at line 6"), std::string::npos) << log_;
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    std::string zero = (dir_ / "zero.mps").string();
    // The link gives the device a name ending in .mps inside the test's folder, and it is removed
    // along with that folder.
    fs::create_symlink("/dev/zero", zero);
    int code = 0;
    std::string message;
    // The code and the message are handed back from the child, as its environment does not exist
    // in this process. A result of 1 means that the read came to an end.
    ASSERT_EQ(child_read_model(zero, &code, &message), 1) << "the read of /dev/zero did not end";
    EXPECT_EQ(code, 10012);
    EXPECT_NE(message.find("MPS read error at line 1"), std::string::npos) << message;
}

TEST_F(MpsReaderTest, MissingFileAndFolder) {
    model_ = nullptr;
    EXPECT_EQ(mps_read_model(env_, (dir_ / "absent.mps").c_str(), &model_), 10012);
    EXPECT_NE(std::string(KSMgeterrormsg(env_)).find("Unable to open file"), std::string::npos);
    // A folder exists as a path but holds no lines to read, and it must fail with the same code as
    // a missing file.
    EXPECT_EQ(mps_read_model(env_, dir_.c_str(), &model_), 10012);
    EXPECT_EQ(model_, nullptr);
}

TEST_F(MpsReaderTest, CompressedFile) {
    std::string path = write(SMALL_LP, "small.mps");
    // The option -k keeps the plain file, so gzip only adds small.mps.gz next to it.
    std::string command = "gzip -k " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(KSMreadmodel(env_, (path + ".gz").c_str(), &model_), 0) << KSMgeterrormsg(env_);
    EXPECT_EQ(int_attr("NumNZs"), 5);
}

// A compressed file whose data were damaged or cut short is refused also
// when the damage lies behind ENDATA, where the reader stops: the gzip
// trailer (CRC32 and length) and the xz checks are read and compared.
TEST_F(MpsReaderTest, DamagedCompressedFilesAreRefused) {
    struct Case {
        const char *suffix;
        CompressedDamage damage;
    };
    // The undamaged case of each format is the control. It shows that the helpers produce files
    // that can be read, so a refusal in the other cases comes from the damage.
    const Case cases[] = {
        {".gz", DAMAGE_NONE},         {".gz", DAMAGE_CUT_TRAILER},
        {".gz", DAMAGE_CHANGED_BYTE}, {".gz", DAMAGE_CHANGED_AND_CUT},
        {".xz", DAMAGE_NONE},         {".xz", DAMAGE_CUT_TRAILER},
        {".xz", DAMAGE_CHANGED_BYTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " damage " + std::to_string(c.damage));
        std::string bytes;
        if (std::string(c.suffix) == ".gz") {
            bytes = gzip_damaged(SMALL_LP, c.damage, "4.0   LIM2", '6');
        } else {
            // Without the xz program its cases are passed over and the gzip ones still run.
            if (!xz_installed()) continue;
            bytes = xz_damaged(xz_compressed(SMALL_LP, (dir_ / "plain.mps").string()), c.damage);
        }
        ASSERT_FALSE(bytes.empty());
        std::string path = write(bytes, std::string("damaged.mps") + c.suffix);
        // The file is not read through the fixture's method, which would write the bytes under a
        // plain name, so the earlier model is freed here by hand.
        if (model_ != nullptr) KSMfreemodel(model_);
        model_ = nullptr;
        int rc = KSMreadmodel(env_, path.c_str(), &model_);
        if (c.damage == DAMAGE_NONE) {
            ASSERT_EQ(rc, 0) << KSMgeterrormsg(env_);
            EXPECT_EQ(dbl_array("RHS", 3)[0], 4.0);
            continue;
        }
        EXPECT_EQ(rc, 10012);
        EXPECT_EQ(model_, nullptr);
        // The message has to name the file, as no line of the text can be blamed for damage found
        // in the compressed data.
        EXPECT_NE(std::string(KSMgeterrormsg(env_)).find("damaged.mps"), std::string::npos)
            << KSMgeterrormsg(env_);
    }
}

}  // namespace
