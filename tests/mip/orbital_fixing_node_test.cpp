// Orbital fixing at a node whose orbits come from a detection for that
// node: when the search and node modes ask for it, the orbits are those
// of the group that keeps the node's branching vector, found afresh on
// the search's model, which may be larger than the stored group's
// stabiliser orbits; the node's mode is set again from the detection.
// The stored record here holds only a rotation of six interchangeable
// columns, whose stabiliser of a vector with one 1 is trivial, while the
// model itself lets every column move.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/orbital_fixing.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "mip_test_models.h"
#include "search_builder.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/work.h"
#include "symmetry_group_fixture.h"

namespace {

constexpr int kColumns = 6;

// The rotation of the six columns, as the only stored generator.
GroupSpec rotation(int32_t lower_bound_fixing) {
    GroupSpec g{kColumns, {{{0, 1, 2, 3, 4, 5}}}, {}};
    g.lower_bound_fixing = lower_bound_fixing;
    return g;
}

// The partition of the columns by their labels.
std::set<std::set<int32_t>> orbits_of(const std::vector<int32_t> &labels) {
    std::map<int32_t, std::set<int32_t>> by_label;
    for (size_t j = 0; j < labels.size(); j++) by_label[labels[j]].insert(int32_t(j));
    std::set<std::set<int32_t>> out;
    for (const auto &[label, members] : by_label) out.insert(members);
    return out;
}

// min sum x over n columns of one type in [0, ub] with x_i + x_j <= cap
// for every pair: every permutation of the columns keeps the model (and
// its rows share one colour, as the detection needs to examine it).
TestMip pair_model(int n, char type, double ub, double cap) {
    TestMip m;
    m.obj.assign(n, 1.0);
    m.lb.assign(n, 0.0);
    m.ub.assign(n, ub);
    m.types.assign(n, type);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) m.rows.push_back({{i, j}, {1, 1}, '<', cap});
    return m;
}

class NodeDetection : public QuietEnvTest {
  protected:
    // A search over the model (after extra, which may add SOS constraints
    // or quadratic terms) with its row-wise copy, as a presolved model
    // has it, and g as its symmetry record; search symmetry mode mode.
    template <typename Extra>
    void make(const TestMip &m, const GroupSpec &g, int32_t mode, Extra extra) {
        free_search();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(extra(model), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        Model *presolved = search->header.model;
        ASSERT_EQ(build_row_matrix(presolved), 0);
        ASSERT_EQ(model_rowwise_sort_entries(presolved, presolved->data->lin.vtype, &work), 0);
        MipSymmetry *r = make_group_record(search->header.env, g);
        ASSERT_NE(r, nullptr);
        mip_symmetry_drop(search);
        search->symmetry.symmetry = r;
        mip_symmetry_share_orbits(search);
        search->settings.strategy.symmetry = mode;
    }
    void make(const TestMip &m, const GroupSpec &g, int32_t mode) {
        make(m, g, mode, [](KSMmodel *) { return 0; });
    }
    // Six columns, each pair with x_i + x_j <= 2 ub, and the rotation as
    // the record.
    void six_columns(char type, double ub, int32_t lower_bound_fixing, int32_t mode = 2) {
        make(pair_model(kColumns, type, ub, 2.0 * ub), rotation(lower_bound_fixing), mode);
    }
    void free_search() {
        if (search != nullptr) mip_free_search(model->env, &search);
    }
    void TearDown() override {
        free_search();
        QuietEnvTest::TearDown();
    }
    // Orbital fixing at a node of the given bounds and mode; the bounds
    // after it are left in lower and upper, the node's mode in *mode.
    int fix(std::vector<double> &lower, std::vector<double> &upper, char *mode, int32_t *changes,
            std::vector<int32_t> *orbits) {
        HandNode node(search->header.env, search, 7.0, false);
        node.record()->lower = lower.data();
        node.record()->upper = upper.data();
        node.record()->orbital_mode = *mode;
        orbits->assign(lower.size(), -1);
        const int rc = orbital_fixing(node.get(), nullptr, orbits->data(), changes, &work);
        *mode = node.record()->orbital_mode;
        node.record()->lower = nullptr;
        node.record()->upper = nullptr;
        return rc;
    }

    MipSearch *search = nullptr;
    WorkCounter work{};
};

struct ModeCase {
    const char *name;
    int32_t search_mode;
    char node_mode;
    bool detects;
};

// The node x0 = 1 (branched up), x1 = 0 (branched down).  Detected for
// the node, x1 .. x5 form one orbit of the group that keeps x0's lower
// bound, so x2 .. x5 follow x1 to 0; the rotation alone keeps no element
// of the vector and fixes nothing.
TEST_F(NodeDetection, TheModesChooseBetweenDetectionAndTheStoredGroup) {
    const ModeCase cases[] = {
        {"Symmetry 2 detects at every node", 2, 1, true},
        {"the automatic mode detects where the node asks", -1, 2, true},
        {"the automatic mode keeps the stored group elsewhere", -1, 1, false},
        {"the mode of cyclic groups detects where the node asks", -2, 2, true},
        {"Symmetry 1 never detects, whatever the node asks", 1, 2, false},
        {"Symmetry 0 never detects", 0, 2, false},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(six_columns('B', 1.0, 0, c.search_mode));
        std::vector<double> lo = {1, 0, 0, 0, 0, 0}, up = {1, 0, 1, 1, 1, 1};
        char mode = c.node_mode;
        int32_t changes = -5;
        std::vector<int32_t> orbits;
        ASSERT_EQ(fix(lo, up, &mode, &changes, &orbits), 0);
        EXPECT_EQ(lo, (std::vector<double>{1, 0, 0, 0, 0, 0}));
        if (c.detects) {
            EXPECT_EQ(changes, 4);
            EXPECT_EQ(up, (std::vector<double>{1, 0, 0, 0, 0, 0}));
            EXPECT_EQ(orbits_of(orbits), (std::set<std::set<int32_t>>{{0}, {1, 2, 3, 4, 5}}));
            for (int32_t label : orbits) {
                EXPECT_GE(label, 0);
                EXPECT_LT(label, kColumns);
            }
            // Five of six columns move and the detection was cheap: the
            // node's children may detect again.
            EXPECT_EQ(mode, 2);
        } else {
            EXPECT_EQ(changes, -1);
            EXPECT_EQ(up, (std::vector<double>{1, 0, 1, 1, 1, 1}));
            EXPECT_EQ(mode, c.node_mode);
        }
        // The search's record is the one installed.
        ASSERT_NE(search->symmetry.symmetry, nullptr);
        EXPECT_EQ(search->symmetry.symmetry->generator_count, 1);
        EXPECT_EQ(search->symmetry.symmetry_list, nullptr);
    }
}

// Lower-bound fixing: the branching vector is the upper bounds.  The node
// x0 = 0, x1 = 1: x1 .. x5 form one orbit of the group that keeps x0's
// upper bound, so x2 .. x5 rise to 1.
TEST_F(NodeDetection, TheLowerBoundDirectionDetectsOnTheUpperBounds) {
    ASSERT_NO_FATAL_FAILURE(six_columns('B', 1.0, 1));
    std::vector<double> lo = {0, 1, 0, 0, 0, 0}, up = {0, 1, 1, 1, 1, 1};
    char mode = 1;
    int32_t changes = -5;
    std::vector<int32_t> orbits;
    ASSERT_EQ(fix(lo, up, &mode, &changes, &orbits), 0);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(lo, (std::vector<double>{0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(up, (std::vector<double>{0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(orbits_of(orbits), (std::set<std::set<int32_t>>{{0}, {1, 2, 3, 4, 5}}));
}

// General integers whose lower bounds tell every column apart: the
// detection finds nothing, nothing changes, no label is written, and the
// node's mode drops to 1, so that its children use the stored group.
TEST_F(NodeDetection, ANodeWithoutSymmetryIsLeftAloneAndStopsAsking) {
    ASSERT_NO_FATAL_FAILURE(six_columns('I', 10.0, 0, -1));
    std::vector<double> lo = {0, 1, 2, 3, 4, 5}, up = {10, 3, 10, 10, 10, 10};
    char mode = 2;
    int32_t changes = -5;
    std::vector<int32_t> orbits;
    ASSERT_EQ(fix(lo, up, &mode, &changes, &orbits), 0);
    EXPECT_EQ(changes, -1);
    EXPECT_EQ(up, (std::vector<double>{10, 3, 10, 10, 10, 10}));
    EXPECT_EQ(orbits, std::vector<int32_t>(kColumns, -1));
    EXPECT_EQ(mode, 1);
}

// A detection for a node that moves fewer than a fifth of the columns
// fixes by its orbits but leaves the node's mode at 1.
TEST_F(NodeDetection, ASmallOrbitAtTheNodeEndsTheDetectionsBelowIt) {
    // Twelve general integers in [0, 10], each pair with x_i + x_j <= 20,
    // the rotation of the first six as the record; the node's lower
    // bounds set apart all of them but x4 and x5, which move 2 of 12
    // columns.
    const int n = 12;
    const GroupSpec first_six{n, {{{0, 1, 2, 3, 4, 5}}}, {}};
    ASSERT_NO_FATAL_FAILURE(make(pair_model(n, 'I', 10.0, 20.0), first_six, 2));
    std::vector<double> lo = {0, 1, 2, 3, 4, 4, 0, 0, 0, 0, 0, 0};
    std::vector<double> up = {10, 10, 10, 10, 10, 4, 10, 10, 10, 10, 10, 10};
    char mode = 2;
    int32_t changes = -5;
    std::vector<int32_t> orbits;
    ASSERT_EQ(fix(lo, up, &mode, &changes, &orbits), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(up[4], 4.0);
    EXPECT_EQ(up[3], 10.0);
    EXPECT_EQ(orbits[4], orbits[5]);
    EXPECT_EQ(mode, 1);
}

// A model whose SOS constraint or quadratic objective goes through the
// auxiliary model: the detection for the node gives the orbits and the
// fixing of its linear twin, and writes one label per column.
TEST_F(NodeDetection, SosAndQuadraticModelsFixLikeTheirLinearTwin) {
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant == 0 ? "an SOS over all columns" : "equal diagonal terms");
        const auto extra = [variant](KSMmodel *m) {
            const int cols[kColumns] = {0, 1, 2, 3, 4, 5};
            if (variant == 0) {
                const int type = 1, beg = 0;
                const double weight[kColumns] = {1, 2, 3, 4, 5, 6};
                return KSMaddsos(m, 1, kColumns, &type, &beg, cols, weight);
            }
            const double q[kColumns] = {1, 1, 1, 1, 1, 1};
            return KSMaddqpterms(m, kColumns, cols, cols, q);
        };
        ASSERT_NO_FATAL_FAILURE(make(pair_model(kColumns, 'I', 1.0, 2.0), rotation(0), 2, extra));
        // The labels go to an array of exactly the model's columns, which
        // the sanitizer build checks.
        std::vector<double> lo = {1, 0, 0, 0, 0, 0}, up = {1, 0, 1, 1, 1, 1};
        char mode = 1;
        int32_t changes = -5;
        std::vector<int32_t> orbits;
        ASSERT_EQ(fix(lo, up, &mode, &changes, &orbits), 0);
        EXPECT_EQ(changes, 4);
        EXPECT_EQ(up, (std::vector<double>{1, 0, 0, 0, 0, 0}));
        EXPECT_EQ(orbits_of(orbits), (std::set<std::set<int32_t>>{{0}, {1, 2, 3, 4, 5}}));
    }
}

}  // namespace
