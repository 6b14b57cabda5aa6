// Tests of the primal simplex's partial pricing with bucket lists: the
// bucket of a reduced cost, the order in which the buckets are examined and
// refilled, the full passes they owe, the start-up's choice of list mode,
// runs that carry the basic values across factorizations, and the
// allocation of the lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/factor_test_env.h"
#include "simplex/primal_fixture.h"

namespace {

const double INF = LP_INF;

class PrimalBucketTest : public ::testing::Test {
protected:
    PrimalBench bench;
    void TearDown() override { bench.close(); }

    // Loads c under partial pricing with the bucket lists and brings it to
    // the slack basis with its values and duals (no crash).
    void start(const LpCase &c) {
        bench.load(c, 0);
        KSMenv *env = KSMgetenv(bench.model);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRIMALPARTIAL", 2), 0);
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
        ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
        primal_compute_duals<double>(bench.sw, &bench.wc);
        ASSERT_EQ(pp()->list_mode, 2);
    }
    PrimalPricing *pp() { return bench.sw->pricing.primal_pricing; }
    int32_t price() {
        double d = 0.0;
        return primal_price_partial<double>(bench.sw, &d, &bench.wc);
    }
    // The variables of bucket b in list order.
    std::vector<int32_t> bucket(int b) {
        std::vector<int32_t> v;
        for (int32_t j = pp()->bucket_head[b]; j >= 0; j = pp()->cand_list[j]) v.push_back(j);
        return v;
    }
};

// One row x0 + ... + x5 <= 10 with every column at its lower bound 0: at the
// slack basis the duals are 0 and each reduced cost is the column's cost.
// Columns 0 and 1 share bucket 65 (|d| in [1, 2)), column 2 is alone in
// bucket 70 (|d| = 40), column 3 in bucket 63, column 4 (d = +2) in bucket
// 34 and column 5 (d = 0) in bucket 50.
LpCase six_columns() {
    return {"six", {{1, 1, 1, 1, 1, 1}}, {-INF}, {10}, {-1.2, -1.5, -40, -0.3, 2, 0},
            std::vector<double>(6, 0.0), std::vector<double>(6, INF), KSM_OPTIMAL, 0};
}

TEST_F(PrimalBucketTest, BucketFollowsTheBinaryExponentOfTheReducedCost) {
    start(six_columns());
    struct Case {
        double g;
        int32_t scale_bound;  // columns below it are scored per entry (one entry each)
        int32_t expect;
    };
    const Case cases[] = {
        {-1.0, 0, 65},     {-1.99, 0, 65},   {-2.0, 0, 66},    {-40.0, 0, 70},  {-0.3, 0, 63},
        {1.0, 0, 35},      {2.0, 0, 34},     {0.5, 0, 36},     {0.0, 0, 50},    {-1e-9, 0, 50},
        {1e-9, 0, 50},     {-3.1e-5, 0, 50}, {-2e10, 0, 99},   {2e10, 0, 1},    {-1e30, 0, 99},
        {-2.0, 1, 65},     {-2.03, 1, 66},
    };
    for (const Case &c : cases) {
        pp()->scale_col_bound = c.scale_bound;
        EXPECT_EQ(primal_partial_bucket(bench.sw, 0, c.g), c.expect) << c.g << " " << c.scale_bound;
    }
    // A free variable goes to the top bucket whatever its reduced cost.
    bench.sw->basis.status[0] = NONBASIC_FREE;
    EXPECT_EQ(primal_partial_bucket(bench.sw, 0, 5.0), 100);
}

TEST_F(PrimalBucketTest, FullPassFillsTheBucketsInIndexOrder) {
    start(six_columns());
    // Before the first full pass the buckets owe one: no candidate.
    EXPECT_EQ(pp()->bucket_head[0], -2);
    EXPECT_EQ(price(), -1);
    primal_reset_partial<double>(bench.sw, &bench.wc);
    EXPECT_EQ(pp()->bucket_head[0], 0);
    EXPECT_EQ(bench.sw->pricing.dual_infeas_count, 4);
    EXPECT_DOUBLE_EQ(bench.sw->pricing.dual_infeas_sum, 1.2 + 1.5 + 40 + 0.3);
    EXPECT_EQ(bucket(70), std::vector<int32_t>({2}));
    EXPECT_EQ(bucket(65), std::vector<int32_t>({0, 1}));
    EXPECT_EQ(bucket(63), std::vector<int32_t>({3}));
    EXPECT_EQ(bucket(50), std::vector<int32_t>({5}));
    EXPECT_EQ(bucket(34), std::vector<int32_t>({4}));
    // The basic slack has no bucket.
    for (int b = 1; b <= 100; b++)
        for (int32_t j : bucket(b)) EXPECT_NE(j, 6);
}

TEST_F(PrimalBucketTest, ScanStopsOnceACandidateWasFoundAndEnoughWereExamined) {
    // The walk goes from the highest bucket down, first in first out, and
    // stops after cand_count examined entries once one is attractive; the
    // most negative of the examined wins.
    struct Case {
        int32_t cand_count;
        int32_t expect;
        int32_t examined;
    };
    const Case cases[] = {{1, 2, 1}, {2, 2, 2}, {3, 2, 3}, {6, 2, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cand_count);
        start(six_columns());
        primal_reset_partial<double>(bench.sw, &bench.wc);
        pp()->cand_count = c.cand_count;
        EXPECT_EQ(price(), c.expect);
        EXPECT_EQ(pp()->examined_count, c.examined);
    }
    // Without column 2 the first of bucket 65 is taken when one entry is
    // enough, the better second one when two are examined.
    for (int32_t cc : {1, 2}) {
        start(six_columns());
        bench.sw->basis.status[2] = NONBASIC_WIDE_LOWER;
        primal_reset_partial<double>(bench.sw, &bench.wc);
        pp()->cand_count = cc;
        EXPECT_EQ(price(), cc == 1 ? 0 : 1) << cc;
    }
}

TEST_F(PrimalBucketTest, ExaminedEntriesGoBackBehindTheUnexaminedOnes) {
    start(six_columns());
    primal_reset_partial<double>(bench.sw, &bench.wc);
    pp()->cand_count = 2;
    // Column 2 and then column 0 are examined; 2 is chosen and leaves the
    // lists, 0 goes back to bucket 65 behind column 1.
    EXPECT_EQ(price(), 2);
    EXPECT_EQ(bucket(70), std::vector<int32_t>());
    EXPECT_EQ(bucket(65), std::vector<int32_t>({1, 0}));
    EXPECT_EQ(pp()->in_bucket[2], 0);
    // The next walk starts with column 1.
    pp()->cand_count = 1;
    EXPECT_EQ(price(), 1);
    EXPECT_EQ(bucket(65), std::vector<int32_t>({0}));
    // A new cost moves an examined variable to the bucket of its new value.
    bench.sw->lp.obj[0] = -5.0;
    pp()->cand_count = 2;
    EXPECT_EQ(price(), 0);  // examines 0 (-5, chosen) and 3 (-0.3)
    EXPECT_EQ(bucket(65), std::vector<int32_t>());
    EXPECT_EQ(bucket(63), std::vector<int32_t>({3}));
    // The chosen variable, once it leaves the basis again, waits in the
    // lowest bucket.
    primal_partial_note_leaving(bench.sw, 2);
    primal_partial_note_leaving(bench.sw, 2);  // only once
    EXPECT_EQ(bucket(1), std::vector<int32_t>({2}));
    pp()->cand_count = 100;
    EXPECT_EQ(price(), 2);  // examined last, still the best
}

// Once per cand_count updates of the factor every list below the free
// variables' bucket moves one bucket up, so that entries priced long ago
// come up before the next full pass: the lists keep their order, bucket 98
// goes behind bucket 99, bucket 1 empties, and nothing is lost or listed
// twice.
TEST_F(PrimalBucketTest, ListsMoveUpOneBucketOncePerCandCountUpdates) {
    start(six_columns());
    primal_reset_partial<double>(bench.sw, &bench.wc);
    // Hand-made lists: 100 {4}, 99 {0}, 98 {1, 2}, 50 {3}, 1 {5}.
    const std::vector<std::pair<int, std::vector<int32_t>>> lists = {
        {100, {4}}, {99, {0}}, {98, {1, 2}}, {50, {3}}, {1, {5}}};
    for (int b = 1; b <= 100; b++) pp()->bucket_head[b] = pp()->bucket_tail[b] = -1;
    for (const auto &[b, vars] : lists) {
        pp()->bucket_head[b] = vars.front();
        for (size_t k = 0; k < vars.size(); k++)
            pp()->cand_list[vars[k]] = k + 1 < vars.size() ? vars[k + 1] : -1;
        pp()->bucket_tail[b] = vars.back();
    }
    primal_partial_shift_buckets(pp());
    const std::vector<std::pair<int, std::vector<int32_t>>> moved = {
        {100, {4}}, {99, {0, 1, 2}}, {51, {3}}, {2, {5}}};
    for (int b = 1; b <= 100; b++) {
        std::vector<int32_t> expect;
        for (const auto &[mb, vars] : moved)
            if (mb == b) expect = vars;
        EXPECT_EQ(bucket(b), expect) << b;
        EXPECT_EQ(pp()->bucket_tail[b], expect.empty() ? -1 : expect.back()) << b;
    }

    // Through pricing: with cand_count 2 the lists move when the factor's
    // update count is odd, once per update count.
    start(six_columns());
    primal_reset_partial<double>(bench.sw, &bench.wc);
    pp()->cand_count = 2;
    BasisFactorT<double> *f = bench.sw->arrays_d.lu;
    f->updates = 1;
    // Moved first (2 to 71, 0 and 1 to 66, ...), then 2 and 0 are examined.
    EXPECT_EQ(price(), 2);
    EXPECT_EQ(bucket(66), std::vector<int32_t>({1}));
    EXPECT_EQ(bucket(65), std::vector<int32_t>({0}));
    EXPECT_EQ(bucket(64), std::vector<int32_t>({3}));
    EXPECT_EQ(bucket(51), std::vector<int32_t>({5}));
    EXPECT_EQ(bucket(35), std::vector<int32_t>({4}));
    // Pricing again on the same update count (a bound flip, a retry)
    // moves nothing; neither does an even count.
    EXPECT_EQ(price(), 1);
    EXPECT_EQ(bucket(35), std::vector<int32_t>({4}));
    f->updates = 2;
    EXPECT_EQ(price(), 0);
    EXPECT_EQ(bucket(35), std::vector<int32_t>({4}));
    f->updates = 3;
    EXPECT_EQ(price(), 3);  // examines 3 and 5, which go back by value
    EXPECT_EQ(bucket(36), std::vector<int32_t>({4}));
    EXPECT_EQ(bucket(50), std::vector<int32_t>({5}));
    f->updates = 0;

    // Whole runs on wide LPs, where the lists move between factorizations,
    // end at points that satisfy the optimality conditions.
    int moved_runs = 0;
    for (uint32_t seed = 21; seed <= 26; seed++) {
        const LpCase c = random_case(seed, 5 + static_cast<int>(seed % 3), 90 + 10 * static_cast<int>(seed % 4));
        SCOPED_TRACE(c.name);
        bench.load(c, -1);
        // Long runs of updates between the factorizations.
        bench.sw->arrays_d.lu->update_limit = 40;
        bench.sw->factor.refactor_min_updates = 40;
        ASSERT_EQ(bench.solve(), 0);
        const PrimalPricing *p = bench.sw->pricing.primal_pricing;
        ASSERT_EQ(p->list_mode, 2);
        if (p->shift_factor_count >= 0) moved_runs++;
        ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
        bench.expect_kkt(c.name);
    }
    EXPECT_GT(moved_runs, 0);
}

TEST_F(PrimalBucketTest, FreeVariableIsTakenAtOnceAndNothingAttractiveGivesNone) {
    // Column 2 is free with reduced cost 0; column 0 has -100.
    LpCase c{"free_first", {{1, 1, 1}}, {-INF}, {10}, {-100, -1, 0}, {0, 0, -INF}, {INF, INF, INF},
             KSM_OPTIMAL, 0};
    start(c);
    primal_reset_partial<double>(bench.sw, &bench.wc);
    EXPECT_EQ(bucket(100), std::vector<int32_t>({2}));
    double d = 1.0;
    EXPECT_EQ(primal_price_partial<double>(bench.sw, &d, &bench.wc), 2);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(bench.sw->basis.enter_var, 2);

    LpCase none{"none", {{1, 1}}, {-INF}, {10}, {1, 5e-7}, {0, 0}, {INF, INF}, KSM_OPTIMAL, 0};
    start(none);
    primal_reset_partial<double>(bench.sw, &bench.wc);
    EXPECT_EQ(price(), -1);
    // Everything examined went back to its bucket.
    EXPECT_EQ(bucket(35), std::vector<int32_t>({0}));
    EXPECT_EQ(bucket(50), std::vector<int32_t>({1}));
}

TEST_F(PrimalBucketTest, TooManyExaminedEntriesAskForAFullPass) {
    start(six_columns());
    primal_reset_partial<double>(bench.sw, &bench.wc);
    const int32_t N = bench.n() + bench.m();
    pp()->examined_count = 3 * N + 1;
    EXPECT_EQ(price(), -1);
    primal_reset_partial<double>(bench.sw, &bench.wc);
    EXPECT_EQ(pp()->examined_count, 0);
    EXPECT_EQ(price(), 2);
}

// The cyclic list (mode 1): a full pass orders it by class, most
// attractive first, and opens the scan window over the top classes; a
// scan takes part only what did not lose half of its appeal since it was
// last seen, and moves what it found to the end of the scanned range.
TEST_F(PrimalBucketTest, CyclicListIsOrderedByClassAndScannedInAWindow) {
    bench.load(six_columns(), 0);
    KSMenv *env = KSMgetenv(bench.model);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRIMALPARTIAL", 1), 0);
    ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    ASSERT_EQ(refactor_step(bench.sw, &bench.wc), 0);
    ASSERT_EQ(primal_values<double>(bench.sw, &bench.wc), 0);
    ASSERT_EQ(pp()->list_mode, 1);
    primal_reset_partial<double>(bench.sw, &bench.wc);
    // Classes: -40 -> 80, -1.2 and -1.5 -> 75, -0.3 -> 73, 0 -> 50,
    // +2 -> 24, the basic slack 0.
    const std::vector<int32_t> order(pp()->cand_list, pp()->cand_list + 7);
    EXPECT_EQ(order, std::vector<int32_t>({2, 0, 1, 3, 5, 4, 6}));
    EXPECT_EQ(pp()->scan_pos, 0);
    EXPECT_EQ(pp()->scan_end, 4);  // classes 73 to 80

    pp()->cand_count = 1;
    bench.sw->basis.status[2] = NONBASIC_WIDE_LOWER;  // no longer priced
    // Stored -10 for column 3: at -0.3 it lost more than half its appeal.
    bench.sw->arrays_d.dj[3] = -10.0;
    EXPECT_EQ(price(), 1);  // 2 passed over, 0 and 1 found, the better wins
    EXPECT_EQ(std::vector<int32_t>(pp()->cand_list, pp()->cand_list + 4), std::vector<int32_t>({2, 0, 1, 3}));
    EXPECT_EQ(pp()->scan_pos, 1);
    // Columns 0 and 1 leave the pricing too: 3 is examined but not found,
    // and the window is used up.
    bench.sw->basis.status[0] = NONBASIC_WIDE_LOWER;
    bench.sw->basis.status[1] = NONBASIC_WIDE_LOWER;
    EXPECT_EQ(price(), -1);
    EXPECT_EQ(bench.sw->arrays_d.dj[3], -0.3);
    EXPECT_EQ(pp()->scan_pos, 4);
    EXPECT_EQ(price(), -1);
    for (int j = 0; j < 7; j++) EXPECT_EQ(bench.sw->marks[j], 0) << j;
    // The next full pass opens a window over column 3.
    primal_reset_partial<double>(bench.sw, &bench.wc);
    EXPECT_EQ(pp()->cand_list[0], 3);
    EXPECT_EQ(price(), 3);
}

// Under the partial rule the duals after a basis change are the previous
// ones corrected by a solve of the change (the entered variable's reduced
// cost at its position, and the phase costs that moved): the same as a
// full solve of the phase costs.
TEST_F(PrimalBucketTest, CorrectedDualsMatchAFullSolve) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const LpCase c = random_case(7, 9, 16);
        bench.load(c, 0);
        KSMenv *env = KSMgetenv(bench.model);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRIMALPARTIAL", mode), 0);
        SimplexWork *sw = bench.sw;
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        const int m = bench.m();
        int corrected = 0;
        for (int k = 0; k < 100 && sw->status == 1; k++) {
            ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
            if (sw->factor.refactor_request != 0) {
                ASSERT_EQ(primal_select_pricing<double>(nullptr, sw, &bench.wc), 0);
            }
            ASSERT_EQ(primal_values<double>(sw, &bench.wc), 0);
            // Duals carried to the new basis by the values update (1) or
            // waiting for the correction of the last pivot (2).
            if (pp()->duals_state != 0) {
                primal_compute_duals<double>(sw, &bench.wc);
                EXPECT_EQ(pp()->duals_state, 1);
                const std::vector<double> y(pp()->arrays_d.duals, pp()->arrays_d.duals + m);
                pp()->duals_state = 0;
                primal_compute_duals<double>(sw, &bench.wc);
                for (int i = 0; i < m; i++) EXPECT_NEAR(y[i], pp()->arrays_d.duals[i], 1e-9) << "row " << i;
                corrected++;
            }
            if (sw->factor.refactor_request != 0) continue;
            bool decided = false;
            ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
            if (decided) break;
        }
        EXPECT_GT(corrected, 0);
    }
}

TEST(PrimalPartialMode, StartUpChoosesTheBucketsOnWideModels) {
    struct Case {
        const char *what;
        int32_t m, n;
        int64_t nnz;
        int pricing, param;
        bool start_point;
        int32_t superbasics, s;
        int32_t mode, period;
    };
    const Case cases[] = {
        // refresh_period = floor(n^2 / (max(nnz, n) m)).
        {"wide", 25, 10500, 129018, -1, 0, false, 0, 0, 2, 34},
        {"square", 821, 1571, 10400, -1, 0, false, 0, 0, 1, 0},
        {"period one", 100, 300, 600, -1, 0, false, 0, 0, 1, 0},
        {"period two", 100, 400, 800, -1, 0, false, 0, 0, 2, 2},
        {"no entries", 10, 1000, 0, -1, 0, false, 0, 0, 1, 0},
        {"partial asked", 25, 10500, 129018, 0, 0, false, 0, 0, 2, 34},
        {"weighted asked", 25, 10500, 129018, 1, 0, false, 0, 0, 1, 0},
        {"cyclic forced", 25, 10500, 129018, -1, 1, false, 0, 0, 1, 0},
        {"buckets forced", 821, 1571, 10400, -1, 2, false, 0, 0, 2, 0},
        {"after switches", 25, 10500, 129018, -1, 0, false, 0, 2, 1, 0},
        {"superbasics", 25, 10500, 129018, -1, 0, false, 3, 0, 1, 0},
        {"start point, few", 25, 10500, 129018, -1, 0, true, 124, 0, 1, 0},
        {"start point, many", 25, 10500, 129018, -1, 0, true, 125, 5, 2, 34},
    };
    for (const Case &c : cases) {
        PrimalPricing pp{};
        primal_partial_choose_mode(&pp, c.m, c.n, c.nnz, c.pricing, c.param, c.start_point, c.superbasics,
                                   c.s);
        EXPECT_EQ(pp.list_mode, c.mode) << c.what;
        EXPECT_EQ(pp.refresh_period, c.period) << c.what;
    }
}

// Wide random LPs (refresh_period >= 2): the start-up picks the buckets, the
// basic values are carried across factorizations between full refreshes,
// and the runs end at points that satisfy the optimality conditions.
TEST_F(PrimalBucketTest, WideLpsWithSpacedOutRefreshesReachTheOptimum) {
    for (uint32_t seed = 1; seed <= 10; seed++) {
        const LpCase c = random_case(seed, 4 + static_cast<int>(seed % 3), 60 + 10 * static_cast<int>(seed % 4));
        SCOPED_TRACE(c.name);
        bench.load(c, -1);
        bench.sw->arrays_d.lu->update_limit = 3;  // many factorizations between the refreshes
        ASSERT_EQ(bench.solve(), 0);
        const PrimalPricing *pp = bench.sw->pricing.primal_pricing;
        ASSERT_NE(pp, nullptr);
        EXPECT_EQ(pp->list_mode, 2);
        EXPECT_NE(pp->refresh_period, 0);
        ASSERT_EQ(bench.sw->status, KSM_OPTIMAL);
        bench.expect_kkt(c.name);
    }
}

// After every factorization that does not refresh in full, the basic values
// carried over must be those of the basis in its new numbering.
TEST_F(PrimalBucketTest, CarriedBasicValuesMatchTheBasisAfterEachFactorization) {
    const LpCase c = random_case(3, 5, 70);
    bench.load(c, -1);
    KSMenv *env = KSMgetenv(bench.model);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", 0), 0);
    SimplexWork *sw = bench.sw;
    sw->arrays_d.lu->update_limit = 2;
    ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
    PrimalPricing *pp = sw->pricing.primal_pricing;
    ASSERT_EQ(pp->list_mode, 2);
    ASSERT_GE(pp->refresh_period, 2);
    const int m = bench.m(), n = bench.n();
    int carried = 0;
    for (int k = 0; k < 200 && sw->status == 1; k++) {
        const int32_t factors = sw->factor.factor_count;
        ASSERT_EQ(refactor_step(sw, &bench.wc), 0);
        if (sw->factor.refactor_request != 0) {
            ASSERT_EQ(primal_select_pricing<double>(nullptr, sw, &bench.wc), 0);
        }
        // A due refresh (refresh_period marked negative) or a recompute
        // request recomputes the values; any other factorization carries
        // them over.
        const bool refreshed =
            pp->refresh_period < 0 || sw->factor.refactor_request == REFACTOR_RECOMPUTE;
        ASSERT_EQ(primal_values<double>(sw, &bench.wc), 0);
        if (sw->factor.factor_count != factors && !refreshed && sw->basis.enter_var >= 0 &&
            sw->run.shift_state == 0) {
            // b - N x_N solved with the basis: the values relative to the
            // lower bounds (where finite).
            std::vector<double> rhs(sw->lp.rhs, sw->lp.rhs + m);
            for (int j = 0; j < n + m; j++) {
                if (sw->basis.status[j] >= 0) continue;
                const double x = primal_var_value<double>(sw, j);
                if (j >= n) {
                    rhs[j - n] -= x;
                    continue;
                }
                for (int64_t e = sw->lp.col_start[j]; e < sw->lp.col_start[j] + sw->lp.col_len[j]; e++)
                    rhs[sw->lp.row_ind[e]] -= sw->lp.values[e] * x;
            }
            const std::vector<double> z = basis_solve(sw, rhs);
            for (int p = 0; p < m; p++) {
                const int v = sw->arrays_d.lu->head[p];
                const double lb = sw->lp.lb[v] > -INF ? sw->lp.lb[v] : 0.0;
                EXPECT_NEAR(sw->arrays_d.xb[p], z[p] - lb, 1e-8 * (1.0 + std::fabs(z[p]))) << "position " << p;
            }
            carried++;
        }
        if (sw->factor.refactor_request != 0) continue;
        bool decided = false;
        ASSERT_EQ(iterate_step(sw, &bench.wc, &decided), 0);
        if (decided) break;
    }
    EXPECT_GT(carried, 0);
}

// Every allocation of the bucket lists failing in turn: 10001, nothing
// leaked, and the record still frees cleanly; a later call succeeds.
TEST(PrimalBucketMemory, AllocationFailuresLeaveTheRecordConsistent) {
    for (long budget = 0;; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long base = h.live();
        SimplexWork *sw = static_cast<SimplexWork *>(env_calloc(h.env(), 1, sizeof(SimplexWork)));
        ASSERT_NE(sw, nullptr);
        sw->model = h.model();
        h.model()->simplex = sw;
        sw->lp.num_rows = 3;
        sw->lp.num_cols = 5;
        ASSERT_EQ(primal_pricing_alloc(sw), 0);
        const long live = h.live();
        h.fail_after(budget);
        const int rc = primal_partial_alloc(sw);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == 10001) << budget;
        if (rc != 0) {
            EXPECT_EQ(primal_partial_alloc(sw), 0);
            EXPECT_EQ(sw->pricing.primal_pricing->bucket_head[0], -2);
        }
        EXPECT_GT(h.live(), live);
        primal_pricing_free(sw);
        EXPECT_EQ(sw->pricing.primal_pricing, nullptr);
        h.model()->simplex = nullptr;
        env_free(h.env(), sw);
        EXPECT_EQ(h.live(), base) << budget;
        if (rc == 0) break;
    }
}

}  // namespace
