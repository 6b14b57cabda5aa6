// Node probing on the LP candidates of a node: both sides of a split of
// each candidate are propagated, and the hull of the feasible sides goes
// back to the node.  Enumeration of small integer boxes shows that bounds
// only ever tighten, that no feasible point of the node is lost, that an
// infeasible verdict has no feasible point behind it, and that learned
// rows hold in the whole tree; hand-made nodes check the splits, the hull
// and the skipped candidates; at a node with symmetry, an orbit that
// cannot take orbital fixing's value as a whole fixes its candidate; the
// small models and two MIPLIB models keep their optimum with probing on
// and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "hand_node.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_lp_probing.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_install.h"
#include "presolve/kernel/row_entry_order.h"
#include "search_builder.h"
#include "symmetry_group_fixture.h"
#include "traced_fixture.h"

namespace {

class NodeProbeTest : public TracedTest {
  protected:
    void TearDown() override {
        outcome = NodeProbeOutcome{};
        TracedTest::TearDown();
    }
    // The input over the fixture's model with node bounds equal to the
    // model's bounds, no domain, no trail.
    void prepare(const TracedCase &c) {
        build(c);
        node_lb = global_lb;
        node_ub = global_ub;
        x.assign(c.lb.size(), 0.0);
        candidates.clear();
        input = NodeProbeInput{};
        input.model = model;
        input.search = search;
        refresh();
    }
    void refresh() {
        input.node_lb = node_lb.data();
        input.node_ub = node_ub.data();
        input.global_lb = global_lb.data();
        input.global_ub = global_ub.data();
        input.x = x.data();
        input.candidates = candidates.data();
        input.candidate_count = static_cast<int32_t>(candidates.size());
    }
    int32_t probe() {
        refresh();
        outcome = NodeProbeOutcome{};
        EXPECT_EQ(node_probe_bounds(&input, &outcome, &work), 0);
        return outcome.code;
    }
    // The node's bounds after the outcome's tightenings.
    void tightened(std::vector<double> *lo, std::vector<double> *hi) const {
        *lo = node_lb;
        *hi = node_ub;
        for (int32_t k = 0; k < outcome.count; k++) {
            const int32_t j = outcome.columns[k];
            if (outcome.senses[k] == '>') (*lo)[j] = std::max((*lo)[j], outcome.values[k]);
            else (*hi)[j] = std::min((*hi)[j], outcome.values[k]);
        }
    }
    // The outcome's tightest bound of column j on a side, NAN when none.
    double found(int32_t j, char sense) const {
        double v = NAN;
        for (int32_t k = 0; k < outcome.count; k++) {
            if (outcome.columns[k] != j || outcome.senses[k] != sense) continue;
            if (std::isnan(v)) v = outcome.values[k];
            else v = sense == '>' ? std::max(v, outcome.values[k]) : std::min(v, outcome.values[k]);
        }
        return v;
    }

    std::vector<double> node_lb, node_ub, x;
    std::vector<int32_t> candidates;
    NodeProbeInput input;
    NodeProbeOutcome outcome;
};

using NodeProbeBounds = NodeProbeTest;

// Random boxes and rows, random fractional LP values and node bounds:
// every tightening tightens, every feasible integer point of the node
// stays inside the result, an infeasible verdict has no feasible point,
// the outcome code says whether the LP point is cut off, and every row
// learned on the way holds at every feasible point of the global box.
TEST_F(NodeProbeBounds, NoFeasiblePointOfTheNodeIsLost) {
    std::mt19937 rng(20261231);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int infeasible_seen = 0;
    int tightened_seen = 0;
    int cuts_lp_seen = 0;
    int learned_seen = 0;
    for (int trial = 0; trial < 400; trial++) {
        const int n = pick(2, 5);
        TracedCase tc;
        for (int j = 0; j < n; j++) {
            const bool binary = pick(0, 2) == 0;
            tc.lb.push_back(binary ? 0 : pick(-2, 0));
            tc.ub.push_back(binary ? 1 : pick(1, 3));
            tc.types.push_back(binary ? 'B' : 'I');
        }
        const int rows = pick(1, 4);
        for (int r = 0; r < rows; r++) {
            TracedRow row;
            std::vector<double> p(n);
            for (int j = 0; j < n; j++)
                p[j] = pick(static_cast<int>(tc.lb[j]), static_cast<int>(tc.ub[j]));
            double act = 0.0;
            for (int j = 0; j < n; j++) {
                const int a = pick(-3, 3);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                act += a * p[j];
            }
            if (row.ind.empty()) continue;
            row.sense = pick(0, 4) == 0 ? '=' : '<';
            row.rhs = row.sense == '=' ? act : act + pick(-1, 2);
            tc.rows.push_back(row);
        }
        prepare(tc);
        // Without a trail; with the trail and learned rows; and with every
        // integer column as a candidate.
        const int way = trial % 3;
        if (way == 1) {
            search->header.infproof_level = 2;
            learned_row_context_follow(menv(), &worker_ctx, search);
            input.trail_slot = &pw;
            input.worker_context = &worker_ctx;
        }
        input.all_integers = way == 2 ? 1 : 0;
        for (int j = 0; j < n; j++) {
            if (pick(0, 3) == 0) node_lb[j] = std::min(node_lb[j] + 1, node_ub[j]);
            if (pick(0, 3) == 0) node_ub[j] = std::max(node_ub[j] - 1, node_lb[j]);
            x[j] = node_lb[j] + (node_ub[j] - node_lb[j]) * pick(0, 8) / 8.0;
            if (pick(0, 1) == 0) candidates.push_back(j);
        }
        std::shuffle(candidates.begin(), candidates.end(), rng);
        const int32_t code = probe();
        std::vector<double> lo, hi;
        tightened(&lo, &hi);
        for (int32_t k = 0; k < outcome.count; k++) {
            const int32_t j = outcome.columns[k];
            if (outcome.senses[k] == '>')
                EXPECT_GT(outcome.values[k], node_lb[j]) << "trial " << trial;
            else
                EXPECT_LT(outcome.values[k], node_ub[j]) << "trial " << trial;
        }
        int points = 0;
        for_each_feasible(node_lb, node_ub, [&](const std::vector<double> &p) {
            points++;
            for (int j = 0; j < n; j++) {
                EXPECT_GE(p[j], lo[j]) << "trial " << trial << " column " << j;
                EXPECT_LE(p[j], hi[j]) << "trial " << trial << " column " << j;
            }
        });
        if (code == NODE_PROBE_INFEASIBLE) {
            EXPECT_EQ(points, 0) << trial;
            infeasible_seen++;
        } else {
            bool cut = false;
            for (int j = 0; j < n; j++)
                if (x[j] < lo[j] - 1e-6 || x[j] > hi[j] + 1e-6) cut = true;
            EXPECT_EQ(code == NODE_PROBE_CUTS_LP, cut) << trial;
            if (cut) cuts_lp_seen++;
            if (outcome.count > 0) tightened_seen++;
        }
        const LearnedRowStore *learned = worker_ctx.store;
        for (int32_t r = 0; r < learned_rows_count(learned); r++) {
            double rhs = 0.0;
            int32_t len = 0;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            ASSERT_EQ(learned_row_get(learned, r, &rhs, &len, &ind, &val, nullptr, nullptr), 0);
            learned_seen++;
            for_each_feasible(global_lb, global_ub, [&](const std::vector<double> &p) {
                double a = 0.0;
                for (int32_t k = 0; k < len; k++) a += val[k] * p[ind[k]];
                EXPECT_LE(a, rhs + 1e-6) << "trial " << trial << " learned row " << r;
            });
        }
        restart();
    }
    EXPECT_GT(infeasible_seen, 10);
    EXPECT_GT(tightened_seen, 10);
    EXPECT_GT(cuts_lp_seen, 10);
    EXPECT_GT(learned_seen, 0);
}

// Hand-made nodes with their expected tightenings.
struct ProbeCase {
    const char *name;
    TracedCase model;
    std::vector<int32_t> candidates;
    std::vector<double> x;
    int32_t code;
    int32_t probed;
    // Expected bounds after probing (every column); the others stay.
    std::vector<double> lo, hi;
};

std::vector<ProbeCase> probe_cases() {
    std::vector<ProbeCase> cases;
    {
        // At its upper bound, x0 = 3 of [0, 3] splits into x0 <= 2 and
        // x0 >= 3; the row rules out 3.
        ProbeCase c{"SplitAtTheUpperBound", {}, {0}, {3.0, 0.0}, NODE_PROBE_CUTS_LP, 1, {}, {}};
        c.model.lb = {0, 0};
        c.model.ub = {3, 1};
        c.model.types = {'I', 'B'};
        c.model.rows = {{{0, 1}, {2, 1}, '<', 5}};
        c.lo = {0, 0};
        c.hi = {2, 1};
        cases.push_back(c);
    }
    {
        // At its lower bound, x0 = 0 of [0, 3] splits into x0 <= 0 and
        // x0 >= 1; the row rules out 0.
        ProbeCase c{"SplitAtTheLowerBound", {}, {0}, {0.0, 1.0}, NODE_PROBE_CUTS_LP, 1, {}, {}};
        c.model.lb = {0, 0};
        c.model.ub = {3, 1};
        c.model.types = {'I', 'B'};
        c.model.rows = {{{0, 1}, {-2, 1}, '<', -1}};
        c.lo = {1, 0};
        c.hi = {3, 1};
        cases.push_back(c);
    }
    {
        // x0 = 0 is infeasible (x1 >= 3 and x1 <= 2); the up side holds
        // x0 >= 1 and x2 >= 1, all of which the node takes.
        ProbeCase c{"OnlyTheUpSideSurvives", {}, {0}, {0.4, 2.0, 0.5}, NODE_PROBE_CUTS_LP, 1, {},
                    {}};
        c.model.lb = {0, 0, 0};
        c.model.ub = {1, 5, 4};
        c.model.types = {'B', 'I', 'I'};
        c.model.rows = {{{1, 0}, {-1, -4}, '<', -3},
                        {{1, 0}, {1, -3}, '<', 2},
                        {{2, 0}, {-1, 1}, '<', 0}};
        c.lo = {1, 0, 1};
        c.hi = {1, 5, 4};
        cases.push_back(c);
    }
    {
        // Both sides survive: x3 <= x1 + x2 with x1 <= 5 x0 and x2 <= 7 -
        // 5 x0 gives x3 <= 7 on either side, where the node's bounds (all
        // that propagation over them gives) hold 12.  x4 = x0 sits at
        // opposite ends on the two sides: its bounds stay, and it is not
        // probed itself.
        ProbeCase c{"HullOfBothSides", {}, {0, 4}, {0.5, 2.5, 4.5, 7.0, 0.5},
                    NODE_PROBE_NOTHING, 1, {}, {}};
        c.model.lb = {0, 0, 0, 0, 0};
        c.model.ub = {1, 5, 7, 12, 1};
        c.model.types = {'B', 'I', 'I', 'I', 'B'};
        c.model.rows = {{{1, 0}, {1, -5}, '<', 0},
                        {{2, 0}, {1, 5}, '<', 7},
                        {{3, 1, 2}, {1, -1, -1}, '<', 0},
                        {{4, 0}, {1, -1}, '=', 0}};
        c.lo = {0, 0, 0, 0, 0};
        c.hi = {1, 5, 7, 7, 1};
        cases.push_back(c);
    }
    {
        // Both sides of x0 are infeasible: the node is, and x1 is not
        // probed after it.
        ProbeCase c{"BothSidesInfeasible", {}, {0, 1}, {0.5, 4.5}, NODE_PROBE_INFEASIBLE, 1, {},
                    {}};
        c.model.lb = {0, 0};
        c.model.ub = {1, 10};
        c.model.types = {'B', 'I'};
        c.model.rows = {{{1, 0}, {-1, 5}, '<', -3}, {{1, 0}, {1, -5}, '<', 2}};
        cases.push_back(c);
    }
    {
        // A candidate whose LP value exceeds 1e10 in magnitude, and one
        // whose bounds are equal, are not probed.
        ProbeCase c{"HugeValueAndFixedColumnSkipped", {}, {0, 1}, {2e10, 1.0},
                    NODE_PROBE_NOTHING, 0, {}, {}};
        c.model.lb = {0, 1};
        c.model.ub = {3e10, 1};
        c.model.types = {'I', 'I'};
        c.model.rows = {{{0, 1}, {1, 1}, '<', 3e10}};
        c.lo = {0, 1};
        c.hi = {3e10, 1};
        cases.push_back(c);
    }
    return cases;
}

TEST_F(NodeProbeBounds, HandMadeNodes) {
    for (const ProbeCase &c : probe_cases()) {
        SCOPED_TRACE(c.name);
        prepare(c.model);
        candidates = c.candidates;
        x = c.x;
        EXPECT_EQ(probe(), c.code);
        EXPECT_EQ(outcome.probed, c.probed);
        if (c.code != NODE_PROBE_INFEASIBLE) {
            std::vector<double> lo, hi;
            tightened(&lo, &hi);
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
        }
        restart();
    }
}

// The node's bounds are intersected with the domain's before probing: a
// split that only the domain makes infeasible is found, and no bound is
// handed back that the domain already holds.
TEST_F(NodeProbeBounds, BaseIsTheNodeWithinTheDomain) {
    TracedCase c;
    c.lb = {0, 0};
    c.ub = {1, 5};
    c.types = {'B', 'I'};
    c.rows = {{{1, 0}, {1, -5}, '<', 0}};  // x1 <= 5 x0
    prepare(c);
    std::vector<double> domain_lb = {0, 2};
    std::vector<double> domain_ub = {1, 5};
    input.domain_lb = domain_lb.data();
    input.domain_ub = domain_ub.data();
    candidates = {0};
    x = {0.5, 2.5};
    // x0 = 0 forces x1 <= 0 against the domain's x1 >= 2.
    EXPECT_EQ(probe(), NODE_PROBE_CUTS_LP);
    EXPECT_EQ(found(0, '>'), 1.0);
    EXPECT_TRUE(std::isnan(found(1, '>')));
}

// The hull alone: only columns of the shorter list can move, a bound
// moves only by more than 1e-6, and the code tells whether x is cut off.
TEST_F(NodeProbeBounds, HullOfSlots) {
    TracedCase c;
    c.lb = {0, 0, 0};
    c.ub = {10, 10, 10};
    c.types = {'I', 'I', 'C'};
    prepare(c);
    std::vector<double> base_lb = {0, 0, 0}, base_ub = {10, 10, 10};
    std::vector<double> lb0 = {2, 0, 1e-7}, ub0 = {6, 10, 10};
    std::vector<double> lb1 = {4, 3, 0}, ub1 = {9, 10, 10};
    const std::vector<int32_t> list0 = {0, 2}, list1 = {0, 1, 2};
    const double *lbs[2] = {lb0.data(), lb1.data()};
    const double *ubs[2] = {ub0.data(), ub1.data()};
    const int32_t *lists[2] = {list0.data(), list1.data()};
    const int32_t counts[2] = {2, 3};
    struct HullCase {
        int32_t slots;
        std::vector<double> x;
        int32_t code;
        std::vector<double> lo, hi;
    };
    const HullCase cases[] = {
        // Two slots: x0 in [2, 9]; x1 is only in the longer list; x2 moves
        // by less than 1e-6.
        {2, {5, 5, 5}, NODE_PROBE_NOTHING, {2, 0, 0}, {9, 10, 10}},
        {2, {1, 5, 5}, NODE_PROBE_CUTS_LP, {2, 0, 0}, {9, 10, 10}},
        {2, {9.5, 5, 5}, NODE_PROBE_CUTS_LP, {2, 0, 0}, {9, 10, 10}},
        // One slot: all of slot 0 holds.
        {1, {2, 0, 0}, NODE_PROBE_NOTHING, {2, 0, 0}, {6, 10, 10}},
    };
    for (const HullCase &h : cases) {
        std::vector<double> blo = base_lb, bhi = base_ub;
        outcome = NodeProbeOutcome{};
        const ProbeSlotBounds slots{lbs, ubs, h.slots, lists, counts};
        ASSERT_EQ(probe_hull_apply(menv(), blo.data(), bhi.data(), &slots, h.x.data(), 1e-6,
                                   &outcome, &work),
                  0);
        EXPECT_EQ(outcome.code, h.code);
        EXPECT_EQ(blo, h.lo);
        EXPECT_EQ(bhi, h.hi);
        // Each moved bound is listed once.
        int32_t moved = 0;
        for (size_t j = 0; j < blo.size(); j++)
            moved += (blo[j] != base_lb[j]) + (bhi[j] != base_ub[j]);
        EXPECT_EQ(outcome.count, moved);
    }
}

using NodeProbeOnNode = NodeProbeTest;

// The tightenings of the hull reach the node's bound arrays and its list
// of changes; a node without its relaxation result is refused.
TEST_F(NodeProbeOnNode, TighteningsAreRecordedOnTheNode) {
    TracedCase c = probe_cases()[2].model;  // only the up side of x0 survives
    prepare(c);
    search->header.env = menv();
    HandNode hand(menv(), search, 3.0, false);
    MipNode *node = hand.get();
    std::vector<double> lower = global_lb, upper = global_ub;
    hand.record()->lower = lower.data();
    hand.record()->upper = upper.data();
    int32_t outcome_code = -1;
    int32_t changes = -1;
    EXPECT_EQ(node_probe_candidates(node, nullptr, nullptr, &outcome_code, &changes, nullptr, 0,
                                    &work),
              10002);
    NodeLpData lp;
    std::vector<double> values = {0.4, 2.0, 0.5};
    lp.x = values.data();
    ASSERT_EQ(lp.candidates.reserve(menv(), 2), 0);
    lp.candidates[0] = 0;
    lp.candidates[1] = 2;
    lp.fractional_count = 2;
    hand.record()->lp_data = &lp;
    ASSERT_EQ(node_probe_candidates(node, nullptr, nullptr, &outcome_code, &changes, nullptr, 0,
                                    &work),
              0);
    EXPECT_EQ(outcome_code, NODE_PROBE_CUTS_LP);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(lower[0], 1.0);
    EXPECT_EQ(lower[2], 1.0);
    EXPECT_EQ(node->change_count + node->one_count, 2);
    hand.record()->lp_data = nullptr;
    hand.record()->lower = hand.record()->upper = nullptr;
}

// The orbit phase on four interchangeable binaries (the stored group is
// their rotation, so the node's orbit is all four) with one row over
// them.  Fixing the orbit to orbital fixing's value is infeasible when the
// row forbids all four at that value: the first candidate then takes the
// other value, which cuts off its LP value; otherwise, or without
// symmetry at the node (status -1), nothing changes.  At a node where a
// column was branched down, orbital fixing run again fixes its orbit and
// reports the changes in the status.  Phase 1 finds nothing on these
// nodes, so every change is the orbit phase's.
struct OrbitCase {
    const char *name;
    int32_t lower_bound_fixing;  // 1: orbital fixing raises lower bounds
    char sense;                  // the row over the four columns, rhs rhs
    double rhs;
    double x;  // the LP value of every column
    std::vector<double> node_upper;
    int32_t status;
    int32_t status_after;
    int32_t code;
    int32_t changes;
    std::vector<double> lower, upper;
};

class NodeProbeOrbits : public QuietEnvTest {
  protected:
    void TearDown() override {
        if (search != nullptr) mip_free_search(model->env, &search);
        QuietEnvTest::TearDown();
    }
    MipSearch *search = nullptr;
    WorkCounter work{};
};

TEST_F(NodeProbeOrbits, AnOrbitThatCannotTakeTheValueFixesTheCandidate) {
    const std::vector<double> free_node = {1, 1, 1, 1};
    const OrbitCase cases[] = {
        {"no member may be 1: the candidate becomes 1", 0, '>', 1.0, 0.25, free_node, 0, 0,
         NODE_PROBE_CUTS_LP, 1, {1, 0, 0, 0}, {1, 1, 1, 1}},
        {"lower-bound direction, not all may be 1: the candidate becomes 0", 1, '<', 3.0, 0.75,
         free_node, 0, 0, NODE_PROBE_CUTS_LP, 1, {0, 0, 0, 0}, {0, 1, 1, 1}},
        {"all four may take the value", 1, '>', 1.0, 0.25, free_node, 0, 0, NODE_PROBE_NOTHING,
         0, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {"no symmetry at the node", 0, '>', 1.0, 0.25, free_node, -1, -1, NODE_PROBE_NOTHING, 0,
         {0, 0, 0, 0}, {1, 1, 1, 1}},
        {"orbital fixing fixes the orbit of a column branched down", 0, '<', 4.0, 0.25,
         {1, 0, 1, 1}, 0, 3, NODE_PROBE_NOTHING, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const OrbitCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (search != nullptr) mip_free_search(model->env, &search);
        KSMfreemodel(model);
        model = nullptr;
        TestMip m;
        m.obj.assign(4, 1.0);
        m.lb.assign(4, 0.0);
        m.ub.assign(4, 1.0);
        m.types.assign(4, 'B');
        m.rows.push_back({{0, 1, 2, 3}, {1, 1, 1, 1}, c.sense, c.rhs});
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        Model *presolved = search->header.model;
        ASSERT_EQ(build_row_matrix(presolved), 0);
        ASSERT_EQ(model_rowwise_sort_entries(presolved, presolved->data->lin.vtype, &work), 0);
        GroupSpec g{4, {{{0, 1, 2, 3}}}, {}};
        g.lower_bound_fixing = c.lower_bound_fixing;
        MipSymmetry *r = make_group_record(search->header.env, g);
        ASSERT_NE(r, nullptr);
        mip_symmetry_drop(search);
        search->symmetry.symmetry = r;
        mip_symmetry_share_orbits(search);
        search->settings.strategy.symmetry = 1;

        HandNode hand(search->header.env, search, 5.0, false);
        MipNode *node = hand.get();
        std::vector<double> lower(4, 0.0), upper = c.node_upper;
        hand.record()->lower = lower.data();
        hand.record()->upper = upper.data();
        hand.record()->orbital_mode = 1;
        ASSERT_EQ(hand.record()->orbit_fixings.resize(search->header.env, 4), 0);
        // The labels of the node's orbital fixing: one orbit.
        for (int32_t j = 0; j < 4; j++) hand.record()->orbit_fixings[j] = 0;
        NodeLpData lp;
        std::vector<double> values(4, c.x);
        lp.x = values.data();
        ASSERT_EQ(lp.candidates.reserve(search->header.env, 4), 0);
        for (int32_t j = 0; j < 4; j++) lp.candidates[j] = j;
        lp.fractional_count = 4;
        hand.record()->lp_data = &lp;
        int32_t code = -1, changes = -1, status = c.status;
        EXPECT_EQ(node_probe_candidates(node, nullptr, nullptr, &code, &changes, &status, 0,
                                        &work),
                  0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(status, c.status_after);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        hand.record()->lp_data = nullptr;
        hand.record()->lower = hand.record()->upper = nullptr;
    }
}

// The small models and two MIPLIB models keep their optimum with probing
// on the LP candidates off and on (its default), and every run repeats.
struct ModelCase {
    const char *name;
    TestMip (*make)();
};

const ModelCase kModels[] = {
    {"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9},
};

class NodeProbeSearch : public QuietEnvTest {};

TEST_F(NodeProbeSearch, SmallModelsKeepTheirOptimum) {
    for (const ModelCase &c : kModels) {
        const TestMip m = c.make();
        for (int probing : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " KEST_PAR_NODEPROBE " + std::to_string(probing));
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NODEPROBE", probing), 0);
            for (int presolve : {-1, 0}) {
                MipRunFigures first, second;
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
                expect_same_run(first, second);
            }
        }
    }
}

TEST_F(NodeProbeSearch, MiplibModelsKeepTheirOptimum) {
    for (const char *name : {"lseu", "misc03"}) {
        const double optimum = miplib_optimum(miplib_folder(), name);
        ASSERT_FALSE(std::isnan(optimum)) << name;
        for (int probing : {0, 1}) {
            SCOPED_TRACE(std::string(name) + " KEST_PAR_NODEPROBE " + std::to_string(probing));
            MipRunFigures figures[2];
            for (MipRunFigures &f : figures) {
                KSMfreemodel(model);
                model = nullptr;
                ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
                ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NODEPROBE", probing), 0);
                const std::string file = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
                ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
                EXPECT_EQ(f.status, KSM_OPTIMAL);
                EXPECT_NEAR(f.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
                EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(optimum)));
                int n = 0;
                ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
                std::vector<double> point(n);
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, point.data()), 0);
                MipPointViolations v;
                ASSERT_EQ(mip_point_violations(model, point, &v), 0);
                EXPECT_LE(v.bound, 1e-6);
                EXPECT_LE(v.row, 1e-6);
                EXPECT_LE(v.integrality, 1e-5);
            }
            expect_same_run(figures[0], figures[1]);
        }
    }
}

// The step waits for the root search's first restart: with restarts off
// a run with probing on the LP candidates is the run without it, at the
// known optimum.
TEST_F(NodeProbeSearch, WithoutARestartTheStepDoesNotRun) {
    const double optimum = miplib_optimum(miplib_folder(), "lseu");
    ASSERT_FALSE(std::isnan(optimum));
    MipRunFigures figures[2];
    for (int probing : {0, 1}) {
        SCOPED_TRACE("KEST_PAR_NODEPROBE " + std::to_string(probing));
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_MIPLIM", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NODEPROBE", probing), 0);
        const std::string file = (miplib_folder() / "lseu.mps.gz").string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        MipRunFigures &f = figures[probing];
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(optimum)));
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> point(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, point.data()), 0);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, point, &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-5);
    }
    expect_same_run(figures[0], figures[1]);
}

}  // namespace
