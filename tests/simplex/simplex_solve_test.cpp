// The end of a simplex run (the claimed status against the values the user
// reads back, the cutoff, the iteration count) and the progress lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

class SimplexSolveTest : public DenseLpTest {
public:
    // Loads the workspace with basis `basic` (in position order; every
    // other variable at its lower bound) and a run that claims `status`.
    SimplexWork *claim(int status, const std::vector<int> &basic, double iterations = 3) {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        EXPECT_EQ(simplex_work_load(model, 1, &counter), 0);
        EXPECT_EQ(solution_info_ensure(model), 0);
        SimplexWork *w = model->simplex;
        for (int j = 0; j < w->cols + w->rows; j++) w->var_status[j] = -1;
        for (size_t p = 0; p < basic.size(); p++) {
            w->var_status[basic[p]] = static_cast<int>(p);
            w->lu->head[p] = basic[p];
        }
        w->status = status;
        w->iterations = iterations;
        w->prior_iterations = 2;
        return w;
    }

    // The optimum of small_lp: objective 2, and a valid solution.
    void expect_small_lp_optimum() {
        EXPECT_NEAR(objval(), 2.0, 2e-6);
        expect_lp_solution_valid(model, 1e-9, "small_lp");
    }

    int finish() {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        return simplex_finish_run(model, &counter);
    }
};

// min x + y, x + y >= 2, x - y <= 1 (variables x, y, then the slacks 2
// and 3).  Optimal basis: y and the slack of row 1, with y = 2.
DenseLp small_lp() { return {1, {1, 1}, {{1, 1}, {1, -1}}, "><", {2, 1}, {}, {}}; }

TEST_F(SimplexSolveTest, ClaimedOptimumIsCheckedAgainstTheUserTolerances) {
    struct Case {
        const char *what;
        std::vector<int> basic;
        int status;
        bool warning;
    };
    const Case cases[] = {
        {"optimal basis", {1, 3}, 2, false},
        {"x alone violates the second row", {0, 3}, 13, true},
        {"slack basis violates the first row", {2, 3}, 13, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(small_lp());
        claim(2, c.basic);
        ASSERT_EQ(finish(), 0);
        EXPECT_EQ(model->status, c.status);
        EXPECT_EQ(model->simplex->status, c.status);
        EXPECT_EQ(log.find("Warning: ") != std::string::npos, c.warning) << log;
        EXPECT_EQ(model->solution_info->iter_count, 5.0);
    }
}

TEST_F(SimplexSolveTest, DualInfeasibleClaimIsSubOptimal) {
    // max x, x + y <= 4: the slack basis is feasible but x improves.
    load({-1, {1, 0}, {{1, 1}}, "<", {4}, {}, {}});
    claim(2, {2});
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(model->status, 13);
    EXPECT_NE(log.find("dual 1"), std::string::npos) << log;
    // The values stay readable.
    std::vector<double> x = dbl_array("X", 2);
    EXPECT_EQ(x[0], 0.0);
}

TEST_F(SimplexSolveTest, LoosenedToleranceIsNamedInTheWarning) {
    load({1, {1, 1}, {{1, 1}}, ">", {2}, {}, {}});
    SimplexWork *w = claim(2, {2});
    w->feas_tol = 1e-3;  // the run worked with a looser tolerance
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(model->status, 13);
    EXPECT_NE(log.find("loosened tolerances"), std::string::npos) << log;
}

TEST_F(SimplexSolveTest, OptimumBeyondCutoffAndTheObjective) {
    load(small_lp());
    model->env->pv.Cutoff = 1.5;
    claim(2, {1, 3});
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(model->status, 6);
    EXPECT_DOUBLE_EQ(model->solution_info->obj_val, 2.0);
    EXPECT_DOUBLE_EQ(model->solution_info->obj_bound, 2.0);
}

TEST_F(SimplexSolveTest, StatusesWithoutValues) {
    for (int status : {3, 5}) {
        SCOPED_TRACE(status);
        load(small_lp());
        claim(status, {2, 3});
        ASSERT_EQ(finish(), 0);
        EXPECT_EQ(model->status, status);
        EXPECT_EQ(model->simplex->x, nullptr);
        EXPECT_EQ(model->solution_info->obj_val, 1e100);
    }
}

TEST_F(SimplexSolveTest, SecondSolveWithTheSameMethodReturnsAtOnce) {
    load(small_lp());
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            &counter),
              0);
    ASSERT_EQ(model->status, 2);
    expect_small_lp_optimum();
    SimplexWork *w = model->simplex;
    ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            &counter),
              0);
    EXPECT_EQ(model->simplex, w);
    EXPECT_EQ(model->solution_info->iter_count, 0.0);
    EXPECT_EQ(model->status, 2);
    expect_small_lp_optimum();
}

TEST_F(SimplexSolveTest, ProgressLines) {
    load(small_lp());
    WorkCounter counter{};
    work_counter_init(&counter, 0);  // no clock: every line at 0 seconds
    ASSERT_EQ(simplex_work_load(model, 1, &counter), 0);
    SimplexWork *w = model->simplex;
    log.clear();
    simplex_log(w, 0, 12.5, 1, 2, 0, 0, &counter);
    simplex_log(w, 0, 12.5, 1, 2, 0, 1, &counter);  // same iteration: dropped
    simplex_log(w, 5, 11.0, 0, 0, 0, 0, &counter);  // same interval: dropped
    simplex_log(w, 7, 10.0, 0, 0, 0, 1, &counter);  // forced
    simplex_log(w, 8, 10.0, 0, 0, 1, 1, &counter);
    const std::string expected =
        "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n"
        "       0    1.2500000e+01   1.000000e+00   2.000000e+00      0s\n"
        "       7    1.0000000e+01   0.000000e+00   0.000000e+00      0s\n"
        "       8      handle free variables                          0s\n";
    EXPECT_EQ(log, expected);
    // A silenced workspace prints nothing.
    w->output_flag = -1;
    simplex_log(w, 9, 1.0, 0, 0, 0, 1, &counter);
    EXPECT_EQ(log, expected);
}

TEST_F(SimplexSolveTest, CrossoverLines) {
    load(small_lp());
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    ASSERT_EQ(simplex_work_load(model, 1, &counter), 0);
    SimplexWork *w = model->simplex;
    log.clear();
    simplex_log(w, 1, 0, 0, 0, 2, 1, &counter);  // header only
    simplex_log(w, 2, 0, 1e-3, 4, 3, 1, &counter);
    simplex_log(w, 3, 0, 2, 1e-4, 4, 1, &counter);
    EXPECT_EQ(log,
              "\nCrossover log...\n\n"
              "       4 PPushes remaining with PInf 1.0000000e-03                 0s\n"
              "\n"
              "       2 DPushes remaining with DInf 1.0000000e-04                 0s\n");
}

}  // namespace
