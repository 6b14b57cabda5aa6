// The choice of the concrete solver: a table of inputs that differ from a
// plain continuous LP with default parameters, and what each must choose.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "optimize/dispatch_choice.h"
#include "optimize/optimize.h"

namespace {

// A continuous LP of 100 variables and 1000 nonzeros, default parameters.
DispatchChoiceInput plain_lp() {
    // Empty braces value-initialise the struct, so a field not assigned below, such as is_qp,
    // distributed, barrier_missing or stats, is not left indeterminate. Rows that say nothing of a
    // field rely on it starting neutral.
    DispatchChoiceInput in{};
    in.run_class = DISPATCH_CLASS_CONTINUOUS;
    // In this and the other parameters set to -1, that value means automatic, so the dispatcher is
    // free to choose until a case overrides it.
    in.method = -1;
    in.crossover = -1;
    in.solution_target = -1;
    in.concurrent_method = -1;
    in.lp_warm_start = -1;
    in.ml_alg_selection = -1;
    in.presolve = -1;
    in.network_alg = -1;
    in.psd_check = -1;
    in.nonconvex = -1;
    // With cont_opt at 1 an unset LPWarmStart stays -1; WarmStartSetting switches it to 0 to see
    // the setting resolved to a concrete value.
    in.cont_opt = 1;
    in.plp_concurrent = -1;
    // Sixteen threads lies above the limit of 8 at which SolutionTarget 1 changes its concurrent
    // method, so cases that want that branch must lower it.
    in.thread_count = 16;
    in.num_vars = 100;
    // Well below the 30000 nonzeros at which the automatic choice turns concurrent, so an
    // untouched input resolves to dual simplex. Raising this default past that size would change
    // the expected method of many rows.
    in.num_nzs = 1000;
    return in;
}

// One row of the table: setup edits a fresh plain_lp() in place, and the three fields after it are
// compared with the dispatcher's answer. A row therefore states just its differences from the
// plain LP.
struct ChoiceCase {
    const char *name;
    std::function<void(DispatchChoiceInput &)> setup;
    DispatchSolver solver;
    // The method the dispatcher settles on, not the user's parameter: Method 5 is expected here as
    // METHOD_CONCURRENT. MIP rows expect -1, since no continuous method is chosen for them.
    int method;
    // Compared for equality as a whole mask, so an unexpected extra bit fails the row just as a
    // missing one does; 0 demands no warning.
    uint32_t warnings;
};

// The values are positional, so they follow the declaration order of CoefStats, and reordering its
// fields would silently change what this describes. Being at namespace scope, it can be pointed to
// from lambdas that capture nothing and outlives each call that reads it.
const CoefStats LARGE_STATS = {1e8, 1.0, 0, 0, 1e8, 1.0, 1.0, 1.0, 1e8, 1.0, 0, 0, 0, 0, 0, 0};

// Neighbouring rows usually differ in one setting, to pin down a boundary or a precedence. 29999
// nonzeros gives dual and 30000 gives concurrent, so the limit is inclusive. With 10 PWL variables
// and 1000 points the limit moves up: 300000 still gives dual, 330000 does not. A basis with
// LPWarmStart 1 keeps dual even at 50000 nonzeros, so the warm start outranks the size rule. When
// adding a row, change as few fields as possible so that a failure points at one rule.
const std::vector<ChoiceCase> CASES = {
    {"auto LP below the concurrent size", [](auto &in) { in.num_nzs = 29999; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, 0},
    // The LP driver runs Method 3 concurrently itself unless
    // KEST_PAR_PLPCONCURRENT is 0.
    {"auto LP at the concurrent size", [](auto &in) { in.num_nzs = 30000; },
     DISPATCH_SOLVER_LP, METHOD_CONCURRENT, 0},
    {"auto LP at the concurrent size without LP concurrency",
     [](auto &in) { in.num_nzs = 30000; in.plp_concurrent = 0; },
     DISPATCH_SOLVER_CONCURRENT, METHOD_CONCURRENT, 0},
    {"auto LP with many PWL points stays dual",
     [](auto &in) { in.num_nzs = 300000; in.convex_pwl_vars = 10; in.pwl_points = 1000; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, 0},
    {"auto LP with PWL points and enough nonzeros",
     [](auto &in) { in.num_nzs = 330000; in.convex_pwl_vars = 10; in.pwl_points = 1000; },
     DISPATCH_SOLVER_CONCURRENT, METHOD_CONCURRENT, 0},
    {"auto LP with a basis and LPWarmStart 2",
     [](auto &in) { in.has_basis_info = 1; in.lp_warm_start = 2; },
     DISPATCH_SOLVER_LP, METHOD_BARRIER, 0},
    {"auto LP with a basis and LPWarmStart 1",
     [](auto &in) { in.has_basis_info = 1; in.lp_warm_start = 1; in.num_nzs = 50000; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, 0},
    {"auto LP with a full warm start", [](auto &in) { in.warm_start_full = 1; in.lp_warm_start = 1; },
     DISPATCH_SOLVER_LP, METHOD_BARRIER, 0},
    {"auto LP with a full warm start and no crossover",
     [](auto &in) { in.warm_start_full = 1; in.lp_warm_start = 1; in.crossover = 0; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, 0},
    // Without a barrier solver the automatic choice keeps to the simplex;
    // a barrier the user asks for stays the barrier.
    {"auto LP with a full warm start, no barrier solver",
     [](auto &in) { in.warm_start_full = 1; in.lp_warm_start = 1; in.barrier_missing = 1; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, 0},
    {"auto LP with a basis and LPWarmStart 2, no barrier solver",
     [](auto &in) { in.has_basis_info = 1; in.lp_warm_start = 2; in.barrier_missing = 1; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, 0},
    {"barrier asked for, no barrier solver",
     [](auto &in) { in.method = 2; in.barrier_missing = 1; },
     DISPATCH_SOLVER_LP, METHOD_BARRIER, 0},
    {"Method 5", [](auto &in) { in.method = 5; in.plp_concurrent = 0; },
     DISPATCH_SOLVER_CONCURRENT, METHOD_CONCURRENT, DISPATCH_WARN_METHOD5},
    {"Method 5 with a concurrent method",
     [](auto &in) { in.method = 5; in.concurrent_method = 2; in.plp_concurrent = 0; },
     DISPATCH_SOLVER_CONCURRENT, METHOD_CONCURRENT,
     DISPATCH_WARN_METHOD5 | DISPATCH_WARN_IGNORE_CONC_METHOD},
    {"QP with Method 3", [](auto &in) { in.is_qp = 1; in.method = 3; },
     DISPATCH_SOLVER_LP, METHOD_DUAL, DISPATCH_WARN_QP_CONCURRENT},
    {"QP with Method 4 and a PWL objective",
     [](auto &in) { in.is_qp = 1; in.method = 4; in.convex_pwl_vars = 1; },
     DISPATCH_SOLVER_BARRIER, METHOD_BARRIER,
     DISPATCH_WARN_QP_CONCURRENT | DISPATCH_WARN_QP_PWL_BARRIER},
    {"QP with Method 6", [](auto &in) { in.is_qp = 1; in.method = 6; },
     DISPATCH_SOLVER_BARRIER, METHOD_BARRIER, DISPATCH_WARN_QP_PDHG},
    {"QP with Method 0 and a PWL objective",
     [](auto &in) { in.is_qp = 1; in.method = 0; in.convex_pwl_vars = 1; },
     DISPATCH_SOLVER_BARRIER, METHOD_BARRIER, DISPATCH_WARN_QP_PWL_BARRIER},
    {"QP automatic", [](auto &in) { in.is_qp = 1; }, DISPATCH_SOLVER_BARRIER, METHOD_BARRIER, 0},
    {"QP primal simplex", [](auto &in) { in.is_qp = 1; in.method = 0; },
     DISPATCH_SOLVER_LP, METHOD_PRIMAL, 0},
    {"SOCP with dual simplex",
     [](auto &in) { in.is_pure_qcp = 1; in.has_q_or_nl_constraints = 1; in.method = 1; },
     DISPATCH_SOLVER_BARRIER, METHOD_BARRIER, DISPATCH_WARN_SOCP_BARRIER},
    {"SOCP with NL barrier",
     [](auto &in) { in.is_pure_qcp = 1; in.has_q_or_nl_constraints = 1; in.method = 7; },
     DISPATCH_SOLVER_CONTINUOUS, METHOD_NL_BARRIER, 0},
    {"network simplex", [](auto &in) { in.network_alg = 1; in.method = 2; },
     DISPATCH_SOLVER_LP, METHOD_PRIMAL, 0},
    {"barrier without crossover", [](auto &in) { in.method = 2; in.crossover = 0; },
     DISPATCH_SOLVER_BARRIER, METHOD_BARRIER, 0},
    {"barrier with crossover", [](auto &in) { in.method = 2; }, DISPATCH_SOLVER_LP, METHOD_BARRIER, 0},
    {"barrier without crossover for a basic solution",
     [](auto &in) { in.method = 2; in.crossover = 0; in.solution_target = 1; },
     DISPATCH_SOLVER_LP, METHOD_BARRIER, 0},
    {"barrier without crossover under SolutionTarget 0",
     [](auto &in) { in.method = 2; in.crossover = 0; in.solution_target = 0; },
     DISPATCH_SOLVER_BARRIER, METHOD_BARRIER, DISPATCH_WARN_CROSSOVER_TARGET},
    {"PDHG without crossover", [](auto &in) { in.method = 6; in.crossover = 0; },
     DISPATCH_SOLVER_PDHG, METHOD_PDHG, 0},
    {"NL barrier on an LP with crossover", [](auto &in) { in.method = 7; },
     DISPATCH_SOLVER_LP, METHOD_NL_BARRIER, 0},
    {"NL barrier on an LP for a basic solution",
     [](auto &in) { in.method = 7; in.solution_target = 1; },
     DISPATCH_SOLVER_CONTINUOUS, METHOD_NL_BARRIER, 0},
    {"NL barrier without crossover under SolutionTarget 0",
     [](auto &in) { in.method = 7; in.crossover = 0; in.solution_target = 0; },
     DISPATCH_SOLVER_CONTINUOUS, METHOD_NL_BARRIER, DISPATCH_WARN_CROSSOVER_TARGET_NL},
    {"local QP", [](auto &in) { in.local = 1; in.is_qp = 1; in.method = 2; },
     DISPATCH_SOLVER_CONTINUOUS, METHOD_NL_BARRIER, 0},
    {"SolutionTarget 0 without statistics", [](auto &in) { in.solution_target = 0; },
     DISPATCH_SOLVER_LP, METHOD_BARRIER, 0},
    {"SolutionTarget 0 with large numbers",
     [](auto &in) { in.solution_target = 0; in.stats = &LARGE_STATS; },
     DISPATCH_SOLVER_LP, METHOD_CONCURRENT, 0},
    {"SolutionTarget 1", [](auto &in) { in.solution_target = 1; },
     DISPATCH_SOLVER_LP, METHOD_CONCURRENT, 0},
    {"distributed continuous", [](auto &in) { in.distributed = 1; in.concurrent_jobs = 2; },
     DISPATCH_SOLVER_DISTRIBUTED_CONCURRENT, METHOD_DUAL, 0},
    {"MIP", [](auto &in) { in.run_class = DISPATCH_CLASS_MIP; }, DISPATCH_SOLVER_MIP_PATH, -1, 0},
    {"concurrent MIP", [](auto &in) { in.run_class = DISPATCH_CLASS_MIP; in.distributed = 1; },
     DISPATCH_SOLVER_CONCURRENT_MIP, -1, 0},
    {"distributed concurrent MIP",
     [](auto &in) { in.run_class = DISPATCH_CLASS_MIP; in.distributed = 1; in.concurrent_jobs = 3; },
     DISPATCH_SOLVER_DISTRIBUTED_CONC_MIP, -1, 0},
    {"distributed MIP",
     [](auto &in) { in.run_class = DISPATCH_CLASS_MIP; in.distributed_mip_jobs = 2; },
     DISPATCH_SOLVER_DISTRIBUTED_MIP, -1, 0},
};

TEST(DispatchChoose, SolverMethodAndWarnings) {
    for (const ChoiceCase &c : CASES) {
        // The checks below are EXPECT, so a failing row does not stop the loop; the trace puts the
        // row's name into its failure message.
        SCOPED_TRACE(c.name);
        // Built anew for each row, so no setting leaks from one row into the next and their order
        // does not matter.
        DispatchChoiceInput in = plain_lp();
        c.setup(in);
        DispatchChoice out;
        dispatch_choose(&in, &out);
        EXPECT_EQ(out.solver, c.solver);
        EXPECT_EQ(out.method, c.method);
        EXPECT_EQ(out.warnings, c.warnings);
    }
}

TEST(DispatchChoose, Method5SetsTheConcurrentParameters) {
    DispatchChoiceInput in = plain_lp();
    in.method = 5;
    in.concurrent_method = 2;
    DispatchChoice out;
    dispatch_choose(&in, &out);
    // The 5 is rewritten to 3, so code that reads the parameter after dispatch sees an ordinary
    // concurrent run.
    EXPECT_EQ(out.method_param, 3);
    // The user's 2 is replaced, not kept; the table checks the matching
    // DISPATCH_WARN_IGNORE_CONC_METHOD.
    EXPECT_EQ(out.concurrent_method, 3);
    // Starts at -1 and is switched off here, as it is for the explicit Method 1 in the next test,
    // whereas a fully automatic run leaves it at -1.
    EXPECT_EQ(out.ml_alg_selection, 0);
}

TEST(DispatchChoose, AutomaticChoiceIsRecorded) {
    DispatchChoiceInput in = plain_lp();
    DispatchChoice out;
    dispatch_choose(&in, &out);
    // 1000 nonzeros is under the concurrent size, hence dual. The choice is reported in
    // auto_method, apart from method_param, so the user's setting is not overwritten by it.
    EXPECT_EQ(out.auto_method, METHOD_DUAL);
    EXPECT_EQ(out.reset_win_method, 1);
    EXPECT_EQ(out.method_param, -1);  // the parameter keeps the automatic value
    EXPECT_EQ(out.ml_alg_selection, -1);

    // The same out is used again, so the checks that follow also show that a second call
    // overwrites the first answer: auto_method must go back from METHOD_DUAL to -1.
    in.method = 1;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.auto_method, -1);
    EXPECT_EQ(out.reset_win_method, 0);
    EXPECT_EQ(out.ml_alg_selection, 0);
}

TEST(DispatchChoose, SolutionTargetRefinesThePureLpOnly) {
    DispatchChoiceInput in = plain_lp();
    in.solution_target = 0;
    in.stats = &LARGE_STATS;
    DispatchChoice out;
    dispatch_choose(&in, &out);
    // With large numbers SolutionTarget 0 moves from barrier to the concurrent method, and
    // concurrent_method 1 selects which solvers take part.
    EXPECT_EQ(out.method_param, 3);
    EXPECT_EQ(out.concurrent_method, 1);

    // One sign of large numbers is not enough.
    CoefStats one_sign{};
    one_sign.max_obj = 1e8;
    // Equal smallest and largest coefficients give a ratio of 1, so the objective is the one large
    // quantity in these statistics.
    one_sign.min_coef = one_sign.max_coef = 1.0;
    // The input holds a pointer to this local, which must stay alive for the calls below, until in
    // is rebuilt.
    in.stats = &one_sign;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.method_param, 2);
    EXPECT_EQ(out.concurrent_method, -1);
    // Without a barrier solver the concurrent simplex takes its place.
    in.barrier_missing = 1;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.method_param, 3);
    EXPECT_EQ(out.method, 3);
    // Stays automatic, unlike the 1 expected for large numbers, because that setting would bring
    // in the barrier that is missing here.
    EXPECT_EQ(out.concurrent_method, -1);
    in.barrier_missing = 0;

    // SolutionTarget 1 asks for primal simplex and barrier concurrently on
    // few threads when the objective has a range.
    in = plain_lp();
    in.solution_target = 1;
    // 8 and 9 threads straddle the limit: 8 still counts as few and gives 1, 9 leaves the
    // automatic -1.
    in.thread_count = 8;
    in.stats = &LARGE_STATS;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.concurrent_method, 1);
    in.thread_count = 9;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.concurrent_method, -1);

    // Any other model runs with SolutionTarget -1.
    in = plain_lp();
    in.solution_target = 0;
    in.is_qp = 1;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.solution_target, -1);
    // For a pure LP the same target with no statistics gives barrier; the QP's parameter stays
    // untouched, which shows that the target was dropped before it could act.
    EXPECT_EQ(out.method_param, -1);
}

TEST(DispatchChoose, WarmStartSetting) {
    DispatchChoiceInput in = plain_lp();
    DispatchChoice out;
    in.run_class = DISPATCH_CLASS_MIP;
    dispatch_choose(&in, &out);
    // A MIP turns the automatic -1 into 1, even with cont_opt still at 1.
    EXPECT_EQ(out.lp_warm_start, 1);

    in = plain_lp();
    // This makes the setting depend on the method: Method 6 resolves it to 2 and Method 1 to 1.
    in.cont_opt = 0;
    in.method = 6;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.lp_warm_start, 2);
    in.method = 1;
    dispatch_choose(&in, &out);
    EXPECT_EQ(out.lp_warm_start, 1);
    in.cont_opt = 1;
    dispatch_choose(&in, &out);
    // The previous call left 1 in out, so -1 shows that the field is written again and that
    // cont_opt alone makes the difference.
    EXPECT_EQ(out.lp_warm_start, -1);
}

TEST(DispatchChoose, PsdDecisionForQp) {
    struct PsdCase {
        const char *name;
        std::function<void(DispatchChoiceInput &)> setup;
        int psd;
    };
    // Rows that combine settings fix their precedence. NonConvex 0 alone checks now, but together
    // with a local solve there is no check, so local wins. Presolve 0 with the automatic method,
    // which is barrier for a QP, checks plainly; with Method 1 the result depends on whether a
    // basis is present.
    const std::vector<PsdCase> cases = {
        {"defaults defer the check", [](auto &) {}, DISPATCH_PSD_DEFERRED},
        {"QPSDCHECK 0 never checks", [](auto &in) { in.psd_check = 0; }, DISPATCH_PSD_NONE},
        {"QPSDCHECK 1 checks now", [](auto &in) { in.psd_check = 1; }, DISPATCH_PSD_CHECK_ADJUST},
        {"NonConvex 0 checks now", [](auto &in) { in.nonconvex = 0; }, DISPATCH_PSD_CHECK_ADJUST},
        {"barrier without presolve checks plainly", [](auto &in) { in.presolve = 0; },
         DISPATCH_PSD_CHECK_PLAIN},
        {"simplex without presolve or basis checks now",
         [](auto &in) { in.presolve = 0; in.method = 1; }, DISPATCH_PSD_CHECK_ADJUST},
        {"simplex without presolve with a basis defers",
         [](auto &in) { in.presolve = 0; in.method = 1; in.has_basis_info = 1; },
         DISPATCH_PSD_DEFERRED},
        {"local solve never checks", [](auto &in) { in.local = 1; in.nonconvex = 0; },
         DISPATCH_PSD_NONE},
    };
    for (const PsdCase &c : cases) {
        SCOPED_TRACE(c.name);
        DispatchChoiceInput in = plain_lp();
        // Set before setup runs, so each row adds to a QP and need not repeat the flag.
        in.is_qp = 1;
        c.setup(in);
        DispatchChoice out;
        dispatch_choose(&in, &out);
        EXPECT_EQ(out.psd, c.psd);
        // Crossover starts at -1 and must come out as 0 in every row, including the simplex and
        // local ones, so it follows from the model being a QP and not from the method.
        EXPECT_EQ(out.crossover, 0);
    }
}

}  // namespace
