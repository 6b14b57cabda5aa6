// The end of a simplex run (the claimed status against the values the user
// reads back, the cutoff, the iteration count), the progress lines, and
// the recovery ladder after numerical trouble on a badly scaled model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_variants.h"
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
        for (int j = 0; j < w->lp.num_cols + w->lp.num_rows; j++)
            w->basis.status[j] = NONBASIC_AT_LOWER;
        for (size_t p = 0; p < basic.size(); p++) {
            w->basis.status[basic[p]] = static_cast<int>(p);
            w->arrays_d.lu->head[p] = basic[p];
        }
        w->status = status;
        w->stats.iterations = iterations;
        w->stats.prior_iterations = 2;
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
    w->run.feas_tol = 1e-3;  // the run worked with a looser tolerance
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

// A singular warm basis: x and y both basic, while the two rows have the
// same coefficients on them.  Under KEST_PAR_WARMBASIS 1 the solve ends
// before its first iteration and says so through its refused flag (to a
// caller without the flag the refusal is the error); under 2 the run
// restarts from the slack basis and reaches the optimum.  A rule given to
// the load in its settings holds in place of the parameter.
TEST_F(SimplexSolveTest, SingularWarmBasisIsRefusedOrReplacedBySlacks) {
    const DenseLp lp{1, {1, 2}, {{1, 1}, {2, 2}}, "><", {2, 10}, {}, {}};
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        for (int warm : {1, 2}) {
            SCOPED_TRACE(warm);
            for (bool with_flag : {true, false}) {
                for (bool in_settings : {false, true}) {
                    SCOPED_TRACE(in_settings ? "rule in the load settings"
                                             : "rule in the parameter");
                    load(lp);
                    // Given in the settings, the rule is the other one in the
                    // parameter.
                    model->env->pv.KEST_PAR_WARMBASIS = in_settings ? 3 - warm : warm;
                    const SimplexLoadSettings settings{1e100, warm};
                    int32_t vbasis[2] = {0, 0};
                    int32_t cbasis[2] = {NONBASIC_AT_LOWER, NONBASIC_AT_LOWER};
                    WorkCounter counter{};
                    work_counter_init(&counter, 0);
                    int32_t refused = -1;
                    const int rc = simplex_solve_with(
                        model, method, vbasis, cbasis, nullptr, nullptr, nullptr, nullptr,
                        in_settings ? &settings : nullptr, &counter,
                        with_flag ? &refused : nullptr);
                    if (warm == 2) {
                        EXPECT_EQ(rc, 0);
                        if (with_flag) {
                            EXPECT_EQ(refused, 0);
                        }
                        EXPECT_EQ(model->status, KSM_OPTIMAL);
                        EXPECT_NEAR(objval(), 2.0, 1e-9);
                    } else if (with_flag) {
                        EXPECT_EQ(rc, 0);
                        EXPECT_EQ(refused, 1);
                    } else {
                        EXPECT_EQ(rc, SIMPLEX_CODE_BASIS_REFUSED);
                    }
                }
            }
        }
    }
}

TEST_F(SimplexSolveTest, SecondSolveWithTheSameMethodReturnsAtOnce) {
    load(small_lp());
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            &counter, nullptr),
              0);
    ASSERT_EQ(model->status, 2);
    expect_small_lp_optimum();
    SimplexWork *w = model->simplex;
    ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            &counter, nullptr),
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
    w->run.output_flag = -1;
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

// d2q06c with every row scaled by 10^k (|k| <= 3).  Cut at 99% of its
// optimum, the dual simplex runs into numerical trouble three times and
// spends its restores; the ladder then hands the run to the primal
// simplex, and the model is proven infeasible (with InfUnbdInfo, the
// primal simplex gives a Farkas dual).  Without the cut every method reaches the known optimum.
// Seconds per solve in the optimised build, far longer under the address
// sanitizer, where it is skipped.
class TroubleLadderTest : public QuietEnvTest {
protected:
    // The rescaled copy of d2q06c, cut at 99% of its optimum when `cut`.
    void load(bool cut) {
        const std::filesystem::path file = netlib_file("d2q06c");
        if (const std::string missing = netlib_missing("d2q06c"); !missing.empty())
            GTEST_SKIP() << missing;
        LpVariantSpec spec;
        spec.row_exp = 3;
        spec.seed = 4;
        ASSERT_NO_FATAL_FAILURE(read_lp_variant(env, file.c_str(), spec, &model));
        ASSERT_NE(model, nullptr);
        if (cut) {
            ASSERT_NO_FATAL_FAILURE(cut_below_optimum(model, netlib_optimum("d2q06c"), 0.0));
        }
    }

    void solve(int method, int inf_unbd_info = 0) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "InfUnbdInfo", inf_unbd_info), 0);
        // The ladder is the simplex's: presolve, which may prove the cut
        // model infeasible first, is off.
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    }

    // Expects a Farkas dual whose signs fit the rows' senses and a
    // positive proof.
    void expect_farkas_dual() {
        int m = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        std::vector<double> lambda(m);
        std::vector<char> sense(m);
        ASSERT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, m, lambda.data()), 0);
        ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
        int wrong_sign = 0;
        for (int i = 0; i < m; i++)
            if ((sense[i] == '<' && lambda[i] > 0.0) || (sense[i] == '>' && lambda[i] < 0.0))
                wrong_sign++;
        EXPECT_EQ(wrong_sign, 0);
        double proof = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 0);
        EXPECT_GT(proof, 0.0);
    }
};

TEST_F(TroubleLadderTest, SpentRestoresHandTheRunToTheOtherMethod) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "d2q06c is too slow under the address sanitizer";
    ASSERT_NO_FATAL_FAILURE(load(true));
    if (model == nullptr) return;  // skipped
    struct Case {
        int method;
        int inf_unbd_info;
    };
    // The certificate is asked of the primal simplex: the dual's final
    // basis on this model does not yield one that passes the check.
    for (const Case c : {Case{1, 0}, Case{-1, 0}, Case{0, 0}, Case{0, 1}}) {
        SCOPED_TRACE("Method " + std::to_string(c.method) + ", InfUnbdInfo " +
                     std::to_string(c.inf_unbd_info));
        ASSERT_NO_FATAL_FAILURE(solve(c.method, c.inf_unbd_info));
        EXPECT_EQ(status(), KSM_INFEASIBLE);
        if (c.inf_unbd_info == 1) expect_farkas_dual();
    }
}

TEST_F(TroubleLadderTest, UncutModelReachesTheOptimum) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "d2q06c is too slow under the address sanitizer";
    ASSERT_NO_FATAL_FAILURE(load(false));
    if (model == nullptr) return;  // skipped
    for (int method : {1, -1, 0}) {
        const std::string what = "Method " + std::to_string(method);
        ASSERT_NO_FATAL_FAILURE(solve(method));
        expect_lp_basic_optimum(model, netlib_optimum("d2q06c"), what);
    }
}

}  // namespace

// The code a run's steps end with, and what the simplex driver is told:
// only an overflow of the values becomes an outcome.
TEST(SimplexRunEndTest, OverflowBecomesAnOutcomeAndOtherCodesPassUp) {
    const struct {
        int code;
        int rc;
        SimplexRunOutcome outcome;
    } cases[] = {
        {0, 0, SIMPLEX_RUN_NONE},
        {SIMPLEX_CODE_OVERFLOW, 0, SIMPLEX_RUN_OVERFLOW},
        {KSM_ERROR_OUT_OF_MEMORY, KSM_ERROR_OUT_OF_MEMORY, SIMPLEX_RUN_NONE},
        {KSM_ERROR_NUMERIC, KSM_ERROR_NUMERIC, SIMPLEX_RUN_NONE},
    };
    for (const auto &c : cases) {
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        EXPECT_EQ(simplex_run_end(c.code, &outcome), c.rc) << c.code;
        EXPECT_EQ(outcome, c.outcome) << c.code;
    }
}
