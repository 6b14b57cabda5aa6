// Knapsack cuts: the cuts of hand-made rows at fractional points, the rows
// that give none, the separator over the tight rows of a search's model
// with its local and global cuts, and the validity of every cut over every
// integer point of small random models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cuts/knapsack_cuts.h"
#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "random_mip.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

struct Cut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs = 0.0;
};

// The scratch of knapsack_cut_from_row over n columns.
struct Scratch {
    explicit Scratch(int32_t n)
        : row_cols(n), position(n, 0), weights(n), complement(n), cut_cols(n), row_coefs(n),
          cut_coefs(n), distance(n), out_coefs(n) {
        w.row_cols = row_cols.data();
        w.row_coefs = row_coefs.data();
        w.cut_coefs = cut_coefs.data();
        w.position = position.data();
        w.weights = weights.data();
        w.complement = complement.data();
        w.distance = distance.data();
    }
    std::vector<int32_t> row_cols, position, weights, complement, cut_cols;
    std::vector<double> row_coefs, cut_coefs, distance, out_coefs;
    KnapsackWorkArrays w;
};

double activity(const Cut &c, const std::vector<double> &x) {
    double s = 0.0;
    for (size_t k = 0; k < c.ind.size(); k++) s += c.val[k] * x[c.ind[k]];
    return s;
}

// Every integer point of the box [lb, ub] of the integer columns (the
// continuous ones at the value given in fixed), in turn.
template <class F>
void for_each_integer_point(const std::vector<double> &lb, const std::vector<double> &ub,
                            const std::string &types, const std::vector<double> &fixed, F f) {
    const size_t n = lb.size();
    std::vector<double> x(n);
    for (size_t j = 0; j < n; j++) x[j] = types[j] == 'C' ? fixed[j] : lb[j];
    for (;;) {
        f(x);
        size_t j = 0;
        while (j < n && (types[j] == 'C' || x[j] >= ub[j])) {
            if (types[j] != 'C') x[j] = lb[j];
            j++;
        }
        if (j == n) return;
        x[j] += 1.0;
    }
}

double row_activity(const TestRow &r, const std::vector<double> &x) {
    double s = 0.0;
    for (size_t k = 0; k < r.ind.size(); k++) s += r.val[k] * x[r.ind[k]];
    return s;
}

bool row_holds(const TestRow &r, const std::vector<double> &x) {
    const double a = row_activity(r, x);
    if (r.sense == '<') return a <= r.rhs + 1e-9;
    if (r.sense == '>') return a >= r.rhs - 1e-9;
    return std::fabs(a - r.rhs) <= 1e-9;
}

class KnapsackCuts : public QuietEnvTest {
  protected:
    void TearDown() override {
        nodes_.clear();
        if (search != nullptr) search->root.root_node = nullptr;
        mip_free_search(env, &search);
        QuietEnvTest::TearDown();
    }
    // A search over the model m made through the interface, without its
    // root processing.
    void build(const TestMip &m) {
        mip = m;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
        n = static_cast<int32_t>(m.obj.size());
    }
    // A node with a buffer at the given depth; depth 0 is the search's
    // root node.
    MipNode *node(int32_t depth) {
        nodes_.push_back(std::make_unique<HandNode>(search->header.env, search,
                                                    10.0 + nodes_.size(), true));
        MipNode *nd = nodes_.back()->get();
        nd->record->depth = depth;
        if (depth == 0) search->root.root_node = nd;
        return nd;
    }
    // The point x over the columns with its row slacks rhs - activity.
    std::vector<double> point(const std::vector<double> &x) {
        std::vector<double> p = x;
        for (const TestRow &r : mip.rows) p.push_back(r.rhs - row_activity(r, x));
        return p;
    }
    // The cut of one row sum val x <= rhs over the search's bounds.
    Cut row_cut(const std::vector<int32_t> &ind, const std::vector<double> &val, double rhs,
                const std::vector<double> &x, const int32_t *best_lower = nullptr,
                const int32_t *best_upper = nullptr) {
        Scratch s(n);
        Cut c;
        const std::vector<double> p = point(x);
        const KnapsackPoint at{p.data(),  mip_domain_lb(search),    mip_domain_ub(search),
                               mip_working_types(search), best_lower, best_upper};
        RowCutOut out{s.cut_cols.data(), s.out_coefs.data(), -1};
        knapsack_cut_from_row(search, &at, int32_t(ind.size()), rhs, ind.data(), val.data(), &s.w,
                              &out, &work);
        const int32_t len = out.count;
        c.rhs = out.rhs;
        for (int32_t k = 0; k < len; k++) {
            c.ind.push_back(s.cut_cols[k]);
            c.val.push_back(s.out_coefs[k]);
        }
        return c;
    }
    // The cuts held by the node's buffer, with where each holds.
    std::vector<Cut> held(MipNode *nd, std::vector<double> *valid_node = nullptr) {
        std::vector<Cut> out;
        const CutPool &pool = nd->record->deferred->cuts;
        for (int32_t k = 0; k < pool.list.count; k++) {
            const PoolCut *pc = pool.list.cuts[k];
            Cut c;
            c.ind.assign(pc->ind.data(), pc->ind.data() + pc->len);
            c.val.assign(pc->val.data(), pc->val.data() + pc->len);
            c.rhs = pc->rhs;
            EXPECT_EQ(pc->type, CUT_KNAPSACK);
            EXPECT_EQ(pc->sense, '<');
            if (valid_node != nullptr) valid_node->push_back(pc->valid_node);
            out.push_back(c);
        }
        return out;
    }
    // The cut as a map from column to coefficient, scaled so that the
    // right-hand side reads rhs.
    static std::vector<double> dense(const Cut &c, int32_t n) {
        std::vector<double> d(n, 0.0);
        for (size_t k = 0; k < c.ind.size(); k++) d[c.ind[k]] = c.val[k];
        return d;
    }

    TestMip mip;
    MipSearch *search = nullptr;
    int32_t n = 0;
    WorkCounter work{};
    std::vector<std::unique_ptr<HandNode>> nodes_;
};

// Binaries x0 .. x(count-1) with objective -1, in one row.
TestMip binary_row_mip(const std::vector<double> &val, char sense, double rhs,
                       const std::string &types = "") {
    TestMip m;
    const size_t n = val.size();
    m.obj.assign(n, -1.0);
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.types.assign(n, 'B');
    for (size_t j = 0; j < types.size() && j < n; j++) m.types[j] = types[j];
    TestRow r;
    for (size_t j = 0; j < n; j++) {
        r.ind.push_back(int(j));
        r.val.push_back(val[j]);
    }
    r.sense = sense;
    r.rhs = rhs;
    m.rows = {r};
    return m;
}

// Rows with known cuts at fractional points where they are tight.
TEST_F(KnapsackCuts, HandMadeRowsGiveTheirKnownCut) {
    struct Case {
        const char *name;
        std::vector<double> val;
        double rhs;
        std::vector<double> x;
        std::vector<double> cut;  // coefficients per column; empty: no cut
        double cut_rhs;
    };
    const Case cases[] = {
        // Weights 2, 2, 3, capacity 5: any two fit, three do not.
        {"halves on every item", {2, 2, 3}, 5, {1, 0.5, 2.0 / 3}, {0.5, 0.5, 0.5}, 1.0},
        // Weights 1, 2, 2, 4, capacity 5: the half sweep gives 1/2 to the
        // two items of weight 2 and keeps 1 on the item of weight 4.
        {"halves below a big item", {2, 2, 4, 1}, 5, {0.75, 0.75, 0.5, 0}, {0.5, 0.5, 1, 0},
         1.0},
        // Complemented: 2 x0 + 2 x1 + 3 x2 >= 2 read as a <= row; the cut
        // is x0 + x1 + x2 >= 1.
        {"complemented columns", {-2, -2, -3}, -2, {0, 0.5, 1.0 / 3}, {-0.5, -0.5, -0.5}, -0.5},
        // Weights 3, 3, 3 (all big) and 1: the best pattern is the start
        // pattern, which gives no cut.
        {"only big items", {3, 3, 3, 1}, 5, {0.5, 0.5, 0.5, 0.5}, {}, 0.0},
        // Capacity exactly 2.5 and above 1000.
        {"capacity 2.5", {1, 1, 2}, 2.5, {0.5, 0.5, 0.75}, {}, 0.0},
        {"capacity above 1000", {300, 300, 500, 1}, 1001, {1, 0.5, 1, 0.5}, {}, 0.0},
        // The point does not violate the cut of the row by more than 0.01.
        {"satisfied point", {2, 2, 3}, 5, {1, 0.5, 0.0}, {}, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(binary_row_mip(c.val, '<', c.rhs)));
        std::vector<int32_t> ind;
        for (int32_t j = 0; j < n; j++) ind.push_back(j);
        const Cut cut = row_cut(ind, c.val, c.rhs, c.x);
        if (c.cut.empty()) {
            EXPECT_TRUE(cut.ind.empty());
        } else {
            ASSERT_FALSE(cut.ind.empty());
            const std::vector<double> d = dense(cut, n);
            for (int32_t j = 0; j < n; j++) EXPECT_NEAR(d[j], c.cut[j], 1e-12) << "column " << j;
            EXPECT_NEAR(cut.rhs, c.cut_rhs, 1e-12);
            EXPECT_GT(activity(cut, c.x), cut.rhs + 0.01);
        }
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Continuous and integer columns that the relaxation cannot take: a
// continuous column without a usable bound, an integer column with a far
// bound on the side it is complemented to.  A continuous column at or
// above a usable lower bound takes that bound, and the row gives the cut
// of weights 2, 2, 3 and capacity 5.
TEST_F(KnapsackCuts, ColumnsWithoutUsableBoundsGiveNoCut) {
    struct Case {
        const char *name;
        char type;
        double lb, ub, coef, rhs;
        size_t cut_len;
    };
    const Case cases[] = {
        {"continuous, lower bound -1e11", 'C', -1e11, 10, 1, 5, 0},
        {"continuous at its lower bound 0", 'C', 0, 10, 1, 5, 3},
        {"continuous above its lower bound -5", 'C', -5, 10, 1, 0, 3},
        {"integer, negative coefficient, upper bound 2e4", 'I', 0, 2e4, -1, 5, 0},
        {"integer, positive coefficient, lower bound -2e4", 'I', -2e4, 0, 1, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m = binary_row_mip({2, 2, 3, c.coef}, '<', c.rhs);
        m.types[3] = c.type;
        m.lb[3] = c.lb;
        m.ub[3] = c.ub;
        ASSERT_NO_FATAL_FAILURE(build(m));
        const Cut cut = row_cut({0, 1, 2, 3}, {2, 2, 3, c.coef}, c.rhs, {1, 0.5, 2.0 / 3, 0.0});
        EXPECT_EQ(cut.ind.size(), c.cut_len);
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A continuous column with a variable upper bound y <= 6 x2 in a row with
// a negative coefficient: 2 x0 + 2 x1 - 0.5 y <= 2 becomes 2 x0 + 2 x1 -
// 3 x2 <= 2, and its knapsack (x2 complemented) gives x0 + x1 - x2 <= 1.
// (Implied integers are off, so that y stays continuous.)
TEST_F(KnapsackCuts, AVariableBoundReplacesAContinuousColumn) {
    TestMip m;
    m.obj = {-1, -1, 0, 0};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 6};
    m.types = {'B', 'B', 'B', 'C'};
    m.rows = {{{0, 1, 3}, {2, 2, -0.5}, '<', 2}, {{3, 2}, {0.7, -4.2}, '<', 0}};
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_IMPLIEDINT", 0), 0);
    ASSERT_NO_FATAL_FAILURE(build(m));
    ImplicationStore *store = search->parts.implications->store;
    // x2 = 0 forces y <= 0.
    ASSERT_EQ(implication_store_add(store, 2, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(mip_working_types(search)[3], 'C');
    const std::vector<double> x = {1, 0.5, 1.0 / 3, 2};
    const std::vector<double> p = point(x);
    const int32_t total = n + int32_t(m.rows.size());
    std::vector<int32_t> lower(total, -1), upper(total, -1);
    int32_t *const best[2] = {lower.data(), upper.data()};
    ASSERT_EQ(best_variable_bounds_at_point(store, p.data(), best, 0, &work), 0);
    ASSERT_GE(upper[3], 0);
    const Cut cut = row_cut({0, 1, 3}, {2, 2, -0.5}, 2, x, lower.data(), upper.data());
    ASSERT_EQ(cut.ind.size(), 3u);
    const std::vector<double> d = dense(cut, n);
    EXPECT_NEAR(d[0], 0.5, 1e-12);
    EXPECT_NEAR(d[1], 0.5, 1e-12);
    EXPECT_NEAR(d[2], -0.5, 1e-12);
    EXPECT_EQ(d[3], 0.0);
    EXPECT_NEAR(cut.rhs, 0.5, 1e-12);
    // Without the variable bound y takes its bound 6 and the row gives
    // 2 x0 + 2 x1 <= 5, whose weights have the common divisor 2.
    EXPECT_TRUE(row_cut({0, 1, 3}, {2, 2, -0.5}, 2, x).ind.empty());
}

// The dense-row entry: the same cut as the row entry, a row of more than
// 5000 entries none and no work charged.
TEST_F(KnapsackCuts, TheDenseRowEntryReadsTheRowThroughItsColumns) {
    ASSERT_NO_FATAL_FAILURE(build(binary_row_mip({2, 2, 4, 1}, '<', 5)));
    const std::vector<double> x = {0.75, 0.75, 0.5, 0};
    const std::vector<double> p = point(x);
    const Cut direct = row_cut({0, 1, 2, 3}, {2, 2, 4, 1}, 5, x);
    Scratch s(n);
    // Column order reversed, coefficients by column.
    const std::vector<int32_t> cols = {3, 2, 1, 0};
    const std::vector<double> by_column = {2, 2, 4, 1};
    const KnapsackPoint at{p.data(), mip_domain_lb(search), mip_domain_ub(search),
                           mip_working_types(search)};
    RowCutOut out{s.cut_cols.data(), s.out_coefs.data(), -1};
    knapsack_cut_from_dense_row(search, nullptr, &at, 4, 5.0, cols.data(), by_column.data(), &s.w,
                                &out, &work);
    int32_t len = out.count;
    const double rhs = out.rhs;
    ASSERT_EQ(size_t(len), direct.ind.size());
    Cut dense_cut;
    dense_cut.ind.assign(s.cut_cols.begin(), s.cut_cols.begin() + len);
    dense_cut.val.assign(s.out_coefs.begin(), s.out_coefs.begin() + len);
    EXPECT_EQ(dense(dense_cut, n), dense(direct, n));
    EXPECT_EQ(rhs, direct.rhs);
    EXPECT_GT(timer_elapsed(&search->timing.timers.cut[CUT_KNAPSACK], &work), 0.0);
    // 5001 entries: nothing read, nothing charged.
    const double before = work.work;
    out.count = -1;
    knapsack_cut_from_dense_row(search, nullptr, &at, 5001, 5.0, nullptr, nullptr, &s.w, &out,
                                &work);
    len = out.count;
    EXPECT_EQ(len, 0);
    EXPECT_EQ(work.work, before);
}

// The separator: tight rows only, no row whose coefficients share one
// magnitude, a '>' row read as its negation.
TEST_F(KnapsackCuts, TheSeparatorCutsTightRowsOfTheModel) {
    TestMip m;
    m.obj.assign(9, -1.0);
    m.lb.assign(9, 0.0);
    m.ub.assign(9, 1.0);
    m.types.assign(9, 'B');
    m.rows = {
        {{0, 1, 2}, {2, 2, 3}, '<', 5},        // tight: a cut
        {{0, 1, 2}, {2, 2, 3}, '<', 6},        // not tight at the point
        {{3, 4, 5}, {1, 1, 1}, '<', 2.6},      // tight, but one magnitude: never used
        {{6, 7, 8}, {-2, -2, -3}, '>', -5},    // tight, as 2 x6 + 2 x7 + 3 x8 <= 5
    };
    ASSERT_NO_FATAL_FAILURE(build(m));
    const std::vector<double> x = {1, 0.5, 2.0 / 3, 1, 0.9, 0.7, 1, 0.5, 2.0 / 3};
    const std::vector<double> p = point(x);
    MipNode *root = node(0);
    int32_t found = 0;
    ASSERT_EQ(separate_knapsack_cuts(root, search, nullptr, nullptr, p.data(), &found, &work), 0);
    std::vector<double> where;
    const std::vector<Cut> cuts = held(root, &where);
    ASSERT_EQ(size_t(found), cuts.size());
    ASSERT_EQ(cuts.size(), 2u);
    std::vector<double> d0 = dense(cuts[0], n), d1 = dense(cuts[1], n);
    if (d0[0] == 0.0) std::swap(d0, d1);
    EXPECT_EQ(d0, (std::vector<double>{0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d1, (std::vector<double>{0, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5}));
    for (size_t k = 0; k < cuts.size(); k++) {
        EXPECT_EQ(where[k], -1.0);
        EXPECT_NEAR(cuts[k].rhs, 1.0, 1e-12);
    }
    // The row of one magnitude alone would give x3 + x4 + x5 <= 2.
    const Cut alone = row_cut({3, 4, 5}, {1, 1, 1}, 2.6, x);
    EXPECT_EQ(alone.ind.size(), 3u);
}

// Local and global cuts: the cut of a row whose column is fixed by the
// node's bounds at depth 2 holds in the node's subtree only; the same row
// at depth 2 under the global bounds, or at the root, gives a global cut.
TEST_F(KnapsackCuts, ACutFromANodeBoundIsLocalBelowTheRoot) {
    // 2 x0 + 2 x1 + 3 x2 + 4 x3 <= 9 with x3 fixed to 1 reads as the row
    // of weights 2, 2, 3 with capacity 5.
    TestMip m = binary_row_mip({2, 2, 3, 4}, '<', 9);
    ASSERT_NO_FATAL_FAILURE(build(m));
    const std::vector<double> x = {1, 0.5, 2.0 / 3, 1};
    const std::vector<double> p = point(x);
    struct Case {
        const char *name;
        int32_t depth;
        bool fix_at_node;
        bool local;
    };
    const Case cases[] = {
        {"node bound at depth 2", 2, true, true},
        {"node bound at the root", 0, true, false},
        {"global bounds at depth 2", 2, false, false},
    };
    double *lb = mip_domain_lb(search);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MipNode *nd = node(c.depth);
        if (c.fix_at_node) lb[3] = 1.0;
        int32_t found = 0;
        ASSERT_EQ(separate_knapsack_cuts(nd, search, nullptr, nullptr, p.data(), &found, &work),
                  0);
        lb[3] = 0.0;
        std::vector<double> where;
        const std::vector<Cut> cuts = held(nd, &where);
        ASSERT_EQ(found, 1);
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(where[0], c.local ? nd->number : -1.0);
        EXPECT_GT(activity(cuts[0], x), cuts[0].rhs + 0.01);
        if (c.fix_at_node) {
            // The cut x0 + x1 + x2 <= 2 of the fixed row is not valid for the
            // whole tree: with x3 = 0 all three fit.
            const std::vector<double> d = dense(cuts[0], n);
            EXPECT_GT(d[0] + d[1] + d[2], cuts[0].rhs + 1e-9);
        }
        search->root.root_node = nullptr;
    }
}

// Every cut of small random models holds at every integer point that
// satisfies its source row, and at every integer point of the model; the
// separator's cuts the same.  Binaries and small general integers, some
// with a negative lower bound, coefficients of both signs.
TEST_F(KnapsackCuts, EveryIntegerPointOfRandomModelsSatisfiesEveryCut) {
    int total_cuts = 0;
    bool thirds_or_quarters = false;  // some cut has a coefficient of 1/3, 2/3, 1/4 or 3/4
    for (uint64_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Lcg rng{seed * 7919u};
        TestMip m;
        const int cols = rng.range(6, 9);
        for (int j = 0; j < cols; j++) {
            m.obj.push_back(-1.0 - rng.range(0, 3));
            const int kind = rng.range(0, 5);
            m.types.push_back(kind <= 3 ? 'B' : 'I');
            m.lb.push_back(kind == 5 ? -1.0 : 0.0);
            m.ub.push_back(kind <= 3 ? 1.0 : 2.0 + (seed % 2));
        }
        const int rows = rng.range(2, 4);
        for (int i = 0; i < rows; i++) {
            TestRow r;
            double maxact = 0.0;
            for (int j = 0; j < cols; j++) {
                if (rng.range(0, 3) == 0) continue;
                // Odd seeds draw wider weights, which make room for the
                // patterns with 1/3 and 1/4.
                const int a = seed % 2 == 1 ? rng.range(-6, 24) : rng.range(-4, 9);
                if (a == 0) continue;
                r.ind.push_back(j);
                r.val.push_back(a);
                maxact += a > 0 ? a * m.ub[j] : a * m.lb[j];
            }
            const int s = rng.range(0, 5);
            r.sense = s == 0 ? '>' : '<';
            r.rhs = std::floor(maxact * (0.3 + 0.1 * rng.range(0, 4)));
            if (r.sense == '>') {
                for (double &v : r.val) v = -v;
                r.rhs = -r.rhs;
            }
            m.rows.push_back(r);
        }
        ASSERT_NO_FATAL_FAILURE(build(m));
        const std::string types(m.types.begin(), m.types.end());
        const std::vector<double> none(cols, 0.0);
        // Integer points of the model.
        std::vector<std::vector<double>> feasible;
        for_each_integer_point(m.lb, m.ub, types, none, [&](const std::vector<double> &pt) {
            bool ok = true;
            for (const TestRow &r : m.rows) ok = ok && row_holds(r, pt);
            if (ok) feasible.push_back(pt);
        });
        for (int trial = 0; trial < 40; trial++) {
            std::vector<double> x(cols);
            for (int j = 0; j < cols; j++)
                x[j] = m.lb[j] + (m.ub[j] - m.lb[j]) * rng.range(0, 8) / 8.0;
            for (const TestRow &r : m.rows) {
                // The row as sum <= rhs.
                const double f = r.sense == '>' ? -1.0 : 1.0;
                std::vector<double> val;
                for (double v : r.val) val.push_back(f * v);
                const Cut cut = row_cut(r.ind, val, f * r.rhs, x);
                if (cut.ind.empty()) continue;
                total_cuts++;
                EXPECT_GT(activity(cut, x), cut.rhs + 0.01);
                for (double v : cut.val) {
                    const double a = std::fabs(v);
                    for (double q : {1.0 / 3, 2.0 / 3, 0.25, 0.75})
                        thirds_or_quarters = thirds_or_quarters || std::fabs(a - q) < 1e-12;
                }
                for_each_integer_point(m.lb, m.ub, types, none, [&](const std::vector<double> &pt) {
                    if (!row_holds(r, pt)) return;
                    ASSERT_LE(activity(cut, pt), cut.rhs + 1e-9) << "trial " << trial;
                });
            }
            // The separator with every row tight at the point.
            std::vector<double> p = x;
            p.resize(cols + m.rows.size(), 0.0);
            MipNode *nd = node(1);
            int32_t found = 0;
            ASSERT_EQ(separate_knapsack_cuts(nd, search, nullptr, nullptr, p.data(), &found, &work),
                      0);
            const std::vector<Cut> cuts = held(nd);
            EXPECT_EQ(size_t(found), cuts.size());
            for (const Cut &cut : cuts)
                for (const std::vector<double> &pt : feasible)
                    ASSERT_LE(activity(cut, pt), cut.rhs + 1e-9) << "trial " << trial;
        }
        nodes_.clear();
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
    // The models are drawn so that cuts exist.
    EXPECT_GT(total_cuts, 0);
    EXPECT_TRUE(thirds_or_quarters);
}

// The sweeps with 1/3 and 1/4 run for knapsacks of at most 100 items: the
// row of weights 2, 2, 3, 4 and capacity 9 gets its cut (x0 + x1 + x2) / 4
// + x3 / 2 <= 1 from the sweep with 1/4; padded with items of weight 1
// (at 0 at the point, so no pattern values them) to 100 items it keeps it,
// to 101 items only the half sweep runs and no cut is found.
TEST_F(KnapsackCuts, OnlyTheHalfSweepRunsForMoreThanAHundredItems) {
    for (int items : {4, 100, 101}) {
        SCOPED_TRACE(items);
        std::vector<double> val = {2, 2, 3, 4};
        val.resize(items, 1.0);
        ASSERT_NO_FATAL_FAILURE(build(binary_row_mip(val, '<', 9)));
        std::vector<double> x = {1, 0.5, 2.0 / 3, 1};
        x.resize(items, 0.0);
        std::vector<int32_t> ind;
        for (int32_t j = 0; j < n; j++) ind.push_back(j);
        const Cut cut = row_cut(ind, val, 9, x);
        if (items <= 100) {
            ASSERT_EQ(cut.ind.size(), 4u);
            const std::vector<double> d = dense(cut, n);
            EXPECT_EQ(d[0], 0.25);
            EXPECT_EQ(d[1], 0.25);
            EXPECT_EQ(d[2], 0.25);
            EXPECT_EQ(d[3], 0.5);
            EXPECT_EQ(cut.rhs, 1.0);
        } else {
            EXPECT_TRUE(cut.ind.empty());
        }
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Equal inputs give equal cuts.
TEST_F(KnapsackCuts, RepeatedSeparationGivesTheSameCuts) {
    TestMip m = binary_row_mip({2, 2, 3, 4, 0, 0, 0}, '<', 9);
    m.rows.push_back({{4, 5, 6}, {2, 2, 3}, '<', 5});
    ASSERT_NO_FATAL_FAILURE(build(m));
    const std::vector<double> x = {1, 0.5, 2.0 / 3, 1, 1, 0.5, 2.0 / 3};
    std::vector<double> p = point(x);
    std::vector<std::vector<double>> first;
    for (int run = 0; run < 2; run++) {
        MipNode *nd = node(0);
        WorkCounter w{};
        int32_t found = 0;
        ASSERT_EQ(separate_knapsack_cuts(nd, search, nullptr, nullptr, p.data(), &found, &w), 0);
        std::vector<std::vector<double>> got;
        for (const Cut &c : held(nd)) {
            got.push_back(dense(c, n));
            got.back().push_back(c.rhs);
        }
        EXPECT_FALSE(got.empty());
        if (run == 0)
            first = got;
        else
            EXPECT_EQ(got, first);
        search->root.root_node = nullptr;
    }
}

}  // namespace
