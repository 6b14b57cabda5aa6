// Probing of binary and general integer columns at a node: a side that is
// infeasible fixes its column, the bisection pushes an integer bound as
// far as propagation proves, proofs at the search's root node become
// global bounds, and proofs that used a node's branching bounds stay with
// that node.  The small models keep their optimum with every probing
// setting, and each run repeats.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/probe_cut_lifting.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "hand_node.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "param_names.h"
#include "random_mip.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// One probing call on a hand-made node over a search of m.
struct ProbeCase {
    const char *name;
    TestMip model;
    std::vector<double> node_lb;  // the node's own bounds
    std::vector<double> node_ub;
    std::vector<double> x;        // the node's LP values
    std::vector<int32_t> fractional;
    bool at_root;   // the node is the search's root node
    bool general;   // node_probe_general, else node_probe_binaries
    // Expected afterwards.
    std::vector<double> domain_lb;  // the search domain's column bounds
    std::vector<double> domain_ub;
    std::vector<double> after_lb;   // the node's bounds
    std::vector<double> after_ub;
    bool infeasible;
};

// x1 <= x0 and x0 + x1 + z >= 1, all binary: x0 = 0 forces x1 = 0 and
// then z = 1.  With z free, x0 = 0 is possible; under z = 0 it is not.
TestMip implied_fixing_mip() {
    TestMip m;
    m.obj = {1, 1, 1};
    m.lb = {0, 0, 0};
    m.ub = {1, 1, 1};
    m.types = {'B', 'B', 'B'};
    m.rows = {{{0, 1}, {1, -1}, '>', 0}, {{0, 1, 2}, {1, 1, 1}, '>', 1}};
    return m;
}

// x1 <= x0 and x0 + x1 >= 1: x0 = 0 is infeasible everywhere.
TestMip global_fixing_mip() {
    TestMip m;
    m.obj = {1, 1};
    m.lb = {0, 0};
    m.ub = {1, 1};
    m.types = {'B', 'B'};
    m.rows = {{{0, 1}, {1, -1}, '>', 0}, {{0, 1}, {1, 1}, '>', 1}};
    return m;
}

// Binaries x0..x3 and z: x1 <= x0, x0 + x1 + z >= 1 (x0 = 0 needs z),
// x0 + x2 <= 1, x0 + x3 <= 1, x2 + x3 + z >= 1 (x0 = 1 needs z).
TestMip both_sides_mip() {
    TestMip m;
    m.obj = {1, 1, 1, 1, 1};
    m.lb = {0, 0, 0, 0, 0};
    m.ub = {1, 1, 1, 1, 1};
    m.types = {'B', 'B', 'B', 'B', 'B'};
    m.rows = {{{0, 1}, {1, -1}, '>', 0},
              {{0, 1, 4}, {1, 1, 1}, '>', 1},
              {{0, 2}, {1, 1}, '<', 1},
              {{0, 3}, {1, 1}, '<', 1},
              {{2, 3, 4}, {1, 1, 1}, '>', 1}};
    return m;
}

// y integer in [0, 10], b1, b2 binary: y + b1 >= 1, y + b2 >= 1,
// b1 + b2 <= 1 + z with z binary.  Under z = 0, y = 0 would need both
// binaries at 1, so y >= 1; with z free nothing follows.  y + 4 z <= 12
// keeps y <= 10 loose.
TestMip general_mip() {
    TestMip m;
    m.obj = {1, 1, 1, 1};
    m.lb = {0, 0, 0, 0};
    m.ub = {10, 1, 1, 1};
    m.types = {'I', 'B', 'B', 'B'};
    m.rows = {{{0, 1}, {1, 1}, '>', 1},
              {{0, 2}, {1, 1}, '>', 1},
              {{1, 2, 3}, {1, 1, -1}, '<', 1},
              {{0, 3}, {1, 4}, '<', 12}};
    return m;
}

std::vector<ProbeCase> probe_cases() {
    return {
        // Root: x0 = 0 is infeasible on its own, so x0 = 1 holds in the
        // whole tree and goes to the search domain (which the root node
        // reads its bounds from).
        {"RootFixingIsGlobal", global_fixing_mip(), {0, 0}, {1, 1}, {0.5, 0.5}, {0}, true,
         false, {1, 0}, {1, 1}, {0, 0}, {1, 1}, false},
        // Below the root the same proof needs z = 0 of the node: x0 = 1
        // for the node alone, the search domain keeps x0 free.
        {"NodeFixingStaysLocal", implied_fixing_mip(), {0, 0, 0}, {1, 1, 0}, {0.5, 0.5, 0},
         {0}, false, false, {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {1, 1, 0}, false},
        // With z free the probe proves nothing.
        {"NothingWithoutTheBranch", implied_fixing_mip(), {0, 0, 0}, {1, 1, 1},
         {0.5, 0.5, 0.5}, {0}, false, false, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, false},
        // Under z = 0 both values of x0 are infeasible: the node is, the
        // search domain keeps every bound.
        {"BothSidesInfeasibleBelowRoot", both_sides_mip(), {0, 0, 0, 0, 0}, {1, 1, 1, 1, 0},
         {0.5, 0.5, 0.5, 0.5, 0}, {0}, false, false, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0}, {1, 1, 1, 1, 0}, true},
        // With z free both values of x0 are possible, and each needs
        // z = 1: z = 1 holds at the node (for the node alone).
        {"CommonBoundOfBothSides", both_sides_mip(), {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
         {0.5, 0.5, 0.5, 0.5, 0.5}, {0}, false, false, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
         {0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}, false},
        // The same at the root: z = 1 holds in the whole tree.
        {"CommonBoundAtTheRootIsGlobal", both_sides_mip(), {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
         {0.5, 0.5, 0.5, 0.5, 0.5}, {0}, true, false, {0, 0, 0, 0, 1}, {1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, false},
        // General probing under z = 0: y = 0 is infeasible, so y >= 1;
        // y <= 3 (the LP value 3.5 rounded down) is feasible, so nothing
        // more.  Local below the root.
        {"GeneralBoundStaysLocal", general_mip(), {0, 0, 0, 0}, {10, 1, 1, 0},
         {3.5, 0.5, 0.5, 0}, {1}, false, true, {0, 0, 0, 0}, {10, 1, 1, 1}, {1, 0, 0, 0},
         {10, 1, 1, 0}, false},
        // With z free nothing follows for y.
        {"GeneralNothingWithoutTheBranch", general_mip(), {0, 0, 0, 0}, {10, 1, 1, 1},
         {3.5, 0.5, 0.5, 0.5}, {1}, false, true, {0, 0, 0, 0}, {10, 1, 1, 1}, {0, 0, 0, 0},
         {10, 1, 1, 1}, false},
    };
}

class NodeProbing : public QuietEnvTest {};

TEST_F(NodeProbing, ProvesOnlyWhatHolds) {
    for (const ProbeCase &c : probe_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, c.model, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        ASSERT_NE(search, nullptr);
        {
            HandNode hand(search->header.env, search, 2.0, false);
            MipNode *node = hand.get();
            MipNode other;
            search->root.root_node = c.at_root ? node : &other;
            std::vector<double> lower = c.node_lb, upper = c.node_ub;
            hand.record()->lower = lower.data();
            hand.record()->upper = upper.data();
            hand.record()->state = NODE_FRACTIONAL;
            hand.record()->depth = c.at_root ? 0 : 3;
            NodeLpData lp;
            std::vector<double> x = c.x;
            lp.x = x.data();
            ASSERT_EQ(lp.candidates.reserve(search->header.env,
                                            static_cast<int64_t>(c.fractional.size())),
                      0);
            for (size_t k = 0; k < c.fractional.size(); k++) lp.candidates[k] = c.fractional[k];
            lp.fractional_count = static_cast<int32_t>(c.fractional.size());
            hand.record()->lp_data = &lp;
            const int rc = c.general ? node_probe_general(node, nullptr, &work)
                                     : node_probe_binaries(node, nullptr, &work);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(hand.record()->state == NODE_INFEASIBLE, c.infeasible);
            const double *dlb = mip_domain_lb(search);
            const double *dub = mip_domain_ub(search);
            for (size_t j = 0; j < c.domain_lb.size(); j++) {
                EXPECT_EQ(dlb[j], c.domain_lb[j]) << "domain lower " << j;
                EXPECT_EQ(dub[j], c.domain_ub[j]) << "domain upper " << j;
                EXPECT_EQ(lower[j], c.after_lb[j]) << "node lower " << j;
                EXPECT_EQ(upper[j], c.after_ub[j]) << "node upper " << j;
            }
            hand.record()->lp_data = nullptr;
            hand.record()->lower = hand.record()->upper = nullptr;
            search->root.root_node = nullptr;
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// A second call on the same node probes nothing new: the first made every
// probed column's probing pseudocosts reliable.
TEST_F(NodeProbing, ProbedColumnsAreNotProbedAgain) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(build_test_mip(env, implied_fixing_mip(), &m), 0);
    WorkCounter work;
    MipSearch *search = nullptr;
    ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
    {
        HandNode hand(search->header.env, search, 2.0, false);
        MipNode other;
        search->root.root_node = &other;
        std::vector<double> lower = {0, 0, 0}, upper = {1, 1, 1};
        hand.record()->lower = lower.data();
        hand.record()->upper = upper.data();
        hand.record()->state = NODE_FRACTIONAL;
        NodeLpData lp;
        std::vector<double> x = {0.5, 0.5, 0.5};
        lp.x = x.data();
        ASSERT_EQ(lp.candidates.reserve(search->header.env, 1), 0);
        lp.candidates[0] = 0;
        lp.fractional_count = 1;
        hand.record()->lp_data = &lp;
        ASSERT_EQ(node_probe_binaries(hand.get(), nullptr, &work), 0);
        // Now under z = 0 the probe would fix x0; it is not repeated.
        upper[2] = 0;
        ASSERT_EQ(node_probe_binaries(hand.get(), nullptr, &work), 0);
        EXPECT_EQ(lower[0], 0.0);
        hand.record()->lp_data = nullptr;
        hand.record()->lower = hand.record()->upper = nullptr;
        search->root.root_node = nullptr;
    }
    mip_free_search(search->header.env, &search);
    KSMfreemodel(m);
}

// y integer in [0, 4] with y = 4 x0 and y + x1 <= 4: the probes of x0 fix
// y at opposite ends, so y = 4 x0.  At the root the search records it;
// below the root, where it might rest on the node's bounds, it does not.
TEST_F(NodeProbing, OppositeFixingsBecomeASubstitutionAtTheRoot) {
    TestMip mip;
    mip.obj = {1, 1, 1};
    mip.lb = {0, 0, 0};
    mip.ub = {1, 1, 4};
    mip.types = {'B', 'B', 'I'};
    mip.rows = {{{2, 0}, {1, -4}, '=', 0}, {{2, 1}, {1, 1}, '<', 4}};
    for (bool at_root : {true, false}) {
        SCOPED_TRACE(at_root ? "root" : "below the root");
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        {
            HandNode hand(search->header.env, search, 2.0, false);
            MipNode other;
            search->root.root_node = at_root ? hand.get() : &other;
            std::vector<double> lower = {0, 0, 0}, upper = {1, 1, 4};
            hand.record()->lower = lower.data();
            hand.record()->upper = upper.data();
            hand.record()->state = NODE_FRACTIONAL;
            NodeLpData lp;
            std::vector<double> x = {0.5, 0.5, 2.0};
            lp.x = x.data();
            ASSERT_EQ(lp.candidates.reserve(search->header.env, 1), 0);
            lp.candidates[0] = 0;
            lp.fractional_count = 1;
            hand.record()->lp_data = &lp;
            ASSERT_EQ(node_probe_binaries(hand.get(), nullptr, &work), 0);
            const MipSubstitutions &subs = search->substitutions;
            const bool recorded = !subs.substitution_col.empty() && subs.substitution_col[2] == 0;
            EXPECT_EQ(recorded, at_root);
            if (recorded) {
                EXPECT_DOUBLE_EQ(subs.substitution_factor[2], 4.0);
                EXPECT_DOUBLE_EQ(subs.substitution_offset[2], 0.0);
            }
            // Both values of x0 are possible: no bound moves.
            EXPECT_EQ(lower, (std::vector<double>{0, 0, 0}));
            EXPECT_EQ(upper, (std::vector<double>{1, 1, 4}));
            hand.record()->lp_data = nullptr;
            hand.record()->lower = hand.record()->upper = nullptr;
            search->root.root_node = nullptr;
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// Lifting a copy of x0 + x1 + x2 <= 2 (or of x1 + x2 <= 2, without the
// probed column x0) by the slacks the two probe domains leave: the chosen
// side's slack moves into x0's coefficient, and the lifted row holds on
// both domains.
struct LiftCase {
    const char *name;
    bool holds_c;        // the copy holds x0
    int32_t level;
    int32_t spare;       // spare slots after the copy
    double v;            // x0's LP value
    std::vector<double> down_ub;  // x1, x2 on the down side (x0 = 0)
    std::vector<double> up_ub;    // x1, x2 on the up side (x0 = 1)
    double coef_c;       // x0's coefficient afterwards (0: not in the copy)
    double rhs;
    int32_t strengthened;
};

TEST_F(NodeProbing, LiftedCutsHoldOnBothSides) {
    const LiftCase cases[] = {
        // sd = 0.5, su = 0.2 at v = 0.5: (1 - v) sd > v su, the down side.
        {"DownSide", true, 1, 0, 0.5, {1, 0.5}, {0.2, 0.6}, 0.5, 1.5, 1},
        // At v = 0.9 the up side: 0.1 * 0.5 < 0.9 * 0.2.
        {"UpSide", true, 1, 0, 0.9, {1, 0.5}, {0.2, 0.6}, 1.2, 2.0, 1},
        // Both slacks at most 0.01: nothing changes.
        {"NoRoom", true, 1, 0, 0.5, {1, 0.995}, {0.5, 0.495}, 1.0, 2.0, 0},
        // Without x0 and without a spare slot the copy stays as it is.
        {"NoSlotForTheColumn", false, 2, 0, 0.5, {1, 0.5}, {0.2, 0.6}, 0.0, 2.0, 0},
        // With a spare slot x0 joins it: sd = 0.5, su = 1.3, the up side.
        {"SpareSlotTakesTheColumn", false, 2, 5, 0.5, {1, 0.5}, {0.2, 0.5}, 1.3, 2.0, 1},
    };
    TestMip mip;
    mip.obj = {1, 1, 1};
    mip.lb = {0, 0, 0};
    mip.ub = {1, 1, 1};
    mip.types = {'B', 'C', 'C'};
    mip.rows = {{{0, 1, 2}, {1, 1, 1}, '<', 3}};
    KSMmodel *m = nullptr;
    ASSERT_EQ(build_test_mip(env, mip, &m), 0);
    WorkCounter work;
    MipSearch *search = nullptr;
    ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
    {
        HandNode hand(search->header.env, search, 2.0, false);
        std::vector<double> lower = {0, 0, 0}, upper = {1, 1, 1};
        hand.record()->lower = lower.data();
        hand.record()->upper = upper.data();
        NodeDomain *sides[2] = {};
        for (NodeDomain *&d : sides) {
            ASSERT_EQ(probe_domain_make(hand.get(), 0.01, &d, &work), 0);
            ASSERT_NE(d, nullptr);
        }
        Env *e = search->header.env;
        for (const LiftCase &c : cases) {
            SCOPED_TRACE(c.name);
            for (int s = 0; s < 2; s++) {
                sides[s]->bounds.lower[0] = s;
                sides[s]->bounds.upper[0] = s;
                const std::vector<double> &ub = s == 0 ? c.down_ub : c.up_ub;
                sides[s]->bounds.upper[1] = ub[0];
                sides[s]->bounds.upper[2] = ub[1];
            }
            std::vector<int32_t> ind = c.holds_c ? std::vector<int32_t>{0, 1, 2}
                                                 : std::vector<int32_t>{1, 2};
            const int32_t len = static_cast<int32_t>(ind.size());
            ProbeLiftCopies copies;
            copies.level = c.level;
            copies.pool_size = 1;
            copies.count = 1;
            ASSERT_EQ(copies.begin.reserve(e, 2), 0);
            ASSERT_EQ(copies.end.reserve(e, 1), 0);
            ASSERT_EQ(copies.ind.reserve(e, len + c.spare), 0);
            ASSERT_EQ(copies.val.reserve(e, len + c.spare), 0);
            ASSERT_EQ(copies.rhs.reserve(e, 1), 0);
            ASSERT_EQ(copies.origin.reserve(e, 1), 0);
            copies.begin[0] = 0;
            copies.end[0] = len;
            copies.begin[1] = len + c.spare;
            for (int32_t k = 0; k < len; k++) {
                copies.ind[k] = ind[k];
                copies.val[k] = 1.0;
            }
            copies.rhs[0] = 2.0;
            copies.origin[0] = 0;
            probe_lift_pool_cuts(&copies, 0, c.v, sides, &work);
            EXPECT_EQ(copies.strengthened, c.strengthened);
            EXPECT_EQ(copies.origin[0] >= copies.pool_size, c.strengthened > 0);
            double coef_c = 0.0;
            for (int32_t k = copies.begin[0]; k < copies.end[0]; k++)
                if (copies.ind[k] == 0) coef_c = copies.val[k];
            EXPECT_NEAR(coef_c, c.coef_c, 1e-12);
            EXPECT_NEAR(copies.rhs[0], c.rhs, 1e-12);
            // The lifted row holds at the largest activity of either side.
            for (int s = 0; s < 2; s++) {
                double act = 0.0;
                for (int32_t k = copies.begin[0]; k < copies.end[0]; k++)
                    act += copies.val[k] * (copies.val[k] > 0 ? sides[s]->bounds.upper[copies.ind[k]]
                                                             : sides[s]->bounds.lower[copies.ind[k]]);
                EXPECT_LE(act, copies.rhs[0] + 1e-12) << "side " << s;
            }
            probe_lift_copies_free(&copies);
        }
        for (NodeDomain *&d : sides) domain_free(e, &d);
        hand.record()->lower = hand.record()->upper = nullptr;
    }
    mip_free_search(search->header.env, &search);
    KSMfreemodel(m);
}

// A strengthened copy of a stored cut joins the node's buffer with the
// type and the rank of the cut it copies, whatever they are, and only
// when the LP point violates it.
TEST_F(NodeProbing, LiftedCutKeepsTheTypeAndRankOfItsSource) {
    struct SourceCase {
        const char *name;
        int32_t type;
        int32_t rank;
    };
    const SourceCase cases[] = {
        {"LearnedRankOne", CUT_LEARNED, 1},
        {"CliqueRankThree", CUT_CLIQUE, 3},
    };
    TestMip mip;
    mip.obj = {1, 1, 1};
    mip.lb = {0, 0, 0};
    mip.ub = {1, 1, 1};
    mip.types = {'B', 'C', 'C'};
    mip.rows = {{{0, 1, 2}, {1, 1, 1}, '<', 3}};
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        Env *e = search->header.env;
        CutManager *manager = search->parts.cut_manager;
        ASSERT_NE(manager, nullptr);
        // The stored cut x0 + x1 + x2 <= 2 at pool position 0.
        const int32_t ind[] = {0, 1, 2};
        const double val[] = {1, 1, 1};
        const CutOffer offer{.len = 3, .ind = ind, .val = val, .sense = '<', .rhs = 2.0,
                             .type = c.type, .rank = c.rank};
        ASSERT_EQ(cut_pool_add_new(search, &offer, 1.0, &manager->stored, &work), 0);
        ASSERT_EQ(manager->stored.list.count, 1);
        {
            HandNode hand(e, search, 2.0, true);
            // Its copy lifted on x0: 1.5 x0 + x1 + x2 <= 2.5 (the down side of
            // LiftedCutsHoldOnBothSides' first case), violated at
            // (1, 1, 1) by 1, and by nothing at (0, 0, 0).
            for (double at : {1.0, 0.0}) {
                ProbeLiftCopies copies;
                copies.level = 1;
                copies.pool_size = 1;
                copies.count = 1;
                ASSERT_EQ(copies.begin.reserve(e, 2), 0);
                ASSERT_EQ(copies.end.reserve(e, 1), 0);
                ASSERT_EQ(copies.ind.reserve(e, 3), 0);
                ASSERT_EQ(copies.val.reserve(e, 3), 0);
                ASSERT_EQ(copies.rhs.reserve(e, 1), 0);
                ASSERT_EQ(copies.origin.reserve(e, 1), 0);
                copies.begin[0] = 0;
                copies.end[0] = 3;
                copies.begin[1] = 3;
                for (int32_t k = 0; k < 3; k++) {
                    copies.ind[k] = ind[k];
                    copies.val[k] = k == 0 ? 1.5 : 1.0;
                }
                copies.rhs[0] = 2.5;
                copies.origin[0] = 0 + copies.pool_size;  // changed, from position 0
                copies.strengthened = 1;
                const std::vector<double> x(3, at);
                const int32_t held = hand.buffer()->cuts.list.count;
                ASSERT_EQ(probe_add_lifted_cuts(hand.get(), 0, &copies, x.data(), &work), 0);
                const CutPoolList &list = hand.buffer()->cuts.list;
                if (at == 0.0) {
                    EXPECT_EQ(list.count, held) << "a cut the point satisfies is not added";
                } else {
                    ASSERT_EQ(list.count, held + 1);
                    const PoolCut *cut = list.cuts[held];
                    EXPECT_EQ(cut->type, c.type);
                    EXPECT_EQ(cut->rank, c.rank);
                    EXPECT_EQ(cut->sense, '<');
                }
                probe_lift_copies_free(&copies);
            }
        }
        mip_free_search(e, &search);
        KSMfreemodel(m);
    }
}

// An SOS1 over x0, x1, x2 (continuous in [0, 1]) with binaries y1, y2, z:
// x0 + y1 >= 1, x0 + y2 >= 1, y1 + y2 - z <= 1.  Under z = 0 the member
// x0 cannot be 0 (both y would be 1), so x1 and x2 are 0 at the node
// alone; with z free nothing follows.
TEST_F(NodeProbing, SosMemberThatCannotBeZeroClearsTheOthers) {
    TestMip mip;
    mip.obj = {1, 1, 1, 1, 1, 1};
    mip.lb = {0, 0, 0, 0, 0, 0};
    mip.ub = {1, 1, 1, 1, 1, 1};
    mip.types = {'C', 'C', 'C', 'B', 'B', 'B'};
    mip.rows = {{{0, 3}, {1, 1}, '>', 1}, {{0, 4}, {1, 1}, '>', 1}, {{3, 4, 5}, {1, 1, -1}, '<', 1}};
    for (double z_ub : {0.0, 1.0}) {
        SCOPED_TRACE(z_ub == 0.0 ? "z = 0" : "z free");
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        const int types[1] = {1};
        const int beg[1] = {0};
        const int ind[3] = {0, 1, 2};
        const double wt[3] = {1, 2, 3};
        ASSERT_EQ(KSMaddsos(m, 1, 3, types, beg, ind, wt), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        {
            HandNode hand(search->header.env, search, 2.0, false);
            MipNode other;
            search->root.root_node = &other;
            std::vector<double> lower = {0, 0, 0, 0, 0, 0}, upper = {1, 1, 1, 1, 1, z_ub};
            hand.record()->lower = lower.data();
            hand.record()->upper = upper.data();
            hand.record()->state = NODE_FRACTIONAL;
            NodeLpData lp;
            std::vector<double> x = {0.5, 0.5, 0.0, 0.5, 0.5, 0.0};
            lp.x = x.data();
            lp.fractional_count = 0;
            ASSERT_EQ(lp.violated_sos.reserve(search->header.env, 1), 0);
            lp.violated_sos[0] = 0;
            lp.violated_sos_count = 1;
            hand.record()->lp_data = &lp;
            ASSERT_EQ(node_probe_binaries(hand.get(), nullptr, &work), 0);
            EXPECT_NE(hand.record()->state, NODE_INFEASIBLE);
            const std::vector<double> want_ub = z_ub == 0.0
                                                    ? std::vector<double>{1, 0, 0, 1, 1, 0}
                                                    : std::vector<double>{1, 1, 1, 1, 1, 1};
            EXPECT_EQ(upper, want_ub);
            EXPECT_EQ(lower, (std::vector<double>{0, 0, 0, 0, 0, 0}));
            // The search domain keeps every member free.
            for (int j = 0; j < 3; j++) EXPECT_EQ(mip_domain_ub(search)[j], 1.0) << j;
            hand.record()->lp_data = nullptr;
            hand.record()->lower = hand.record()->upper = nullptr;
            search->root.root_node = nullptr;
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// One call of node_probe_binaries on a hand-made node with a deferred
// buffer: the node's bounds, LP values, fractional list and row slacks.
struct BinaryCall {
    std::vector<double> lower, upper, x, slack;
    std::vector<int32_t> fractional;
    bool at_root = true;
    char cut_flag = 1;
};

int run_binary_call(MipSearch *search, HandNode &hand, BinaryCall &c, WorkCounter *work) {
    MipNode other;
    search->root.root_node = c.at_root ? hand.get() : &other;
    hand.record()->lower = c.lower.data();
    hand.record()->upper = c.upper.data();
    hand.record()->state = NODE_FRACTIONAL;
    hand.record()->depth = c.at_root ? 0 : 3;
    hand.record()->cut_flag = c.cut_flag;
    NodeLpData lp;
    lp.x = c.x.data();
    lp.slack = c.slack.empty() ? nullptr : c.slack.data();
    lp.row_count = static_cast<int32_t>(c.slack.size());
    if (!c.fractional.empty()) {
        EXPECT_EQ(lp.candidates.reserve(search->header.env,
                                        static_cast<int64_t>(c.fractional.size())),
                  0);
        for (size_t k = 0; k < c.fractional.size(); k++) lp.candidates[k] = c.fractional[k];
    }
    lp.fractional_count = static_cast<int32_t>(c.fractional.size());
    hand.record()->lp_data = &lp;
    const int rc = node_probe_binaries(hand.get(), nullptr, work);
    hand.record()->lp_data = nullptr;
    hand.record()->lower = hand.record()->upper = nullptr;
    search->root.root_node = nullptr;
    return rc;
}

// Binaries a, b and y integer in [0, y_ub]: a + b <= 1, whose slack is
// binary (1 exactly when a = b = 0), and a + b + y >= 3.  The slack at 1
// forces y >= 3: an implication of the slack at the root; with y_ub 2 it
// is infeasible, so the first row is tight.
TEST_F(NodeProbing, RowSlackProbeImpliesOrTightensTheRow) {
    struct SlackCase {
        const char *name;
        double y_ub;
        bool at_root;
        bool implication;    // slack = 1 implies y >= 3 is recorded
        double slack_ub;     // the search domain's slack upper bound afterwards
    };
    const SlackCase cases[] = {
        {"ImpliesTheBound", 5, true, true, 1},
        {"InfeasibleSlackMakesTheRowTight", 2, true, false, 0},
        // Below the root nothing is recorded for the whole tree.
        {"BelowTheRootRecordsNothing", 5, false, false, 1},
        {"BelowTheRootTheSlackStays", 2, false, false, 1},
    };
    for (const SlackCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip mip;
        mip.obj = {1, 1, 1};
        mip.lb = {0, 0, 0};
        mip.ub = {1, 1, c.y_ub};
        mip.types = {'B', 'B', 'I'};
        mip.rows = {{{0, 1}, {1, 1}, '<', 1}, {{0, 1, 2}, {1, 1, 1}, '>', 3}};
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        ASSERT_EQ(mip_working_types(search)[3], 'B') << "the first row's slack is binary";
        {
            HandNode hand(search->header.env, search, 2.0, true);
            BinaryCall call;
            call.lower = {0, 0, 0};
            call.upper = {1, 1, c.y_ub};
            call.x = {0.25, 0.25, 2.5};
            call.slack = {0.5, 0.0};
            call.at_root = c.at_root;
            ASSERT_EQ(run_binary_call(search, hand, call, &work), 0);
            EXPECT_NE(hand.record()->state, NODE_INFEASIBLE);
            // Only the slack was probed: no column bound moved.
            EXPECT_EQ(call.lower, (std::vector<double>{0, 0, 0}));
            EXPECT_EQ(call.upper, (std::vector<double>{1, 1, c.y_ub}));
            EXPECT_EQ(mip_domain_ub(search)[3], c.slack_ub);
            const ImplicationStore *store = search->parts.implications->store;
            bool found = false;
            for (int32_t e = 0; e < store->count; e++) {
                const ImplicationEntry &ent = store->entries[e];
                if (ent.binary == 3 && ent.complemented == 1 && ent.column == 2 &&
                    ent.sense == '>' && ent.bound == 3.0)
                    found = true;
            }
            EXPECT_EQ(found, c.implication);
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// Binary z and continuous x, y in [0, 10]: x <= 10 z, y <= 10 z and
// x + y <= 15.  The probe z = 0 moves x and y to 0, touching the third
// row twice through continuous columns; its cut over both probe sides is
// x + y <= 15 z, which the LP point (5, 5, 0.5) violates.  Whether the
// probe cut is made follows KEST_PAR_PROBECUTS, the node and its
// separation flag; below the root the cut holds in the node's subtree.
TEST_F(NodeProbing, ProbeCutsFollowTheirSetting) {
    struct CutCase {
        const char *name;
        int probe_cuts;
        bool at_root;
        char cut_flag;
        bool cut;
        bool as_geq = false;  // the third row written -x - y >= -15
    };
    const CutCase cases[] = {
        {"DefaultMakesNone", -1, true, 1, false},
        {"OffMakesNone", 0, true, 1, false},
        {"RootOnlyAfterATreeRestart", 1, true, 1, false},
        {"EveryNode", 2, true, 1, true},
        {"EveryNodeBelowTheRoot", 2, false, 1, true},
        {"NotWithoutSeparation", 2, true, 0, false},
        {"GreaterThanRowReadTheRightWay", 2, true, 1, true, true},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip mip;
        mip.obj = {-1, -1, 1};
        mip.lb = {0, 0, 0};
        mip.ub = {10, 10, 1};
        mip.types = {'C', 'C', 'B'};
        mip.rows = {{{0, 2}, {1, -10}, '<', 0},
                    {{1, 2}, {1, -10}, '<', 0},
                    c.as_geq ? TestRow{{0, 1}, {-1, -1}, '>', -15} : TestRow{{0, 1}, {1, 1}, '<', 15}};
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PROBECUTS", c.probe_cuts), 0);
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        {
            HandNode hand(search->header.env, search, 2.0, true);
            BinaryCall call;
            call.lower = {0, 0, 0};
            call.upper = {10, 10, 1};
            call.x = {5, 5, 0.5};
            call.fractional = {2};
            call.at_root = c.at_root;
            call.cut_flag = c.cut_flag;
            ASSERT_EQ(run_binary_call(search, hand, call, &work), 0);
            const CutPoolList &list = hand.buffer()->cuts.list;
            int32_t learned = 0;
            for (int32_t k = 0; k < list.count; k++) {
                const PoolCut *cut = list.cuts[k];
                if (cut->type != CUT_LEARNED) continue;
                learned++;
                std::map<int32_t, double> coef;
                for (int32_t e = 0; e < cut->len; e++) coef[cut->ind[e]] += cut->val[e] * cut->scale;
                const double rhs = cut->rhs * cut->scale;
                ASSERT_EQ(cut->sense, '<');
                // x + y <= 15 z, up to a positive factor.
                ASSERT_GT(coef[0], 0.0);
                EXPECT_NEAR(coef[1] / coef[0], 1.0, 1e-9);
                EXPECT_NEAR(coef[2] / coef[0], -15.0, 1e-9);
                EXPECT_NEAR(rhs / coef[0], 0.0, 1e-9);
                EXPECT_EQ(cut->valid_node >= 0, !c.at_root) << "local below the root";
                // Derived from one model row: one rank above the rows.
                EXPECT_EQ(cut->rank, 1);
            }
            EXPECT_EQ(learned > 0, c.cut);
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// Binaries c, j, k with the packing rows c + j <= 1, c + k <= 1 and
// j + k <= 1.  At x = (0.9, 0.5, 0.05) the probe c = 1 forces j = 0,
// violated by 0.9 - 1 + 0.5 = 0.4: the clique {c, j}.  k conflicts with
// both, so the clique is stored extended by k.  Below the root nothing is
// stored.
TEST_F(NodeProbing, ProbeCliqueIsExtendedAndStoredAtTheRoot) {
    TestMip mip;
    mip.obj = {-1, 1, -1};
    mip.lb = {0, 0, 0};
    mip.ub = {1, 1, 1};
    mip.types = {'B', 'B', 'B'};
    mip.rows = {{{0, 1}, {1, 1}, '<', 1}, {{0, 2}, {1, 1}, '<', 1}, {{1, 2}, {1, 1}, '<', 1}};
    for (bool at_root : {true, false}) {
        SCOPED_TRACE(at_root ? "root" : "below the root");
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        const CliqueTable *table = search->parts.cliques[0];
        ASSERT_NE(table, nullptr);
        const int32_t before = table->count;
        {
            HandNode hand(search->header.env, search, 2.0, true);
            BinaryCall call;
            call.lower = {0, 0, 0};
            call.upper = {1, 1, 1};
            call.x = {0.9, 0.5, 0.05};
            call.fractional = {0};
            call.at_root = at_root;
            ASSERT_EQ(run_binary_call(search, hand, call, &work), 0);
        }
        std::vector<std::vector<int32_t>> added;
        for (int32_t q = before; q < table->count; q++)
            added.emplace_back(table->literal.data() + table->begin[q],
                               table->literal.data() + table->begin[q + 1]);
        if (at_root) {
            EXPECT_EQ(added, (std::vector<std::vector<int32_t>>{{0, 1, 2}}));
        } else {
            EXPECT_TRUE(added.empty());
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// Pairs of a probe literal and the binary slack of a '<' row reach the
// pool as rows over the columns.  Binaries c, a, b (columns 0, 1, 2):
//   c = 1 forces a = b = 0, so a + b <= 1 has slack 1: a + b + c <= 1;
//   c = 0 forces a = b = 0 the same way: a + b - c <= 0;
//   c = 1 forces a = 1, so a + b <= 1 is tight: c <= a + b.
// Each such row must hold at every feasible point of the model (all eight
// binary points checked) and cut off the LP point that made it.  With
// clique cuts off no such row is made.
TEST_F(NodeProbing, SlackPairBecomesAValidRow) {
    struct SlackCase {
        const char *name;
        std::vector<TestRow> rows;
        std::vector<double> x;
        int clique_cuts = -1;
        bool row = true;  // a row cuts off x
    };
    const SlackCase cases[] = {
        {"NoneWhileCliqueCutsAreOff",
         {{{0, 1}, {1, 1}, '<', 1}, {{0, 2}, {1, 1}, '<', 1}, {{1, 2}, {1, 1}, '<', 1}},
         {0.5, 0.3, 0.3},
         0,
         false},
        {"UpSideForcesSlackToOne",
         {{{0, 1}, {1, 1}, '<', 1}, {{0, 2}, {1, 1}, '<', 1}, {{1, 2}, {1, 1}, '<', 1}},
         {0.5, 0.3, 0.3}},
        {"DownSideForcesSlackToOne",
         {{{1, 0}, {1, -1}, '<', 0}, {{2, 0}, {1, -1}, '<', 0}, {{1, 2}, {1, 1}, '<', 1}},
         {0.5, 0.3, 0.3}},
        {"UpSideMakesTheRowTight",
         {{{1, 2}, {1, 1}, '<', 1}, {{1, 0}, {1, -1}, '>', 0}},
         {0.9, 0.5, 0.05}},
    };
    for (const SlackCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip mip;
        mip.obj = {-1, -1, -1};
        mip.lb = {0, 0, 0};
        mip.ub = {1, 1, 1};
        mip.types = {'B', 'B', 'B'};
        mip.rows = c.rows;
        ASSERT_EQ(KSMsetintparam(env, "CliqueCuts", c.clique_cuts), 0);
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        {
            HandNode hand(search->header.env, search, 2.0, true);
            BinaryCall call;
            call.lower = {0, 0, 0};
            call.upper = {1, 1, 1};
            call.x = c.x;
            call.fractional = {0};
            ASSERT_EQ(run_binary_call(search, hand, call, &work), 0);
            EXPECT_NE(hand.record()->state, NODE_INFEASIBLE);
            const CutPoolList &list = hand.buffer()->cuts.list;
            int32_t violated = 0;
            for (int32_t k = 0; k < list.count; k++) {
                const PoolCut *cut = list.cuts[k];
                if (cut->type != CUT_CLIQUE) continue;
                ASSERT_EQ(cut->sense, '<');
                auto activity = [&](const std::vector<double> &p) {
                    double a = 0.0;
                    for (int32_t e = 0; e < cut->len; e++)
                        a += cut->val[e] * cut->scale * p[cut->ind[e]];
                    return a;
                };
                const double rhs = cut->rhs * cut->scale;
                for (int bits = 0; bits < 8; bits++) {
                    const std::vector<double> p = {double(bits & 1), double((bits >> 1) & 1),
                                                   double((bits >> 2) & 1)};
                    bool feasible = true;
                    for (const TestRow &r : c.rows) {
                        double a = 0.0;
                        for (size_t e = 0; e < r.ind.size(); e++) a += r.val[e] * p[r.ind[e]];
                        if (r.sense == '<' ? a > r.rhs + 1e-9 : a < r.rhs - 1e-9) feasible = false;
                    }
                    if (feasible) {
                        EXPECT_LE(activity(p), rhs + 1e-9) << "cuts off point " << bits;
                    }
                }
                if (activity(c.x) > rhs + 1e-6) violated++;
            }
            EXPECT_EQ(violated > 0, c.row) << "a row cuts off the LP point";
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// Small pure-binary models whose rows have binary slacks: '<' rows with
// rhs one above their least activity, '>' rows one below their largest
// (binary slack once stored negated) and a few '=' rows, all holding at a
// drawn point.  Probed at the root with clique cuts at 2 and presolve off
// (pairs on those slacks go to the pool as rows), every run must end at
// the optimum of the enumeration with a point of the model, and repeat.
TEST_F(NodeProbing, GeneratedModelsWithBinarySlacksKeepTheirOptimum) {
    ASSERT_EQ(KSMsetintparam(env, "CliqueCuts", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTPROBE", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    for (uint64_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Lcg g{seed * 7919};
        TestMip m;
        const int n = g.range(7, 10);
        std::vector<double> point(n);
        for (int j = 0; j < n; j++) {
            m.obj.push_back(g.range(-6, 4));
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.types.push_back('B');
            point[j] = g.range(0, 1);
        }
        const int rows = g.range(4, 9);
        for (int r = 0; r < rows; r++) {
            TestRow row;
            double lo = 0.0, hi = 0.0, at = 0.0;
            for (int j = 0; j < n; j++) {
                if (g.range(0, 2) != 0) continue;
                const int a = g.range(-2, 2);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                (a < 0 ? lo : hi) += a;
                at += a * point[j];
            }
            if (row.ind.size() < 2) continue;
            const int kind = g.range(0, 5);
            if (kind <= 3) {
                row.sense = '<';
                row.rhs = std::max(lo + 1.0, at);
            } else if (kind == 4) {
                row.sense = '>';
                row.rhs = std::min(hi - 1.0, at);
            } else {
                row.sense = '=';
                row.rhs = at;
            }
            m.rows.push_back(row);
        }
        m.expected = test_mip_enumerated_optimum(m);
        ASSERT_FALSE(std::isnan(m.expected));
        MipRunFigures first;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, 0, &first));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
        MipRunFigures second;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, 0, &second));
        expect_same_run(first, second);
    }
}

// x continuous in [0, 10], b binary: x + 10 b <= 10 (b alone can take up
// the row's excess, so x's positive entry makes its upper end worth
// probing) and x - 5 b <= 4.5.  Together they give x <= 4.5, which
// neither row gives alone.  The end x >= 10 is infeasible; the first
// trial, the LP value x >= 3, is feasible and forces b = 0 and so
// x <= 4.5: x <= 4.5 holds at the node.  A value within 1e-4 of the bound makes x no
// candidate.
TEST_F(NodeProbing, ContinuousColumnBisectsToTheProvenBound) {
    // The node's bounds are the model's and so is the search domain: it
    // keeps them instead of taking x <= 9.5 from the rows at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    struct ContinuousCase {
        const char *name;
        double x;
        double upper;  // x's node upper bound afterwards
    };
    const ContinuousCase cases[] = {
        {"ProvenBound", 3.0, 4.5},
        {"ValueAtTheBoundIsNoCandidate", 10.0 - 5e-5, 10.0},
    };
    TestMip mip;
    mip.obj = {-1, 1};
    mip.lb = {0, 0};
    mip.ub = {10, 1};
    mip.types = {'C', 'B'};
    mip.rows = {{{0, 1}, {1, 10}, '<', 10}, {{0, 1}, {1, -5}, '<', 4.5}};
    for (const ContinuousCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = nullptr;
        ASSERT_EQ(build_test_mip(env, mip, &m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        ASSERT_EQ(mip_working_types(search)[0], 'C');
        {
            HandNode hand(search->header.env, search, 2.0, false);
            MipNode other;
            search->root.root_node = &other;
            std::vector<double> lower = {0, 0}, upper = {10, 1};
            hand.record()->lower = lower.data();
            hand.record()->upper = upper.data();
            hand.record()->state = NODE_FRACTIONAL;
            hand.record()->depth = 3;
            NodeLpData lp;
            std::vector<double> x = {c.x, 0.5};
            lp.x = x.data();
            hand.record()->lp_data = &lp;
            ASSERT_EQ(node_probe_general(hand.get(), nullptr, &work), 0);
            EXPECT_NE(hand.record()->state, NODE_INFEASIBLE);
            EXPECT_NEAR(upper[0], c.upper, 1e-9);
            EXPECT_EQ(lower[0], 0.0);
            // Below the root the search domain keeps its bound.
            EXPECT_EQ(mip_domain_ub(search)[0], 10.0);
            hand.record()->lp_data = nullptr;
            hand.record()->lower = hand.record()->upper = nullptr;
            search->root.root_node = nullptr;
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(m);
    }
}

// The small models keep their optimum with every probing setting, with
// presolve on and off, and a run without presolve repeats.
struct ModelCase {
    const char *name;
    TestMip (*make)();
};

const ModelCase kModels[] = {
    {"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9},
};

struct SettingCase {
    const char *param;
    int value;
};

const SettingCase kSettings[] = {
    {"KEST_PAR_ROOTPROBE", 0}, {"KEST_PAR_ROOTPROBE", 2}, {"KEST_PAR_PROBECUTS", 2},
    {"KEST_PAR_CUTLIFT", 0},   {"KEST_PAR_CUTLIFT", 2},
};

class MipProbeSettings : public QuietEnvTest,
                         public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(MipProbeSettings, KnownOptimumAndRepeatedRun) {
    const ModelCase &c = kModels[std::get<0>(GetParam())];
    const SettingCase &s = kSettings[std::get<1>(GetParam())];
    const TestMip m = c.make();
    ASSERT_EQ(KSMsetintparam(env, s.param, s.value), 0);
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve == 0 ? "Presolve 0" : "Presolve default");
        MipRunFigures first;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
        MipRunFigures second;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
        expect_same_run(first, second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndSettings, MipProbeSettings,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kModels))),
                       ::testing::Range(0, static_cast<int>(std::size(kSettings)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        const SettingCase &s = kSettings[std::get<1>(info.param)];
        return std::string(kModels[std::get<0>(info.param)].name) + "_" +
               test_name_text(s.param) + "_" + std::to_string(s.value);
    });

}  // namespace
