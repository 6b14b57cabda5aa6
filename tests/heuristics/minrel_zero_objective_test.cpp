// The MinRel and zero-objective heuristics on small searches: what they
// find is feasible in the search's model, their log lines, and when an
// empty copy proves the model infeasible (only without an incumbent, a
// cutoff or a node's own box) and when it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "heuristics/heuristic_fixture.h"
#include "heuristics/minrel.h"
#include "heuristics/zero_objective.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// min -sum v_j x_j over binaries with sum w_j x_j = 10, whose relaxation
// is fractional.
HeuristicModel equality_knapsack() {
    HeuristicModel m;
    const std::vector<double> v = {7, 8, 9, 3, 10, 2}, w = {3, 4, 5, 2, 6, 1};
    std::vector<int> ind;
    for (int j = 0; j < 6; j++) ind.push_back(m.add_column('B', 0.0, 1.0, -v[size_t(j)]));
    m.add_row(ind, w, '=', 10.0);
    return m;
}

// Three equations over twelve binaries with no 0-1 solution (enumerated
// below); the relaxation holds x = 1/2 and presolve does not settle it,
// so only a search shows that the model is infeasible.
const std::vector<std::vector<double>> kSplitRows = {
    {75, 54, 97, 71, 35, 96, 31, 3, 90, 47, 24, 3},
    {53, 1, 35, 13, 91, 96, 33, 66, 28, 58, 27, 11},
    {70, 29, 5, 73, 22, 69, 8, 39, 9, 26, 95, 83}};
const std::vector<double> kSplitRhs = {313, 256, 264};
constexpr int kSplitColumns = 12;

HeuristicModel split_without_solution() {
    HeuristicModel m;
    std::vector<int> ind;
    for (int j = 0; j < kSplitColumns; j++) ind.push_back(m.add_column('B', 0.0, 1.0, 1.0));
    for (size_t i = 0; i < kSplitRows.size(); i++) m.add_row(ind, kSplitRows[i], '=', kSplitRhs[i]);
    return m;
}

TEST(SplitWithoutSolution, NoBinaryPointFits) {
    for (int mask = 0; mask < (1 << kSplitColumns); mask++) {
        bool fits = true;
        for (size_t i = 0; i < kSplitRows.size(); i++) {
            double activity = 0.0;
            for (int j = 0; j < kSplitColumns; j++)
                activity += ((mask >> j) & 1) * kSplitRows[i][size_t(j)];
            fits = fits && activity == kSplitRhs[i];
        }
        EXPECT_FALSE(fits) << mask;
    }
}

MipNode *root_of(StrategySearch &s) { return s.get()->root.root_node; }

// The point of the search's incumbent is feasible in the search's model.
void expect_feasible_incumbent_of(StrategySearch &s) {
    const double *x = mip_incumbent_x(s.get());
    ASSERT_NE(x, nullptr);
    int feasible = 0;
    ASSERT_EQ(solution_is_feasible(s.get()->header.model, x, &feasible), 0);
    EXPECT_EQ(feasible, 1);
}

int count_lines(const std::string &log, const std::string &needle) {
    int count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        count++;
    return count;
}

struct HeuristicOutcome {
    int rc = -1;
    int32_t infeasible = -1;
    double best = -7.0;
};

HeuristicOutcome minrel(StrategySearch &s, int32_t nodes = 100, int32_t focus = -1) {
    HeuristicOutcome o;
    o.rc = run_minrel_heuristic(root_of(s), nullptr, &o.infeasible, 1e100, nodes, focus, &o.best,
                                s.work());
    return o;
}

HeuristicOutcome zero_obj(StrategySearch &s, MipNode *node = nullptr) {
    HeuristicOutcome o;
    o.rc = run_zero_obj_heuristic(node != nullptr ? node : root_of(s), nullptr, &o.infeasible,
                                  1e100, &o.best, 0, s.work());
    return o;
}

const char *const kZeroObjLines[] = {
    "Exploring ", "No solution found by zero objective heuristic",
    "Feasible solution found by zero objective heuristic at node",
    "Solution found by zero-objective heuristic did not satisfy tolerances",
    "Model proven infeasible by zero objective heuristic"};

using MinRelHeuristic = QuietEnvTest;

TEST_F(MinRelHeuristic, FindsAFeasiblePointAndLeavesTheParametersAlone) {
    StrategySearch s(env, equality_knapsack());
    ASSERT_NE(s.get(), nullptr);
    std::string log;
    capture_model_log(s.model(), &log);
    const HeuristicOutcome o = minrel(s, 100, 1);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.infeasible, 0);
    ASSERT_LT(o.best, 1e100);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent_of(s));
    EXPECT_NEAR(mip_pool_best_obj(s.get()), o.best, 1e-9);
    EXPECT_EQ(count_lines(log, "Exploring 100 nodes in MinRel heuristic\n"), 1) << log;
    EXPECT_EQ(count_lines(log, "Feasible solution found by MinRel heuristic at node "), 1) << log;
    // The node count and focus went to the copy only.
    const ParamValues &pv = s.get()->header.env->pv;
    EXPECT_EQ(pv.MinRelNodes, -1);
    EXPECT_EQ(pv.MIPFocus, 0);
    EXPECT_EQ(pv.Cutoff, 1e100);
}

// The least total violation of the split rows is positive: without an
// incumbent and a cutoff that proves the model infeasible; with a cutoff
// (which the search's model may have been reduced under) it proves
// nothing.  The sub-MIP gets nodes enough to close its tree.
TEST_F(MinRelHeuristic, ClaimsInfeasibilityOnlyWithoutACutoff) {
    for (const double cutoff : {1e100, 50.0}) {
        SCOPED_TRACE(cutoff);
        StrategySearch s(env, split_without_solution());
        ASSERT_NE(s.get(), nullptr);
        s.get()->parts.solution_pool->cutoff = cutoff;
        std::string log;
        capture_model_log(s.model(), &log);
        const HeuristicOutcome o = minrel(s, 10000);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.best, 1e100);
        const bool sound = cutoff >= 1e100;
        EXPECT_EQ(o.infeasible, sound ? 1 : 0);
        EXPECT_EQ(count_lines(log, "Model proven infeasible by MinRel heuristic\n"), sound ? 1 : 0)
            << log;
        EXPECT_EQ(count_lines(log, "No solution found by MinRel heuristic\n"), sound ? 0 : 1)
            << log;
        EXPECT_EQ(mip_has_incumbent(s.get()), 0);
    }
}

// A zero-violation point that does not beat the cutoff is dropped without
// a line.
TEST_F(MinRelHeuristic, DropsAPointAboveTheCutoffSilently) {
    StrategySearch s(env, equality_knapsack());
    ASSERT_NE(s.get(), nullptr);
    s.get()->parts.solution_pool->cutoff = -100.0;
    std::string log;
    capture_model_log(s.model(), &log);
    const HeuristicOutcome o = minrel(s);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.best, 1e100);
    EXPECT_EQ(o.infeasible, 0);
    EXPECT_EQ(mip_has_incumbent(s.get()), 0);
    EXPECT_EQ(count_lines(log, "Exploring 100 nodes in MinRel heuristic\n"), 1) << log;
    EXPECT_EQ(count_lines(log, "MinRel heuristic"), 1) << log;
}

using ZeroObjHeuristic = QuietEnvTest;

// ZeroObjNodes 0 does nothing; -1 solves quietly; a positive count
// explores that many nodes and says what it found.
TEST_F(ZeroObjHeuristic, NodeSettingDecidesWhatRunsAndWhatIsWritten) {
    for (const int nodes : {0, -1, 100}) {
        SCOPED_TRACE(nodes);
        StrategySearch s(env, equality_knapsack());
        ASSERT_NE(s.get(), nullptr);
        s.get()->header.env->pv.ZeroObjNodes = nodes;
        std::string log;
        capture_model_log(s.model(), &log);
        const HeuristicOutcome o = zero_obj(s);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.infeasible, 0);
        if (nodes == 0) {
            EXPECT_EQ(o.best, 1e100);
            EXPECT_EQ(mip_has_incumbent(s.get()), 0);
        } else {
            ASSERT_LT(o.best, 1e100);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent_of(s));
        }
        if (nodes == 100) {
            EXPECT_EQ(count_lines(log, "Exploring 100 nodes in zero objective heuristic\n"), 1)
                << log;
            EXPECT_EQ(count_lines(log, "Feasible solution found by zero objective heuristic at node "),
                      1)
                << log;
        } else {
            for (const char *line : kZeroObjLines) EXPECT_EQ(count_lines(log, line), 0) << log;
        }
    }
}

// An infeasible copy at the root with neither incumbent nor cutoff proves
// the model infeasible; under a cutoff, with NumericFocus, or in a node's
// own box it does not.
TEST_F(ZeroObjHeuristic, ClaimsInfeasibilityOnlyForTheRootBoxWithoutCutoff) {
    enum Setting { kPlain, kCutoff, kNumericFocus, kOwnBox };
    for (const Setting setting : {kPlain, kCutoff, kNumericFocus, kOwnBox}) {
        SCOPED_TRACE(setting);
        StrategySearch s(env, split_without_solution());
        ASSERT_NE(s.get(), nullptr);
        Env *e = s.get()->header.env;
        e->pv.ZeroObjNodes = 100;
        if (setting == kCutoff) s.get()->parts.solution_pool->cutoff = 50.0;
        if (setting == kNumericFocus) e->pv.NumericFocus = 1;
        HeuristicNode own(s);
        std::vector<double> box(2 * size_t(s.data()->num_vars));
        if (setting == kOwnBox) {
            const int32_t n = s.data()->num_vars;
            for (int32_t j = 0; j < n; j++) {
                box[size_t(j)] = s.data()->lin.lb[j];
                box[size_t(n + j)] = s.data()->lin.ub[j];
            }
            own.record()->own_bounds = 1;
            own.record()->lower = box.data();
            own.record()->upper = box.data() + n;
        }
        std::string log;
        capture_model_log(s.model(), &log);
        const HeuristicOutcome o = zero_obj(s, setting == kOwnBox ? own.get() : nullptr);
        own.record()->lower = own.record()->upper = nullptr;
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.best, 1e100);
        const bool sound = setting == kPlain;
        EXPECT_EQ(o.infeasible, sound ? 1 : 0);
        EXPECT_EQ(count_lines(log, "Model proven infeasible by zero objective heuristic\n"),
                  sound ? 1 : 0)
            << log;
        EXPECT_EQ(count_lines(log, "No solution found by zero objective heuristic\n"),
                  setting == kCutoff || setting == kOwnBox ? 1 : 0)
            << log;
    }
}

// The reduced-cost copy at a node with an LP record: its inequality rows
// become equations with slack columns whose costs are the row duals, and
// its first solution, mapped to the search's columns, is feasible there.
TEST_F(ZeroObjHeuristic, ReducedCostVariantFindsAFeasiblePoint) {
    HeuristicModel m = equality_knapsack();
    m.rows[0].sense = '<';
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    s.get()->header.env->pv.ZeroObjNodes = 100;
    const int32_t n = s.data()->num_vars;
    std::vector<double> x(size_t(n), 0.5), rc(size_t(n), -1.0), duals(1, 2.0);
    NodeLpData lp;
    lp.x = x.data();
    lp.reduced_costs = rc.data();
    lp.duals = duals.data();
    MipNode *node = root_of(s);
    node->record->lp_data = &lp;
    HeuristicOutcome o;
    o.rc = run_zero_obj_heuristic(node, nullptr, &o.infeasible, 1e100, &o.best, 1, s.work());
    node->record->lp_data = nullptr;
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.infeasible, 0);
    ASSERT_LT(o.best, 1e100);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent_of(s));
    // Without an LP record there are no costs to take: nothing runs.
    StrategySearch bare(env, m);
    ASSERT_NE(bare.get(), nullptr);
    bare.get()->header.env->pv.ZeroObjNodes = 100;
    HeuristicOutcome none;
    none.rc = run_zero_obj_heuristic(root_of(bare), nullptr, &none.infeasible, 1e100, &none.best,
                                     1, bare.work());
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.best, 1e100);
    EXPECT_EQ(mip_has_incumbent(bare.get()), 0);
}

// The reduced-cost copy with the reduced costs and duals the relaxation
// really returns, for the knapsack with a '<' row (written as a '>' row
// too) in both senses: the copy's objective is the model's own up to a
// constant, so a copy searched to the end finds the knapsack's optimum.
TEST_F(ZeroObjHeuristic, ReducedCostVariantFindsTheOptimumOfEitherSense) {
    const std::vector<double> v = {7, 8, 9, 3, 10, 2}, w = {3, 4, 5, 2, 6, 1};
    double best = 0.0;
    for (int mask = 0; mask < 64; mask++) {
        double weight = 0.0, value = 0.0;
        for (int j = 0; j < 6; j++)
            if ((mask >> j) & 1) {
                weight += w[size_t(j)];
                value += v[size_t(j)];
            }
        if (weight <= 10.0) best = std::max(best, value);
    }
    for (int sense : {1, -1})
        for (char row_sense : {'<', '>'}) {
            SCOPED_TRACE(testing::Message() << "sense " << sense << " row " << row_sense);
            HeuristicModel m;
            std::vector<int> ind;
            for (int j = 0; j < 6; j++)
                ind.push_back(m.add_column('B', 0.0, 1.0, -sense * v[size_t(j)]));
            const double flip = row_sense == '<' ? 1.0 : -1.0;
            std::vector<double> row;
            for (double wj : w) row.push_back(flip * wj);
            m.add_row(ind, row, row_sense, flip * 10.0);
            m.sense = sense;
            // The relaxation's reduced costs and duals.
            HeuristicModel relaxed = m;
            for (char &t : relaxed.types) t = 'C';
            KSMmodel *lp_model = nullptr;
            ASSERT_EQ(relaxed.load(env, &lp_model), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(lp_model), "Presolve", 0), 0);
            ASSERT_EQ(KSMoptimize(lp_model), 0);
            std::vector<double> x(6), rc(6), duals(1);
            ASSERT_EQ(KSMgetdblattrarray(lp_model, "X", 0, 6, x.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(lp_model, "RC", 0, 6, rc.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(lp_model, "Pi", 0, 1, duals.data()), 0);
            KSMfreemodel(lp_model);
            // d = c - yA: the binding row's dual has the sign of the
            // objective's direction times the row's.
            EXPECT_NEAR(duals[0], -sense * flip * 1.8, 1e-9);

            StrategySearch s(env, m);
            ASSERT_NE(s.get(), nullptr);
            s.get()->header.env->pv.ZeroObjNodes = 100;
            NodeLpData lp;
            lp.x = x.data();
            lp.reduced_costs = rc.data();
            lp.duals = duals.data();
            MipNode *node = root_of(s);
            node->record->lp_data = &lp;
            HeuristicOutcome o;
            o.rc = run_zero_obj_heuristic(node, nullptr, &o.infeasible, 1e100, &o.best, 1,
                                          s.work());
            node->record->lp_data = nullptr;
            ASSERT_EQ(o.rc, 0);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent_of(s));
            const double *found = mip_incumbent_x(s.get());
            double value = 0.0;
            for (int j = 0; j < 6; j++) value += v[size_t(j)] * found[j];
            EXPECT_NEAR(value, best, 1e-9);
        }
}

// In a search of two threads, an automatic run whose copy found nothing
// within its node limit, and which presolve shrank enough, hands the copy
// to the worker to be continued; with one thread the copy is dropped.
TEST_F(ZeroObjHeuristic, ParksACopyWorthContinuingInTheWorker) {
    // The split rows, and six rows over 24 more binaries that the
    // node's box fixes at 0, so that presolve removes them.
    HeuristicModel m = split_without_solution();
    for (int r = 0; r < 6; r++) {
        std::vector<int> ind;
        for (int t = 0; t < 4; t++) ind.push_back(m.add_column('B', 0.0, 1.0, 1.0));
        m.add_row(ind, {1, 1, 1, 1}, '<', 3.0);
    }
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        Env *e = s.get()->header.env;
        e->pv.ZeroObjNodes = -1;
        e->pv.SubMIPNodes = 0;  // the copy stops before its first node
        s.get()->settings.heuristic.heuristics = 0.5;  // no size test of the copy
        s.get()->header.thread_count = threads;
        MipWorker *worker = &s.get()->header.workers[0];
        HeuristicNode node(s);
        const int32_t n = s.data()->num_vars;
        std::vector<double> box(2 * size_t(n), 0.0);
        for (int32_t j = 0; j < kSplitColumns; j++) box[size_t(n + j)] = 1.0;
        node.record()->own_bounds = 1;
        node.record()->lower = box.data();
        node.record()->upper = box.data() + n;
        HeuristicOutcome o;
        o.rc = run_zero_obj_heuristic(node.get(), worker, &o.infeasible, 1e100, &o.best, 0,
                                      s.work());
        node.record()->lower = node.record()->upper = nullptr;
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.best, 1e100);
        EXPECT_EQ(o.infeasible, 0);
        const PendingSubMip &p = worker->parts.pending_submip;
        if (threads == 1) {
            EXPECT_EQ(p.model, nullptr);
        } else {
            ASSERT_NE(p.model, nullptr);
            EXPECT_EQ(p.source, SOL_SRC_ZERO_OBJ);
            EXPECT_TRUE(p.column_map.empty());
            EXPECT_EQ(p.best_known, 1e100);
            EXPECT_EQ(p.resume, 0);
            EXPECT_EQ(p.model->data->num_vars, n);
            // The parked copy has its own environment: the search's stays.
            EXPECT_NE(p.model->env, e);
            EXPECT_EQ(e->pv.SubMIPNodes, 0);
        }
    }
}

using MinRelZeroObjMemory = StartedCountedEnvTest;

TEST_F(MinRelZeroObjMemory, FailedAllocationsReturnAnErrorAndLeakNothing) {
    for (const int which : {0, 1}) {
        SCOPED_TRACE(which);
        StrategySearch s(env, equality_knapsack());
        ASSERT_NE(s.get(), nullptr);
        s.get()->header.env->pv.ZeroObjNodes = 100;
        // A first run makes what the search keeps (its incumbent); every
        // later attempt runs under that incumbent's cutoff and keeps
        // nothing.
        const HeuristicOutcome warm = which == 0 ? minrel(s) : zero_obj(s);
        ASSERT_EQ(warm.rc, 0);
        ASSERT_LT(warm.best, 1e100);
        bool completed = false;
        int errors = 0;
        for (int fail = 0; fail < 100000 && !completed; fail++) {
            const int before = live_blocks();
            blocks.fail_after = fail;
            const HeuristicOutcome o = which == 0 ? minrel(s) : zero_obj(s);
            completed = blocks.fail_after > 0;
            blocks.fail_after = -1;
            ASSERT_TRUE(o.rc == 0 || o.rc == KSM_ERROR_OUT_OF_MEMORY) << o.rc << " at " << fail;
            if (o.rc != 0) errors++;
            EXPECT_EQ(o.infeasible, 0) << fail;
            EXPECT_EQ(live_blocks(), before) << "after failing allocation " << fail;
            EXPECT_EQ(o.best, 1e100) << fail;
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(errors, 0);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent_of(s));
    }
}

}  // namespace
