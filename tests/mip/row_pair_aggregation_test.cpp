// Row pairs combined when a search is made: hand-made pairs and the rows
// they give (cancelled parts, multipliers, equations, small coefficients,
// the strengthening), the pairs the pass forms or refuses under
// KEST_PAR_CANCEL and NumericFocus (seen through the bounds their rows
// fix), and small random models on which every bound, clique and combined
// row keeps every integer point of the model (complete enumeration).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/row_pair_aggregation.h"
#include "mip/search/mip_search.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "random_mip.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {


// Integer parameters of the model's environment for one search.
struct IntParam {
    const char *name;
    int value;
};

class RowPairTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        mip_free_search(model != nullptr ? model->env : nullptr, &search_);
        QuietEnvTest::TearDown();
    }

    // The model of m with the parameters set and a search over it (the
    // pass runs while the search is made).
    void make(const TestMip &m, const std::vector<IntParam> &params = {}) {
        mip_ = m;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        for (const IntParam &p : params)
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), p.name, p.value), 0) << p.name;
        ASSERT_EQ(create_search_over_copy(model, &work_, &search_), 0);
    }

    double lower(int j) { return mip_domain_lb(search_)[j]; }
    double upper(int j) { return mip_domain_ub(search_)[j]; }

    struct Formed {
        std::map<int32_t, double> entries;
        double rhs = 0.0;
        int changed = 0;
    };
    // The row mult_a * row_a + mult_b * row_b.
    Formed form(double mult_a, int32_t row_a, double mult_b, int32_t row_b) {
        const int32_t n = model->data->num_vars;
        std::vector<int32_t> ind(static_cast<size_t>(n));
        std::vector<double> val(static_cast<size_t>(n));
        std::vector<double> dense(static_cast<size_t>(n), 0.0);
        int32_t len = -1;
        Formed f;
        const RowPair pair{mult_a, row_a, mult_b, row_b};
        EXPECT_EQ(aggregate_row_pair_form(search_, &pair, ind.data(), val.data(), dense.data(),
                                          &len, &f.rhs, &f.changed, &work_),
                  0);
        for (int32_t k = 0; k < len; k++) f.entries[ind[size_t(k)]] += val[size_t(k)];
        for (double d : dense) EXPECT_EQ(d, 0.0);
        return f;
    }

    TestMip mip_;
    MipSearch *search_ = nullptr;
    WorkCounter work_{};
};

// x, y continuous in [0, 10] (columns 0, 1), b1, b2 binary (2, 3) and
// further columns as given; the rows as given.
TestMip pair_model(const std::vector<TestRow> &rows, int extra_cols = 0, double extra_ub = 4) {
    TestMip m;
    m.obj = {0, 0, 0, 0};
    m.lb = {0, 0, 0, 0};
    m.ub = {10, 10, 1, 1};
    m.types = {'C', 'C', 'B', 'B'};
    for (int k = 0; k < extra_cols; k++) {
        m.obj.push_back(0);
        m.lb.push_back(0);
        m.ub.push_back(extra_ub);
        m.types.push_back('C');
    }
    m.rows = rows;
    return m;
}

// The rows of hand-made pairs with their combination, formed without the
// strengthening (the pass itself turned off, so that the model is as
// built).
TEST_F(RowPairTest, HandMadePairsGiveTheirCombination) {
    struct FormCase {
        const char *what;
        std::vector<TestRow> rows;
        int extra_cols;
        double mult_a, mult_b;
        std::map<int32_t, double> entries;
        double rhs;
    };
    const FormCase cases[] = {
        {"x + y + 2 b1 <= 3 plus -x - y + b2 <= -2",
         {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}},
         0, 1, 1, {{2, 2}, {3, 1}}, 1},
        {"a '>' row is read negated",
         {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {1, 1, -1}, '>', 2}},
         0, 1, 1, {{2, 2}, {3, 1}}, 1},
        {"an equation enters with a negative multiplier",
         {{{0, 1, 2}, {1, 1, 3}, '<', 3}, {{0, 1, 3}, {1, 1, -1}, '=', 1}},
         0, 1, -1, {{2, 3}, {3, 1}}, 2},
        {"the equation negated when it is the first row",
         {{{0, 1, 3}, {1, 1, -1}, '=', 1}, {{0, 1, 2}, {1, 1, 3}, '<', 3}},
         0, -1, 1, {{2, 3}, {3, 1}}, 2},
        {"a multiplier of 2",
         {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-0.5, -0.5, 1}, '<', -1}},
         0, 1, 2, {{2, 2}, {3, 2}}, 1},
        {"one entry left uncancelled",
         {{{0, 1, 4, 2}, {1, 1, 1, 2}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}},
         1, 1, 1, {{4, 1}, {2, 2}, {3, 1}}, 1},
        {"a small coefficient goes with its lower bound",
         {{{0, 1, 2, 4}, {1, 1, 2, 5e-6}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}},
         1, 1, 1, {{2, 2}, {3, 1}}, 1},
        {"a small negative coefficient goes with its upper bound",
         {{{0, 1, 2, 4}, {1, 1, 2, -5e-6}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}},
         1, 1, 1, {{2, 2}, {3, 1}}, 1 + 5e-6 * 4},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(make(pair_model(c.rows, c.extra_cols),
                                     {{"KEST_PAR_CANCEL", 0}, {"KEST_PAR_MIPCOESTRENGTH", 0}}));
        const Formed f = form(c.mult_a, 0, c.mult_b, 1);
        EXPECT_EQ(f.changed, 0);
        ASSERT_EQ(f.entries.size(), c.entries.size());
        for (const auto &[j, a] : c.entries) {
            ASSERT_TRUE(f.entries.count(j)) << "column " << j;
            EXPECT_NEAR(f.entries.at(j), a, 1e-12) << "column " << j;
        }
        EXPECT_NEAR(f.rhs, c.rhs, 1e-12);
        mip_free_search(model->env, &search_);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// With the strengthening the combined row may change, but over the binary
// points it excludes exactly what 2 b1 + b2 <= 1 excludes.
TEST_F(RowPairTest, TheStrengthenedCombinationKeepsItsBinaryPoints) {
    ASSERT_NO_FATAL_FAILURE(
        make(pair_model({{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}}),
             {{"KEST_PAR_CANCEL", 0}}));
    const Formed f = form(1, 0, 1, 1);
    for (const auto &[j, a] : f.entries) {
        EXPECT_TRUE(j == 2 || j == 3) << "column " << j;
        (void)a;
    }
    for (int b1 = 0; b1 <= 1; b1++)
        for (int b2 = 0; b2 <= 1; b2++) {
            double act = 0.0;
            if (f.entries.count(2)) act += f.entries.at(2) * b1;
            if (f.entries.count(3)) act += f.entries.at(3) * b2;
            EXPECT_EQ(act <= f.rhs + 1e-9, 2 * b1 + b2 <= 1) << b1 << " " << b2;
        }
}

// Which pairs the pass forms, seen through the binaries their rows fix:
// every case names the rows and the parameters, and whether b1 (and, for
// the two equations, b2) must end fixed at 0 or keep [0, 1].
TEST_F(RowPairTest, ThePassFormsOnlyTheAllowedPairs) {
    const std::vector<TestRow> base = {{{0, 1, 2}, {1, 1, 2}, '<', 3},
                                       {{0, 1, 3}, {-1, -1, 1}, '<', -2}};
    struct PassCase {
        const char *what;
        std::vector<TestRow> rows;
        int extra_cols;
        std::vector<IntParam> params;
        bool b1_fixed;
        bool b2_fixed;
    };
    const PassCase cases[] = {
        {"the cancelling pair fixes b1", base, 0, {}, true, false},
        {"KEST_PAR_CANCEL 0 forms no pair", base, 0, {{"KEST_PAR_CANCEL", 0}}, false, false},
        {"KEST_PAR_CANCEL 1 forms a pair of equal counts", base, 0, {{"KEST_PAR_CANCEL", 1}},
         true, false},
        {"KEST_PAR_CANCEL 2 forms it", base, 0, {{"KEST_PAR_CANCEL", 2}}, true, false},
        {"NumericFocus 2 keeps a multiplier of 1", base, 0, {{"NumericFocus", 2}}, true, false},
        {"NumericFocus 3 forms no pair", base, 0, {{"NumericFocus", 3}}, false, false},
        {"a factor 2e6 is beyond the limit 1e6",
         {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-2e6, -2e6, 2e6}, '<', -4e6}},
         0, {}, false, false},
        {"a factor 2e5 is within it",
         {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-2e5, -2e5, 2e5}, '<', -4e5}},
         0, {}, true, false},
        {"a factor 200 is beyond the limit 100 of NumericFocus 2",
         {{{0, 1, 2}, {1, 1, 2}, '<', 3}, {{0, 1, 3}, {-200, -200, 200}, '<', -400}},
         0, {{"NumericFocus", 2}}, false, false},
        {"rows of 3 and 2 non-binary entries pair by default",
         {{{0, 1, 4, 2}, {1, 1, 1, 2}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}},
         1, {}, true, false},
        {"rows of 3 and 2 non-binary entries never pair with KEST_PAR_CANCEL 1",
         {{{0, 1, 4, 2}, {1, 1, 1, 2}, '<', 3}, {{0, 1, 3}, {-1, -1, 1}, '<', -2}},
         1, {{"KEST_PAR_CANCEL", 1}}, false, false},
        {"a negative multiplier between two '<' rows is never used",
         {{{0, 1, 2}, {1, 1, 3}, '<', 3}, {{0, 1, 3}, {1, 1, -1}, '<', 1}},
         0, {}, false, false},
        {"an equation takes the negative multiplier",
         {{{0, 1, 2}, {1, 1, 3}, '<', 3}, {{0, 1, 3}, {1, 1, -1}, '=', 1}},
         0, {}, true, false},
        {"the equation is the row negated when it comes first",
         {{{0, 1, 3}, {1, 1, -1}, '=', 1}, {{0, 1, 2}, {1, 1, 3}, '<', 3}},
         0, {}, true, false},
        {"two equations give the combination and its negation",
         {{{0, 1, 2, 3}, {1, 1, 2, -1}, '=', 1}, {{0, 1}, {1, 1}, '=', 1}},
         0, {}, true, true},
    };
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(make(pair_model(c.rows, c.extra_cols), c.params));
        EXPECT_EQ(lower(2), 0.0);
        EXPECT_EQ(upper(2), c.b1_fixed ? 0.0 : 1.0);
        EXPECT_EQ(lower(3), 0.0);
        EXPECT_EQ(upper(3), c.b2_fixed ? 0.0 : 1.0);
        mip_free_search(model->env, &search_);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A small random all-integer model whose rows come in pairs with
// proportional non-binary parts (one entry of the second row sometimes
// changed), some of them equations, each row kept feasible at a random
// point.
TestMip random_pair_model(Lcg *g) {
    TestMip m;
    const int generals = g->range(2, 3);
    const int binaries = g->range(2, 4);
    for (int j = 0; j < generals + binaries; j++) {
        m.obj.push_back(g->range(-3, 3));
        m.lb.push_back(0);
        const bool general = j < generals;
        m.ub.push_back(general ? g->range(1, 3) : 1);
        m.types.push_back(general ? 'I' : 'B');
    }
    std::vector<double> point;
    for (size_t j = 0; j < m.ub.size(); j++) point.push_back(g->range(0, int(m.ub[j])));
    const int pairs = g->range(1, 3);
    const double factors[] = {1, 2, 0.5, -1, -2, 3};
    for (int p = 0; p < pairs; p++) {
        std::vector<int> cols;
        std::vector<double> coefs;
        for (int j = 0; j < generals; j++)
            if (g->range(0, 3) != 0) {
                cols.push_back(j);
                coefs.push_back(g->range(1, 4) * (g->range(0, 1) ? 1 : -1));
            }
        if (cols.empty()) {
            cols.push_back(0);
            coefs.push_back(1);
        }
        const double f = factors[g->range(0, 5)];
        for (int side = 0; side < 2; side++) {
            TestRow r;
            r.ind = cols;
            for (double a : coefs) r.val.push_back(side == 0 ? a : -f * a);
            if (side == 1 && g->range(0, 2) == 0) r.val[0] += 1;
            for (int j = generals; j < generals + binaries; j++)
                if (g->range(0, 1) == 0) {
                    r.ind.push_back(j);
                    r.val.push_back(g->range(-3, 3));
                }
            double at = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) at += r.val[k] * point[size_t(r.ind[k])];
            const int kind = g->range(0, 3);
            r.sense = kind == 0 ? '=' : (kind == 1 ? '>' : '<');
            r.rhs = r.sense == '=' ? at : (r.sense == '<' ? at + g->range(0, 2) : at - g->range(0, 2));
            m.rows.push_back(r);
        }
    }
    return m;
}

bool feasible(const TestMip &m, const std::vector<double> &x) {
    for (const TestRow &r : m.rows) {
        double act = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) act += r.val[k] * x[size_t(r.ind[k])];
        if (r.sense != '>' && act > r.rhs + 1e-9) return false;
        if (r.sense != '<' && act < r.rhs - 1e-9) return false;
    }
    return true;
}

// Every bound of the search domain and every clique of the two tables
// after the pass, and every row the pass may form from a pair of rows
// (each multiplier that cancels a shared column, with the signs a valid
// combination takes), keep every integer point of the model.  The same
// models without the pass show that it adds to what the search knows.
TEST_F(RowPairTest, EverythingDerivedKeepsEveryIntegerPoint) {
    Lcg g{20260101};
    int gained = 0;
    for (int t = 0; t < 40; t++) {
        SCOPED_TRACE("model " + std::to_string(t));
        const TestMip m = random_pair_model(&g);
        std::vector<std::vector<double>> points;
        for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
            if (feasible(m, x)) points.push_back(x);
        });
        // Without the pass first: what the search knows anyway.
        ASSERT_NO_FATAL_FAILURE(make(m, {{"KEST_PAR_CANCEL", 0}}));
        const int n = int(m.obj.size());
        std::vector<double> lo0(mip_domain_lb(search_), mip_domain_lb(search_) + n);
        std::vector<double> hi0(mip_domain_ub(search_), mip_domain_ub(search_) + n);
        const int32_t cliques0 = search_->parts.cliques[0]->count;
        mip_free_search(model->env, &search_);
        KSMfreemodel(model);
        model = nullptr;

        ASSERT_NO_FATAL_FAILURE(make(m));
        if (points.empty()) {
            // An infeasible model: nothing to keep.
            mip_free_search(model->env, &search_);
            KSMfreemodel(model);
            model = nullptr;
            continue;
        }
        for (const std::vector<double> &x : points)
            for (int j = 0; j < n; j++) {
                ASSERT_GE(x[size_t(j)], lower(j) - 1e-9) << "column " << j;
                ASSERT_LE(x[size_t(j)], upper(j) + 1e-9) << "column " << j;
            }
        for (int j = 0; j < n; j++)
            if (lower(j) > lo0[size_t(j)] || upper(j) < hi0[size_t(j)]) gained++;
        for (int k = 0; k < 2; k++) {
            const CliqueTable *table = search_->parts.cliques[k];
            for (int32_t c = 0; c < table->count; c++)
                for (const std::vector<double> &x : points) {
                    int ones = 0;
                    for (int32_t e = table->begin[c]; e < table->begin[c + 1]; e++) {
                        const int32_t l = table->literal[e];
                        ones += l >= 0 ? x[size_t(l)] > 0.5 : x[size_t(~l)] < 0.5;
                    }
                    ASSERT_LE(ones, 1) << "clique " << c << " of table " << k;
                }
        }
        gained += search_->parts.cliques[0]->count - cliques0;
        const ModelData *d = model->data;
        for (int32_t r = 0; r < d->num_constrs; r++)
            for (int32_t r2 = 0; r2 < d->num_constrs; r2++) {
                if (r == r2) continue;
                // The multipliers that cancel a shared general column.
                for (size_t p = 0; p < m.rows[size_t(r)].ind.size(); p++) {
                    const int j = m.rows[size_t(r)].ind[p];
                    if (m.types[size_t(j)] == 'B') continue;
                    const TestRow &b = m.rows[size_t(r2)];
                    const auto at = std::find(b.ind.begin(), b.ind.end(), j);
                    if (at == b.ind.end() || b.val[size_t(at - b.ind.begin())] == 0.0) continue;
                    const double sa = m.rows[size_t(r)].sense == '>' ? -1 : 1;
                    const double sb = b.sense == '>' ? -1 : 1;
                    const double lambda =
                        -(sa * m.rows[size_t(r)].val[p]) / (sb * b.val[size_t(at - b.ind.begin())]);
                    const bool eq_a = m.rows[size_t(r)].sense == '=';
                    const bool eq_b = b.sense == '=';
                    std::vector<std::pair<double, double>> mults;
                    if (lambda > 0) mults.push_back({1, lambda});
                    if (lambda < 0 && eq_b) mults.push_back({1, lambda});
                    if (lambda < 0 && eq_a && !eq_b) mults.push_back({-1, -lambda});
                    if (eq_a && eq_b) mults.push_back({-1, -lambda});
                    for (const auto &[ma, mb] : mults) {
                        const Formed f = form(ma, r, mb, r2);
                        for (const std::vector<double> &x : points) {
                            double act = 0.0;
                            for (const auto &[col, a] : f.entries) act += a * x[size_t(col)];
                            ASSERT_LE(act, f.rhs + 1e-6)
                                << "rows " << r << ", " << r2 << " multipliers " << ma << ", "
                                << mb;
                        }
                    }
                }
            }
        mip_free_search(model->env, &search_);
        KSMfreemodel(model);
        model = nullptr;
    }
    EXPECT_GT(gained, 0) << "the pass never tightened a bound or added a clique";
}

}  // namespace
