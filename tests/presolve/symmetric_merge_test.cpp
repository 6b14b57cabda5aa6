// Column merging from a MIP search's symmetry record, on small working
// models with the record filled by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "presolve/postsolve/reduction_records.h"
#include "presolve/symmetry/symmetric_merge.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// pairs is flat: {0, 2, 1, 3} stands for the pairs (0, 2) and (1, 3). In a merge the second column
// of a pair is replaced by the first.
struct Entry {
    int32_t kind;
    std::vector<int32_t> pairs;  // first, second, ...
};

// The record of the entries, owning its arrays.
struct Record {
    // data points into these three vectors. They must not grow once the constructor is done, and a
    // copied Record would still point at the arrays of its source.
    std::vector<int32_t> kind, beg, pairs;
    MipSymmetryData data{};

    explicit Record(const std::vector<Entry> &entries) {
        // beg holds positions in pairs, counted in single columns and not in pairs. Entries of one
        // pair and of two pairs give 0, 2, 6.
        beg.push_back(0);
        for (const Entry &e : entries) {
            kind.push_back(e.kind);
            pairs.insert(pairs.end(), e.pairs.begin(), e.pairs.end());
            beg.push_back(int32_t(pairs.size()));
        }
        // Keeps the array non-empty for a record without pairs. No beg value covers this element,
        // so it belongs to no entry.
        pairs.push_back(0);
        data.num_sym_entries = int32_t(entries.size());
        data.num_lead_entries = 0;
        // The pass writes to this array: an entry it drops gets kind 0. The tests read the outcome
        // from the vector afterwards.
        data.sym_entry_kind = kind.data();
        data.sym_entry_beg = beg.data();
        data.sym_pairs = pairs.data();
    }
};

// Two copies of the block {x + y <= 1}: columns 0, 1 (rows 0) and 2, 3
// (row 1), all binary, costs -1, -2, -1, -2; columns 4, 5 continuous in
// [0, 4] in row 2: x4 + x5 <= 6, costs 1, 1.
Model two_copies() {
    // The order is lower bounds, upper bounds, costs, types, row senses, right-hand sides, and
    // then the matrix as (row, column, coefficient). Several tests change single bounds or types
    // of the result before building it.
    return Model{{0, 0, 0, 0, 0, 0},
                 {1, 1, 1, 1, 4, 4},
                 {-1, -2, -1, -2, 1, 1},
                 "BBBBCC",
                 "<<<",
                 {1, 1, 6},
                 {{0, 0, 1}, {0, 1, 1}, {1, 2, 1}, {1, 3, 1}, {2, 4, 1}, {2, 5, 1}}};
}

// Walks the linked list of records and adds 1 for each one of the given type.
int64_t record_count(const PresolveModel *pm, int32_t type) {
    int64_t n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n += r->type == type;
    return n;
}

TEST(SymmetricMerge, Entries) {
    struct Case {
        const char *what;
        Model model;
        std::vector<Entry> entries;
        int32_t genconstr_col;           // column given COLFLAG_GENCON, -1 none
        std::vector<int32_t> kinds_after;
        std::vector<int32_t> removed_cols;
        std::vector<int32_t> removed_rows;
        // In these cases it counts the columns replaced through kind 5 only. A kind-3 or kind-4
        // merge leaves it at 0 even though columns disappear.
        int32_t substituted;  // *out
    };
    Model apart = two_copies();
    apart.lb[5] = 5;  // x5 in [5, 6] does not meet x4 in [0, 4]
    apart.ub[5] = 6;
    // Makes the first column of the pair (0, 2) continuous while the second stays binary, so
    // replacing the second would lose its integrality.
    Model continuous_first = two_copies();
    continuous_first.types = "CBBBCC";
    // Two kind-3 entries conflict when they share a column among the firsts and also one among the
    // seconds. {0, 2} and {0, 2, 1, 3} share 0 and 2, so the later one gets kind 0 and column 3
    // stays. {0, 2} and {0, 3} share only 0, and both apply. An entry whose kind is unchanged has
    // not necessarily done anything: disjoint boxes or a continuous first column leave the kind as
    // it was but remove no column.
    const Case cases[] = {
        {"kinds 0, 1 and 2 do nothing", two_copies(),
         {{0, {0, 2}}, {1, {1, 3}}, {2, {0, 2, 1, 3}}}, -1, {0, 1, 2}, {}, {}, 0},
        {"one kind-4 entry merges the copy and removes its row", two_copies(),
         {{4, {0, 2, 1, 3}}}, -1, {4}, {2, 3}, {1}, 0},
        {"two kind-3 entries overlapping on both sides: the second is dropped", two_copies(),
         {{3, {0, 2}}, {3, {0, 2, 1, 3}}}, -1, {3, 0}, {2}, {1}, 0},
        {"kind-3 entries overlapping on one side only both apply", two_copies(),
         {{3, {0, 2}}, {3, {0, 3}}}, -1, {3, 3}, {2, 3}, {1}, 0},
        {"kind 5 makes the paired columns equal", two_copies(), {{5, {4, 5}}}, -1, {5}, {5}, {},
         1},
        {"kind 5 with disjoint boxes is not joined", apart, {{5, {4, 5}}}, -1, {5}, {}, {}, 0},
        {"kind 5 with a general-constraint column first is dropped", two_copies(),
         {{5, {4, 5}}}, 4, {0}, {}, {}, 0},
        {"kind 5 with a general-constraint column second stays", two_copies(), {{5, {4, 5}}},
         5, {5}, {}, {}, 0},
        {"an integer column is not replaced by a continuous one", continuous_first,
         {{4, {0, 2}}}, -1, {4}, {}, {}, 0},
        {"an entry naming a column outside the model is dropped", two_copies(),
         {{4, {0, 9}}, {5, {4, -1}}}, -1, {0, 0}, {}, {}, 0},
        {"kinds 3 to 5 together", two_copies(), {{3, {0, 2, 1, 3}}, {5, {4, 5}}}, -1, {3, 5},
         {2, 3, 5}, {1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        if (c.genconstr_col >= 0) {
            // The flag and the count are set together, so that the model both marks the column and
            // says that it has a general constraint.
            pm->col_flags[c.genconstr_col] |= COLFLAG_GENCON;
            pm->gencon.count = 1;
        }
        Record rec(c.entries);
        int32_t out = -1;
        ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out), 0);
        EXPECT_EQ(out, c.substituted);
        EXPECT_EQ(rec.kind, c.kinds_after);
        for (int32_t j = 0; j < pm->num_cols; j++) {
            const bool removed =
                std::find(c.removed_cols.begin(), c.removed_cols.end(), j) != c.removed_cols.end();
            // A negative length marks a removed column, and the same holds for rows below.
            EXPECT_EQ(pm->col_len[j] < 0, removed) << "column " << j;
        }
        for (int32_t r = 0; r < pm->num_rows; r++) {
            const bool removed =
                std::find(c.removed_rows.begin(), c.removed_rows.end(), r) != c.removed_rows.end();
            EXPECT_EQ(pm->row_len[r] < 0, removed) << "row " << r;
        }
        // Each replaced column must have exactly one substitution record, whichever kind of entry
        // replaced it.
        EXPECT_EQ(record_count(pm, REDREC_SUBST_COL), int64_t(c.removed_cols.size()));
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The merged copy's cost joins the kept column, and the paired boxes meet
// in their intersection.
TEST(SymmetricMerge, CostsAndBoxes) {
    presolve_test::BudgetEnv env;
    Model m = two_copies();
    m.ub[2] = 0;     // column 2 fixed at 0 by its bounds: column 0 gets [0, 0]
    m.lb[5] = 1;     // column 5 in [1, 4]: column 4 gets [1, 4] ...
    m.ub[4] = 3;     // ... and [1, 3] with column 4's upper bound
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    // The kind-4 entry merges the binary block and the kind-5 entry joins columns 4 and 5, so both
    // ways of combining costs and boxes are checked in one call.
    Record rec({{4, {0, 2, 1, 3}}, {5, {4, 5}}});
    int32_t out = 0;
    ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out), 0);
    // -1 from column 0 plus -1 from column 2; likewise -2 - 2 = -4 for column 1.
    EXPECT_EQ(pm->col_obj[0], -2.0);
    EXPECT_EQ(pm->col_obj[1], -4.0);
    EXPECT_EQ(pm->col_ub[0], 0.0);
    EXPECT_EQ(pm->col_lb[4], 1.0);
    EXPECT_EQ(pm->col_ub[4], 3.0);
    EXPECT_EQ(pm->col_obj[4], 2.0) << "column 5's cost moved into its representative";
    presolve_model_free(env.get(), &pm);
}

// With keep_activity 1 the activity data follow the intersected boxes.
TEST(SymmetricMerge, KeptActivitiesFollowTheBoxes) {
    for (const int32_t kind : {4, 5}) {
        SCOPED_TRACE(kind);
        presolve_test::BudgetEnv env;
        Model m = two_copies();
        m.lb[2] = 1;  // column 0 gets [1, 1]
        m.lb[5] = 1;  // column 4 gets [1, 4]
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        // The same two pairs go through kind 4 and then through kind 5, since both tighten the box
        // of the kept column and so both have to update the activities.
        Record rec({{kind, {0, 2, 4, 5}}});
        int32_t out = 0;
        ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 1, &out), 0);
        EXPECT_EQ(pm->col_lb[0], 1.0);
        EXPECT_EQ(pm->col_lb[4], 1.0);
        // Copied before the recomputation below overwrites the array. A gap still based on the old
        // lower bound 0 of column 0 or 4 would differ from the fresh value.
        std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + pm->num_rows);
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        for (int32_t r = 0; r < pm->num_rows; r++) {
            // Removed rows are left out, as their stored gaps no longer describe anything.
            if (pm->row_len[r] >= 0) {
                EXPECT_EQ(min_gap[size_t(r)], pm->row_min_gap[r]) << "row " << r;
            }
        }
        presolve_model_free(env.get(), &pm);
    }
}

// Kind 5 over a chain of pairs: the class representative gets the box of
// every member, not only of the member it was paired with.
TEST(SymmetricMerge, ClassBoxCoversEveryMember) {
    presolve_test::BudgetEnv env;
    // Columns 0 and 1 have the box [0, 10] and column 2 has [2, 5]. The pairs are (0, 1) and (1,
    // 2), so column 0 can get [2, 5] only by way of column 1.
    Model m{{0, 0, 2}, {10, 10, 5}, {1, 1, 1}, "CCC", "<", {20},
            {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    Record rec({{5, {0, 1}}, {5, {1, 2}}});
    int32_t out = 0;
    ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out), 0);
    EXPECT_EQ(out, 2);
    // The three entries of the row fall together into one on column 0, while columns 1 and 2 are
    // gone.
    EXPECT_EQ(pm->col_len[0], 1) << "column 0 is the representative";
    EXPECT_EQ(pm->col_lb[0], 2.0);
    EXPECT_EQ(pm->col_ub[0], 5.0);
    presolve_model_free(env.get(), &pm);
}

// An SOS set that holds a column replaced by a kind-4 merge goes; a set of
// kept columns stays with its member flags.
TEST(SymmetricMerge, SetsOfReplacedColumnsAreDropped) {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = small_mip::build(env.get(), two_copies());
    ASSERT_NE(pm, nullptr);
    const int32_t types[] = {1, 1};
    // Set s holds members[starts[s]] up to members[starts[s + 1]], here {0, 1} and {2, 3}. The
    // second consists of the columns the entry replaces.
    const int32_t starts[] = {0, 2, 4};
    const int32_t members[] = {0, 1, 2, 3};
    ASSERT_EQ(presolve_add_sos(env.get(), pm, 2, types, starts, members), 0);
    Record rec({{4, {0, 2, 1, 3}}});
    int32_t out = 0;
    ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out), 0);
    EXPECT_EQ(pm->sos.type[0], 1);
    // Type 0 marks a set as dropped.
    EXPECT_EQ(pm->sos.type[1], 0);
    EXPECT_EQ(pm->counts.sos_removed, 1);
    EXPECT_NE(pm->col_flags[0] & COLFLAG_SOS1, 0u);
    EXPECT_NE(pm->col_flags[1] & COLFLAG_SOS1, 0u);
    presolve_model_free(env.get(), &pm);
}

// A set whose member another reduction removed earlier still binds its
// other members: only the columns this pass replaces drop a set.
TEST(SymmetricMerge, SetWithAnEarlierRemovedMemberStays) {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = small_mip::build(env.get(), two_copies());
    ASSERT_NE(pm, nullptr);
    const int32_t types[] = {1};
    const int32_t starts[] = {0, 3};
    const int32_t members[] = {4, 5, 1};
    ASSERT_EQ(presolve_add_sos(env.get(), pm, 1, types, starts, members), 0);
    // Imitates an earlier reduction by hand: a negative length is how the pass recognises a column
    // that is already gone.
    pm->col_len[1] = -2;  // fixed and recorded before
    // Column 2 is not in the set, so the set has no member that this call replaces.
    Record rec({{4, {0, 2}}});
    int32_t out = 0;
    ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out), 0);
    // Makes sure that the merge took place. Without it the set would stay in any case and the test
    // would show nothing.
    ASSERT_LT(pm->col_len[2], 0);
    EXPECT_EQ(pm->sos.type[0], 1);
    EXPECT_NE(pm->col_flags[4] & COLFLAG_SOS1, 0u);
    presolve_model_free(env.get(), &pm);
}

TEST(SymmetricMerge, ReplacedColumnWithOtherRolesIsKept) {
    // The casts give the list one element type for the loop.
    for (uint32_t flag : {uint32_t(COLFLAG_QOBJ), uint32_t(COLFLAG_SEMICONT),
                          uint32_t(COLFLAG_GENCON), uint32_t(COLFLAG_NL)}) {
        SCOPED_TRACE(flag);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), two_copies());
        ASSERT_NE(pm, nullptr);
        // Only column 3, the second of the pair (1, 3), gets the flag. The whole entry must then
        // be left out, so column 2 and row 1 stay as well, although nothing speaks against the
        // pair (0, 2) on its own.
        pm->col_flags[3] |= flag;
        Record rec({{4, {0, 2, 1, 3}}});
        int32_t out = 0;
        ASSERT_EQ(presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out), 0);
        for (int32_t j = 0; j < 4; j++) EXPECT_GE(pm->col_len[j], 0) << "column " << j;
        EXPECT_GE(pm->row_len[1], 0);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(SymmetricMerge, AllocationFailures) {
    // Entries of kind 3 and kind 5, so that the failures reach the steps of both ways of replacing
    // columns.
    const std::vector<Entry> entries = {{3, {0, 2, 1, 3}}, {3, {4, 5}}, {5, {4, 5}}};
    // Each round starts from a new environment, model and record, because a failed call may have
    // merged some columns or changed some kinds already.
    for (long k = 0;; k++) {
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), two_copies());
        ASSERT_NE(pm, nullptr);
        Record rec(entries);
        env.fail_after(k);
        int32_t out = -1;
        const int rc = presolve_merge_symmetric_cols(pm, env.get(), &rec.data, 0, &out);
        env.never_fail();
        // Checked before the return code is looked at: a call that stopped halfway must also leave
        // a consistent model, with a record for each column it removed.
        small_mip::expect_consistent(pm);
        // Every replaced column has its record.
        int32_t removed = 0;
        for (int32_t j = 0; j < pm->num_cols; j++) removed += pm->col_len[j] < 0;
        EXPECT_EQ(record_count(pm, REDREC_SUBST_COL), removed);
        presolve_model_free(env.get(), &pm);
        if (rc == 0) break;
        ASSERT_EQ(rc, 10001) << "allocation " << k;
        // Ends the otherwise unbounded loop if the pass keeps failing however many allocations it
        // is granted.
        ASSERT_LT(k, 10000) << "the pass never succeeds";
    }
}

}  // namespace
