// The symmetry step of the LP pipeline: symmetric LPs solved through
// KSMoptimize with the reduction asked for reach the optimum of the plain
// solve, with crossover to a basis unless no basis is wanted; the state is
// reset for the next call; the helpers that decide and build the reduction
// and carry start vectors onto the reduced model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_symmetry_step.h"
#include "optimize/solver_entries.h"
#include "optimize/symmetric_lp_fixture.h"
#include "pdhg/lp_symmetry.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/method_values.h"
#include "test_env.h"

namespace {

constexpr const char *kReducedLine = "Symmetry reduction: created model with";
constexpr const char *kCrossoverLine =
    "\nUse crossover to convert LP symmetric solution to basic solution...\n";

// The block LP tied together by a linking row: at most 2.5 per block of
// x + y in total, so the blocks share a resource and many optima exist.
LpSpec linked_blocks(int k) {
    return replicate_block(small_block(), k, {LinkRow{{{0, 1.0}, {1, 1.0}}, '<', 2.5 * k}});
}

class LpSymmetryStepTest : public QuietEnvTest {
protected:
    LpSymmetryStepTest() : QuietEnvTest(1) {}

    void TearDown() override {
        KSMfreemodel(plain);
        QuietEnvTest::TearDown();
    }

    // Builds the LP with the reduction asked for and the log captured.
    void build(const LpSpec &s, int passes = 1) {
        spec = s;
        model = build_lp(env, spec);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRESYMMPASSES", passes), 0);
        capture_model_log(model, &log);
    }

    // The optimum of the same LP solved without reduction.
    double plain_optimum() {
        plain = build_lp(env, spec, "plain");
        EXPECT_NE(plain, nullptr);
        if (plain == nullptr) return NAN;
        EXPECT_EQ(KSMsetintparam(KSMgetenv(plain), "KEST_PAR_PRESYMMPASSES", 0), 0);
        EXPECT_EQ(KSMoptimize(plain), 0);
        int s = 0;
        EXPECT_EQ(KSMgetintattr(plain, "Status", &s), 0);
        EXPECT_EQ(s, KSM_OPTIMAL);
        double v = NAN;
        EXPECT_EQ(KSMgetdblattr(plain, "ObjVal", &v), 0);
        return v;
    }

    // The model ends optimal at the plain optimum with a feasible X.
    void expect_optimal_like_plain() {
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        const double best = plain_optimum();
        EXPECT_TRUE(same_value(objval(), best)) << objval() << " vs " << best;
        const std::vector<double> x = read_dbl_array(model, "X", num_vars());
        EXPECT_LE(max_violation(spec, x), 1e-6);
        EXPECT_TRUE(same_value(objective_of(spec, x), best));
    }

    bool has_basis() {
        std::vector<int> vb(static_cast<size_t>(num_vars()));
        return KSMgetintattrarray(model, "VBasis", 0, num_vars(), vb.data()) == 0;
    }

    int num_vars() { return static_cast<int>(spec.obj.size()); }

    LpSpec spec;
    std::string log;
    KSMmodel *plain = nullptr;
};

// Both simplex methods and the barrier, on linked blocks and on a
// transportation LP with identical sinks: optimal at the plain optimum, by
// crossover to a basis.  (The barrier rows need a barrier in the build.)
TEST_F(LpSymmetryStepTest, SymmetricSolveEndsWithCrossoverToABasis) {
    struct Case {
        const char *name;
        LpSpec spec;
        int method;
        const char *reduced;  // the reduced size as logged
    };
    // Slightly different costs and right-hand sides: approximate cells.
    LpSpec approximate = linked_blocks(4);
    approximate.obj[0] = -1.0002;
    approximate.rhs[2] = 4.0 - 1e-5;
    const LpSpec maximize =
        replicate_block(small_block_max(), 3, {LinkRow{{{0, 1.0}, {1, 1.0}}, '<', 7.5}});
    const Case cases[] = {
        {"approximate primal", approximate, 0, "3 rows, 2 columns"},
        {"approximate dual", approximate, 1, "3 rows, 2 columns"},
        {"maximize with > rows", maximize, -1, "3 rows, 2 columns"},
        {"linked primal", linked_blocks(4), 0, "3 rows, 2 columns"},
        {"linked dual", linked_blocks(4), 1, "3 rows, 2 columns"},
        {"transport primal", transportation(4, 9.0), 0, "4 rows, 3 columns"},
        {"transport dual", transportation(5, 7.0), 1, "4 rows, 3 columns"},
        {"linked barrier", linked_blocks(4), 2, "3 rows, 2 columns"},
        {"transport barrier", transportation(4, 9.0), 2, "4 rows, 3 columns"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.method == 2 && lp_method_has_solver(METHOD_BARRIER) == 0) continue;
        KSMfreemodel(model);
        KSMfreemodel(plain);
        model = plain = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(build(c.spec));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", c.method), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << log;
        EXPECT_NE(log.find(std::string(kReducedLine) + " " + c.reduced), std::string::npos) << log;
        EXPECT_NE(log.find(kCrossoverLine), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
        EXPECT_TRUE(has_basis());
        EXPECT_EQ(model->sym.state, 0);
        EXPECT_EQ(model->sym.model, nullptr);
    }
}

TEST_F(LpSymmetryStepTest, TransportationOptimumIsKnown) {
    ASSERT_NO_FATAL_FAILURE(build(transportation(4, 9.0)));
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    ASSERT_EQ(status(), KSM_OPTIMAL);
    // 15 units at cost 1, 20 at cost 2 and 1 at cost 3.
    EXPECT_NEAR(objval(), 58.0, 1e-6);
}

TEST_F(LpSymmetryStepTest, SolutionTargetOneAcceptsTheSymmetricSolution) {
    ASSERT_NO_FATAL_FAILURE(build(transportation(4, 9.0)));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionTarget", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_NE(log.find(kReducedLine), std::string::npos) << log;
    EXPECT_EQ(log.find("Use crossover"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
    // Every sink gets the same share from every source.
    const std::vector<double> x = read_dbl_array(model, "X", num_vars());
    for (int i = 0; i < 3; i++)
        for (int j = 1; j < 4; j++) EXPECT_NEAR(x[i * 4 + j], x[i * 4], 1e-9);
    EXPECT_FALSE(has_basis());
}

// Crossover 5 asks for the concurrent crossover, which the symmetric step
// replaces by the default crossover; the parameter reads 5 again after.
TEST_F(LpSymmetryStepTest, ConcurrentCrossoverSettingRunsTheDefaultCrossover) {
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(3)));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Crossover", 5), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 4), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_NE(log.find(kCrossoverLine), std::string::npos) << log;
    EXPECT_EQ(log.find("Winner crossover method"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
    EXPECT_TRUE(has_basis());
    int crossover = 0;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "Crossover", &crossover), 0);
    EXPECT_EQ(crossover, 5);
}

// Crossover 0 keeps the crossover after a simplex solve of the reduced
// model (a basis is wanted); the detection then looks for exact cells only.
TEST_F(LpSymmetryStepTest, CrossoverZeroStillGivesABasisAfterASimplexSolve) {
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(3)));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Crossover", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_NE(log.find(kCrossoverLine), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
    EXPECT_TRUE(has_basis());
}

TEST_F(LpSymmetryStepTest, ASecondOptimizeTriesTheReductionAgain) {
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(3)));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionTarget", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_EQ(model->sym.state, 0);
    const size_t first = log.find(kReducedLine);
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_NE(log.find(kReducedLine, first + 1), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
}

// Without a positive KEST_PAR_PRESYMMPASSES, or with a warm start, the
// original is solved directly.
TEST_F(LpSymmetryStepTest, ReductionNotTriedWithoutRequestOrWithAWarmStart) {
    for (int passes : {0, -1}) {
        KSMfreemodel(model);
        KSMfreemodel(plain);
        model = plain = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(build(linked_blocks(3), passes));
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(log.find(kReducedLine), std::string::npos) << passes;
        ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
    }
    KSMfreemodel(model);
    KSMfreemodel(plain);
    model = plain = nullptr;
    log.clear();
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(3)));
    // A primal start that the primal simplex uses.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 0), 0);
    std::vector<double> start(static_cast<size_t>(num_vars()), 0.0);
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, num_vars(), start.data()), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log.find(kReducedLine), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
}

// An infeasible symmetric LP: the reduced model is infeasible, and so is
// the model solved after it.
TEST_F(LpSymmetryStepTest, InfeasibleSymmetricLpEndsInfeasible) {
    LpSpec s = linked_blocks(3);
    s.add_row({{0, 1.0}, {2, 1.0}, {4, 1.0}}, '>', 100.0);
    ASSERT_NO_FATAL_FAILURE(build(s));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", 0), 0);
    // Presolve would prove the infeasibility before the symmetry step.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_NE(log.find(kReducedLine), std::string::npos) << log;
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    EXPECT_EQ(model->sym.model, nullptr);
}

// A limit reached in the reduced solve is the model's status.
TEST_F(LpSymmetryStepTest, ALimitInTheReducedSolveStopsTheSolve) {
    ASSERT_NO_FATAL_FAILURE(build(transportation(4, 9.0)));
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", 0.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_NE(log.find(kReducedLine), std::string::npos) << log;
    EXPECT_EQ(status(), KSM_ITERATION_LIMIT);
    EXPECT_NE(log.find("Stopped in"), std::string::npos) << log;
    EXPECT_EQ(model->sym.model, nullptr);
}

// What the presolve callback saw of the quiet-presolve marker of the
// environment whose presolve called it (the callback context's owner): in
// the user's own solve and in the nested solve of the reduced model.
struct QuietSeen {
    Env *user_env = nullptr;
    std::vector<int> user;
    std::vector<int> reduced;
};

int note_presolve_quiet(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_PRESOLVE) return 0;
    QuietSeen *seen = static_cast<QuietSeen *>(usrdata);
    const Env *owner = static_cast<CallbackContext *>(cbdata)->env;
    (owner == seen->user_env ? seen->user : seen->reduced)
        .push_back(owner->context.presolve_quiet);
    return 0;
}

// The reduced model's presolve is quiet (its summary line would read as
// the user's), the user's own presolve is not, and the marker of the
// user's environment is as it was afterwards; with SolutionTarget 1 the
// nested presolve is not silenced.
TEST_F(LpSymmetryStepTest, ReducedSolvePresolvesQuietly) {
    for (const int target : {-1, 1}) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build(linked_blocks(2)));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionTarget", target), 0);
        QuietSeen seen;
        seen.user_env = model->env;
        ASSERT_EQ(KSMsetcallbackfunc(model, note_presolve_quiet, &seen), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        EXPECT_NE(log.find(kReducedLine), std::string::npos) << log;
        ASSERT_FALSE(seen.reduced.empty()) << "the reduced model was presolved";
        for (const int quiet : seen.reduced) EXPECT_EQ(quiet, target < 1 ? 1 : 0);
        for (const int quiet : seen.user) EXPECT_EQ(quiet, 0);
        EXPECT_EQ(model->env->context.presolve_quiet, 0);
    }
}

TEST_F(LpSymmetryStepTest, SolveReducedOutcomes) {
    // No symmetry: outcome -2 and the model untouched.
    ASSERT_NO_FATAL_FAILURE(build(small_block()));
    int outcome = 99;
    ASSERT_EQ(lp_solve_symmetry_reduced(model, 1, &outcome, nullptr), 0);
    EXPECT_EQ(outcome, LP_SYMMETRY_NO_REDUCTION);
    EXPECT_EQ(model->sym.state, 0);
    EXPECT_EQ(lp_solve_symmetry_reduced(model, 1, nullptr, nullptr), ERR_NULL_ARGUMENT);

    // Symmetric with SolutionTarget 1: finished without crossover; the
    // parameters changed for the nested solve are restored.
    KSMfreemodel(model);
    model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(2)));
    Env *menv = model->env;
    menv->pv.SolutionTarget = 1;
    menv->pv.KEST_PAR_LPSTATS = 2;
    ASSERT_EQ(lp_solve_symmetry_reduced(model, 0, &outcome, nullptr), 0);
    EXPECT_EQ(outcome, LP_SYMMETRY_FINISHED);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_EQ(model->sym.state, -3);
    EXPECT_EQ(model->sym.model, nullptr);
    EXPECT_EQ(menv->pv.KEST_PAR_PRESYMMPASSES, 1);
    EXPECT_EQ(menv->pv.KEST_PAR_LPSTATS, 2);
    EXPECT_EQ(menv->pv.Method, -1);
}

TEST_F(LpSymmetryStepTest, ReduceModelGatesAndKeepsTheParameter) {
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(2), -1));
    // A decided model is not reduced.
    model->status = KSM_OPTIMAL;
    ASSERT_EQ(lp_symmetry_reduce_model(model, 1, nullptr), 0);
    EXPECT_EQ(model->sym.model, nullptr);
    model->status = KSM_LOADED;
    // After presolve the automatic setting runs as -2 and is restored.
    ASSERT_EQ(lp_symmetry_reduce_model(model, 1, nullptr), 0);
    EXPECT_EQ(model->env->pv.KEST_PAR_PRESYMMPASSES, -1);
    if (model->sym.model != nullptr) {
        EXPECT_NE(model->sym.state, 0);
    }
    lp_symmetry_drop(model);
    model->sym.state = 0;
    // With a reduced model in place nothing is done.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRESYMMPASSES", 5), 0);
    ASSERT_EQ(lp_symmetry_reduce_model(model, 0, nullptr), 0);
    ASSERT_NE(model->sym.model, nullptr);
    EXPECT_GT(model->sym.state, 0);
    Model *first = model->sym.model;
    ASSERT_EQ(lp_symmetry_reduce_model(model, 0, nullptr), 0);
    EXPECT_EQ(model->sym.model, first);
}

TEST_F(LpSymmetryStepTest, WorthwhileOnlyForLargePresolvedModels) {
    ASSERT_NO_FATAL_FAILURE(build(linked_blocks(2)));
    EXPECT_EQ(lp_symmetry_worthwhile(model, model), 0);
    EXPECT_EQ(lp_symmetry_worthwhile(model, nullptr), 0);
    // 10001 columns and 501 rows, one entry per column.
    LpSpec big;
    for (int j = 0; j < 10001; j++) big.add_var(1.0, 0.0, 1.0);
    for (int i = 0; i < 501; i++) big.add_row({}, '<', 1.0);
    for (int j = 0; j < 10001; j++) big.rows[static_cast<size_t>(j % 501)].push_back({j, 1.0});
    KSMmodel *large = build_lp(env, big, "large");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(lp_symmetry_worthwhile(large, large), 1);
    // A presolved model that kept half of the columns or less.
    EXPECT_EQ(lp_symmetry_worthwhile(model, large), 1);
    KSMfreemodel(large);
}

TEST_F(LpSymmetryStepTest, StartVectorsAreAggregatedOntoTheReducedModel) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block_max(), 2)));
    const std::vector<double> pstart = {1.0, 2.0, 3.0, 6.0};
    const std::vector<double> dstart = {-0.5, 0.25, -1.5, 0.75};
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 4, pstart.data()), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, 4, dstart.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    ASSERT_NE(model->sym.model, nullptr);
    // The start vectors count once the pipeline has checked them.
    model->basis->start_state = START_STATE_COMPLETE;
    ASSERT_EQ(lp_warmstart_symmetry_aggregate(model, model->sym.model), 0);
    EXPECT_NE(log.find("LP warm-start: symmetry aggregate start vectors\n"), std::string::npos);
    const std::vector<double> rp = read_dbl_array(model->sym.model, "PStart", 2);
    const std::vector<double> rd = read_dbl_array(model->sym.model, "DStart", 2);
    EXPECT_DOUBLE_EQ(rp[0], 2.0);
    EXPECT_DOUBLE_EQ(rp[1], 4.0);
    // The '>' rows entered the reduced model negated.
    EXPECT_DOUBLE_EQ(rd[0], 2.0);
    EXPECT_DOUBLE_EQ(rd[1], 1.0);
    lp_symmetry_drop(model);
}


// Netlib models with symmetric parts, all reduced approximately: the
// reduced solve and crossover reach the known optimum, and where the
// approximate reduced model is infeasible the model is solved as it is.
TEST(LpSymmetryNetlibTest, ReducedSolveReachesTheKnownOptimum) {
    struct Case {
        const char *name;
        bool crossover;  // false: the reduced model is infeasible
    };
    const Case cases[] = {{"sc50a", true}, {"recipe", true}, {"sctap1", false}};
    for (const Case &c : cases)
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double optimum = netlib_optimum(c.name);
        ASSERT_FALSE(std::isnan(optimum));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRESYMMPASSES", 1), 0);
        // The symmetric parts are those of the model as read: presolve,
        // which would change them first, is off.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        EXPECT_EQ(KSMoptimize(model), 0);
        expect_lp_basic_optimum(model, optimum, c.name);
        EXPECT_NE(log.find(kReducedLine), std::string::npos);
        EXPECT_EQ(log.find(kCrossoverLine) != std::string::npos, c.crossover) << log;
        // Without crossover the cells, not exactly alike after one pass,
        // do not give the result: the model is solved as it is.
        log.clear();
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionTarget", 1), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        EXPECT_EQ(KSMoptimize(model), 0);
        EXPECT_NE(log.find(kReducedLine), std::string::npos);
        int s = 0;
        double value = 0.0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        EXPECT_EQ(s, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
        EXPECT_TRUE(same_value(value, optimum)) << value << " vs " << optimum;
        expect_lp_solution_valid(model, 1e-6, c.name);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace

namespace {

// min -x + 1.5 z  s.t.  x - 2z <= 4,  3x - z <= 6,  0 <= x <= 10, z <= 0:
// small_block with y = -z, so z has only an upper bound (a column the
// model data keep negated).
LpSpec negated_column_block() {
    LpSpec b;
    const int x = b.add_var(-1.0, 0.0, 10.0);
    const int z = b.add_var(1.5, -KSM_INFINITY, 0.0);
    b.add_row({{x, 1.0}, {z, -2.0}}, '<', 4.0);
    b.add_row({{x, 3.0}, {z, -1.0}}, '<', 6.0);
    return b;
}

// small_block_max with x scaled by 1e-3 and y by 1e3, its second row an
// equality: badly scaled data, so that the model is solved scaled.
LpSpec badly_scaled_block() {
    LpSpec b;
    b.sense = -1;
    const int x = b.add_var(1000.0, 0.0, 0.01);
    const int y = b.add_var(1.5e-3, 0.0, 1e4);
    b.add_row({{x, -1000.0}, {y, -2e-3}}, '>', -4.0);
    b.add_row({{x, 3000.0}, {y, 1e-3}}, '=', 6.0);
    return b;
}

}  // namespace

// The duals and reduced costs of the reduced solve, mapped back and after
// crossover, equal those of the plain solve (the blocks are independent,
// so the optimum and its duals are unique), for maximization, '>' and '='
// rows, an objective constant, columns with only an upper bound and badly
// scaled data.
TEST_F(LpSymmetryStepTest, DualsAndReducedCostsMatchThePlainSolve) {
    struct Case {
        const char *name;
        LpSpec block;
    };
    const Case cases[] = {
        {"minimize", small_block()},
        {"maximize with > rows", small_block_max()},
        {"maximize with a constant", [] {
             LpSpec b = small_block_max();
             b.objcon = 5.0;
             return b;
         }()},
        {"negated column", negated_column_block()},
        {"badly scaled", badly_scaled_block()},
    };
    for (const Case &c : cases) {
        for (int target : {-1, 1}) {
            SCOPED_TRACE(std::string(c.name) + (target == 1 ? " target 1" : " crossover"));
            KSMfreemodel(model);
            KSMfreemodel(plain);
            model = plain = nullptr;
            log.clear();
            ASSERT_NO_FATAL_FAILURE(build(replicate_block(c.block, 3)));
            // The aggregation would solve the badly scaled block's equality
            // row away before the symmetry step sees it.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Aggregate", 0), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionTarget", target), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << log;
            EXPECT_NE(log.find(kReducedLine), std::string::npos) << log;
            ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
            const int m = static_cast<int>(spec.rows.size());
            const std::vector<double> pi = read_dbl_array(model, "Pi", m);
            const std::vector<double> pi0 = read_dbl_array(plain, "Pi", m);
            const std::vector<double> rc = read_dbl_array(model, "RC", num_vars());
            const std::vector<double> rc0 = read_dbl_array(plain, "RC", num_vars());
            for (int i = 0; i < m; i++) EXPECT_NEAR(pi[i], pi0[i], 1e-6) << "row " << i;
            for (int j = 0; j < num_vars(); j++) EXPECT_NEAR(rc[j], rc0[j], 1e-6) << "col " << j;
            const std::vector<double> slack = read_dbl_array(model, "Slack", m);
            const std::vector<double> x = read_dbl_array(model, "X", num_vars());
            for (int i = 0; i < m; i++) {
                double act = 0.0;
                for (const auto &[j, a] : spec.rows[i]) act += a * x[j];
                EXPECT_NEAR(slack[i], spec.rhs[i] - act, 1e-6) << "row " << i;
            }
        }
    }
}

// A path x1 - x2 - x3 - x4 - x5 of packing rows x_j + x_{j+1} <= 1, all
// columns alike at the start: one refinement pass leaves the middle
// column x3 in the cell of x2 and x4 although it meets the rows in other
// cells, so the detection accepts a partition whose columns are not
// exactly alike.  The reduced optimum (every x at 1/2, value 2.5) is then
// feasible but not optimal (x1 = x3 = x5 = 1, value 3): without crossover
// it must not be taken as the model's optimum.
TEST_F(LpSymmetryStepTest, InexactColumnCellsAreNotAcceptedWithoutCrossover) {
    LpSpec path;
    path.sense = -1;
    for (int j = 0; j < 5; j++) path.add_var(1.0, 0.0, 1.0);
    for (int j = 0; j < 4; j++) path.add_row({{j, 1.0}, {j + 1, 1.0}}, '<', 1.0);
    for (int target : {1, -1}) {
        SCOPED_TRACE(target);
        KSMfreemodel(model);
        KSMfreemodel(plain);
        model = plain = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(build(path, 1));
        // The aggregation would solve the path by itself before the
        // symmetry step sees it.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Aggregate", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionTarget", target), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << log;
        EXPECT_NE(log.find(kReducedLine), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimal_like_plain());
        EXPECT_NEAR(objval(), 3.0, 1e-9);
    }
}
