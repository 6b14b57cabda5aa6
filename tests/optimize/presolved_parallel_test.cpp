// Small mixed-integer models with parallel rows or columns through
// KSMpresolvemodel: what the presolved model holds (VarPreStat of merged
// columns, rows left), and that it keeps the known optimum: the presolved
// model, written as MPS and solved by CBC, has the original optimum, and
// its solution mapped back through the reduction log is a feasible point
// of the original with that objective.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::expect_maps_back;
using presolved_check::peer_solve;
using presolved_check::solve_presolved;
using presolved_check::within;

using presolved_check::Row;

struct Spec {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    int precrush;
    double optimum;          // of the minimisation
    int max_rows;            // rows the presolved model may keep at most
    std::vector<int> stats;  // expected VarPreStat per column (empty: not checked)
};

// In Spec::stats: a column that is not merged (other reductions may still
// remove it), and one not checked.
constexpr int NOT_MERGED = 1001;
constexpr int ANY = 1000;

class PresolvedParallel : public presolved_check::WholeModelParamTest<Spec> {
protected:
    PresolvedParallel()
        : WholeModelFixture("ksm_presolved_par", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        const Spec &s = GetParam();
        const int n = int(s.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), s.lb.data(), s.ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_P(PresolvedParallel, KeepsTheOptimumAndMapsBackFeasible) {
    const Spec &s = GetParam();
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    model->env->pv.PreCrush = s.precrush;
    // The cases show the parallel pass: dominated columns would fix one of
    // two identical columns before it (also under PreCrush, being a dual
    // reduction that PreCrush does not stop).
    model->env->pv.KEST_PAR_PREDOMINATE = 0;
    // The coefficient tightening would take integer multiples apart
    // (x0 + 3 x1 <= 16 with x0 <= 2 becomes x0 + x1 <= 6).
    model->env->pv.KEST_PAR_PRECOEFFICIENT = 0;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int n = 0, npre = 0, mpre = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    EXPECT_LE(mpre, s.max_rows);
    if (!s.stats.empty()) {
        std::vector<int> pre_stat(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, n, pre_stat.data()), 0);
        for (int j = 0; j < n; j++) {
            if (s.stats[size_t(j)] == ANY) continue;
            if (s.stats[size_t(j)] == NOT_MERGED)
                EXPECT_NE(-2, pre_stat[size_t(j)]) << "column " << j;
            else
                EXPECT_EQ(s.stats[size_t(j)], pre_stat[size_t(j)]) << "column " << j;
        }
    }

    std::string log;
    const std::vector<double> x_pre = solve_presolved(presolved, cbc, dir, &log);
    if (PEER_SKIPPED()) return;
    if (npre > 0) {
        ASSERT_FALSE(x_pre.empty()) << log;
    }
    expect_maps_back(model, presolved, x_pre, s.optimum);
}

constexpr double INF = 1e30;

// Identical continuous columns x0, x1 in [0, 5] next to an integer y:
// min x0 + x1 + y with x0 + x1 + y >= 3 and x0 + x1 - y <= 1 (optimum 3).
Spec identical_columns(const char *name, int precrush) {
    return Spec{name,
                {1, 1, 1},
                {0, 0, 0},
                {5, 5, 10},
                "CCI",
                {{{{0, -1}, {1, -1}, {2, -1}}, '<', -3}, {{{0, 1}, {1, 1}, {2, -1}}, '<', 1}},
                precrush,
                3.0,
                2,
                precrush ? std::vector<int>{NOT_MERGED, NOT_MERGED, ANY} : std::vector<int>{-2, -2, ANY}};
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedParallel,
    ::testing::Values(
        identical_columns("identical_columns", 0), identical_columns("identical_crushed", 1),
        // max x + 2y + z over x + y + z <= 4 and the weaker 2x + 2y + 2z <= 10,
        // x - y <= 2, z <= 3: y = 4 (optimum -8).
        Spec{"implied_row",
             {-1, -2, -1},
             {0, 0, 0},
             {10, 10, 3},
             "IIC",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 4},
              {{{0, 2}, {1, 2}, {2, 2}}, '<', 10},
              {{{0, 1}, {1, -1}}, '<', 2}},
             0,
             -8.0,
             2,
             {}},
        // x + y + z <= 4 and x + y + z >= 4 make one equality; min 3x + y + 2z
        // with y <= x + 2: x = 1, y = 3 (optimum 6).
        Spec{"equality_from_two_sides",
             {3, 1, 2},
             {0, 0, 0},
             {10, 10, 10},
             "IIC",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 4},
              {{{0, 1}, {1, 1}, {2, 1}}, '>', 4},
              {{{0, 1}, {1, -1}}, '>', -2}},
             0,
             6.0,
             2,
             {}},
        // 3 <= x + y + z <= 4 as two rows (a range pair that stays two rows):
        // min x + 3y - z with z <= 2.5 and x <= y + 1: x = 1, y = 0,
        // z = 2.5 (optimum -1.5).
        Spec{"range_pair",
             {1, 3, -1},
             {0, 0, 0},
             {10, 10, 2.5},
             "IIC",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 4},
              {{{0, -1}, {1, -1}, {2, -1}}, '<', -3},
              {{{0, 1}, {1, -1}}, '<', 1}},
             0,
             -1.5,
             3,
             {}},
        // Equal columns with unequal costs, the dearer one free: the cheaper
        // one goes to its upper bound 4; then x0 = -8, y = 10 (optimum -2).
        Spec{"cheaper_column_at_its_bound",
             {2, 1, 1},
             {-INF, 0, 0},
             {INF, 4, 10},
             "CCI",
             {{{{0, 1}, {1, 1}, {2, 1}}, '>', 6}, {{{0, 1}, {1, 1}, {2, -2}}, '<', 5}},
             0,
             -2.0,
             2,
             {ANY, -1, ANY}},
        // Integer columns whose rows see only z = x0 + 3 x1: one integer
        // column for z; min z with 7 <= z <= 16, split back as x0 = 1,
        // x1 = 2 (optimum 7).
        Spec{"integer_multiples",
             {1, 3, 1},
             {0, 0, 0},
             {2, 5, 4},
             "III",
             {{{{0, 1}, {1, 3}}, '>', 7}, {{{0, 1}, {1, 3}}, '<', 16}, {{{2, 1}, {1, 1}}, '>', 1}},
             0,
             7.0,
             3,
             {-2, -2, ANY}},
        // x + y + s = 5 and x + y = 3 with s a singleton: s = 2; min 2x + y + s
        // gives x = 0, y = 3 (optimum 5).
        Spec{"singleton_absorbs_the_difference",
             {2, 1, 1},
             {0, 0, 0},
             {10, 10, 10},
             "IIC",
             {{{{0, 1}, {1, 1}, {2, 1}}, '=', 5}, {{{0, 1}, {1, 1}}, '=', 3}},
             0,
             5.0,
             1,
             {}},
        // x + y + s <= 5 and x + y + t <= 5 with singletons s and t alike:
        // min -x - y - s - t is -10 at x = y = 0.
        Spec{"alike_singletons",
             {-1, -1, -1, -1},
             {0, 0, 0, 0},
             {10, 10, 10, 10},
             "IICC",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 5}, {{{0, 1}, {1, 1}, {3, 1}}, '<', 5}},
             0,
             -10.0,
             1,
             {}}),
    [](const ::testing::TestParamInfo<Spec> &info) { return std::string(info.param.name); });

// Parallel rows that contradict each other: presolve decides the model.
TEST(PresolvedParallelRows, ContradictoryRowsAreInfeasible) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *model = nullptr;
    const double obj[3] = {1, 1, 1}, lb[3] = {0, 0, 0}, ub[3] = {10, 10, 10};
    ASSERT_EQ(KSMnewmodel(env, &model, "contradiction", 3, obj, lb, ub, "IIC", nullptr), 0);
    const int ind[3] = {0, 1, 2};
    const double one[3] = {1, 1, 1}, two[3] = {2, 2, 2};
    ASSERT_EQ(KSMaddconstr(model, 3, ind, one, '<', 4.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 3, ind, two, '>', 9.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::string log;
    capture_model_log(model, &log);
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(presolved, nullptr);
    EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos) << log;
    KSMfreemodel(presolved);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
