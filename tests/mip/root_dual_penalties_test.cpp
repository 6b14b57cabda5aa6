// Dual penalties at the root, the clique of binaries whose reduced costs
// exclude each other, the simplex workspace's fixings carried to a node
// and the cost of violating a row: hand-made LPs with known penalties,
// the bounds checked against every integer point of small models, and the
// routines that read no LP checked on rows with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/propagation/lp_workspace_fixings.h"
#include "mip/propagation/root_dual_penalties.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "root_fixture.h"
#include "mip/relaxation/relaxation_model.h"
#include "simplex/dual_simplex.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

class RootDualPenalties : public QuietEnvTest {};

MipBuilder builder_of(const TestMip &m) {
    return [m](KSMenv *env, const char *, KSMmodel **out) { return build_test_mip(env, m, out); };
}

// A search over the model with a real relaxation, its root solved once.
struct SolvedRoot {
    RootSearch rs;
    NodeRelaxation *relaxation = nullptr;
    std::vector<double> lower, upper;  // the root's bound arrays

    SolvedRoot(KSMenv *env, const MipBuilder &build) : rs(env, build) {
        if (rs.search() == nullptr) return;
        EXPECT_EQ(node_relaxation_create(rs.search(), 1, &relaxation, 0, rs.work()), 0);
    }
    ~SolvedRoot() {
        if (rs.search() != nullptr) node_relaxation_free(rs.search_env(), &relaxation);
    }
    SolvedRoot(const SolvedRoot &) = delete;
    SolvedRoot &operator=(const SolvedRoot &) = delete;

    int solve() {
        MipNode *node = rs.node();
        const NodeLpSolve node_lp{.node_ref = &node, .relaxation = relaxation};
        return mip_solve_relaxation(&node_lp, rs.work());
    }
    int n() const { return rs.search()->header.model->data->num_vars; }
    std::vector<double> domain_lb() {
        const double *lb = mip_domain_lb(rs.search());
        return std::vector<double>(lb, lb + n());
    }
    std::vector<double> domain_ub() {
        const double *ub = mip_domain_ub(rs.search());
        return std::vector<double>(ub, ub + n());
    }
    void set_cutoff(double cutoff) { rs.search()->parts.solution_pool->cutoff = cutoff; }
    // Gives the root node bound arrays of its own, the domain's bounds.
    void give_bounds() {
        lower = domain_lb();
        upper = domain_ub();
        rs.node()->record->lower = lower.data();
        rs.node()->record->upper = upper.data();
    }
};

// An integer column x in [lb, ub] and a continuous y in [0, 10] whose two
// rows together (not either alone) keep x at or beyond a value v the root
// LP reaches: x + y >= 2v and x - y >= 0 give x >= v when x is minimized;
// x + y <= 2v and x - y <= 0 give x <= v when x is maximized.
TestMip pinched_model(bool from_below, double v, double lb, double ub, char type) {
    TestMip m;
    m.obj = {from_below ? 1.0 : -1.0, 0.0};
    m.lb = {lb, 0.0};
    m.ub = {ub, 10.0};
    m.types = {type, 'C'};
    const char sense = from_below ? '>' : '<';
    m.rows.push_back({{0, 1}, {1.0, 1.0}, sense, 2.0 * v});
    m.rows.push_back({{0, 1}, {1.0, -1.0}, sense, 0.0});
    return m;
}

struct PinchCase {
    const char *what;
    bool from_below;
    double v;
    double lb, ub;
    char type;
    double int_tol;
    bool moves;       // whether the bound on the LP's side of x moves
    double expected;  // the new bound when it moves
};

// An infinite penalty bounds the column past the proof's own step: with
// IntFeasTol 1e-9 an integer 5e-6 on the far side of v stays (rounding
// v alone with the integrality tolerance would cut it off), a value
// further off is cut.  A continuous column keeps the step; a domain of
// width 1 or a value within 1e-4 of a bound gets no penalty.
TEST_F(RootDualPenalties, InfinitePenaltyBoundsKeepTheProofsSlack) {
    const PinchCase cases[] = {
        {"lower bound, integer 5e-6 below v", true, 2.000005, 0, 10, 'I', 1e-9, true, 2.0},
        {"upper bound, integer 5e-6 above v", false, 7.999995, 0, 10, 'I', 1e-9, true, 8.0},
        {"lower bound, default IntFeasTol", true, 2.000005, 0, 10, 'I', 1e-5, true, 2.0},
        {"lower bound, v halfway", true, 2.5, 0, 10, 'I', 1e-9, true, 3.0},
        {"upper bound, v halfway", false, 2.5, 0, 10, 'I', 1e-9, true, 2.0},
        {"domain [2, 4]", true, 2.5, 2, 4, 'I', 1e-9, true, 3.0},
        {"domain [2, 3] is too narrow", true, 2.5, 2, 3, 'I', 1e-9, false, 0.0},
        {"value near the upper bound", false, 9.99995, 0, 10, 'I', 1e-9, false, 0.0},
        {"continuous lower bound", true, 2.000005, 0, 10, 'C', 1e-9, true, 2.000005 - 1e-5},
        {"continuous upper bound", false, 7.999995, 0, 10, 'C', 1e-9, true, 7.999995 + 1e-5},
    };
    // The row pairs combined when the search is made would round the
    // pinched column before the LP sees it.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_CANCEL", 0), 0);
    for (const PinchCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TestMip m = pinched_model(c.from_below, c.v, c.lb, c.ub, c.type);
        SolvedRoot root(env, builder_of(m));
        ASSERT_NE(root.rs.search(), nullptr);
        ASSERT_NE(root.relaxation, nullptr);
        root.rs.search_env()->pv.IntFeasTol = c.int_tol;
        ASSERT_EQ(root.solve(), 0);
        const NodeLpData *lp = root.rs.node()->record->lp_data;
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
        ASSERT_NEAR(lp->x[0], c.v, 1e-9);
        const std::vector<double> lb0 = root.domain_lb();
        const std::vector<double> ub0 = root.domain_ub();
        int32_t counter = -1;
        ASSERT_EQ(root_dual_penalty_bounds(root.rs.node(), root.relaxation, &counter,
                                           root.rs.work()),
                  0);
        EXPECT_GE(counter, 0);
        const std::vector<double> lb = root.domain_lb();
        const std::vector<double> ub = root.domain_ub();
        const double moved = c.from_below ? lb[0] : ub[0];
        const double before = c.from_below ? lb0[0] : ub0[0];
        if (!c.moves) {
            EXPECT_EQ(moved, before);
        } else if (c.type == 'C') {
            EXPECT_NEAR(moved, c.expected, 1e-12);
        } else {
            EXPECT_EQ(moved, c.expected);
        }
        // The far side of x keeps its bound: moving x that way is finite.
        EXPECT_EQ(c.from_below ? ub[0] : lb[0], c.from_below ? ub0[0] : lb0[0]);
        // Every integer point of the model within 1e-5 of its rows lies
        // in the new bounds: the rows are met with the slack of the step.
        if (c.type == 'I') {
            for (double x = c.lb; x <= c.ub; x += 1.0) {
                const bool near_feasible = c.from_below ? x >= c.v - 1e-5 : x <= c.v + 1e-5;
                if (!near_feasible) continue;
                EXPECT_GE(x, lb[0]) << x;
                EXPECT_LE(x, ub[0]) << x;
            }
        }
    }
}

// min y with x - 1e-11 y = 2.5, x integer in [0, 10], y in [0, 1e12]:
// the root LP has x = 2.5 with y at 0, and x = 3 is feasible with
// y = 5e10, through a tableau entry far below any pivot tolerance.  The
// penalty bounds keep x = 3 (and every x >= 3) in the domain.
TEST_F(RootDualPenalties, TinyEntryOfAWideColumnKeepsTheFarSide) {
    // The root LP is solved over the model's bounds: the search domain
    // keeps them instead of taking x >= 3 from the row at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    TestMip m;
    m.obj = {0.0, 1.0};
    m.lb = {0.0, 0.0};
    m.ub = {10.0, 1e12};
    m.types = {'I', 'C'};
    m.rows.push_back({{0, 1}, {1.0, -1e-11}, '=', 2.5});
    SolvedRoot root(env, builder_of(m));
    ASSERT_NE(root.rs.search(), nullptr);
    ASSERT_NE(root.relaxation, nullptr);
    ASSERT_EQ(root.solve(), 0);
    const NodeLpData *lp = root.rs.node()->record->lp_data;
    ASSERT_EQ(lp->status, KSM_OPTIMAL);
    ASSERT_NEAR(lp->x[0], 2.5, 1e-9);
    ASSERT_EQ(root_dual_penalty_bounds(root.rs.node(), root.relaxation, nullptr, root.rs.work()),
              0);
    EXPECT_GE(root.domain_ub()[0], 3.0);
    EXPECT_LE(root.domain_lb()[0], 3.0);
}

// Nothing without an optimal LP whose factor is fresh: the penalties are
// skipped before the root is solved.
TEST_F(RootDualPenalties, NoSolveNoPenalties) {
    SolvedRoot root(env, builder_of(pinched_model(true, 2.5, 0, 10, 'I')));
    ASSERT_NE(root.relaxation, nullptr);
    const std::vector<double> lb0 = root.domain_lb();
    int32_t counter = -1;
    ASSERT_EQ(root_dual_penalty_bounds(root.rs.node(), root.relaxation, &counter, root.rs.work()),
              0);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(root.domain_lb(), lb0);
}

// Every integer point with objective below the cutoff satisfies every
// clique of the search's tables.
void expect_cliques_hold(const MipSearch *search, const std::vector<double> &x) {
    for (const CliqueTable *t : search->parts.cliques) {
        if (t == nullptr) continue;
        for (int32_t q = 0; q < t->count; q++) {
            int ones = 0;
            for (int32_t p = t->begin[q]; p < t->begin[q + 1]; p++) {
                const int32_t l = t->literal[p];
                ones += l >= 0 ? (x[l] > 0.5) : (x[~l] < 0.5);
            }
            EXPECT_LE(ones, 1) << "clique " << q;
        }
    }
}

// Random small models of integer columns in [0, 3] (some binary), each
// minimized and maximized, their root solved, a cutoff one above the
// enumerated optimum in minimization form: the penalty bounds, the rates
// they record and the reduced-cost clique keep every point with an
// objective below the cutoff.
TEST_F(RootDualPenalties, EnumerationKeepsEveryImprovingPoint) {
    const RandomColumnShape columns{-6, 6, 1.0, 0.0, 2, 3.0, 'I', 1.0, 'B'};
    const RandomRowShape rows{2, 4, -4, 5, 2, 3, 2, 1, 4};
    int checked = 0;
    for (uint64_t seed = 1; seed <= 40; seed++) {
        for (const int sense : {1, -1}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " sense " + std::to_string(sense));
            Lcg g{seed};
            TestMip m;
            m.sense = sense;
            add_random_columns(&m, &g, columns, 5);
            add_random_rows(&m, &g, rows);
            const double optimum = test_mip_enumerated_optimum(m);
            if (std::isnan(optimum)) continue;
            SolvedRoot root(env, builder_of(m));
            ASSERT_NE(root.relaxation, nullptr);
            root.rs.search_env()->pv.IntFeasTol = 1e-9;
            ASSERT_EQ(root.solve(), 0);
            if (root.rs.node()->record->lp_data->status != KSM_OPTIMAL) continue;
            const double cutoff = sense * optimum + 1.0;
            root.set_cutoff(cutoff);
            ASSERT_EQ(root_dual_penalty_bounds(root.rs.node(), root.relaxation, nullptr,
                                               root.rs.work()),
                      0);
            ASSERT_EQ(root_reduced_cost_cliques(root.rs.node(), root.rs.work()), 0);
            const std::vector<double> lb = root.domain_lb();
            const std::vector<double> ub = root.domain_ub();
            for_each_test_mip_point(m, [&](const std::vector<double> &x) {
                if (!(sense * test_mip_objective(m, x) < cutoff - 1e-9)) return;
                checked++;
                for (int j = 0; j < 5; j++) {
                    EXPECT_GE(x[j], lb[j]) << "column " << j;
                    EXPECT_LE(x[j], ub[j]) << "column " << j;
                }
                expect_cliques_hold(root.rs.search(), x);
            });
        }
    }
    EXPECT_GT(checked, 0);
}

struct CliqueLengthCase {
    std::vector<double> magnitudes;
    double gap;
    int32_t length;
};

// The prefix in which every two reduced costs add up to more than the
// gap: 3 and 2 exceed a gap of 4, not one of 5.
TEST_F(RootDualPenalties, ReducedCostCliqueIsThePrefixOfPairsAboveTheGap) {
    const CliqueLengthCase cases[] = {
        {{3, 2}, 4.0, 2},
        {{3, 2}, 5.0, 1},
        {{5, 4, 3, 1}, 6.0, 3},
        {{5, 4, 3, 1}, 3.5, 4},
        {{2}, 0.5, 1},
        {{}, 1.0, 0},
    };
    for (const CliqueLengthCase &c : cases)
        EXPECT_EQ(reduced_cost_clique_length(c.magnitudes.data(),
                                             static_cast<int32_t>(c.magnitudes.size()), c.gap),
                  c.length);
}

// Two binaries at 0 in the root LP with reduced costs 3 and 2: with the
// LP objective 0 and a cutoff of 4 they form a clique (x0 + x1 <= 1),
// with a cutoff of 5 they do not; without a cutoff or with KEST_PAR_RCFIX
// 0 nothing is stored.
TEST_F(RootDualPenalties, ReducedCostCliqueAgainstTheGap) {
    struct Case {
        const char *what;
        double cutoff;
        int rcfix;
        bool clique;
    };
    const Case cases[] = {
        {"gap 4", 4.0, 3, true},
        {"gap 5", 5.0, 3, false},
        {"no incumbent", 1e100, 3, false},
        {"reduced-cost fixing off", 4.0, 0, false},
    };
    TestMip m;
    m.obj = {3.0, 2.0, -1.0};
    m.lb = {0, 0, 0};
    m.ub = {1, 1, 1};
    m.types = {'B', 'B', 'B'};
    m.rows.push_back({{0, 1, 2}, {1.0, 1.0, 1.0}, '<', 3.0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SolvedRoot root(env, builder_of(m));
        ASSERT_NE(root.relaxation, nullptr);
        ASSERT_EQ(root.solve(), 0);
        const NodeLpData *lp = root.rs.node()->record->lp_data;
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
        ASSERT_NEAR(lp->reduced_costs[0], 3.0, 1e-9);
        ASSERT_NEAR(lp->reduced_costs[1], 2.0, 1e-9);
        root.set_cutoff(c.cutoff + root.rs.node()->record->lp_objective);
        root.rs.search_env()->pv.KEST_PAR_RCFIX = c.rcfix;
        const CliqueTable *t = root.rs.search()->parts.cliques[0];
        ASSERT_NE(t, nullptr);
        const int32_t before = t->count;
        ASSERT_EQ(root_reduced_cost_cliques(root.rs.node(), root.rs.work()), 0);
        if (!c.clique) {
            EXPECT_EQ(t->count, before);
            continue;
        }
        ASSERT_EQ(t->count, before + 1);
        std::vector<int32_t> literals(t->literal.data() + t->begin[t->count - 1],
                                      t->literal.data() + t->begin[t->count]);
        std::sort(literals.begin(), literals.end());
        EXPECT_EQ(literals, (std::vector<int32_t>{0, 1}));
    }
}

// The reduced-cost clique is extended through the rows before it is
// stored: x0 and x1 (reduced costs 3 and 2 against a gap of 4) exclude
// each other, and x3, which a row excludes with each of them, joins them.
// x3's own reduced cost 1 keeps it out of the prefix.
TEST_F(RootDualPenalties, ReducedCostCliqueIsExtendedThroughTheRows) {
    TestMip m;
    m.obj = {3.0, 2.0, -1.0, 1.0};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 1};
    m.types = {'B', 'B', 'B', 'B'};
    m.rows.push_back({{0, 1, 2}, {1.0, 1.0, 1.0}, '<', 3.0});
    m.rows.push_back({{0, 3}, {1.0, 1.0}, '<', 1.0});
    m.rows.push_back({{1, 3}, {1.0, 1.0}, '<', 1.0});
    SolvedRoot root(env, builder_of(m));
    ASSERT_NE(root.relaxation, nullptr);
    ASSERT_EQ(root.solve(), 0);
    const NodeLpData *lp = root.rs.node()->record->lp_data;
    ASSERT_EQ(lp->status, KSM_OPTIMAL);
    ASSERT_NEAR(lp->reduced_costs[0], 3.0, 1e-9);
    ASSERT_NEAR(lp->reduced_costs[1], 2.0, 1e-9);
    ASSERT_NEAR(lp->reduced_costs[3], 1.0, 1e-9);
    root.set_cutoff(4.0 + root.rs.node()->record->lp_objective);
    root.rs.search_env()->pv.KEST_PAR_RCFIX = 3;
    const CliqueTable *t = root.rs.search()->parts.cliques[0];
    ASSERT_NE(t, nullptr);
    const int32_t before = t->count;
    ASSERT_EQ(root_reduced_cost_cliques(root.rs.node(), root.rs.work()), 0);
    ASSERT_EQ(t->count, before + 1);
    std::vector<int32_t> literals(t->literal.data() + t->begin[t->count - 1],
                                  t->literal.data() + t->begin[t->count]);
    std::sort(literals.begin(), literals.end());
    EXPECT_EQ(literals, (std::vector<int32_t>{0, 1, 3}));
}

// The simplex's fixings in its workspace reach the node: an integer
// column whose workspace bounds were made equal at its lower (upper)
// bound gets the node's upper (lower) bound there, at the root as a
// global change of the search domain, at another node on the node's own
// bounds and changes; a continuous column never, and the workspace's
// count is cleared.
TEST_F(RootDualPenalties, WorkspaceFixingsReachTheNode) {
    TestMip m;
    m.obj = {1.0, -1.0, 1.0, 1.0};
    m.lb = {0, 0, 0, 0};
    m.ub = {3, 3, 4, 2};
    m.types = {'I', 'I', 'C', 'I'};
    m.rows.push_back({{0, 1, 2, 3}, {1.0, 1.0, 1.0, 2.0}, '<', 8.0});
    m.rows.push_back({{1, 3}, {1.0, 1.0}, '>', 0.5});
    for (const bool at_root : {true, false}) {
        SCOPED_TRACE(at_root ? "root" : "other node");
        SolvedRoot root(env, builder_of(m));
        ASSERT_NE(root.relaxation, nullptr);
        root.give_bounds();
        ASSERT_EQ(root.solve(), 0);
        ASSERT_EQ(root.rs.node()->record->lp_data->status, KSM_OPTIMAL);
        const double *x = root.rs.node()->record->lp_data->x;
        ASSERT_NEAR(x[0], 0.0, 1e-9);
        ASSERT_NEAR(x[1], 3.0, 1e-9);
        ASSERT_NEAR(x[2], 0.0, 1e-9);
        SimplexWork *sw = root.relaxation->lp_model->simplex;
        ASSERT_NE(sw, nullptr);
        // Columns 0 (at its lower bound), 1 (at its upper bound) and the
        // continuous column 2 fixed inside the workspace.
        sw->lp.ub[0] = sw->lp.lb[0];
        sw->lp.lb[1] = sw->lp.ub[1];
        sw->lp.ub[2] = sw->lp.lb[2];
        sw->run.rc_fixed_count = 3;
        // The relaxation's LP holds continuous columns; a workspace that
        // fixes by reduced costs reads the integer types.
        char *relaxed_types = sw->lp.col_type;
        std::vector<char> types = m.types;
        sw->lp.col_type = types.data();
        MipSearch *search = root.rs.search();
        if (!at_root) search->root.root_node = nullptr;
        const int rc = node_take_lp_fixings(root.rs.node(), root.relaxation, root.rs.work());
        sw->lp.col_type = relaxed_types;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(sw->run.rc_fixed_count, 0);
        const MipNodeRecord *rec = root.rs.node()->record;
        EXPECT_EQ(rec->upper[0], 0.0);
        EXPECT_EQ(rec->lower[1], 3.0);
        EXPECT_EQ(rec->upper[2], 4.0);
        EXPECT_EQ(rec->lower[3], 0.0);
        EXPECT_EQ(rec->upper[3], 2.0);
        const std::vector<double> lb = root.domain_lb();
        const std::vector<double> ub = root.domain_ub();
        if (at_root) {
            EXPECT_EQ(ub[0], 0.0);
            EXPECT_EQ(lb[1], 3.0);
        } else {
            // Local to the node: the domain keeps its bounds, the node
            // records the two changes for its children.
            EXPECT_EQ(ub[0], 3.0);
            EXPECT_EQ(lb[1], 0.0);
            const MipNode *node = root.rs.node();
            EXPECT_EQ(node->change_count + node->zero_count + node->one_count, 2);
            search->root.root_node = root.rs.node();
        }
        EXPECT_EQ(ub[2], 4.0);
    }
}

// The simplex's in-solve fixing on the relaxation's kept workspace: an
// integer column whose reduced cost exceeds the gap to the cutoff is fixed
// at its bound and reaches the node, one below the gap is not, a
// continuous column never; the next node's bounds loaded into the same
// workspace open every fixed column again, and its LP solves as before.
// The root LP is x = (0, 3, 0, 0) with no binding row: the reduced costs
// are the objective (1, -1, 1, 1) and z = -3.
struct InSolveFixingCase {
    const char *what;
    double gap;                  // cutoff - z
    std::vector<int> fixed;      // 1: the column is fixed
};

TEST_F(RootDualPenalties, InSolveFixingReachesTheNodeAndNotTheNextOne) {
    TestMip m;
    m.obj = {1.0, -1.0, 1.0, 1.0};
    m.lb = {0, 0, 0, 0};
    m.ub = {3, 3, 4, 2};
    m.types = {'I', 'I', 'C', 'I'};
    m.rows.push_back({{0, 1, 2, 3}, {1.0, 1.0, 1.0, 2.0}, '<', 8.0});
    m.rows.push_back({{1, 3}, {1.0, 1.0}, '>', 0.5});
    const InSolveFixingCase cases[] = {
        {"gap below every reduced cost", 0.5, {1, 1, 0, 1}},
        {"gap above every reduced cost", 1.5, {0, 0, 0, 0}},
    };
    for (const InSolveFixingCase &c : cases) {
        SCOPED_TRACE(c.what);
        SolvedRoot root(env, builder_of(m));
        ASSERT_NE(root.relaxation, nullptr);
        root.give_bounds();
        ASSERT_EQ(root.solve(), 0);
        ASSERT_EQ(root.rs.node()->record->lp_data->status, KSM_OPTIMAL);
        ASSERT_NEAR(root.rs.node()->record->lp_data->x[1], 3.0, 1e-9);
        Model *lp = root.relaxation->lp_model;
        SimplexWork *sw = lp->simplex;
        ASSERT_NE(sw, nullptr);
        ASSERT_NE(sw->arrays_d.dj, nullptr);
        const int n = root.n();
        std::vector<double> lb0(sw->lp.lb, sw->lp.lb + n), ub0(sw->lp.ub, sw->lp.ub + n);
        // The fixing as the dual simplex runs it on the columns of a pivot
        // row (here all of them), with the search's types lent.
        std::vector<char> types = m.types;
        std::vector<double> up(n, -1e100), down(n, -1e100);
        sw->run.rc_col_type = types.data();
        sw->run.rc_bound_up = up.data();
        sw->run.rc_bound_down = down.data();
        sw->run.rc_fixing = 2;
        sw->run.rc_fixed_count = 0;
        sw->run.objective = -3.0;
        sw->run.cutoff_bound = -3.0 + c.gap;
        dual_reduced_cost_fixing(sw, -1, nullptr, root.rs.work());
        int expected_count = 0;
        for (int j = 0; j < n; j++) {
            expected_count += c.fixed[j];
            EXPECT_EQ(sw->lp.lb[j] == sw->lp.ub[j], c.fixed[j] == 1) << "column " << j;
        }
        EXPECT_EQ(sw->run.rc_fixed_count, expected_count);
        // Taken over by a node other than the root: its bounds hold them.
        MipSearch *search = root.rs.search();
        search->root.root_node = nullptr;
        std::vector<double> node_lb = root.lower, node_ub = root.upper;
        ASSERT_EQ(node_take_lp_fixings(root.rs.node(), root.relaxation, root.rs.work()), 0);
        const MipNodeRecord *rec = root.rs.node()->record;
        EXPECT_EQ(rec->upper[0], c.fixed[0] ? 0.0 : 3.0);
        EXPECT_EQ(rec->lower[1], c.fixed[1] ? 3.0 : 0.0);
        EXPECT_EQ(rec->upper[2], 4.0);
        EXPECT_EQ(rec->upper[3], c.fixed[3] ? 0.0 : 2.0);
        sw->run.rc_col_type = nullptr;
        sw->run.rc_bound_up = sw->run.rc_bound_down = nullptr;
        sw->run.rc_fixing = 0;
        search->root.root_node = root.rs.node();
        // The next node, with the unfixed bounds, in the same workspace.
        root.lower = node_lb;
        root.upper = node_ub;
        rec = root.rs.node()->record;
        root.rs.node()->record->lower = root.lower.data();
        root.rs.node()->record->upper = root.upper.data();
        ASSERT_EQ(mip_load_node_lp(root.rs.node(), root.relaxation, root.rs.work()), 0);
        ASSERT_EQ(lp->simplex, sw);
        for (int j = 0; j < n; j++) {
            EXPECT_EQ(sw->lp.lb[j], lb0[j]) << "column " << j;
            EXPECT_EQ(sw->lp.ub[j], ub0[j]) << "column " << j;
        }
        double ub[4];
        ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, n, ub), 0);
        EXPECT_EQ(ub[0], 3.0);
        EXPECT_EQ(ub[3], 2.0);
        ASSERT_EQ(root.solve(), 0);
        ASSERT_EQ(rec->lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(rec->lp_data->x[1], 3.0, 1e-9);
        EXPECT_NEAR(rec->lp_data->x[0], 0.0, 1e-9);
    }
}

struct RowCostCase {
    const char *what;
    std::vector<int> cols;
    std::vector<double> coefs;
    double rhs;
    double gap;
    bool exceeds;
};

// Columns: 0 binary at 0 with reduced cost 3, 1 binary at 0 with reduced
// cost 1, 2 continuous in [0, 4] with reduced cost 0 (free to move), 3
// integer fixed at 2, 4 integer in [0, 5] at its upper bound with reduced
// cost -2, 5 continuous with no lower bound and reduced cost 1.
TEST_F(RootDualPenalties, RowViolationCostAgainstTheGap) {
    const char types[] = {'B', 'B', 'C', 'I', 'I', 'C'};
    const double lb[] = {0, 0, 0, 2, 0, -1e30};
    const double ub[] = {1, 1, 4, 2, 5, 10};
    const double d[] = {3, 1, 0, 0, -2, 1};
    const RowCostCase cases[] = {
        // x0 + x1 <= 0 (integral): reaching 1 costs 1 through x1.
        {"cheapest column closes it", {0, 1}, {1, 1}, 0.0, 0.5, true},
        {"gap above the cost", {0, 1}, {1, 1}, 0.0, 1.0, false},
        // x0 + x1 <= 1: reaching 2 costs 1 (x1) + 3 (x0).
        {"two columns needed", {0, 1}, {1, 1}, 1.0, 3.5, true},
        {"two columns, larger gap", {0, 1}, {1, 1}, 1.0, 4.0, false},
        // x2 is free to move: 2 x0 + x2 <= 4.5 is not integral, x2 reaches
        // 4, x0 must give 0.5 more at 1.5 per unit.
        {"free column closes part", {0, 2}, {2, 1}, 4.5, 0.7, true},
        {"free column reaches it", {0, 2}, {2, 1}, 3.5, 0.0, false},
        // The fixed column adds 2: x0 + x3 <= 2 needs x0 to reach 3 - 2.
        {"fixed column adds its value", {0, 3}, {1, 1}, 2.0, 2.5, true},
        // -x4 <= -5 at ub: moving x4 down costs 2 per unit; target -4.
        {"column at its upper bound", {4}, {-1}, -5.0, 1.5, true},
        {"needs an infinite bound", {5, 0}, {1, 1}, 0.0, 0.0, false},
        {"tiny coefficient", {0, 1}, {1e-7, 1}, 0.0, 0.0, false},
        // No entries: integral, the target 1 cannot be reached.
        {"empty row", {}, {}, 0.0, 0.0, false},
    };
    for (const RowCostCase &c : cases) {
        SCOPED_TRACE(c.what);
        WorkCounter work{};
        work_counter_init(&work, 0);
        EXPECT_EQ(row_violation_cost_exceeds_gap(static_cast<int32_t>(c.cols.size()),
                                                 c.cols.data(), c.coefs.data(), c.rhs, types, lb,
                                                 ub, d, c.gap, &work),
                  c.exceeds);
    }
}

// The five cheapest columns bound the cost; beyond them the last one
// stands for all: a row of seven unit columns with reduced costs 1..7
// needing 7 units costs at least 1 + 2 + 3 + 4 + 5 * 3 = 25.
TEST_F(RootDualPenalties, RowViolationCostWithMoreColumnsThanTheList) {
    std::vector<char> types(7, 'B');
    std::vector<double> lb(7, 0.0), ub(7, 1.0), d;
    std::vector<int> cols;
    std::vector<double> coefs(7, 1.0);
    for (int j = 0; j < 7; j++) {
        cols.push_back(6 - j);  // the most expensive first
        d.push_back(j + 1.0);
    }
    for (const double gap : {24.9, 25.1}) {
        WorkCounter work{};
        work_counter_init(&work, 0);
        EXPECT_EQ(row_violation_cost_exceeds_gap(7, cols.data(), coefs.data(), 6.0, types.data(),
                                                 lb.data(), ub.data(), d.data(), gap, &work),
                  gap < 25.0);
    }
}

// The small models keep their optimum, a feasible point and a repeatable
// run with the root dual penalties on and IntFeasTol at its least, where
// the rounding of a penalty bound leaves the most room.
TEST_F(RootDualPenalties, SmallModelsKeepTheirOptimumWithPenaltyBounds) {
    const struct {
        const char *name;
        TestMip (*make)();
    } models[] = {{"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9}};
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_DRIEBEEKBDS", 1), 0);
    ASSERT_EQ(KSMsetdblparam(env, "IntFeasTol", 1e-9), 0);
    for (const auto &c : models) {
        SCOPED_TRACE(c.name);
        const TestMip m = c.make();
        for (const int presolve : {-1, 0}) {
            SCOPED_TRACE(presolve);
            MipRunFigures first;
            ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
            MipRunFigures second;
            ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
            expect_same_run(first, second);
        }
    }
}

// Random small models of six general integers in [0, 5] (some in
// [0, 2]), minimized and maximized, solved with the root dual penalties
// on: each run reaches the enumerated optimum of its sense with a
// feasible point, with and without presolve.  A rate recorded with the objective in the
// wrong sense fixes columns at their LP side and cuts the optimum off.
TEST_F(RootDualPenalties, RandomModelsOfEitherSenseKeepTheirOptimum) {
    const RandomColumnShape columns{-9, 9, 1.0, 0.0, 3, 5.0, 'I', 2.0, 'I'};
    const RandomRowShape rows{3, 5, -5, 7, 2, 3, 2, 1, 8};
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_DRIEBEEKBDS", 1), 0);
    int solved = 0;
    for (uint64_t seed = 1; seed <= 24; seed++) {
        for (const int sense : {1, -1}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " sense " + std::to_string(sense));
            Lcg g{seed};
            TestMip m;
            m.sense = sense;
            add_random_columns(&m, &g, columns, 6);
            add_random_rows(&m, &g, rows);
            m.expected = test_mip_enumerated_optimum(m);
            if (std::isnan(m.expected)) continue;
            for (const int presolve : {-1, 0}) {
                SCOPED_TRACE(presolve);
                MipRunFigures f;
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &f));
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
                solved++;
            }
        }
    }
    EXPECT_GT(solved, 0);
}

}  // namespace
