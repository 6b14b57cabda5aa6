// Coefficient tightening and row strengthening through KSMpresolvemodel:
// on small MIPs the presolved model holds the tightened row (its
// coefficients against those with KEST_PAR_PRECOEFFICIENT 0), rows over
// continuous columns keep theirs, and each presolved model, written as MPS
// and solved by CBC, has the optimum of the original, whose optimum
// mapped back through the reduction log is a feasible optimal point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

using presolved_check::check_point;
using presolved_check::expect_maps_back;
using presolved_check::peer_solve;
using presolved_check::PointCheck;
using presolved_check::Row;
using presolved_check::solve_presolved;
using presolved_check::within;

struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    double optimum;
    // The row to look at: its two columns (every column stays in the
    // presolved model, in its order), and the ratio of the second one's
    // coefficient to the first one's in the presolved model with the
    // tightening on and off.
    int first;
    int second;
    double ratio_on;
    double ratio_off;
};

void PrintTo(const SmallModel &s, std::ostream *os) { *os << s.name; }

KSMmodel *make_model(KSMenv *env, const SmallModel &s) {
    return presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype,
                                             s.rows);
}

// The ratio of the second column's coefficient to the first one's in the
// presolved row that holds both; NaN when no row does.
double presolved_ratio(KSMmodel *presolved, int a, int b) {
    int m = 0;
    EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &m), 0);
    for (int i = 0; i < m; i++) {
        double va = 0.0, vb = 0.0;
        EXPECT_EQ(KSMgetcoeff(presolved, i, a, &va), 0);
        EXPECT_EQ(KSMgetcoeff(presolved, i, b, &vb), 0);
        if (va != 0.0 && vb != 0.0) return vb / va;
    }
    return std::nan("");
}

class PresolveCoefTightening : public presolved_check::WholeModelParamTest<SmallModel> {
protected:
    PresolveCoefTightening() : WholeModelFixture("ksm_presolve_coefs") {}

    // Presolves the model with KEST_PAR_PRECOEFFICIENT at value; checks
    // the optimum of the presolved model and of the point mapped back
    // against CBC's optimum of the original; the ratio of the row looked
    // at goes to *ratio.
    void presolve_with(int value, double *ratio) {
        const SmallModel &s = GetParam();
        KSMmodel *model = make_model(env, s);
        ASSERT_NE(model, nullptr);
        // The dual arguments would take these small models apart before
        // the rows are tightened.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRECOEFFICIENT", value), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", 0), 0);
        // Probing lifts the same coefficients on these rows, and the other
        // reductions would take the small models apart first.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PREPROBE", 0), 0);
        ASSERT_EQ(presolved_check::isolate_reduction(KSMgetenv(model), "KEST_PAR_PRECOEFFICIENT"),
                  0);
        // The reduction log stays on the model for the mapping back.
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(KSMgetenv(model));
        ASSERT_NE(presolved, nullptr);
        ASSERT_NE(model->presolve_link.log, nullptr);
        int n = 0, npre = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        ASSERT_EQ(npre, n);
        *ratio = presolved_ratio(presolved, s.first, s.second);

        const std::string original_mps = dir + "/original.mps";
        EXPECT_EQ(KSMwrite(model, original_mps.c_str()), 0);
        std::string log;
        const std::vector<double> x_original = peer_solve(cbc, dir, original_mps, n, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        ASSERT_FALSE(x_original.empty()) << log;
        const PointCheck orig = check_point(model, x_original);
        ASSERT_LE(orig.violation, 1e-6);
        EXPECT_TRUE(within(orig.objective, s.optimum)) << orig.objective;

        const std::vector<double> x_pre = solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        ASSERT_FALSE(x_pre.empty()) << log;
        expect_maps_back(model, presolved, x_pre, s.optimum);
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
};

TEST_P(PresolveCoefTightening, TightensTheRowAndKeepsTheOptimum) {
    const SmallModel &s = GetParam();
    double ratio_on = 0.0, ratio_off = 0.0;
    ASSERT_NO_FATAL_FAILURE(presolve_with(1, &ratio_on));
    ASSERT_NO_FATAL_FAILURE(presolve_with(0, &ratio_off));
    EXPECT_NEAR(ratio_on, s.ratio_on, 1e-9);
    EXPECT_NEAR(ratio_off, s.ratio_off, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolveCoefTightening,
    ::testing::Values(
        // 3x + y <= 3.5 with x binary and y in [0, 1] becomes
        // 0.5 x + y <= 1: x = 1 leaves y at most 0.5 either way.
        SmallModel{"binary_and_continuous",
                   {-2, -1, -1},
                   {0, 0, 0},
                   {1, 1, 3},
                   "BCI",
                   {{{{0, 3}, {1, 1}}, '<', 3.5}, {{{1, 1}, {2, 1}}, '<', 2.5}},
                   -4.5,
                   1,
                   0,
                   0.5,
                   3},
        // x <= 100 z with x in [0, 10] becomes x <= 10 z; the second row
        // leaves x's bounds as they are.
        SmallModel{"big_m",
                   {-2, 3, -1},
                   {0, 0, 0},
                   {10, 1, 5},
                   "CBI",
                   {{{{0, 1}, {1, -100}}, '<', 0}, {{{0, 1}, {2, 1}}, '<', 12}},
                   -19,
                   0,
                   1,
                   -10,
                   -100},
        // A row over continuous columns keeps its coefficients; the
        // integer column keeps the model a MIP.
        SmallModel{"continuous_row",
                   {-2, -1, -1},
                   {0, 0, 0},
                   {1, 1, 3},
                   "CCI",
                   {{{{0, 3}, {1, 1}}, '<', 3.5}, {{{1, 1}, {2, 1}}, '<', 2.5}},
                   -4.5,
                   1,
                   0,
                   3,
                   3}),
    [](const ::testing::TestParamInfo<SmallModel> &info) { return std::string(info.param.name); });

}  // namespace
