// The orbits of the part of a symmetry group that keeps a bound vector:
// the cyclic generators with their periods and half turns, involutions
// that keep the vector or combine with another, the cases in which no
// element is found, and a comparison with the true stabiliser of small
// groups (every computed orbit lies in one of its orbits and holds equal
// values).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "counted_env.h"
#include "mip/search/symmetry_orbits.h"
#include "mip/symmetry/stabilizer_orbits.h"
#include "mip/symmetry/symmetry_records.h"
#include "runtime/work.h"
#include "symmetry_group_fixture.h"

namespace {

class StabilizerOrbits : public CountedEnvTest {
  protected:
    // The labels of the vector under the group's stabilising elements,
    // and their count.
    std::vector<int32_t> labels(const GroupSpec &g, const std::vector<double> &v,
                                int32_t *elements) {
        MipSymmetry *r = make_group_record(env, g);
        EXPECT_NE(r, nullptr);
        std::vector<int32_t> out(g.columns, -1);
        if (r == nullptr) return out;
        WorkCounter work{};
        work.rate = 1.0;
        EXPECT_EQ(symm_stabilizer_orbits(env, r, g.columns, out.data(), v.data(), r->orbit_first,
                                         r->orbit_order, elements, nullptr, &work),
                  0);
        positions.assign(r->orbit_order, r->orbit_order + g.columns);
        mip_symmetry_data_free(env, &r);
        return out;
    }
    // The partition of labels as a smallest-member column per column.
    static std::vector<int32_t> partition(const std::vector<int32_t> &label) {
        std::vector<int32_t> out(label.size());
        for (size_t j = 0; j < label.size(); j++) {
            out[j] = int32_t(j);
            for (size_t k = 0; k < j; k++)
                if (label[k] == label[j]) {
                    out[j] = int32_t(k);
                    break;
                }
        }
        return out;
    }
    std::vector<int32_t> positions;  // the orbit order of the last record
};

struct StabCase {
    const char *name;
    GroupSpec group;
    std::vector<double> vector;
    std::vector<int32_t> orbits;  // smallest column of each column's computed orbit
    bool found;                   // at least one stabilising element
};

TEST_F(StabilizerOrbits, KnownGroupsGiveTheirStabiliserOrbits) {
    const StabCase cases[] = {
        {"a rotation constant on the vector is used as it is",
         {4, {{{0, 1, 2, 3}}}, {}},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         true},
        {"a rotation of 1,0,0,0 keeps nothing", {4, {{{0, 1, 2, 3}}}, {}}, {1, 0, 0, 0},
         {0, 1, 2, 3}, false},
        {"0,1,0,1 is not tested for rotation and its half turn is not recorded",
         {4, {{{0, 1, 2, 3}}}, {}},
         {0, 1, 0, 1},
         {0, 1, 2, 3},
         false},
        {"1,0,1,0,1,0,1,0 keeps its rotation by two",
         {8, {{{0, 1, 2, 3, 4, 5, 6, 7}}}, {}},
         {1, 0, 1, 0, 1, 0, 1, 0},
         {0, 1, 0, 1, 0, 1, 0, 1},
         true},
        {"1,1,0,0,1,1,0,0 fails the rotation by two",
         {8, {{{0, 1, 2, 3, 4, 5, 6, 7}}}, {}},
         {1, 1, 0, 0, 1, 1, 0, 0},
         {0, 1, 2, 3, 4, 5, 6, 7},
         false},
        {"the power that keeps every cycle: lcm of the periods",
         {5, {{{0, 1}, {2, 3, 4}}}, {}},
         {1, 0, 0, 0, 0},
         {0, 1, 2, 2, 2},
         true},
        {"an involution of equal values keeps the vector",
         {4, {}, {{{0, 1}, {2, 3}}}},
         {1, 1, 0, 0},
         {0, 0, 2, 2},
         true},
        {"two changing involutions combine into one that keeps it",
         {3, {}, {{{0, 1}}, {{0, 2}}}},
         {0, 1, 1},
         {0, 1, 1},
         true},
        {"a changing involution without a partner of its size gives nothing",
         {6, {}, {{{0, 1}}, {{2, 3}, {4, 5}}}},
         {0, 1, 0, 1, 0, 1},
         {0, 1, 2, 3, 4, 5},
         false},
        {"continuous values: equal within 1e-10",
         {2, {}, {{{0, 1}}}},
         {0.5, 0.5 + 1e-11},
         {0, 0},
         true},
    };
    for (const StabCase &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t elements = -1;
        const std::vector<int32_t> label = labels(c.group, c.vector, &elements);
        EXPECT_EQ(partition(label), c.orbits);
        EXPECT_EQ(elements > 0, c.found);
        // A label is the smallest orbit-order position of its orbit.
        for (int32_t p = 0; p < c.group.columns; p++)
            EXPECT_LE(label[positions[p]], p);
        if (!c.found) {
            for (int32_t p = 0; p < c.group.columns; p++) EXPECT_EQ(label[positions[p]], p);
        }
    }
}

// Random small groups and 0-1 vectors: every computed orbit lies in one
// orbit of the true stabiliser (so it holds equal values), and the
// routine only refines the whole group's orbits.
TEST_F(StabilizerOrbits, ComputedOrbitsRefineTheTrueStabiliser) {
    std::mt19937 rng(71);
    for (int trial = 0; trial < 60; trial++) {
        GroupSpec g;
        g.columns = 6;
        const int cyclic = trial % 3;
        for (int k = 0; k < cyclic; k++) {
            std::vector<int32_t> perm = {0, 1, 2, 3, 4, 5};
            std::shuffle(perm.begin(), perm.end(), rng);
            const int first = 2 + int(rng() % 3);  // a cycle of 2..4 and one of the rest
            std::vector<std::vector<int32_t>> cycles;
            cycles.emplace_back(perm.begin(), perm.begin() + first);
            if (6 - first >= 2) cycles.emplace_back(perm.begin() + first, perm.end());
            g.cyclic.push_back(cycles);
        }
        for (int k = 0; k < 1 + trial % 3; k++) {
            std::vector<int32_t> perm = {0, 1, 2, 3, 4, 5};
            std::shuffle(perm.begin(), perm.end(), rng);
            std::vector<std::pair<int32_t, int32_t>> pairs = {{perm[0], perm[1]}};
            if (rng() % 2) pairs.push_back({perm[2], perm[3]});
            g.involutions.push_back(pairs);
        }
        std::vector<double> v(6);
        for (double &x : v) x = double(rng() % 2);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        int32_t elements = 0;
        const std::vector<int32_t> label = labels(g, v, &elements);
        const std::vector<int32_t> truth = stabiliser_orbit_minimum(g, v);
        const std::vector<int32_t> whole = group_orbit_minimum(g);
        for (int32_t j = 0; j < 6; j++)
            for (int32_t k = 0; k < 6; k++) {
                if (label[j] != label[k]) continue;
                EXPECT_EQ(truth[j], truth[k]) << "columns " << j << " and " << k;
                EXPECT_EQ(v[j], v[k]);
                EXPECT_EQ(whole[j], whole[k]);
            }
    }
}

TEST_F(StabilizerOrbits, NoRecordOrNoOrbitGeneratorsKeepsOwnPositions) {
    const std::vector<double> v = {0, 0, 0};
    GroupSpec g{3, {{{0, 1, 2}}}, {}};
    MipSymmetry *r = make_group_record(env, g);
    ASSERT_NE(r, nullptr);
    r->orbit_generator_count = 0;
    std::vector<int32_t> label(3, -1);
    int32_t elements = -1;
    EXPECT_EQ(symm_stabilizer_orbits(env, r, 3, label.data(), v.data(), r->orbit_first,
                                     r->orbit_order, &elements, nullptr, nullptr),
              0);
    EXPECT_EQ(elements, 0);
    EXPECT_EQ(label, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(mip_symmetry_orbit_count(r, 3), 0);
    EXPECT_EQ(mip_symmetry_orbit_of(r, 3), nullptr);
    r->orbit_generator_count = 1;
    EXPECT_EQ(mip_symmetry_orbit_count(r, 3), 1);
    EXPECT_EQ(mip_symmetry_orbit_of(r, 3), r->orbit_first);
    mip_symmetry_data_free(env, &r);
    EXPECT_EQ(mip_symmetry_orbit_count(nullptr, 3), 0);
}

TEST_F(StabilizerOrbits, MemoryFailureReportsNoElement) {
    GroupSpec g{4, {}, {{{0, 1}}, {{2, 3}}}};
    MipSymmetry *r = make_group_record(env, g);
    ASSERT_NE(r, nullptr);
    const std::vector<double> v = {0, 0, 1, 1};
    std::vector<int32_t> label(4, -1);
    blocks.fail_after = 0;
    int32_t elements = -1;
    EXPECT_EQ(symm_stabilizer_orbits(env, r, 4, label.data(), v.data(), r->orbit_first,
                                     r->orbit_order, &elements, nullptr, nullptr),
              10001);
    EXPECT_EQ(elements, 0);
    blocks.fail_after = -1;
    mip_symmetry_data_free(env, &r);
}

}  // namespace
