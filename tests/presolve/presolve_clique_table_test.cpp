// The presolve clique table: pending pairs, the budget, column marks and
// the merge with its clean-up sweep, against a brute-force set of pairs,
// and under allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;
using Pair = std::pair<int32_t, int32_t>;  // smaller code first

// Makes (a, b) and (b, a) the same key. Codes are signed: j stands for x_j = 1 and ~j for x_j = 0,
// so complemented codes are negative and sort first. For example 3 and ~1, which is -2, give {~1,
// 3}.
Pair ordered(int32_t a, int32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// Each column owns two neighbouring slots, 2j for x_j = 1 and 2j + 1 for x_j = 0. Slot 3 gives 3 /
// 2 = 1 and is odd, so its code is ~1.
int32_t slot_code(int64_t s) { return s % 2 == 0 ? int32_t(s / 2) : ~int32_t(s / 2); }

// Any negative col_len means a removed column, whatever the value.
bool col_live(const PresolveModel *pm, int32_t c) { return pm->col_len[c] >= 0; }

// The pairs the table holds as a reader sees them: stored entries of live
// columns only, each pair once.
std::set<Pair> live_pairs(const PresolveModel *pm, const PresolveCliqueTable *t) {
    std::set<Pair> out;
    // A table that was never merged, or that was emptied, has no index at all; pending pairs do
    // not count as held.
    if (t->starts == nullptr) return out;
    for (int64_t s = 0; s < 2 * int64_t(t->n_indexed); s++) {
        const int32_t a = slot_code(s);
        // Entries of a column removed since the last sweep may still be stored, so both ends have
        // to be checked.
        if (!col_live(pm, clique_lit_col(a))) continue;
        for (int64_t e = t->starts[s]; e < t->starts[s + 1]; e++) {
            const int32_t b = t->entries[e];
            if (col_live(pm, clique_lit_col(b))) out.insert(ordered(a, b));
        }
    }
    return out;
}

// The index's invariants: starts ascend from 0, every entry names an
// indexed column, the lists of live columns are symmetric, and the
// pending pairs hold the smaller code first.
void expect_consistent(const PresolveModel *pm, const PresolveCliqueTable *t) {
    // A failed ASSERT leaves this helper before the loops below can read past an array, while the
    // calling test carries on.
    ASSERT_LE(uint64_t(t->n_pending), t->pending_cap);
    for (int64_t p = 0; p < t->n_pending; p++) EXPECT_LE(t->pending_a[p], t->pending_b[p]);
    if (t->starts == nullptr) {
        EXPECT_EQ(0, t->n_indexed);
        return;
    }
    ASSERT_GT(t->n_indexed, 0);
    // The index may cover fewer columns than the model, because columns added later get slots only
    // at the next merge.
    ASSERT_LE(t->n_indexed, pm->num_cols);
    EXPECT_EQ(0, t->starts[0]);
    // A multiset, so that an entry stored twice in one direction and once in the other also shows
    // up as a mismatch. Entries touching removed columns are left out, as symmetry is only
    // required between live ones.
    std::multiset<Pair> directed;
    for (int64_t s = 0; s < 2 * int64_t(t->n_indexed); s++) {
        ASSERT_LE(t->starts[s], t->starts[s + 1]) << "slot " << s;
        const int32_t a = slot_code(s);
        for (int64_t e = t->starts[s]; e < t->starts[s + 1]; e++) {
            const int32_t b = t->entries[e];
            ASSERT_LT(clique_lit_col(b), t->n_indexed);
            if (col_live(pm, clique_lit_col(a)) && col_live(pm, clique_lit_col(b)))
                directed.insert({a, b});
        }
    }
    for (const Pair &d : directed)
        EXPECT_EQ(directed.count(d), directed.count({d.second, d.first}))
            << d.first << " " << d.second;
}

// Removes a column by hand. The counter has to move along with col_len, because the tests compare
// removed_at_sweep with it and model_size subtracts it.
void remove_col(PresolveModel *pm, int32_t j) {
    pm->col_len[j] = -2;
    pm->counts.cols_removed++;
}

// A fresh model with columns 0 to 7 and an empty table for each test. The helpers add and merge
// check the return codes, so the tests can concentrate on the contents.
struct CliqueTableTest : ::testing::Test {
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    PresolveCliqueTable *t = nullptr;

    void SetUp() override {
        pm = presolve_test::make_model(env.get(), 2, 8);
        ASSERT_NE(nullptr, pm);
        ASSERT_EQ(0, presolve_clique_table_create(env.get(), &t));
    }
    void TearDown() override {
        presolve_clique_table_free(env.get(), &t);
        EXPECT_EQ(nullptr, t);
        presolve_model_free(env.get(), &pm);
    }
    // Adds an unforced pair that must fit in the budget. Starting full at -1 shows that the call
    // really wrote 0 to it.
    void add(int32_t a, int32_t b) {
        int full = -1;
        ASSERT_EQ(0, presolve_clique_add_pair(env.get(), pm, t, a, b, 0, &full, nullptr));
        ASSERT_EQ(0, full);
    }
    // Returns the number of entries the merge added, which is two for every new pair, and checks
    // the index invariants after each merge.
    int64_t merge() {
        int64_t added = -1;
        EXPECT_EQ(0, presolve_clique_merge(env.get(), pm, t, 0, &added, nullptr));
        expect_consistent(pm, t);
        return added;
    }
};

TEST_F(CliqueTableTest, MergeStoresBothDirections) {
    add(3, ~1);
    add(0, 2);
    EXPECT_EQ(~1, t->pending_a[0]);  // the smaller code first
    // Two new pairs, each stored in the lists of both its codes, make four entries.
    EXPECT_EQ(4, merge());
    EXPECT_EQ(0, t->n_pending);
    EXPECT_EQ((std::set<Pair>{{~1, 3}, {0, 2}}), live_pairs(pm, t));
    // The list of x_1 = 0 holds x_3 = 1 and nothing else.
    const int64_t s = 2 * 1 + 1;
    ASSERT_EQ(1, t->starts[s + 1] - t->starts[s]);
    EXPECT_EQ(3, t->entries[t->starts[s]]);
}

TEST_F(CliqueTableTest, PendingPairOfRemovedOrMarkedColumnIsDropped) {
    add(0, 1);
    add(2, ~3);
    add(1, 4);
    add(~5, 6);
    // The column is removed and the other marked only after their pairs were queued, so validity
    // must be judged at merge time. Two of the four pairs survive, hence 4 added entries.
    remove_col(pm, 2);
    ASSERT_EQ(0, presolve_clique_mark_col(env.get(), pm, t, 4));
    EXPECT_EQ(4, merge());
    EXPECT_EQ((std::set<Pair>{{0, 1}, {~5, 6}}), live_pairs(pm, t));
    EXPECT_EQ(nullptr, t->marks);  // consumed
    EXPECT_EQ(0, t->n_marks);
    EXPECT_EQ(pm->counts.cols_removed, t->removed_at_sweep);  // the sweep started at column 0
}

TEST_F(CliqueTableTest, PairAddedTwiceCountsOnce) {
    add(0, ~1);
    // The same pair with its codes swapped; ordering on entry makes the two pending copies equal.
    add(~1, 0);
    EXPECT_EQ(2, merge());
    // The last element of starts is the total number of stored entries.
    EXPECT_EQ(2, t->starts[2 * t->n_indexed]);
    // Once more against the stored pair: nothing new.
    add(0, ~1);
    EXPECT_EQ(0, merge());
    EXPECT_EQ(2, t->starts[2 * t->n_indexed]);
}

TEST_F(CliqueTableTest, MergeAfterColumnsWereAddedOnlyExtendsStarts) {
    add(1, 6);
    add(~0, 7);
    ASSERT_EQ(4, merge());
    const std::set<Pair> before = live_pairs(pm, t);
    ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 3));
    // Nothing is pending, yet the merge must still notice the three new columns and give them
    // slots.
    EXPECT_EQ(0, merge());
    EXPECT_EQ(11, t->n_indexed);
    // Slots 16 to 21 belong to columns 8 to 10 and are empty, so their starts, and the end mark at
    // 22, all equal the old total of 4.
    for (int64_t s = 2 * 8; s <= 2 * 11; s++) EXPECT_EQ(4, t->starts[s]) << s;
    EXPECT_EQ(before, live_pairs(pm, t));
    // A pair among the new columns lands in their slots.
    add(9, ~10);
    EXPECT_EQ(2, merge());
    EXPECT_TRUE(live_pairs(pm, t).count({~10, 9}));
}

TEST_F(CliqueTableTest, MarkingAColumnEmptiesItsSlotsAndEveryEntryNamingIt) {
    add(0, 1);
    add(~0, 2);
    add(~1, 2);
    add(~1, 3);
    add(4, 5);
    ASSERT_EQ(10, merge());
    ASSERT_EQ(0, presolve_clique_mark_col(env.get(), pm, t, 1));
    // Only additions are reported: the six entries of the three dropped pairs do not make the
    // result negative.
    EXPECT_EQ(0, merge());
    EXPECT_EQ(t->starts[2], t->starts[4]);  // both slots of column 1 empty
    for (int64_t e = 0; e < t->starts[2 * t->n_indexed]; e++)
        EXPECT_NE(1, clique_lit_col(t->entries[e]));
    // The mark names a column, not a value, so the pair with x_1 = 1 and those with x_1 = 0 are
    // all gone.
    EXPECT_EQ((std::set<Pair>{{~0, 2}, {4, 5}}), live_pairs(pm, t));
    // The column is valid again once the mark is consumed.
    add(1, 5);
    EXPECT_EQ(2, merge());
    EXPECT_TRUE(live_pairs(pm, t).count({1, 5}));
}

TEST_F(CliqueTableTest, EmptiedTableFreesItsIndex) {
    add(2, 3);
    ASSERT_EQ(2, merge());
    // One end of the only pair is removed and the other marked, so the sweep leaves no entry
    // behind. The index must then be released and n_indexed reset to 0, as readers take null
    // starts for an empty table.
    remove_col(pm, 2);
    ASSERT_EQ(0, presolve_clique_mark_col(env.get(), pm, t, 3));
    EXPECT_EQ(0, merge());
    EXPECT_EQ(nullptr, t->starts);
    EXPECT_EQ(nullptr, t->entries);
    EXPECT_EQ(0, t->n_indexed);
    EXPECT_EQ(pm->counts.cols_removed, t->removed_at_sweep);
}

TEST_F(CliqueTableTest, MergeWithNothingToDoKeepsTheIndex) {
    EXPECT_EQ(0, merge());  // an empty table stays without index
    EXPECT_EQ(nullptr, t->starts);
    add(0, 1);
    ASSERT_EQ(2, merge());
    const int64_t *starts = t->starts;
    EXPECT_EQ(0, merge());
    // The same address shows that a merge without pending pairs, marks or new columns leaves the
    // index in place.
    EXPECT_EQ(starts, t->starts);
    EXPECT_EQ((std::set<Pair>{{0, 1}}), live_pairs(pm, t));
}

TEST_F(CliqueTableTest, BadArguments) {
    int full = -1;
    // Column 8 is the first one past the model. Its complement ~8 must be refused as well, and
    // forcing a pair past the budget does not skip the range check.
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE,
              presolve_clique_add_pair(env.get(), pm, t, 8, 0, 0, &full, nullptr));
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE,
              presolve_clique_add_pair(env.get(), pm, t, 0, ~8, 1, &full, nullptr));
    EXPECT_EQ(0, t->n_pending);
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE, presolve_clique_mark_col(env.get(), pm, t, 8));
    // A mark takes a plain column index, so a negative number is an error here and not a
    // complemented code.
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE, presolve_clique_mark_col(env.get(), pm, t, -1));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_clique_merge(env.get(), pm, t, 1, nullptr, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, presolve_clique_table_create(env.get(), nullptr));
    // Freeing through a null pointer must do nothing.
    presolve_clique_table_free(env.get(), nullptr);
}

TEST_F(CliqueTableTest, SmallerMarkReserveKeepsMarksBeyondIt) {
    ASSERT_EQ(0, presolve_clique_mark_col(env.get(), pm, t, 6));
    // Asking for 3 marks when column 6 is already marked must neither shrink the array nor lose
    // that mark. The later reserve for 8 would expose a loss, since the mark is read back after
    // it.
    ASSERT_EQ(0, presolve_clique_reserve_marks(env.get(), 3, t));
    ASSERT_EQ(0, presolve_clique_reserve_marks(env.get(), 8, t));
    ASSERT_GE(t->n_marks, 8);
    EXPECT_EQ(1, t->marks[6]);
}

TEST_F(CliqueTableTest, FlushMergesOnlyALongPendingList) {
    WorkCounter counter{};
    counter.rate = 1.0;
    // Only four distinct pairs, (0, 4), (1, 5), (2, 6) and (3, 7), but each repeat takes its own
    // place in the pending list, so its length reaches exactly 10000.
    for (int i = 0; i < 10000; i++) add(i % 4, 4 + i % 4);
    ASSERT_EQ(0, presolve_clique_flush(env.get(), pm, t, &counter));
    EXPECT_EQ(10000, t->n_pending);
    EXPECT_EQ(nullptr, t->starts);
    // One pair more than 10000 triggers the merge. This one is new, so five distinct pairs remain.
    add(0, 7);
    ASSERT_EQ(0, presolve_clique_flush(env.get(), pm, t, &counter));
    EXPECT_EQ(0, t->n_pending);
    EXPECT_EQ(5u, live_pairs(pm, t).size());
    EXPECT_GT(counter.work, 0.0);
    expect_consistent(pm, t);
}

// The size the budget is measured against: nonzeros, live columns twice,
// live rows and other constraints twice.
double model_size(const PresolveModel *pm) {
    // Recomputed from the model's counters independently of the table's code. Removed rows and
    // columns do not count: with 8 columns and one removed, the column term is 2 * 7 = 14.
    return double(pm->num_nonzeros) + 2.0 * (pm->num_cols - pm->counts.cols_removed) +
           2.0 * (pm->sos.count + pm->gencon.count + pm->qc.count +
                  (pm->num_rows - pm->counts.rows_removed) + pm->nl.num_funcs);
}

TEST_F(CliqueTableTest, BudgetFollowsThePresolveLevels) {
    pm->num_nonzeros = 1234;
    pm->sos.count = 3;
    remove_col(pm, 5);
    struct Case {
        int preclique, presolve;
        double a, b;
    };
    // Either parameter at 2 is enough for the larger budget; both at 1 or below, including -1,
    // give the smaller one.
    const Case cases[] = {
        {2, 1, 500.0, 1e7}, {1, 2, 500.0, 1e7}, {1, 1, 100.0, 1e6}, {0, -1, 100.0, 1e6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "PreClique " << c.preclique << " Presolve " << c.presolve);
        env.get()->pv.KEST_PAR_PRECLIQUE = c.preclique;
        env.get()->pv.Presolve = c.presolve;
        const int64_t budget = int64_t(c.a * model_size(pm) + c.b);
        // Pending pairs count against it as well as stored entries; only
        // the counts are read, so no arrays are needed here.
        t->n_pending = budget;
        // The limit is inclusive: a table holding exactly the budget is not yet full, one more
        // pair makes it so.
        EXPECT_EQ(0, presolve_clique_table_full(env.get(), pm, t));
        t->n_pending = budget + 1;
        EXPECT_EQ(1, presolve_clique_table_full(env.get(), pm, t));
        // No arrays stand behind the count, so it must be back at 0 before anything walks the
        // pending list.
        t->n_pending = 0;
    }
}

TEST_F(CliqueTableTest, AddPairOnAFullTableStoresNothing) {
    // Fill the pending list past the budget with forced pairs.
    int full = -1;
    // Forced pairs are taken regardless of the budget and repeats are not merged on entry, so the
    // same pair over and over fills the list and the loop ends.
    while (presolve_clique_table_full(env.get(), pm, t) == 0)
        ASSERT_EQ(0, presolve_clique_add_pair(env.get(), pm, t, 0, 1, 1, &full, nullptr));
    const int64_t pending = t->n_pending;
    // A refusal is no error: the call returns 0 and reports it only through full.
    EXPECT_EQ(0, presolve_clique_add_pair(env.get(), pm, t, 4, 5, 0, &full, nullptr));
    EXPECT_EQ(1, full);
    EXPECT_EQ(pending, t->n_pending);
    // The last pending pair is still (0, 1), so the refused pair was not written over it either.
    EXPECT_EQ(1, t->pending_b[pending - 1]);
    // A forced pair is taken all the same.
    EXPECT_EQ(0, presolve_clique_add_pair(env.get(), pm, t, 4, 5, 1, &full, nullptr));
    EXPECT_EQ(0, full);
    ASSERT_EQ(pending + 1, t->n_pending);
    EXPECT_EQ(5, t->pending_b[pending]);
    // The merge folds all the copies of (0, 1) into one pair, which with (4, 5) makes four
    // entries.
    EXPECT_EQ(4, merge());
    EXPECT_EQ((std::set<Pair>{{0, 1}, {4, 5}}), live_pairs(pm, t));
}

// ---- randomized check against a brute-force set of pairs ------------------

// The pairs a table must hold: stored pairs of live, unmarked columns.
struct PairModel {
    // May still hold pairs of columns removed after the last merge; live filters those out and the
    // next merge drops them.
    std::set<Pair> stored;
    std::vector<Pair> pending;
    std::set<int32_t> marked;

    // Repeats the table's merge with plain sets. Stored pairs are filtered before pending ones go
    // in, so a pending pair counts only if no surviving stored pair equals it. Marks apply to both
    // groups and are cleared last. With {0, 1} stored and {0, 1}, {2, 3} pending, the result is 2.
    int64_t merge(const PresolveModel *pm) {
        auto valid = [&](int32_t code) {
            const int32_t c = clique_lit_col(code);
            return pm->col_len[c] >= 0 && marked.count(c) == 0;
        };
        std::set<Pair> kept;
        for (const Pair &p : stored)
            if (valid(p.first) && valid(p.second)) kept.insert(p);
        int64_t added = 0;
        for (const Pair &p : pending)
            if (valid(p.first) && valid(p.second) && kept.insert(p).second) added += 2;
        stored = kept;
        pending.clear();
        marked.clear();
        return added;
    }
    std::set<Pair> live(const PresolveModel *pm) const {
        std::set<Pair> out;
        for (const Pair &p : stored)
            if (pm->col_len[clique_lit_col(p.first)] >= 0 &&
                pm->col_len[clique_lit_col(p.second)] >= 0)
                out.insert(p);
        return out;
    }
};

TEST_F(CliqueTableTest, RandomMergesMatchABruteForceSet) {
    // The fixed seed makes every run produce the same sequence, so a failing round can be
    // repeated.
    std::mt19937 rng(20261219);
    PairModel expect;
    WorkCounter counter{};
    counter.rate = 1.0;
    auto pick_live = [&](int32_t *col) {
        // Columns are only ever removed or added, so a random draw may hit removed ones. After 50
        // misses the caller simply skips its step.
        for (int tries = 0; tries < 50; tries++) {
            const int32_t c = int32_t(rng() % uint32_t(pm->num_cols));
            if (pm->col_len[c] >= 0) {
                *col = c;
                return true;
            }
        }
        return false;
    };
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Rounds 3, 10, 17 and so on add one to four columns, so that merges also have to extend
        // an existing index.
        if (round % 7 == 3) {
            ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 1 + int32_t(rng() % 4)));
        }
        const int pairs = int(rng() % 12);
        for (int p = 0; p < pairs; p++) {
            int32_t ca = 0, cb = 0;
            if (!pick_live(&ca) || !pick_live(&cb)) break;
            const int32_t a = rng() % 2 ? ca : ~ca;
            int32_t b = rng() % 2 ? cb : ~cb;
            // Both draws may pick the same column. A code paired with itself is avoided by
            // flipping one: 4 and 4 become 4 and ~4.
            if (a == b) b = ~b;
            add(a, b);
            expect.pending.push_back(ordered(a, b));
            // Now and then the same pair again, either order.
            if (rng() % 5 == 0) {
                add(b, a);
                expect.pending.push_back(ordered(a, b));
            }
        }
        if (rng() % 4 == 0) {
            int32_t c = 0;
            if (pick_live(&c)) {
                // Marks and removals come after this round's pairs were queued, so some pending
                // pairs are stale by the time of the merge.
                ASSERT_EQ(0, presolve_clique_mark_col(env.get(), pm, t, c));
                expect.marked.insert(c);
            }
        }
        if (rng() % 5 == 0) {
            int32_t c = 0;
            if (pick_live(&c)) remove_col(pm, c);
        }
        int64_t added = -1;
        ASSERT_EQ(0, presolve_clique_merge(env.get(), pm, t, 0, &added, &counter));
        expect_consistent(pm, t);
        // Also advances the reference, so it must run once per real merge and before the live
        // pairs are compared.
        EXPECT_EQ(expect.merge(pm), added);
        EXPECT_EQ(expect.live(pm), live_pairs(pm, t));
        // A slot's stored list never holds a code twice.
        if (t->starts != nullptr)
            for (int64_t s = 0; s < 2 * int64_t(t->n_indexed); s++) {
                // Lists and entries of removed columns are not held to this rule, as readers skip
                // them.
                if (pm->col_len[clique_lit_col(slot_code(s))] < 0) continue;
                std::set<int32_t> codes;
                for (int64_t e = t->starts[s]; e < t->starts[s + 1]; e++) {
                    if (pm->col_len[clique_lit_col(t->entries[e])] < 0) continue;
                    EXPECT_TRUE(codes.insert(t->entries[e]).second) << "slot " << s;
                }
            }
    }
    EXPECT_GT(counter.work, 0.0);
}

// ---- the main loop's table ----------------------------------------------------

struct TableSeen {
    int calls = 0;
    // Both flags start true and can only turn false, so one bad call is remembered. The call count
    // guards against their staying true because the pass never ran.
    bool present = true;
    bool empty = true;
};
TableSeen table_seen;
// The real pass, kept so that the watching one can hand the call on.
PresolvePassExec singleton_cols_pass = nullptr;

// Looks at the table on entry and then forwards to the real pass, so presolve itself goes on as
// usual.
int singleton_cols_watching_the_table(const PresolvePassCall *c, PresolvePassOutcome *o) {
    PresolveModel *pm = c->pm;
    table_seen.calls++;
    const PresolveCliqueTable *t = pm->clique_table;
    table_seen.present = table_seen.present && t != nullptr;
    if (t != nullptr)
        table_seen.empty = table_seen.empty && t->n_pending == 0 && t->starts == nullptr &&
                           t->n_indexed == 0;
    return singleton_cols_pass != nullptr ? singleton_cols_pass(c, o) : 0;
}

TEST(CliqueTableInMainLoop, TheLoopWorksWithAnEmptyTable) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *model = nullptr;
    const double obj[3] = {-1, -1, -2}, lb[3] = {0, 0, 0}, ub[3] = {1, 1, 1};
    ASSERT_EQ(0, KSMnewmodel(env, &model, "m", 3, const_cast<double *>(obj),
                             const_cast<double *>(lb), const_cast<double *>(ub), "BBB", nullptr));
    int ind[3] = {0, 1, 2};
    double val[3] = {1, 1, 1};
    ASSERT_EQ(0, KSMaddconstr(model, 3, ind, val, '<', 2.0, nullptr));
    ASSERT_EQ(0, KSMupdatemodel(model));
    // A copy, so that replacing an entry does not touch the table other tests get.
    PresolvePassTable passes = *presolve_pass_table();
    // The real function must be saved before its slot is overwritten; otherwise the watcher would
    // call itself without end.
    singleton_cols_pass = passes.passes[PRESOLVE_PASS_SINGLETON_COLS].exec;
    passes.passes[PRESOLVE_PASS_SINGLETON_COLS].exec = singleton_cols_watching_the_table;
    table_seen = TableSeen{};
    int status = -1;
    EXPECT_EQ(0, presolve_with_retry_using(model, 1, nullptr, 1, nullptr, &status, &passes));
    EXPECT_GT(table_seen.calls, 0);
    EXPECT_TRUE(table_seen.present);
    EXPECT_TRUE(table_seen.empty);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// ---- allocation failures ----------------------------------------------------

TEST(CliqueTableAllocation, EveryFailureLeavesAConsistentIndexAndLosesNothing) {
    // Steps after a first merge that holds pairs: more pairs (a repeat
    // among them), a mark, pairs in columns added later, and merges; each
    // failed step is retried once allocations work again.
    enum Kind { ADD, MARK, MERGE };
    struct Step {
        Kind kind;
        // Codes of the pair for ADD; MARK reads only a, as a column index, and MERGE reads
        // neither.
        int32_t a, b;
    };
    // Columns 8 and 9 exist only through the reserve made before the steps start. The first merge
    // drops stored pairs of column 3, the second those of column 6, including the (6, 7) added
    // here.
    const std::vector<Step> steps = {
        {ADD, 1, ~2}, {ADD, 0, 1}, {ADD, 6, 7}, {MARK, 3, 0}, {MERGE, 0, 0}, {ADD, 8, ~9},
        {ADD, 2, 5},  {MARK, 6, 0}, {MERGE, 0, 0}, {ADD, ~8, 4}, {MERGE, 0, 0}};
    bool finished = false;
    // Each round allows a larger number of allocations before one fails, until all steps pass. The
    // bound of 60 ends the loop if that never happens.
    for (long budget = 0; budget < 60 && !finished; budget++) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        BudgetEnv env;
        PresolveModel *pm = presolve_test::make_model(env.get(), 1, 8);
        ASSERT_NE(nullptr, pm);
        PresolveCliqueTable *t = nullptr;
        ASSERT_EQ(0, presolve_clique_table_create(env.get(), &t));
        PairModel expect;
        for (Pair p : {Pair{0, 1}, Pair{~2, 0}, Pair{3, 4}, Pair{~5, 6}, Pair{3, 7}}) {
            ASSERT_EQ(0, presolve_clique_add_pair(env.get(), pm, t, p.first, p.second, 0, nullptr,
                                                  nullptr));
            expect.pending.push_back(ordered(p.first, p.second));
        }
        ASSERT_EQ(0, presolve_clique_merge(env.get(), pm, t, 0, nullptr, nullptr));
        expect.merge(pm);
        ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 2));

        // Armed only after the setup, so the table always has an index to damage when the failure
        // comes.
        env.fail_after(budget);
        // Stays at steps.size() when no step fails, which also makes the retry loop below run zero
        // times.
        size_t failed_at = steps.size();
        for (size_t i = 0; i < steps.size(); i++) {
            const Step &s = steps[i];
            int rc = 0;
            if (s.kind == ADD)
                rc = presolve_clique_add_pair(env.get(), pm, t, s.a, s.b, 0, nullptr, nullptr);
            else if (s.kind == MARK)
                rc = presolve_clique_mark_col(env.get(), pm, t, s.a);
            else
                rc = presolve_clique_merge(env.get(), pm, t, 0, nullptr, nullptr);
            if (rc != 0) {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "step " << i;
                failed_at = i;
                break;
            }
            // The reference follows only steps that succeeded. A failed step must therefore leave
            // no trace that would count twice, or be missing, once it is repeated.
            if (s.kind == ADD) expect.pending.push_back(ordered(s.a, s.b));
            if (s.kind == MARK) expect.marked.insert(s.a);
            if (s.kind == MERGE) expect.merge(pm);
        }
        // Checked before any retry: the index has to be usable right where the failure left it.
        expect_consistent(pm, t);
        env.never_fail();
        if (failed_at == steps.size()) finished = true;
        // Starts at the failed step itself, not after it, and carries out the rest without
        // failures.
        for (size_t i = failed_at; i < steps.size(); i++) {
            const Step &s = steps[i];
            if (s.kind == ADD) {
                ASSERT_EQ(0, presolve_clique_add_pair(env.get(), pm, t, s.a, s.b, 0, nullptr, nullptr));
                expect.pending.push_back(ordered(s.a, s.b));
            } else if (s.kind == MARK) {
                ASSERT_EQ(0, presolve_clique_mark_col(env.get(), pm, t, s.a));
                expect.marked.insert(s.a);
            } else {
                ASSERT_EQ(0, presolve_clique_merge(env.get(), pm, t, 0, nullptr, nullptr));
                expect.merge(pm);
            }
        }
        // The steps already end with a merge, so this one has nothing left to add and must keep
        // the contents as they are.
        ASSERT_EQ(0, presolve_clique_merge(env.get(), pm, t, 0, nullptr, nullptr));
        expect.merge(pm);
        expect_consistent(pm, t);
        EXPECT_EQ(expect.live(pm), live_pairs(pm, t));
        presolve_clique_table_free(env.get(), &t);
        presolve_model_free(env.get(), &pm);
    }
    // Without a round free of failures, the later allocations would have gone untested.
    EXPECT_TRUE(finished);
}

}  // namespace
