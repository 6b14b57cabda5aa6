// Relax-and-lift cuts: the lifted cut of a tight row over a clique on a
// hand-built node; rows the separator must leave alone; validity of every
// cut at every integer-feasible point of random small models with cliques
// and implications (local cuts at every such point within the node's
// bounds); whole searches with the class alone against an enumeration;
// the class's log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cut_log_lines.h"
#include "cut_separator_fixture.h"
#include "cuts/relax_lift_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/relax_lift_row.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

class RelaxLiftCuts : public CutSeparatorTest {
  protected:
    std::vector<HeldCut> run(const std::vector<double> &x) {
        int32_t found = 0;
        EXPECT_EQ(separate_relax_lift_cuts(node(), point(x).data(), &found, &work), 0);
        std::vector<HeldCut> held = cuts();
        EXPECT_EQ(size_t(found), held.size());
        return held;
    }
    // Every point of the box that meets the rows (and lies in the node's
    // bounds when the cut is local) meets the cut.
    void expect_valid(const HeldCut &cut, const std::vector<double> &node_lb,
                      const std::vector<double> &node_ub) {
        for_each_point({}, [&](const std::vector<double> &x) {
            if (!feasible(x)) return;
            if (cut.valid_node != -1.0)
                for (size_t j = 0; j < x.size(); j++)
                    if (x[j] < node_lb[j] || x[j] > node_ub[j]) return;
            EXPECT_LE(cut.activity(x), cut.rhs + 1e-7);
        });
    }
};

// 2 x0 + 2 x1 + 3 z <= 4 with x0, x1, y binary, z in [0, 1] continuous,
// and the cliques {x0, y}, {x1, y} (also rows of the model).  At x0 = x1
// = y = 0.5, z = 2/3 the row is tight and all three terms are free.  With
// y = 1 the cliques set x0 = x1 = 0, so the row's activity is at most
// 3 z <= 3 and leaves 4 - 3 = 1 of room: the lifted cut is
// 2 x0 + 2 x1 + 3 z + y <= 4, violated by 0.5 at the point.  The clique
// rows themselves are tight there and are passed over.
const std::vector<SepRow> kLiftedRows = {{{0, 1, 2}, {2, 2, 3}, '<', 4},
                                         {{0, 3}, {1, 1}, '<', 1},
                                         {{1, 3}, {1, 1}, '<', 1}};
const std::vector<double> kLiftedPoint = {0.5, 0.5, 2.0 / 3.0, 0.5};

TEST_F(RelaxLiftCuts, TightRowWithACliqueGivesTheLiftedCut) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBCB", kLiftedRows));
    ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
    ASSERT_NO_FATAL_FAILURE(clique({0, 3}));
    ASSERT_NO_FATAL_FAILURE(clique({1, 3}));
    const std::vector<HeldCut> held = run(kLiftedPoint);
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &cut = held[0];
    EXPECT_EQ(cut.type, CUT_RELAX_LIFT);
    EXPECT_EQ(cut.valid_node, -1.0);
    ASSERT_EQ(cut.sense, '<');
    const double s = cut.coef(3);
    ASSERT_GT(s, 0.0);
    EXPECT_NEAR(cut.coef(0), 2.0 * s, 1e-6);
    EXPECT_NEAR(cut.coef(1), 2.0 * s, 1e-6);
    EXPECT_NEAR(cut.coef(2), 3.0 * s, 1e-6);
    EXPECT_NEAR(cut.rhs, 4.0 * s, 1e-6);
    expect_valid(cut, lb_, ub_);
}

// The lifted cut is one rank above its source row: rank 1 from a model
// row, and from a cut in the LP (the same row, of rank 3 there) rank 4.
TEST_F(RelaxLiftCuts, CutRankIsOneAboveTheSourceRow) {
    const SepRow &source = kLiftedRows[0];
    const std::vector<SepRow> cliques(kLiftedRows.begin() + 1, kLiftedRows.end());
    for (const bool from_lp_cut : {false, true}) {
        SCOPED_TRACE(from_lp_cut ? "a cut in the LP" : "a model row");
        ASSERT_NO_FATAL_FAILURE(
            load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBCB", from_lp_cut ? cliques : kLiftedRows));
        ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
        ASSERT_NO_FATAL_FAILURE(clique({0, 3}));
        ASSERT_NO_FATAL_FAILURE(clique({1, 3}));
        std::vector<double> x = point(kLiftedPoint);
        if (from_lp_cut) {
            if (search->parts.cut_manager == nullptr) {
                ASSERT_EQ(cut_manager_create(search), 0);
            }
            CutManager *manager = search->parts.cut_manager;
            PoolCut *cut = nullptr;
            const CutOffer offer{.len = int32_t(source.ind.size()), .ind = source.ind.data(),
                                 .val = source.val.data(), .sense = '<', .rhs = source.rhs,
                                 .type = CUT_MIR, .rank = 3};
            ASSERT_EQ(pool_cut_create(search, &offer, 1.0, &cut, &work), 0);
            int dup = 0;
            ASSERT_EQ(cut_pool_add(model->env, &manager->stored, cut, 0, &dup), 0);
            ASSERT_EQ(cut_manager_activate_stored_from(model->env, manager, 0), 0);
            ASSERT_EQ(manager->active.list.count, 1);
            x.push_back(0.0);  // the cut is tight at the point
        }
        int32_t found = 0;
        ASSERT_EQ(separate_relax_lift_cuts(node(), x.data(), &found, &work), 0);
        const std::vector<HeldCut> held = cuts();
        ASSERT_EQ(held.size(), 1u);
        EXPECT_GT(held[0].coef(3), 0.0);
        EXPECT_EQ(held[0].rank, from_lp_cut ? 4 : 1);
    }
}

// z1 + z2 <= 1.5 over continuous columns in [0, 1.5] with y = 1 =>
// z1 <= 0 and y = 1 => z2 <= 0.5 (rows 1.5 y + z1 <= 1.5 and y + z2 <=
// 1.5 of the model): at y = 1 the row's activity is at most 0.5, so y
// enters with 1.5 - 0.5 = 1: z1 + z2 + y <= 1.5, violated by 0.4 at
// z1 = z2 = 0.75, y = 0.4.
TEST_F(RelaxLiftCuts, ImplicationsLiftARowOfContinuousTerms) {
    const std::vector<SepRow> rows = {{{0, 1}, {1, 1}, '<', 1.5},
                                      {{2, 0}, {1.5, 1}, '<', 1.5},
                                      {{2, 1}, {1, 1}, '<', 1.5}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {1.5, 1.5, 1}, "CCB", rows));
    ASSERT_NO_FATAL_FAILURE(working_type(0, 'C'));
    ASSERT_NO_FATAL_FAILURE(working_type(1, 'C'));
    ASSERT_NO_FATAL_FAILURE(implication(2, 1, 0, '<', 0.0));
    ASSERT_NO_FATAL_FAILURE(implication(2, 1, 1, '<', 0.5));
    const std::vector<HeldCut> held = run({0.75, 0.75, 0.4});
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &cut = held[0];
    const double s = cut.coef(0);
    ASSERT_GT(s, 0.0);
    EXPECT_NEAR(cut.coef(1), s, 1e-6);
    EXPECT_NEAR(cut.coef(2), s, 1e-6);
    EXPECT_NEAR(cut.rhs, 1.5 * s, 1e-6);
}

// Rows the separator leaves alone: a tight set-packing row and its
// complemented form, a row that is not tight, and any row when the search
// has neither cliques nor implications.
TEST_F(RelaxLiftCuts, CliqueRowsLooseRowsAndEmptyTablesGiveNothing) {
    struct Case {
        const char *name;
        std::vector<SepRow> rows;
        std::vector<double> x;
        bool with_clique;
    };
    const std::vector<Case> cases = {
        {"packing", {{{0, 1, 3}, {1, 1, 1}, '<', 1}}, {0.5, 0.5, 0.0, 0.0}, true},
        {"complemented packing", {{{0, 3}, {-1, 1}, '<', 0}}, {0.5, 0.5, 0.0, 0.5}, true},
        {"loose", {{{0, 1, 2}, {2, 2, 3}, '<', 5}}, kLiftedPoint, true},
        {"no tables", {{{0, 1, 2}, {2, 2, 3}, '<', 4}}, kLiftedPoint, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBCB", c.rows));
        ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
        if (c.with_clique) {
            ASSERT_NO_FATAL_FAILURE(clique({0, 3}));
            ASSERT_NO_FATAL_FAILURE(clique({1, 3}));
        } else {
            for (CliqueTable *t : search->parts.cliques) {
                if (t != nullptr) {
                    ASSERT_EQ(t->count, 0);
                }
            }
        }
        EXPECT_TRUE(run(c.x).empty());
    }
}

// An equality row is read in both orientations: 2 x0 + 2 x1 + 3 z = 5 at
// x0 = x1 = y = w = 0.5, z = 1.  As written, y = 1 sets x0 = x1 = 0 by the
// cliques {x0, y}, {x1, y}, which leaves 5 - 3 = 2 of room:
// 2 x0 + 2 x1 + 3 z + 2 y <= 5.  Negated, -2 x0 - 2 x1 - 3 z <= -5 has the
// free terms x0, x1; z sits at its upper bound and is relaxed there
// (-2 x0 - 2 x1 <= -2); w = 1 sets x0 = x1 = 1 by the cliques {~x0, w},
// {~x1, w}, activity -4, which leaves 2 of room:
// -2 x0 - 2 x1 + 2 w <= -2.  Two cuts, each valid.
TEST_F(RelaxLiftCuts, EqualityRowGivesACutFromEachOrientation) {
    const std::vector<SepRow> rows = {{{0, 1, 2}, {2, 2, 3}, '=', 5},
                                      {{0, 3}, {1, 1}, '<', 1},
                                      {{1, 3}, {1, 1}, '<', 1},
                                      {{0, 4}, {-1, 1}, '<', 0},
                                      {{1, 4}, {-1, 1}, '<', 0}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBCBB", rows));
    ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
    ASSERT_NO_FATAL_FAILURE(clique({0, 3}));
    ASSERT_NO_FATAL_FAILURE(clique({1, 3}));
    ASSERT_NO_FATAL_FAILURE(clique({~0, 4}));
    ASSERT_NO_FATAL_FAILURE(clique({~1, 4}));
    const std::vector<HeldCut> held = run({0.5, 0.5, 1.0, 0.5, 0.5});
    ASSERT_EQ(held.size(), 2u);
    bool up = false, down = false;
    for (const HeldCut &cut : held) {
        up = up || cut.coef(3) > 1e-6;
        down = down || cut.coef(4) > 1e-6;
        expect_valid(cut, lb_, ub_);
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
}

// A row with 11 free terms: 2 x0 + 2 x1 + 0.2 (z_0 + ... + z_8) <= 2.9 at
// x0 = x1 = y = 0.5, z_i = 0.5, with the cliques {x0, y}, {x1, y}.  y = 1
// leaves 2.9 - 1.8 = 1.1 of room.  With RelaxLiftCuts automatic the limit
// of 10 free terms passes the row over; set to 1 or 2 the limit is 100
// and the cut comes.
TEST_F(RelaxLiftCuts, FreeTermLimitFollowsTheParameter) {
    std::vector<SepRow> rows = {{{0, 1}, {2, 2}, '<', 2.9},
                                {{0, 2}, {1, 1}, '<', 1},
                                {{1, 2}, {1, 1}, '<', 1}};
    std::vector<double> lb(12, 0.0), ub(12, 1.0), x(12, 0.5);
    for (int j = 3; j < 12; j++) {
        rows[0].ind.push_back(j);
        rows[0].val.push_back(0.2);
    }
    for (const int level : {-1, 1, 2}) {
        SCOPED_TRACE(level);
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, "BBB" + std::string(9, 'C'), rows));
        for (int j = 3; j < 12; j++) ASSERT_NO_FATAL_FAILURE(working_type(j, 'C'));
        ASSERT_NO_FATAL_FAILURE(clique({0, 2}));
        ASSERT_NO_FATAL_FAILURE(clique({1, 2}));
        search->header.env->pv.RelaxLiftCuts = level;
        const std::vector<HeldCut> held = run(x);
        if (level == -1) {
            EXPECT_TRUE(held.empty());
            continue;
        }
        ASSERT_EQ(held.size(), 1u);
        const double s = held[0].coef(0) / 2.0;
        ASSERT_GT(s, 0.0);
        EXPECT_NEAR(held[0].coef(2), 1.1 * s, 1e-6);
        EXPECT_NEAR(held[0].rhs, 2.9 * s, 1e-6);
    }
}

// Below the root a row gives local cuts when the node's bounds differ from
// the global ones on a column of the row, or on the row's slack (which
// makes the row read as an equality there).
TEST_F(RelaxLiftCuts, CutsOverNodeBoundsAreLocal) {
    const std::vector<SepRow> rows = {{{0, 1, 2, 4}, {2, 2, 3, 1}, '<', 4},
                                      {{0, 3}, {1, 1}, '<', 1},
                                      {{1, 3}, {1, 1}, '<', 1}};
    const std::vector<double> x = {0.5, 0.5, 2.0 / 3.0, 0.5, 0.0};
    for (const int32_t position : {4, 5}) {  // column 4, then the slack of row 0
        SCOPED_TRACE(position);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBCBB", rows));
        ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
        ASSERT_NO_FATAL_FAILURE(clique({0, 3}));
        ASSERT_NO_FATAL_FAILURE(clique({1, 3}));
        node()->record->depth = 3;
        node_bound(position, '<', 0.0);
        const std::vector<HeldCut> held = run(x);
        ASSERT_FALSE(held.empty());
        std::vector<double> nub = ub_;
        if (position < n()) nub[size_t(position)] = 0.0;
        for (const HeldCut &cut : held) {
            EXPECT_NE(cut.valid_node, -1.0);
            expect_valid(cut, lb_, nub);
        }
    }
}

// Random small models over binaries and one general integer: rows tight
// at a random half-integral point (their right-hand side is the point's
// activity), the cliques and implications that every feasible point
// obeys (found by enumeration) in the tables, and, for every other seed,
// a node below the root with a tightened bound.  Every cut holds at every
// feasible point (within the node's bounds for a local cut).
TEST_F(RelaxLiftCuts, CutsHoldAtEveryFeasiblePoint) {
    int32_t total = 0;
    for (uint64_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(seed);
        Lcg g{seed};
        const int n = 6;
        std::vector<double> lb(n, 0.0), ub(n, 1.0);
        std::string types(n, 'B');
        ub[5] = 2.0;
        types[5] = 'I';
        std::vector<double> x(n);
        for (int j = 0; j < n; j++) x[j] = 0.5 * g.range(0, int(2 * ub[j]));
        std::vector<SepRow> rows;
        for (int r = 0; r < 3; r++) {
            SepRow row{{}, {}, g.range(0, 3) == 0 ? '=' : '<', 0.0};
            for (int j = 0; j < n; j++) {
                if (g.range(0, 9) < 4) continue;
                const double a = double(g.range(1, 6)) * (g.range(0, 3) == 0 ? -1.0 : 1.0);
                row.ind.push_back(j);
                row.val.push_back(a);
                row.rhs += a * x[j];
            }
            if (row.ind.size() >= 2) rows.push_back(row);
        }
        if (rows.empty()) continue;
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        bool any = false;
        for_each_point({}, [&](const std::vector<double> &p) { any = any || feasible(p); });
        if (!any) continue;
        // Pairs of literals never both true at a feasible point.
        for (int i = 0; i < 5; i++)
            for (int k = i + 1; k < 5; k++)
                for (int si = 0; si < 2; si++)
                    for (int sk = 0; sk < 2; sk++) {
                        bool both = false;
                        for_each_point({}, [&](const std::vector<double> &p) {
                            both = both || (feasible(p) && p[i] == 1.0 - si && p[k] == 1.0 - sk);
                        });
                        if (!both) {
                            ASSERT_NO_FATAL_FAILURE(clique({si ? ~i : i, sk ? ~k : k}));
                        }
                    }
        // y = 1 => x5 <= the largest x5 of the feasible points with y = 1.
        for (int y = 0; y < 5; y++) {
            double most = -1.0;
            for_each_point({}, [&](const std::vector<double> &p) {
                if (feasible(p) && p[y] == 1.0) most = std::max(most, p[5]);
            });
            if (most >= 0.0 && most < ub[5]) {
                ASSERT_NO_FATAL_FAILURE(implication(y, 1, 5, '<', most));
            }
        }
        std::vector<double> nlb = lb, nub = ub;
        if (seed % 2 == 0) {
            node()->record->depth = 2;
            const int j = int(seed / 2 % n);
            // The point stays inside the node's bounds.
            if (x[j] >= 1.0) {
                nlb[j] = std::floor(x[j]);
                node_bound(j, '>', nlb[j]);
            } else {
                nub[j] = std::ceil(x[j]);
                node_bound(j, '<', nub[j]);
            }
        }
        const std::vector<HeldCut> held = run(x);
        for (const HeldCut &cut : held) {
            EXPECT_EQ(cut.type, CUT_RELAX_LIFT);
            expect_valid(cut, nlb, nub);
        }
        total += int32_t(held.size());
    }
    // The table is only a test of validity when it has cuts to test.
    EXPECT_GT(total, 0);
}

// ---- Whole searches ----

// A packing model whose knapsack rows mix binaries with a continuous
// column, and pairwise conflicts between binaries: maximise.
TestMip packing_with_conflicts(uint64_t seed) {
    Lcg g{seed};
    TestMip m;
    m.sense = -1;
    const int n = 7;
    for (int j = 0; j < n; j++) {
        m.obj.push_back(g.range(1, 9));
        m.lb.push_back(0);
        m.ub.push_back(j == n - 1 ? 2 : 1);
        m.types.push_back(j == n - 1 ? 'I' : 'B');
    }
    for (int c = 0; c < 4; c++) {
        const int i = g.range(0, n - 2), k = g.range(0, n - 2);
        if (i != k) m.rows.push_back({{i, k}, {1, 1}, '<', 1});
    }
    for (int r = 0; r < 3; r++) {
        TestRow row{{}, {}, '<', 0.0};
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            if (g.range(0, 9) < 3) continue;
            const double w = g.range(2, 9);
            row.ind.push_back(j);
            row.val.push_back(w);
            total += w * m.ub[size_t(j)];
        }
        if (row.ind.size() < 2) continue;
        row.rhs = std::floor(total * 0.45);
        m.rows.push_back(row);
    }
    m.expected = test_mip_enumerated_optimum(m);
    return m;
}

class RelaxLiftSearch : public QuietEnvTest {
  protected:
    void run(const TestMip &m, int level, int seed, std::string *log, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "RelaxLiftCuts", level), 0);
        ASSERT_EQ(KSMsetintparam(env, "Seed", seed), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        log->clear();
        capture_model_log(model, log);
        ASSERT_EQ(KSMoptimize(model), 0) << *log;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

// The class alone at 2 keeps the enumerated optimum, with the bound on the
// right side and the same figures when run again with the same Seed.
TEST_F(RelaxLiftSearch, ClassAloneReachesTheEnumeratedOptimum) {
    for (uint64_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        const TestMip m = packing_with_conflicts(seed);
        std::string log;
        MipRunFigures f, again;
        ASSERT_NO_FATAL_FAILURE(run(m, 2, int(seed), &log, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
        EXPECT_GE(f.obj_bound, f.obj_val - 1e-6 * std::max(1.0, std::fabs(m.expected)));
        ASSERT_NO_FATAL_FAILURE(run(m, 2, int(seed), &log, &again));
        expect_same_run(f, again);
    }
}

// The hand-built rows as a model: max x0 + x1 + z + 1.2 y with
// 2 x0 + 2 x1 + 3 z <= 4 and the conflicts x0 + y <= 1, x1 + y <= 1.  The
// LP optimum x0 = x1 = 0.25, z = 1, y = 0.75 (2.4) lies beyond the lifted
// cut 2 x0 + 2 x1 + 3 z + y <= 4; the integer optimum is 2.2 (y = 1,
// z = 1).
TestMip lifted_row_model() {
    TestMip m;
    m.sense = -1;
    m.obj = {1, 1, 1, 1.2};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 1};
    m.types = {'B', 'B', 'C', 'B'};
    m.rows = {{{0, 1, 2}, {2, 2, 3}, '<', 4}, {{0, 3}, {1, 1}, '<', 1}, {{1, 3}, {1, 1}, '<', 1}};
    m.expected = 2.2;
    return m;
}

// The class line follows "Cutting planes:" when the class finds its cut,
// and is absent with the class at 0.
TEST_F(RelaxLiftSearch, ClassLineShowsWithTheClassOnly) {
    const TestMip m = lifted_row_model();
    std::string log;
    MipRunFigures f;
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    ASSERT_NO_FATAL_FAILURE(run(m, 2, 1, &log, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
    EXPECT_TRUE(block_has(log, "  Relax-and-lift: ")) << log;
    ASSERT_NO_FATAL_FAILURE(run(m, 0, 1, &log, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
    EXPECT_FALSE(block_has(log, "  Relax-and-lift: ")) << log;
}

}  // namespace
