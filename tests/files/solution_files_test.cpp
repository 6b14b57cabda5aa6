// Solution, summary and MIP start files: the exact text written for a model
// with a hand-made solution, and MIP start files read back into Start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/data_file_fixture.h"
#include "files/file_formats.h"
#include "runtime/errors.h"

namespace {

// An entry that was never given a start reads back as exactly this value, so the tests compare it
// with plain equality. Passed to set_start, it leaves that variable undefined and the start file
// gets no line for it.
constexpr double U = 1e101;  // undefined start value

// Writes files from a four-variable model, x0 to x3, and compares the whole text, or reads start
// files and looks at the Start attribute. give_solution puts a result straight into the model, so
// most tests need no solve. Attribute changes, including those made by reading a start file, wait
// until KSMupdatemodel, which is why the helpers that set or read attributes end with an update.
class SolutionFileTest : public DataFileTest {
public:
    // Drops the opened flag; tests that check it call sol_file_write themselves.
    int write_sol(const std::string &name, int solution = 0) {
        int opened = 0;
        return sol_file_write(model, path(name).c_str(), solution, &opened);
    }

    // Returns the code of the read, not of the update. The update also runs after a failed read,
    // so the caller sees what the failure left in Start.
    int read_start(const std::string &text) {
        int rc = read_mip_start_file(model, put("in.mst", text).c_str());
        error = message();  // the update clears it
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return rc;
    }

    // Takes one type letter per variable and needs four of them. A failing ASSERT here leaves only
    // this helper, and the calling test goes on.
    void set_types(const char *types) {
        ASSERT_EQ(KSMsetcharattrarray(model, "VType", 0, 4, types), 0) << message();
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // The call reads four doubles from the vector, so a shorter one would be read past its end.
    void set_start(std::vector<double> values) {
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 4, values.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // The message of the last read_start, to be used in place of message(), which the update has
    // already cleared.
    std::string error;
};

TEST_F(SolutionFileTest, WritesNamesValuesAndObjective) {
    give_solution({3, 0.1, 1e10, 0}, -2.5);
    int opened = 0;
    ASSERT_EQ(sol_file_write(model, path("out.sol").c_str(), 0, &opened), 0) << message();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(slurp(path("out.sol")),
              "# Solution for model edit\n# Objective value = -2.5\n"
              "x0 3\nx1 0.1\nx2 10000000000\nx3 0\n");
}

// Checks that a zero gets no line when sparse output is on, and that a solution of zeros only
// still gives a file with its two header lines.
TEST_F(SolutionFileTest, SparseFileLeavesOutZeros) {
    model->env->pv.KEST_PAR_SPARSESOLFILE = 1;
    give_solution({0, 1.25, 0, 0}, 0);
    ASSERT_EQ(write_sol("a.sol"), 0) << message();
    EXPECT_EQ(slurp(path("a.sol")), "# Solution for model edit\n# Objective value = 0\nx1 1.25\n");
    // Clears the last nonzero in the stored result itself, so the second file is written from the
    // same solution with nothing left to list.
    model->mip_result->x[1] = 0;
    ASSERT_EQ(write_sol("b.sol"), 0) << message();
    EXPECT_EQ(slurp(path("b.sol")), "# Solution for model edit\n# Objective value = 0\n");
}

TEST_F(SolutionFileTest, EmptyModelNameWritesNoModelLine) {
    ASSERT_EQ(KSMsetstrattr(model, "ModelName", ""), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    give_solution({1, 2, 3, 4}, 10);
    ASSERT_EQ(write_sol("out.sol"), 0) << message();
    EXPECT_EQ(slurp(path("out.sol")), "# Objective value = 10\nx0 1\nx1 2\nx2 3\nx3 4\n");
}

// With no solution the writer fails before it opens anything: opened stays 0 and the earlier file
// keeps its text.
TEST_F(SolutionFileTest, NoSolutionWritesNoFile) {
    std::string out = put("out.sol", "old\n");
    int opened = 0;
    EXPECT_EQ(sol_file_write(model, out.c_str(), 0, &opened), 10005);
    EXPECT_STREQ(message(), "No solution available");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(slurp(out), "old\n");
}

// Only one solution exists, so number 2 names none. Here opened becomes 1 although the write fails
// and the old text stays, so opened does not tell that the target was replaced. SolutionNumber
// must read 0 again afterwards, or later queries on this environment would use the wrong solution.
TEST_F(SolutionFileTest, PoolSolutionThatDoesNotExistKeepsTheFileAndParameter) {
    give_solution({1, 2, 3, 4}, 10);
    std::string out = put("out.sol", "old\n");
    int opened = 0;
    EXPECT_EQ(sol_file_write(model, out.c_str(), 2, &opened), 10005);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model->env->pv.SolutionNumber, 0);
    EXPECT_EQ(slurp(out), "old\n");
}

TEST_F(SolutionFileTest, UnwritableOutputIsAnError) {
    give_solution({1, 2, 3, 4}, 10);
    std::string out = path("no/such/dir/out.sol");
    int opened = 0;
    EXPECT_EQ(sol_file_write(model, out.c_str(), 0, &opened), 10013);
    EXPECT_EQ(std::string(message()), "Unable to write to file '" + out + "'");
    EXPECT_EQ(opened, 0);
}

TEST_F(SolutionFileTest, BadNamesAreReplacedOnlyInTheFile) {
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 2, "x0"), 0);  // a duplicate
    ASSERT_EQ(KSMupdatemodel(model), 0);
    give_solution({1, 2, 3, 4}, 10);
    ASSERT_EQ(write_sol("out.sol"), 0) << message();
    EXPECT_EQ(count("Warning: default variable names used to write solution file\n"), 1u);
    std::string text = slurp(path("out.sol"));
    // The newline in the search ties the match to the start of a line. Header lines come first, so
    // a line for x0 would always follow a newline. Neither of the two variables that share the
    // name may keep it in the file.
    EXPECT_EQ(text.find("\nx0 "), std::string::npos) << text;
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 2, &name), 0);
    EXPECT_STREQ(name, "x0");
}

TEST_F(SolutionFileTest, SummaryOfASolvedModel) {
    give_solution({1, 2, 3, 4}, 12.5);
    MipResult *r = model->mip_result;
    r->obj_bound = 12;
    r->node_count = 31;
    r->iter_count = 1234;
    // Run time and work are printed with two decimals: 1.234 becomes 1.23 and 0.5 becomes 0.50.
    model->run.runtime = 1.234;
    model->run.work = 0.5;
    int opened = 0;
    ASSERT_EQ(summary_file_write(model, path("out.sum").c_str(), &opened), 0) << message();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(slurp(path("out.sum")),
              "STATUS=2\nSOLCOUNT=1\nOBJVAL=12.5\nOBJBOUND=12\nRUNTIME=1.23\nWORK=0.50\n"
              "ITERCOUNT=1234\nNODECOUNT=31\n");
}

TEST_F(SolutionFileTest, SummaryWithoutSolutionHasNoObjectiveLine) {
    give_solution({1, 2, 3, 4}, 12.5);
    // The objective value stays in the result, and the zero count alone must keep OBJVAL out of
    // the file. The status is changed in the result and in the model so that the two agree.
    model->mip_result->sol_count = 0;
    model->mip_result->status = 3;
    model->status = 3;
    int opened = 0;
    ASSERT_EQ(summary_file_write(model, path("out.sum").c_str(), &opened), 0) << message();
    std::string text = slurp(path("out.sum"));
    // rfind with position 0 can match only at the start, so this is a prefix test. It leaves the
    // printed bound open.
    EXPECT_EQ(text.rfind("STATUS=3\nSOLCOUNT=0\nOBJBOUND=", 0), 0u) << text;
    EXPECT_EQ(text.find("OBJVAL"), std::string::npos);
}

TEST_F(SolutionFileTest, SummaryOfAModelNeverSolvedFailsOnNodeCount) {
    std::string out = put("out.sum", "old\n");
    int opened = 0;
    EXPECT_EQ(summary_file_write(model, out.c_str(), &opened), 10005);
    EXPECT_EQ(opened, 1);
    // A failed write leaves the earlier file as it was.
    EXPECT_EQ(slurp(out), "old\n");
}

TEST_F(SolutionFileTest, MipStartFileFromTheSolution) {
    // Only the variables a start needs are written: here the integer ones.
    set_types("CICI");
    // x0 and x2 are continuous and get no line, though they are nonzero. x1 is integer and is
    // written even with the value 0: the type decides here, not the value.
    give_solution({1, 0, 2.5, -1}, 3);
    int opened = 0;
    ASSERT_EQ(write_mip_start_file(model, path("out.mst").c_str(), &opened), 0) << message();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(slurp(path("out.mst")), "# MIP start\nx1 0\nx3 -1\n");
}

TEST_F(SolutionFileTest, MipStartFromTheSolutionIsPreferredToTheStoredStart) {
    // None of the four types is plain continuous, so every variable gets a line. The stored start
    // of sevens must not show up in the file.
    set_types("IBSN");
    set_start({7, 7, 7, 7});
    give_solution({3, 0.1, 1.0 / 3.0, -2.5e9}, 3);
    int opened = 0;
    ASSERT_EQ(write_mip_start_file(model, path("out.mst").c_str(), &opened), 0) << message();
    // Integral values below 2e9 print as integers, others in the shortest
    // form that reads back to the same double.
    EXPECT_EQ(slurp(path("out.mst")),
              "# MIP start\nx0 3\nx1 0.1\nx2 3.3333333333333331e-01\nx3 -2500000000\n");
}

TEST_F(SolutionFileTest, MipStartFromTheSolutionKeepsTheNonzeroPartOfSos) {
    // beg holds the offset of each set in ind: the first set takes entries 0 and 1, the second
    // takes entries 2 to 4. x1 is a member of both.
    int types[2] = {1, 2};
    int beg[2] = {0, 2};
    int ind[5] = {0, 1, 1, 2, 3};
    double weight[5] = {1, 2, 1, 2, 3};
    ASSERT_EQ(KSMaddsos(model, 2, 5, types, beg, ind, weight), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // SOS1 {x0, x1} carried by x0; SOS2 {x1, x2, x3} carried by x2 and x3.
    give_solution({4, 0, 1, 2}, 3);
    int opened = 0;
    ASSERT_EQ(write_mip_start_file(model, path("out.mst").c_str(), &opened), 0) << message();
    EXPECT_EQ(slurp(path("out.mst")), "# MIP start\nx0 4\nx2 1\nx3 2\n");

    // Nonzeros that do not fit the SOS types leave nothing to write.
    const std::vector<double> unfit[] = {{1, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 1}};
    // Each vector breaks one rule. The first has x0 and x1 both nonzero in the SOS1 set. The
    // second has x1 and x3 nonzero in the SOS2 set, which are not neighbours. The third has three
    // nonzeros where SOS2 allows two.
    for (const std::vector<double> &x : unfit) {
        SCOPED_TRACE(::testing::PrintToString(x));
        give_solution(x, 3);
        std::string out = put("bad.mst", "old\n");
        EXPECT_EQ(write_mip_start_file(model, out.c_str(), &opened), 10005);
        EXPECT_EQ(slurp(out), "old\n");
    }
}

TEST_F(SolutionFileTest, MipStartFromTheSolutionKeepsGeneralConstraintMembers) {
    // x2 = max(x1, x3); x0 stays continuous and out of every constraint.
    int vars[2] = {1, 3};
    // The result variable x2 is passed apart from the operands in vars, and it must be written as
    // well as they are.
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 2, 2, vars, -1e30), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    give_solution({0.5, 1.5, 2.5, 2.5}, 3);
    int opened = 0;
    ASSERT_EQ(write_mip_start_file(model, path("out.mst").c_str(), &opened), 0) << message();
    EXPECT_EQ(slurp(path("out.mst")), "# MIP start\nx1 1.5\nx2 2.5\nx3 2.5\n");
}

TEST_F(SolutionFileTest, MipStartFromTheSolutionKeepsNonlinearConstraintMembers) {
    // x1 * x3 <= 4 held in the expression store: the model has no other
    // reason to write any variable.
    const int opcode[3] = {4, 1, 1};  // MULTIPLY(x1, x3)
    // For the two nodes with opcode 1 the data entry is a variable index, so 1 and 3 name x1 and
    // x3. Parent 0 puts both under the product, and the product's own parent of -1 marks it as the
    // root.
    const double data[3] = {-1, 1, 3};
    const int parent[3] = {-1, 0, 0};
    ASSERT_EQ(KSMaddnlconstr(model, 3, opcode, data, parent, '<', 4, "p"), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    give_solution({0.5, 1.5, 2.5, 2.5}, 3);
    int opened = 0;
    ASSERT_EQ(write_mip_start_file(model, path("out.mst").c_str(), &opened), 0) << message();
    EXPECT_EQ(slurp(path("out.mst")), "# MIP start\nx1 1.5\nx3 2.5\n");
}

TEST_F(SolutionFileTest, MipStartFileFromTheStoredStart) {
    // There is no solution, so the stored start is the source. x0 and x2 are undefined and are
    // left out.
    set_start({U, 4, U, 0.5});
    int opened = 0;
    ASSERT_EQ(write_mip_start_file(model, path("out.mst").c_str(), &opened), 0) << message();
    EXPECT_EQ(slurp(path("out.mst")), "# MIP start\nx1 4\nx3 0.5\n");
}

// Tells two failures apart by their messages: no start is stored at all, or StartNumber selects
// one that does not exist. The first goes through KSMwrite and must not leave a new file behind.
TEST_F(SolutionFileTest, NoMipStartIsAnError) {
    int opened = 0;
    EXPECT_EQ(KSMwrite(model, path("out.mst").c_str()), 10005);
    EXPECT_STREQ(message(), "No MIP starts available");
    EXPECT_FALSE(exists("out.mst"));

    // With a stored start, a StartNumber that names none.
    set_start({U, 4, U, 0.5});
    model->env->pv.StartNumber = 1;
    std::string out = put("out.mst", "old\n");
    EXPECT_EQ(write_mip_start_file(model, out.c_str(), &opened), 10005);
    EXPECT_STREQ(message(), "No MIP start available");
    EXPECT_EQ(slurp(out), "old\n");
}

TEST_F(SolutionFileTest, MipStartAfterASolve) {
    // min -x1 with x1 integer and x1 <= 3.5 (row c1): x1 = 3.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, -1.0), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 1, 3.5), 0);
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 1, 'I'), 0);
    // The update in this helper also applies the pending changes to Obj, RHS and VType. The start
    // value 1 differs from the optimum 3, so the file shows which of the two was written.
    set_start({U, 1, U, U});
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    double objective = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    ASSERT_DOUBLE_EQ(objective, -3.0);
    ASSERT_EQ(KSMwrite(model, path("solved.mst").c_str()), 0) << message();
    EXPECT_EQ(slurp(path("solved.mst")), "# MIP start\nx1 3\n");
}

TEST_F(SolutionFileTest, MipStartOutputThatDoesNotOpen) {
    set_start({U, 4, U, 0.5});
    std::string out = path("no/such/dir/out.mst");
    int opened = 0;
    // The code and the message differ from those of the solution writer, which returns 10013 for a
    // folder that does not exist.
    EXPECT_EQ(write_mip_start_file(model, out.c_str(), &opened), 10003);
    EXPECT_EQ(std::string(message()), "Unable to open file '" + out + "' for output");
    EXPECT_EQ(opened, 0);
}

// The header lines of a solution file begin with #, which the start reader skips, so the file
// serves as a start file unchanged. The values must come back as the same doubles, 0.1 included.
TEST_F(SolutionFileTest, SolutionFileReadsBackAsMipStart) {
    give_solution({3, 0.1, 1e10, -7}, -2.5);
    ASSERT_EQ(write_sol("round.sol"), 0) << message();
    ASSERT_EQ(read_mip_start_file(model, path("round.sol").c_str()), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(dbl_array("Start"), (std::vector<double>{3, 0.1, 1e10, -7}));
}

TEST_F(SolutionFileTest, MipStartReadSkipsUnknownNames) {
    ASSERT_EQ(read_start("# start\n\nx3 1\nghost 5\n  x1   2  \n"), 0) << error;
    EXPECT_EQ(dbl_array("Start"), (std::vector<double>{U, 2, U, 1}));
    EXPECT_EQ(count("Unknown name 'ghost' for Start - ignored\n"), 1u);
}

TEST_F(SolutionFileTest, MipStartReadSkipsValuesThatAreNotNumbers) {
    set_start({1, 2, 3, 4});
    // A value is read as "%lf" reads it: its leading number.
    ASSERT_EQ(read_start("x1 abc\nx2 1.5.2\nx3 0x\nx0 -8\n"), 0) << error;
    // x1 keeps its old 2 because abc has no leading number. x2 becomes 1.5 from 1.5.2, and x3
    // becomes 0 from 0x.
    EXPECT_EQ(dbl_array("Start"), (std::vector<double>{-8, 2, 1.5, 0}));
    EXPECT_EQ(count("Warning: Start attribute must be numerical value - ignoring value 'abc' for "
                    "'x1'\n"),
              1u);
    // Counts all warnings, so the half-read values 1.5.2 and 0x must pass without one.
    EXPECT_EQ(count("Warning:"), 1u);
}

TEST_F(SolutionFileTest, MipStartThroughTheFileDispatch) {
    ASSERT_EQ(KSMread(model, put("a.mst", "# c\n\nx1 1\n").c_str()), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(dbl_array("Start"), (std::vector<double>{U, 1, U, U}));

    ASSERT_EQ(KSMread(model, put("b.mst", "zz 1\nx2 5\n").c_str()), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(count("Unknown name 'zz' for Start - ignored\n"), 1u);
    // A second file adds to the start already stored: x1 keeps the 1 from the first file while x2
    // gets its 5.
    EXPECT_EQ(dbl_array("Start"), (std::vector<double>{U, 1, 5, U}));

    EXPECT_EQ(KSMread(model, put("c.mst", "x1\n").c_str()), 10012);
    EXPECT_NE(std::string(message()).find(
                  "Expected format '[var_name] [float_value]', found 'x1'"),
              std::string::npos)
        << message();

    std::string missing = path("no.mst");
    EXPECT_EQ(KSMread(model, missing.c_str()), 10003);
    EXPECT_EQ(std::string(message()), "Unable to open file '" + missing + "' for input");
}

TEST_F(SolutionFileTest, MipStartReadErrors) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"x0 1\nx1\n", "Expected format '[var_name] [float_value]', found 'x1' (line 2)"},
        {"x0 1 2\n", "Expected format '[var_name] [float_value]', found 'x0 1 2' (line 1)"},
        {"x0 1\n#\nx2 1 2 3 4 5\n",
         "Expected format '[var_name] [float_value]', found 'x2 1 2 3 ...' (line 3)"},
    };
    set_start({1, 2, 3, 4});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_start(c.text), 10012);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(dbl_array("Start"), (std::vector<double>{1, 2, 3, 4}));
    }
    std::string missing = path("missing.mst");
    EXPECT_EQ(read_mip_start_file(model, missing.c_str()), 10003);
    EXPECT_EQ(std::string(message()), "Unable to open file '" + missing + "' for input");
}

}  // namespace
