// The zero-half and mod-k separators: on hand-built nodes they find the
// odd-cycle cut and the mod-3 and mod-5 cuts, every cut they add holds at
// every integer point of the model, and a cut read off bounds only the
// node has is filed local to it; whole searches with each class alone
// keep the optimum of an enumeration on packing models with odd cycles
// and integer equality systems, and the 5-cycle shows the zero-half line
// and the bound its cut gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cut_log_lines.h"
#include "cut_separator_fixture.h"
#include "cuts/integer_row_system.h"
#include "cuts/mod_k_cuts.h"
#include "cuts/zero_half_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

// x_i + x_{i+1} <= 1 around a cycle of n columns.
std::vector<SepRow> cycle_rows(int n) {
    std::vector<SepRow> rows;
    for (int i = 0; i < n; i++) rows.push_back({{i, (i + 1) % n}, {1, 1}, '<', 1});
    return rows;
}

class ZeroHalfSeparator : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The points lie in the model's box, which the search domain keeps:
        // its rows propagated at creation would tighten it first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
    // Every cut holds at every feasible integer point of the model.
    void expect_cuts_valid(const std::vector<HeldCut> &cs) {
        for_each_point({}, [&](const std::vector<double> &x) {
            if (!feasible(x)) return;
            for (const HeldCut &c : cs) {
                ASSERT_EQ(c.sense, '<');
                EXPECT_LE(c.activity(x), c.rhs + 1e-9) << "type " << c.type;
            }
        });
    }
    int zero_half(const std::vector<double> &x, int32_t level = 2) {
        const std::vector<double> p = point(x);
        int32_t found = 0;
        EXPECT_EQ(separate_zero_half_cuts(node(), search, p.data(), nullptr, nullptr, level,
                                          &found, &work),
                  0);
        return found;
    }
    int mod_k(const std::vector<double> &x, int32_t k) {
        const std::vector<double> p = point(x);
        int32_t found = 0;
        EXPECT_EQ(separate_mod_k_cuts(node(), search, p.data(), nullptr, nullptr, 1, k, &found,
                                      &work),
                  0);
        return found;
    }
    // The largest violation at x among the cuts.
    static double best_violation(const std::vector<HeldCut> &cs, const std::vector<double> &x) {
        double v = -1e30;
        for (const HeldCut &c : cs) v = std::max(v, c.activity(x) - c.rhs);
        return v;
    }
};

TEST_F(ZeroHalfSeparator, FindsTheOddCycleCutAtTheHalfPoint) {
    load(std::vector<double>(5, 0.0), std::vector<double>(5, 1.0), "BBBBB", cycle_rows(5));
    const std::vector<double> x(5, 0.5);
    EXPECT_GT(zero_half(x), 0);
    const std::vector<HeldCut> cs = cuts();
    ASSERT_FALSE(cs.empty());
    bool cycle = false;
    for (const HeldCut &c : cs) {
        EXPECT_EQ(c.type, CUT_ZERO_HALF);
        EXPECT_EQ(c.valid_node, -1.0);
        bool all_one = c.ind.size() == 5;
        for (int j = 0; j < 5; j++) all_one = all_one && c.coef(j) == 1.0;
        if (all_one && c.rhs == 2.0) cycle = true;
    }
    EXPECT_TRUE(cycle);
    EXPECT_NEAR(best_violation(cs, x), 0.5, 1e-9);
    expect_cuts_valid(cs);
}

// A cut the node's buffer holds already still counts as found: a second
// call on the same point finds the same cuts, the buffer keeps no copy of
// them, and the count is that of the first call.
TEST_F(ZeroHalfSeparator, CutsTheBufferHoldsAlreadyStillCount) {
    load(std::vector<double>(5, 0.0), std::vector<double>(5, 1.0), "BBBBB", cycle_rows(5));
    const std::vector<double> x(5, 0.5);
    const int first = zero_half(x);
    ASSERT_GT(first, 0);
    const size_t held = cuts().size();
    ASSERT_GT(held, 0u);
    EXPECT_EQ(zero_half(x), first);
    EXPECT_EQ(cuts().size(), held);
}

// One row 2 x0 + 2 x1 + 2 x2 + x3 <= 3 over binaries at (1, 0.4, 0, 0):
// its odd column x3 sits at a bound and its rhs is odd, so it enters as an
// empty mod-2 row of parity 1 with a single origin.  The plain extraction
// makes nothing of one origin; the root's aggregated extraction (level 2)
// hands the row to the MIR and, when cuts are wanted strongly, to the
// cover derivation, which find x0 + x1 + x2 <= 1.
TEST_F(ZeroHalfSeparator, AggregatedExtractionAtTheRootFindsTheSingleRowCut) {
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {2, 2, 2, 1}, '<', 3}};
    const std::vector<double> x = {1.0, 0.4, 0.0, 0.0};
    struct Case {
        const char *what;
        bool at_root;
        int32_t level;
        int32_t gomory;
        bool cut;
        int adds;  // cuts the pool takes, the copy the buffer drops included
    };
    const Case cases[] = {
        {"plain extraction at the root, level 1", true, 1, -1, false, 0},
        {"plain extraction at a node", false, 2, -1, false, 0},
        {"aggregated extraction, MIR", true, 2, -1, true, 1},
        {"aggregated extraction, cover and MIR", true, 2, -3, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows));
        search->settings.cuts.gomory_passes = c.gomory;
        // Coefficient strengthening would tighten the row itself into the
        // cut before it enters; without it the row reaches the extraction.
        search->header.env->pv.KEST_PAR_MIPCOESTRENGTH = 0;
        if (c.at_root) search->root.root_node = node();
        const int found = zero_half(x, c.level);
        search->root.root_node = nullptr;
        const std::vector<HeldCut> cs = cuts();
        EXPECT_EQ(found, c.adds);
        if (!c.cut) {
            EXPECT_TRUE(cs.empty());
            continue;
        }
        ASSERT_FALSE(cs.empty());
        for (const HeldCut &h : cs) {
            EXPECT_EQ(h.type, CUT_ZERO_HALF);
            EXPECT_EQ(h.valid_node, -1.0);
        }
        EXPECT_GT(best_violation(cs, point(x)), 0.3);
        expect_cuts_valid(cs);
    }
}

// An even cycle has no odd sum; an odd cycle at an integer point has
// nothing violated; a point away from the cycle's face gives no cut.
TEST_F(ZeroHalfSeparator, NoCutWithoutAnOddViolatedSum) {
    load(std::vector<double>(4, 0.0), std::vector<double>(4, 1.0), "BBBB", cycle_rows(4));
    EXPECT_EQ(zero_half(std::vector<double>(4, 0.5)), 0);
    load(std::vector<double>(5, 0.0), std::vector<double>(5, 1.0), "BBBBB", cycle_rows(5));
    EXPECT_EQ(zero_half({1, 0, 1, 0, 0}), 0);
    EXPECT_EQ(zero_half({0.3, 0.3, 0.3, 0.3, 0.3}), 0);
}

// The call is bounded by a tenth of the search's work so far plus 1e8
// units of work.  The counter's rate scales every charge: at rate 1 the
// 7-cycle's cut comes; at a rate that makes building the system pass the
// bound, the elimination and the extraction stop at once with no cut and
// no error.  At every rate the same input stops at the same point: the
// same cuts for the same work.
TEST_F(ZeroHalfSeparator, WorkBoundStopsTheCallAtTheSamePointForTheSameInput) {
    const std::vector<double> x(7, 0.5);
    for (const double rate : {1.0, 1e4, 1e5, 1e6, 1e9}) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<HeldCut>> found(2);
        double spent[2] = {0.0, 0.0};
        for (int run = 0; run < 2; run++) {
            load(std::vector<double>(7, 0.0), std::vector<double>(7, 1.0), "BBBBBBB",
                 cycle_rows(7));
            work.rate = rate;
            const double before = work.work;
            zero_half(x, 1);
            spent[run] = work.work - before;
            found[run] = cuts();
        }
        ASSERT_EQ(found[0].size(), found[1].size());
        for (size_t c = 0; c < found[0].size(); c++) {
            EXPECT_EQ(found[0][c].ind, found[1][c].ind);
            EXPECT_EQ(found[0][c].val, found[1][c].val);
            EXPECT_EQ(found[0][c].rhs, found[1][c].rhs);
        }
        EXPECT_EQ(spent[0], spent[1]);
        if (rate == 1.0) {
            EXPECT_FALSE(found[0].empty());
        }
        if (rate == 1e9) {
            EXPECT_TRUE(found[0].empty());
        }
    }
}

// The cycle through an equality and general integers: 2x0 + x1 = 2 enters
// as two rows; the cut still holds at every integer point.
TEST_F(ZeroHalfSeparator, CutsOverEqualitiesAndIntegersHoldEverywhere) {
    std::vector<SepRow> rows = cycle_rows(5);
    rows.push_back({{0, 5}, {1, 2}, '=', 2});
    rows.push_back({{1, 2, 5}, {1, 1, 1}, '<', 2});
    load({0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 2}, "BBBBBI", rows);
    zero_half({0.5, 0.5, 0.5, 0.5, 0.5, 0.75});
    const std::vector<HeldCut> cs = cuts();
    EXPECT_FALSE(cs.empty());
    expect_cuts_valid(cs);
}

// Below the root, a cut that read a bound the node tightened (x0 <= 1
// where the model has x0 <= 2) is local to the node; with the global
// bounds it is global.
TEST_F(ZeroHalfSeparator, CutOfNodeBoundsIsLocal) {
    load({0, 0, 0, 0, 0}, {2, 1, 1, 1, 1}, "IBBBB", cycle_rows(5));
    node_->record()->depth = 3;
    zero_half(std::vector<double>(5, 0.5));
    std::vector<HeldCut> global_cuts = cuts();
    ASSERT_FALSE(global_cuts.empty());
    for (const HeldCut &c : global_cuts) EXPECT_EQ(c.valid_node, -1.0);

    load({0, 0, 0, 0, 0}, {2, 1, 1, 1, 1}, "IBBBB", cycle_rows(5));
    node_->record()->depth = 3;
    node_bound(0, '<', 1.0);
    zero_half(std::vector<double>(5, 0.5));
    const std::vector<HeldCut> cs = cuts();
    ASSERT_FALSE(cs.empty());
    for (const HeldCut &c : cs) EXPECT_NE(c.valid_node, -1.0);
}

// The integer form of a row: continuous columns at the bound that keeps
// the row valid, coefficients rounded down over x - lb, the rhs rounded
// down, and for the zero-half rows the gcd divided out; an equality is
// also read negated.
struct IntegerRowCase {
    const char *name;
    std::vector<double> lb, ub;
    std::string types;
    SepRow row;
    int32_t code;  // 0 the row, 1 its negation
    int32_t divide_by_gcd;
    std::vector<double> coefs;  // per column of the model, 0 absent
    double rhs;
};

class IntegerRowForm : public CutSeparatorTest,
                       public ::testing::WithParamInterface<IntegerRowCase> {};

TEST_P(IntegerRowForm, RoundsOverIntegerColumns) {
    const IntegerRowCase c = GetParam();
    // A second row keeps the model from being one row only.
    load(c.lb, c.ub, c.types, {c.row, {{0}, {1}, '<', 100}});
    // The search's analyses may take a continuous column of a model this
    // small for an integer; the rows here are read with the types given.
    for (int32_t j = 0; j < n(); j++) working_type(j, c.types[j]);
    search->header.env->pv.KEST_PAR_MIPCOESTRENGTH = 0;
    std::vector<double> x(c.lb.size());
    for (size_t j = 0; j < x.size(); j++) x[j] = c.lb[j];
    const std::vector<double> p = point(x);
    IntegerRowSource src;
    ASSERT_TRUE(integer_row_source_make(search, p.data(), nullptr, nullptr, 0, &src));
    IntegerRowCache cache;
    ASSERT_EQ(integer_row_cache_init(env_of_model(), &cache, 2 * m(), n()), 0);
    IntegerRowRules rules;
    rules.divide_by_gcd = c.divide_by_gcd;
    IntegerRowView v;
    ASSERT_EQ(integer_row_get(env_of_model(), &cache, &src, &rules, c.code == 0 ? 0 : m(), &v,
                              &work),
              0);
    std::vector<double> got(n(), 0.0);
    for (int32_t e = 0; e < v.len; e++) got[v.ind[e]] = v.val[e];
    EXPECT_EQ(got, c.coefs);
    EXPECT_EQ(v.rhs, c.rhs);
    // Every integer point of the row satisfies its integer form.
    for_each_point({}, [&](const std::vector<double> &y) {
        if (!feasible(y)) return;
        double a = 0.0;
        for (int32_t j = 0; j < n(); j++) a += got[j] * y[j];
        EXPECT_LE(a, v.rhs + 1e-9);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IntegerRowForm,
    ::testing::Values(
        IntegerRowCase{"gcd", {0, 0}, {3, 3}, "II", {{0, 1}, {2, 4}, '<', 5}, 0, 1, {1, 2}, 2},
        IntegerRowCase{"no_gcd", {0, 0}, {3, 3}, "II", {{0, 1}, {2, 4}, '<', 5}, 0, 0, {2, 4},
                       5},
        IntegerRowCase{"fractions", {0, 0}, {3, 3}, "II", {{0, 1}, {1.5, 2.5}, '<', 4.5}, 0, 0,
                       {1, 2}, 4},
        IntegerRowCase{"continuous_at_lower", {0, 0.5}, {3, 2}, "IC", {{0, 1}, {1, 1}, '<', 2.5},
                       0, 0, {1, 0}, 2},
        IntegerRowCase{"continuous_at_upper", {0, 0.5}, {3, 2}, "IC",
                       {{0, 1}, {1, -1}, '<', 0.5}, 0, 0, {1, 0}, 2},
        IntegerRowCase{"shifted_lower_bound", {1, 0}, {3, 3}, "II", {{0, 1}, {1.5, 1}, '<', 4},
                       0, 0, {1, 1}, 3},
        IntegerRowCase{"negated_equality", {0, 0}, {3, 3}, "II", {{0, 1}, {1, 2}, '=', 3}, 1, 0,
                       {-1, -2}, -3}),
    [](const ::testing::TestParamInfo<IntegerRowCase> &i) { return std::string(i.param.name); });

// x + 2y <= 2, 2x + y <= 2 over integers in [0, 2] at (2/3, 2/3): the rows'
// sum divided by 3 gives x + y <= 1; no zero-half cut exists.  With
// x + 4y <= 4, 4x + y <= 4 in [0, 4] at (0.8, 0.8) the modulus 5 gives it
// and 3 does not.
struct ModKCase {
    const char *name;
    double a, ub, at;
    int32_t k;
    bool finds;
};

class ModKSeparator : public ZeroHalfSeparator, public ::testing::WithParamInterface<ModKCase> {};

TEST_P(ModKSeparator, FindsTheCombinationOfItsModulus) {
    const ModKCase c = GetParam();
    load({0, 0}, {c.ub, c.ub}, "II",
         {{{0, 1}, {1, c.a}, '<', c.a}, {{0, 1}, {c.a, 1}, '<', c.a}});
    const std::vector<double> x = {c.at, c.at};
    const int found = mod_k(x, c.k);
    const std::vector<HeldCut> cs = cuts();
    if (!c.finds) {
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(cs.empty() || best_violation(cs, x) <= 1e-9);
    } else {
        ASSERT_GT(found, 0);
        bool sum = false;
        for (const HeldCut &h : cs) {
            EXPECT_EQ(h.type, CUT_MOD_K);
            if (h.coef(0) == 1.0 && h.coef(1) == 1.0 && h.rhs == 1.0) sum = true;
        }
        EXPECT_TRUE(sum);
    }
    expect_cuts_valid(cs);
    // Neither system has an odd sum.
    if (c.k == 3) {
        load({0, 0}, {c.ub, c.ub}, "II",
             {{{0, 1}, {1, c.a}, '<', c.a}, {{0, 1}, {c.a, 1}, '<', c.a}});
        const std::vector<double> p = point(x);
        int32_t zh = 0;
        ASSERT_EQ(separate_zero_half_cuts(node(), search, p.data(), nullptr, nullptr, 2, &zh,
                                          &work),
                  0);
        EXPECT_EQ(best_violation(cuts(), x) > 1e-6, false);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moduli, ModKSeparator,
    ::testing::Values(ModKCase{"mod3", 2, 2, 2.0 / 3.0, 3, true},
                      ModKCase{"mod5", 4, 4, 0.8, 5, true},
                      ModKCase{"mod5_by3", 4, 4, 0.8, 3, false}),
    [](const ::testing::TestParamInfo<ModKCase> &i) { return std::string(i.param.name); });

// Random models with many rows of small integer coefficients over general
// integers: every cut of both separators at random fractional points holds
// at every integer point.
TEST_F(ZeroHalfSeparator, RandomIntegerRowsGiveValidCuts) {
    Lcg g{12345};
    for (int trial = 0; trial < 20; trial++) {
        const int n = 4;
        std::vector<SepRow> rows;
        const int m = g.range(3, 6);
        for (int i = 0; i < m; i++) {
            SepRow r{{}, {}, g.range(0, 3) == 0 ? '=' : '<', 0};
            for (int j = 0; j < n; j++) {
                const int a = g.range(-2, 3);
                if (a == 0) continue;
                r.ind.push_back(j);
                r.val.push_back(a);
            }
            if (r.ind.empty()) continue;
            r.rhs = g.range(1, 4);
            rows.push_back(r);
        }
        load(std::vector<double>(n, 0.0), std::vector<double>(n, 2.0), "IIII", rows);
        std::vector<double> x(n);
        for (int j = 0; j < n; j++) x[j] = 0.1 * g.range(0, 20);
        zero_half(x);
        mod_k(x, 3);
        mod_k(x, 5);
        expect_cuts_valid(cuts());
    }
}

// Random models below the root with bounds only the node has, negative
// lower bounds, '>' rows and a continuous column: every global cut holds
// at every integer point of the model, every local cut at every such
// point inside the node's bounds.
TEST_F(ZeroHalfSeparator, RandomNodeCutsHoldWhereTheyAreFiled) {
    const int n = 5;
    const std::vector<double> lb{-1, 0, 0, -2, 0}, ub{2, 1, 3, 1, 2};
    for (uint64_t seed : {7u, 101u, 4242u}) {
        Lcg g{seed};
        for (int trial = 0; trial < 40; trial++) {
            // The node's bounds and a half-integral point inside them; the
            // rows are drawn nearly tight at the point.
            std::vector<double> nlb = lb, nub = ub;
            for (int j = 0; j < 4; j++) {
                const int d = g.range(0, 3);
                if (d == 1 && nlb[j] < nub[j]) nlb[j] += 1;
                if (d == 2 && nlb[j] < nub[j]) nub[j] -= 1;
            }
            std::vector<double> x(n);
            for (int j = 0; j < n; j++)
                x[j] = nlb[j] + 0.5 * g.range(0, int(2 * (nub[j] - nlb[j])));
            std::vector<SepRow> rows;
            const int m = g.range(4, 8);
            for (int i = 0; i < m; i++) {
                const int s = g.range(0, 4);
                SepRow r{{}, {}, s == 0 ? '=' : (s == 1 ? '>' : '<'), 0};
                double act = 0.0;
                for (int j = 0; j < n; j++) {
                    if (g.range(0, 1) == 0) continue;
                    const int a = g.range(-2, 2);
                    if (a == 0) continue;
                    r.ind.push_back(j);
                    r.val.push_back(a);
                    act += a * x[j];
                }
                if (r.ind.empty()) continue;
                r.rhs = r.sense == '>' ? std::floor(act) : std::ceil(act);
                if (r.sense == '=') r.rhs = std::round(act);
                rows.push_back(r);
            }
            load(lb, ub, "IBIIC", rows);
            node_->record()->depth = 3;
            for (int j = 0; j < n; j++) {
                if (nlb[j] != lb[j]) node_bound(j, '>', nlb[j]);
                if (nub[j] != ub[j]) node_bound(j, '<', nub[j]);
            }
            zero_half(x, 2);
            mod_k(x, 3);
            mod_k(x, 5);
            const std::vector<HeldCut> cs = cuts();
            for_each_point({{}, {}, {}, {}, {0.5, 1.0, 1.5}}, [&](const std::vector<double> &p) {
                if (!feasible(p)) return;
                bool inside = true;
                for (int j = 0; j < n; j++)
                    inside = inside && p[j] >= nlb[j] - 1e-9 && p[j] <= nub[j] + 1e-9;
                for (const HeldCut &c : cs) {
                    if (c.valid_node != -1.0 && !inside) continue;
                    EXPECT_LE(c.activity(p), c.rhs + 1e-9)
                        << "seed " << seed << " trial " << trial << " type " << c.type
                        << " local " << (c.valid_node != -1.0);
                }
            });
        }
    }
}

// A semi-continuous column takes fractional values (and 0 below its
// lower bound): x0 + s <= 1.5 and x0 - s <= 0.5 admit x0 = 1, s = 0.5, so
// no cut may take s for an integer and give x0 <= 0.
TEST_F(ZeroHalfSeparator, SemiContinuousColumnIsNotRounded) {
    for (const double slb : {0.0, 0.5}) {
        for (const int32_t strengthen : {0, 1}) {
            load({0, slb}, {1, 2}, "BS",
                 {{{0, 1}, {1, 1}, '<', 1.5}, {{0, 1}, {1, -1}, '<', 0.5}, {{0}, {1}, '<', 5}});
            search->header.env->pv.KEST_PAR_MIPCOESTRENGTH = strengthen;
            zero_half({0.5, 0.5});
            mod_k({0.5, 0.5}, 3);
            mod_k({0.5, 0.5}, 5);
            const std::vector<HeldCut> cs = cuts();
            for (double x0 : {0.0, 1.0}) {
                for (double sv = 0.0; sv <= 2.0 + 1e-9; sv += 0.25) {
                    if (sv > 0.0 && sv < slb) continue;
                    const std::vector<double> x{x0, sv};
                    if (!feasible(x)) continue;
                    for (const HeldCut &c : cs)
                        EXPECT_LE(c.activity(x), c.rhs + 1e-9)
                            << "lb " << slb << " strengthen " << strengthen << " at x0 " << x0
                            << " s " << sv;
                }
            }
        }
    }
}

// A semi-integer column with range [2, 3] also takes 0, below its lower
// bound, where rounding over n - 2 >= 0 does not hold: random rows of
// half-integral coefficients nearly tight at the point, cuts checked at
// every integer point with n in {0, 2, 3}.
TEST_F(ZeroHalfSeparator, SemiIntegerColumnAtZeroKeepsCutsValid) {
    Lcg g{99};
    for (int trial = 0; trial < 400; trial++) {
        const std::vector<double> x{0.5 * g.range(0, 8), 2 + 0.5 * g.range(0, 2),
                                    0.5 * g.range(0, 6)};
        std::vector<SepRow> rows;
        for (int i = 0; i < 4; i++) {
            SepRow r{{}, {}, '<', 0};
            double act = 0.0;
            for (int j = 0; j < 3; j++) {
                const int a = g.range(-4, 4);
                if (a == 0) continue;
                r.ind.push_back(j);
                r.val.push_back(0.5 * a);
                act += 0.5 * a * x[j];
            }
            if (r.ind.empty()) continue;
            r.rhs = std::ceil(2.0 * act) / 2.0;
            rows.push_back(r);
        }
        rows.push_back({{0}, {1}, '<', 10});
        load({0, 2, 0}, {4, 3, 3}, "INI", rows);
        search->header.env->pv.KEST_PAR_MIPCOESTRENGTH = g.range(0, 1);
        zero_half(x);
        mod_k(x, 3);
        mod_k(x, 5);
        const std::vector<HeldCut> cs = cuts();
        for (double a : {0.0, 1.0, 2.0, 3.0, 4.0})
            for (double b : {0.0, 2.0, 3.0})
                for (double c : {0.0, 1.0, 2.0, 3.0}) {
                    const std::vector<double> p{a, b, c};
                    if (!feasible(p)) continue;
                    for (const HeldCut &cut : cs)
                        EXPECT_LE(cut.activity(p), cut.rhs + 1e-9)
                            << "trial " << trial << " at " << a << " " << b << " " << c;
                }
    }
}

// The 5-cycle: max sum x with x_i + x_{i+1} <= 1 around the cycle.
TestMip five_cycle() {
    TestMip m;
    m.sense = -1;
    for (int i = 0; i < 5; i++) {
        m.obj.push_back(1);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
        m.rows.push_back({{i, (i + 1) % 5}, {1, 1}, '<', 1});
    }
    m.expected = 2;
    return m;
}

class ZeroHalfSearch : public QuietEnvTest {
  protected:
    void run(const TestMip &m, const std::vector<std::pair<const char *, int>> &params,
             double node_limit, std::string *log, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
        // Without heuristics the root LP is not cut off by a first
        // incumbent, so the cut loop runs.
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        for (const auto &[name, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, name, value), 0);
        }
        if (node_limit >= 0) {
            ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", node_limit), 0);
        }
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        log->clear();
        capture_model_log(model, log);
        ASSERT_EQ(KSMoptimize(model), 0) << *log;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

// The optimum with the class on and off.  The cut of the plain cycle is
// parallel to the objective, so the cut manager turns it into the bound
// and keeps no row of it: the class line is checked on the weighted cycle
// below, whose cut stays in the LP.
TEST_F(ZeroHalfSearch, FiveCycleSolvesWithAndWithoutTheClass) {
    const TestMip m = five_cycle();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"ZeroHalfCuts", 2}}, -1, &log, &f));
    expect_known_optimum(model, m, f);

    ASSERT_NO_FATAL_FAILURE(run(m, {{"ZeroHalfCuts", 0}}, -1, &log, &f));
    expect_known_optimum(model, m, f);
    EXPECT_FALSE(block_has(log, "  Zero half: ")) << log;
}

TEST_F(ZeroHalfSearch, FiveCycleRootBoundIsTheCutsBound) {
    const TestMip m = five_cycle();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(
        run(m, {{"ZeroHalfCuts", 2}}, 0, &log, &f));
    EXPECT_NEAR(f.obj_bound, 2.0, 1e-6) << log;
    // Without the class the bound lies between the cut's and the LP's.
    ASSERT_NO_FATAL_FAILURE(
        run(m, {{"ZeroHalfCuts", 0}}, 0, &log, &f));
    EXPECT_GE(f.obj_bound, 2.0 - 1e-6) << log;
    EXPECT_LE(f.obj_bound, 2.5 + 1e-6) << log;
}

// The 5-cycle weighted 3, 2, 2, 2, 2 (optimum 5, LP 5.5): its zero-half cut
// closes the root and its line follows "Cutting planes:"; with the class
// at 0, or with Cuts 0 and the class automatic, neither the zero-half nor
// the mod-k line shows.
TEST_F(ZeroHalfSearch, ClassLineShowsWithTheClassAndOnlyThen) {
    TestMip m = five_cycle();
    m.obj = {3, 2, 2, 2, 2};
    m.expected = 5;
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"ZeroHalfCuts", 2}}, -1, &log, &f));
    expect_known_optimum(model, m, f);
    EXPECT_TRUE(block_has(log, "  Zero half: ")) << log;
    for (int level : {0, -1}) {
        ASSERT_NO_FATAL_FAILURE(
            run(m, {{"ZeroHalfCuts", level}, {"ModKCuts", level}}, -1, &log, &f));
        expect_known_optimum(model, m, f);
        EXPECT_FALSE(block_has(log, "  Zero half: ")) << log;
        EXPECT_FALSE(block_has(log, "  Mod-K: ")) << log;
    }
}

// Packing models of odd cycles with chords and random weights, and
// systems of integer equalities with small coefficients over general
// integers; each class alone at 2 keeps the enumerated optimum.
TestMip odd_cycle_packing(uint64_t seed) {
    Lcg g{seed};
    TestMip m;
    m.sense = -1;
    const int n = 15 + 2 * g.range(0, 1);  // 15 or 17: odd cycles
    for (int i = 0; i < n; i++) {
        m.obj.push_back(g.range(1, 9));
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
        m.rows.push_back({{i, (i + 1) % n}, {1, 1}, '<', 1});
    }
    // Chords that close shorter odd cycles.
    for (int c = 0; c < 6; c++) {
        const int i = g.range(0, n - 1), j = (i + 2 * g.range(1, 3)) % n;
        m.rows.push_back({{i, j}, {1, 1}, '<', 1});
    }
    m.expected = test_mip_enumerated_optimum(m);
    return m;
}

TestMip integer_equalities(uint64_t seed) {
    Lcg g{seed};
    TestMip m;
    m.sense = 1;
    const int n = 8;
    for (int j = 0; j < n; j++) {
        m.obj.push_back(g.range(-9, 9));
        m.lb.push_back(0);
        m.ub.push_back(3);
        m.types.push_back('I');
    }
    std::vector<double> x0(n);
    for (int j = 0; j < n; j++) x0[j] = g.range(0, 3);
    for (int i = 0; i < 5; i++) {
        TestRow r;
        double act = 0.0;
        for (int j = 0; j < n; j++) {
            const int a = g.range(-3, 6);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            act += a * x0[j];
        }
        r.sense = i >= 2 ? '<' : '=';
        r.rhs = act + (i >= 2 ? g.range(0, 2) : 0);
        if (!r.ind.empty()) m.rows.push_back(r);
    }
    m.expected = test_mip_enumerated_optimum(m);
    return m;
}

struct ClassAloneCase {
    const char *name;
    const char *param;
};

class CombinatorialClassAlone : public ZeroHalfSearch,
                                public ::testing::WithParamInterface<ClassAloneCase> {};

TEST_P(CombinatorialClassAlone, KeepsTheEnumeratedOptimum) {
    const ClassAloneCase c = GetParam();
    for (uint64_t seed = 1; seed <= 6; seed++) {
        for (const TestMip &m : {odd_cycle_packing(seed), integer_equalities(seed)}) {
            for (int s : {0, 3}) {
                std::string log;
                MipRunFigures f;
                ASSERT_NO_FATAL_FAILURE(run(m, {{c.param, 2}, {"Seed", s}}, -1, &log, &f));
                SCOPED_TRACE(std::string(c.param) + " seed " + std::to_string(seed));
                if (std::isnan(m.expected))
                    EXPECT_EQ(f.status, KSM_INFEASIBLE);
                else
                    expect_known_optimum(model, m, f);
            }
        }
    }
}

// The same Threads and Seed give the same search twice.
TEST_P(CombinatorialClassAlone, RepeatsItsSearch) {
    const ClassAloneCase c = GetParam();
    const TestMip m = odd_cycle_packing(5);
    std::string log;
    MipRunFigures a, b;
    for (int threads : {1, 3}) {
        ASSERT_NO_FATAL_FAILURE(
            run(m, {{c.param, 2}, {"Threads", threads}, {"Seed", 7}}, -1, &log, &a));
        ASSERT_NO_FATAL_FAILURE(
            run(m, {{c.param, 2}, {"Threads", threads}, {"Seed", 7}}, -1, &log, &b));
        expect_known_optimum(model, m, b);
        expect_same_run(a, b);
    }
    ASSERT_EQ(KSMsetintparam(env, "Threads", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Classes, CombinatorialClassAlone,
                         ::testing::Values(ClassAloneCase{"zero_half", "ZeroHalfCuts"},
                                           ClassAloneCase{"mod_k", "ModKCuts"},
                                           // Proof cuts of infeasible nodes
                                           // and learned rows.
                                           ClassAloneCase{"inf_proof", "InfProofCuts"},
                                           // Every class, zero-half at the nodes too.
                                           ClassAloneCase{"all_at_nodes", "Cuts"}),
                         [](const ::testing::TestParamInfo<ClassAloneCase> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace

namespace {

// The residue engine on its own, as presolve reads it: rows of residues in,
// combinations with their multipliers out.
class ResidueSystem : public QuietEnvTest {
  protected:
    // Row codes below 16.
    void make(int32_t k, int32_t rows, int32_t columns) {
        lb_.assign(columns, 0.0);
        ub_.assign(columns, 1.0);
        ModKRules rules;
        rules.k = k;
        rules.drop_repeated_row = 0;
        const ModKColumns over{.count = columns,
                               .lb = lb_.data(),
                               .ub = ub_.data(),
                               .point = nullptr,
                               .int_tol = 1e-5};
        ASSERT_EQ(mod_k_create(env, &sys_, &rules, &over, rows, 16, &work_), 0);
    }
    void TearDown() override {
        mod_k_free(&sys_);
        QuietEnvTest::TearDown();
    }
    int32_t row(int32_t code, const std::vector<int32_t> &cols, const std::vector<int32_t> &res,
                int32_t rho) {
        int32_t r = -1;
        EXPECT_EQ(mod_k_new_row(&sys_, code, 0.0, int32_t(cols.size()), cols.data(), res.data(),
                                rho, &r),
                  0);
        return r;
    }
    // The entry of column j in row r, 0 when none.
    int32_t entry(int32_t r, int32_t j) {
        for (int32_t e = sys_.rows.head[r]; e >= 0; e = sys_.entries[e].next_in_row)
            if (sys_.entries[e].column == j) return sys_.entries[e].value;
        return 0;
    }
    // Clears column j of row s with row p.
    void clear(int32_t s, int32_t p, int32_t j) {
        const int32_t m = (entry(s, j) * mod_k_negated_inverse(entry(p, j), sys_.rules.k)) %
                          sys_.rules.k;
        ASSERT_EQ(mod_k_add_multiple(&sys_, s, p, m), 0);
        EXPECT_EQ(entry(s, j), 0);
    }
    std::vector<std::pair<int32_t, int32_t>> origins(int32_t r) {
        int32_t n = 0;
        const int32_t *o = mod_k_origins(&sys_, r, &n);
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t q = 0; q < n; q++) out.push_back({o[q], o[n + q]});
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<double> lb_, ub_;
    ModKSystem sys_;
    WorkCounter work_{};
};

TEST_F(ResidueSystem, NegatedInversesClearTheColumn) {
    for (int32_t k : {2, 3, 5, 7, 11, 13})
        for (int32_t v = 1; v < k; v++)
            EXPECT_EQ((1 + v * mod_k_negated_inverse(v, k)) % k, 0) << k << " " << v;
    EXPECT_EQ(mod_k_negated_inverse(1, 4), 0);
}

// x + y = 1, y + z = 1, x + z = 1 modulo 2: the sum of the three rows has
// no column left and residue 1, which proves the system has no solution.
TEST_F(ResidueSystem, OddTriangleSumsToZeroIsOne) {
    make(2, 3, 3);
    const int32_t a = row(10, {0, 1}, {1, 1}, 1);
    const int32_t b = row(11, {1, 2}, {1, 1}, 1);
    const int32_t c = row(12, {0, 2}, {1, 1}, 1);
    ASSERT_GE(a, 0);
    clear(c, a, 0);  // c: y + z = 0
    clear(c, b, 1);  // c: 0 = 1
    EXPECT_EQ(sys_.rows.nnz[c], 0);
    EXPECT_EQ(sys_.rows.rhs[c], 1.0);
    EXPECT_EQ(origins(c), (std::vector<std::pair<int32_t, int32_t>>{{10, 1}, {11, 1}, {12, 1}}));
}

// x + 2y = 2 and 2x + y = 2 modulo 3: row b plus row a clears both columns
// and leaves residue 1; modulo 5, x + 4y = 4 and 4x + y = 4 leave 3 with
// the multipliers 1 and 1.  Equal rows are told apart from differing ones.
TEST_F(ResidueSystem, CombinationsCarryTheirMultipliers) {
    make(3, 2, 2);
    const int32_t a = row(0, {0, 1}, {1, 2}, 2);
    const int32_t b = row(1, {0, 1}, {2, 1}, 2);
    EXPECT_FALSE(mod_k_rows_identical(&sys_, a, b));
    clear(b, a, 0);
    EXPECT_EQ(sys_.rows.nnz[b], 0);
    EXPECT_EQ(sys_.rows.rhs[b], 1.0);
    EXPECT_EQ(origins(b), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 1}}));
    mod_k_free(&sys_);

    make(5, 3, 2);
    const int32_t p = row(0, {0, 1}, {1, 4}, 4);
    const int32_t q = row(1, {0, 1}, {4, 1}, 4);
    const int32_t r = row(2, {1, 0}, {1, 4}, 0);
    EXPECT_TRUE(mod_k_rows_identical(&sys_, q, r));
    clear(q, p, 0);
    EXPECT_EQ(sys_.rows.nnz[q], 0);
    EXPECT_EQ(sys_.rows.rhs[q], 3.0);
    EXPECT_EQ(origins(q), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 1}}));
    // The row equal to q in residues, with residue 0, is cleared the same
    // way and is left with 4.
    clear(r, p, 0);
    EXPECT_EQ(sys_.rows.nnz[r], 0);
    EXPECT_EQ(sys_.rows.rhs[r], 4.0);
    EXPECT_EQ(origins(r), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {2, 1}}));
}

}  // namespace
