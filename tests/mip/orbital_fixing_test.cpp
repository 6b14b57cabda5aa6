// The symmetry of a MIP search at its nodes and its root, on records made
// by hand from known groups: orbital fixing at a node (its direction, the
// margin, continuous orbits, the cases without usable symmetry and the
// choice of fresh detection), orbit bound propagation on the global
// bounds, the rule that only changes valid in the whole tree are repeated
// over an orbit (the 4-cycle after a branch), and the record as the
// presolve view carries it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/orbit_propagation.h"
#include "mip/symmetry/orbital_fixing.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model_search_fixture.h"
#include "runtime/work.h"
#include "symmetry_group_fixture.h"

namespace {

// The dihedral group of the 4-cycle x0 x1 x2 x3: its rotation and the
// reflection through x0 and x2.
GroupSpec four_cycle_group() { return GroupSpec{4, {{{0, 1, 2, 3}}}, {{{1, 3}}}}; }

// max x0 + x1 + x2 + x3 with x_i + x_{i+1} <= 1 around the cycle.
TestMip four_cycle_mip() {
    TestMip m;
    m.sense = -1;
    m.obj = {1, 1, 1, 1};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 1};
    m.types = {'B', 'B', 'B', 'B'};
    for (int i = 0; i < 4; i++) m.rows.push_back({{i, (i + 1) % 4}, {1, 1}, '<', 1});
    m.expected = 2;
    return m;
}

class SearchSymmetry : public ModelSearchTest {
  protected:
    void columns(const std::vector<double> &lb, const std::vector<double> &ub,
                 const std::string &types, const std::vector<TestRow> &rows = {}) {
        std::vector<double> obj(lb.size(), 0.0);
        ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, types, rows));
    }
    // Installs a record of the group as the search's.
    void install(const GroupSpec &g) {
        MipSymmetry *r = make_group_record(search()->header.env, g);
        ASSERT_NE(r, nullptr);
        search()->symmetry.symmetry = r;
        mip_symmetry_share_orbits(search());
    }
    // Orbital fixing at a node of the given bounds and mode; the node's
    // bounds after it are left in lower and upper.
    int fix(std::vector<double> &lower, std::vector<double> &upper, char mode, int32_t *changes,
            std::vector<int32_t> *orbits = nullptr) {
        HandNode node(search()->header.env, search(), 7.0, false);
        node.record()->lower = lower.data();
        node.record()->upper = upper.data();
        node.record()->orbital_mode = mode;
        std::vector<int32_t> labels(lower.size(), -1);
        const int rc = orbital_fixing(node.get(), nullptr, labels.data(), changes, &work);
        if (orbits != nullptr) *orbits = labels;
        node.record()->lower = nullptr;
        node.record()->upper = nullptr;
        return rc;
    }
    double lower(int j) { return mip_domain_lb(search())[j]; }
    double upper(int j) { return mip_domain_ub(search())[j]; }

    WorkCounter work{};
};

struct FixCase {
    const char *name;
    GroupSpec group;
    std::string types;
    std::vector<double> lower, upper;
    int32_t changes;
    std::vector<double> lower_after, upper_after;
};

TEST_F(SearchSymmetry, OrbitalFixingTightensIntegerOrbitsOnly) {
    GroupSpec lower_fixing{2, {}, {{{0, 1}}}};
    lower_fixing.lower_bound_fixing = 1;
    const FixCase cases[] = {
        {"binaries of one orbit take its smallest upper bound",
         {3, {{{0, 1, 2}}}, {}}, "BBB", {0, 0, 0}, {1, 0, 1}, 2, {0, 0, 0}, {0, 0, 0}},
        {"general integers take part like binaries",
         {2, {}, {{{0, 1}}}}, "II", {0, 0}, {5, 3}, 1, {0, 0}, {3, 3}},
        {"a difference of exactly 1e-6 changes nothing",
         {2, {}, {{{0, 1}}}}, "II", {0, 0}, {1e-6, 0}, 0, {0, 0}, {1e-6, 0}},
        {"a difference above 1e-6 moves the bound",
         {2, {}, {{{0, 1}}}}, "II", {0, 0}, {3e-6, 0}, 1, {0, 0}, {0, 0}},
        {"an orbit of continuous columns keeps its bounds",
         {2, {}, {{{0, 1}}}}, "CC", {0, 0}, {1, 0}, 0, {0, 0}, {1, 0}},
        {"a continuous member neither changes nor sets the extreme",
         {2, {}, {{{0, 1}}}}, "CI", {0, 0}, {0, 4}, 0, {0, 0}, {0, 4}},
        {"the lower-bound direction raises lower bounds",
         lower_fixing, "II", {2, 0}, {5, 5}, 1, {2, 2}, {5, 5}},
        {"no element keeps the branching vector",
         {4, {{{0, 1, 2, 3}}}, {}}, "BBBB", {1, 0, 0, 0}, {1, 1, 0, 1}, -1,
         {1, 0, 0, 0}, {1, 1, 0, 1}},
    };
    for (const FixCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(columns(std::vector<double>(c.types.size(), 0.0),
                                        std::vector<double>(c.types.size(), 10.0), c.types));
        ASSERT_NO_FATAL_FAILURE(install(c.group));
        std::vector<double> lo = c.lower, up = c.upper;
        int32_t changes = -5;
        std::vector<int32_t> orbits;
        ASSERT_EQ(fix(lo, up, 1, &changes, &orbits), 0);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(lo, c.lower_after);
        EXPECT_EQ(up, c.upper_after);
        if (c.changes < 0) {
            // The orbit array holds each column's own orbit position.
            const MipSymmetry *r = search()->symmetry.symmetry;
            for (size_t p = 0; p < orbits.size(); p++) EXPECT_EQ(orbits[r->orbit_order[p]], int(p));
        }
    }
}

TEST_F(SearchSymmetry, NodesWithoutSymmetryAreLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(columns({0, 0}, {1, 1}, "BB"));
    std::vector<double> lo = {0, 0}, up = {1, 0};
    int32_t changes = 5;
    // No record.
    ASSERT_EQ(fix(lo, up, 1, &changes), 0);
    EXPECT_EQ(changes, -1);
    // Node mode 0.
    ASSERT_NO_FATAL_FAILURE(install(GroupSpec{2, {}, {{{0, 1}}}}));
    changes = 5;
    ASSERT_EQ(fix(lo, up, 0, &changes), 0);
    EXPECT_EQ(changes, -1);
    EXPECT_EQ(up, (std::vector<double>{1, 0}));
    // The same node in mode 1 is fixed.
    ASSERT_EQ(fix(lo, up, 1, &changes), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(up, (std::vector<double>{0, 0}));
}

TEST_F(SearchSymmetry, FreshDetectionFollowsTheSearchAndNodeModes) {
    ASSERT_NO_FATAL_FAILURE(columns({0, 0, 0}, {1, 1, 1}, "BBB"));
    ASSERT_NO_FATAL_FAILURE(install(GroupSpec{3, {{{0, 1, 2}}}, {{{0, 1}}}}));
    MipSymmetry *r = search()->symmetry.symmetry;
    struct Case {
        int32_t search_mode;
        int whole_set;
        char node_mode;  // -1: no node
        int expected;
    };
    const Case cases[] = {
        {2, 0, 1, 1},   {2, 0, -1, 1},  {1, 2, 2, 0},  {1, 0, 2, 0},   {0, 2, 2, 0},
        {-1, 2, 1, 1},  {-1, 1, 1, 0},  {-1, 0, 2, 1}, {-1, 0, -1, 0}, {-2, 0, 2, 1},
        {-2, 0, 1, 0},  {-2, 0, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "search mode " << c.search_mode << ", whole set "
                                          << c.whole_set << ", node mode " << int(c.node_mode));
        search()->settings.strategy.symmetry = c.search_mode;
        r->whole_set_symmetric = c.whole_set;
        HandNode node(search()->header.env, search(), 3.0, false);
        node.record()->orbital_mode = c.node_mode < 0 ? 0 : c.node_mode;
        EXPECT_EQ(orbital_fixing_redetect_check(search(), c.node_mode < 0 ? nullptr : node.get()),
                  c.expected);
    }
    // Without cyclic generators mode -2 asks only through the node.
    r->cycle_generator_count = 0;
    search()->settings.strategy.symmetry = -2;
    EXPECT_EQ(orbital_fixing_redetect_check(search(), nullptr), 0);
    r->cycle_generator_count = 1;
}

struct PropagationCase {
    const char *name;
    std::vector<double> lb, ub;
    std::vector<double> lb_after, ub_after;
};

TEST_F(SearchSymmetry, OrbitPropagationEqualisesGlobalBounds) {
    const PropagationCase cases[] = {
        {"the smallest upper bound", {0, 0}, {1, 0}, {0, 0}, {0, 0}},
        {"the largest lower bound", {1, 0}, {1, 1}, {1, 1}, {1, 1}},
        {"bounds that do not meet are left alone", {0, 1}, {0, 1}, {0, 1}, {0, 1}},
        {"general integers", {0, 2}, {7, 9}, {2, 2}, {7, 7}},
    };
    for (const PropagationCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(columns(c.lb, c.ub, "II"));
        ASSERT_EQ(implication_table_create(search(), &work), 0);
        ASSERT_NO_FATAL_FAILURE(install(GroupSpec{2, {}, {{{0, 1}}}}));
        ASSERT_EQ(symm_orbit_propagate_bounds(search(), search()->symmetry.symmetry, &work), 0);
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(lower(j), c.lb_after[j]) << "x" << j;
            EXPECT_EQ(upper(j), c.ub_after[j]) << "x" << j;
        }
    }
}

TEST_F(SearchSymmetry, OrbitPropagationSharesIntegralObjectiveRecords) {
    ASSERT_NO_FATAL_FAILURE(columns({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB"));
    ASSERT_EQ(implication_table_create(search(), &work), 0);
    // Orbits {x0, x1} and {x2, x3}.
    ASSERT_NO_FATAL_FAILURE(install(GroupSpec{4, {}, {{{0, 1}, {2, 3}}}}));
    ImplicationStore *store = search()->parts.implications->store;
    record_branch_objective_bound(store, 5.0, 0, '<', 0.0, nullptr);
    // A record with a non-integral value, as no producer makes it.
    store->cond_bound[2] = 8.0;
    store->cond_value[2] = 0.5;
    store->cond_sense[2] = '>';
    ASSERT_EQ(symm_orbit_propagate_bounds(search(), search()->symmetry.symmetry, &work), 0);
    EXPECT_EQ(store->cond_bound[1], 5.0);
    EXPECT_EQ(store->cond_value[1], 0.0);
    EXPECT_EQ(store->cond_sense[1], '<');
    EXPECT_EQ(store->cond_bound[3], -1e100);
}

// The 4-cycle with its dihedral group: one orbit.  After the branch
// x0 = 1 at a node, x2 (opposite x0) keeps its upper bound 1 both under
// orbital fixing and in the search domain; only a change valid in the
// whole tree is repeated over the orbit.
TEST_F(SearchSymmetry, ABranchIsNeverRepeatedOverTheOrbit) {
    const TestMip m = four_cycle_mip();
    ASSERT_NO_FATAL_FAILURE(build(m.obj, m.lb, m.ub, "BBBB", m.rows));
    ASSERT_EQ(implication_table_create(search(), &work), 0);
    ASSERT_NO_FATAL_FAILURE(install(four_cycle_group()));
    // The up child of x0, before and after its propagation.
    for (const std::vector<double> &ub :
         {std::vector<double>{1, 1, 1, 1}, std::vector<double>{1, 0, 1, 0}}) {
        std::vector<double> lo = {1, 0, 0, 0}, up = ub;
        int32_t changes = -5;
        ASSERT_EQ(fix(lo, up, 1, &changes), 0);
        EXPECT_EQ(up[2], 1.0);
        EXPECT_EQ(up, ub);
    }
    // The down child: every solution of it maps onto one with x0 = 1, so
    // orbital fixing may close the orbit.
    std::vector<double> lo = {0, 0, 0, 0}, up = {0, 1, 1, 1};
    int32_t changes = -5;
    ASSERT_EQ(fix(lo, up, 1, &changes), 0);
    EXPECT_EQ(changes, 3);

    ImplicationStore *store = search()->parts.implications->store;
    change_node_bound(store, 0, '>', 1.0, BOUND_CHANGE_NODE, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    EXPECT_EQ(upper(2), 1.0);
    EXPECT_EQ(lower(2), 0.0);
    EXPECT_EQ(store->global_lower[0], 0.0);
    EXPECT_EQ(store->global_lower[2], 0.0);
    // A global fact on x1 holds over the orbit (x0, at the node's bound
    // 1, is left alone).
    change_node_bound(search(), 1, '<', 0.0, &work);
    EXPECT_EQ(store->global_upper[3], 0.0);
    EXPECT_EQ(store->global_upper[2], 0.0);
}

TEST_F(SearchSymmetry, FourCycleSolvesToTwoUnderEverySymmetrySetting) {
    const TestMip m = four_cycle_mip();
    for (int symmetry : {-1, 0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "Symmetry " << symmetry);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Symmetry", symmetry), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj, 2.0, 1e-6);
        EXPECT_GE(bound, obj - 1e-6);  // maximizing
    }
}

TEST_F(SearchSymmetry, PresolveViewCarriesTheSearchRecord) {
    ASSERT_NO_FATAL_FAILURE(columns({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB"));
    MipPresolveView view{};
    mip_presolve_view(search(), &view);
    EXPECT_EQ(view.symmetry_entries, 0);
    EXPECT_EQ(view.symmetry_data, nullptr);
    ASSERT_NO_FATAL_FAILURE(install(four_cycle_group()));
    const MipSymmetry *r = search()->symmetry.symmetry;
    mip_presolve_view(search(), &view);
    EXPECT_EQ(view.symmetry_entries, 2);
    EXPECT_EQ(view.symmetry_orbit, r->orbit_first);
    ASSERT_NE(view.symmetry_data, nullptr);
    EXPECT_EQ(view.symmetry_data->num_sym_entries, 2);
    EXPECT_EQ(view.symmetry_data->num_lead_entries, 1);
    EXPECT_EQ(view.symmetry_data->sym_entry_beg, r->generator_start);
    EXPECT_EQ(view.symmetry_data->sym_pairs, r->members);
    // The kinds are the record's, in a copy: presolve drops an entry by
    // clearing its kind (an entry naming a column outside its model, a
    // kind-5 entry over a general constraint's column), and the search
    // goes on using its record when a restart's presolve is given up.
    // A cleared kind 5 would let the symmetry cuts read a cyclic
    // generator's (column, image) pairs as transpositions.
    r->generator_kind[1] = 5;
    mip_presolve_view(search(), &view);
    for (int32_t g = 0; g < 2; g++)
        EXPECT_EQ(view.symmetry_data->sym_entry_kind[g], r->generator_kind[g]) << "entry " << g;
    view.symmetry_data->sym_entry_kind[1] = 0;
    EXPECT_EQ(r->generator_kind[1], 5);
    // Dropping the record empties the view and the store's orbits.
    ASSERT_EQ(implication_table_create(search(), &work), 0);
    mip_symmetry_share_orbits(search());
    EXPECT_GT(search()->parts.implications->store->sources.symmetry_count, 0);
    mip_symmetry_drop(search());
    EXPECT_EQ(search()->symmetry.symmetry, nullptr);
    EXPECT_EQ(search()->parts.implications->store->sources.symmetry_count, 0);
    EXPECT_EQ(search()->parts.implications->store->sources.orbit_of, nullptr);
    mip_presolve_view(search(), &view);
    EXPECT_EQ(view.symmetry_entries, 0);
    EXPECT_EQ(view.symmetry_orbit, nullptr);
}

}  // namespace
