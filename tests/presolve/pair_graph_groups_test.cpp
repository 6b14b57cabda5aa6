// The cover of a graph of column pairs by groups whose members are pairwise
// joined: on hand-made graphs the triangles grow into the cliques they lie
// in and the pairs left over stand alone; on random graphs every group is
// a clique of the graph whose gap no inner pair undercuts, and every pair
// lies in some group; allocation failures leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mip/counted_env.h"
#include "presolve/mip/pair_graph_groups.h"
#include "runtime/work.h"

namespace {

struct Pair {
    int32_t a, b;
    double gap;
};

struct Groups {
    std::vector<std::vector<int32_t>> members;  // each sorted
    std::vector<double> gaps;
};

class PairGraphGroupsTest : public CountedEnvTest {
protected:
    int run(int32_t ncols, const std::vector<Pair> &pairs, Groups *out) {
        std::vector<int32_t> cols;
        std::vector<double> gaps;
        for (const Pair &p : pairs) {
            cols.push_back(p.a);
            cols.push_back(p.b);
            gaps.push_back(p.gap);
        }
        WorkCounter work;
        work_counter_init(&work, 0);
        PairGraphGroups g;
        const int rc = pair_graph_groups(env, ncols, int64_t(pairs.size()), cols.data(),
                                         gaps.data(), &g, &work);
        *out = Groups{};
        for (int32_t k = 0; k < g.count; k++) {
            std::vector<int32_t> m(g.members.data() + g.starts[k],
                                   g.members.data() + g.starts[k + 1]);
            std::sort(m.begin(), m.end());
            out->members.push_back(m);
            out->gaps.push_back(g.gaps[k]);
        }
        return rc;
    }
};

// The largest gap of each pair given, by its two columns.
std::map<std::pair<int32_t, int32_t>, double> pair_gaps(const std::vector<Pair> &pairs) {
    std::map<std::pair<int32_t, int32_t>, double> m;
    for (const Pair &p : pairs) {
        if (p.a == p.b) continue;
        const auto key = std::minmax(p.a, p.b);
        auto it = m.find(key);
        if (it == m.end() || it->second < p.gap) m[key] = p.gap;
    }
    return m;
}

TEST_F(PairGraphGroupsTest, TrianglesGrowIntoCliquesAndLeftoverPairsStandAlone) {
    // A clique {0, 1, 2, 3} with gaps 2 (one inner pair 1.5), a pendant
    // pair (3, 4) and a pair (5, 6) apart; (1, 0) repeats (0, 1) with a
    // smaller gap, and (7, 7) is no pair.
    const std::vector<Pair> pairs = {{0, 1, 2}, {0, 2, 2}, {0, 3, 2}, {1, 2, 2},
                                     {1, 3, 1.5}, {2, 3, 2}, {3, 4, 5}, {5, 6, 1},
                                     {1, 0, 0.5}, {7, 7, 9}};
    Groups g;
    ASSERT_EQ(run(8, pairs, &g), 0);
    ASSERT_EQ(g.members.size(), 3u);
    EXPECT_EQ(g.members[0], (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(g.gaps[0], 1.5);
    // The leftover pairs in pair order.
    EXPECT_EQ(g.members[1], (std::vector<int32_t>{3, 4}));
    EXPECT_DOUBLE_EQ(g.gaps[1], 5.0);
    EXPECT_EQ(g.members[2], (std::vector<int32_t>{5, 6}));
    EXPECT_DOUBLE_EQ(g.gaps[2], 1.0);
}

TEST_F(PairGraphGroupsTest, RandomGraphsAreCoveredByCliquesOfTheirPairs) {
    std::mt19937 rng(17);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const int32_t n = 3 + int32_t(rng() % 10);
        const double density = 0.2 + 0.7 * double(rng() % 100) / 100.0;
        std::vector<Pair> pairs;
        for (int32_t a = 0; a < n; a++)
            for (int32_t b = a + 1; b < n; b++)
                if (double(rng() % 1000) / 1000.0 < density)
                    pairs.push_back({rng() % 2 ? a : b, rng() % 2 ? b : a, 1.0 + rng() % 5});
        std::shuffle(pairs.begin(), pairs.end(), rng);
        const auto gaps = pair_gaps(pairs);
        Groups g;
        ASSERT_EQ(run(n, pairs, &g), 0);
        std::set<std::pair<int32_t, int32_t>> covered;
        for (size_t k = 0; k < g.members.size(); k++) {
            const std::vector<int32_t> &m = g.members[k];
            ASSERT_GE(m.size(), 2u);
            for (size_t i = 0; i < m.size(); i++)
                for (size_t j = i + 1; j < m.size(); j++) {
                    const auto it = gaps.find({m[i], m[j]});
                    ASSERT_NE(it, gaps.end()) << m[i] << " and " << m[j] << " are no pair";
                    EXPECT_LE(g.gaps[k], it->second);
                    covered.insert({m[i], m[j]});
                }
        }
        for (const auto &[key, gap] : gaps) EXPECT_TRUE(covered.count(key)) << key.first;
    }
}

TEST_F(PairGraphGroupsTest, AllocationFailuresLeaveNothing) {
    const std::vector<Pair> pairs = {{0, 1, 2}, {0, 2, 2}, {1, 2, 2}, {2, 3, 1}, {4, 5, 3}};
    Groups full;
    ASSERT_EQ(run(6, pairs, &full), 0);
    bool failed_once = false;
    for (int k = 0; k < 200; k++) {
        blocks.fail_after = k;
        Groups g;
        const int rc = run(6, pairs, &g);
        blocks.fail_after = -1;
        EXPECT_EQ(live_blocks(), 0) << "after failing allocation " << k;
        if (rc == 0) {
            EXPECT_EQ(g.members, full.members);
            break;
        }
        EXPECT_EQ(rc, 10001);
        EXPECT_TRUE(g.members.empty());
        failed_once = true;
    }
    EXPECT_TRUE(failed_once);
}

}  // namespace
