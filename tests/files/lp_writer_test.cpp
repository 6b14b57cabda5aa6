// The LP writer: exact text of small models (every section at least once),
// the number format, line breaking, generic names and the failures.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "files/file_formats.h"
#include "files/lp_writer.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/row_store.h"
#include "test_env.h"

namespace {

const char *const HEAD = "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n";
// Follows directly after each "Bounds" heading, in scenario blocks too, even when no bound line
// comes after it.
const char *const NOTE = "\\ Note: variable lower bounds are 0 unless specified otherwise\n";

// Each test gets its own scratch folder, environment and log string, and holds at most one model
// at a time. The usual order is make_model, then rows and attributes, then write, which applies
// the pending changes and hands back the text for comparison.
class LpWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/lp_writer_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        // An ASSERT inside a helper returns only from that helper. The wrapper makes SetUp stop as
        // well, so no test body runs on an environment that failed to start.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }

    void TearDown() override {
        // The model goes before the environment it was created from. The pointer is still null
        // when a test ends before make_model has succeeded, hence the check.
        if (model != nullptr) KSMfreemodel(model);
        KSMfreeenv(env);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // A model with named variables; the log of its environment is captured.
    void make_model(const char *name, std::vector<const char *> names, std::vector<double> obj,
                    std::vector<double> lb, std::vector<double> ub, const char *vtype) {
        // The variable count comes from names, so obj, lb and ub must each have at least that many
        // entries, and vtype, when not null, one letter per variable. The cast is there because
        // the C interface takes char ** for the names. On failure the message is read from env, as
        // there may be no model to ask.
        ASSERT_EQ(KSMnewmodel(env, &model, name, int(names.size()), obj.data(), lb.data(),
                              ub.data(), vtype, const_cast<char **>(names.data())),
                  0)
            << KSMgeterrormsg(env);
        // The log settings go on the environment the model points to, since that is where the
        // writer's warnings are looked for. Output is on and the console off, so the tests can
        // examine the text through the callback without printing it.
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &LpWriterTest::capture;
        menv->callbacks.log_callback_data = &log;
    }

    // Must be static to fit a plain function pointer; the string to append to arrives through
    // data, which make_model sets to the address of log. Text piles up over several writes, so
    // tests that build models in a loop clear log on each pass.
    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    void add_row(std::vector<int> ind, std::vector<double> val, char sense, double rhs,
                 const char *name) {
        // ind and val must have the same length. Two empty vectors give a row without terms, which
        // is how the empty-row test is built.
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, name),
                  0)
            << KSMgetmerrormsg(model);
    }

    std::string path(const char *file) const { return dir + "/" + file; }

    // Writes the model under `file` and returns the text of the file.
    std::string write(const char *file) {
        // Rows and variables added since the last update are still pending, and the writer is to
        // see them as part of the model. Tests that call lp_write_model directly either update
        // first or come after an earlier write.
        EXPECT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model);
        // Starts at 0, so the later check for 1 shows that the writer itself reported opening the
        // file.
        int opened = 0;
        int rc = lp_write_model(model, path(file).c_str(), &opened);
        EXPECT_EQ(rc, 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(opened, 1);
        return slurp(path(file));
    }

    static std::string slurp(const std::string &name) {
        // Binary mode keeps the bytes as they were written. If the file is missing the result is
        // an empty string, so the caller's comparison fails with a readable message.
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
    std::string log;
    KSMenv *env = nullptr;
    // Null means that there is nothing to free. Loops that replace the model set it back to null
    // right after freeing the old one; otherwise a failing make_model would leave a stale pointer
    // for TearDown to free a second time.
    KSMmodel *model = nullptr;
};

// Bounds of this size are written as infinite: a pair of -INF and INF gives "free", and -INF with
// an upper bound of 5 gives "-infinity <= z <= 5".
const double INF = 1e100;

TEST(LpFormatNumber, Table) {
    // With standalone 0 the number is a coefficient in front of a name, so 1 becomes empty text
    // and -1 a bare "-". With standalone 1 the digits are written out. Other values come out the
    // same way in both modes.
    struct Case {
        double x;
        int standalone;
        const char *text;
    };
    // Worked cases for the short form: "%g" turns 12345678.9 into 1.23457e+07, off by about 21, so
    // more digits are used. For 2/3 * 1e-5 it gives 6.66667e-06, off by about 3.3e-12, which is
    // close enough to keep. For 2/300 the error is about 3.3e-9, so the longer text is written.
    // Negative zero loses its sign.
    const Case cases[] = {
        {2.5, 1, "2.5"},
        {1.0 / 3.0, 1, "0.3333333333333333"},
        {12345678.9, 1, "1.23456789e+07"},
        {1.0, 0, ""},
        {1.0, 1, "1"},
        {-1.0, 0, "-"},
        {-1.0, 1, "-1"},
        {0.0, 1, "0"},
        {-0.0, 0, "0"},
        {1e30, 1, "1e+30"},
        {-2.75, 0, "-2.75"},
        {0.1, 1, "0.1"},
        {1e-20, 1, "1e-20"},
        {123456.7890123, 1, "123456.7890123"},
        // "%g" is kept when it reads back within 1e-10 absolute.
        {2.0 / 3.0 * 1e-5, 1, "6.66667e-06"},
        {2.0 / 300.0, 1, "0.00666666666666667"},
        {2.0 / 3.0 * 1e-3, 1, "6.6666666666666664e-04"},
    };
    for (const Case &c : cases) {
        char text[LP_NUMBER_SIZE];
        lp_format_number(text, c.x, c.standalone);
        EXPECT_STREQ(text, c.text) << c.x;
    }
}

// The single-objective sections of a maximisation model: a constant, a zero
// term for a variable used nowhere else, a '>' row stored negated, and the
// bound forms.
TEST_F(LpWriterTest, ObjectiveConstantRowsAndBounds) {
    // One variable for each bound form: x has the default 0 to infinity and gets no line, y has
    // equal bounds and becomes "y = 3", z has no lower bound, w has neither, v has only a lower
    // bound of 1, and u has two finite bounds.
    make_model("m1", {"x", "y", "z", "w", "v", "u"}, {3, 0, 0, 0, 0, 0}, {0, 3, -INF, -INF, 1, -2},
               {INF, 3, 5, INF, INF, 6}, nullptr);
    // Index 2 is left out on purpose. With a zero objective and no row, z would first appear in
    // the bounds, so the writer puts "- 0 z" in the objective; y, w, v and u also have zero
    // objectives but appear in the row and need no such term.
    add_row({0, 1, 3, 4, 5}, {2, 1, -1, 0.5, 1}, '>', 4, "c0");
    // Maximising changes only the heading: the coefficient of x is still written as 3 and not
    // negated.
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    // The constant is written as 5 times an extra variable called Constant, which the Bounds
    // section then fixes at 1. That keeps the objective a plain list of terms.
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 5), 0);
    std::string expected = std::string("\\ Model m1\n") + HEAD +
                           "Maximize\n"
                           "  3 x - 0 z + 5 Constant\n"
                           "Subject To\n"
                           " c0: 2 x + y - w + 0.5 v + u >= 4\n"
                           "Bounds\n" +
                           NOTE +
                           " y = 3\n"
                           " -infinity <= z <= 5\n"
                           " w free\n"
                           " v >= 1\n"
                           " -2 <= u <= 6\n"
                           " Constant = 1\n"
                           "End\n";
    EXPECT_EQ(write("m1.lp"), expected);
}

TEST_F(LpWriterTest, NegativeConstantAndEmptyRow) {
    make_model("", {"x"}, {-1}, {0}, {INF}, nullptr);
    // Nothing stands between the colon and the sense when a row has no terms, so the line reads
    // "empty: <= 2".
    add_row({}, {}, '<', 2, "empty");
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", -2.5), 0);
    std::string expected = std::string(HEAD) +
                           "Minimize\n"
                           "  - x - 2.5 Constant\n"
                           "Subject To\n"
                           " empty: <= 2\n"
                           "Bounds\n" +
                           NOTE + " Constant = 1\nEnd\n";
    EXPECT_EQ(write("m.lp"), expected);
}

// Quadratic objective and constraint, lazy rows and user cuts, the three
// type sections and SOS constraints.
TEST_F(LpWriterTest, QuadraticLazyTypesAndSos) {
    // The type letters are a binary, b integer, c semi-continuous, d continuous and e
    // semi-integer. As a result e is listed under both "Generals" and "Semi-continuous". The
    // binary a has bounds 0 and 1 and gets no bound line.
    make_model("q", {"a", "b", "c", "d", "e"}, {1, -2, 0, 0, 0}, {0, -3, 2, -INF, 0},
               {1, 7, 10, INF, 4}, "BISCN");
    add_row({0, 1, 2}, {1, 1, 1}, '<', 10, "r0");
    add_row({2, 3}, {2.5, -1}, '=', 3, "r1");
    add_row({1, 2}, {1, -1}, '>', -1, "r2");
    int qrow[2] = {0, 0}, qcol[2] = {0, 1};
    // Objective products are written doubled inside "[ ] / 2": 0.5 becomes 1 and prints as "a ^2",
    // and 1.5 becomes "3 a * b". The brackets of a quadratic constraint have no division, so its
    // coefficients 1 and -2 are written unchanged.
    double qval[2] = {0.5, 1.5};
    ASSERT_EQ(KSMaddqpterms(model, 2, qrow, qcol, qval), 0);
    int lind[1] = {4};
    double lval[1] = {1};
    int crow[2] = {3, 3}, ccol[2] = {3, 4};
    double cval[2] = {1, -2};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 2, crow, ccol, cval, '<', 8, "qc0"), 0);
    // beg holds the start of each set in ind and wt: the first set takes entries 0 and 1 (b, c),
    // the second entries 2 and 3 (d, e). The matching weight follows the colon after each name.
    int types[2] = {1, 2}, beg[2] = {0, 2}, ind[4] = {1, 2, 3, 4};
    double wt[4] = {1, 2, 1, 2.5};
    ASSERT_EQ(KSMaddsos(model, 2, 4, types, beg, ind, wt), 0);
    // The Lazy values below are set by row index, so the three rows must first have become part of
    // the model.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The sign picks the section: 1 moves r0 to "Lazy Constraints", -1 moves r2 to "User Cuts",
    // and 0 leaves r1 under "Subject To", where the quadratic constraint follows it.
    int lazy[3] = {1, 0, -1};
    ASSERT_EQ(KSMsetintattrarray(model, "Lazy", 0, 3, lazy), 0);
    std::string expected = std::string("\\ Model q\n") + HEAD +
                           "Minimize\n"
                           "  a - 2 b + [ a ^2 + 3 a * b ] / 2 \n"
                           "Subject To\n"
                           " r1: 2.5 c - d = 3\n"
                           " qc0: e + [ d ^2 - 2 d * e ] <= 8\n"
                           "Lazy Constraints\n"
                           " r0: a + b + c <= 10\n"
                           "User Cuts\n"
                           " r2: b - c >= -1\n"
                           "Bounds\n" +
                           NOTE +
                           " -3 <= b <= 7\n"
                           " 2 <= c <= 10\n"
                           " d free\n"
                           " e <= 4\n"
                           "Binaries\n a\n"
                           "Generals\n b e\n"
                           "Semi-continuous\n c e\n"
                           "SOS\n"
                           " s0:  S1 :: b:1 c:2\n"
                           " s1:  S2 :: d:1 e:2.5\n"
                           "End\n";
    EXPECT_EQ(write("q.lp"), expected);
}

TEST_F(LpWriterTest, QuadraticOnlyObjectiveAndCone) {
    // All linear coefficients are zero. The quadratic objective names x and y, so only t needs a
    // zero term, and it gets one although the cone mentions it. As the first term it has no sign:
    // "0 t".
    make_model("", {"x", "y", "t"}, {0, 0, 0}, {-INF, -INF, 0}, {INF, INF, INF}, nullptr);
    int qrow[1] = {0}, qcol[1] = {1};
    // Doubled for the "/ 2" form, -1 prints as "- 2 x * y".
    double qval[1] = {-1};
    ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
    // The first index is the variable that bounds the others. With t in front, the cone t^2 >= x^2
    // + y^2 is written with everything on the left as "- t ^2 + x ^2 + y ^2 <= 0", under the
    // default label cone0.
    int cone[3] = {2, 0, 1};
    ASSERT_EQ(KSMaddcone(model, 3, cone), 0) << KSMgetmerrormsg(model);
    std::string text = write("c.lp");
    EXPECT_NE(text.find("Minimize\n  0 t + [ - 2 x * y ] / 2 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject To\n cone0: [ - t ^2 + x ^2 + y ^2 ] <= 0\nBounds\n"),
              std::string::npos)
        << text;
}

// Bilinear rows follow the quadratic constraints; their one product term
// always carries a sign.
TEST_F(LpWriterTest, BilinearRows) {
    make_model("", {"x", "y"}, {0, 0}, {0, 0}, {INF, INF}, nullptr);
    int ind[1] = {0};
    double val[1] = {1};
    // After the linear part come the two variables of the product, its coefficient, the sense and
    // the right-hand side. The coefficient 2 is written as it is, not doubled as in the objective.
    ASSERT_EQ(pending_bilinear_add(model->env, model, 1, ind, val, 0, 1, 2, '<', 3, "bl", 0), 0);
    // The same index twice makes a square, written "y ^2". There is no linear part, so the
    // brackets open the row, and the missing name becomes "bilin" with the row's index, here 1.
    ASSERT_EQ(pending_bilinear_add(model->env, model, 0, nullptr, nullptr, 1, 1, -1, '>', -4,
                                   nullptr, 0),
              0);
    std::string text = write("b.lp");
    EXPECT_NE(text.find("Subject To\n bl: x + [ + 2 x * y ] <= 3\n bilin1: [ - y ^2 ] >= -4\n"),
              std::string::npos)
        << text;
}

TEST_F(LpWriterTest, PiecewiseLinearObjective) {
    make_model("", {"x", "y"}, {0, 2}, {0, 0}, {INF, INF}, nullptr);
    add_row({1}, {1}, '<', 1, "c0");
    // The piecewise objective is set by variable index on the model as built so far, so the
    // pending changes are applied first.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const double px[3] = {0, 1, 3}, py[3] = {0, 2, 2.5};
    ASSERT_EQ(KSMsetpwlobj(model, 0, 3, px, py), 0) << KSMgetmerrormsg(model);
    std::string text = write("p.lp");
    EXPECT_NE(text.find("Minimize\n  __pwl(x) + 2 y\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PWLObj\n x: (0, 0) (1, 2) (3, 2.5)\nEnd\n"), std::string::npos) << text;
}

// Indicators inside "Subject To", then every general-constraint form.
TEST_F(LpWriterTest, GeneralConstraints) {
    // r, b and c have no objective and occur in no linear row. Being used by general constraints
    // does not count, so all three get zero terms in the objective.
    make_model("", {"x", "y", "r", "b", "c"}, {1, 1, 0, 0, 0}, {0, 0, 0, 0, 0},
               {INF, INF, INF, 1, 1}, "CCCBB");
    // bc holds the indices of b and c, so bc + 1 passes c alone as the single operand of AND and
    // OR.
    int xy[2] = {0, 1}, bc[2] = {3, 4};
    double ones[2] = {1, 1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "gmax", 2, 2, xy, 2), 0);
    // A constant of 1e30 can never be the minimum of finite values, so it counts as absent and is
    // not written. The constant 2 of gmax is written as a third operand.
    ASSERT_EQ(KSMaddgenconstrMin(model, "gmin", 2, 2, xy, 1e30), 0);
    // No variable operands at all: the constant alone fills the list, as "MAX ( 1.5 )".
    ASSERT_EQ(KSMaddgenconstrMax(model, "gconst", 2, 0, nullptr, 1.5), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "gabs", 2, 0), 0);
    ASSERT_EQ(KSMaddgenconstrAnd(model, "gand", 3, 1, bc + 1), 0);
    // The space makes this name unusable in the file. It is the sixth general constraint, counted
    // from 0, so its label becomes GC5.
    ASSERT_EQ(KSMaddgenconstrOr(model, "g or", 3, 1, bc + 1), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(model, "n2", 2, 2, xy, 2), 0);
    // A norm order of 1e100 stands for the infinity norm and is written as "Inf".
    ASSERT_EQ(KSMaddgenconstrNorm(model, "ninf", 2, 2, xy, 1e100), 0);
    // The arguments after the name are the binary variable and the value that switches the row on:
    // b = 1 here and c = 0 in the next call. Both rows are written under "Subject To" and do not
    // appear again among the general constraints.
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 3, 1, 2, xy, ones, '<', 3), 0);
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind0", 4, 0, 2, xy, ones, '>', 1), 0);
    double px[2] = {0, 1}, py[2] = {0, 2.5};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "gpwl", 0, 1, 2, px, py), 0);
    // Coefficients run from the highest power down, so 1, 0, -3 is x^2 - 3. The zero term is
    // skipped and the constant is written as a multiple of "x ^ 0".
    double poly[3] = {1, 0, -3};
    ASSERT_EQ(KSMaddgenconstrPoly(model, "gp", 0, 1, 3, poly, nullptr), 0);
    // The option string is written in parentheses before the result variable. Calls with null
    // options write no parentheses.
    ASSERT_EQ(KSMaddgenconstrExp(model, "ge", 0, 1, "FuncPieces=5"), 0);
    // The number after the two variables is the base: 2 gives "2 ^ x" here, while the 10 of the
    // next call becomes part of the keyword, "LOG_10".
    ASSERT_EQ(KSMaddgenconstrExpA(model, "gea", 0, 1, 2, nullptr), 0);
    ASSERT_EQ(KSMaddgenconstrLogA(model, "gla", 0, 1, 10, nullptr), 0);
    ASSERT_EQ(KSMaddgenconstrPow(model, "gpow", 0, 1, 3, "FuncPieceError=0.01 FuncNonlinear=1"),
              0);
    ASSERT_EQ(KSMaddgenconstrSin(model, "gsin", 0, 1, nullptr), 0);
    std::string expected = std::string(HEAD) +
                           "Minimize\n"
                           "  x + y - 0 r - 0 b - 0 c\n"
                           "Subject To\n"
                           " ind: b = 1 -> x + y <= 3\n"
                           " ind0: c = 0 -> x + y >= 1\n"
                           "Bounds\n" +
                           NOTE +
                           "Binaries\n b c\n"
                           "General Constraints\n"
                           " gmax: r = MAX ( x , y , 2 )\n"
                           " gmin: r = MIN ( x , y )\n"
                           " gconst: r = MAX ( 1.5 )\n"
                           " gabs: r = ABS ( x )\n"
                           " gand: b = AND ( c )\n"
                           " GC5: b = OR ( c )\n"
                           " n2: r = NORM ( 2 ) ( x , y )\n"
                           " ninf: r = NORM ( Inf ) ( x , y )\n"
                           " gpwl: y = PWL ( x ) : (0, 0) (1, 2.5)\n"
                           " gp: y = POLY ( 1 x ^ 2 - 3 x ^ 0 )\n"
                           " ge: ( FuncPieces=5 ) y = EXP ( x )\n"
                           " gea: y = EXPA ( 2 ^ x )\n"
                           " gla: y = LOG_10 ( x )\n"
                           " gpow: ( FuncPieceError=0.01 FuncNonlinear=1 ) y = POW ( x ^ 3 )\n"
                           " gsin: y = SIN ( x )\n"
                           "End\n";
    EXPECT_EQ(write("g.lp"), expected);
}

TEST_F(LpWriterTest, IndicatorsAloneWriteNoGeneralSection) {
    make_model("", {"x", "b"}, {1, 0}, {0, 0}, {INF, 1}, "CB");
    int ind[1] = {0};
    double val[1] = {2};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 1, 1, 1, ind, val, '=', 4), 0);
    std::string text = write("i.lp");
    // The only general constraint is an indicator, which goes under "Subject To", so a heading
    // here would have nothing below it.
    EXPECT_EQ(text.find("General Constraints"), std::string::npos) << text;
    // An unnamed general constraint carries its default name.
    EXPECT_NE(text.find("Subject To\n GC0: b = 1 -> 2 x = 4\n"), std::string::npos) << text;
}

TEST_F(LpWriterTest, MultipleObjectives) {
    // w is in no row and in neither objective. Its zero term is written once, in the first
    // objective, so the variable is still named in the file.
    make_model("", {"x", "y", "z", "w"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {INF, INF, INF, INF},
               nullptr);
    add_row({0, 1}, {1, 1}, '<', 1, "c0");
    int i0[1] = {0}, i1[2] = {1, 2};
    double v0[1] = {1}, v1[2] = {-2, 3};
    // After the model and the objective's index come priority, weight, absolute and relative
    // tolerance, name, constant and the terms. The constant 4 is written with a variable of its
    // own, Constant0, numbered after the objective and fixed at 1 in the bounds.
    ASSERT_EQ(KSMsetobjectiven(model, 0, 2, 1, 0, 0, "first", 4, 1, i0, v0), 0)
        << KSMgetmerrormsg(model);
    // The space in the name makes the label fall back to OBJ1. The constant is 0, so there is no
    // Constant1 term and no bound for one.
    ASSERT_EQ(KSMsetobjectiven(model, 1, 1, -0.5, 0.1, 0.01, "bad name", 0, 2, i1, v1), 0)
        << KSMgetmerrormsg(model);
    std::string expected = std::string(HEAD) +
                           "Minimize multi-objectives\n"
                           "  first: Priority=2 Weight=1 AbsTol=0 RelTol=0\n"
                           "   x - 0 w + 4 Constant0\n"
                           "  OBJ1: Priority=1 Weight=-0.5 AbsTol=0.1 RelTol=0.01\n"
                           "   - 2 y + 3 z\n"
                           "Subject To\n"
                           " c0: x + y <= 1\n"
                           "Bounds\n" +
                           NOTE + " Constant0 = 1\nEnd\n";
    EXPECT_EQ(write("mo.lp"), expected);
}

TEST_F(LpWriterTest, LongLinesBreakBeforeColumn75) {
    std::vector<std::string> names;
    for (int j = 0; j < 12; j++) {
        // Two-digit numbering gives every name the same length of 21 characters, so the break
        // positions can be worked out by hand.
        char name[64];
        snprintf(name, sizeof(name), "long_variable_name_%02d", j);
        names.push_back(name);
    }
    std::vector<const char *> pointers;
    // The pointers refer to the strings inside names, so they are taken only after the vector is
    // complete; growing it later could move the strings.
    for (const std::string &n : names) pointers.push_back(n.c_str());
    make_model("", pointers, std::vector<double>(12, 1), std::vector<double>(12, 0),
               std::vector<double>(12, INF), nullptr);
    std::string text = write("long.lp");
    // Two spaces, a name of 21 and two further terms of 24 characters make 71. A fourth term would
    // reach 95, so the line breaks before it. The continuation starts with three spaces and the
    // sign, and its three terms end at 74.
    std::string first = "  long_variable_name_00 + long_variable_name_01 + long_variable_name_02\n";
    std::string second =
        "   + long_variable_name_03 + long_variable_name_04 + long_variable_name_05\n";
    EXPECT_NE(text.find("Minimize\n" + first + second), std::string::npos) << text;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // An empty line is no problem here: line[0] of an empty std::string is the null character.
        // The comment lines have a fixed text that is not wrapped, so they are left out of the
        // length check.
        if (line[0] == '\\') continue;  // the fixed comment lines
        EXPECT_LE(line.size(), 76u) << line;
    }
}

// .rlp (any case, after a compression suffix) and IgnoreNames write default
// names; the model keeps its own names.
TEST_F(LpWriterTest, GenericNames) {
    make_model("named", {"x", "y"}, {1, 0}, {0, 0}, {INF, INF}, nullptr);
    add_row({0, 1}, {1, 1}, '<', 2, "cap");
    // A default variable name is the type letter, the column index and, in parentheses, the number
    // of linear rows that hold the variable: both are in the one row, giving C0(1) and C1(1). The
    // line with the model's name is dropped too.
    std::string expected = std::string(HEAD) +
                           "Minimize\n"
                           "  C0(1)\n"
                           "Subject To\n"
                           " c0: C0(1) + C1(1) <= 2\n"
                           "Bounds\n" +
                           NOTE + "End\n";
    EXPECT_EQ(write("m.rlp"), expected);

    // This also covers a null opened pointer, for callers that do not need the flag. The write
    // helper cannot be used, since it compares nothing and reads the file back without unpacking
    // it.
    ASSERT_EQ(lp_write_model(model, path("m.RLP.gz").c_str(), nullptr), 0)
        << KSMgetmerrormsg(model);
    gzFile gz = gzopen(path("m.RLP.gz").c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    char buffer[4096];
    // One byte is held back for the terminator that is added below.
    int n = gzread(gz, buffer, sizeof(buffer) - 1);
    gzclose(gz);
    ASSERT_GT(n, 0);
    buffer[n] = '\0';
    EXPECT_EQ(std::string(buffer), expected);

    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    EXPECT_EQ(write("m.lp"), expected);
    // The parameter is switched back so that the last write of this test can show the model's own
    // names again, proving that the earlier writes replaced them only in the file.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 0), 0);

    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 1, &name), 0);
    EXPECT_STREQ(name, "y");
    ASSERT_EQ(KSMgetstrattrelement(model, "ConstrName", 0, &name), 0);
    EXPECT_STREQ(name, "cap");
    EXPECT_NE(write("m.lp").find(" cap: x + y <= 2\n"), std::string::npos);
}

// Under IgnoreNames every general constraint is written as "gen" with its
// index, in LP and MPS files alike, and keeps its name in the model.
TEST_F(LpWriterTest, GeneralConstraintsUnderIgnoreNames) {
    // b is binary, so its default name starts with B: index 2 and no linear row give B2(0). Use in
    // general constraints does not raise the number in parentheses.
    make_model("", {"x", "y", "b"}, {1, 1, 0}, {0, 0, 0}, {INF, INF, 1}, "CCB");
    int ops[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "gmax", 0, 1, ops, 0.0), 0);
    int ind[1] = {0};
    double val[1] = {1};
    // The indicator is written in another section, yet it shares one numbering with the others: it
    // is gen1, and the piecewise constraint after it is gen2.
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "gind", 2, 1, 1, ind, val, '<', 3.0), 0);
    double px[2] = {0, 1}, py[2] = {0, 2};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "gpwl", 0, 1, 2, px, py), 0);
    ASSERT_EQ(KSMaddgenconstrExp(model, "gexp", 0, 1, nullptr), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    const std::string lp = write("g.lp");
    for (const char *label : {" gen0: C0(0) = MAX", " gen1: B2(0) = 1 ->", " gen2: C1(0) = PWL",
                              " gen3: C1(0) = EXP"})
        EXPECT_NE(lp.find(label), std::string::npos) << label << "\n" << lp;
    // The file suffix selects the MPS writer here. The labels must match those of the LP file, so
    // that a constraint can be found under the same name in both.
    ASSERT_EQ(KSMwrite(model, path("g.mps").c_str()), 0) << KSMgetmerrormsg(model);
    const std::string mps = slurp(path("g.mps"));
    for (const char *line : {" MAX gen0\n", " PWL gen2\n", " EXP gen3\n"})
        EXPECT_NE(mps.find(line), std::string::npos) << line << "\n" << mps;
    EXPECT_EQ(lp.find("gmax"), std::string::npos);
    EXPECT_EQ(mps.find("gmax"), std::string::npos);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "GenConstrName", 3, &name), 0);
    EXPECT_STREQ(name, "gexp");
}

// A name with a space or a colon draws the check's warning and is written
// as the default name (a name with '_' in their place would read back as
// another name); the model keeps its names.
TEST_F(LpWriterTest, UnsafeNamesWarnAndAreWrittenAsDefaultNames) {
    make_model("", {"my var", "b:c", "ok"}, {1, 1, 1}, {0, 0, 0}, {INF, INF, INF}, nullptr);
    std::string text = write("n.lp");
    // Names are replaced one by one: the two that cannot be written become C0(0) and C1(0), while
    // "ok" stays.
    EXPECT_NE(text.find("Minimize\n  C0(0) + C1(0) + ok\n"), std::string::npos) << text;
    EXPECT_NE(log.find("Warning: variable name \"my var\" has a space\n"), std::string::npos)
        << log;
    // Apart from the warning about a single name there is one summary, with the number of replaced
    // names (2, for "my var" and "b:c") and one of them as an example.
    EXPECT_NE(log.find("Warning: default names written for 2 variable name(s) that do not read "
                       "back from LP format, such as \"my var\"\n"),
              std::string::npos)
        << log;
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 0, &name), 0);
    EXPECT_STREQ(name, "my var");
}

// A name that the LP reader would split ('^' is a token of its own, '\\'
// starts a comment) cannot be written: it is written as the element's
// default name, with a warning, and the file reads back as the same model.
TEST_F(LpWriterTest, NamesTheReaderWouldSplitGiveDefaultNames) {
    make_model("", {"M012T1 ^", "y"}, {1, 2}, {0, 0}, {INF, 4}, nullptr);
    add_row({0, 1}, {1, -1}, '>', 1, "r\\1");
    add_row({1}, {3}, '<', 6, "s");
    std::string text = write("n.lp");
    // The model has no quadratic terms, so a '^' anywhere in the text could only come from the
    // variable's name.
    EXPECT_EQ(text.find('^'), std::string::npos) << text;
    EXPECT_EQ(text.find("r\\1"), std::string::npos) << text;
    EXPECT_NE(log.find("1 variable name(s) that do not read back from LP format, such as "
                       "\"M012T1 ^\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("1 constraint name(s) that do not read back from LP format, such as "
                       "\"r\\1\""),
              std::string::npos)
        << log;
    // A second model, separate from the fixture's, so the test frees it itself. Its elements are
    // compared by index because the replaced names differ from the originals.
    KSMmodel *back = nullptr;
    ASSERT_EQ(KSMreadmodel(env, path("n.lp").c_str(), &back), 0) << KSMgeterrormsg(env);
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(back, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(back, "NumConstrs", &m), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m, 2);
    double obj[2] = {0, 0}, ub[2] = {0, 0}, rhs[2] = {0, 0}, coef = 0;
    EXPECT_EQ(KSMgetdblattrarray(back, "Obj", 0, 2, obj), 0);
    EXPECT_EQ(KSMgetdblattrarray(back, "UB", 0, 2, ub), 0);
    EXPECT_EQ(KSMgetdblattrarray(back, "RHS", 0, 2, rhs), 0);
    EXPECT_EQ(obj[0], 1.0);
    EXPECT_EQ(obj[1], 2.0);
    EXPECT_EQ(ub[1], 4.0);
    EXPECT_EQ(rhs[0], 1.0);
    // Row 0, column 1: the -1 of y in the '>' row must come back with its sign.
    EXPECT_EQ(KSMgetcoeff(back, 0, 1, &coef), 0);
    EXPECT_EQ(coef, -1.0);
    KSMfreemodel(back);
    // The model keeps its names.
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 0, &name), 0);
    EXPECT_STREQ(name, "M012T1 ^");
    ASSERT_EQ(KSMgetstrattrelement(model, "ConstrName", 0, &name), 0);
    EXPECT_STREQ(name, "r\\1");
}

// Names that the LP reader would take for something else (keywords, signs,
// senses, brackets, the characters that end a token, the words it treats
// specially) are written as default names, with a warning; every other
// name is written as it is.  Each model is written and read back: its
// variables, coefficients, bounds, types, quadratic term and function
// constraint are the same, and only a bad name differs.
TEST_F(LpWriterTest, NamesThatDoNotReadBackAreWrittenAsDefaultNames) {
    // kept tells whether the name is expected to return unchanged. If not, the default name and a
    // warning that quotes the original are expected.
    struct Case {
        const char *name;
        bool kept;
    };
    // Near misses sit beside the refused names: "end" is replaced but "end2" is not, and "MAX" is
    // refused just like "max". Names that look like numbers or bound words, such as "5", "inf" and
    // "free", are kept.
    const Case vars[] = {
        {"end", false}, {"st", false}, {"bounds", false}, {"max", false}, {"semi", false},
        {"sos", false}, {"bin", false}, {"<=", false}, {"[q]", false}, {"x^2", false},
        {"-z", false}, {"+w", false}, {"MAX", false}, {"subject", false}, {"my var", false},
        {"a:b", false}, {"back\\slash", false}, {"Constant", false}, {"__pwl(y)", false},
        {"(p", false}, {")", false}, {"]", false}, {"multi-objectives", false},
        {"x1", true}, {"3x", true}, {"5", true}, {"inf", true}, {"f(x)", true},
        {"end2", true}, {"S1", true}, {",", true}, {"*", true}, {"free", true},
        {"Priority", true},
    };
    for (const Case &c : vars) {
        SCOPED_TRACE(c.name);
        if (model != nullptr) KSMfreemodel(model);
        model = nullptr;
        // Without this, a warning from an earlier name would break the check that a kept name
        // draws none.
        log.clear();
        // The name under test is the middle one, between two ordinary names, so a token that is
        // split or swallowed would upset its neighbours or the counts. Its values (objective 2,
        // upper bound 7, integer) differ from those of x and y, which shows whether they return to
        // the right column.
        make_model("", {"x", c.name, "y"}, {1, 2, 0}, {0, 0, 0}, {INF, 7, INF}, "CIC");
        add_row({0, 1, 2}, {1, 3, 1}, '<', 4, "c0");
        int q[1] = {1};
        double qv[1] = {1.5};
        // The same array serves as row and column, making the square of variable 1. It is written
        // as 3 inside "[ ] / 2" and must come back as 1.5.
        ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
        // With this the name is used in the function constraint as well as in the objective, the
        // row, the quadratic term, the bounds and the integer list, so each of these places is
        // read back.
        ASSERT_EQ(KSMaddgenconstrExp(model, "g", 1, 2, ""), 0);
        std::string text = write("names.lp");
        KSMmodel *back = nullptr;
        ASSERT_EQ(lp_read_model(env, path("names.lp").c_str(), &back), 0)
            << KSMgeterrormsg(env) << "\n" << text;
        // -1 is no possible count, so a query that leaves its result unset cannot pass as a
        // correct one.
        int n = -1, m = -1, nq = -1, ng = -1;
        EXPECT_EQ(KSMgetintattr(back, "NumVars", &n), 0);
        EXPECT_EQ(KSMgetintattr(back, "NumConstrs", &m), 0);
        EXPECT_EQ(KSMgetintattr(back, "NumQNZs", &nq), 0);
        EXPECT_EQ(KSMgetintattr(back, "NumGenConstrs", &ng), 0);
        EXPECT_EQ(n, 3) << text;
        EXPECT_EQ(m, 1) << text;
        EXPECT_EQ(nq, 1) << text;
        EXPECT_EQ(ng, 1) << text;
        // The lookups below use fixed indices and arrays sized for exactly these counts, so they
        // run only when the counts are right.
        if (n == 3 && m == 1 && nq == 1 && ng == 1) {
            char *name = nullptr;
            ASSERT_EQ(KSMgetstrattrelement(back, "VarName", 0, &name), 0);
            EXPECT_STREQ(name, "x");
            ASSERT_EQ(KSMgetstrattrelement(back, "VarName", 2, &name), 0);
            EXPECT_STREQ(name, "y");
            ASSERT_EQ(KSMgetstrattrelement(back, "VarName", 1, &name), 0);
            if (c.kept) {
                EXPECT_STREQ(name, c.name) << text;
                EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
            } else {
                EXPECT_STRNE(name, c.name) << text;
                // The default name must not collide with either neighbour, or two columns would
                // become one when the file is read.
                EXPECT_STRNE(name, "x");
                EXPECT_STRNE(name, "y");
                EXPECT_NE(log.find("Warning"), std::string::npos) << log;
                EXPECT_NE(log.find(c.name), std::string::npos) << log;
            }
            double obj[3], ub = 0, rhs = 0;
            char type = 0;
            EXPECT_EQ(KSMgetdblattrarray(back, "Obj", 0, 3, obj), 0);
            EXPECT_EQ(obj[0], 1.0);
            EXPECT_EQ(obj[1], 2.0);
            EXPECT_EQ(obj[2], 0.0);
            EXPECT_EQ(KSMgetdblattrelement(back, "UB", 1, &ub), 0);
            EXPECT_EQ(ub, 7.0);
            EXPECT_EQ(KSMgetcharattrelement(back, "VType", 1, &type), 0);
            EXPECT_EQ(type, 'I');
            EXPECT_EQ(KSMgetdblattrelement(back, "RHS", 0, &rhs), 0);
            EXPECT_EQ(rhs, 4.0);
            int nz = 0, beg[1], ind[3];
            double val[3];
            ASSERT_EQ(KSMgetconstrs(back, &nz, beg, ind, val, 0, 1), 0);
            ASSERT_EQ(nz, 3);
            // Each value is matched through its column index, so the order of the entries does not
            // matter: column 1 has 3 and the other two have 1.
            for (int k = 0; k < 3; k++) EXPECT_EQ(val[k], ind[k] == 1 ? 3.0 : 1.0);
            int qrow[1], qcol[1];
            double qval[1];
            ASSERT_EQ(KSMgetq(back, &nq, qrow, qcol, qval), 0);
            EXPECT_EQ(qrow[0], 1);
            EXPECT_EQ(qcol[0], 1);
            EXPECT_EQ(qval[0], 1.5);
            int xvar = -1, yvar = -1;
            ASSERT_EQ(KSMgetgenconstrExp(back, 0, &xvar, &yvar), 0);
            EXPECT_EQ(xvar, 1);
            EXPECT_EQ(yvar, 2);
        }
        KSMfreemodel(back);
    }

    // A constraint's name stands before a colon: keywords and signs read
    // back there, the characters that end a token do not.
    const Case rows[] = {
        {"end", true}, {"st", true}, {"-c", true}, {"[q]", true}, {"max", true},
        {"a:b", false}, {"x^2", false}, {"my c", false}, {"back\\slash", false},
    };
    for (const Case &c : rows) {
        SCOPED_TRACE(c.name);
        if (model != nullptr) KSMfreemodel(model);
        model = nullptr;
        log.clear();
        make_model("", {"x", "y"}, {1, 1}, {0, 0}, {INF, INF}, nullptr);
        add_row({0, 1}, {1, 2}, '>', 1, "first");
        // The tested name labels the second row, so the reader meets it directly after the end of
        // another row, where a keyword could be taken for the start of a section.
        add_row({0, 1}, {1, -1}, '<', 2, c.name);
        std::string text = write("rows.lp");
        KSMmodel *back = nullptr;
        ASSERT_EQ(lp_read_model(env, path("rows.lp").c_str(), &back), 0)
            << KSMgeterrormsg(env) << "\n" << text;
        int m = -1;
        EXPECT_EQ(KSMgetintattr(back, "NumConstrs", &m), 0);
        ASSERT_EQ(m, 2) << text;
        char *name = nullptr;
        ASSERT_EQ(KSMgetstrattrelement(back, "ConstrName", 0, &name), 0);
        EXPECT_STREQ(name, "first");
        ASSERT_EQ(KSMgetstrattrelement(back, "ConstrName", 1, &name), 0);
        if (c.kept) {
            EXPECT_STREQ(name, c.name) << text;
            EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        } else {
            EXPECT_STRNE(name, c.name) << text;
            EXPECT_NE(log.find(c.name), std::string::npos) << log;
        }
        double rhs = 0;
        EXPECT_EQ(KSMgetdblattrelement(back, "RHS", 1, &rhs), 0);
        EXPECT_EQ(rhs, 2.0);
        KSMfreemodel(back);
    }
}

// A default name never takes the name of another variable: when one would
// (here the variable "end" would become x0, which is taken), or when two
// variables share a name, every variable gets its default name.
TEST_F(LpWriterTest, DefaultNamesNeverRepeatAName) {
    // In the second model neither name is bad by itself; only the repetition forces the default
    // names.
    const std::vector<std::vector<const char *>> models = {{"x1", "end"}, {"a", "a"}};
    for (const auto &names : models) {
        if (model != nullptr) KSMfreemodel(model);
        model = nullptr;
        log.clear();
        make_model("", names, {1, 2}, {0, 0}, {INF, INF}, nullptr);
        add_row({0, 1}, {1, 1}, '<', 4, "c0");
        std::string text = write("dup.lp");
        KSMmodel *back = nullptr;
        ASSERT_EQ(lp_read_model(env, path("dup.lp").c_str(), &back), 0) << text;
        int n = -1;
        EXPECT_EQ(KSMgetintattr(back, "NumVars", &n), 0);
        // Two columns written under one name would be read as a single variable, and the count
        // would be 1. The objective values 1 and 2 below show that the columns also kept their
        // order.
        EXPECT_EQ(n, 2) << text;
        double obj[2] = {0, 0};
        EXPECT_EQ(KSMgetdblattrarray(back, "Obj", 0, 2, obj), 0);
        EXPECT_EQ(obj[0], 1.0) << text;
        EXPECT_EQ(obj[1], 2.0) << text;
        EXPECT_NE(log.find("Warning"), std::string::npos) << log;
        KSMfreemodel(back);
    }
}

// Scenario blocks: named and unnamed, objective, right-hand-side and bound
// changes.  No setter of scenario data exists yet: the change lists are put
// into the model data the way the model store keeps them.
TEST_F(LpWriterTest, Scenarios) {
    make_model("", {"x", "y"}, {1, 1}, {0, 0}, {INF, INF}, nullptr);
    add_row({0, 1}, {1, 1}, '>', 1, "c0");
    add_row({0, 1}, {1, -1}, '<', 2, "c1");
    // The variables and rows must be in the model data before scenario lists that refer to them by
    // index are put beside them.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ModelData *d = model->data;
    Env *menv = model->env;
    // Entries that a scenario does not set hold this value. It lies beyond both 1e30 and 1e100, so
    // it cannot be mistaken for an infinite bound that was set on purpose.
    const double undefined = 1e101;
    // Each store has one row per scenario, three in all. The size of 2 fits all four stores
    // because the model has two variables and also two constraints.
    ASSERT_EQ(row_store_create(menv, &d->scen.obj, 2, 3, undefined), 0);
    ASSERT_EQ(row_store_create(menv, &d->scen.rhs, 2, 3, undefined), 0);
    ASSERT_EQ(row_store_create(menv, &d->scen.lb, 2, 3, undefined), 0);
    ASSERT_EQ(row_store_create(menv, &d->scen.ub, 2, 3, undefined), 0);
    // Zeroed memory leaves the second entry null, which marks the unnamed scenario. The array and
    // the strings come from the model environment's allocator because they become part of the
    // model data.
    d->scen.name = static_cast<char **>(env_calloc(menv, 3, sizeof(char *)));
    ASSERT_NE(d->scen.name, nullptr);
    d->cap.scenarios = 3;
    d->num_scenarios = 3;
    const char *names[3] = {"base_up", nullptr, "has space"};
    for (int s = 0; s < 3; s++) {
        if (names[s] == nullptr) continue;
        d->scen.name[s] = static_cast<char *>(env_malloc(menv, strlen(names[s]) + 1));
        strcpy(d->scen.name[s], names[s]);
    }
    // These are plain index lists: c1, holding 1, is used for the second constraint and also for
    // variable y in the bound changes below.
    int x[1] = {0}, xy[2] = {0, 1}, c0[1] = {0}, c1[1] = {1};
    double two[1] = {2}, three[1] = {3}, four[1] = {4};
    // For scenario 0 this gives "x <= 5", and y gets -1e30 and 1e30, written as "y free". In
    // scenario 2 both bounds of y are 2, which gives "y = 2", while x gets only a new lower bound.
    double ub0[2] = {5, 1e30}, lb0[1] = {-1e30}, lb2[2] = {1, 2}, ub2[1] = {2};
    ASSERT_EQ(row_store_set_row(menv, d->scen.obj, 0, 1, x, two), 0);
    ASSERT_EQ(row_store_set_row(menv, d->scen.rhs, 0, 1, c0, three), 0);
    ASSERT_EQ(row_store_set_row(menv, d->scen.ub, 0, 2, xy, ub0), 0);
    ASSERT_EQ(row_store_set_row(menv, d->scen.lb, 0, 1, c1, lb0), 0);
    ASSERT_EQ(row_store_set_row(menv, d->scen.rhs, 2, 1, c1, four), 0);
    ASSERT_EQ(row_store_set_row(menv, d->scen.lb, 2, 2, xy, lb2), 0);
    ASSERT_EQ(row_store_set_row(menv, d->scen.ub, 2, 1, c1, ub2), 0);
    // A scenario lists only what it changes, and a changed right-hand side is written with the
    // row's own sense but without its terms. The second scenario changes nothing, so its heading
    // stands alone. The null name and the name with a space both become the scenario's index.
    std::string tail = std::string("Scenario base_up\n"
                                   "Minimize\n"
                                   " x 2\n"
                                   "Subject To\n"
                                   " c0: >= 3\n"
                                   "Bounds\n") +
                       NOTE +
                       " x <= 5\n"
                       " y free\n"
                       "Scenario 1\n"
                       "Scenario 2\n"
                       "Subject To\n"
                       " c1: <= 4\n"
                       "Bounds\n" +
                       NOTE +
                       " x >= 1\n"
                       " y = 2\n"
                       "End\n";
    std::string text = write("s.lp");
    // If the text were shorter, the unsigned subtraction below would wrap around and substr would
    // throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// A write that fails after the output was opened leaves the earlier file as
// it was.
TEST_F(LpWriterTest, FailedWriteKeepsExistingFile) {
    make_model("", {"x", "y"}, {1, 0}, {0, 0}, {INF, INF}, nullptr);
    int xy[1] = {0};
    // For a maximum, -1e30 is the constant that counts as absent, so the line shows x as the only
    // operand.
    ASSERT_EQ(KSMaddgenconstrMax(model, "g", 1, 1, xy, -1e30), 0);
    std::string before = write("keep.lp");
    ASSERT_NE(before.find(" g: y = MAX ( x )\n"), std::string::npos) << before;
    GenConstr *g = model->data->nl.gen_constrs[0];
    // The type is changed directly in the model data after a good write. The header and the
    // earlier sections are valid, so the failure comes only after the output has been opened.
    g->type = 42;  // a type no writer knows
    int opened = 0;
    EXPECT_EQ(lp_write_model(model, path("keep.lp").c_str(), &opened), 10003);
    // Restored before the remaining checks, so that the last write and the freeing of the model
    // see a valid type again. The check above is an EXPECT, so this line is reached even if it
    // fails.
    g->type = GENCONSTR_MAX;
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(slurp(path("keep.lp")), before);
    // The failure leaves nothing behind that blocks the model: the next write, to another file,
    // succeeds.
    EXPECT_EQ(lp_write_model(model, path("new.lp").c_str(), &opened), 0);
}

TEST_F(LpWriterTest, UnwritableTargetFailsWithoutOpening) {
    make_model("", {"x"}, {1}, {0}, {INF}, nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Starts at 1, so that the 0 checked below must have been stored by the failed call.
    int opened = 1;
    std::string missing = dir + "/no/such/folder/m.lp";
    EXPECT_EQ(lp_write_model(model, missing.c_str(), &opened), 10013);
    EXPECT_EQ(opened, 0);
    EXPECT_NE(std::string(KSMgetmerrormsg(model)).find("m.lp"), std::string::npos)
        << KSMgetmerrormsg(model);
    // A name that is a folder is refused too, and the folder stays.
    EXPECT_EQ(lp_write_model(model, dir.c_str(), &opened), 10013);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Nonlinear function constraints open the general-constraint section when
// nothing else does, each with its sense as a FuncNonlinear option below
// -1; a name the reader would not read back gives way to the default label.
TEST_F(LpWriterTest, FunctionConstraintsOpenTheGeneralSection) {
    make_model("", {"x", "b"}, {1, 0}, {0, 0}, {INF, 1}, "CB");
    int ind[1] = {0};
    double val[1] = {2};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "i", 1, 1, 1, ind, val, '=', 4), 0);
    NLFuncArgs none{};
    // The result variable comes before the argument here, so 1, 0 gives "b = EXP ( x )";
    // KSMaddgenconstrExp takes them the other way round. The sense '<' is written as
    // FuncNonlinear=-3, and the '>' of the next call as -4.
    ASSERT_EQ(model_add_nlfunc(model, "bad^name", GENCONSTR_EXP, '<', 1, 0, &none), 0);
    ASSERT_EQ(model_add_nlfunc(model, "e", GENCONSTR_LOG, '>', 0, 1, &none), 0);
    const std::string text = write("nl.lp");
    EXPECT_NE(text.find("General Constraints\n"
                        " NLC0: ( FuncNonlinear=-3 ) b = EXP ( x )\n"
                        " e: ( FuncNonlinear=-4 ) x = LOG ( b )\n"
                        "End\n"),
              std::string::npos)
        << text;
}

TEST_F(LpWriterTest, NonlinearObjectiveAndConstraints) {
    make_model("", {"x", "y"}, {1, 0}, {0, 0}, {INF, INF}, nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // An expression is a tree in three parallel arrays. The parent of -1 marks the root, and the
    // other nodes name the index of their parent. The data of a variable node is its column and
    // that of a constant its value, so this is the product of y and 2.5.
    int op[3] = {4, 1, 0}, parent[3] = {-1, 0, 0};
    double data[3] = {-1, 1, 2.5};
    ASSERT_EQ(KSMsetnlobj(model, 3, op, data, parent), 0) << KSMgetmerrormsg(model);
    // The tree for the exponential of x, used by both constraints below: the root is node 0, and
    // its only child is the variable in column 0.
    int cop[2] = {13, 1}, cpar[2] = {-1, 0};
    double cdat[2] = {-1, 0};
    ASSERT_EQ(KSMaddnlconstr(model, 2, cop, cdat, cpar, '<', 4, "e x"), 0);
    ASSERT_EQ(KSMaddnlconstr(model, 2, cop, cdat, cpar, '=', 1, nullptr), 0);
    std::string text = write("n.lp");
    EXPECT_NE(text.find("Nonlinear Objective\n( MULTIPLY , -1 , -1 ) ( VARIABLE , y , 0 ) "
                        "( CONSTANT , 2.5 , 0 )\n"),
              std::string::npos)
        << text;
    // "e x" would not read back: the default name is written.
    EXPECT_NE(text.find("Nonlinear Constraints\n NLC0: ( EXP , -1 , -1 ) ( VARIABLE , x , 0 ) "
                        "<= 4\n NLC1: ( EXP , -1 , -1 ) ( VARIABLE , x , 0 ) = 1\n"),
              std::string::npos)
        << text;
}

TEST_F(LpWriterTest, IisAndDualFilesAreRefused) {
    make_model("", {"x"}, {1}, {0}, {INF}, nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Starts at 1, so that the refusal has to reset it.
    int opened = 1;
    EXPECT_EQ(write_iis_lp_file(model, path("m.ilp").c_str(), &opened), 10005);
    EXPECT_EQ(opened, 0);
    EXPECT_STREQ(KSMgetmerrormsg(model), "No IIS available for current model");
    EXPECT_EQ(write_dual_lp_file(model, path("m.dlp").c_str(), &opened), 10024);
    // A refused write must not leave a file behind, not even an empty one, so both paths are
    // checked on disk.
    EXPECT_EQ(access(path("m.ilp").c_str(), F_OK), -1);
    EXPECT_EQ(access(path("m.dlp").c_str(), F_OK), -1);
}

TEST_F(LpWriterTest, NullArguments) {
    int opened = 0;
    // The model is still null in the fixture at this point. The call has to be refused before the
    // relative file name is used, or a file would appear in the working directory.
    EXPECT_EQ(lp_write_model(nullptr, "x.lp", &opened), 10002);
    make_model("", {"x"}, {1}, {0}, {INF}, nullptr);
    EXPECT_EQ(lp_write_model(model, nullptr, &opened), 10002);
}

}  // namespace
