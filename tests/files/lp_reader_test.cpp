// The LP format reader: small LP texts read into models and checked through
// the attribute interface and the model queries, and every syntax error
// with its message and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/child_deadline.h"
#include "files/damaged_compressed.h"
#include "files/file_formats.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/nlfunc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// Fixture for one environment, one current model and one captured log. read() writes a text to a
// file in a temporary directory, runs the reader on it and keeps the model in model_, where the
// short attribute helpers look it up. A test may call read() many times: each call frees the model
// before it and clears the log, so checks refer to the latest text.
class LpReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_lp_reader_XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so pattern has to be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A fatal failure inside a called function ends that function alone. The wrapper also ends
        // SetUp, before env_ is used below.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
        // Output is on but kept off the console, so the reader's messages reach the callback
        // without filling the test output.
        env_->pv.OutputFlag = 1;
        env_->pv.LogToConsole = 0;
        // The callback is a plain function pointer, so the string to append to travels separately
        // as the data argument.
        env_->callbacks.log_callback = &LpReaderTest::capture;
        env_->callbacks.log_callback_data = &log_;
    }

    void TearDown() override {
        // The model goes before the environment it was created in.
        if (model_ != nullptr) KSMfreemodel(model_);
        KSMfreeenv(env_);
        fs::remove_all(dir_);
    }

    // The data pointer must be the std::string set in SetUp. Text is appended, since a message may
    // arrive in several calls; read() empties the string between reads.
    static void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

    // Writes a file into the temporary directory and returns its path. Binary mode keeps line
    // ends, zero bytes and compressed data as given. The stream is closed when the function
    // returns, so the content is on file before a caller opens the path.
    std::string write(const std::string &text, const std::string &name = "model.lp") {
        std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path;
    }

    // Reads `text`; the model (if any) is kept for the checks.
    int read(const std::string &text) {
        // The old model is freed and the pointer cleared first, so after a failed read model_ is
        // null unless the reader itself set it. expect_syntax_error relies on that.
        if (model_ != nullptr) KSMfreemodel(model_);
        model_ = nullptr;
        log_.clear();
        // The temporary path string lives until the end of the full expression, so its c_str()
        // stays valid during the call.
        return lp_read_model(env_, write(text).c_str(), &model_);
    }

    // For texts that must be accepted. On failure it prints the log and the error message. The
    // fatal assertions end this helper, not the test that called it.
    void read_ok(const std::string &text) {
        ASSERT_EQ(read(text), 0) << log_ << KSMgeterrormsg(env_);
        ASSERT_NE(model_, nullptr);
    }

    // The starting values of these helpers are ones the checks don't expect, so a failed query
    // also shows as a wrong result. The failure itself is recorded but doesn't stop the test.
    int int_attr(const char *name) {
        int value = -1;
        EXPECT_EQ(KSMgetintattr(model_, name, &value), 0) << name;
        return value;
    }
    double dbl_attr(const char *name) {
        // NAN compares unequal to everything, itself included, so a value that was never set can't
        // pass an EXPECT_EQ.
        double value = NAN;
        EXPECT_EQ(KSMgetdblattr(model_, name, &value), 0) << name;
        return value;
    }
    std::string str_attr(const char *name) {
        char *value = nullptr;
        EXPECT_EQ(KSMgetstrattr(model_, name, &value), 0) << name;
        // A null string attribute counts as empty, because a std::string can't be built from null.
        return value != nullptr ? value : "";
    }
    double dbl_elem(const char *name, int k) {
        double value = NAN;
        EXPECT_EQ(KSMgetdblattrelement(model_, name, k, &value), 0) << name << k;
        return value;
    }
    int int_elem(const char *name, int k) {
        // The start is -99 and not -1, because -1 is a real value of some attributes, such as Lazy
        // for a user cut.
        int value = -99;
        EXPECT_EQ(KSMgetintattrelement(model_, name, k, &value), 0) << name << k;
        return value;
    }
    char char_elem(const char *name, int k) {
        char value = '?';
        EXPECT_EQ(KSMgetcharattrelement(model_, name, k, &value), 0) << name << k;
        return value;
    }
    std::string str_elem(const char *name, int k) {
        char *value = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(model_, name, k, &value), 0) << name << k;
        return value != nullptr ? value : "";
    }
    // Finds the index of a variable by comparing names one after another, and returns -1 when
    // there is none. Tests use the -1 to show that a name did not become a variable. It costs one
    // query per variable, so the tests with thousands of names use indices instead.
    int var(const std::string &name) {
        int n = int_attr("NumVars");
        for (int j = 0; j < n; j++) {
            if (str_elem("VarName", j) == name) return j;
        }
        return -1;
    }
    // Row i as "coef name" pairs in model order.
    std::vector<std::pair<std::string, double>> row(int i) {
        int nz = 0, beg[2];
        // The buffers hold 64 entries, so this helper is for short rows. A longer row would need
        // larger arrays.
        int ind[64];
        double val[64];
        EXPECT_EQ(KSMgetconstrs(model_, &nz, beg, ind, val, i, 1), 0);
        std::vector<std::pair<std::string, double>> out;
        // Indices are turned into names, so the expected lists in the tests don't depend on how
        // the variables are numbered.
        for (int k = 0; k < nz; k++) out.emplace_back(str_elem("VarName", ind[k]), val[k]);
        return out;
    }

    // Reads `text` expecting a syntax error: the message line and the line
    // number of the error report, in the log and in the error message.
    void expect_syntax_error(const std::string &text, const std::string &message, int line = -1) {
        // Prints the LP text with any failure below, which is needed because many tests call this
        // in a loop.
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), 10012);
        EXPECT_EQ(model_, nullptr);
        // The message must end its line in the log. For an expected message that itself ends in a
        // newline, this asks for two line ends in a row.
        EXPECT_NE(log_.find(message + "\n"), std::string::npos) << log_;
        EXPECT_NE(log_.find("Error reading LP format file "), std::string::npos) << log_;
        // The default of -1 leaves out both line checks, for callers that care about the message
        // alone.
        if (line >= 0) {
            EXPECT_NE(log_.find(" at line " + std::to_string(line) + "\n"), std::string::npos)
                << log_;
        }
        EXPECT_NE(log_.find("Neighboring tokens: \" "), std::string::npos) << log_;
        std::string error = KSMgeterrormsg(env_);
        // Takes off one trailing newline, since the error message isn't required to carry the line
        // end that the log has.
        std::string reason = message.back() == '\n' ? message.substr(0, message.size() - 1) : message;
        EXPECT_EQ(error.rfind("Error reading LP format file ", 0), 0u) << error;
        // The log ends its report with the line number, while the error message goes on with a
        // colon and the reason after it.
        if (line >= 0) {
            EXPECT_NE(error.find(" at line " + std::to_string(line) + ": "), std::string::npos)
                << error;
        }
        // At most the first 400 characters of the reason are compared, so a longer one may be cut
        // short in the error message.
        EXPECT_NE(error.find(reason.substr(0, 400)), std::string::npos) << error;
    }

    // The directory is made in SetUp and removed with its content in TearDown.
    fs::path dir_;
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
    std::string log_;
};

TEST_F(LpReaderTest, EmptyOrCommentOnlyFileGivesEmptyModel) {
    for (const char *text : {"", "\\ nothing here\n\\ at all\n", "\n\n  \n"}) {
        read_ok(text);
        EXPECT_EQ(int_attr("NumVars"), 0);
        EXPECT_EQ(int_attr("NumConstrs"), 0);
        // Without an objective section the sense is 1, which is minimize.
        EXPECT_EQ(int_attr("ModelSense"), 1);
    }
}

// Covers the main sections together. The third constraint has no label and runs over two lines:
// the right-hand side -1 ends c2, so the "- y" on the next line starts a new row. The text after
// End would not parse, which shows that reading stops there.
TEST_F(LpReaderTest, ObjectiveConstraintsAndBounds) {
    read_ok(
        "\\ a small model\n"
        "Maximize\n obj: 3 x + 2 y - z\n"
        "Subject To\n c1: x + y <= 4\n c2 : x - z >= -1\n"
        " - y\n + z = 2\n"
        "Bounds\n x <= 10\n -5 <= z <= 5\n y free\n"
        "End\nanything after end is not read @@@\n");
    // The label of the objective becomes the name of the model.
    EXPECT_EQ(str_attr("ModelName"), "obj");
    EXPECT_EQ(int_attr("ModelSense"), -1);
    ASSERT_EQ(int_attr("NumVars"), 3);
    ASSERT_EQ(int_attr("NumConstrs"), 3);
    EXPECT_EQ(dbl_elem("Obj", var("x")), 3.0);
    EXPECT_EQ(dbl_elem("Obj", var("z")), -1.0);
    EXPECT_EQ(str_elem("ConstrName", 0), "c1");
    EXPECT_EQ(str_elem("ConstrName", 1), "c2");
    // The two-character sense >= is stored as the single character '>'.
    EXPECT_EQ(char_elem("Sense", 1), '>');
    EXPECT_EQ(dbl_elem("RHS", 1), -1.0);
    EXPECT_EQ(char_elem("Sense", 2), '=');
    EXPECT_EQ(row(1), (std::vector<std::pair<std::string, double>>{{"x", 1.0}, {"z", -1.0}}));
    EXPECT_EQ(row(2), (std::vector<std::pair<std::string, double>>{{"y", -1.0}, {"z", 1.0}}));
    // A bound with a single number changes one side of the variable, while the form with two
    // numbers sets both, as for z.
    EXPECT_EQ(dbl_elem("UB", var("x")), 10.0);
    EXPECT_EQ(dbl_elem("LB", var("z")), -5.0);
    EXPECT_EQ(dbl_elem("UB", var("z")), 5.0);
    // "free" lowers the bound of y to minus infinity, which is any value at or below -1e30.
    EXPECT_LE(dbl_elem("LB", var("y")), -1e30);
}

TEST_F(LpReaderTest, KeywordSpellings) {
    for (const char *text :
         {"min\nx\nsubject to\nc: x >= 1\n", "MINIMUM\nx\nSUBJECT TO\nc: x >= 1\n",
          "Minimize\nx\nSuch That\nc: x >= 1\n", "min\nx\nst\nc: x >= 1\n",
          "min\nx\ns.t.\nc: x >= 1\n", "min\nx\nST.\nc: x >= 1\n"}) {
        // Each spelling has to open the constraint section. If the keyword were taken for a name,
        // the row would not be counted.
        SCOPED_TRACE(text);
        read_ok(text);
        EXPECT_EQ(int_attr("NumConstrs"), 1);
    }
    // Two blanks do not join "Subject  To": "Subject" is a name in the objective.
    EXPECT_EQ(read("min\nx\nSubject  To\nc: x >= 1\n"), 10012);
}

TEST_F(LpReaderTest, SignsCoefficientsAndNames) {
    // Signs may stand apart from numbers and may be repeated: "+ - z" gives -1 and "- -4 w" gives
    // +4. The row mixes a separate sign, "- 3 x", with an exponent, where 1.5e1 is 15.
    read_ok("min\n -3 x - 2 y + - z - -4 w + 3x\nst\nc: - 3 x + 1.5e1 y >= 0\n");
    EXPECT_EQ(dbl_elem("Obj", var("x")), -3.0);
    EXPECT_EQ(dbl_elem("Obj", var("y")), -2.0);
    EXPECT_EQ(dbl_elem("Obj", var("z")), -1.0);
    EXPECT_EQ(dbl_elem("Obj", var("w")), 4.0);
    EXPECT_EQ(dbl_elem("Obj", var("3x")), 1.0);  // "3x" is a name
    // The expected list has x first and then y, in the order of the text.
    EXPECT_EQ(row(0), (std::vector<std::pair<std::string, double>>{{"x", -3.0}, {"y", 15.0}}));
}

// Each of the three rows shows one case. In r0 x + x becomes one entry of 2. In r1 x - x sums to
// zero and the entry disappears. In r2 both 1e-14 and 1e-13 are dropped, so the limit itself
// counts as small, and z remains.
TEST_F(LpReaderTest, RepeatedAndSmallCoefficients) {
    read_ok("min\nx\nst\nr0: x + x + y <= 1\nr1: x - x + y <= 1\nr2: 1e-14 x + 1e-13 y + z <= 1\n");
    EXPECT_EQ(row(0), (std::vector<std::pair<std::string, double>>{{"x", 2.0}, {"y", 1.0}}));
    EXPECT_EQ(row(1), (std::vector<std::pair<std::string, double>>{{"y", 1.0}}));
    EXPECT_EQ(row(2), (std::vector<std::pair<std::string, double>>{{"z", 1.0}}));
    // A row that only grouped its terms reports 0 cancellations; r1 below also loses an entry and
    // reports 1.
    EXPECT_NE(
        log_.find("Warning: row 0 (name \"r0\") contains 1 repeated variable(s) in constraints, "
                  "grouped them, 0 cancellation\n"),
        std::string::npos)
        << log_;
    EXPECT_NE(
        log_.find("Warning: row 1 (name \"r1\") contains 1 repeated variable(s) in constraints, "
                  "grouped them, 1 cancellation\n"),
        std::string::npos);
    EXPECT_NE(
        log_.find(
            "Warning: row 2 (name \"r2\") contains 2 small (<= 1e-13) coefficient(s), ignored\n"),
        std::string::npos);
    // The totals for the file add up the rows: one repeated variable each in r0 and r1, and one
    // cancellation from r1.
    EXPECT_NE(
        log_.find(
            "Warning: lp file contains 2 repeated variable(s) in constraints, grouped them, 1 "
            "cancellation\n"),
        std::string::npos);
    EXPECT_NE(log_.find("Warning: lp file contains 2 small (<= 1e-13) coefficient(s), ignored\n"),
              std::string::npos);
}

// The warnings per row stop after ten, while the total still counts all twelve rows.
TEST_F(LpReaderTest, TwelveRepeatedRowsPrintTenWarnings) {
    std::string text = "min\nx\nst\n";
    for (int i = 0; i < 12; i++) text += "x + x <= " + std::to_string(i + 1) + "\n";
    read_ok(text);
    size_t count = 0;
    // Counts the warnings by searching on from one character past the last hit.
    for (size_t at = log_.find("repeated variable(s) in constraints"); at != std::string::npos;
         at = log_.find("repeated variable(s) in constraints", at + 1))
        count++;
    EXPECT_EQ(count, 11u);  // ten rows and the total
    // Rows eleven and twelve are covered by this one line instead of warnings of their own.
    EXPECT_NE(log_.find("skipping further warning of this kind\n"), std::string::npos);
    EXPECT_NE(log_.find("Warning: lp file contains 12 repeated variable(s)"), std::string::npos);
}

TEST_F(LpReaderTest, RightHandSidesAndConstraintsOverLines) {
    read_ok(
        "min\nx\nst\nc1: x\n+ y\n<=\n- 3\nc2: x >= 1e200\nc3: x <= -1e400\nc4: x == 2\n"
        "c5: x >= 1e99999999999999999999999\nc6: x >= 1e-99999999999999999999999\n");
    // The sign and the 3 of c1 stand apart, and the row is spread over four lines, yet it reads as
    // one constraint with -3.
    EXPECT_EQ(dbl_elem("RHS", 0), -3.0);
    // Right-hand sides are limited to 1e100 in size. That covers 1e200, which a double can hold,
    // and -1e400, which it can't.
    EXPECT_EQ(dbl_elem("RHS", 1), 1e100);
    EXPECT_EQ(dbl_elem("RHS", 2), -1e100);
    // Exponents far too long for an integer still work: the large one ends at the limit and the
    // negative one below at 0.
    EXPECT_EQ(dbl_elem("RHS", 4), 1e100);
    EXPECT_EQ(dbl_elem("RHS", 5), 0.0);
    // "==" is accepted with the same meaning as "=".
    EXPECT_EQ(char_elem("Sense", 3), '=');
    EXPECT_EQ(str_elem("ConstrName", 3), "c4");
}

TEST_F(LpReaderTest, UnnamedRowsAndDuplicateNames) {
    read_ok("min\nx\nst\nx >= 1\nc: x >= 2\nc: x >= 3\n");
    // Two rows may share the name c, and the row without a label is kept as well; nothing is
    // merged or refused.
    EXPECT_EQ(int_attr("NumConstrs"), 3);
    EXPECT_EQ(str_elem("ConstrName", 1), "c");
}

// One objective names a to h so that each bound form has its own variable. The variable called new
// appears in the bounds section alone and is created there.
TEST_F(LpReaderTest, BoundForms) {
    read_ok(
        "min\na + b + c + d + e + f + g + h\nst\nr: a + b >= 0\n"
        "bounds\n0 <= a <= 5\n0 >= b >= 5\nc >= -inf\nd <= 1e40\n3 <= e\n"
        "-Infinity <= f <= +INF\ng = 4\nh <= 7\nh free\n2 >= new\n");
    EXPECT_EQ(dbl_elem("LB", var("a")), 0.0);
    EXPECT_EQ(dbl_elem("UB", var("a")), 5.0);
    // For "0 >= b >= 5" the position decides and not the direction of the signs: the first number
    // becomes the lower bound and the second the upper one.
    EXPECT_EQ(dbl_elem("LB", var("b")), 0.0);
    EXPECT_EQ(dbl_elem("UB", var("b")), 5.0);
    EXPECT_EQ(dbl_elem("LB", var("c")), -1e30);
    // Bounds are limited to 1e30, so 1e40 reads as infinity.
    EXPECT_EQ(dbl_elem("UB", var("d")), 1e30);
    EXPECT_EQ(dbl_elem("LB", var("e")), 3.0);
    EXPECT_EQ(dbl_elem("LB", var("f")), -1e30);
    EXPECT_EQ(dbl_elem("UB", var("f")), 1e30);
    // A bound with "=" fixes the variable by setting both sides.
    EXPECT_EQ(dbl_elem("LB", var("g")), 4.0);
    EXPECT_EQ(dbl_elem("UB", var("g")), 4.0);
    EXPECT_EQ(dbl_elem("LB", var("h")), -1e30);
    EXPECT_EQ(dbl_elem("UB", var("h")), 7.0);  // "free" keeps the upper bound
    // With the number on the left the sense is turned round, so "2 >= new" is an upper bound of 2.
    EXPECT_EQ(dbl_elem("UB", var("new")), 2.0);
}

TEST_F(LpReaderTest, TypeSections) {
    read_ok(
        "min\nx + y + z + s + t\nst\nc: x + y + z + s + t >= 1\nbounds\nx <= 5\ns <= 9\nt <= 9\n"
        "binaries\nx\ngenerals\ny t\nsemi-continuous\ns t\nbinary\nz\nend\n");
    EXPECT_EQ(char_elem("VType", var("x")), 'B');
    // Declaring x binary also cuts its upper bound from 5 to 1.
    EXPECT_EQ(dbl_elem("UB", var("x")), 1.0);
    EXPECT_EQ(char_elem("VType", var("y")), 'I');
    // The second section, spelled "binary", adds to the first one spelled "binaries".
    EXPECT_EQ(char_elem("VType", var("z")), 'B');
    EXPECT_EQ(char_elem("VType", var("s")), 'S');
    // t is listed under generals and under semi-continuous, and the two combine into 'N',
    // semi-integer, while s with the second alone is 'S'.
    EXPECT_EQ(char_elem("VType", var("t")), 'N');
}

// The objective bracket is divided by 2, so 2 x^2, 4 x*y and -y^2 give 1, 2 and -0.5. The bracket
// of a constraint is taken as written.
TEST_F(LpReaderTest, QuadraticObjectiveAndConstraints) {
    read_ok(
        "min\n x + [ 2 x ^ 2 + 4 x * y - y^2 ] / 2\nst\n"
        "q1: x + [ x ^ 2 + y * x + x * y ] <= 4\nc1: x + y >= 1\n");
    // A row with a bracket becomes a quadratic constraint and is not counted among the linear
    // ones.
    EXPECT_EQ(int_attr("NumQConstrs"), 1);
    EXPECT_EQ(int_attr("NumConstrs"), 1);
    int nz = 0;
    // The first call passes null arrays and returns the number of terms; the second fills arrays
    // of that size.
    ASSERT_EQ(KSMgetq(model_, &nz, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(nz, 3);
    int qr[3], qc[3];
    double qv[3];
    ASSERT_EQ(KSMgetq(model_, &nz, qr, qc, qv), 0);
    int x = var("x"), y = var("y");
    // Terms are recognized by their pair of indices, so the test doesn't depend on the order in
    // which they come back. Whatever is not a square must be the mixed term.
    for (int k = 0; k < nz; k++) {
        if (qr[k] == x && qc[k] == x)
            EXPECT_EQ(qv[k], 1.0);
        else if (qr[k] == y && qc[k] == y)
            EXPECT_EQ(qv[k], -0.5);
        else
            EXPECT_EQ(qv[k], 2.0);
    }
    int lnz = 0, qnz = 0;
    int li[4], qri[4], qci[4];
    double lv[4], qvv[4];
    ASSERT_EQ(KSMgetqconstr(model_, 0, &lnz, li, lv, &qnz, qri, qci, qvv), 0);
    // The one linear entry is the x in front of the bracket.
    EXPECT_EQ(lnz, 1);
    EXPECT_EQ(qnz, 2);  // x*y and y*x summed
    // The square of x keeps its 1, and the mixed term is 1 + 1 = 2.
    for (int k = 0; k < qnz; k++) EXPECT_EQ(qvv[k], qri[k] == qci[k] ? 1.0 : 2.0);
    EXPECT_EQ(str_elem("QCName", 0), "q1");
}

TEST_F(LpReaderTest, QuadraticDivisionSpellings) {
    for (const char *text : {"min\n[ x ^ 2 ] / 2\n", "min\n[ x ^ 2 ]/2\n", "min\n[ x ^ 2 ]/ 2\n",
                             "min\n[ x ^ 2 ] /2\n"}) {
        // The blanks around the slash may be missing on either side. The value 0.5 shows that the
        // division was applied and not skipped.
        SCOPED_TRACE(text);
        read_ok(text);
        int nz = 0, r, c;
        double v;
        ASSERT_EQ(KSMgetq(model_, &nz, &r, &c, &v), 0);
        ASSERT_EQ(nz, 1);
        EXPECT_EQ(v, 0.5);
    }
    // Without "/ 2" the coefficients stay whole, and a minus before the bracket applies to the
    // terms inside it.
    read_ok("min\n- [ x ^ 2 ]\n");
    int nz = 0, r, c;
    double v;
    ASSERT_EQ(KSMgetq(model_, &nz, &r, &c, &v), 0);
    EXPECT_EQ(v, -1.0);
    // The term in x is too small and is dropped with a warning, which leaves y^2 alone. With two
    // terms the single variables passed below would be too few.
    read_ok("min\n[ 1e-14 x ^ 2 + y ^ 2 ]\n");
    ASSERT_EQ(KSMgetq(model_, &nz, &r, &c, &v), 0);
    EXPECT_EQ(nz, 1);
    EXPECT_NE(log_.find("Warning: lp file contains small (< 1e-13) quadratic objective "
                        "coefficients, ignored\n"),
              std::string::npos);
}

// The section decides the Lazy value of its rows: no number means 1, the numbers 2 and 3 are taken
// as they are, user cuts get -1 and ordinary constraints 0.
TEST_F(LpReaderTest, LazyConstraintsAndUserCuts) {
    read_ok(
        "min\nx\nst\nc0: x >= 0\nlazy constraints\nl1: x <= 9\nLazy Constraints 2\nl2: x <= 8\n"
        "lazy constraints 3\nl3: x <= 7\nuser cuts\nu: x <= 6\nq: [ x ^ 2 ] <= 100\n");
    ASSERT_EQ(int_attr("NumConstrs"), 5);
    EXPECT_EQ(int_elem("Lazy", 0), 0);
    EXPECT_EQ(int_elem("Lazy", 1), 1);
    EXPECT_EQ(int_elem("Lazy", 2), 2);
    EXPECT_EQ(int_elem("Lazy", 3), 3);
    EXPECT_EQ(int_elem("Lazy", 4), -1);
    // The quadratic row among the user cuts is kept as an ordinary quadratic constraint, and a
    // warning tells that its designation was ignored.
    EXPECT_EQ(int_attr("NumQConstrs"), 1);
    EXPECT_NE(
        log_.find("Lazy constraints and user cuts must be linear - ignoring lazy designation\n"),
        std::string::npos);
    // Several lazy sections in one file are normal and must not give the warning that a second
    // Subject To gives.
    EXPECT_EQ(log_.find("Duplicate section"), std::string::npos);
}

TEST_F(LpReaderTest, DuplicateSectionWarns) {
    read_ok("min\nx\nSubject To\nc1: x >= 1\nSubject To\nc2: x >= 2\n");
    // Rows from both sections are kept; the repetition leads to a warning and not to an error.
    EXPECT_EQ(int_attr("NumConstrs"), 2);
    EXPECT_NE(
        log_.find(
            "Warning: Duplicate section found (read 'Subject To') - Is a variable name equal to an "
            "LP file format keyword?\n"),
        std::string::npos)
        << log_;
}

// The first set has no name and the second is called s2. Blanks around the colons may be left out
// or written.
TEST_F(LpReaderTest, SosConstraints) {
    read_ok(
        "min\nx + y + z\nst\nc: x + y + z >= 1\nsos\nS1:: x:1 y:2\ns2: S2 :: x : 1 y : 2 z : 3\n");
    EXPECT_EQ(int_attr("NumSOS"), 2);
    int nummembers = 0;
    // The call without arrays asks for the number of members, 2 + 3 = 5, which fixes the size of
    // ind and weight.
    ASSERT_EQ(KSMgetsos(model_, &nummembers, nullptr, nullptr, nullptr, nullptr, 0, 2), 0);
    ASSERT_EQ(nummembers, 5);
    int types[2], beg[2], ind[5];
    double weight[5];
    ASSERT_EQ(KSMgetsos(model_, &nummembers, types, beg, ind, weight, 0, 2), 0);
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(types[1], 2);
    // The second set starts after the two members of the first. Index 4 is then its last member, z
    // with weight 3.
    EXPECT_EQ(beg[1], 2);
    EXPECT_EQ(weight[4], 3.0);
    // The type has to be written with a capital S, so in "s1: s1 ::" the second word doesn't count
    // as one.
    expect_syntax_error("min\nx\nsos\ns1: s1 :: x:1\n", "Missing type for SOS constraint");
    expect_syntax_error("min\nx\nsos\nS1 :: x:a\n", "Malformed SOS term");
    expect_syntax_error("min\nx\nsos\nS1 :: x 1\n", "Malformed SOS term");
}

// A variable called Constant that is fixed at 1 stands for the constant part of the objective. Its
// coefficient 7 goes to ObjCon and the variable itself is not created, so x is the one that
// remains.
TEST_F(LpReaderTest, ObjectiveConstantVariable) {
    read_ok("min\n2 x + 7 Constant\nst\nc: x >= 1\nbounds\nConstant = 1\n");
    EXPECT_EQ(int_attr("NumVars"), 1);
    EXPECT_EQ(dbl_attr("ObjCon"), 7.0);
    EXPECT_EQ(var("Constant"), -1);
}

// A number that isn't followed by a name reads as the name of a variable, so "+ 5" adds a variable
// called "5" with a warning. An objective constant needs the form shown in the previous test.
TEST_F(LpReaderTest, NumericVariableNameWarning) {
    read_ok("Minimize\n3 x + 5\n");
    EXPECT_NE(var("5"), -1);
    EXPECT_NE(log_.find("Warning: Numeric variable name in LP file ('5') - often the result\n"
                        "         of a constant term in the left-hand side of a constraint.\n"),
              std::string::npos)
        << log_;
}

// An arrow after a binary condition makes an indicator constraint, which is stored with the
// general constraints, so the number of linear rows stays 0.
TEST_F(LpReaderTest, IndicatorConstraints) {
    read_ok("min\nx\nst\nind1: b = 1 -> x + y + y <= 3\nb2 = 0 -> x >= 1\n");
    EXPECT_EQ(int_attr("NumGenConstrs"), 2);
    EXPECT_EQ(int_attr("NumConstrs"), 0);
    int binvar, binval, nvars, ind[4];
    double val[4], rhs;
    char sense;
    ASSERT_EQ(KSMgetgenconstrIndicator(model_, 0, &binvar, &binval, &nvars, ind, val, &sense, &rhs),
              0);
    EXPECT_EQ(binvar, var("b"));
    EXPECT_EQ(binval, 1);
    // The row names three terms, but y + y is grouped into one entry.
    EXPECT_EQ(nvars, 2);
    EXPECT_EQ(sense, '<');
    EXPECT_EQ(rhs, 3.0);
    EXPECT_EQ(str_elem("GenConstrName", 0), "ind1");
    EXPECT_NE(
        log_.find(
            "Warning: indicator constraint ind1 contains 1 repeated variable(s), grouped them, 0 "
            "cancellation\n"),
        std::string::npos);
    // The condition must be an equality with 0 or 1, and the part after the arrow must be linear.
    // The three texts break one of these rules each.
    expect_syntax_error("min\nx\nst\nb = 2 -> x >= 1\n",
                        "Invalid binary value in indicator expression (expected '1' or '0')");
    expect_syntax_error("min\nx\nst\nb <= 1 -> x >= 1\n",
                        "Invalid sense in indicator expression (expected '=')");
    expect_syntax_error("min\nx\nst\nb = 1 -> [ x ^ 2 ] <= 1\n",
                        "Indicator constraint has to be linear");
}

// Syntax errors: message and the line counter of the report.
TEST_F(LpReaderTest, SyntaxErrorMessages) {
    struct Case {
        const char *text;
        const char *message;
    };
    // Many of these texts differ from a valid one by a blank or a character. "x+y<=2" fails
    // because operators need blanks around them, "=>" is no accepted sense, and "st" inside a row
    // is read as a section keyword. Messages that end in a newline are expected with it in the
    // log.
    const Case cases[] = {
        {"x + y\n", "LP format file must begin with a keyword"},
        {"min\nx\nst\nc1: x+y<=2\n", "Incomplete constraint"},
        {"min\nx\nst\nc1: x + y <= 2 z\n", "Unrecognized constraint RHS or sense"},
        {"min\nx\nst\nc1: x + y <= abc\n", "Unrecognized constraint RHS or sense"},
        {"min\nx\nst\nc1: x + y => 2\n", "Unrecognized constraint RHS or sense"},
        {"min\nx\nst\nc1: x + y <=\n", "Unrecognized constraint RHS or sense"},
        {"min\nx y z\n", "Malformed term in expression"},
        {"min\nx <= 3\n", "Objective function contains sense '<'\n"},
        {"min\nx\nst\nc: 2 x + [x ^ 2] <= 1\n",
         "Missing space after opening bracket in quadratic expression"},
        {"min\n[ x ^ 3 ]\n", "Malformed quadratic term in expression"},
        {"min\n[ x y ]\n", "Malformed quadratic term in expression"},
        {"min\n[ x ^ 2\n", "Quadratic expression terminated too early"},
        {"min\n[ x ^ 2 ] / 3\n", "Unrecognized token in quadratic expression"},
        {"min\nx\nst\nc: __pwl(x) >= 1\n",
         "Invalid variable name \"__pwl(\" found outside of objective section"},
        {"min\n__pwl(x\n", "\"__pwl(\" has no closing parenthesis or is missing a variable name"},
        {"min\nx\nbounds\nx <= 1 2\n", "Unrecognized variable bound"},
        {"min\nx\nbounds\nx\n", "Unrecognized variable bound"},
        {"min\nx\nbounds\nx ! 3\n", "Unrecognized variable bound"},
        {"min\nx\nbounds\nx <= abc\n", "Unrecognized variable bound"},
        {"min\nx\nbounds\nx unbounded\n", "Unrecognized variable bound"},
        {"min\nx\nst\nc: x >= 1\nbounds\nx <= 1\nst\nd: x >= 0\n", "Unexpected symbol"},
        {"min\nx\nbin\nx\nst\nc: x >= 1\n", "Unexpected symbol"},
        {"min\nx\nst\nc: st + x >= 1\n", "Incomplete constraint"},
    };
    // The whole of these small files is in the tokenizer's lookahead, so
    // the reported line is the count of all their line ends.
    for (const Case &c : cases) {
        std::string text = c.text;
        expect_syntax_error(text, c.message, int(std::count(text.begin(), text.end(), '\n')));
    }
}

// In a long file the reported line is that of the error or a little past
// it (the lookahead holds at most ten tokens).
TEST_F(LpReaderTest, ErrorLineInLongFile) {
    std::string text = "min\nx\nst\n";
    for (int i = 0; i < 100; i++)
        text += "c" + std::to_string(i) + ": x + y >= " + std::to_string(i) + "\n";
    text += "bad: x + y >= 1 2\n";  // line 104
    // The rows after the mistake give the tokenizer something to read ahead into; without them the
    // end of the file would limit the reported line.
    for (int i = 0; i < 100; i++) text += "d" + std::to_string(i) + ": x >= 1\n";
    EXPECT_EQ(read(text), 10012);
    size_t at = log_.find(" at line ");
    ASSERT_NE(at, std::string::npos) << log_;
    // The text " at line " has nine characters, so the number starts nine past the position found.
    int line = atoi(log_.c_str() + at + 9);
    EXPECT_GE(line, 104);
    // A following row such as "d0: x >= 1" has four tokens, so ten tokens of lookahead reach at
    // most three lines further, to 107.
    EXPECT_LE(line, 107);
}

// Type sections may follow one another in any order and may come back, as generals does here.
TEST_F(LpReaderTest, TypeSectionsInAnyOrder) {
    read_ok("min\nx + y + z\ngenerals\nx\nbinaries\ny\nsemis\nz\ngenerals\nx\n");
    EXPECT_EQ(char_elem("VType", var("y")), 'B');
    // A bound section after the types is a step back.
    EXPECT_EQ(read("min\nx\ngenerals\nx\nbounds\nx <= 1\n"), 10012);
}

TEST_F(LpReaderTest, LongTokensAndLongLines) {
    // 255 characters are the longest token allowed. The first text is exactly at the limit and the
    // next one is a single character over it.
    std::string name(255, 'v');
    read_ok("min\n" + name + "\n");
    EXPECT_EQ(var(name), 0);
    expect_syntax_error("min\n" + std::string(256, 'v') + "\n",
                        "Token contains more than 255 characters");
    // A token far longer than any buffer has to end in the same error as one that is a single
    // character too long.
    expect_syntax_error("min\n" + std::string(100000, 'w') + "\n",
                        "Token contains more than 255 characters");
    // A long line of many short terms reads across the line buffer.
    std::string text = "min\n";
    // All 3000 terms stand on one line, so the line can't be assumed to fit into a buffer of fixed
    // size.
    for (int j = 0; j < 3000; j++) text += " + 2 x" + std::to_string(j);
    text += "\nst\nc: x0 >= 1\n";
    read_ok(text);
    EXPECT_EQ(int_attr("NumVars"), 3000);
    // The last term is checked, since a term lost on the way would shift the indices or change the
    // count.
    EXPECT_EQ(dbl_elem("Obj", 2999), 2.0);
    // A long comment is skipped whole.
    read_ok("min\nx \\" + std::string(5000, 'c') + "\nst\nc: x >= 1\n");
    // The row after the comment is still found, so skipping stops at the end of the line and not
    // later.
    EXPECT_EQ(int_attr("NumConstrs"), 1);
}

// Names of every length up to the longest token, as objective terms, row
// labels (with their colon or apart from it) and row terms, in a file of a
// few megabytes: the pieces the reader reads end inside tokens, labels and
// their colons at many places, and every name still reads whole.
TEST_F(LpReaderTest, TokensOfEveryLengthReadAcrossThePiecesOfTheFile) {
    // 20 letters times 255 lengths give 5100 names. They are all different, because two names of
    // the same length use different letters: round 0 has "aaa" and round 1 has "bbb".
    std::vector<std::string> names;
    for (int round = 0; round < 20; round++)
        for (int length = 1; length <= 255; length++)
            names.push_back(std::string(size_t(length), char('a' + round)));
    std::string text = "min\n";
    for (const std::string &name : names) text += " + 2 " + name + "\n";
    text += "st\n";
    // A label's token holds its colon, so the longest name has its colon apart.
    for (size_t j = 0; j < names.size(); j++) {
        const std::string &name = names[j];
        // Rounds with an even number write "name:" and the others "name :". A name of 255
        // characters is written apart in every round, since with the colon its token would have
        // 256.
        bool joined = name.size() < 255 && (j / 255) % 2 == 0;
        text += name + (joined ? ": 3 " : " : 3 ") + name + " >= 1\n";
    }
    read_ok(text);
    const int n = int(names.size());
    ASSERT_EQ(int_attr("NumVars"), n);
    ASSERT_EQ(int_attr("NumConstrs"), n);
    // The coefficients are fetched in one call and compared inside the loop.
    std::vector<double> obj(size_t(n), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model_, "Obj", 0, n, obj.data()), 0);
    for (int j = 0; j < n; j++) {
        // Variables are numbered in the order of the objective, so index j must carry name j.
        // Using the index avoids var(), which would search through thousands of names each time.
        ASSERT_EQ(str_elem("VarName", j), names[size_t(j)]) << j;
        ASSERT_EQ(str_elem("ConstrName", j), names[size_t(j)]) << j;
        ASSERT_EQ(obj[size_t(j)], 2.0) << j;
        int nz = 0, beg[1], ind[1];
        double val[1];
        ASSERT_EQ(KSMgetconstrs(model_, &nz, beg, ind, val, j, 1), 0);
        // Stops before the entries are compared, since each row must hold exactly one term, and
        // the arrays have room for one.
        ASSERT_EQ(nz, 1);
        EXPECT_EQ(ind[0], j);
        EXPECT_EQ(val[0], 3.0);
    }
}

// A locale with a decimal comma would make a reader based on the C library stop at the point and
// read 1.5 as 1. The test switches to such a locale, if one is installed, and expects the same
// values.
TEST_F(LpReaderTest, NumbersIgnoreTheProcessLocale) {
    const char *before = setlocale(LC_NUMERIC, nullptr);
    // The name is copied, because later calls of setlocale may overwrite the string it returned.
    std::string saved = before != nullptr ? before : "C";
    // The second locale is tried if the first can't be set. When both fail the locale is unchanged
    // and the test still runs, with a note in the log.
    bool switched = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                    setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    read_ok("min\n1.5 x\nst\nc: x >= 2.25\nbounds\nx <= 3.5\n");
    EXPECT_EQ(dbl_elem("Obj", 0), 1.5);
    EXPECT_EQ(dbl_elem("RHS", 0), 2.25);
    EXPECT_EQ(dbl_elem("UB", 0), 3.5);
    // The old locale is restored before the remaining checks, since the setting belongs to the
    // whole process and would reach other tests.
    setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) GTEST_LOG_(INFO) << "no comma locale installed; read in the current locale only";
    // "nan" and "inf" are not coefficients.
    expect_syntax_error("min\nnan x\n", "Malformed term in expression", 2);
    expect_syntax_error("min\ninf x\n", "Malformed term in expression", 2);
    expect_syntax_error("min\nx\nst\nc: x >= nan\n", "Unrecognized constraint RHS or sense", 4);
}

// A token read as a number must be a decimal number from its first to its
// last character: a malformed number is refused with the syntax error of
// the place where it stands, and its line, never read as the number its
// first characters form (which dropped x from "0x1p3 x", read as 0 x).
TEST_F(LpReaderTest, MalformedNumbersAreRefused) {
    // Each of these begins with a valid number, for example "1,5" with 1 and "1e5e3" with 1e5, so
    // a reader that stopped at the first bad character would accept it.
    const char *numbers[] = {"1,5", "3abc", "1e5e3", "1..2", "1e", "0x1p3"};
    struct Place {
        const char *text;     // '@' stands for the number
        const char *message;  // '@' stands for the number
    };
    // Ten places where the format expects a number, each with the error of its own section.
    // Together with the six numbers this makes 60 texts.
    const Place places[] = {
        {"min\n@ x\n", "Malformed term in expression"},
        {"min\nx\nst\nc: x + @ y >= 1\n", "Malformed term in expression"},
        {"min\nx\nst\nc: x >= @\n", "Unrecognized constraint RHS or sense"},
        {"min\nx\nbounds\nx <= @\n", "Unrecognized variable bound"},
        {"min\nx\nbounds\n@ <= x <= 4\n", "Unrecognized variable bound"},
        {"min\n[ @ x ^ 2 ]\n", "Malformed quadratic term in expression"},
        {"min\nx + y\nsos\ns1: S1 :: x:@ y:2\n", "Malformed SOS term"},
        {"minimize multi-objectives\no1: Priority=@ Weight=1 AbsTol=0 RelTol=0\n x\n",
         "Invalid priority value after 'priority' keyword"},
        {"min\nx + y\ngeneral constraints\ng: y = NORM ( @ ) ( x )\n", "Unrecognized norm"},
        {"min\nx + y\ngeneral constraints\ng: ( FuncPieceLength=@ ) y = EXP ( x )\n",
         "Invalid general function options or missing closing bracket, read @"},
    };
    // Puts the number in for each '@'. The text is taken by value, so the table stays unchanged,
    // and the loop ends because none of the numbers contains an '@'.
    auto fill = [](std::string text, const std::string &number) {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, number);
        return text;
    };
    for (const char *number : numbers) {
        for (const Place &place : places) {
            std::string text = fill(place.text, number);
            // The message is filled in too, since the one for function options repeats the token
            // it read.
            expect_syntax_error(text, fill(place.message, number),
                                int(std::count(text.begin(), text.end(), '\n')));
        }
    }
    // Every decimal form still reads.
    read_ok("min\n2. x + .5 y - 1E+2 z + 3e-1 w\nst\nc: x >= -4.e1\nbounds\nx <= +1e+3\n");
    // These forms leave out the digits before or after the point, or write signs and a capital E
    // in the exponent: "-4.e1" is -40 and "+1e+3" is 1000.
    EXPECT_EQ(dbl_elem("Obj", var("x")), 2.0);
    EXPECT_EQ(dbl_elem("Obj", var("y")), 0.5);
    EXPECT_EQ(dbl_elem("Obj", var("z")), -100.0);
    EXPECT_EQ(dbl_elem("Obj", var("w")), 0.3);
    EXPECT_EQ(dbl_elem("RHS", 0), -40.0);
    EXPECT_EQ(dbl_elem("UB", var("x")), 1000.0);
    // Whole numbers of any length read as the nearest double, as strtod
    // reads them: exactly below 2^53, rounded above it.
    for (const char *number : {"0", "007", "+12", "-34", "999999999999999", "1000000000000001",
                               "9007199254740993", "-18014398509481987",
                               "123456789012345678901234567890"}) {
        SCOPED_TRACE(number);
        read_ok(std::string("min\nx\nst\nc: x >= ") + number + "\n");
        // 9007199254740993 is 2^53 + 1, which a double can't hold, so it reads as
        // 9007199254740992. Comparing with strtod checks the rounding as well as the size.
        EXPECT_EQ(dbl_elem("RHS", 0), std::strtod(number, nullptr));
    }
}

// An endless input of zero bytes holds no token: the reader stops with a
// read error instead of reading for ever (in a child process, whose
// deadline turns a hang into a failure).  Zero bytes and blank space in
// ordinary amounts still separate tokens.
TEST_F(LpReaderTest, EndlessBlankInputIsRefused) {
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    std::string zero = (dir_ / "zero.lp").string();
    // The link gives the device a name ending in .lp, the suffix of the files this reader is meant
    // for.
    fs::create_symlink("/dev/zero", zero);
    int code = 0;
    std::string message;
    // The result 1 means that the child came to an end by itself; its code and message are then
    // checked here.
    ASSERT_EQ(child_read_model(zero, &code, &message), 1) << "the read of /dev/zero did not end";
    EXPECT_EQ(code, 10012);
    // The message must name the file, under the path of the link.
    EXPECT_NE(message.find(zero), std::string::npos) << message;
    // The literal has zero bytes between its tokens. Its length is therefore passed explicitly,
    // less one for the closing zero; a string built from the pointer alone would end after "min".
    const char tokens[] = "min\0x\0\0+ y\n";
    read_ok(std::string(tokens, sizeof(tokens) - 1) + std::string(100000, ' ') +
            std::string(100000, '\0') + "\nst\nc: x >= 1\n");
    // x and y are found on the two sides of the zero bytes, and the row behind 200000 blank
    // characters is still read, so the limit on blank input lies above that amount.
    EXPECT_EQ(int_attr("NumVars"), 2);
    EXPECT_EQ(int_attr("NumConstrs"), 1);
}

TEST_F(LpReaderTest, FileProblems) {
    KSMmodel *model = nullptr;
    // A missing file gives the same code as a syntax error, and no model.
    EXPECT_EQ(lp_read_model(env_, (dir_ / "missing.lp").c_str(), &model), 10012);
    EXPECT_EQ(model, nullptr);
    // A directory can sometimes be opened like a file, so the failure may come with the first
    // read. The .gz name takes the same case through the path for compressed files.
    fs::create_directory(dir_ / "folder.lp");
    EXPECT_EQ(lp_read_model(env_, (dir_ / "folder.lp").c_str(), &model), 10012);
    EXPECT_EQ(model, nullptr);
    fs::create_directory(dir_ / "folder.lp.gz");
    EXPECT_EQ(lp_read_model(env_, (dir_ / "folder.lp.gz").c_str(), &model), 10012);
    EXPECT_EQ(model, nullptr);
}

TEST_F(LpReaderTest, CompressedFile) {
    std::string plain = write("min\n2 x\nst\nc: x >= 1\n", "gz_model.lp");
    // With -c gzip writes to standard output and leaves the plain file in place. The quotes keep
    // the path in one piece for the shell.
    std::string command = "gzip -c '" + plain + "' > '" + plain + ".gz'";
    ASSERT_EQ(system(command.c_str()), 0);
    // model_ is still null here, so nothing has to be freed first, and TearDown frees the result.
    ASSERT_EQ(lp_read_model(env_, (plain + ".gz").c_str(), &model_), 0) << log_;
    EXPECT_EQ(dbl_elem("Obj", 0), 2.0);
    // A damaged compressed file without "end" gives no model.
    fs::resize_file(plain + ".gz", fs::file_size(plain + ".gz") - 6);
    // A separate pointer is used because model_ still holds the model read before.
    KSMmodel *damaged = nullptr;
    EXPECT_NE(lp_read_model(env_, (plain + ".gz").c_str(), &damaged), 0);
    EXPECT_EQ(damaged, nullptr);
}

// A compressed file whose data were damaged or cut short is refused also
// when the damage lies behind "end", where the reader stops: the gzip
// trailer (CRC32 and length) and the xz checks are read and compared.
// Without the check a changed digit read as another model.
TEST_F(LpReaderTest, DamagedCompressedFilesAreRefused) {
    // The right-hand side 1 stands directly before End, so the text "1\nEnd" used below occurs
    // once.
    const std::string text = "Minimize\n obj: x + 2 y\nSubject To\n c1: x + y >= 1\nEnd\n";
    struct Case {
        const char *suffix;
        CompressedDamage damage;
    };
    // Each format has an undamaged case first. It shows that a refusal comes from the damage and
    // not from the way the file was made.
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
            // The marker and the digit 7 point at the right-hand side: a reader that ignored the
            // checks could take the row as x + y >= 7.
            bytes = gzip_damaged(text, c.damage, "1\nEnd", '7');
        } else {
            // The xz cases are left out where the tool isn't installed; the gzip cases still run.
            if (!xz_installed()) continue;
            bytes = xz_damaged(xz_compressed(text, (dir_ / "plain.lp").string()), c.damage);
        }
        ASSERT_FALSE(bytes.empty());
        std::string path = write(bytes, std::string("damaged.lp") + c.suffix);
        // Does the same clean-up as read(), because this test calls the public KSMreadmodel with a
        // path of its own.
        log_.clear();
        if (model_ != nullptr) KSMfreemodel(model_);
        model_ = nullptr;
        int rc = KSMreadmodel(env_, path.c_str(), &model_);
        if (c.damage == DAMAGE_NONE) {
            ASSERT_EQ(rc, 0) << KSMgeterrormsg(env_);
            // The value is checked as well, since a changed digit would still give a model that
            // reads without error.
            EXPECT_EQ(dbl_elem("RHS", 0), 1.0);
            continue;
        }
        EXPECT_EQ(rc, 10012) << log_;
        // A model that was already built when the damage was found must not reach the caller.
        EXPECT_EQ(model_, nullptr);
        EXPECT_NE(std::string(KSMgeterrormsg(env_)).find("damaged.lp"), std::string::npos)
            << KSMgeterrormsg(env_);
    }
}

// A FuncNonlinear option below -1 makes the constraint y (sense) f(x), a
// nonlinear function constraint: -2 '=', -3 '<', lower '>'.
TEST_F(LpReaderTest, FuncNonlinearBelowMinusOneMakesANonlinearFunctionConstraint) {
    struct Case {
        const char *code;
        char sense;
    };
    // The last case, -7, shows that values below -3 behave alike and are not refused.
    for (const Case &c : {Case{"-2", '='}, Case{"-3", '<'}, Case{"-7", '>'}}) {
        SCOPED_TRACE(c.code);
        read_ok(std::string("min\ny\nst\nc: x + y >= 1\ngeneral constraints\ng: ( FuncNonlinear=") +
                c.code + " ) y = POW ( x ^ 3 )\n");
        // The line stands in the general constraints section but is not counted there; it is
        // stored in the list of nonlinear functions instead.
        EXPECT_EQ(int_attr("NumGenConstrs"), 0);
        ASSERT_EQ(model_->data->num_nlfunc, 1);
        // The test reads the model's internal store and uses the accessors of nlfunc.h. The item
        // is valid as long as model_ is, so it is fetched again in each round.
        const NLFuncConstr *f = model_->data->nl.nlfunc->items[0];
        EXPECT_EQ(nlfunc_type(f), GENCONSTR_POW);
        EXPECT_EQ(nlfunc_sense(f), c.sense);
        EXPECT_EQ(nlfunc_resvar(f), var("y"));
        EXPECT_EQ(nlfunc_argvar(f), var("x"));
        double a = 0;
        // Null is passed for the outputs that aren't needed. The one that is kept is the 3 from
        // x1-style text "x ^ 3", the exponent.
        nlfunc_get(f, nullptr, nullptr, nullptr, nullptr, &a, nullptr, nullptr);
        EXPECT_EQ(a, 3.0);
    }
}

// Holds one line for each of fifteen forms. The index is one less than the number in the label, so
// gc1 is index 0 and gc15 is index 14. Variables such as b1 appear nowhere else and are created by
// their use here.
TEST_F(LpReaderTest, GeneralConstraints) {
    read_ok(
        "min\ny\nst\nc: x1 + x2 + x3 >= 1\n"
        "general constraints\n"
        "gc1: y = MAX ( x1 , x2 , 3 )\n"
        "gc2: y = MIN ( 3 , 5 )\n"
        "gc3: y = ABS ( x1 )\n"
        "gc4: b = AND ( b1 , b2 )\n"
        "gc5: b = OR ( b1 , b2 )\n"
        "gc6: y = NORM ( inf ) ( x1 , x2 )\n"
        "gc7: y = PWL ( x1 ) : (0, 0) (1, 2) ( 2 , 3 )\n"
        "gc8: y = POLY ( 3 x1 ^ 2 + 2 x1 + 1 )\n"
        "gc9: y = LOG_2 ( x1 )\n"
        "gc10: y = LOG ( x1 )\n"
        "gc11: ( FuncPieces = 5 ) y = EXP ( x1 )\n"
        "gc12: (FuncPieces=7 FuncPieceError=0.5) y = EXP(x2)\n"
        "gc13: y = EXPA ( 2 ^ x1 )\n"
        "gc14: y = POW ( x1 ^ 3 )\n"
        "gc15: y = SIN ( x1 )\n");
    ASSERT_EQ(int_attr("NumGenConstrs"), 15);
    int res, n, vars[4];
    double constant;
    ASSERT_EQ(KSMgetgenconstrMax(model_, 0, &res, &n, vars, &constant), 0);
    // Of the three operands x1, x2 and 3 the number is kept apart as the constant, so two
    // variables remain.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(constant, 3.0);
    ASSERT_EQ(KSMgetgenconstrMin(model_, 1, &res, &n, vars, &constant), 0);
    // MIN over the numbers 3 and 5 has no variables left, and the constant is the smaller of the
    // two.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(constant, 3.0);
    int arg;
    ASSERT_EQ(KSMgetgenconstrAbs(model_, 2, &res, &arg), 0);
    EXPECT_EQ(arg, var("x1"));
    ASSERT_EQ(KSMgetgenconstrOr(model_, 4, &res, &n, vars), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(res, var("b"));
    double which;
    ASSERT_EQ(KSMgetgenconstrNorm(model_, 5, &res, &n, vars, &which), 0);
    // The norm "inf" is stored as 1e100.
    EXPECT_EQ(which, 1e100);
    int xvar, yvar, npts;
    double xp[4], yp[4];
    ASSERT_EQ(KSMgetgenconstrPWL(model_, 6, &xvar, &yvar, &npts, xp, yp), 0);
    // The points of gc7 are written with and without inner blanks, and all three must be read.
    EXPECT_EQ(npts, 3);
    EXPECT_EQ(xvar, var("x1"));
    EXPECT_EQ(yvar, var("y"));
    EXPECT_EQ(yp[2], 3.0);
    int plen;
    double p[4];
    ASSERT_EQ(KSMgetgenconstrPoly(model_, 7, &xvar, &yvar, &plen, p), 0);
    ASSERT_EQ(plen, 3);
    // Coefficients are stored from the highest power down, so 3 x1^2 + 2 x1 + 1 gives 3, 2, 1.
    EXPECT_EQ(p[0], 3.0);
    EXPECT_EQ(p[1], 2.0);
    EXPECT_EQ(p[2], 1.0);
    double a;
    ASSERT_EQ(KSMgetgenconstrLogA(model_, 8, &xvar, &yvar, &a), 0);
    // The base of LOG_2 is part of the function's name, while EXPA and POW below take their number
    // from the expression.
    EXPECT_EQ(a, 2.0);
    ASSERT_EQ(KSMgetgenconstrLog(model_, 9, &xvar, &yvar), 0);
    ASSERT_EQ(KSMgetgenconstrExp(model_, 10, &xvar, &yvar), 0);
    // The options in brackets apply to the one constraint they precede. gc11 writes blanks around
    // the equals sign and gc12 doesn't.
    EXPECT_EQ(int_elem("FuncPieces", 10), 5);
    EXPECT_EQ(int_elem("FuncPieces", 11), 7);
    EXPECT_EQ(dbl_elem("FuncPieceError", 11), 0.5);
    ASSERT_EQ(KSMgetgenconstrExpA(model_, 12, &xvar, &yvar, &a), 0);
    EXPECT_EQ(a, 2.0);
    ASSERT_EQ(KSMgetgenconstrPow(model_, 13, &xvar, &yvar, &a), 0);
    EXPECT_EQ(a, 3.0);
    ASSERT_EQ(KSMgetgenconstrSin(model_, 14, &xvar, &yvar), 0);
    EXPECT_EQ(str_elem("GenConstrName", 14), "gc15");
}

TEST_F(LpReaderTest, GeneralConstraintErrors) {
    struct Case {
        const char *body;
        const char *message;
    };
    // The bodies are placed after an objective of y, so y has index 0 and x, created later, index
    // 1. That explains the last message, which expects variable 1 and finds y with 0: a polynomial
    // has a single variable. The NL cases stop after one part of a node at a time, and "(PLUS"
    // fails because the bracket needs a blank after it.
    const Case cases[] = {
        {"y = MIN ( )",
         "Error, read general MIN or MAX constraint with no operands and no finite constant"},
        {"y = ABS ( x1 , x2 )",
         "General ABS constraint can only have one operand variable, read 'x2'"},
        {"y = ABS ( )", "Error, read general ABS constraint with no operands"},
        {"y = MAX ( x1 x2 )",
         "Missing separator ' , ' or end ' ) ' in general constraint, read 'x2'"},
        {"y = MAX x1", "Missing ' ( ' in general constraint, read 'x1'"},
        {"y = PWL ( x ) : (0, 0)", "Error, less than 2 points for PWL constraint"},
        {"y = PWL ( x ) (0, 0)", "Missing separator ' : ' in general constraint, read '(0,'"},
        {"y = POLY ( x ^ 1 + x ^ 2 )",
         "Exponents need to be ordered decreasingly, read \"2\" as exponent but last one was 1"},
        {"y = POLY ( x ^ -1 )", "Expected positive integer exponent, read \"-1\""},
        {"y = NORM ( 3 ) ( x )", "Unrecognized norm"},
        {"y = NORM ( 2 ( x )", "Norm missing closing bracket"},
        {"y = FOO ( x )", "Missing general function type specifier, read FOO"},
        {"y = LOG_0 ( x )", "Last line broken, invalid value or missing base, read \"LOG_0\""},
        {"y = EXP x", "Missing '(', read x"},
        {"y = EXP ( x", "General function broken, missing closing bracket"},
        {"y = EXPA ( a ^ x )",
         "Cannot parse general function constraint, found \"a\" expected a (valid) number"},
        {"y MAX ( x )",
         "Last line broken or missing '=', a space or a resultant variable, read MAX"},
        {"( FuncPieces = 5 FuncPieces = 6 ) y = EXP ( x )",
         "General function options appears multiple times, read FuncPieces"},
        {"( Foo = 5 ) y = EXP ( x )",
         "Invalid general function options or missing closing bracket, read Foo"},
        {"( FuncPieces 5 ) y = EXP ( x )",
         "Missing '=' after general function option keyword, read FuncPieces"},
        {"( FuncPieces = ) y = EXP ( x )",
         "Missing value after '=' in general function options, read \"FuncPieces\""},
        {"y = INDICATOR ( x )", "Parsing of this general constraint type not implemented"},
        {"y = NL : ( PLUS , 0 , -1 ) ( FOO , 1 , 0 )",
         "Unknown opcode ' FOO ' in general constraint NL"},
        {"y = NL : ( PLUS 0 , -1 )", "Expected separator ' , ' in general constraint NL, read '0'"},
        {"y = NL : ( CONSTANT , abc , -1 )",
         "Invalid data value in general constraint NL, read 'abc'"},
        {"y = NL : ( CONSTANT , 1 , 0.5 )",
         "Invalid parent value in general constraint NL, read '0.5'"},
        {"y = NL : ( CONSTANT , 1 , -1 ]",
         "Expected closing ' ) ' in general constraint NL, read ']'"},
        {"y = NL : (", "Missing opcode after '(' in general constraint NL"},
        {"y = NL : ( PLUS", "Missing separator after 'PLUS' in general constraint NL"},
        {"y = NL : ( PLUS ,", "Missing data after ',' in general constraint NL"},
        {"y = NL : ( PLUS , 0", "Missing separator after '0' in general constraint NL"},
        {"y = NL : ( PLUS , 0 ,", "Missing parent value after ',' in general constraint NL"},
        {"y = NL : ( PLUS , 0 , -1",
         "Missing closing parentheses after '-1' in general constraint NL"},
        {"y = NL : (PLUS , 0 , -1 )",
         "Expected opening ' ( ' in general constraint NL, read '(PLUS'"},
        {"y = NL ( PLUS , 0 , -1 )", "Missing separator ' : ' in general constraint, read '('"},
        {"y = POLY ( x ^ 2 + y )", "Expected variable 1, found token \"y\" = 0"},
    };
    for (const Case &c : cases)
        expect_syntax_error(std::string("min\ny\ngeneral constraints\n") + c.body + "\n",
                            c.message);
}

TEST_F(LpReaderTest, NonlinearPartsAreParsedAndStored) {
    // An NL general constraint keeps its nodes, the variable node naming its
    // column.
    read_ok("min\ny\ngeneral constraints\ng: y = NL : ( PLUS , 0 , -1 ) ( VARIABLE , x , 0 )\n"
            "( CONSTANT , 2 , 0 )\n");
    {
        int res = -1, count = -1, ops[3] = {}, parents[3] = {};
        double values[3] = {};
        ASSERT_EQ(KSMgetgenconstrNL(model_, 0, &res, &count, ops, values, parents), 0);
        EXPECT_EQ(res, 0);
        ASSERT_EQ(count, 3);
        // The codes are 2 for PLUS, 1 for VARIABLE and 0 for CONSTANT, in the order of the text.
        EXPECT_EQ(std::vector<int>(ops, ops + 3), (std::vector<int>{2, 1, 0}));
        // For the variable node the value is a column: y came first with 0, so x is 1. The 2 is
        // the constant itself.
        EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{0, 1, 2}));
        // A parent is given by its position in the list. The root has -1 and both operands point
        // to node 0.
        EXPECT_EQ(std::vector<int>(parents, parents + 3), (std::vector<int>{-1, 0, 0}));
    }
    read_ok("min\ny\nnonlinear objective\n( SIN , 0 , -1 ) ( VARIABLE , x , 0 )\n");
    ASSERT_NE(model_->data, nullptr);
    EXPECT_EQ(model_->data->nl.obj_set, 1u);
    // One node for SIN and one for its variable.
    EXPECT_EQ(model_->data->nl.obj_size, 2);
    read_ok("min\ny\nnonlinear constraints\nn1: ( SIN , 0 , -1 ) ( VARIABLE , x , 0 ) <= 1\n"
            "( POW , 0 , -1 ) ( VARIABLE , y , 0 ) ( CONSTANT , 2 , 0 ) >= -3\n");
    EXPECT_EQ(int_attr("NumNLConstrs"), 2);
    int index = -1;
    ASSERT_EQ(KSMgetnlconstrbyname(model_, "n1", &index), 0);
    EXPECT_EQ(index, 0);
    // The second constraint has no label and is found under a default name made from its index 1.
    ASSERT_EQ(KSMgetnlconstrbyname(model_, "NLC1", &index), 0);
    EXPECT_EQ(index, 1);
    int n = 0, op[3], parent[3];
    double data[3];
    // The number of nodes is asked for first, as the arrays have room for three.
    ASSERT_EQ(KSMgetnlconstr(model_, 1, &n, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(n, 3);
    ASSERT_EQ(KSMgetnlconstr(model_, 1, &n, op, data, parent), 0);
    EXPECT_EQ(op[0], 12);  // the first opcode named POW
    // Node data are doubles, so the column index is compared after a conversion.
    EXPECT_EQ(data[1], double(var("y")));
    // The right-hand side stands apart from the expression, behind the sense.
    EXPECT_EQ(dbl_elem("NLCRHS", 1), -3.0);
    expect_syntax_error("min\ny\nnonlinear objective\nSIN\n",
                        "Nonlinear objective section, broken or missing node definition, read SIN");
    // A number where the sense should stand ends the constraint too early.
    expect_syntax_error("min\ny\nnonlinear constraints\nn1: ( SIN , 0 , -1 ) 1\n",
                        "Incomplete constraint or incorrect sense");
}

// Each objective starts with its four settings, with or without a label and with blanks around the
// equals sign or not. Constant0, fixed at 1 in the bounds, becomes the constant 4 of objective 0
// and not a variable, which leaves x and y.
TEST_F(LpReaderTest, MultipleObjectives) {
    read_ok(
        "Minimize multi-objectives\n"
        "obj1: Priority=2 Weight=1 AbsTol=0 RelTol=0.5\n x + y + 4 Constant0\n"
        "Priority = 1 Weight= 3 AbsTol =0.25 RelTol = 0\n x + x\n"
        "st\nc: x + y >= 1\nbounds\nConstant0 = 1\nend\n");
    EXPECT_EQ(int_attr("ModelSense"), 1);
    EXPECT_EQ(int_attr("NumVars"), 2);
    EXPECT_EQ(var("Constant0"), -1);
    ASSERT_NE(model_->data, nullptr);
    // The number of objectives and their settings are read from the model's data, where the arrays
    // are indexed by objective in file order.
    EXPECT_EQ(model_->data->num_obj, 2);
    const ModelData *d = model_->data;
    ASSERT_NE(d->objn.priority, nullptr);
    EXPECT_EQ(d->objn.priority[0], 2);
    EXPECT_EQ(d->objn.priority[1], 1);
    EXPECT_EQ(d->objn.reltol[0], 0.5);
    EXPECT_EQ(d->objn.weight[1], 3.0);
    EXPECT_EQ(d->objn.abstol[1], 0.25);
    EXPECT_EQ(d->objn.con[0], 4.0);
    EXPECT_STREQ(d->objn.name[0], "obj1");
    // An objective without a label may be stored with a null or an empty name; both are accepted.
    EXPECT_TRUE(d->objn.name[1] == nullptr || d->objn.name[1][0] == '\0');
    EXPECT_EQ(dbl_elem("Obj", var("x")), 1.0);  // objective 0 is the model's own
    read_ok("MAXIMIZE MULTI-OBJECTIVES\nPriority=2.7 Weight=1 AbsTol=0 RelTol=0\n x\n");
    EXPECT_EQ(int_attr("ModelSense"), -1);
    EXPECT_EQ(model_->data->num_obj, 1);
    // A priority is a whole number, so 2.7 is cut to 2.
    EXPECT_EQ(model_->data->objn.priority[0], 2);
    // The settings are required in full: the first text leaves out RelTol, and the ones after it
    // lose a colon, an equals sign or a value.
    expect_syntax_error("min multi-objectives\nPriority=1 Weight=1 AbsTol=0\n x\n",
                        "Missing 'reltol' keyword");
    expect_syntax_error("min multi-objectives\nobj1 Priority=1 Weight=1 AbsTol=0 RelTol=0 x\n",
                        "Missing ':' after objective name");
    expect_syntax_error("min multi-objectives\nPriority 1 Weight=1 AbsTol=0 RelTol=0 x\n",
                        "Missing '=' after 'priority' keyword");
    expect_syntax_error("min multi-objectives\nPriority=\n",
                        "Missing priority value after 'priority' keyword");
    expect_syntax_error("min multi-objectives\nPriority=a Weight=1 AbsTol=0 RelTol=0 x\n",
                        "Invalid priority value after 'priority' keyword");
    expect_syntax_error(
        "min multi-objectives\nPriority=1 Weight=1 AbsTol=0 RelTol=0 [ x ^ 2 ]\n",
        "Multi-objective supports only linear objectives not quadratic (or piecewise-linear)");
    // The multi-objective section takes the place of the single objective, so a later "min" is out
    // of place.
    expect_syntax_error("min multi-objectives\nPriority=1 Weight=1 AbsTol=0 RelTol=0 x\nmin\ny\n",
                        "Unexpected symbol");
}

TEST_F(LpReaderTest, ScenariosAreParsedAndStored) {
    // The common model for the scenarios: c1 has the sense >= and l is a second row, so the cases
    // below can clash with known names and senses.
    const std::string base = "min\nx + y\nst\nc1: x + y >= 1\nl: x <= 5\n";
    read_ok(base + "scenario s1\nbounds\nx free\nscenario s2\nmin\nx 2\nst\nc1: >= 3\nend\n");
    EXPECT_EQ(int_attr("NumScenarios"), 2);
    Env *menv = model_->env;
    // One expected value, read through a scenario attribute. 1e101 stands for an entry that the
    // scenario leaves as it is in the base model.
    struct Expect {
        int scenario;
        const char *name;
        const char *attr;
        int index;
        double value;
    } expects[] = {
        {0, "s1", "ScenNLB", var("x"), -1e30}, {0, "s1", "ScenNUB", var("x"), 1e30},
        {0, "s1", "ScenNObj", var("x"), 1e101}, {1, "s2", "ScenNObj", var("x"), 2.0},
        {1, "s2", "ScenNRHS", 0, 3.0},          {1, "s2", "ScenNLB", var("x"), 1e101},
    };
    for (const Expect &e : expects) {
        // The parameter selects which scenario the ScenN attributes refer to. It is set on the
        // model's own environment, and it counts from 0.
        menv->pv.ScenarioNumber = e.scenario;
        char *name = nullptr;
        ASSERT_EQ(KSMgetstrattr(model_, "ScenNName", &name), 0);
        EXPECT_STREQ(name, e.name);
        EXPECT_EQ(dbl_elem(e.attr, e.index), e.value) << e.attr << " " << e.scenario;
    }
    menv->pv.ScenarioNumber = 0;
    struct Case {
        const char *text;
        const char *message;
    };
    // Messages count scenarios from 1, unlike the parameter above. A scenario must keep the base
    // model's sense, in the objective and in its rows, name existing variables and rows, and
    // follow the order objective, constraints, bounds. Setting the same item twice is refused, and
    // the case with scenario t shows that the count is 2 there and that repeats are tracked in
    // later scenarios too.
    const Case cases[] = {
        {"scenario s\nmax\nx 1\n",
         "Objective sense of scenario needs to match with the objective sense of the "
         "original model\n"},
        {"scenario s\nbounds\nx <= 1\nst\nc1: >= 2\n",
         "Scenario section appears twice or in wrong order (Objective -> Constraints -> Bounds)\n"},
        {"scenario s\nmin\nz 1\n", "Unknown variable z in scenario 1 objective\n"},
        {"scenario s\nmin\nx 1 x 2\n", "Objective of variable x appears twice in scenario 1\n"},
        {"scenario s\nmin\nx\n", "Missing objective coefficient for a variable in scenario 1\n"},
        {"scenario s\nst\nzz: >= 1\n", "Unknown row zz in scenario 1\n"},
        {"scenario s\nst\nc1: <= 1\n",
         "Constraint sense > does not match scenario constraint sense < of row c1\n"},
        {"scenario s\nst\nc1: 1\n", "Expected constraint sense in scen 1 row c1\n"},
        {"scenario s\nst\nc1: >= 1\nc1: >= 2\n",
         "Right hand side of constraint c1 appears twice in scenario 1\n"},
        {"scenario s\nbounds\nz <= 1\n", "Unknown column z in scenario 1\n"},
        {"scenario s\nbounds\nx <= 1\nx <= 2\n",
         "Upper bound of variable x appears twice in scenario 1\n"},
        {"scenario s\nbounds\nx >= 1\n0 <= x <= 2\n",
         "Lower bound of variable x appears twice in scenario 1\n"},
        {"scenario s\nbounds\nx <= 1\nx free\n", "Variable x appears twice in scenario 1\n"},
        {"scenario s\nbounds\nx <= 1 2\n",
         "Wrong format in scenario bound section of scenario 1\n"},
        {"scenario s\nbounds\nx <= 1\nscenario t\nst\nc1: >= 1\nbounds\ny <= 1\ny <= 2\n",
         "Upper bound of variable y appears twice in scenario 2\n"},
        {"scenario s\nbin\n", "Unexpected section in scenario"},
        {"scenario s\nfoo\n",
         "Wrong line in scenario section, expected next scenario or objective, constraints, or "
         "bounds scenario "
         "section\n"},
    };
    // Each text is added to the base model, which reads without error by itself, so the error
    // comes from the scenario part.
    for (const Case &c : cases) expect_syntax_error(base + c.text, c.message);
}

TEST_F(LpReaderTest, ConesAndPwlObjective) {
    read_ok("min\nx\nst\nc: x >= 1\ncones\nk1: t x y\nk2: u v\n");
    ASSERT_NE(model_->data, nullptr);
    ASSERT_EQ(model_->data->num_cones, 2);
    // The starts mark where each cone begins, with one extra entry for the end: three members in
    // k1 and two in k2 give 0, 3, 5.
    EXPECT_EQ(model_->data->quad.cone_beg[1], 3);
    EXPECT_EQ(model_->data->quad.cone_beg[2], 5);
    // A name that first appears in a cone is created as a variable with a warning, not refused.
    EXPECT_NE(log_.find("Warning: variable t in cones section is not in the model, created\n"),
              std::string::npos);
    // PWL objectives are read in file order into the model.
    read_ok("min\n__pwl(x)\npwlobj\nx: (0, 0) (1, 2) ( 3 , 4 )\ny: (0,1) (1,\n 0)\n");
    // x is announced by __pwl in the objective, while y appears in the pwlobj section alone and
    // counts as well.
    EXPECT_EQ(int_attr("NumPWLObjVars"), 2);
    int npts = 0;
    double px[3], py[3];
    ASSERT_EQ(KSMgetpwlobj(model_, var("x"), &npts, px, py), 0);
    ASSERT_EQ(npts, 3);
    EXPECT_EQ(px[2], 3.0);
    EXPECT_EQ(py[1], 2.0);
    ASSERT_EQ(KSMgetpwlobj(model_, var("y"), &npts, px, py), 0);
    ASSERT_EQ(npts, 2);
    // The last point of y is split over two lines, and its second value 0 is read from the next
    // one.
    EXPECT_EQ(py[1], 0.0);
    // Points the model update refuses leave no model behind.
    EXPECT_EQ(read("min\n__pwl(x)\npwlobj\nx: (1, 0) (0, 2)\n"), 10026);
    // The points go from 1 back to 0, which is valid syntax. The refusal comes from the update
    // with code 10026, and the half-built model must not be handed out.
    EXPECT_EQ(model_, nullptr);
    // In the first text the comma inside the second point is missing; in the second a bare number
    // stands where a point should begin.
    expect_syntax_error("min\nx\npwlobj\nx: (0, 0) (1 2)\n", "Malformed PWL term");
    expect_syntax_error("min\nx\npwlobj\nx: (0, 0) 5\n", "Malformed PWL term");
}

}  // namespace
