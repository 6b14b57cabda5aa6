// Variable bound rows through KSMpresolvemodel: the merging of bound rows
// on one binary and the merging and lifting of switch rows.  Each small
// model is presolved with the reduction on and with it off (the other
// reductions that would take it apart first switched off): the presolved
// model has the rows, columns and nonzeros the reduction saves, and every
// presolved model, written as MPS and solved by CBC, has the known optimum
// of the original, its optimum mapped back through the reduction log being
// a feasible optimal point of the original.  With every reduction at its
// default the optimum stays as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolved_cbc.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    const char *param;  // the reduction's parameter
    // Presolved rows, columns and nonzeros with the reduction on, less
    // those with it off.
    int row_change, col_change, nz_change;
    double optimum;
};

void PrintTo(const SmallModel &s, std::ostream *os) { *os << s.name; }

class PresolveVubRows : public presolved_check::WholeModelParamTest<SmallModel> {
protected:
    PresolveVubRows() : WholeModelFixture("ksm_presolve_vub") {}
    KSMmodel *make_model() {
        const SmallModel &s = GetParam();
        return presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype, s.rows);
    }
    // The presolved counts with the reduction's parameter at value, the
    // optimum checked on the way.
    void presolve_with(int value, int *rows, int *cols, int *nzs) {
        const SmallModel &s = GetParam();
        KSMmodel *model = make_model();
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, s.param), 0);
        ASSERT_EQ(KSMsetintparam(menv, s.param, value), 0);
        // The dual arguments would fix these small models before the
        // reduction is reached, and probing on the binaries finds the same
        // bounds and fixings.
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PREPROBE", 0), 0);
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, rows, cols,
                                                       nzs);
        KSMfreemodel(model);
    }
};

TEST_P(PresolveVubRows, SavesItsRowsAndKeepsTheOptimum) {
    const SmallModel &s = GetParam();
    int rows_off = 0, cols_off = 0, nzs_off = 0, rows_on = 0, cols_on = 0, nzs_on = 0;
    ASSERT_NO_FATAL_FAILURE(presolve_with(0, &rows_off, &cols_off, &nzs_off));
    ASSERT_NO_FATAL_FAILURE(presolve_with(1, &rows_on, &cols_on, &nzs_on));
    EXPECT_EQ(rows_off + s.row_change, rows_on);
    EXPECT_EQ(cols_off + s.col_change, cols_on);
    EXPECT_EQ(nzs_off + s.nz_change, nzs_on);
}

TEST_P(PresolveVubRows, KeepsTheOptimumWithEveryReduction) {
    const SmallModel &s = GetParam();
    KSMmodel *model = make_model();
    ASSERT_NE(model, nullptr);
    int rows = 0, cols = 0;
    presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, &rows, &cols);
    KSMfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolveVubRows,
    ::testing::Values(
        // y = 0 forces x1 and x2 to 0, and x1 + x2 <= 3 holds them at y = 1:
        // the row becomes x1 + x2 - 3y <= 0 and the two bound rows go.
        SmallModel{"forced_pair",
                   {-1, -1, 2},
                   {0, 0, 0},
                   {3, 3, 1},
                   "IIB",
                   {{{{0, 1}, {2, -3}}, '<', 0},
                    {{{1, 1}, {2, -3}}, '<', 0},
                    {{{0, 1}, {1, 1}}, '<', 3}},
                   "KEST_PAR_PREMERGEVUBS",
                   -2,
                   0,
                   -3,
                   -1},
        // With x1 in [0, 4], x2 in [0, 6], x1 <= 4y and x2 <= 6y,
        // x1 + x2 - 2y <= 8 always holds at y = 0 and never binds at y = 1.
        SmallModel{"implied_row",
                   {-1, -1, 1},
                   {0, 0, 0},
                   {4, 6, 1},
                   "IIB",
                   {{{{0, 1}, {2, -4}}, '<', 0},
                    {{{1, 1}, {2, -6}}, '<', 0},
                    {{{0, 1}, {1, 1}, {2, -2}}, '<', 8}},
                   "KEST_PAR_PREMERGEVUBS",
                   -1,
                   0,
                   -3,
                   -9},
        // x <= 5y and x <= 5 - 5y: x = 0 whatever y is, and then the rows
        // are bounds of y or always hold.
        SmallModel{"fixed_column",
                   {-1, -2, 1},
                   {0, 0, 0},
                   {5, 5, 1},
                   "IIB",
                   {{{{0, 1}, {2, -5}}, '<', 0},
                    {{{0, 1}, {2, 5}}, '<', 5},
                    {{{0, 1}, {1, 1}, {2, 1}}, '<', 7}},
                   "KEST_PAR_PREMERGEVUBS",
                   -3,
                   -1,
                   -7,
                   -10},
        // x >= 5y and x <= 5 - 5y: y = 1 would need x = 5 and x = 0.
        SmallModel{"fixed_binary",
                   {-1, -2, -4},
                   {0, 0, 0},
                   {5, 5, 1},
                   "IIB",
                   {{{{0, -1}, {2, 5}}, '<', 0},
                    {{{0, 1}, {2, 5}}, '<', 5},
                    {{{0, 1}, {1, 1}}, '<', 7}},
                   "KEST_PAR_PREMERGEVUBS",
                   -2,
                   -1,
                   -4,
                   -12},
        // x <= 10 b_k for three binaries of which at most one is 0: one row
        // x - 10 b1 - 10 b2 - 10 b3 <= -20 instead of three.
        SmallModel{"lifted_switches",
                   {-1, 1, 1, 1},
                   {0, 0, 0, 0},
                   {10, 1, 1, 1},
                   "IBBB",
                   {{{{0, 1}, {1, -10}}, '<', 0},
                    {{{0, 1}, {2, -10}}, '<', 0},
                    {{{0, 1}, {3, -10}}, '<', 0},
                    {{{1, 1}, {2, 1}, {3, 1}}, '>', 2}},
                   "KEST_PAR_PREVUBLIFT",
                   -2,
                   0,
                   -2,
                   -7},
        // x <= 10b and x <= 10 - 4b: x <= 6 whatever b is, and then
        // x + 4b <= 10 and x + z <= 12 always hold.
        SmallModel{"switch_bound",
                   {-1, 1, -1},
                   {0, 0, 0},
                   {10, 1, 6},
                   "CBI",
                   {{{{0, 1}, {1, -10}}, '<', 0},
                    {{{0, 1}, {1, 4}}, '<', 10},
                    {{{0, 1}, {2, 1}}, '<', 12}},
                   "KEST_PAR_PREVUBLIFT",
                   -2,
                   0,
                   -4,
                   -11}),
    [](const ::testing::TestParamInfo<SmallModel> &info) { return std::string(info.param.name); });

}  // namespace
