// Quadratic rows that only the structure transforms of presolve show
// convex, searched under NonConvex 0: a hyperbolic row x (y - 1) >= 3 with
// y - 1 >= 0 passes the convexity check before the search and is solved to
// its optimum, while rows the transforms cannot make convex (the same
// product with y - 1 of both signs, the reverse inequality, the transforms
// switched off) are refused with 10020 as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using small_miqcp::SmallMiqcp;

// min x + y + k with x (y - 1) >= 3 (written x y - x >= 3) and y - k <= 1.5
// on x in [x_lb, 4], y in [y_lb, 5], k integer in [0, 3]; variables x, y,
// k.  sense '<' turns the quadratic row round (x y - x <= 3).
SmallMiqcp hyperbolic(double x_lb, double y_lb, char sense = '>') {
    SmallMiqcp m;
    m.name = "hyperbolic";
    m.obj = {1.0, 1.0, 1.0};
    m.lb = {x_lb, y_lb, 0.0};
    m.ub = {4.0, 5.0, 3.0};
    m.types = {'C', 'C', 'I'};
    m.linear = {{{1, 2}, {1.0, -1.0}, '<', 1.5}};
    m.quadratic = {{{0}, {-1.0}, {0}, {1}, {1.0}, sense, 3.0}};
    return m;
}

// The optimum of hyperbolic(0, y_lb) for y_lb <= 1: for each k, with
// u = y - 1 in [0.75, min(4, 0.5 + k)] (x = 3 / u <= 4 is the cheapest x),
// the least of 3 / u + u + 1 + k over a grid of step 1e-5 that holds the
// ends.
double hyperbolic_enumerated() {
    double best = 1e100;
    for (int k = 0; k <= 3; k++) {
        const double hi = std::min(4.0, 0.5 + k);
        if (hi < 0.75) continue;
        const int steps = int(std::ceil((hi - 0.75) / 1e-5));
        for (int s = 0; s <= steps; s++) {
            const double u = std::min(hi, 0.75 + s * 1e-5);
            best = std::min(best, 3.0 / u + u + 1.0 + k);
        }
    }
    return best;
}

struct SearchRun {
    int rc = 0;
    std::string error;
    MipRunFigures figures;
    std::vector<double> x;
    std::vector<double> lb;  // the model's LB after the run
};

void optimize_with(KSMenv *env, const SmallMiqcp &m,
                   const std::vector<std::pair<std::string, int>> &params, SearchRun *out) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(small_miqcp::load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    for (const auto &[name, value] : params)
        ASSERT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    out->rc = KSMoptimize(model);
    if (out->rc != 0) {
        out->error = KSMgeterrormsg(menv);
        KSMfreemodel(model);
        return;
    }
    read_mip_run_figures(model, &out->figures);
    out->x.assign(m.obj.size(), 0.0);
    out->lb.assign(m.obj.size(), 0.0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, int(m.obj.size()), out->lb.data()), 0);
    KSMfreemodel(model);
}

class ConvexTransformSearch : public QuietEnvTest {};

TEST_F(ConvexTransformSearch, HyperbolicRowIsSolvedUnderNonConvexZero) {
    const double optimum = 5.5;  // k = 1, x = 2, y = 2.5
    ASSERT_NEAR(hyperbolic_enumerated(), optimum, 1e-9);
    struct Case {
        double y_lb;
        int nonconvex, threads;
    };
    // With y in [0, 5] the row itself lifts y above 1 (x <= 4 gives
    // y - 1 >= 0.75), so that the transform shows it convex all the same.
    const Case cases[] = {{1.0, 0, 1}, {1.0, 0, 4}, {1.0, -1, 1}, {0.0, 0, 1}, {0.0, 0, 4},
                          {0.0, -1, 4}};
    for (const Case &c : cases) {
        const SmallMiqcp m = hyperbolic(0.0, c.y_lb);
        const std::string label = "y >= " + std::to_string(c.y_lb) + ", NonConvex " +
                                  std::to_string(c.nonconvex) + ", Threads " +
                                  std::to_string(c.threads);
        SCOPED_TRACE(label);
        const std::vector<std::pair<std::string, int>> params = {{"NonConvex", c.nonconvex},
                                                                 {"Threads", c.threads}};
        SearchRun run, again;
        ASSERT_NO_FATAL_FAILURE(optimize_with(env, m, params, &run));
        ASSERT_EQ(run.rc, 0) << run.error;
        ASSERT_EQ(run.figures.status, KSM_OPTIMAL);
        EXPECT_NEAR(run.figures.obj_val, optimum, 1e-6 * optimum);
        EXPECT_LE(run.figures.obj_bound, run.figures.obj_val + 1e-6 * optimum);
        small_miqcp::expect_feasible(m, run.x, 1e-6, label, 1e-5);
        EXPECT_NEAR(small_miqcp::objective_value(m, run.x), run.figures.obj_val, 1e-6 * optimum);
        // The bounds the transforms tighten in the check are presolve's own.
        EXPECT_EQ(run.lb, m.lb);
        ASSERT_NO_FATAL_FAILURE(optimize_with(env, m, params, &again));
        ASSERT_EQ(again.rc, 0) << again.error;
        expect_same_run(run.figures, again.figures);
    }
}

TEST_F(ConvexTransformSearch, RowsNotShownConvexAreRefused) {
    struct Case {
        const char *name;
        SmallMiqcp model;
        std::vector<std::pair<std::string, int>> params;
    };
    const Case cases[] = {
        // x and y - 1 both of either sign: both branches of the hyperbola
        // are feasible.
        {"both branches", hyperbolic(-4.0, -3.0), {}},
        // x (y - 1) <= 3 bounds a non-convex set.
        {"reverse inequality", hyperbolic(0.0, 1.0, '<'), {}},
        // The transforms off: nothing shows the row convex.
        {"transforms off", hyperbolic(0.0, 1.0), {{"KEST_PAR_PREQTOCONVEX", 0}}},
        // Presolve off switches the automatic transforms off too.
        {"presolve off", hyperbolic(0.0, 1.0), {{"Presolve", 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, int>> params = c.params;
        params.emplace_back("NonConvex", 0);
        SearchRun run;
        ASSERT_NO_FATAL_FAILURE(optimize_with(env, c.model, params, &run));
        EXPECT_EQ(run.rc, 10020) << run.error;
    }
}

}  // namespace
