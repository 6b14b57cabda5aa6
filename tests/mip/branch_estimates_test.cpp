// The scores and estimates of branching candidates: the product score,
// the dual estimate of moving a column in its two modes, the pseudocost
// estimates of the candidate list, the SOS cost sums, the rows of a node's
// relaxation, the fractional count of tight unit rows and the count of
// the searches beside a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "branch_estimates_fixture.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_worker.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/work.h"
#include "search_builder.h"

namespace {

TEST(BranchScore, ProductOfTwoGains) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        double a, b, expected, tol;
    };
    const std::vector<Case> cases = {
        {"no gain on either side", 0.0, 0.0, 1e-10, 1e-15},
        {"unit gains", 1.0, 1.0, 1.0, 1e-12},
        {"one side without gain stays near zero", 1.0, 0.0, 0.0031523, 1e-6},
        {"however large the other side", 1e6, 0.0, std::sqrt((1e6 + 1e-5) * (1e-10 + 1e-5)) - 1e-5,
         1e-9},
        {"negative gains count as none", -5.0, -1.0, 1e-10, 1e-15},
        {"NaN counts as no gain", nan, 1.0, std::sqrt((1e-10 + 1e-5) * (1.0 + 1e-5)) - 1e-5,
         1e-15},
        {"NaN on both sides", nan, nan, 1e-10, 1e-15},
        {"symmetric", 4.0, 9.0, std::sqrt((4.0 + 1e-5) * (9.0 + 1e-5)) - 1e-5, 1e-12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double s = strong_branch_score(c.a, c.b);
        EXPECT_FALSE(std::isnan(s));
        EXPECT_NEAR(s, c.expected, c.tol);
        EXPECT_NEAR(strong_branch_score(c.b, c.a), s, 1e-15);
    }
}

// Rows: r0 x0 + 2 x1 <= 4, r1 x0 - x2 = 1, r2 x0 - x3 <= 5 over x0..x2 in
// [0, 3] and x3 in [0, inf).  Minimal activities over the bounds: r0 0,
// r1 -3 (and -3 for the negated row), r2 minus infinity.
class DualEstimate : public BranchRowsFixture {
  protected:
    void SetUp() override {
        BranchRowsFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(build_rows("CCCC", {0, 0, 0, 0}, {3, 3, 3, 1e30},
                                           {0.5, 0.5, 0.5, 0.5},
                                           {{{{0, 1.0}, {1, 2.0}}, '<', 4.0},
                                            {{{0, 1.0}, {2, -1.0}}, '=', 1.0},
                                            {{{0, 1.0}, {3, -1.0}}, '<', 5.0}}));
    }
    void estimate(int all_rows, int j, double dd, double du, double *down, double *up) {
        EXPECT_EQ(dual_pseudocost_estimate(&node_, &relax_, all_rows, j, dd, du, &cache_, down, up,
                                           nullptr),
                  0);
    }
    void TearDown() override {
        cache_.reset();
        BranchRowsFixture::TearDown();
    }
    EnvArray<double> cache_;
};

// Activity mode: per row -1 / E with E the room below the right-hand side
// (at most -0.001), and for an equality 1 / F with F the room on the
// other side; the coefficient's sign decides which side each enters.
TEST_F(DualEstimate, ActivityModeOverAllRows) {
    struct Case {
        int j;
        double down_rate, up_rate;  // g and h
    };
    const double e = 1e-6;
    const std::vector<Case> cases = {
        // r0: C 1/4; r1: C 1/4, D 1/2; r2: C about 1e-100.
        {0, e + 0.5, e + 0.25 + 0.25},
        {1, e, e + 0.25 * 2.0},          // 2 in r0
        {2, e + 0.25, e + 0.5},          // -1 in r1: the sides swap
        {3, e, e},                       // -1 in r2 only: C about 1e-100
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.j);
        double down = 0, up = 0;
        estimate(1, c.j, 0.3, 0.7, &down, &up);
        EXPECT_NEAR(down, c.down_rate * 0.3, 1e-15);
        EXPECT_NEAR(up, c.up_rate * 0.7, 1e-15);
    }
    // The cache keeps both factors of every row it met.
    ASSERT_FALSE(cache_.empty());
    const int m = 3;
    EXPECT_EQ(cache_[0], -4.0);
    EXPECT_EQ(cache_[m + 0], 0.001);
    EXPECT_EQ(cache_[1], -4.0);
    EXPECT_EQ(cache_[m + 1], 2.0);
    EXPECT_LE(cache_[2], -1e99);
    EXPECT_EQ(cache_[m + 2], 0.001);
}

// The cache is read, not recomputed: an entry put there first decides.
TEST_F(DualEstimate, CachedRowFactorsAreReused) {
    ASSERT_EQ(cache_.reserve_zeroed(model->env, 6), 0);
    cache_[0] = -0.5;  // r0 as if its room were 0.5: C = 2
    double down = 0, up = 0;
    estimate(1, 1, 1.0, 1.0, &down, &up);
    EXPECT_NEAR(up, 1e-6 + 2.0 * 2.0, 1e-15);
    EXPECT_NEAR(down, 1e-6, 1e-15);
}

// Without all rows only tight rows count (absolute slack at most 0.001);
// with row duals the rows' duals and the objective decide instead of the
// activities.
TEST_F(DualEstimate, TightRowsAndDualMode) {
    x_[4 + 0] = 1.0;  // r0 has room
    x_[4 + 1] = 0.0;
    x_[4 + 2] = 0.0005;
    double down = 0, up = 0;
    // Activity mode over the tight rows r1 and r2 (no duals yet).
    estimate(0, 0, 1.0, 1.0, &down, &up);
    EXPECT_NEAR(down, 1e-6 + 0.5, 1e-15);
    EXPECT_NEAR(up, 1e-6 + 0.25, 1e-12);
    // Dual mode: duals -1, 2, -3; the objective of x0 is 1.
    std::vector<double> duals = {-1.0, 2.0, -3.0};
    lp_.duals = duals.data();
    estimate(0, 0, 0.5, 0.25, &down, &up);
    // r1: C = 2, D = max(1e-5, -2); r2: C = 1e-5, D = 0.
    EXPECT_NEAR(down, (1e-6 + 1e-5) * 0.5, 1e-15);
    EXPECT_NEAR(up, (1.0 + 1e-6 + 2.0 + 1e-5) * 0.25, 1e-15);
    // A negative objective enters the down side: x3 with objective -2.
    model->data->lin.obj[3] = -2.0;
    estimate(0, 3, 1.0, 1.0, &down, &up);
    EXPECT_NEAR(down, 1e-6 + 2.0 + 1e-5, 1e-15);
    EXPECT_NEAR(up, 1e-6, 1e-15);
    // With all rows the duals are not read: activity mode again.
    estimate(1, 0, 1.0, 1.0, &down, &up);
    EXPECT_NEAR(down, 1e-6 + 0.5, 1e-15);
    EXPECT_NEAR(up, 1e-6 + 0.5, 1e-12);
    lp_.duals = nullptr;
}

// The pseudocost estimates of the first k candidates; a cached
// strong-branching result raises an estimate above 1e-6 by 1.0001; the
// rest of the list is zeroed and the estimates are marked ready.
TEST_F(BranchRowsFixture, CandidateEstimates) {
    ASSERT_NO_FATAL_FAILURE(build_rows("IIII", {0, 0, 0, 0}, {5, 5, 5, 5}, {0.2, 1.5, 2.7, 3.5},
                                       {}));
    PseudocostTable *table = nullptr, *reduced = nullptr;
    ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 4, 0, &table), 0);
    ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 4, 0, &reduced), 0);
    update_pseudocost(table, 0, -0.2, 1.0);
    update_pseudocost(table, 1, 0.5, 3.0);
    update_pseudocost(reduced, 2, -0.7, 4.0);
    search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
    search()->parts.pseudocosts[PSEUDOCOST_REDUCED] = reduced;
    MipWorker worker;
    // Column 1 has a cached result at its value: a large up gain and no
    // down gain, so that only the up estimate exceeds 1e-6.
    ASSERT_EQ(pseudocost_sb_store(model->env, &worker, table, 1, 1.5, -0.5, 0.0, 0.5, 8.0), 0);
    mark_positions();
    const int k = 3;
    branch_candidate_estimates(&node_, &worker, k, lp_.candidates.data(), nullptr);
    EXPECT_EQ(lp_.estimates_ready, 1);
    for (int p = 0; p < k; p++) {
        SCOPED_TRACE(p);
        const int j = lp_.candidates[p];
        double down = 0, up = 0;
        pseudocost_estimate(&worker, table, reduced, j, x_[j], &down, &up);
        const double factor = j == 1 ? 1.0001 : 1.0;
        EXPECT_DOUBLE_EQ(lp_.cand_down_est[p], down > 1e-6 ? down * factor : down);
        EXPECT_DOUBLE_EQ(lp_.cand_up_est[p], up > 1e-6 ? up * factor : up);
    }
    EXPECT_LE(lp_.cand_down_est[1], 1e-6);  // the cached down gain is none
    EXPECT_EQ(lp_.cand_down_est[3], 0.0);
    EXPECT_EQ(lp_.cand_up_est[3], 0.0);
    // The bounds are left alone.
    for (int p = 0; p < 4; p++) EXPECT_EQ(lp_.cand_down_bound[p], 300 + p);
    search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
    search()->parts.pseudocosts[PSEUDOCOST_REDUCED] = nullptr;
    pseudocost_table_free(model->env, &table);
    pseudocost_table_free(model->env, &reduced);
}

// The two cost sums of an SOS branching over six members in order, for
// SOS of type 1 and 2, by pseudocosts and by dual estimates: the members
// between the first and the last nonzero split at the middle, the middle
// member of a type-2 SOS in neither part.
TEST_F(BranchRowsFixture, SosSums) {
    struct Case {
        const char *what;
        std::vector<double> x;
        std::set<int> left1, right1, left2, right2;  // members that add
    };
    const std::vector<Case> cases = {
        {"spread", {0, 0.3, 0, 0.5, 0.2, 0}, {1}, {3, 4}, {1}, {4}},
        {"a single nonzero member", {0, 0, 0.7, 0, 0, 0}, {}, {2}, {}, {}},
        {"all zero", {0, 0, 0, 0, 0, 0}, {}, {}, {}, {}},
        {"negative values count by size", {-0.4, 0.6, 0, 0, 0, 0}, {0}, {1}, {0}, {}},
        {"below the threshold is zero", {0, 1e-6, 0.5, 0.5, 0, 2e-6}, {2}, {3}, {2}, {}},
        {"both ends", {0.1, 0, 0, 0, 0, 0.9}, {0}, {5}, {0}, {5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_rows("CCCCCC", std::vector<double>(6, -1.0),
                                           std::vector<double>(6, 1.0), c.x,
                                           {{{{0, 1.0}, {2, 1.0}, {5, 1.0}}, '<', 1.0},
                                            {{{1, 2.0}, {3, -1.0}}, '=', 0.5}}));
        const int types[2] = {1, 2};
        const int beg[2] = {0, 6};
        const int ind[12] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
        const double wt[12] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6};
        ASSERT_EQ(KSMaddsos(model, 2, 12, types, beg, ind, wt), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        PseudocostTable *table = nullptr;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 6, 0, &table), 0);
        for (int j = 0; j < 6; j++) update_pseudocost(table, j, -0.5, 0.1 * (j + 1));
        const double t = model->env->pv.IntFeasTol;
        const std::set<int> *parts[2][2] = {{&c.left1, &c.right1}, {&c.left2, &c.right2}};
        EnvArray<double> cache;
        for (int s = 0; s < 2; s++) {
            SCOPED_TRACE(s);
            double left = -1, right = -1;
            sos_branch_pseudocost_sums(nullptr, s, model->data, t, x_.data(), table, &left,
                                       &right);
            double got[2] = {left, right};
            double dual[2] = {-1, -1};
            ASSERT_EQ(sos_branch_dual_sums(&node_, &relax_, 1, s, &cache, &dual[0], &dual[1],
                                           nullptr),
                      0);
            for (int side = 0; side < 2; side++) {
                double expected = 0.0;
                double expected_dual = 0.0;
                for (int member : *parts[s][side]) {
                    double d = 0, u = 0;
                    pseudocost_estimate(nullptr, table, nullptr, member, 0.5, &d, &u);
                    expected += 1e-5 + std::fabs(c.x[member]) * d;
                    EXPECT_NEAR(d, 0.5 * table->sum_down[member], 1e-15);
                    double dd = 0, du = 0;
                    ASSERT_EQ(dual_pseudocost_estimate(&node_, &relax_, 1, member,
                                                       std::max(c.x[member], 0.0),
                                                       std::max(-c.x[member], 0.0), &cache, &dd,
                                                       &du, nullptr),
                              0);
                    expected_dual += 1e-5 + dd + du;
                }
                EXPECT_NEAR(got[side], expected, 1e-15) << side;
                EXPECT_NEAR(dual[side], expected_dual, 1e-15) << side;
            }
        }
        cache.reset();
        pseudocost_table_free(model->env, &table);
        restart();
    }
}

// Rows of the relaxation: model rows from the row-wise copy, then the
// cuts of the active pool with their rank as depth; past both nothing.
TEST_F(BranchRowsFixture, LpRows) {
    ASSERT_NO_FATAL_FAILURE(build_rows("CCC", {0, 0, 0}, {1, 1, 1}, {0, 0, 0},
                                       {{{{0, 1.0}, {2, 3.0}}, '<', 2.0},
                                        {{{1, -1.0}}, '=', 0.0}}));
    ASSERT_EQ(cut_manager_create(search()), 0);
    CutManager *mgr = search()->parts.cut_manager;
    const int32_t cind[2] = {1, 2};
    const double cval[2] = {0.5, 0.25};
    const CutOffer offer{.len = 2, .ind = cind, .val = cval, .sense = '<', .rhs = 0.5, .type = 0,
                         .rank = 3};
    ASSERT_EQ(cut_pool_add_new(search(), &offer, 1.0, &mgr->stored, nullptr), 0);
    PoolCut *cut = mgr->stored.list.cuts[0];
    int dup = 0;
    ASSERT_EQ(cut_pool_add(model->env, &mgr->active, cut, 0, &dup), 0);

    int32_t len = -1, depth = -1;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double rhs = 0;
    char sense = 0;
    mip_get_lp_row(search(), 0, &len, &ind, &val, &rhs, &sense, &depth);
    ASSERT_EQ(len, 2);
    std::vector<std::pair<int, double>> entries;
    for (int k = 0; k < len; k++) entries.push_back({ind[k], val[k]});
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::pair<int, double>>{{0, 1.0}, {2, 3.0}}));
    EXPECT_EQ(rhs, 2.0);
    EXPECT_EQ(sense, '<');
    EXPECT_EQ(depth, 0);
    mip_get_lp_row(search(), 1, &len, &ind, &val, &rhs, &sense, &depth);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(sense, '=');
    // The cut.
    mip_get_lp_row(search(), 2, &len, &ind, &val, &rhs, &sense, &depth);
    ASSERT_EQ(len, cut->len);
    EXPECT_EQ(ind, cut->ind.data());
    EXPECT_EQ(val, cut->val.data());
    EXPECT_EQ(rhs, cut->rhs);
    EXPECT_EQ(sense, '<');
    EXPECT_EQ(depth, 3);
    // Past the active cuts, and every output optional.
    mip_get_lp_row(search(), 3, &len, &ind, &val, &rhs, &sense, &depth);
    EXPECT_EQ(len, 0);
    mip_get_lp_row(search(), 2, nullptr, nullptr, nullptr, nullptr, nullptr, &depth);
    EXPECT_EQ(depth, 3);
}

// Each sense of a model row, in either form the model data may hold a '>'
// row in (negated, as loaded, or as given), over the search domain's
// slack bounds (right-hand side minus activity of the stored row): with
// the room its sense leaves the row keeps its given sense; a slack fixed
// at 0 makes it an equality.  A '>' row held as given has a slack that is
// never positive, so its upper bound 0 says nothing.
class LpRowSense : public BranchRowsFixture {
  protected:
    void check(bool as_given) {
        ASSERT_NO_FATAL_FAILURE(build_rows("CC", {0, 0}, {4, 4}, {0, 0},
                                           {{{{0, 1.0}, {1, 1.0}}, '<', 3.0},
                                            {{{0, 1.0}, {1, 1.0}}, '>', 1.0},
                                            {{{0, 1.0}, {1, -1.0}}, '=', 0.0}}));
        ModelData *d = search()->header.model->data;
        ASSERT_NE(d->rows_negated, 0);
        if (as_given) {
            // Row 1 back to its given coefficients and right-hand side.
            LinearMatrix &a = d->matrix;
            for (int32_t j = 0; j < d->num_vars; j++)
                for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
                    if (a.row_ind[p] == 1) a.coef[p] = -a.coef[p];
            for (int64_t p = a.row_beg[1]; p < a.row_end[1]; p++) a.row_coef[p] = -a.row_coef[p];
            d->lin.rhs[1] = -d->lin.rhs[1];
            d->rows_negated = 0;
        }
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(implication_table_create(search(), &work), 0);
        double *dlb = mip_domain_lb(search());
        double *dub = mip_domain_ub(search());
        ASSERT_NE(dlb, nullptr);
        ASSERT_NE(dub, nullptr);
        const int32_t n = 2;
        for (const int32_t row : {0, 1, 2}) {
            SCOPED_TRACE(row);
            char sense = 0;
            double rhs = 0.0;
            mip_get_lp_row(search(), row, nullptr, nullptr, nullptr, &rhs, &sense, nullptr);
            EXPECT_EQ(sense, d->lin.sense[row]);
            EXPECT_EQ(rhs, d->lin.rhs[row]);
            const double lo = dlb[n + row], hi = dub[n + row];
            dlb[n + row] = 0.0;
            dub[n + row] = 0.0;
            mip_get_lp_row(search(), row, nullptr, nullptr, nullptr, nullptr, &sense, nullptr);
            EXPECT_EQ(sense, '=');
            dlb[n + row] = lo;
            dub[n + row] = hi;
        }
    }
};

TEST_F(LpRowSense, GreaterRowHeldNegated) { check(false); }
TEST_F(LpRowSense, GreaterRowHeldAsGiven) { check(true); }

// A model row whose slack the search domain leaves no room reads as an
// equality.
TEST_F(CreatedSearchTest, LpRowWithoutSlackRoomIsAnEquality) {
    double *dub = mip_domain_ub(search);
    ASSERT_NE(dub, nullptr);
    const int32_t n = search->header.model->data->num_vars;
    char sense = 0;
    int32_t len = 0;
    mip_get_lp_row(search, 0, &len, nullptr, nullptr, nullptr, &sense, nullptr);
    EXPECT_EQ(sense, '<');
    EXPECT_EQ(len, 2);
    const double kept = dub[n + 0];
    for (const double room : {1e-10, 0.0}) {
        dub[n + 0] = room;
        mip_get_lp_row(search, 0, nullptr, nullptr, nullptr, nullptr, &sense, nullptr);
        EXPECT_EQ(sense, '=') << room;
    }
    dub[n + 0] = 2e-10;
    mip_get_lp_row(search, 0, nullptr, nullptr, nullptr, nullptr, &sense, nullptr);
    EXPECT_EQ(sense, '<');
    dub[n + 0] = kept;
    mip_get_lp_row(search, 1, nullptr, nullptr, nullptr, nullptr, &sense, nullptr);
    EXPECT_EQ(sense, '<');
}

// Fractional counts of unit rows over eight binaries (the row's binary
// part ordered last, as the search keeps it); -1 for a row that is not a
// tight unit row.
TEST_F(BranchRowsFixture, UnitRowFractionCount) {
    const double s = 1.0 / 6.0;
    struct Case {
        const char *what;
        HandRow row;
        std::vector<double> x;  // 8 columns, then the row's slack
        int32_t expected;
    };
    auto unit = [](int k) {
        std::vector<std::pair<int, double>> e;
        for (int j = 0; j < k; j++) e.push_back({j, 1.0});
        return e;
    };
    const std::vector<Case> cases = {
        {"six fractional", {unit(6), '=', 1.0}, {s, s, s, s, s, s, 0, 0, 0}, 6},
        {"five fractional", {unit(6), '=', 1.0}, {0.2, 0.2, 0.2, 0.2, 0.2, 0, 0, 0, 0}, 5},
        {"near-integral values do not count", {unit(4), '=', 1.0},
         {1.0 - 1e-6, 1e-6, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"a tight inequality", {unit(8), '<', 1.0}, {0.5, 0.5, 0, 0, 0, 0, 0, 0, 1e-7}, 2},
        {"an inequality with room", {unit(8), '<', 1.0}, {0.25, 0.25, 0, 0, 0, 0, 0, 0, 0.5},
         -1},
        {"a coefficient other than 1", {{{0, 1.0}, {1, 2.0}}, '=', 1.0},
         {0.5, 0.25, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"a right-hand side other than 1", {unit(3), '=', 2.0}, {0.5, 0.5, 1, 0, 0, 0, 0, 0, 0},
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_rows("BBBBBBBB", std::vector<double>(8, 0.0),
                                           std::vector<double>(8, 1.0), c.x, {c.row}));
        x_ = c.x;
        ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
        int32_t memo = 0;
        EXPECT_EQ(unit_row_fraction_count(model->data, &memo, x_.data(), 0, nullptr), c.expected);
        // The memo answers from then on (a count of 0 reads as unknown).
        if (c.expected != 0) {
            EXPECT_EQ(memo, c.expected);
            std::vector<double> other(9, 0.5);
            EXPECT_EQ(unit_row_fraction_count(model->data, &memo, other.data(), 0, nullptr),
                      c.expected);
        }
        restart();
    }
}

// A row with a general integer column is not a unit row even with unit
// coefficients.
TEST_F(BranchRowsFixture, UnitRowNeedsBinaries) {
    ASSERT_NO_FATAL_FAILURE(build_rows("BBI", {0, 0, 0}, {1, 1, 1}, {0.5, 0.25, 0.25},
                                       {{{{0, 1.0}, {1, 1.0}, {2, 1.0}}, '=', 1.0}}));
    ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
    int32_t memo = 0;
    EXPECT_EQ(unit_row_fraction_count(model->data, &memo, x_.data(), 0, nullptr), -1);
    EXPECT_EQ(memo, -1);
    // Without the ordering of the rows no row is known to be binary.
    restart();
    ASSERT_NO_FATAL_FAILURE(build_rows("BB", {0, 0}, {1, 1}, {0.5, 0.5},
                                       {{{{0, 1.0}, {1, 1.0}}, '=', 1.0}}));
    memo = 0;
    EXPECT_EQ(unit_row_fraction_count(model->data, &memo, x_.data(), 0, nullptr), -1);
}

// The searches beside a search: its background jobs and helpers.
TEST_F(BranchFixture, ActiveSearchThreads) {
    ASSERT_NO_FATAL_FAILURE(build("C", {0}, {1}, {0}));
    MipSearch *s = search();
    EXPECT_EQ(active_search_threads(s), 0);
    // Stand-in records: only their presence is read.
    alignas(8) char job[2][64] = {};
    alignas(8) char helper[3][64] = {};
    s->parts.background_jobs[1] = reinterpret_cast<MipBackgroundJob *>(job[1]);
    EXPECT_EQ(active_search_threads(s), 1);
    s->parts.background_jobs[0] = reinterpret_cast<MipBackgroundJob *>(job[0]);
    s->parts.helpers[0] = reinterpret_cast<HelperSearch *>(helper[0]);
    s->parts.helpers[4] = reinterpret_cast<HelperSearch *>(helper[1]);
    EXPECT_EQ(active_search_threads(s), 4);
    s->parts.background_jobs[0] = s->parts.background_jobs[1] = nullptr;
    s->parts.helpers[0] = s->parts.helpers[4] = nullptr;
}

}  // namespace
