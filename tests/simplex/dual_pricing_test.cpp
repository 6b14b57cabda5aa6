// Dual pricing: basic values and candidates after a fresh factor, the
// leaving-row choice in full and partial pricing, the switch between them,
// the primal step of an update, steepest-edge and devex weights, and the
// row-wise pivot row product.
#include "simplex/dual_pricing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "simplex/dual_simplex.h"
#include "simplex/lu_update_fixture.h"

namespace {

void capture_log(const char *text, void *data) { static_cast<std::string *>(data)->append(text); }

// Occurrences of `needle` in `text`.
int count_of(const std::string &text, const std::string &needle) {
    int k = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) k++;
    return k;
}

// A FactorBench with what dual pricing reads: bounds, right-hand sides,
// costs, basic values, state bytes, scratch and the pricing record.
template <typename Real>
class PricingBench : public FactorBench<Real> {
public:
    using FactorBench<Real>::sw;
    using FactorBench<Real>::a;
    using FactorBench<Real>::model;

    DualPricingT<Real> *dp = nullptr;
    std::string log;  // what the environment logged

    void setup(const TestMatrix &matrix, int32_t update_limit = 50) {
        this->open(matrix, update_limit);
        if (::testing::Test::HasFatalFailure()) return;
        const int32_t m = a.m, n = a.n;
        Env *e = model->env;
        auto vars = size_t(n + m + 1);
        auto pos = size_t(m + 1);
        sw->lp.lb = alloc<double>(vars);
        sw->lp.ub = alloc<double>(vars);
        for (int32_t j = 0; j < n + m; j++) sw->lp.ub[j] = 1e30;
        sw->lp.rhs = alloc<double>(pos);
        sw->lp.sense = alloc<char>(pos);
        std::memset(sw->lp.sense, '<', pos);
        sw->lp.obj = alloc<double>(vars);
        simplex_arrays<Real>(sw)->dj = alloc<Real>(vars);
        simplex_arrays<Real>(sw)->xb = alloc<Real>(pos);
        simplex_arrays<Real>(sw)->dense_b = alloc<Real>(vars);
        sw->arrays_d.dense_b =
            sw->arrays_d.dense_b != nullptr ? sw->arrays_d.dense_b : alloc<double>(vars);
        sw->pricing.row_state = alloc<uint8_t>(pos);
        sw->marks = alloc<int32_t>(vars);
        sw->pricing.ref_framework = alloc<uint8_t>(vars);
        auto *&row = simplex_arrays<Real>(sw)->btran_row;
        row = static_cast<SparseVectorT<Real> *>(env_calloc(e, 1, sizeof(SparseVectorT<Real>)));
        row->idx = alloc<int32_t>(pos);
        row->val = alloc<Real>(pos);
        sw->run.feas_tol = 1e-6;
        sw->run.opt_tol = 1e-6;
        sw->lp.inf_bound = 1e30;
        sw->lp.obj_scale = 1.0;
        sw->run.obj_bound = -1e100;
        sw->run.objective_eps = 1e-13;
        sw->basis.warm_basis = -1;
        sw->lp.orig_rows = m;
        sw->pricing.pricing_rule = 1;
        ASSERT_EQ(dual_pricing_alloc(sw), 0);
        dp = simplex_arrays<Real>(sw)->dual_pricing;
        ASSERT_NE(dp, nullptr);
        ASSERT_EQ(dual_pricing_arrays_alloc<Real>(sw), 0);
        dp->rebuilds_left = 20;
        e->pv.OutputFlag = 1;
        e->pv.LogToConsole = 0;
        e->callbacks.log_callback = capture_log;
        e->callbacks.log_callback_data = &log;
    }

    void teardown() {
        if (sw == nullptr) return;
        Env *e = model->env;
        dual_pricing_free(sw);
        for (void *p : {(void *)sw->lp.lb, (void *)sw->lp.ub, (void *)sw->lp.rhs,
                        (void *)sw->lp.sense, (void *)sw->lp.obj, (void *)sw->pricing.row_state,
                        (void *)sw->marks, (void *)sw->pricing.ref_framework, (void *)sw->arrays_d.dense_b,
                        (void *)simplex_arrays<Real>(sw)->dj, (void *)simplex_arrays<Real>(sw)->xb})
            env_free(e, p);
        if (!std::is_same_v<Real, double>) env_free(e, simplex_arrays<Real>(sw)->dense_b);
        auto *row = simplex_arrays<Real>(sw)->btran_row;
        if (row != nullptr) {
            env_free(e, row->idx);
            env_free(e, row->val);
            env_free(e, row);
        }
        this->close();
    }

    Real *xb() { return simplex_arrays<Real>(sw)->xb; }
    int32_t pos(int32_t var) { return sw->basis.status[var]; }
    int32_t head(int32_t p) { return this->f()->head[p]; }

    int refresh(int *recomputed) { return dual_pricing_refresh<Real>(sw, recomputed, &this->wc); }
    int32_t choose() {
        dual_choose_row<Real>(sw, &this->wc);
        return sw->basis.leave_pos;
    }

private:
    template <typename T>
    T *alloc(size_t count) {
        return static_cast<T *>(env_calloc(model->env, count, sizeof(T)));
    }
};

// Matrix from dense columns (rows x cols), entries that are 0 left out.
TestMatrix dense_matrix(int32_t m, const std::vector<std::vector<double>> &cols) {
    TestMatrix t;
    t.m = m;
    t.n = int32_t(cols.size());
    for (const auto &c : cols) {
        t.start.push_back(int64_t(t.rows.size()));
        int32_t len = 0;
        for (int32_t i = 0; i < m; i++) {
            if (c[size_t(i)] == 0) continue;
            t.rows.push_back(i);
            t.vals.push_back(c[size_t(i)]);
            len++;
        }
        t.len.push_back(len);
    }
    t.start.push_back(int64_t(t.rows.size()));
    return t;
}

// The slack basis of an m x n matrix.
std::vector<int32_t> slack_basis(int32_t m, int32_t n) {
    std::vector<int32_t> b;
    for (int32_t i = 0; i < m; i++) b.push_back(n + i);
    return b;
}

using RealTypes = ::testing::Types<double, long double>;
// A test suite run for both value types.
#define PRICING_TYPED_SUITE(Name)                   \
    template <typename Real>                        \
    class Name : public ::testing::Test {};         \
    TYPED_TEST_SUITE(Name, RealTypes)

// Row tests over m basis positions holding variables 0 .. m-1, bounds
// [0, 1e30), tolerance 1e-6 and unit factors, for the given basic values
// and weights.
template <typename Real>
struct RowTestBench {
    std::vector<int32_t> head;
    std::vector<double> lb, ub, ones;
    std::vector<Real> xb, weight;
    DualRowTest<Real> t{};

    RowTestBench(std::vector<Real> x, std::vector<Real> w) : xb(std::move(x)), weight(std::move(w)) {
        const int32_t m = int32_t(xb.size());
        for (int32_t i = 0; i < m; i++) head.push_back(i);
        lb.assign(size_t(m), 0.0);
        ub.assign(size_t(m), 1e30);
        ones.assign(size_t(m), 1.0);
        t.m = m;
        t.tol = 1e-6;
        t.inf_bound = 1e30;
        t.head = head.data();
        t.lb = lb.data();
        t.ub = ub.data();
        t.xb = xb.data();
        t.weight = weight.data();
        t.row_factor = ones.data();
        t.var_factor = ones.data();
        t.orig_rows = m;
    }
    RowTestBench(const RowTestBench &) = delete;
    RowTestBench &operator=(const RowTestBench &) = delete;
};


// ---------------------------------------------------------------------------
// Full pricing on a hand-built basis.
//
// B holds x0 (column (2, 1, 0), bounds [0, 1]) and the slacks of rows 1 and
// 2; rhs (4, 1, -3) gives x0 = 2 (1 above its bound), s1 = -1 and s2 = -3
// (1 and 3 below 0).  The merit is pref * d^2 / weight.

struct FullCase {
    const char *name;
    double w_x0, w_s1, w_s2;
    char type;          // col_type letter of x0, 0 none
    int32_t orig_rows;  // rows at or beyond it price their slack at 0.9375
    int32_t expected;   // variable that leaves
};

PRICING_TYPED_SUITE(DualPricingFull);

TYPED_TEST(DualPricingFull, PicksLargestInfeasibilitySquaredOverWeight) {
    using Real = TypeParam;
    const FullCase cases[] = {
        {"equal weights: largest infeasibility", 1, 1, 1, 0, 3, 1 + 2},
        {"small weight lifts x0", 0.25, 1, 4, 0, 3, 0},
        {"small weight lifts s1", 1, 0.1, 4, 0, 3, 1 + 1},
        {"continuous x0 loses", 0.5, 1, 4, 'C', 3, 1 + 2},
        {"integer x0 preferred", 0.5, 1, 4, 'I', 3, 0},
        {"model row slack", 0.5, 1, 4.4, 0, 3, 1 + 2},
        {"added row slack discounted", 0.5, 1, 4.4, 0, 2, 0},
    };
    for (const FullCase &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(3, {{2, 1, 0}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_TRUE(b.install({0, 2, 3}));
        sw->lp.ub[0] = 1;
        sw->lp.rhs[0] = 4;
        sw->lp.rhs[1] = 1;
        sw->lp.rhs[2] = -3;
        char type = c.type;
        sw->lp.col_type = c.type != 0 ? &type : nullptr;
        sw->lp.orig_rows = c.orig_rows;
        b.dp->mode = DUAL_PRICING_FULL;
        b.dp->weight[b.pos(0)] = Real(c.w_x0);
        b.dp->weight[b.pos(2)] = Real(c.w_s1);
        b.dp->weight[b.pos(3)] = Real(c.w_s2);

        int recomputed = 0;
        ASSERT_EQ(b.refresh(&recomputed), 0);
        EXPECT_EQ(recomputed, 1);
        EXPECT_NEAR(double(b.xb()[b.pos(0)]), 2.0, 1e-12);
        EXPECT_NEAR(double(b.xb()[b.pos(2)]), -1.0, 1e-12);
        EXPECT_NEAR(double(b.xb()[b.pos(3)]), -3.0, 1e-12);
        EXPECT_EQ(b.dp->infeasible_count, 3);
        const double pref0 = (c.type != 0 && c.type != 'C') ? 1.5 : 1.0;
        const double pref2 = c.orig_rows <= 2 ? 0.9375 : 1.0;
        EXPECT_NEAR(double(b.dp->merit[b.pos(0)]), pref0 / c.w_x0, 1e-12);
        EXPECT_NEAR(double(b.dp->merit[b.pos(2)]), 1.0 / c.w_s1, 1e-12);
        EXPECT_NEAR(double(b.dp->merit[b.pos(3)]), pref2 * 9.0 / c.w_s2, 1e-12);
        EXPECT_EQ(sw->factor.refactor_request, 0);
        EXPECT_EQ(b.head(b.choose()), c.expected);
        sw->lp.col_type = nullptr;
        b.teardown();
    }
}

// The threshold list and the sorted list choose the same leaving row, in
// both builds, when the scores differ by more than rounding: x0 (integer,
// 1.5), x1 (continuous), s2 (a model row) and s3 (a cut row, 0.9375).
// The sorted list then hands out the rows by decreasing score.
TYPED_TEST(DualPricingFull, ThresholdAndSortedListsAgree) {
    using Real = TypeParam;
    struct Case {
        const char *name;
        double w_x0;
        std::vector<int32_t> order;  // variables by decreasing score
    } cases[] = {
        // Scores 1.5, 1.44, 1.21, 0.9375 x 1.3225 = 1.2398.
        {"integer column first", 1.0, {0, 1, 2 + 3, 2 + 2}},
        // x0 at 1.5 / 1.3 = 1.1538 falls behind both slacks.
        {"heavy integer column last", 1.3, {1, 2 + 3, 2 + 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> chosen[2];
        for (int32_t mode : {DUAL_PRICING_FULL, DUAL_PRICING_PARTIAL}) {
            PricingBench<Real> b;
            b.setup(dense_matrix(4, {{1, 0, 0, 0}, {0, 1, 0, 0}}));
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            SimplexWork *sw = b.sw;
            ASSERT_TRUE(b.install({0, 1, 2 + 2, 2 + 3}));
            const double rhs[] = {-1, -1.2, -1.1, -1.15};
            for (int i = 0; i < 4; i++) sw->lp.rhs[i] = rhs[i];
            char types[] = {'I', 'C'};
            sw->lp.col_type = types;
            sw->lp.orig_rows = 3;
            b.dp->mode = mode;
            b.dp->weight[b.pos(0)] = Real(c.w_x0);
            int recomputed = 0;
            ASSERT_EQ(b.refresh(&recomputed), 0);
            EXPECT_NEAR(double(b.dp->merit[b.pos(0)]), 1.5 / c.w_x0, 1e-12);
            EXPECT_NEAR(double(b.dp->merit[b.pos(2 + 3)]), 0.9375 * 1.15 * 1.15, 1e-12);
            if (mode == DUAL_PRICING_FULL) {
                chosen[0].push_back(b.head(b.choose()));
            } else {
                for (size_t k = 0; k < c.order.size(); k++) chosen[1].push_back(b.head(b.choose()));
            }
            sw->lp.col_type = nullptr;
            b.teardown();
        }
        ASSERT_EQ(chosen[0].size(), 1u);
        EXPECT_EQ(chosen[0][0], c.order[0]);
        EXPECT_EQ(chosen[1], c.order);
    }
}

// The sorted list orders by the build's own scores: two weights that differ
// by a few units of the build's rounding give scores in the right order,
// also in the extended build where both scores round to the same double.
TYPED_TEST(DualPricingFull, SortedListUsesTheBuildsOwnScores) {
    using Real = TypeParam;
    const int32_t m = 4;
    const Real eps = 8 * std::numeric_limits<Real>::epsilon();
    // Infeasibility 1 everywhere; scores 1, 1 / (1 - eps), 1 / (1 - 2 eps),
    // 1 / (1 - 3 eps).
    RowTestBench<Real> rt(std::vector<Real>(m, Real(-1)), {1, 1 - eps, 1 - 2 * eps, 1 - 3 * eps});
    const DualRowTest<Real> &t = rt.t;
    std::vector<int32_t> list(m), tmp(m);
    std::vector<uint8_t> state(m, 0);
    std::vector<Real> merit(m), keys(m);
    int32_t len = 0;
    dual_partial_list_build(&t, list.data(), state.data(), merit.data(), keys.data(), &len, nullptr);
    ASSERT_EQ(len, m);
    EXPECT_EQ(list, (std::vector<int32_t>{3, 2, 1, 0}));
    // A merge after row 1 dropped out and came back as a new entry puts it
    // back between rows 2 and 0.
    state[1] = DUAL_ROW_LISTED;
    dual_partial_list_merge(&t, list.data(), state.data(), merit.data(), keys.data(), tmp.data(),
                            &len, nullptr);
    ASSERT_EQ(len, m);
    EXPECT_EQ(list, (std::vector<int32_t>{3, 2, 1, 0}));
}

// Four slack rows with merits 1, 9, - (feasible) and 4 under the given
// pricing mode, after a refresh.
template <typename Real>
void open_four_rows(PricingBench<Real> &b, int32_t mode) {
    b.setup(dense_matrix(4, {{1, 0, 0, 0}}));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(b.install(slack_basis(4, 1)));
    const double rhs[] = {-1, -3, 2, -2};
    for (int i = 0; i < 4; i++) b.sw->lp.rhs[i] = rhs[i];
    b.dp->mode = mode;
    int recomputed = 0;
    ASSERT_EQ(b.refresh(&recomputed), 0);
}

// After the list runs dry, full pricing rescans the unlisted rows with a
// tenfold lower threshold; with nothing infeasible it chooses nothing.
PRICING_TYPED_SUITE(DualPricingFullChoice);

TYPED_TEST(DualPricingFullChoice, CompactsListAndRescans) {
    using Real = TypeParam;
    PricingBench<Real> b;
    open_four_rows(b, DUAL_PRICING_FULL);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SimplexWork *sw = b.sw;
    // The first threshold is 1e-3 of the largest merit: all three listed.
    EXPECT_DOUBLE_EQ(b.dp->threshold, 9e-3);
    EXPECT_EQ(b.dp->list_count, 3);
    EXPECT_EQ(sw->pricing.row_state[b.pos(1 + 2)], DUAL_ROW_FEASIBLE);
    EXPECT_EQ(b.head(b.choose()), 1 + 1);

    // The chosen row turns feasible in the update (state 3), another entry
    // falls below a raised threshold: both leave the list; the best left
    // is row 3.
    sw->pricing.row_state[b.pos(1 + 1)] = DUAL_ROW_STALE;
    b.dp->threshold = 2.0;
    EXPECT_EQ(b.head(b.choose()), 1 + 3);
    EXPECT_EQ(b.dp->list_count, 1);
    EXPECT_EQ(sw->pricing.row_state[b.pos(1 + 0)], DUAL_ROW_INFEASIBLE);
    EXPECT_EQ(sw->pricing.row_state[b.pos(1 + 1)], DUAL_ROW_FEASIBLE);

    // Nothing above half the threshold in the list: rescan at T / 10.
    b.dp->threshold = 50.0;
    EXPECT_EQ(b.head(b.choose()), 1 + 3);
    EXPECT_DOUBLE_EQ(b.dp->threshold, 4.0);  // none reaches 5: row 3 alone, at its merit
    EXPECT_EQ(b.dp->list_count, 1);
    EXPECT_EQ(b.dp->list[0], b.pos(1 + 3));

    // No infeasible row at all.
    for (int i = 0; i < 4; i++) sw->pricing.row_state[i] = DUAL_ROW_FEASIBLE;
    b.dp->list_count = 0;
    EXPECT_EQ(b.choose(), -1);
    EXPECT_DOUBLE_EQ(b.dp->threshold, 1e-13);
    b.teardown();
}

// ---------------------------------------------------------------------------
// Rejected rows.

PRICING_TYPED_SUITE(DualPricingReject);

// In the threshold regime a rejected row is recorded with state 5 and the
// largest rejected pivot is remembered; re-admitting a count of the oldest
// rows retests them without listing them, re-admitting all lists the
// infeasible ones that reach the threshold.
TYPED_TEST(DualPricingReject, ThresholdRegimeRecordsAndReadmits) {
    using Real = TypeParam;
    PricingBench<Real> b;
    open_four_rows(b, DUAL_PRICING_FULL);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SimplexWork *sw = b.sw;
    std::vector<int32_t> rejected(5, -1);
    sw->ratio.rejected_rows = rejected.data();
    sw->ratio.rejected_best = -2;
    const double pivots[] = {0.5, 2.0, 1.0};
    const int32_t rows[] = {b.pos(1 + 1), b.pos(1 + 3), b.pos(1 + 0)};
    for (int k = 0; k < 3; k++) {
        sw->basis.leave_pos = rows[k];
        sw->basis.enter_var = 0;
        sw->ratio.pivot_elem = pivots[k];
        dual_reject_row(sw);
        EXPECT_EQ(sw->basis.leave_pos, -1);
        EXPECT_EQ(sw->basis.enter_var, -1);
        EXPECT_EQ(sw->pricing.row_state[rows[k]], DUAL_ROW_REJECTED);
    }
    EXPECT_EQ(sw->ratio.rejected_count, 3);
    EXPECT_EQ(sw->ratio.rejected_best, rows[1]);
    EXPECT_EQ(sw->ratio.rejected_best_val, -2.0);
    // Nothing but rejected rows: no row is chosen.
    EXPECT_EQ(b.choose(), -1);

    // The oldest row comes back infeasible but unlisted.
    const int32_t listed = b.dp->list_count;
    dual_release_rejected(sw, 1);
    EXPECT_EQ(sw->ratio.rejected_count, 2);
    EXPECT_EQ(sw->pricing.row_state[rows[0]], DUAL_ROW_INFEASIBLE);
    EXPECT_EQ(b.dp->list_count, listed);
    // A count covering the whole list retests all of them, still unlisted.
    dual_release_rejected(sw, 5);
    EXPECT_EQ(sw->ratio.rejected_count, 0);
    EXPECT_EQ(sw->ratio.rejected_best, -2);
    EXPECT_EQ(sw->pricing.row_state[rows[1]], DUAL_ROW_INFEASIBLE);
    EXPECT_EQ(b.dp->list_count, listed);

    // Full re-admission lists the rows that reach the threshold.
    for (int k = 0; k < 2; k++) {
        sw->basis.leave_pos = rows[k];
        sw->ratio.pivot_elem = pivots[k];
        dual_reject_row(sw);
    }
    sw->ratio.rejected_count = -sw->ratio.rejected_count;  // choosing among rejected rows
    dual_release_rejected(sw, 0);
    EXPECT_EQ(sw->ratio.rejected_count, 0);
    for (int k = 0; k < 2; k++) EXPECT_EQ(sw->pricing.row_state[rows[k]], DUAL_ROW_LISTED) << k;
    sw->ratio.rejected_rows = nullptr;
    b.teardown();
}

// In the sorted regime nothing is recorded; a used-up list asks for a
// refactorization, and for the threshold list when it was long against the
// factor's updates.
TYPED_TEST(DualPricingReject, SortedRegimeAsksForRefactorization) {
    using Real = TypeParam;
    struct Case {
        const char *name;
        int32_t list_pos, updates;
        int32_t mode, request;
    } cases[] = {
        {"list left", 1, 0, DUAL_PRICING_PARTIAL, 0},
        {"list left, many rejections", 2, 1, DUAL_PRICING_PARTIAL, 0},
        {"used up on a fresh factor", 3, 0, DUAL_PRICING_SWITCH, REFACTOR_NUMERIC},
        {"used up, long against updates", 3, 1, DUAL_PRICING_SWITCH, REFACTOR_NUMERIC},
        {"used up, short against updates", 3, 2, DUAL_PRICING_PARTIAL, REFACTOR_NUMERIC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        open_four_rows(b, DUAL_PRICING_PARTIAL);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_EQ(b.dp->mode, DUAL_PRICING_PARTIAL);
        ASSERT_EQ(b.dp->infeasible_count, 3);
        sw->pricing.partial_pos = c.list_pos;
        b.f()->updates = c.updates;
        sw->basis.leave_pos = b.dp->list[c.list_pos - 1];
        const uint8_t state = sw->pricing.row_state[sw->basis.leave_pos];
        dual_reject_row(sw);
        EXPECT_EQ(b.dp->mode, c.mode);
        EXPECT_EQ(sw->factor.refactor_request, c.request);
        EXPECT_EQ(sw->ratio.rejected_count, 0);
        EXPECT_EQ(sw->pricing.row_state[b.dp->list[c.list_pos - 1]], state);
        EXPECT_EQ(sw->basis.leave_pos, -1);
        b.f()->updates = 0;
        b.teardown();
    }
}

// ---------------------------------------------------------------------------
// Partial pricing: the sorted list is walked, then merged afresh.

PRICING_TYPED_SUITE(DualPricingPartial);

TYPED_TEST(DualPricingPartial, WalksSortedListAndRebuilds) {
    using Real = TypeParam;
    PricingBench<Real> b;
    b.setup(dense_matrix(5, {{1, 0, 0, 0, 0}}));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SimplexWork *sw = b.sw;
    ASSERT_TRUE(b.install(slack_basis(5, 1)));
    const double rhs[] = {-1, -2, -3, -4, 5};
    for (int i = 0; i < 5; i++) sw->lp.rhs[i] = rhs[i];
    int recomputed = 0;
    ASSERT_EQ(b.refresh(&recomputed), 0);
    EXPECT_EQ(b.dp->mode, DUAL_PRICING_PARTIAL);
    EXPECT_EQ(b.dp->infeasible_count, 4);
    EXPECT_EQ(b.dp->rebuilds_left, 40);
    for (int32_t slack_row : {3, 2, 1, 0}) EXPECT_EQ(b.head(b.choose()), 1 + slack_row);

    // Row 2 became feasible, row 4 infeasible with the largest merit: the
    // merge keeps rows 3, 1, 0 in order and puts row 4 in front.
    b.xb()[b.pos(1 + 2)] = 0;
    b.xb()[b.pos(1 + 4)] = -10;
    sw->pricing.row_state[b.pos(1 + 4)] = DUAL_ROW_LISTED;
    EXPECT_EQ(b.head(b.choose()), 1 + 4);
    EXPECT_EQ(sw->pricing.partial_pos, 1);
    EXPECT_EQ(b.dp->rebuilds_left, 39);
    EXPECT_EQ(b.dp->list_count, b.f()->update_limit);
    EXPECT_EQ(b.dp->infeasible_count, 4);
    EXPECT_EQ(sw->pricing.row_state[b.pos(1 + 2)], DUAL_ROW_FEASIBLE);
    for (int32_t slack_row : {3, 1, 0}) EXPECT_EQ(b.head(b.choose()), 1 + slack_row);

    // Out of rebuilds: a refactorization is requested instead.
    b.dp->rebuilds_left = 0;
    sw->factor.refactor_min_updates = 3;
    b.dp->avg_col_density = 1;
    EXPECT_EQ(b.choose(), -1);
    EXPECT_EQ(sw->factor.refactor_request, REFACTOR_PARTIAL);
    EXPECT_EQ(b.dp->avg_col_density, 1 + 5);
    EXPECT_EQ(sw->pricing.partial_pos, 0);
    b.teardown();
}

// The merge on its own: rows whose merit rose above the previous survivor
// are re-sorted, survivors go first on equal merits.
TYPED_TEST(DualPricingPartial, MergeOrderAndTies) {
    using Real = TypeParam;
    const int32_t m = 5;
    RowTestBench<Real> rt({-3, -1, -2, -1, 0}, std::vector<Real>(m, Real(1)));  // merits 9, 1, 4, 1, -
    const DualRowTest<Real> &t = rt.t;
    std::vector<int32_t> list = {0, 1, 2, 4, 0}, tmp(m);
    std::vector<uint8_t> state = {0, 0, 0, 2, 0};  // row 3 newly infeasible
    std::vector<Real> merit(m, Real(0)), keys(m);
    int32_t len = 4;
    dual_partial_list_merge(&t, list.data(), state.data(), merit.data(), keys.data(), tmp.data(),
                            &len, nullptr);
    // Survivors 0 (9), 1 (1); row 2 (4) rose above row 1 and is re-sorted;
    // new row 3 (1) ties with survivor 1 and follows it.
    ASSERT_EQ(len, 4);
    EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + 4),
              (std::vector<int32_t>{0, 2, 1, 3}));
    EXPECT_EQ(state, (std::vector<uint8_t>{0, 0, 0, 0, 2}));

    // From scratch the same rows come sorted by merit.
    dual_partial_list_build(&t, list.data(), state.data(), merit.data(), keys.data(), &len,
                            nullptr);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 2);
}

// Strict bound tests and the infinity rule.
PRICING_TYPED_SUITE(DualPricingRowTest);

TYPED_TEST(DualPricingRowTest, ToleranceIsStrictAndHugeBoundsAreAbsent) {
    using Real = TypeParam;
    std::vector<int32_t> head = {0};
    std::vector<double> lb = {0.0}, ub = {1e30};
    std::vector<Real> one = {1}, xb = {Real(-1e-6)};
    DualRowTest<Real> t{};
    t.m = 1;
    t.tol = 1e-6;
    t.inf_bound = 1e30;
    t.head = head.data();
    t.lb = lb.data();
    t.ub = ub.data();
    t.xb = xb.data();
    t.weight = one.data();
    EXPECT_EQ(dual_row_infeasibility(&t, 0), 0.0);
    xb[0] = Real(-2e-6);
    EXPECT_DOUBLE_EQ(dual_row_infeasibility(&t, 0), 2e-6);
    xb[0] = Real(3e30);
    EXPECT_DOUBLE_EQ(dual_row_infeasibility(&t, 0), 2e30);
    t.honour_inf = 1;
    EXPECT_EQ(dual_row_infeasibility(&t, 0), 0.0);
}

// Merit modes and preference factors: merit = pref x d^2 / weight, times
// var_factor / row_factor in mode 1, over row_factor in mode 2.
TYPED_TEST(DualPricingRowTest, MeritModesAndPreferences) {
    using Real = TypeParam;
    // Variables 0, 1 structural; 2, 3, 4 the slacks of rows 0, 1, 2.
    std::vector<int32_t> head = {0, 1, 2, 3, 4};
    std::vector<double> lb(5, 0.0), ub(5, 1e30);
    std::vector<Real> xb(5, Real(-2));  // d = 2 everywhere
    std::vector<Real> weight = {2, 2, 2, 2, 2};
    std::vector<double> row_factor = {4, 4, 4, 4, 4};
    std::vector<double> var_factor = {3, 3, 3, 3, 3};
    const char types[] = {'C', 'B'};
    uint8_t marks[] = {1, 0};  // rows 1 and 2: row 1 marked
    DualRowTest<Real> t{};
    t.m = 5;
    t.n = 2;
    t.tol = 1e-6;
    t.inf_bound = 1e30;
    t.head = head.data();
    t.lb = lb.data();
    t.ub = ub.data();
    t.xb = xb.data();
    t.weight = weight.data();
    t.row_factor = row_factor.data();
    t.var_factor = var_factor.data();
    t.col_type = types;
    t.orig_rows = 3;
    t.row_marks = marks;
    t.row_marks_first = 1;
    t.row_marks_end = 3;
    const double pref[] = {1.0, 1.5, 1.0, 0.9375, 1.0};
    const double mode_factor[] = {1.0, 3.0 / 4.0, 1.0 / 4.0};
    for (int mode = 0; mode < 3; mode++) {
        t.merit_mode = mode;
        for (int32_t i = 0; i < 5; i++)
            EXPECT_DOUBLE_EQ(dual_row_merit(&t, i, Real(2)), pref[i] * 4.0 / 2.0 * mode_factor[mode])
                << "mode " << mode << " position " << i;
    }
    // Row 2 beyond orig_rows, unmarked: still discounted.
    t.merit_mode = 0;
    t.orig_rows = 2;
    EXPECT_DOUBLE_EQ(dual_row_merit(&t, 4, Real(2)), 0.9375 * 2.0);
}

// ---------------------------------------------------------------------------
// The switch to full pricing at a recompute.

struct SwitchCase {
    const char *name;
    int32_t mode;
    double avg_density;
    double iterations;
    int32_t expected_mode;
};

PRICING_TYPED_SUITE(DualPricingSwitch);

TYPED_TEST(DualPricingSwitch, DenseColumnsOrManyIterationsSwitchToFull) {
    using Real = TypeParam;
    const int32_t m = 6;
    const SwitchCase cases[] = {
        {"sparse columns, few iterations", 0, 0.39, 6, 0},  // 15 x 0.39 and 6 not above m
        {"dense columns", 0, 0.41, 0, 1},
        {"iterations beyond m", 0, 0, 7, 1},
        {"switch pending", -1, 0, 0, 1},
        {"full pricing stays", 1, 0, 0, 1},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(m, {{1, 0, 0, 0, 0, 0}}), 100);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(b.install(slack_basis(m, 1)));
        b.f()->update_limit = 100;
        b.dp->mode = c.mode;
        b.dp->merit_mode = -1;
        b.dp->avg_col_density = c.avg_density;
        b.sw->stats.iterations = c.iterations;
        b.sw->lp.rhs[2] = -1;
        int recomputed = 0;
        ASSERT_EQ(b.refresh(&recomputed), 0);
        EXPECT_EQ(b.dp->mode, c.expected_mode);
        if (c.mode != 1 && c.expected_mode == 1) {
            EXPECT_EQ(b.f()->update_limit, 20);  // max(20, 6^0.65)
            EXPECT_GE(b.dp->merit_mode, 1);
            for (int32_t i = 0; i < m; i++) EXPECT_GT(b.dp->row_factor[i], 0.0);
        } else if (c.mode == 0) {
            EXPECT_EQ(b.f()->update_limit, 100);
        }
        b.teardown();
    }
}

// ---------------------------------------------------------------------------
// The update path: the primal step and the candidate data.
//
// Slack basis of 3 rows, x0 (column (2, 1, -1), bounds [0, 10]) enters at
// 0 in place of s0 = -2, which leaves to its lower bound 0: theta = -1,
// x0 = -1 (infeasible), s1 = 1 + 1 = 2, s2 = 5 - 1 = 4.

struct UpdateCase {
    const char *name;
    int32_t mode;
    double iterations;
    double avg_density;  // expected running average afterwards
    int32_t rule;        // 1 steepest edge, 3 its approximate form: the same update
};

PRICING_TYPED_SUITE(DualPricingUpdate);

TYPED_TEST(DualPricingUpdate, PrimalStepMovesBasicValuesAndStates) {
    using Real = TypeParam;
    // (2 x 2 + (1 - 2) x 0) / 1 after one iteration; no division by a zero
    // iteration count.
    for (const UpdateCase c : {UpdateCase{"full", 1, 1, 4.0, 1}, UpdateCase{"partial", 0, 0, 0.0, 1},
                               UpdateCase{"full, approximate steepest edge", 1, 1, 4.0, 3}}) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(3, {{2, 1, -1}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_TRUE(b.install(slack_basis(3, 1)));
        sw->lp.ub[0] = 10;
        const double rhs[] = {-2, 1, 5};
        for (int i = 0; i < 3; i++) sw->lp.rhs[i] = rhs[i];
        b.dp->mode = c.mode;
        int recomputed = 0;
        ASSERT_EQ(b.refresh(&recomputed), 0);
        const int32_t r = b.choose();
        ASSERT_EQ(b.head(r), 1 + 0);
        const int32_t p1 = b.pos(1 + 1), p2 = b.pos(1 + 2);

        // The pivot as the iteration leaves it.
        sw->basis.leave_pos = r;
        sw->basis.enter_var = 0;
        sw->basis.leave_var = 1 + 0;
        sw->basis.status[1 + 0] = NONBASIC_AT_LOWER;
        sw->basis.status[0] = r;
        b.f()->head[r] = 0;
        b.f()->updates = 1;
        sw->factor.pivot_from_col = 2;
        sw->basis.enter_value = 0;
        sw->stats.iterations = c.iterations;
        SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
        col->count = 2;
        col->idx[0] = p1;
        col->val[0] = 1;
        col->idx[1] = p2;
        col->val[1] = -1;
        // Steepest edge with ||rho||^2 = 8 and tau = 0: weight[r] = 8 / 2^2,
        // the others 1 + (a_i / 2)^2 x 8 = 3.
        sw->pricing.pricing_rule = c.rule;
        sw->factor.rho_norm2 = 8;
        simplex_arrays<Real>(sw)->btran_row->count = 2;
        simplex_arrays<Real>(sw)->btran_row->val[0] = 0;
        simplex_arrays<Real>(sw)->btran_row->val[1] = 0;
        const int32_t list_count = b.dp->list_count;

        // Without a basis change (bound flips only) there is nothing to apply.
        sw->basis.leave_pos = -1;
        ASSERT_EQ(b.refresh(&recomputed), 0);
        EXPECT_EQ(recomputed, 0);
        EXPECT_DOUBLE_EQ(b.xb()[r], -2.0);
        EXPECT_EQ(b.dp->weight[r], 1.0);
        sw->basis.leave_pos = r;

        ASSERT_EQ(b.refresh(&recomputed), 0);
        EXPECT_EQ(recomputed, 0);
        EXPECT_DOUBLE_EQ(b.dp->weight[r], 2.0);
        EXPECT_DOUBLE_EQ(b.dp->weight[p1], 3.0);
        EXPECT_DOUBLE_EQ(b.dp->weight[p2], 3.0);
        EXPECT_DOUBLE_EQ(b.xb()[r], -1.0);
        EXPECT_DOUBLE_EQ(b.xb()[p1], 2.0);
        EXPECT_DOUBLE_EQ(b.xb()[p2], 4.0);
        EXPECT_EQ(sw->pricing.row_state[r], DUAL_ROW_LISTED);
        EXPECT_EQ(sw->pricing.row_state[p1], DUAL_ROW_FEASIBLE);
        EXPECT_EQ(sw->pricing.row_state[p2], DUAL_ROW_FEASIBLE);
        EXPECT_DOUBLE_EQ(b.dp->avg_col_density, c.avg_density);
        if (c.mode == 1) {
            EXPECT_DOUBLE_EQ(b.dp->merit[r], 0.5);  // x0 one below its bound, weight 2
            EXPECT_EQ(b.dp->list_count, list_count);
            EXPECT_EQ(b.head(b.choose()), 0);
        } else {
            EXPECT_EQ(b.dp->list_count, list_count - 1);
        }
        b.teardown();
    }
}

// Rows an update makes infeasible: full pricing appends them to its list
// (and raises the threshold by 10 % once the list outgrows the average
// column); partial pricing counts them down and merges when the count runs
// out.
TYPED_TEST(DualPricingUpdate, NewInfeasibleRowsJoinTheCandidates) {
    using Real = TypeParam;
    for (int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode == 1 ? "full" : "partial");
        PricingBench<Real> b;
        b.setup(dense_matrix(3, {{2, 1, -6}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_TRUE(b.install(slack_basis(3, 1)));
        sw->lp.ub[0] = 10;
        const double rhs[] = {-2, 1, 5};
        for (int i = 0; i < 3; i++) sw->lp.rhs[i] = rhs[i];
        b.dp->mode = mode;
        int recomputed = 0;
        ASSERT_EQ(b.refresh(&recomputed), 0);
        const int32_t r = b.choose();
        const int32_t p1 = b.pos(1 + 1), p2 = b.pos(1 + 2);
        const Real threshold = b.dp->threshold;
        // x0 enters at 0 for s0 (theta = -1): s2 = 5 - 6 = -1 turns infeasible.
        sw->basis.leave_pos = r;
        sw->basis.enter_var = 0;
        sw->basis.leave_var = 1 + 0;
        sw->basis.status[1 + 0] = NONBASIC_AT_LOWER;
        sw->basis.status[0] = r;
        b.f()->head[r] = 0;
        b.f()->updates = 1;
        sw->factor.pivot_from_col = 2;
        sw->stats.iterations = 100;
        sw->pricing.pricing_rule = 0;
        sw->factor.refactor_min_updates = 0;
        SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
        col->count = 2;
        col->idx[0] = p1;
        col->val[0] = 1;
        col->idx[1] = p2;
        col->val[1] = -6;
        if (mode == 0) b.dp->list_count = 1;  // one more change than the countdown allows
        ASSERT_EQ(b.refresh(&recomputed), 0);
        EXPECT_DOUBLE_EQ(b.xb()[p2], -1.0);
        if (mode == 1) {
            EXPECT_DOUBLE_EQ(b.dp->threshold, 1.1 * threshold);
            ASSERT_EQ(b.dp->list_count, 2);
            EXPECT_EQ(b.dp->list[1], p2);
            EXPECT_EQ(sw->pricing.row_state[p2], DUAL_ROW_LISTED);
            EXPECT_DOUBLE_EQ(b.dp->merit[p2], 1.0);
        } else {
            // Rows r (x0 = -1) and s2 are infeasible: the merge lists both.
            EXPECT_EQ(b.dp->rebuilds_left, 39);
            EXPECT_EQ(b.dp->list_count, b.f()->update_limit);
            ASSERT_EQ(b.dp->infeasible_count, 2);
            EXPECT_EQ(sw->pricing.row_state[r], DUAL_ROW_INFEASIBLE);
            EXPECT_EQ(sw->pricing.row_state[p2], DUAL_ROW_INFEASIBLE);
            EXPECT_EQ(b.choose(), b.dp->list[0]);
        }
        b.teardown();
    }
}

// ---------------------------------------------------------------------------
// Steepest-edge weights.

PRICING_TYPED_SUITE(DualPricingWeights);

// Exact weights of the basis, from dense reference BTRANs, by variable.
template <typename Real>
std::vector<double> reference_weights_by_var(PricingBench<Real> &b) {
    const int32_t m = b.a.m;
    std::vector<double> w(size_t(b.a.n + m), -1.0);
    for (int32_t p = 0; p < m; p++) {
        std::vector<Real> e(size_t(m), Real(0));
        e[size_t(p)] = 1;
        std::vector<Real> y = b.ref_btran(e);
        Real s = 0;
        for (Real v : y) s += v * v;
        w[size_t(b.head(p))] = double(s);
    }
    return w;
}

TYPED_TEST(DualPricingWeights, UpdateAfterPivotEqualsExactWeights) {
    using Real = TypeParam;
    const int32_t m = 8, n = 12;
    PricingBench<Real> b;
    b.setup(test_random_matrix(m, n, 4, 11));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::vector<int32_t> basis = {0, 1, 2, 3, n + 4, n + 5, n + 6, n + 7};
    std::mt19937 rng(5);
    while (!b.install(basis)) {
        for (int32_t p = 0; p < 4; p++) basis[size_t(p)] = int32_t(rng() % uint32_t(n));
    }
    SimplexWork *sw = b.sw;
    Real *w = b.dp->weight;

    // Exact weights of the installed basis.
    ASSERT_EQ(dual_se_exact_weights<Real>(sw, m, b.f(), w, simplex_arrays<Real>(sw)->work_vec_a,
                                          simplex_arrays<Real>(sw)->work_vec_b, &b.wc),
              0);
    std::vector<double> ref = reference_weights_by_var(b);
    for (int32_t p = 0; p < m; p++) EXPECT_NEAR(double(w[p]), ref[size_t(b.head(p))], 1e-10);

    // A pivot: the nonbasic variable with the densest column B^-1 a_q,
    // leaving at its largest entry.
    int32_t r = -1, q = -1, best_nnz = 0;
    std::vector<Real> alpha;
    for (int32_t j = 0; j < n + m; j++) {
        if (sw->basis.status[j] >= 0) continue;
        std::vector<Real> col_j = b.ref_ftran(b.column(j));
        int32_t nnz = 0, big = 0;
        for (int32_t p = 0; p < m; p++) {
            if (col_j[size_t(p)] == Real(0)) continue;
            nnz++;
            if (std::fabs(col_j[size_t(p)]) > std::fabs(col_j[size_t(big)])) big = p;
        }
        if (nnz > best_nnz) {
            best_nnz = nnz;
            q = j;
            r = big;
            alpha = col_j;
        }
    }
    ASSERT_GE(best_nnz, 3);
    std::vector<Real> e(size_t(m), Real(0));
    e[size_t(r)] = 1;
    std::vector<Real> rho = b.ref_btran(e);
    std::vector<Real> tau = b.ref_ftran(rho);
    Real wr = 0;
    for (Real v : rho) wr += v * v;
    SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
    SparseVectorT<Real> *upd = simplex_arrays<Real>(sw)->work_vec_a;
    col->count = 0;
    for (int32_t p = 0; p < m; p++) {
        if (p == r || alpha[size_t(p)] == Real(0)) continue;
        col->idx[col->count] = p;
        col->val[col->count] = alpha[size_t(p)];
        upd->val[col->count] = tau[size_t(p)];
        col->count++;
    }
    upd->count = col->count;
    dual_se_update_weights<Real>(alpha[size_t(r)], r, col, upd, w, wr, &b.wc);
    std::vector<double> updated(size_t(n + m), -1.0);
    std::vector<int32_t> old_head(static_cast<size_t>(m));
    for (int32_t p = 0; p < m; p++) {
        old_head[size_t(p)] = b.head(p);
        updated[size_t(b.head(p))] = double(w[p]);
    }
    updated[size_t(q)] = updated[size_t(old_head[size_t(r)])];

    // The new basis from scratch.
    std::vector<int32_t> next = old_head;
    next[size_t(r)] = q;
    ASSERT_TRUE(b.install(next));
    std::vector<double> exact = reference_weights_by_var(b);
    for (int32_t v : next)
        EXPECT_NEAR(updated[size_t(v)], exact[size_t(v)], 1e-9 * (1 + exact[size_t(v)]));
    b.teardown();
}

// Floors: a zero reference weight touches only the leaving row; tiny pivots
// count as 1e-8; no weight drops below 1e-8.
PRICING_TYPED_SUITE(DualPricingWeightsEdge);

TYPED_TEST(DualPricingWeightsEdge, ZeroReferenceTinyPivotAndFloor) {
    using Real = TypeParam;
    std::vector<int32_t> idx = {1};
    std::vector<Real> val = {2}, u = {5};
    SparseVectorT<Real> col{1, idx.data(), val.data()};
    SparseVectorT<Real> upd{1, idx.data(), u.data()};
    struct Case {
        const char *name;
        double alpha, wr, w1_before, w0, w1;
    } cases[] = {
        {"zero reference weight", 1, 0, 1, 1e-8, 1},
        {"negative weight floored", 1, 1, 1, 1, 1e-8},  // 1 - 2 x 2 x 5 + 4 < 0
        {"tiny pivot floored", 1e-12, 1e-20, 1, 1e-4, 1e-8},
        {"plain update", 2, 4, 10, 1, 10 - 2 * 1 * 5 + 1 * 4},  // rho = 2 / 2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Real> w = {3, Real(c.w1_before)};
        dual_se_update_weights<Real>(Real(c.alpha), 0, &col, &upd, w.data(), Real(c.wr), nullptr);
        EXPECT_DOUBLE_EQ(w[0], c.w0);
        EXPECT_DOUBLE_EQ(w[1], c.w1);
    }
}

// Exact weights stop at a limit: the status is set, the rest become 1.0.
TYPED_TEST(DualPricingWeightsEdge, ExactWeightsStopAtLimit) {
    using Real = TypeParam;
    PricingBench<Real> b;
    b.setup(dense_matrix(3, {{1, 1, 1}}));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(b.install({0, 2, 3}));
    SimplexWork *sw = b.sw;
    sw->run.iteration_limit = 0;
    for (int32_t p = 0; p < 3; p++) b.dp->weight[p] = 7;
    EXPECT_EQ(dual_se_exact_weights<Real>(sw, 3, b.f(), b.dp->weight, simplex_arrays<Real>(sw)->work_vec_a,
                                            simplex_arrays<Real>(sw)->work_vec_b, &b.wc),
              1);
    EXPECT_EQ(sw->status, KSM_ITERATION_LIMIT);
    for (int32_t p = 0; p < 3; p++) EXPECT_EQ(b.dp->weight[p], 1.0);

    // The marked variant recomputes only weights at 1e100 and above.
    sw->run.iteration_limit = 1e100;
    sw->status = 1;
    b.dp->weight[0] = 7;
    b.dp->weight[1] = 1e100;
    b.dp->weight[2] = 7;
    EXPECT_EQ(
        dual_se_exact_weights_marked<Real>(sw, 3, b.f(), b.dp->weight, simplex_arrays<Real>(sw)->work_vec_a,
                                             simplex_arrays<Real>(sw)->work_vec_b, &b.wc),
        0);
    std::vector<double> ref = reference_weights_by_var(b);
    EXPECT_EQ(b.dp->weight[0], 7.0);
    EXPECT_NEAR(b.dp->weight[1], ref[size_t(b.head(1))], 1e-12);
    EXPECT_EQ(b.dp->weight[2], 7.0);
    b.teardown();
}

// ---------------------------------------------------------------------------
// Devex.

PRICING_TYPED_SUITE(DualPricingDevex);

TYPED_TEST(DualPricingDevex, MaxRuleAndReferenceFrameworkResets) {
    using Real = TypeParam;
    struct Case {
        const char *name;
        double work, ratio_sum;
        int32_t ratio_count, shrinks;
        bool reset;
    } cases[] = {
        {"update", 0, 0, 0, 0, false},
        {"ratios drift: reset", 0, 20, 2, 0, true},
        {"many shrinks: reset", 0, 0, 0, 10, true},
        {"bookkeeping shrinks first", 100, 8, 4, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(3, {{1, 1, 1}, {1, 0, 1}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(b.install(slack_basis(3, 2)));
        SimplexWork *sw = b.sw;
        sw->pricing.devex_work = c.work;
        sw->pricing.devex_ratio_sum = c.ratio_sum;
        sw->pricing.devex_ratio_count = c.ratio_count;
        sw->pricing.devex_shrinks = c.shrinks;
        Real *w = b.dp->weight;
        w[0] = w[1] = w[2] = 1;
        sw->basis.leave_pos = 0;
        sw->factor.rho_norm2 = 4;
        sw->factor.pivot_from_col = 0.5;
        SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
        col->count = 2;
        col->idx[0] = 1;
        col->val[0] = 0.5;
        col->idx[1] = 2;
        col->val[1] = 0.01;
        dual_devex_update_weights<Real>(sw, &b.wc);
        if (c.reset) {
            EXPECT_EQ(sw->pricing.devex_ratio_sum, 0.0);
            EXPECT_EQ(sw->pricing.devex_ratio_count, 0);
            EXPECT_EQ(sw->pricing.devex_shrinks, 0);
            EXPECT_EQ(sw->pricing.devex_work, 0.0);
            for (int32_t j = 0; j < 5; j++) EXPECT_EQ(sw->pricing.ref_framework[j], j < 2 ? 1 : 0) << j;
            for (int32_t p = 0; p < 3; p++) EXPECT_EQ(w[p], 1.0);
            b.teardown();
            continue;
        }
        // Ratio max(4 / 1, 1 / 4) = 4 joins the (possibly shrunk) sums.
        const bool shrunk = c.work > 90;
        EXPECT_DOUBLE_EQ(sw->pricing.devex_ratio_sum, (shrunk ? c.ratio_sum / 4 : c.ratio_sum) + 4);
        EXPECT_EQ(sw->pricing.devex_ratio_count, (shrunk ? c.ratio_count / 4 : c.ratio_count) + 1);
        EXPECT_EQ(sw->pricing.devex_shrinks, shrunk ? 1 : 0);
        EXPECT_DOUBLE_EQ(sw->pricing.devex_work, (shrunk ? c.work / 4 : c.work) + 2);
        EXPECT_DOUBLE_EQ(w[0], 16.0);  // wr / alpha^2
        EXPECT_DOUBLE_EQ(w[1], 4.0);   // max(1, 0.25 x 4 / 0.25)
        EXPECT_DOUBLE_EQ(w[2], 1.0);   // max(1, 1e-4 x 16)
        b.teardown();
    }
}

// ---------------------------------------------------------------------------
// Recompute: numerical checks of the fresh basic solution.

PRICING_TYPED_SUITE(DualPricingRecompute);

// The ladder raises the Markowitz tolerance from the growth of the basic
// solution over the right-hand side, logs the raise once, and never lowers
// the tolerance; a blown-up solution ends the refresh with 10034.
TYPED_TEST(DualPricingRecompute, GrowthTightensMarkowitzAndBlowUpFails) {
    using Real = TypeParam;
    struct Case {
        const char *name;
        double coupling;  // x_{k} = -coupling x_{k+1}: growth coupling^2
        double tol_before;
        int32_t warm_basis;
        int32_t artificial;  // variables at artificial bounds
        int expect_rc;
        double expect_tol;
        bool expect_warning;
    } cases[] = {
        {"growth 1e22 raises to 0.5", 1e11, 0.0078125, -1, 0, 0, 0.5, true},
        {"growth 1e14 asks for 0.5, already there", 1e7, 0.5, -1, 0, 0, 0.5, false},
        {"growth 2.5e9 raises to 0.25", 5e4, 0.0078125, -1, 0, 0, 0.25, true},
        {"growth 2.5e9 never lowers 0.9", 5e4, 0.9, -1, 0, 0, 0.9, false},
        {"warm start: 1e22 beyond 1e16", 1e11, 0.5, 1, 0, 10034, 0.5, false},
        {"growth 1e120 beyond 1e99", 1e60, 0.5, -1, 0, 10034, 0.5, false},
        // Artificial bounds widen the limits once, whatever their number.
        {"artificial bounds: 9e98 within 2e99", 3e49, 0.5, -1, 3, 0, 0.5, false},
        {"artificial bounds: 3.6e99 beyond 2e99", 6e49, 0.5, -1, 3, 10034, 0.5, false},
        {"warm start, artificial bounds: 2.25e30 beyond 1e30", 1.5e15, 0.5, 1, 3, 10034, 0.5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(3, {{1, 0, 0}, {-c.coupling, 1, 0}, {0, -c.coupling, 1}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_TRUE(b.install({0, 1, 2}));
        sw->lp.rhs[2] = 1;
        sw->factor.markowitz_tol = c.tol_before;
        sw->basis.warm_basis = c.warm_basis;
        sw->pricing.dual_infeas_count = c.artificial;
        int recomputed = 0;
        EXPECT_EQ(b.refresh(&recomputed), c.expect_rc);
        EXPECT_EQ(recomputed, 1);
        EXPECT_EQ(sw->factor.markowitz_tol, c.expect_tol);
        char line[80];
        std::snprintf(line, sizeof line, "Warning: Markowitz tolerance tightened to %g\n", c.expect_tol);
        EXPECT_EQ(count_of(b.log, line), c.expect_warning ? 1 : 0) << b.log;
        if (c.expect_rc == 0) {
            const double growth = c.coupling * c.coupling;
            EXPECT_NEAR(double(b.xb()[b.pos(0)]) / growth, 1.0, 1e-9);
            EXPECT_EQ(sw->pricing.huge_values, growth > 1e20 || c.artificial != 0 ? 1 : 0);
            EXPECT_EQ(sw->factor.numeric_trouble, growth > 1e20 ? 50 : 0);
            // A benign right-hand side later leaves the raised tolerance.
            b.log.clear();
            sw->lp.rhs[2] = 0;
            sw->lp.rhs[0] = 1;
            ASSERT_EQ(b.refresh(&recomputed), 0);
            EXPECT_EQ(sw->factor.markowitz_tol, c.expect_tol);
            EXPECT_EQ(b.log.find("Markowitz"), std::string::npos) << b.log;
        }
        b.teardown();
    }
}

// Under the confirming request 4, infeasibilities that are tiny relative to
// the solution end the run as optimal.
TYPED_TEST(DualPricingRecompute, ConfirmsOptimalityUnderRequest4) {
    using Real = TypeParam;
    struct Case {
        const char *name;
        double markowitz, big_value;
        int32_t status, request;
        double markowitz_after;
    } cases[] = {
        {"Markowitz raised first", 0.1, 1e6, 1, REFACTOR_OPTIMAL, 0.4},
        {"relatively tiny: optimal", 0.5, 1e6, KSM_OPTIMAL, 0, 0.5},
        {"not tiny: continue", 0.5, 1, 1, 0, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(2, {{1, 1}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_TRUE(b.install(slack_basis(2, 1)));
        sw->lp.rhs[0] = -1.1e-6;
        sw->lp.rhs[1] = c.big_value;
        sw->factor.markowitz_tol = c.markowitz;
        sw->factor.refactor_request = REFACTOR_OPTIMAL;
        sw->status = 1;
        int recomputed = 0;
        ASSERT_EQ(b.refresh(&recomputed), 0);
        EXPECT_EQ(sw->status, c.status);
        EXPECT_EQ(sw->factor.refactor_request, c.request);
        EXPECT_DOUBLE_EQ(sw->factor.markowitz_tol, c.markowitz_after);
        if (c.status == KSM_OPTIMAL) {
            EXPECT_EQ(b.dp->infeasible_count, 0);
            EXPECT_EQ(sw->pricing.row_state[0], DUAL_ROW_FEASIBLE);
        }
        b.teardown();
    }
}

// The whole step on a feasible basis: no row leaves, the run is optimal and
// the objective is recomputed from the bounds and the basic values.
PRICING_TYPED_SUITE(DualPricingStep);

TYPED_TEST(DualPricingStep, FeasibleBasisIsOptimalWithObjective) {
    using Real = TypeParam;
    PricingBench<Real> b;
    b.setup(dense_matrix(2, {{1, 2}, {1, 0}}));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SimplexWork *sw = b.sw;
    ASSERT_TRUE(b.install({0, 2 + 1}));  // x0 and s1
    sw->basis.status[1] = NONBASIC_AT_UPPER;              // x1 at its upper bound 3
    sw->lp.ub[1] = 3;
    sw->lp.rhs[0] = 5;  // x0 = 5 - 3 = 2
    sw->lp.rhs[1] = 6;  // s1 = 6 - 2 x 2 = 2
    sw->lp.obj[0] = 2;
    sw->lp.obj[1] = -1;
    sw->lp.obj_con = 0.5;
    sw->run.objective_tracked = 1;
    sw->run.objective = 1.5;
    sw->status = 1;
    ASSERT_EQ(dual_pricing_step<Real>(sw, &b.wc), 0);
    EXPECT_EQ(sw->status, KSM_OPTIMAL);
    EXPECT_DOUBLE_EQ(sw->run.objective, 2 * 2 - 3 + 0.5);
    EXPECT_DOUBLE_EQ(sw->run.obj_bound, 1.5);
    EXPECT_EQ(sw->run.objective_tracked, 1);
    EXPECT_NEAR(sw->run.objective_error_max, 0.0, 1e-15);
    EXPECT_EQ(sw->stats.objective_error.count, 1);
    EXPECT_EQ(sw->pricing.primal_infeas_sum, 0.0);
    EXPECT_EQ(sw->basis.leave_pos, -1);
    b.teardown();
}

// No infeasible row while a variable rests at an artificial bound: with a
// reduced cost pointing past it the problem is dual unbounded, otherwise
// the artificial bound is dropped and the recomputed basis is optimal.
TYPED_TEST(DualPricingStep, ArtificialBoundPhaseEnds) {
    using Real = TypeParam;
    struct Case {
        const char *name;
        double dj;
        int32_t status, x0_status, infeas_count;
    } cases[] = {
        {"ray", 1.0, KSM_UNBOUNDED, -2, 1},
        {"bounds dropped", 0.0, KSM_OPTIMAL, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PricingBench<Real> b;
        b.setup(dense_matrix(2, {{-1, 0}, {1, 1}}));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        SimplexWork *sw = b.sw;
        ASSERT_TRUE(b.install(slack_basis(2, 2)));
        sw->basis.status[0] = NONBASIC_AT_UPPER;  // x0 at its artificial upper bound 1e30
        sw->pricing.dual_infeas_count = 1;
        simplex_arrays<Real>(sw)->dj[0] = c.dj;
        sw->lp.rhs[0] = 1;
        sw->lp.rhs[1] = 1;
        sw->status = 1;
        ASSERT_EQ(dual_pricing_step<Real>(sw, &b.wc), 0);
        EXPECT_EQ(sw->status, c.status);
        EXPECT_EQ(sw->basis.status[0], c.x0_status);
        EXPECT_EQ(sw->pricing.dual_infeas_count, c.infeas_count);
        EXPECT_EQ(sw->run.clean_pass, 0);
        if (c.status == KSM_UNBOUNDED) {
            EXPECT_EQ(sw->pricing.huge_values, 1);
            EXPECT_DOUBLE_EQ(sw->pricing.dual_infeas_sum, 1.0);
        } else {
            EXPECT_EQ(sw->pricing.huge_values, 0);
            EXPECT_DOUBLE_EQ(b.xb()[b.pos(2 + 0)], 1.0);
        }
        b.teardown();
    }
}

// The warm start's push list is served before any pricing.
TYPED_TEST(DualPricingStep, PushListChoosesBasicVariablesWithReducedCost) {
    using Real = TypeParam;
    PricingBench<Real> b;
    b.setup(dense_matrix(2, {{1, 2}, {1, 0}}));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SimplexWork *sw = b.sw;
    ASSERT_TRUE(b.install({0, 2 + 1}));
    int32_t push[] = {2 + 1, 0};
    sw->basis.push_list = push;
    sw->basis.push_count = 2;
    simplex_arrays<Real>(sw)->dj[0] = 0.5;
    EXPECT_EQ(b.choose(), b.pos(0));
    simplex_arrays<Real>(sw)->dj[0] = 0;
    EXPECT_EQ(b.choose(), -1);
    EXPECT_EQ(sw->basis.push_count, 1);
    simplex_arrays<Real>(sw)->dj[2 + 1] = 0;
    EXPECT_EQ(b.choose(), -1);
    EXPECT_EQ(sw->basis.push_count, -1);
    EXPECT_EQ(sw->factor.refactor_request, REFACTOR_CHEAPER);
    sw->basis.push_list = nullptr;
    b.teardown();
}

// ---------------------------------------------------------------------------
// Equal work in both builds.

// Work of a pricing refresh with exact steepest-edge weights, a leaving-row
// choice and the steepest-edge and devex updates of one pivot, on the same
// basis in the given build.
template <typename Real>
double pricing_work(int32_t mode) {
    const int32_t m = 8, n = 12;
    PricingBench<Real> b;
    b.setup(test_random_matrix(m, n, 4, 17));
    if (::testing::Test::HasFatalFailure()) return -1;
    SimplexWork *sw = b.sw;
    // The first nonsingular basis of a fixed sequence: the same in both builds.
    std::vector<int32_t> basis = {0, 1, 2, 3, n + 4, n + 5, n + 6, n + 7};
    std::mt19937 rng(5);
    for (int tries = 0; !b.install(basis); tries++) {
        if (tries == 50) {
            b.teardown();
            return -1;
        }
        for (int32_t p = 0; p < 4; p++) basis[size_t(p)] = int32_t(rng() % uint32_t(n));
    }
    for (int32_t i = 0; i < m; i++) sw->lp.rhs[i] = (i % 3 == 0 ? -1.0 : 1.0) * (1 + i);
    b.dp->mode = mode;
    sw->factor.refactor_request = REFACTOR_FIRST;
    b.f()->fresh = 0;
    const double before = b.wc.work;
    int recomputed = 0;
    EXPECT_EQ(b.refresh(&recomputed), 0);
    const int32_t r = b.choose();
    EXPECT_GE(r, 0);
    // One pivot's weight updates on a made-up column.
    SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
    SparseVectorT<Real> *upd = simplex_arrays<Real>(sw)->work_vec_a;
    col->count = 0;
    for (int32_t p = 0; p < m; p++) {
        if (p == r) continue;
        col->idx[col->count] = p;
        col->val[col->count] = Real(0.25 * (p + 1));
        upd->val[col->count] = Real(0.5);
        col->count++;
    }
    upd->count = col->count;
    dual_se_update_weights<Real>(Real(2), r, col, upd, b.dp->weight, Real(3), &b.wc);
    sw->basis.leave_pos = r;
    sw->factor.rho_norm2 = 3;
    sw->factor.pivot_from_col = 2;
    dual_devex_update_weights<Real>(sw, &b.wc);
    const double work = b.wc.work - before;
    b.teardown();
    return work;
}

TEST(DualPricingWork, BothBuildsChargeTheSame) {
    for (int32_t mode : {DUAL_PRICING_FULL, DUAL_PRICING_PARTIAL}) {
        SCOPED_TRACE(mode == DUAL_PRICING_FULL ? "threshold list" : "sorted list");
        const double w_double = pricing_work<double>(mode);
        const double w_extended = pricing_work<long double>(mode);
        EXPECT_GT(w_double, 0.0);
        EXPECT_EQ(w_double, w_extended);
    }
}

// ---------------------------------------------------------------------------
// Pivot row through the row-wise copy.

PRICING_TYPED_SUITE(PivotRowByRows);

TYPED_TEST(PivotRowByRows, EqualsDenseProduct) {
    using Real = TypeParam;
    const int32_t m = 7, n = 10;
    PricingBench<Real> b;
    b.setup(test_random_matrix(m, n, 4, 3));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SimplexWork *sw = b.sw;
    const TestMatrix &a = b.a;
    // Row-wise copy.
    std::vector<int64_t> rs(static_cast<size_t>(m));
    std::vector<int32_t> rl(size_t(m), 0), rc(a.rows.size());
    std::vector<double> rv(a.rows.size());
    for (int32_t i : a.rows) rl[size_t(i)]++;
    for (int32_t i = 0, at = 0; i < m; at += rl[size_t(i)], i++) rs[size_t(i)] = at;
    std::vector<int64_t> fill = rs;
    for (int32_t j = 0; j < n; j++) {
        for (int64_t e = a.start[size_t(j)]; e < a.start[size_t(j) + 1]; e++) {
            const int64_t at = fill[size_t(a.rows[size_t(e)])]++;
            rc[size_t(at)] = j;
            rv[size_t(at)] = a.vals[size_t(e)];
        }
    }
    std::vector<double> rho_dense = {0.5, 0, -2, 0, 1e-14, 0, 3};
    std::vector<double> expect(size_t(n + m), 0.0);
    for (int32_t j = 0; j < n; j++)
        for (int64_t e = a.start[size_t(j)]; e < a.start[size_t(j) + 1]; e++)
            expect[size_t(j)] += rho_dense[size_t(a.rows[size_t(e)])] * a.vals[size_t(e)];
    for (int32_t i = 0; i < m; i++) expect[size_t(n + i)] = rho_dense[size_t(i)];

    std::vector<int32_t> in_idx(static_cast<size_t>(m)), out_idx(size_t(n + m));
    std::vector<Real> in_val(static_cast<size_t>(m)), out_val(size_t(n + m), Real(7));
    SparseVectorT<Real> rho{0, in_idx.data(), in_val.data()};
    SparseVectorT<Real> out{0, out_idx.data(), out_val.data()};
    for (int32_t i = 0; i < m; i++) {
        if (rho_dense[size_t(i)] == 0) continue;
        in_idx[size_t(rho.count)] = i;
        in_val[size_t(rho.count)] = rho_dense[size_t(i)];
        rho.count++;
    }
    double est = 0;

    // Sparse in, sparse out: entries above the tolerance, then the slacks.
    pivot_row_by_rows<Real>(1e-12, 0, sw, rs.data(), rl.data(), rc.data(), rv.data(), &rho, &out,
                              &est);
    EXPECT_GT(est, 0.0);
    std::vector<double> got(size_t(n + m), 0.0);
    for (int32_t k = 0; k < out.count; k++) {
        EXPECT_EQ(got[size_t(out_idx[size_t(k)])], 0.0) << "column listed twice";
        got[size_t(out_idx[size_t(k)])] = out_val[size_t(k)];
        if (out_idx[size_t(k)] < n) {
            EXPECT_GT(std::fabs(out_val[size_t(k)]), 1e-12);
        }
    }
    for (int32_t j = 0; j < n + m; j++) {
        if (j < n && std::fabs(expect[size_t(j)]) <= 1e-12) continue;
        EXPECT_NEAR(got[size_t(j)], expect[size_t(j)], 1e-12) << j;
    }
    for (int32_t j = 0; j < n + m; j++) EXPECT_EQ(sw->marks[j], 0);

    // Sparse in, dense out (cleared first).
    out.count = 0;
    pivot_row_by_rows<Real>(1e-12, 1, sw, rs.data(), rl.data(), rc.data(), rv.data(), &rho, &out,
                              nullptr);
    EXPECT_EQ(out.count, -1);
    for (int32_t j = 0; j < n + m; j++)
        EXPECT_NEAR(out_val[size_t(j)], expect[size_t(j)], 1e-12) << j;

    // Dense in: rows with |rho_i| at or below the tolerance are skipped,
    // their slacks still get rho_i.
    std::copy(rho_dense.begin(), rho_dense.end(), in_val.begin());
    rho.count = -1;
    out.count = 0;
    pivot_row_by_rows<Real>(1e-13, 1, sw, rs.data(), rl.data(), rc.data(), rv.data(), &rho, &out,
                              nullptr);
    for (int32_t j = 0; j < n; j++) {
        double skip = 0;
        for (int64_t e = a.start[size_t(j)]; e < a.start[size_t(j) + 1]; e++)
            if (a.rows[size_t(e)] == 4) skip = 1e-14 * a.vals[size_t(e)];
        EXPECT_NEAR(out_val[size_t(j)], expect[size_t(j)] - skip, 1e-12) << j;
    }
    EXPECT_EQ(out_val[size_t(n + 4)], 1e-14);
    b.teardown();
}

}  // namespace
