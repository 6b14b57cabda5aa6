// MIP hint files and branching priority files: the exact text written, and
// files read back into VarHintVal, VarHintPri and BranchPriority.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/data_file_fixture.h"
#include "files/file_formats.h"
#include "runtime/errors.h"

namespace {

// Checks the text formats for variable hints and branching priorities in both directions on a
// model with four variables, x0 to x3. A test sets attributes through the fixture's helpers,
// writes a file and compares its text, or reads a file and compares the attribute arrays. The
// helpers end with a model update, so the attributes can be queried right after them. Failures are
// pinned by code, by message and by what must stay untouched, be it the model or an existing file.
constexpr double U = 1e101;  // undefined hint value

class HintFileTest : public DataFileTest {
public:
    // Both vectors must hold four entries, as the count passed on is fixed. An empty priorities
    // vector leaves VarHintPri unset, which the writer treats differently from four zeros.
    void set_hints(std::vector<double> values, std::vector<int> priorities) {
        ASSERT_EQ(KSMsetdblattrarray(model, "VarHintVal", 0, 4, values.data()), 0);
        if (!priorities.empty()) {
            ASSERT_EQ(KSMsetintattrarray(model, "VarHintPri", 0, 4, priorities.data()), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void set_priorities(std::vector<int> priorities) {
        ASSERT_EQ(KSMsetintattrarray(model, "BranchPriority", 0, 4, priorities.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Returns the reader's code and leaves its message in error. After a failed read, compare
    // error and not message(), which the update has emptied by then. The update runs after
    // failures too, so a change left pending by a refused file would show up in the attributes.
    int read_hints(const std::string &text) {
        int rc = hint_file_read(model, put("in.hnt", text).c_str());
        error = message();  // the update clears it
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return rc;
    }

    int read_priorities(const std::string &text) {
        int rc = priority_file_read(model, put("in.ord", text).c_str());
        error = message();
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return rc;
    }

    std::string error;  // message left by the last read
};

TEST_F(HintFileTest, WritesDefinedHintsWithPriorities) {
    set_hints({1.5, U, 3, 1e10}, {5, 7, 0, -2});
    // Starts at 0 so that the writer has to set it; the failing writes below expect it to stay 0.
    int opened = 0;
    ASSERT_EQ(hint_file_write(model, path("out.hnt").c_str(), &opened), 0) << message();
    EXPECT_EQ(opened, 1);
    // x1 has a priority but no value: it is left out.
    EXPECT_EQ(slurp(path("out.hnt")),
              "# MIP variable hints\nx0 1.5 5\nx2 3 0\nx3 10000000000 -2\n");
    EXPECT_EQ(count("Warning: MIP hint values"), 0u);
}

TEST_F(HintFileTest, ValuesWithoutPrioritiesWarnAndWriteZero) {
    // Only x1 has a value, and no priority was ever set, hence the warning. In the test above x2
    // also gets priority 0, but an explicit one, and nothing is logged.
    set_hints({U, 0.1, U, U}, {});
    int opened = 0;
    ASSERT_EQ(hint_file_write(model, path("out.hnt").c_str(), &opened), 0) << message();
    EXPECT_EQ(slurp(path("out.hnt")), "# MIP variable hints\nx1 0.1 0\n");
    EXPECT_EQ(count("Warning: MIP hint values specified with no priorities specified; "
                    "defaulting to all 0.\n"),
              1u);
}

// The writer has to find out that there is nothing to write before it opens the target; opening
// first would truncate the old file.
TEST_F(HintFileTest, NoHintsIsAnErrorAndKeepsAnExistingFile) {
    std::string out = put("out.hnt", "old\n");
    int opened = 0;
    EXPECT_EQ(hint_file_write(model, out.c_str(), &opened), 10005);
    EXPECT_STREQ(message(), "No MIP hints available");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(slurp(out), "old\n");
}

TEST_F(HintFileTest, WriteThenReadGivesTheSameHints) {
    set_hints({-2.25, U, 7, 0}, {1, 9, 2, 3});
    int opened = 0;
    ASSERT_EQ(hint_file_write(model, path("round.hnt").c_str(), &opened), 0);
    // Wipes the hints first, so the values compared below can only have come from the file. x3's
    // hint of 0 must come back as 0, distinct from undefined.
    set_hints({U, U, U, U}, {0, 0, 0, 0});
    ASSERT_EQ(hint_file_read(model, path("round.hnt").c_str()), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(dbl_array("VarHintVal"), (std::vector<double>{-2.25, U, 7, 0}));
    // x1's priority went with its undefined value.
    EXPECT_EQ(int_array("VarHintPri"), (std::vector<int>{1, 0, 2, 3}));
}

TEST_F(HintFileTest, ReadSkipsCommentsBlankLinesAndUnknownNames) {
    // One text covers a tab and repeated spaces as separators, a CRLF line end, a line of blanks
    // only and a last line without newline. The unknown name is logged and skipped without failing
    // the read.
    ASSERT_EQ(read_hints("# hints\n\n   \nx2\t4.5   3\r\nnope 1 1\nx0 -1e-3 -4"), 0) << error;
    EXPECT_EQ(dbl_array("VarHintVal"), (std::vector<double>{-1e-3, U, 4.5, U}));
    EXPECT_EQ(int_array("VarHintPri"), (std::vector<int>{-4, 0, 3, 0}));
    EXPECT_EQ(count("Unknown name 'nope' for VarHintVal - ignored\n"), 1u);
}

TEST_F(HintFileTest, ReadReplacesEveryEarlierHint) {
    set_hints({1, 2, 3, 4}, {1, 2, 3, 4});
    ASSERT_EQ(read_hints("x3 8 1\n"), 0) << message();
    EXPECT_EQ(dbl_array("VarHintVal"), (std::vector<double>{U, U, U, 8}));
    EXPECT_EQ(int_array("VarHintPri"), (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(HintFileTest, ReadErrorsNameTheLineAndChangeNothing) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"x0 1 1\nx1 2\n",
         "Expected format '[var_name] [float_value] [integer_value]', found 'x1 2' (line 2)"},
        {"# c\nx0 1 1 1 1 1\n",
         "Expected format '[var_name] [float_value] [integer_value]', found 'x0 1 1 1 ...' "
         "(line 2)"},
        {"x0 abc 1\n",
         "VarHintVal attribute must be numerical value - found 'abc' for 'x0' (line 1)"},
        {"x0 1,5 1\n",
         "VarHintVal attribute must be numerical value - found '1,5' for 'x0' (line 1)"},
        {"x0 nan 1\n",
         "VarHintVal attribute must be numerical value - found 'nan' for 'x0' (line 1)"},
        {"\n\nx0 1 2.5\n", "VarHintPri attribute must be integral - found '2.5' for 'x0' (line 3)"},
        {"x0 1 3000000000\n",
         "VarHintPri attribute must be integral - found '3000000000' for 'x0' (line 1)"},
    };
    // Set once for all cases, which works only because a refused file changes nothing. Since a
    // successful read clears variables the file doesn't name, intact values for x1 to x3 also show
    // that no clearing took place.
    set_hints({1, 2, 3, 4}, {1, 2, 3, 4});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_hints(c.text), 10012);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(dbl_array("VarHintVal"), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(int_array("VarHintPri"), (std::vector<int>{1, 2, 3, 4}));
    }
}

TEST_F(HintFileTest, ReadOfMissingFileOrFolder) {
    std::string missing = path("missing.hnt");
    EXPECT_EQ(hint_file_read(model, missing.c_str()), 10003);
    EXPECT_EQ(std::string(message()), "Unable to open file '" + missing + "' for input");
    // A folder is no empty file.
    clear_error(model->env);
    EXPECT_EQ(hint_file_read(model, dir.c_str()), 10003);
    EXPECT_NE(std::string(message()).find("Is a directory"), std::string::npos) << message();
}

TEST_F(HintFileTest, WritesNonzeroPriorities) {
    set_priorities({0, 3, -1, 0});
    int opened = 0;
    ASSERT_EQ(priority_file_write(model, path("out.ord").c_str(), &opened), 0) << message();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(slurp(path("out.ord")), "# MIP branch priorities\nx1 3\nx2 -1\n");
    EXPECT_EQ(count("Warning: all MIP branching priority are zero"), 0u);
}

TEST_F(HintFileTest, AllZeroPrioritiesWarnAndWriteTheHeaderOnly) {
    // Priorities set to zero still count as present: the write succeeds with a warning. In the
    // next test they were never set, and the write fails with 10005.
    set_priorities({0, 0, 0, 0});
    int opened = 0;
    ASSERT_EQ(priority_file_write(model, path("out.ord").c_str(), &opened), 0) << message();
    EXPECT_EQ(slurp(path("out.ord")), "# MIP branch priorities\n");
    EXPECT_EQ(count("Warning: all MIP branching priority are zero\n"), 1u);
}

TEST_F(HintFileTest, NoPrioritiesIsAnError) {
    int opened = 0;
    EXPECT_EQ(priority_file_write(model, path("out.ord").c_str(), &opened), 10005);
    EXPECT_STREQ(message(), "No priorities available");
    EXPECT_FALSE(exists("out.ord"));
}

TEST_F(HintFileTest, PriorityReadReplacesEarlierPriorities) {
    set_priorities({4, 4, 4, 4});
    // "2.0" passes as an integer because its value is whole. x0 and x2 aren't named in the file
    // and fall from 4 to 0.
    ASSERT_EQ(read_priorities("# order\nx1 7\nx3 2.0\nzz 1\n"), 0) << message();
    EXPECT_EQ(int_array("BranchPriority"), (std::vector<int>{0, 7, 0, 2}));
    EXPECT_EQ(count("Unknown name 'zz' for BranchPriority - ignored\n"), 1u);
}

TEST_F(HintFileTest, PriorityReadErrors) {
    set_priorities({4, 4, 4, 4});
    // The first line is valid, yet x1 must still have 4 and not 7 at the end: nothing is applied
    // until the whole file has been accepted.
    EXPECT_EQ(read_priorities("x1 7\nx2 1 1\n"), 10012);
    EXPECT_EQ(error, "Expected format '[var_name] [integer_value]', found 'x2 1 1' (line 2)");
    EXPECT_EQ(read_priorities("x1 high\n"), 10012);
    EXPECT_EQ(error, "BranchPriority attribute must be integral - found 'high' for 'x1' (line 1)");
    EXPECT_EQ(int_array("BranchPriority"), (std::vector<int>{4, 4, 4, 4}));
    std::string missing = path("none.ord");
    EXPECT_EQ(priority_file_read(model, missing.c_str()), 10003);
    EXPECT_EQ(std::string(message()), "Unable to open file '" + missing + "' for input");
}

TEST_F(HintFileTest, UnwritableNamesFallBackToDefaults) {
    // Fields are separated by blanks, so a name containing one could not be read back.
    const char *name = "has space";
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 1, name), 0);
    // The update inside this helper also covers the name set just above.
    set_priorities({0, 3, 0, 0});
    int opened = 0;
    ASSERT_EQ(priority_file_write(model, path("out.ord").c_str(), &opened), 0) << message();
    EXPECT_EQ(count("Warning: default variable names used to write MIP branching priority file\n"),
              1u);
    std::string text = slurp(path("out.ord"));
    // rfind with position 0 tests for a prefix. The default names themselves are not pinned, only
    // that no part of the original name appears.
    EXPECT_EQ(text.rfind("# MIP branch priorities\n", 0), 0u);
    EXPECT_EQ(text.find("has"), std::string::npos);
    // The model keeps its names.
    char *back = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 1, &back), 0);
    EXPECT_STREQ(back, "has space");
}

// The writers don't create missing folders, and they report the same code as a file that can't be
// opened for reading.
TEST_F(HintFileTest, OutputFolderMissingIsAnError) {
    set_priorities({1, 0, 0, 0});
    int opened = 0;
    std::string out = path("no/such/dir/out.ord");
    EXPECT_EQ(priority_file_write(model, out.c_str(), &opened), 10003);
    EXPECT_EQ(opened, 0);
    set_hints({1, U, U, U}, {1, 0, 0, 0});
    EXPECT_EQ(hint_file_write(model, out.c_str(), &opened), 10003);
}

}  // namespace
