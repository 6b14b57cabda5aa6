// The clique presolve of rows through KSMpresolvemodel: small models whose
// presolved form with the pass on (KEST_PAR_PRECLIQUE 1) is compared with
// the form with it off (0), each presolved model solved by CBC to the
// original's optimum and its optimum mapped back to a feasible optimal
// point of the original; and a model whose infeasibility the pass proves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "presolve/driver/presolve_main.h"
#include "presolved_cbc.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct CliqueModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    int dual_reductions;
    // Presolved rows and nonzeros with the pass on, at most (rows) and
    // relative to the pass off (nonzeros, rows).
    int max_rows_on;
    int row_change;
    int nz_change;
    double optimum;
};

KSMmodel *make_model(KSMenv *env, const CliqueModel &s) {
    return presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype,
                                             s.rows);
}

class PresolveCliqueRows : public presolved_check::WholeModelParamTest<CliqueModel> {
protected:
    PresolveCliqueRows() : WholeModelFixture("ksm_presolve_cliques") {}
    void presolve_with(int preclique, int *rows, int *nzs) {
        const CliqueModel &s = GetParam();
        KSMmodel *model = make_model(env, s);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        // The other reductions would take these small models apart first.
        ASSERT_EQ(presolved_check::isolate_reduction(menv, "KEST_PAR_PRECLIQUE"), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRECLIQUE", preclique), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", s.dual_reductions), 0);
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, rows, nullptr,
                                                       nzs);
        KSMfreemodel(model);
    }
};

TEST_P(PresolveCliqueRows, PresolvedFormAndOptimum) {
    const CliqueModel &s = GetParam();
    int rows_off = 0, nzs_off = 0, rows_on = 0, nzs_on = 0;
    ASSERT_NO_FATAL_FAILURE(presolve_with(0, &rows_off, &nzs_off));
    ASSERT_NO_FATAL_FAILURE(presolve_with(1, &rows_on, &nzs_on));
    EXPECT_LE(rows_on, s.max_rows_on);
    EXPECT_EQ(rows_off + s.row_change, rows_on);
    EXPECT_EQ(nzs_off + s.nz_change, nzs_on);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolveCliqueRows,
    ::testing::Values(
        // Three pairwise conflicting binaries: the clique passes merge the
        // pair rows into the one clique x0 + x1 + x2 <= 1, at most one
        // presolved row, which the dual reductions then settle (x2 = 1).
        CliqueModel{"pairwise_conflicts",
                    {-1, -2, -3},
                    {0, 0, 0},
                    {1, 1, 1},
                    "BBB",
                    {{{{0, 1}, {1, 1}}, '<', 1},
                     {{{0, 1}, {2, 1}}, '<', 1},
                     {{{1, 1}, {2, 1}}, '<', 1}},
                    1,
                    1,
                    -3,
                    -6,
                    -3},
        // x0 + x1 + 0.5 x2 <= 1.2 is implied by the clique x0 + x1 + x2
        // <= 1 and goes; the other rows keep the model from being solved
        // by presolve alone.
        CliqueModel{"redundant_row",
                    {-3, -2, -4, -1, -2},
                    {0, 0, 0, 0, 0},
                    {1, 1, 1, 1, 1},
                    "BBBBB",
                    {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                     {{{0, 1}, {1, 1}, {2, 0.5}}, '<', 1.2},
                     {{{2, 1}, {3, 1}, {4, 1}}, '<', 2},
                     {{{0, 1}, {3, 1}, {4, 1}}, '<', 2}},
                    0,
                    3,
                    -1,
                    -3,
                    -6},
        // Under the clique x0 + x1 <= 1, x0 + 2 x1 + 2 x2 <= 3 becomes
        // x1 + x2 <= 1: one entry fewer.
        CliqueModel{"shortened_row",
                    {-3, -4, -2, -1, -2},
                    {0, 0, 0, 0, 0},
                    {1, 1, 1, 1, 1},
                    "BBBBB",
                    {{{{0, 1}, {1, 1}}, '<', 1},
                     {{{0, 1}, {1, 2}, {2, 2}}, '<', 3},
                     {{{2, 1}, {3, 1}, {4, 1}}, '<', 2},
                     {{{1, 1}, {3, 1}, {4, 2}}, '<', 2}},
                    0,
                    4,
                    0,
                    -1,
                    -7}),
    [](const ::testing::TestParamInfo<CliqueModel> &info) { return std::string(info.param.name); });

// At most one of x0, x1, x2 is 1, so x0 + x1 + x2 + y = 2.5 with y <= 1
// cannot hold: presolve ends with Status 3 and hands out no presolved
// model, with the pass and (through other reductions) without it.
TEST(PresolveCliqueRowsInfeasible, AnEqualityOutOfReachUnderTheCliqueIsInfeasible) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    const CliqueModel s{"infeasible",
                        {-1, -1, -1, -1, -1},
                        {0, 0, 0, 0, 0},
                        {1, 1, 1, 1, 1},
                        "BBBCB",
                        {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                         {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '=', 2.5},
                         {{{3, 1}, {4, 1}, {0, 1}}, '<', 2}},
                        0,
                        0,
                        0,
                        0,
                        0};
    for (int preclique : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "KEST_PAR_PRECLIQUE " << preclique);
        KSMmodel *model = make_model(env, s);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRECLIQUE", preclique), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", 0), 0);
        int status = -1;
        ASSERT_EQ(presolve_run(model, 1, nullptr, nullptr, &status), 0) << KSMgeterrormsg(menv);
        EXPECT_EQ(KSM_INFEASIBLE, status);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(menv);
        EXPECT_EQ(nullptr, presolved);
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

}  // namespace
