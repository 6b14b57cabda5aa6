// The implication store: the strength test, what is refused, one entry
// per key with the stronger bound kept, both chains after adds, sorts and
// compaction, the restricted mode, and the rule that implications are
// judged and purged against the global bounds, never the node's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "counted_env.h"
#include "implication_store_fixture.h"
#include "runtime/errors.h"

namespace {

// Columns: 0 and 1 binaries, 2 continuous in [0, 10], 3 integer in
// [0, 20], 4 continuous in [-5, inf).
StoreModel small_model() {
    return {{0, 0, 0, 0, -5}, {1, 1, 10, 20, 1e30}, {'B', 'B', 'C', 'I', 'C'}, {}};
}

using Key = std::tuple<int32_t, int32_t, int32_t, char>;  // binary, complemented, column, sense

// Every chain of the store checked against its live entries: each literal
// chain holds exactly the entries of its literal, each bound chain
// (sorted part and pending list) exactly those of its column and sense,
// the sorted part strongest first with consistent back links.
void expect_chains_consistent(const ImplicationStore *s) {
    const int32_t n = s->ncols + s->nrows;
    std::multiset<int32_t> literal_seen, chain_seen;
    for (int32_t b = 0; b < n; b++) {
        if (s->sources.types[b] != 'B') continue;
        for (int c = 0; c < 2; c++) {
            for (int32_t i = c == 0 ? s->head_ge[b] : s->head_le[b]; i >= 0;
                 i = s->entries[i].literal_next) {
                EXPECT_EQ(s->entries[i].binary, b);
                EXPECT_EQ(s->entries[i].complemented, c);
                literal_seen.insert(i);
            }
        }
    }
    for (int32_t k = 0; k < n; k++) {
        if (s->sources.types[k] == 'B') continue;
        for (const char sense : {'>', '<'}) {
            int32_t prev = -1;
            for (int32_t i = sense == '>' ? s->head_ge[k] : s->head_le[k]; i >= 0;
                 i = s->entries[i].chain_next) {
                const ImplicationEntry &e = s->entries[i];
                EXPECT_EQ(e.column, k);
                EXPECT_EQ(e.sense, sense);
                EXPECT_EQ(e.chain_prev, prev);
                if (prev >= 0) {
                    if (sense == '>')
                        EXPECT_GE(s->entries[prev].bound, e.bound);
                    else
                        EXPECT_LE(s->entries[prev].bound, e.bound);
                }
                chain_seen.insert(i);
                prev = i;
            }
            for (int32_t i = sense == '>' ? s->pending_ge[k] : s->pending_le[k]; i >= 0;
                 i = s->entries[i].chain_next) {
                EXPECT_NE(s->flags & IMPLICATIONS_PENDING, 0u);
                EXPECT_EQ(s->entries[i].column, k);
                EXPECT_EQ(s->entries[i].sense, sense);
                chain_seen.insert(i);
            }
        }
    }
    std::multiset<int32_t> all;
    for (int32_t i = 0; i < s->count; i++) all.insert(i);
    EXPECT_EQ(literal_seen, all);
    EXPECT_EQ(chain_seen, all);
}

// The bound stored for a key, or NaN when the key is absent.
double stored_bound(const ImplicationStore *s, const Key &key) {
    for (int32_t i = 0; i < s->count; i++) {
        const ImplicationEntry &e = s->entries[i];
        if (Key{e.binary, e.complemented, e.column, e.sense} == key) return e.bound;
    }
    return std::nan("");
}

TEST(ImplicationSignificance, GainAgainstWidthAndMagnitude) {
    struct Case {
        double lb, ub;
        char sense;
        double bound;
        int expected;
    };
    const Case cases[] = {
        {0, 10, '<', 10 - 1e-11, 0},   // no gain
        {0, 10, '<', 9.6, 0},          // 0.4 <= 0.05 * 10 + 1e-4
        {0, 10, '<', 9.4, 1},          // 0.6 is a real gain
        {0, 10, '>', 0.6, 1},
        {0, 10, '>', 0.4, 1},          // a reference of 0: any gain above 1e-4
        {5, 15, '>', 5.2, 0},          // 0.2 <= 0.05 * 5 + 1e-4
        {5, 15, '>', 5.3, 1},
        {0, 1e30, '<', 1e6, 1},        // an infinite reference always gains
        {-1e30, 5, '>', -1e6, 1},
        {0, 1e-3, '<', 0.0, 1},        // fixing the column counts, however small
        {100, 101, '>', 100.5, 1},     // the width, not the magnitude, decides here
        {0, 10, '=', 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(implication_is_significant(c.lb, c.ub, c.sense, c.bound), c.expected)
            << c.lb << " " << c.ub << " " << c.sense << " " << c.bound;
}

class ImplicationTable : public ImplicationStoreTest {};

TEST_F(ImplicationTable, RefusedImplicationsLeaveTheStoreUnchanged) {
    StoreModel m = small_model();
    ASSERT_NO_FATAL_FAILURE(make(m));
    struct Case {
        int32_t column;
        char sense;
        double bound;
    };
    const Case refused[] = {
        {2, '<', 9.9},   // too weak
        {4, '<', 3.0},   // the variable bound needs a finite upper bound
        {4, '>', 2e8},   // too large a bound
        {2, '=', 5.0},   // no such sense
    };
    for (const Case &c : refused) {
        EXPECT_EQ(implication_store_add(store, 0, 0, c.column, c.sense, c.bound), 0);
        EXPECT_EQ(store->count, 0) << c.column << " " << c.sense << " " << c.bound;
    }
    EXPECT_EQ(implication_store_add(store, 0, 0, 4, '>', 3.0), 0);
    EXPECT_EQ(store->count, 1);
}

TEST_F(ImplicationTable, OneEntryPerKeyKeepsTheClearlyStrongerBound) {
    ASSERT_NO_FATAL_FAILURE(make(small_model()));
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '<', 5.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 2, '<', 4.0), 0);  // head of the '<' chain
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '<', 5.0 - 1e-11), 0);
    EXPECT_EQ(store->count, 2);
    EXPECT_EQ(stored_bound(store, {0, 0, 2, '<'}), 5.0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '<', 3.0), 0);
    EXPECT_EQ(store->count, 2);
    EXPECT_EQ(stored_bound(store, {0, 0, 2, '<'}), 3.0);
    // Now stronger than its predecessor, the entry heads its chain.
    EXPECT_EQ(store->entries[store->head_le[2]].binary, 0);
    // The other keys stay apart: complement and sense are part of the key.
    ASSERT_EQ(implication_store_add(store, 0, 1, 2, '<', 3.0), 0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '>', 3.0), 0);
    EXPECT_EQ(store->count, 4);
    expect_chains_consistent(store);
}

TEST_F(ImplicationTable, EqualToTheHeadBecomesTheHeadAndWeakerWaits) {
    ASSERT_NO_FATAL_FAILURE(make(small_model()));
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '>', 6.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 3, '>', 6.0), 0);
    EXPECT_EQ(store->entries[store->head_ge[3]].binary, 1);
    EXPECT_EQ(store->flags & IMPLICATIONS_PENDING, 0u);
    ASSERT_EQ(implication_store_add(store, 1, 1, 3, '>', 4.0), 0);
    EXPECT_NE(store->flags & IMPLICATIONS_PENDING, 0u);
    EXPECT_EQ(store->pending_ge[3], 2);
    expect_chains_consistent(store);
    ASSERT_EQ(implication_store_sort_chains(store, &work), 0);
    EXPECT_EQ(store->flags & IMPLICATIONS_PENDING, 0u);
    EXPECT_EQ(store->pending_ge[3], -1);
    expect_chains_consistent(store);
}

// Random adds, sorts and deletions: the chains always hold exactly the
// live entries, the stored bound of every key is the strongest offered
// beyond 1e-10, and compaction keeps the survivors' bounds.
TEST_F(ImplicationTable, RandomAddsSortsAndCompactionKeepEveryChain) {
    // Binaries 0..3, then continuous and integer columns.
    StoreModel m{{0, 0, 0, 0, 0, 0, -10, 0},
                 {1, 1, 1, 1, 10, 20, 10, 50},
                 {'B', 'B', 'B', 'B', 'C', 'I', 'C', 'C'},
                 {}};
    ASSERT_NO_FATAL_FAILURE(make(m));
    std::mt19937 rng(17);
    std::map<Key, double> strongest;
    for (int round = 0; round < 6; round++) {
        for (int k = 0; k < 40; k++) {
            const int32_t b = static_cast<int32_t>(rng() % 4);
            const int32_t c = static_cast<int32_t>(rng() % 2);
            const int32_t col = 4 + static_cast<int32_t>(rng() % 4);
            const char sense = rng() % 2 == 0 ? '<' : '>';
            const double lo = m.lb[col], up = m.ub[col];
            const double bound = lo + (up - lo) * static_cast<double>(rng() % 17) / 16.0;
            ASSERT_EQ(implication_store_add(store, b, c, col, sense, bound), 0);
            if (implication_is_significant(lo, up, sense, bound) == 0) continue;
            const Key key{b, c, col, sense};
            auto it = strongest.find(key);
            if (it == strongest.end())
                strongest[key] = bound;
            else if (sense == '<' ? bound < it->second - 1e-10 : bound > it->second + 1e-10)
                it->second = bound;
        }
        expect_chains_consistent(store);
        if (round % 2 == 1) {
            ASSERT_EQ(implication_store_sort_chains(store, &work), 0);
            expect_chains_consistent(store);
        }
        if (round == 3) {
            // Delete every third entry and compact.
            for (int32_t i = 0; i < store->count; i += 3) {
                ImplicationEntry &e = store->entries[i];
                strongest.erase(Key{e.binary, e.complemented, e.column, e.sense});
                e.binary = e.column = -1;
            }
            ASSERT_EQ(implication_store_compact(store, &work), 0);
            EXPECT_EQ(store->flags & IMPLICATIONS_PENDING, 0u);
            expect_chains_consistent(store);
        }
        ASSERT_EQ(static_cast<size_t>(store->count), strongest.size());
        for (const auto &[key, bound] : strongest) EXPECT_EQ(stored_bound(store, key), bound);
    }
}

TEST_F(ImplicationTable, WithoutRoomOnlyImplicationsCuttingOffTheRootPointEnter) {
    // Root point: y0 = 0.5, x = 6.5.
    std::vector<double> root{0.5, 0.0, 6.5, 0.0, 0.0};
    ImplicationSources sources;
    sources.no_implied = 1;
    sources.root_point = root.data();
    ASSERT_NO_FATAL_FAILURE(make(small_model(), sources));
    EXPECT_EQ(store->limit, 0);
    EXPECT_EQ(implication_store_is_restricted(store), 1);
    // x <= 4 + 6 y0 holds at the root point (6.5 <= 7); x <= 2 + 8 y0
    // does not (6.5 > 6).
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '<', 4.0), 0);
    EXPECT_EQ(store->count, 0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '<', 2.0), 0);
    EXPECT_EQ(store->count, 1);
    EXPECT_EQ(store->limit, 1);
    // The complemented literal is 0.5 as well: x <= 1 + 9 * 0.5 = 5.5 < 6.5.
    ASSERT_EQ(implication_store_add(store, 0, 1, 2, '<', 1.0), 0);
    EXPECT_EQ(store->count, 2);
    EXPECT_EQ(store->limit, 2);
    EXPECT_EQ(implication_store_is_restricted(store), 1);
}

TEST_F(ImplicationTable, NodeBoundsNeitherHideNorPurgeImplications) {
    ASSERT_NO_FATAL_FAILURE(make(small_model()));
    // At the node x <= 3; in the tree x <= 10 still.
    change_node_bound(store, 2, '<', 3.0, BOUND_CHANGE_NODE, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    EXPECT_EQ(node_ub(2), 3.0);
    EXPECT_EQ(global_ub(2), 10.0);
    // y0 = 0 implies x <= 5: redundant at the node, a real fact in the tree.
    ASSERT_EQ(implication_store_add(store, 0, 0, 2, '<', 5.0), 0);
    EXPECT_EQ(store->count, 1);
    ASSERT_EQ(remove_redundant_implications(store, &work), 0);
    EXPECT_EQ(store->count, 1);
    // A change valid everywhere does make it redundant.
    change_node_bound(store, 2, '<', 4.0, BOUND_CHANGE_GLOBAL, &work);
    ASSERT_EQ(remove_redundant_implications(store, &work), 0);
    EXPECT_EQ(store->count, 0);
    EXPECT_EQ(store->flags & IMPLICATIONS_RESTRICTED, 0u);
}

TEST_F(ImplicationTable, ContradictedImplicationsFixTheirBinariesInTheirScope) {
    ASSERT_NO_FATAL_FAILURE(make(small_model()));
    // y0 = 0 implies z <= 5; y1 = 1 implies x >= 6.
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '<', 5.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 1, 2, '>', 6.0), 0);
    // z >= 8 in the whole tree rules y0 = 0 out everywhere.
    change_node_bound(store, 3, '>', 8.0, BOUND_CHANGE_GLOBAL, &work);
    // x <= 4 at this node only rules y1 = 1 out here.
    change_node_bound(store, 2, '<', 4.0, BOUND_CHANGE_NODE, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    ASSERT_EQ(fix_binaries_from_implications(store, &work), 0);
    EXPECT_EQ(node_lb(0), 1.0);
    EXPECT_EQ(global_lb(0), 1.0);
    EXPECT_EQ(node_ub(1), 0.0);
    EXPECT_EQ(global_ub(1), 1.0);
}

TEST_F(ImplicationTable, FixedImplicationsArePurgedByTheirGlobalBounds) {
    ASSERT_NO_FATAL_FAILURE(make(small_model()));
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '<', 5.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 2, '<', 5.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 3, '>', 9.0), 0);
    change_node_bound(store, 0, '>', 1.0, BOUND_CHANGE_GLOBAL, &work);
    change_node_bound(store, 2, '<', 0.0, BOUND_CHANGE_NODE, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    // Only the binary is fixed: nothing goes without both.
    ASSERT_EQ(remove_fixed_implications(store, 0, &work), 0);
    EXPECT_EQ(store->count, 3);
    ASSERT_EQ(remove_fixed_implications(store, 1, &work), 0);
    EXPECT_EQ(store->count, 2);
    EXPECT_TRUE(std::isnan(stored_bound(store, {0, 0, 3, '<'})));
    expect_chains_consistent(store);
}

TEST_F(ImplicationTable, SyncedDomainRowsAgreeWithAFreshDomain) {
    StoreModel m = small_model();
    m.rows.push_back({{2, 3}, {1, 1}, '<', 12});
    m.rows.push_back({{0, 2, 4}, {2, -1, 1}, '>', -3});
    ASSERT_NO_FATAL_FAILURE(make(m));
    change_node_bound(store, 2, '>', 4.0, BOUND_CHANGE_NODE, &work);
    change_node_bound(store, 0, '>', 1.0, BOUND_CHANGE_GLOBAL, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    for (int32_t fresh = 0; fresh <= 1; fresh++) {
        ASSERT_EQ(implication_store_sync_domain(store, fresh, &work), 0);
        const NodeDomain *d = store->domain;
        const int32_t all = d->counts.num_cols + d->counts.num_linear_rows;
        NodeDomainView view;
        view.model = model;
        view.types = types.data();
        NodeDomainOptions options;
        options.level = 2;
        NodeDomain *other = nullptr;
        ASSERT_EQ(domain_construct(menv(), nullptr, &view, nullptr, d->bounds.lower.data(),
                                   d->bounds.upper.data(), &options, &other, &work),
                  0);
        for (int32_t r = 0; r < d->counts.num_linear_rows; r++) {
            EXPECT_NEAR(d->activity.min_activity[r], other->activity.min_activity[r], 1e-9) << r;
            EXPECT_NEAR(d->activity.max_activity[r], other->activity.max_activity[r], 1e-9) << r;
            EXPECT_EQ(d->activity.min_inf[r], other->activity.min_inf[r]) << r;
            EXPECT_EQ(d->activity.max_inf[r], other->activity.max_inf[r]) << r;
        }
        // Columns exactly; row slacks come from rounded sums.
        for (int32_t p = 0; p < all; p++) {
            const double tol = p < d->counts.num_cols ? 0.0 : 1e-9;
            EXPECT_NEAR(d->bounds.lower[p], other->bounds.lower[p], tol) << p;
            EXPECT_NEAR(d->bounds.upper[p], other->bounds.upper[p], tol) << p;
        }
        domain_free(menv(), &other);
    }
}

// The store on a counting environment: creation that runs out of memory
// anywhere leaves nothing behind, and a failed growth leaves the entries,
// count and capacity as they were.
class ImplicationTableMemory : public CountedEnvTest {
  protected:
    // A store over four binaries and two columns in [0, 10], no domain.
    int create(ImplicationStore **out) {
        types = {'B', 'B', 'B', 'B', 'C', 'C'};
        ImplicationSources sources;
        sources.types = types.data();
        const int rc = implication_store_create(env, nullptr, 6, 0, &sources, out);
        if (rc != 0) return rc;
        for (int32_t e = 0; e < 6; e++) {
            (*out)->global_lower[e] = 0.0;
            (*out)->global_upper[e] = e < 4 ? 1.0 : 10.0;
        }
        return 0;
    }
    std::vector<char> types;
};

TEST_F(ImplicationTableMemory, CreationFailingAnywhereLeavesNothing) {
    for (int fail = 0;; fail++) {
        blocks.fail_after = fail;
        ImplicationStore *store = nullptr;
        const int rc = create(&store);
        blocks.fail_after = -1;
        if (rc == 0) {
            implication_store_free(env, &store);
            EXPECT_EQ(store, nullptr);
            EXPECT_EQ(live_blocks(), 0);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(store, nullptr);
        EXPECT_EQ(live_blocks(), 0) << fail;
    }
}

TEST_F(ImplicationTableMemory, FailedGrowthLeavesTheStoreAsItWas) {
    ImplicationStore *store = nullptr;
    ASSERT_EQ(create(&store), 0);
    // Ten entries fill the first allocation.
    int32_t added = 0;
    for (int32_t b = 0; b < 4 && added < 10; b++)
        for (int32_t c = 0; c < 2 && added < 10; c++)
            for (int32_t col = 4; col < 6 && added < 10; col++, added++)
                ASSERT_EQ(implication_store_add(store, b, c, col, '<', 2.0), 0);
    ASSERT_EQ(store->count, 10);
    ASSERT_EQ(store->capacity, 10);
    std::vector<double> bounds;
    for (int32_t i = 0; i < store->count; i++) bounds.push_back(store->entries[i].bound);
    blocks.fail_after = 0;
    EXPECT_EQ(implication_store_add(store, 3, 1, 5, '<', 1.0), ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_EQ(store->count, 10);
    EXPECT_EQ(store->capacity, 10);
    for (int32_t i = 0; i < store->count; i++) EXPECT_EQ(store->entries[i].bound, bounds[i]);
    // The same add succeeds once memory is back, and every chain holds.
    EXPECT_EQ(implication_store_add(store, 3, 1, 5, '<', 1.0), 0);
    EXPECT_EQ(store->count, 11);
    expect_chains_consistent(store);
    implication_store_free(env, &store);
}

}  // namespace
