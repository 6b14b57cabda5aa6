// Sparse term merging, triple merging and the exported
// cleaners KSMclean2, KSMclean2checknan, KSMclean3 and KSMclean3checknan.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"

namespace {

// Pins down how lists of sparse terms and triples are cleaned in place: equal positions are
// summed, survivors come out sorted, and sums that are zero, too small for the tolerance or NaN
// are dropped and counted. Tables feed hand-made cases through the internal mergers, and random
// lists are checked against a dense sum. The exported cleaners are then driven through the C
// interface, where the count is both input and output length and only that many leading entries
// mean anything. The NaN-checking forms must refuse bad input before changing anything.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Terms {
    // Parallel arrays: val[k] belongs to ind[k]. Both need the same length, because the count
    // passed to the merge is taken from ind alone.
    std::vector<int32_t> ind;
    std::vector<double> val;
};

// ---- merge_sparse_terms ----

TEST(MergeSparseTerms, TableOfCases) {
    struct Case {
        const char *name;
        Terms in;
        double tolerance;
        int keep_small;
        Terms out;
        // Counts distinct indices whose sum was left out, not input terms. In "cancelled and zero
        // dropped" four terms give the sums 2, 0 and 0 for indices 1, 2 and 3, so the count is 2.
        int dropped;
    };
    // This sum, about 4.4e-16, lies far above the 1e-20 used below, so comparing it with the
    // tolerance alone would keep it. It is dropped because a positive tolerance also brings in a
    // rounding bound for the group; keep_small, or a tolerance of zero or less, switches that
    // bound off.
    const double near_one = -0.9999999999999996;  // 1 + this = 2^-51
    const Case cases[] = {
        {"empty", {{}, {}}, 0.0, 0, {{}, {}}, 0},
        {"single kept", {{4}, {2.5}}, 0.0, 0, {{4}, {2.5}}, 0},
        {"single zero dropped", {{4}, {0.0}}, 0.0, 0, {{}, {}}, 1},
        {"duplicates summed and sorted", {{3, 1, 3, 2}, {1.0, 2.0, 4.0, 5.0}}, 0.0, 0,
         {{1, 2, 3}, {2.0, 5.0, 5.0}}, 0},
        {"cancelled and zero dropped", {{3, 1, 3, 2}, {1.0, 2.0, -1.0, 0.0}}, 0.0, 0, {{1}, {2.0}}, 2},
        {"noise dropped with positive tolerance", {{0, 0}, {1.0, near_one}}, 1e-20, 0, {{}, {}}, 1},
        {"noise kept with keep_small", {{0, 0}, {1.0, near_one}}, 1e-20, 1, {{0}, {std::ldexp(1.0, -51)}}, 0},
        {"noise kept with zero tolerance", {{0, 0}, {1.0, near_one}}, 0.0, 0, {{0}, {std::ldexp(1.0, -51)}}, 0},
        {"noise kept with negative tolerance", {{0, 0}, {1.0, near_one}}, -1.0, 0, {{0}, {std::ldexp(1.0, -51)}}, 0},
        {"zero sum kept with negative tolerance", {{7, 7}, {1.0, -1.0}}, -1.0, 0, {{7}, {0.0}}, 0},
        {"below tolerance dropped", {{1, 2}, {1e-3, 1.0}}, 1e-2, 0, {{2}, {1.0}}, 1},
        {"nan dropped even with negative tolerance", {{1, 2}, {kNaN, 1.0}}, -1.0, 0, {{2}, {1.0}}, 1},
        {"inf and -inf give nan, dropped", {{5, 5, 6}, {INFINITY, -INFINITY, 3.0}}, 0.0, 0, {{6}, {3.0}}, 1},
        {"negative indices sort first", {{2, -3, -3}, {1.0, 1.0, 1.0}}, 0.0, 0, {{-3, 2}, {2.0, 1.0}}, 0},
    };
    for (const Case &tc : cases) {
        // The merge overwrites its arrays, so it gets a copy of the constant case.
        Terms t = tc.in;
        int count = static_cast<int>(t.ind.size());
        // A count can't be negative, so a dropped_out the merge forgot to write shows up as -7.
        int dropped_out = -7;
        int dropped = merge_sparse_terms(&count, t.ind.data(), t.val.data(), tc.tolerance, &dropped_out,
                                         tc.keep_small);
        EXPECT_EQ(dropped, tc.dropped) << tc.name;
        EXPECT_EQ(dropped_out, tc.dropped) << tc.name;
        // Has to stop the test on a mismatch, since count bounds the reads of the expected vectors
        // below.
        ASSERT_EQ(count, static_cast<int>(tc.out.ind.size())) << tc.name;
        for (int k = 0; k < count; k++) {
            EXPECT_EQ(t.ind[k], tc.out.ind[k]) << tc.name << " term " << k;
            // Exact comparison holds because none of the expected sums involves rounding.
            EXPECT_EQ(t.val[k], tc.out.val[k]) << tc.name << " term " << k;
        }
    }
}

TEST(MergeSparseTerms, NegativeCountAndMissingDroppedOutAreHandled) {
    int32_t ind[] = {1};
    double val[] = {0.0};
    int count = -3;
    int dropped_out = -7;
    // A negative count means nothing to do: the count keeps its value and is not reset to 0, while
    // dropped_out is still written.
    EXPECT_EQ(merge_sparse_terms(&count, ind, val, 0.0, &dropped_out, 0), 0);
    EXPECT_EQ(count, -3);
    EXPECT_EQ(dropped_out, 0);
    count = 1;
    // The zero term is dropped and reported through the return value alone; dropped_out is
    // optional.
    EXPECT_EQ(merge_sparse_terms(&count, ind, val, 0.0, nullptr, 0), 1);
    EXPECT_EQ(count, 0);
}

// A sum left over from cancelling large terms (1e20 + 1e5 - 1e20 leaves
// 98304 after rounding) is noise of its group under a positive tolerance.
TEST(MergeSparseTerms, NoiseBoundUsesTheLargestPartialSum) {
    int32_t ind[] = {2, 2, 2};
    // Measured against the largest partial sum, 1e20, the leftover is about 1e-15, which is
    // rounding level. Measured against the tolerance 1e-9 or against its own size it would look
    // like a real value and stay.
    double val[] = {1e20, 1e5, -1e20};
    int count = 3;
    EXPECT_EQ(merge_sparse_terms(&count, ind, val, 1e-9, nullptr, 0), 1);
    EXPECT_EQ(count, 0);
}

// Random lists compared with a straightforward per-index sum.
TEST(MergeSparseTerms, RandomListsMatchPerIndexSums) {
    // The fixed seed makes a failing round repeatable. Up to 399 terms share 30 indices, so long
    // lists are full of duplicates, and a length of 0 can occur too.
    std::mt19937 rng(5);
    for (int round = 0; round < 50; round++) {
        int n = static_cast<int>(rng() % 400);
        std::vector<int32_t> ind(n);
        std::vector<double> val(n);
        std::vector<double> sum(30, 0.0);
        // Tells an index that never occurred from one whose terms cancelled. Both have a sum of 0,
        // but only the second counts as dropped.
        std::vector<int> present(30, 0);
        for (int i = 0; i < n; i++) {
            ind[i] = static_cast<int32_t>(rng() % 30);
            // The remainder is cast to int before 4 is taken off; in unsigned arithmetic 0 - 4
            // would wrap to a huge number.
            val[i] = static_cast<double>(static_cast<int>(rng() % 9) - 4);  // small integers: exact sums
            sum[ind[i]] += val[i];
            present[ind[i]] = 1;
        }
        int count = n;
        int dropped = merge_sparse_terms(&count, ind.data(), val.data(), 0.0, nullptr, 0);
        int k = 0;
        int expected_dropped = 0;
        for (int j = 0; j < 30; j++) {
            if (!present[j]) continue;
            if (sum[j] == 0.0) {
                expected_dropped++;
                continue;
            }
            // Ends the test if the merge returned too few terms, before k runs past the valid
            // part.
            ASSERT_LT(k, count);
            EXPECT_EQ(ind[k], j);
            EXPECT_EQ(val[k], sum[j]);
            k++;
        }
        // Catches surplus terms left behind the expected ones, which the loop never looks at.
        EXPECT_EQ(k, count);
        EXPECT_EQ(dropped, expected_dropped);
    }
}

// ---- merge_sparse_triples ----

TEST(MergeSparseTriples, MergesPerRowAndColumn) {
    // Cases are written as whole triples for reading and split into the three parallel arrays that
    // the merge takes. The expected order is by row, then by column.
    struct Triple {
        int32_t r, c;
        double v;
    };
    struct Case {
        const char *name;
        std::vector<Triple> in;
        double tolerance;
        std::vector<Triple> out;
        int dropped;
    };
    const Case cases[] = {
        {"empty", {}, 0.0, {}, 0},
        {"duplicates in one row", {{1, 2, 1.0}, {0, 5, 3.0}, {1, 2, 1.0}}, 0.0, {{0, 5, 3.0}, {1, 2, 2.0}}, 0},
        {"cancellation across rows", {{2, 1, 1.0}, {0, 0, 4.0}, {2, 1, -1.0}, {1, 3, 0.0}, {2, 0, 6.0}},
         0.0, {{0, 0, 4.0}, {2, 0, 6.0}}, 2},
        {"same column in different rows stays apart", {{1, 4, 1.0}, {0, 4, 2.0}}, 0.0,
         {{0, 4, 2.0}, {1, 4, 1.0}}, 0},
        {"columns sorted within a row", {{3, 9, 1.0}, {3, 2, 2.0}, {3, 5, 3.0}}, 0.0,
         {{3, 2, 2.0}, {3, 5, 3.0}, {3, 9, 1.0}}, 0},
        {"tolerance applies", {{0, 0, 1e-8}, {0, 1, 1.0}}, 1e-6, {{0, 1, 1.0}}, 1},
    };
    for (const Case &tc : cases) {
        std::vector<int32_t> rows, cols;
        std::vector<double> vals;
        for (const Triple &t : tc.in) {
            rows.push_back(t.r);
            cols.push_back(t.c);
            vals.push_back(t.v);
        }
        int count = static_cast<int>(rows.size());
        int dropped = -1;
        merge_sparse_triples(&count, rows.data(), cols.data(), vals.data(), tc.tolerance, &dropped);
        EXPECT_EQ(dropped, tc.dropped) << tc.name;
        ASSERT_EQ(count, static_cast<int>(tc.out.size())) << tc.name;
        for (int k = 0; k < count; k++) {
            EXPECT_EQ(rows[k], tc.out[k].r) << tc.name << " " << k;
            EXPECT_EQ(cols[k], tc.out[k].c) << tc.name << " " << k;
            EXPECT_EQ(vals[k], tc.out[k].v) << tc.name << " " << k;
        }
    }
}

// ---- dedupe_index_pairs ----

// ---- Exported cleaners ----

TEST(KSMclean2, CleansAndReturnsTheDroppedCount) {
    int count = 4;
    int ind[] = {3, 1, 3, 2};
    double val[] = {1.0, 2.0, -1.0, 0.0};
    // Index 3 cancels (1 - 1) and index 2 holds a zero, so two are dropped and only index 1
    // remains.
    EXPECT_EQ(KSMclean2(&count, ind, val), 2);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ind[0], 1);
    EXPECT_EQ(val[0], 2.0);

    int zero = 0;
    EXPECT_EQ(KSMclean2(&zero, ind, val), 0);
    int negative = -4;
    EXPECT_EQ(KSMclean2(&negative, ind, val), 0);
    EXPECT_EQ(negative, -4);
    // A null count is treated as an empty list here, whereas the NaN-checking form reports an
    // error for it.
    EXPECT_EQ(KSMclean2(nullptr, ind, val), 0);
}

TEST(KSMclean2, NaNCheckingFormRefusesNaNAndChangesNothing) {
    struct Case {
        const char *name;
        std::vector<int> ind;
        std::vector<double> val;
        int status;
        int count_after;
    };
    const Case cases[] = {
        {"nan in the middle", {3, 1, 3}, {1.0, kNaN, -1.0}, ERR_INVALID_ARGUMENT, 3},
        {"nan first", {0, 0}, {kNaN, 1.0}, ERR_INVALID_ARGUMENT, 2},
        {"clean input merges", {3, 1, 3}, {1.0, 2.0, -1.0}, 0, 1},
        {"empty", {}, {}, 0, 0},
    };
    for (const Case &tc : cases) {
        std::vector<int> ind = tc.ind;
        std::vector<double> val = tc.val;
        int count = static_cast<int>(ind.size());
        EXPECT_EQ(KSMclean2checknan(&count, ind.data(), val.data()), tc.status) << tc.name;
        EXPECT_EQ(count, tc.count_after) << tc.name;
        // On refusal the arrays must be as they were, order included. NaN never equals itself, so
        // the values need the isnan branch where a plain vector comparison would fail.
        if (tc.status != 0) {
            EXPECT_EQ(ind, tc.ind) << tc.name;
            for (size_t k = 0; k < val.size(); k++) {
                EXPECT_TRUE(val[k] == tc.val[k] || (std::isnan(val[k]) && std::isnan(tc.val[k])));
            }
        }
    }
    EXPECT_EQ(KSMclean2checknan(nullptr, nullptr, nullptr), ERR_NULL_ARGUMENT);
    // Null arrays are an error once the count says there is something to read.
    int one = 1;
    EXPECT_EQ(KSMclean2checknan(&one, nullptr, nullptr), ERR_NULL_ARGUMENT);
}

TEST(KSMclean3, OrdersPairsAndMerges) {
    int count = 2;
    int r[] = {5, 1};
    int c[] = {2, 1};
    double v[] = {1.0, 2.0};
    // Returns a status, not a dropped count as KSMclean2 does. The pair (5, 2) is turned into (2,
    // 5), smaller index first, and then sorts behind (1, 1).
    EXPECT_EQ(KSMclean3(&count, r, c, v), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(v[0], 2.0);
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(c[1], 5);
    EXPECT_EQ(v[1], 1.0);

    // (0, 3) and (3, 0) are the same symmetric entry.
    int count2 = 3;
    int r2[] = {0, 3, 1};
    int c2[] = {3, 0, 1};
    double v2[] = {1.5, -1.5, 4.0};
    // The status stays 0 although one entry cancelled (1.5 - 1.5); the loss shows only in the
    // count.
    EXPECT_EQ(KSMclean3(&count2, r2, c2, v2), 0);
    ASSERT_EQ(count2, 1);
    EXPECT_EQ(r2[0], 1);
    EXPECT_EQ(c2[0], 1);

    int zero = 0;
    EXPECT_EQ(KSMclean3(&zero, r, c, v), 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(KSMclean3(nullptr, r, c, v), ERR_NULL_ARGUMENT);
}

TEST(KSMclean3, NaNCheckingFormLeavesEverythingInPlace) {
    int count = 3;
    int r[] = {5, 1, 4};
    int c[] = {2, 1, 0};
    double v[] = {1.0, kNaN, 3.0};
    // The NaN sits in the second entry, so a form that swapped pairs while scanning would already
    // have turned (5, 2) round before noticing it.
    EXPECT_EQ(KSMclean3checknan(&count, r, c, v), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(r[0], 5);  // not reordered either
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(r[2], 4);

    v[1] = 2.0;
    // With the NaN replaced the same arrays go through: (5, 2), (1, 1), (4, 0) become (2, 5), (1,
    // 1), (0, 4), and sorting puts (0, 4) first.
    EXPECT_EQ(KSMclean3checknan(&count, r, c, v), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(c[0], 4);

    int negative = -1;
    EXPECT_EQ(KSMclean3checknan(&negative, r, c, v), 0);
    EXPECT_EQ(negative, -1);
}

}  // namespace
