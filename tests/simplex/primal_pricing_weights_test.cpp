// Tests of the primal simplex's weighted pricing rules: the candidate list
// by the ladder of score thresholds, the reduced costs, duals and list kept
// by the updates against a recomputation from scratch, the steepest-edge
// reset, and the dual steepest-edge weights carried through primal pivots
// while exact norms are on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "simplex/dual_pricing.h"
#include "simplex/dual_simplex.h"
#include "simplex/primal_fixture.h"

namespace {

const double INF = LP_INF;

class PrimalWeightsTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void TearDown() override { bench.close(); }

    // Loads c under a weighted rule from the slack basis (no crash) with
    // values, duals and all reduced costs.
    void start(const LpCase &c, int rule) {
        bench.load(c, rule);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values_weighted<double>(bench.sw, &bench.wc), 0);
        recompute();
    }
    PrimalPricing *pp() { return bench.sw->pricing.primal_pricing; }
    void recompute() {
        SimplexWork *sw = bench.sw;
        primal_compute_duals_norm<double>(sw, &bench.wc);
        primal_recompute_reduced_costs<double>(sw, 1, sw->basis.status, primal_threshold(sw), sw->arrays_d.dj,
                                       pp()->arrays_d.duals, &sw->pricing.dual_infeas_count,
                                       &sw->pricing.dual_infeas_sum, &pp()->dual_infeas_max, &bench.wc);
        pp()->dj_state = 1;
        pp()->cand_count = 0;
    }
    std::set<int32_t> list() {
        return std::set<int32_t>(pp()->cand_list, pp()->cand_list + pp()->cand_count);
    }
};

// One row, every column at its lower bound 0 (column 3 may sit at its
// upper bound 1): at the slack basis each reduced cost is the cost.
LpCase row_of(const std::vector<double> &cost) {
    const size_t n = cost.size();
    return {"row", {std::vector<double>(n, 1.0)}, {-INF}, {10}, cost, std::vector<double>(n, 0.0),
            std::vector<double>(n, 1.0), KSM_OPTIMAL, 0};
}

TEST_F(PrimalWeightsTest, ListKeepsTheScoresAboveTheHighestLadderLevelBelowTheBest) {
    // The ladder doubles from the power of two of opt_tol; a score s sits
    // at the highest level whose threshold is below s.  The list keeps
    // the scores d^2 / w above the threshold of the best score's level.
    struct Case {
        const char *what;
        std::vector<double> cost, weight;
        bool col3_upper;
        std::set<int32_t> list;
        int32_t best;
    };
    const Case cases[] = {
        {"one level", {-1, -0.9, -0.8, 0}, {1, 1, 1, 1}, false, {0, 1, 2}, 0},
        {"best alone", {-1, -1.5, -0.1, -0.9}, {1, 1, 1, 1}, false, {1}, 1},
        {"weights decide", {-1, -1, 0, 0}, {4, 1, 1, 1}, false, {1}, 1},
        {"ties go to the first", {-1, -1, 0, 0}, {1, 1, 1, 1}, false, {0, 1}, 0},
        {"upper bound side", {-1, 0, 0, 3}, {1, 1, 1, 1}, true, {3}, 3},
        {"nothing attractive", {1, 2, 5e-7, 0}, {1, 1, 1, 1}, false, {}, -1},
        // Scores above the top finite threshold (about 2.7e11) all share
        // the top level: the best of them is chosen, not the first.
        {"above the top level", {-1e6, -2e6, -1.5e6, 0}, {1, 1, 1, 1}, false, {0, 1, 2}, 1},
        {"top level and below", {-1e6, -1, -3e6, 0}, {1, 1, 1, 1}, false, {0, 2}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(row_of(c.cost), 2);
        if (c.col3_upper) bench.sw->basis.status[3] = NONBASIC_AT_UPPER;
        recompute();
        for (size_t j = 0; j < c.weight.size(); j++) pp()->arrays_d.weights[j] = c.weight[j];
        const int32_t count = primal_choose_entering<double>(bench.sw, &bench.wc);
        EXPECT_EQ(count, static_cast<int32_t>(c.list.size()));
        EXPECT_EQ(list(), c.list);
        EXPECT_EQ(pp()->best_cand, c.best);
        // Chosen again from the list while it is current.
        if (c.best >= 0) {
            EXPECT_EQ(primal_choose_entering<double>(bench.sw, &bench.wc), count);
            EXPECT_EQ(pp()->best_cand, c.best);
        }
    }
}

TEST_F(PrimalWeightsTest, FreeVariablesFillTheListAndAreTakenFirst) {
    // Column 2 is free (reduced cost +0.5): it is the only list entry and
    // enters downwards, whatever the scores of the bounded columns.
    LpCase c{"free", {{1, 1, 1}}, {-INF}, {10}, {-100, -1, 0.5}, {0, 0, -INF}, {INF, INF, INF},
             KSM_OPTIMAL, 0};
    start(c, 1);
    EXPECT_EQ(primal_choose_entering<double>(bench.sw, &bench.wc), 1);
    EXPECT_EQ(list(), std::set<int32_t>({2}));
    EXPECT_EQ(pp()->best_cand, 2);
    EXPECT_EQ(bench.sw->basis.enter_dir, 1);
    // Once it is no longer free the list is rebuilt from all variables.
    bench.sw->basis.status[2] = NONBASIC_WIDE_FREE;
    primal_choose_entering<double>(bench.sw, &bench.wc);
    EXPECT_EQ(pp()->best_cand, 0);
}

TEST_F(PrimalWeightsTest, FreeVariableEmptiesTheTopLevelOnceAndIsTakenAtOnce) {
    // Scores of 1e12 and more sit at the free variables' level: the first
    // free variable (column 1) empties the list, later top-level scores
    // join it, and the free variable is taken even though column 2 scores
    // higher.
    LpCase c{"free", {{1, 1, 1, 1}}, {-INF}, {10}, {-1e6, 0.5, -3e6, -2e6}, {0, -INF, 0, 0},
             {INF, INF, INF, INF}, KSM_OPTIMAL, 0};
    start(c, 1);
    EXPECT_EQ(primal_choose_entering<double>(bench.sw, &bench.wc), 3);
    EXPECT_EQ(list(), std::set<int32_t>({1, 2, 3}));
    EXPECT_EQ(pp()->best_cand, 1);
    EXPECT_EQ(bench.sw->basis.enter_dir, 1);
}

// Through the iterations of whole runs under every weighted rule: after
// each basis change the maintained reduced costs and duals equal a
// recomputation from scratch, and the list holds exactly the attractive
// variables above its level.
TEST_F(PrimalWeightsTest, UpdatesMatchARecomputationFromScratch) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        for (int rule : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(seed) + " rule " + std::to_string(rule));
            const LpCase c = random_case(seed, 8, 14);
            start(c, rule);
            SimplexWork *sw = bench.sw;
            const int N = bench.n() + bench.m();
            int checked = 0;
            for (int k = 0; k < 60 && sw->status == 1; k++) {
                bool decided = false;
                ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
                if (decided) break;
                const bool pivoted = sw->factor.refactor_request == 0 && sw->basis.leave_pos >= 0 &&
                                     sw->basis.enter_var >= 0;
                ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
                if (sw->factor.refactor_request != 0) {
                    ASSERT_EQ(primal_select_pricing<double>(nullptr, sw, &bench.wc), 0);
                }
                ASSERT_EQ(primal_values_weighted<double>(sw, &bench.wc), 0);
                if (!pivoted || pp()->dj_state != 1 || pp()->duals_state != 1 || sw->pricing.pricing_rule != rule)
                    continue;
                // Fresh duals and reduced costs into copies.
                const std::vector<double> y(pp()->arrays_d.duals, pp()->arrays_d.duals + bench.m());
                const std::vector<double> d(sw->arrays_d.dj, sw->arrays_d.dj + N);
                primal_compute_duals<double>(sw, &bench.wc);
                std::vector<double> fresh(N);
                int32_t cnt = 0;
                double sum = 0.0, mx = 0.0;
                const double T = primal_threshold(sw);
                primal_recompute_reduced_costs<double>(sw, pp()->infeas_count == 0 || pp()->composite_phase1 != 0 ? 1 : 0,
                                               sw->basis.status, T, fresh.data(), pp()->arrays_d.duals, &cnt, &sum, &mx,
                                               &bench.wc);
                for (int i = 0; i < bench.m(); i++) EXPECT_NEAR(y[i], pp()->arrays_d.duals[i], 1e-9) << "row " << i;
                bool any_free = false;
                for (int j = 0; j < N; j++) {
                    const int32_t st = sw->basis.status[j];
                    if (st == NONBASIC_FREE) any_free = true;
                    if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER || st == NONBASIC_FREE) {
                        EXPECT_NEAR(d[j], fresh[j], 1e-9) << "var " << j;
                    }
                }
                if (pp()->cand_count > 0 && !any_free) {
                    std::set<int32_t> want;
                    for (int j = 0; j < N; j++) {
                        const int32_t st = sw->basis.status[j];
                        const bool attr = (st == NONBASIC_AT_LOWER && d[j] < -T) ||
                                          (st == NONBASIC_AT_UPPER && d[j] > T);
                        if (attr && j != sw->basis.leave_var &&
                            d[j] * d[j] / std::max(pp()->arrays_d.weights[j], 1e-10) > pp()->ladder[pp()->cand_level])
                            want.insert(j);
                    }
                    std::set<int32_t> have = list();
                    have.erase(sw->basis.leave_var);
                    EXPECT_EQ(have, want);
                }
                checked++;
            }
            EXPECT_GT(checked, 0);
        }
    }
}

TEST_F(PrimalWeightsTest, SteepestEdgeWeightBelowTheFloorResetsAllWeights) {
    const LpCase c = random_case(21, 6, 10);
    start(c, 1);
    SimplexWork *sw = bench.sw;
    const int N = bench.n() + bench.m();
    // Weights that no update can lift above 1e-10.
    for (int j = 0; j < N; j++)
        if (sw->basis.status[j] < 0) pp()->arrays_d.weights[j] = -1.0;
    bool pivoted = false;
    for (int k = 0; k < 10 && !pivoted; k++) {
        bool decided = false;
        ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
        ASSERT_FALSE(decided);
        pivoted = sw->factor.refactor_request == 0 && sw->basis.leave_pos >= 0 && sw->basis.enter_var >= 0;
    }
    ASSERT_TRUE(pivoted);
    for (int j = 0; j < N; j++) {
        const bool nonbasic = sw->basis.status[j] < 0;
        EXPECT_EQ(pp()->arrays_d.weights[j], nonbasic ? 1.0 : 0.0) << j;
        EXPECT_EQ(pp()->ref_frame[j], nonbasic ? 1 : 0) << j;
    }
}

// With exact norms on, the dual steepest-edge weights carried by the primal
// record are the squared norms of the rows of B^-1 after every pivot,
// through updates and refactorizations alike.
TEST_F(PrimalWeightsTest, CarriedDualWeightsAreTheRowNormsOfTheBasisInverse) {
    for (int rule : {1, 2}) {
        SCOPED_TRACE(rule);
        const LpCase c = random_case(31, 7, 12);
        bench.load(c, rule);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
        SimplexWork *sw = bench.sw;
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        const int m = bench.m();
        // The slack basis: every row of B^-1 is a unit row.
        sw->pricing.exact_norm = 1;
        PrimalPricing *p = pp();
        p->arrays_d.dual_weights = static_cast<double *>(env_calloc(bench.model->env, m, sizeof(double)));
        ASSERT_NE(p->arrays_d.dual_weights, nullptr);
        for (int i = 0; i < m; i++) p->arrays_d.dual_weights[i] = 1.0;
        sw->arrays_d.lu->update_limit = 4;  // refactorizations renumber the positions
        int pivots = 0;
        for (int k = 0; k < 80 && sw->status == 1 && sw->pricing.exact_norm > 0; k++) {
            ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
            if (sw->factor.refactor_request != 0) {
                ASSERT_EQ(primal_select_pricing<double>(nullptr, sw, &bench.wc), 0);
            }
            ASSERT_EQ(primal_values_weighted<double>(sw, &bench.wc), 0);
            // Row norms of B^-1 from the columns B^-1 e_k.
            std::vector<double> norm2(m, 0.0);
            for (int e = 0; e < m; e++) {
                std::vector<double> unit(m, 0.0);
                unit[e] = 1.0;
                const std::vector<double> z = basis_solve(sw, unit);
                for (int i = 0; i < m; i++) norm2[i] += z[i] * z[i];
            }
            for (int i = 0; i < m; i++)
                EXPECT_NEAR(p->arrays_d.dual_weights[i], norm2[i], 1e-7 * std::max(1.0, norm2[i]))
                    << "position " << i << " after " << pivots << " pivots";
            if (sw->factor.refactor_request != 0) continue;
            bool decided = false;
            ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
            if (decided) break;
            if (sw->basis.leave_pos >= 0 && sw->basis.enter_var >= 0) pivots++;
        }
        EXPECT_GT(pivots, 3);
    }
}

// The hand-back: a dual start from the primal's statuses takes the carried
// weights as its own, in the positions it gives the basic variables, and
// marks them as weights to keep.
TEST_F(PrimalWeightsTest, DualStartTakesTheCarriedWeightsBackInItsPositions) {
    const LpCase c = random_case(31, 7, 12);
    bench.load(c, 1);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
    SimplexWork *sw = bench.sw;
    ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    const int m = bench.m(), N = bench.n() + bench.m();
    sw->pricing.exact_norm = 1;
    PrimalPricing *p = pp();
    p->arrays_d.dual_weights = static_cast<double *>(env_calloc(bench.model->env, m, sizeof(double)));
    ASSERT_NE(p->arrays_d.dual_weights, nullptr);
    for (int i = 0; i < m; i++) p->arrays_d.dual_weights[i] = 1.0;
    int pivots = 0;
    for (int k = 0; k < 40 && pivots < 5 && sw->status == 1; k++) {
        ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
        if (sw->factor.refactor_request != 0) {
            ASSERT_EQ(primal_select_pricing<double>(nullptr, sw, &bench.wc), 0);
        }
        ASSERT_EQ(primal_values_weighted<double>(sw, &bench.wc), 0);
        if (sw->factor.refactor_request != 0) continue;
        bool decided = false;
        ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
        ASSERT_FALSE(decided);
        if (sw->basis.leave_pos >= 0 && sw->basis.enter_var >= 0) pivots++;
    }
    ASSERT_EQ(pivots, 5);
    ASSERT_EQ(refactor_step(sw, &bench.wc), 0);  // the last pivot into the factor
    ASSERT_GT(sw->pricing.exact_norm, 0);
    // The weights by basic variable, before the dual renumbers the positions.
    std::vector<double> by_var(N, -1.0);
    for (int i = 0; i < m; i++) by_var[sw->arrays_d.lu->head[i]] = p->arrays_d.dual_weights[i];

    sw->run.primdual_switch = 2;  // a hand-over to the dual
    const std::vector<int32_t> st(sw->basis.status, sw->basis.status + N);
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_start_dispatch(bench.model, st.data(), &bench.wc, &outcome, &final_status), 0);
    EXPECT_EQ(sw->pricing.primal_pricing, nullptr);
    EXPECT_EQ(sw->pricing.norms_carried, 1);
    EXPECT_EQ(sw->pricing.weight_init, 3);
    const DualPricingT<double> *dp = sw->arrays_d.dual_pricing;
    ASSERT_NE(dp, nullptr);
    // Positions in index order of the basic variables, each with its weight,
    // which is still the squared norm of its row of B^-1.
    std::vector<double> norm2(m, 0.0);
    for (int e = 0; e < m; e++) {
        std::vector<double> unit(m, 0.0);
        unit[e] = 1.0;
        const std::vector<double> z = basis_solve(sw, unit);
        for (int i = 0; i < m; i++) norm2[i] += z[i] * z[i];
    }
    int32_t prev = -1;
    for (int i = 0; i < m; i++) {
        const int32_t v = sw->arrays_d.lu->head[i];
        EXPECT_GT(v, prev);
        prev = v;
        EXPECT_EQ(dp->weight[i], by_var[v]) << "position " << i;
        EXPECT_NEAR(dp->weight[i], norm2[i], 1e-7 * std::max(1.0, norm2[i])) << "position " << i;
    }
    // The dual start made records the bench does not know: the workspace
    // goes as a whole (its costs are the bench's own).
    env_free(bench.model->env, sw->lp.obj);
    sw->lp.obj = nullptr;
    simplex_work_free(&bench.sw);
    bench.model->simplex = nullptr;
}

// The extended build hands its weights over in both directions: the dual
// start takes the primal record's extended weights in its positions, and a
// primal start after it carries the extended dual's weights on.
TEST_F(PrimalWeightsTest, ExtendedBuildHandsTheWeightsOverBothWays) {
    const LpCase c = random_case(31, 7, 12);
    bench.load(c, 1, true);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(bench.model), "KEST_PAR_SIMPLEXCRASH", 0), 0);
    SimplexWork *sw = bench.sw;
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(primal_warm_start<long double>(bench.model, nullptr, &bench.wc, &outcome, &final_status), 0);
    const int m = bench.m(), N = bench.n() + bench.m();
    sw->pricing.exact_norm = 1;
    PrimalPricing *p = pp();
    ASSERT_NE(p, nullptr);
    p->arrays_x.dual_weights =
        static_cast<long double *>(env_calloc(bench.model->env, m, sizeof(long double)));
    ASSERT_NE(p->arrays_x.dual_weights, nullptr);
    for (int i = 0; i < m; i++) p->arrays_x.dual_weights[i] = 2.0L + i;
    std::vector<long double> by_var(N, -1.0L);
    for (int i = 0; i < m; i++) by_var[sw->arrays_x.lu->head[i]] = p->arrays_x.dual_weights[i];

    sw->run.primdual_switch = 2;  // a hand-over to the dual
    const std::vector<int32_t> st(sw->basis.status, sw->basis.status + N);
    ASSERT_EQ(dual_start_dispatch(bench.model, st.data(), &bench.wc, &outcome, &final_status), 0);
    EXPECT_EQ(sw->pricing.primal_pricing, nullptr);
    EXPECT_EQ(sw->pricing.norms_carried, 1);
    EXPECT_EQ(sw->pricing.weight_init, 3);
    const DualPricingT<long double> *dp = sw->arrays_x.dual_pricing;
    ASSERT_NE(dp, nullptr);
    for (int i = 0; i < m; i++) EXPECT_EQ(dp->weight[i], by_var[sw->arrays_x.lu->head[i]]) << "position " << i;

    // Back to the primal from the dual's statuses: its weights go along.
    const long double *dual_weights = dp->weight;
    sw->pricing.exact_norm = 1;
    const std::vector<int32_t> back(sw->basis.status, sw->basis.status + N);
    ASSERT_EQ(primal_warm_start<long double>(bench.model, back.data(), &bench.wc, &outcome, &final_status), 0);
    ASSERT_NE(pp(), nullptr);
    EXPECT_EQ(pp()->arrays_x.dual_weights, dual_weights);
    EXPECT_EQ(sw->pricing.norms_carried, 1);

    env_free(bench.model->env, sw->lp.obj);
    sw->lp.obj = nullptr;
    simplex_work_free(&bench.sw);
    bench.model->simplex = nullptr;
}

}  // namespace
