// The clique table: duplicates, the complementary-pair test and its
// substitution, the queries over the occurrence lists, the fill state, and
// the cliques read off rows, which must hold at every feasible point of
// the row (checked by enumeration on random small rows and models).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "counted_env.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cliques.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model_search_fixture.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/errors.h"

namespace {

// A literal is a column index for the column itself and its bitwise complement for "column at
// zero": column 0 gives 0 and -1, column 2 gives 2 and -3. Complementing twice returns the index,
// so ~l recovers the column of a negative literal. Negative literals sort before positive ones and
// in reverse column order, which is why sorted cliques below read neg(2), neg(1), neg(0).
int32_t neg(int32_t j) { return ~j; }

// The literals of clique k occupy the half-open range from begin[k] to begin[k + 1], so k must be
// below count, and begin carries one closing offset after the last clique.
std::vector<int32_t> clique_literals(const CliqueTable *t, int32_t k) {
    return std::vector<int32_t>(&t->literal[t->begin[k]], &t->literal[t->begin[k + 1]]);
}

// Every clique of the table, its literals sorted.
std::vector<std::vector<int32_t>> all_cliques(const CliqueTable *t) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t k = 0; k < t->count; k++) out.push_back(clique_literals(t, k));
    return out;
}

// Owns one table beside the model and search of the base fixture. A test may call make several
// times, as the case loops do; each call rebuilds the model and then replaces the table.
class MipCliqueTable : public ModelSearchTest {
  protected:
    // n binary columns with no rows and a table over them.
    void make(int n, int32_t capacity = 4, int64_t limit = 10000) {
        build(std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
              std::string(n, 'B'), {});
        make_table(capacity, limit);
    }
    // Freeing first lets a test rebuild the table without leaking the earlier one; on the first
    // call the pointer is still null, which the free accepts. The assertion leaves only this
    // helper when it fails, not the calling test.
    void make_table(int32_t capacity = 4, int64_t limit = 10000) {
        clique_table_free(model->env, &table);
        // The clique level has to be set before creation, because creation derives entry_limit
        // from it. Level 1 keeps the limit as passed, up to the cap.
        search()->settings.cuts.clique_cuts = 1;
        ASSERT_EQ(clique_table_create(&table, search(), capacity, limit), 0);
    }
    // Returns the status of the add, 0 for success. A duplicate or a clique that is too short also
    // gives 0, so tests look at count to see whether anything was stored.
    int add(std::vector<int32_t> lits, int check_pair = 0) {
        return add_clique(model->env, table, search(), static_cast<int32_t>(lits.size()),
                          lits.data(), check_pair);
    }
    // The table goes first because freeing it needs model->env, which must still be alive. Without
    // a model there is no environment to free through.
    void TearDown() override {
        if (model != nullptr) clique_table_free(model->env, &table);
        ModelSearchTest::TearDown();
    }
    CliqueTable *table = nullptr;
};

TEST_F(MipCliqueTable, AFreshTableIsEmptyAndFreeClearsThePointer) {
    make(3);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->entries, 0);
    EXPECT_EQ(table->search, search());
    EXPECT_EQ(table->entry_limit, 10000);
    for (int32_t j = 0; j < 3; j++) {
        EXPECT_EQ(table->head_pos[j], -1);
        EXPECT_EQ(table->head_neg[j], -1);
        int32_t p = -1, q = -1;
        clique_table_literal_counts(table, j, &p, &q);
        EXPECT_EQ(p, 0);
        EXPECT_EQ(q, 0);
    }
    EXPECT_EQ(clique_table_common_clique(table, 0, 1, nullptr), -1);
    clique_table_free(model->env, &table);
    EXPECT_EQ(table, nullptr);
    clique_table_free(model->env, &table);  // null is ignored
}

// Level 2 multiplies the requested limit by 1000, and the result is capped at 2000000000 so that
// it fits the 32-bit field: 5000 becomes 5000000, while 3000000 would become 3000000000 and is
// cut. The cap also holds at level 1.
TEST_F(MipCliqueTable, TheEntryLimitGrowsAtCliqueLevelTwoAndIsCapped) {
    make(2);
    struct Case {
        int32_t level;
        int64_t limit;
        int32_t expected;
    } cases[] = {{1, 5000, 5000}, {0, 5000, 5000}, {2, 5000, 5000000}, {2, 3000000, 2000000000},
                 {1, 3000000000LL, 2000000000}};
    for (const Case &c : cases) {
        clique_table_free(model->env, &table);
        search()->settings.cuts.clique_cuts = c.level;
        ASSERT_EQ(clique_table_create(&table, search(), 4, c.limit), 0);
        EXPECT_EQ(table->entry_limit, c.expected) << c.level << " " << c.limit;
    }
}

// The state is 0 below the limit, 1 from the limit on and 2 from four times the limit: with 10000,
// the steps fall at 10000 and 40000. A limit of 0 gives state 2 even when the table is empty. Two
// billion entries also give 2, although they are below INT32_MAX, so the ratio to the limit is not
// the only test.
TEST_F(MipCliqueTable, FillStateByEntriesAgainstTheLimit) {
    make(2);
    struct Case {
        int32_t entries;
        int32_t limit;
        int expected;
    } cases[] = {{0, 10000, 0},     {9999, 10000, 0},      {10000, 10000, 1}, {39999, 10000, 1},
                 {40000, 10000, 2}, {2000000000, INT32_MAX, 2}, {0, 0, 2}};
    for (const Case &c : cases) {
        table->entries = c.entries;
        table->entry_limit = c.limit;
        EXPECT_EQ(clique_table_fill_state(table), c.expected) << c.entries << " " << c.limit;
    }
    // The counter was overwritten by hand and matches no stored clique, so it is put back to the
    // true value before the table is used or freed again.
    table->entries = 0;
}

TEST_F(MipCliqueTable, ACliqueIsStoredOnceWhateverTheOrderOfItsLiterals) {
    make(4);
    ASSERT_EQ(add({1, neg(2)}), 0);
    ASSERT_EQ(add({1, neg(2)}), 0);
    ASSERT_EQ(add({neg(2), 1}), 0);
    EXPECT_EQ(table->count, 1);
    EXPECT_EQ(table->entries, 2);
    // Literals are stored in ascending order, whatever order they came in: neg(2) is -3 and stands
    // before 1. Sorting is what makes the reordered add above compare equal.
    EXPECT_EQ(clique_literals(table, 0), (std::vector<int32_t>{neg(2), 1}));
    // Other sets are no duplicates: a subset, a superset, another sign.
    ASSERT_EQ(add({1, 2}), 0);
    ASSERT_EQ(add({1, neg(2), 3}), 0);
    ASSERT_EQ(add({neg(1), neg(2)}), 0);
    ASSERT_EQ(add({3, 1, neg(2)}), 0);  // the superset again
    EXPECT_EQ(table->count, 4);
    // The four cliques hold 2 + 2 + 3 + 2 literals. Column 1 is positive in three of them and
    // complemented in one; column 2 is the other way round.
    EXPECT_EQ(table->entries, 9);
    int32_t p = 0, q = 0;
    clique_table_literal_counts(table, 1, &p, &q);
    EXPECT_EQ(p, 3);
    EXPECT_EQ(q, 1);
    clique_table_literal_counts(table, 2, &p, &q);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(q, 3);
    // A clique of one literal or none adds nothing.
    ASSERT_EQ(add({3}), 0);
    ASSERT_EQ(add({}), 0);
    EXPECT_EQ(table->count, 4);
}

TEST_F(MipCliqueTable, GrowthKeepsEveryCliqueAndItsLists) {
    // Capacity 0 makes the table grow from nothing while 273 pairs, 546 entries, are added, so
    // arrays and lists have to survive every reallocation.
    make(40, 0);
    std::vector<std::vector<int32_t>> added;
    for (int32_t a = 0; a < 40; a++)
        for (int32_t b = a + 1; b < 40; b += 3) {
            // The parity of a + b picks the sign of the second literal, so both kinds of list fill
            // up: (0, 1) gives {0, neg(1)} and (0, 4) gives {0, 4}. No two pairs of columns
            // repeat, so none is dropped as a duplicate.
            std::vector<int32_t> c = {a, (a + b) % 2 == 0 ? b : neg(b)};
            ASSERT_EQ(add(c), 0);
            std::sort(c.begin(), c.end());
            added.push_back(c);
        }
    ASSERT_EQ(table->count, static_cast<int32_t>(added.size()));
    EXPECT_EQ(all_cliques(table), added);
    // Each literal's list holds exactly its cliques, newest first.
    for (int32_t j = 0; j < 40; j++)
        for (int side = 0; side < 2; side++) {
            const int32_t l = side == 0 ? j : neg(j);
            std::vector<int32_t> expected;
            // Counting down builds the expected list in the order of the linked list, where the
            // latest clique stands at the head.
            for (int32_t k = table->count - 1; k >= 0; k--) {
                const auto c = clique_literals(table, k);
                if (std::find(c.begin(), c.end(), l) != c.end()) expected.push_back(k);
            }
            std::vector<int32_t> listed;
            // Each column has two list heads, one per literal. An entry leads to its clique
            // through entry_clique and to the next entry of the same literal through entry_next; a
            // negative index ends the list.
            for (int32_t e = side == 0 ? table->head_pos[j] : table->head_neg[j]; e >= 0;
                 e = table->entry_next[e])
                listed.push_back(table->entry_clique[e]);
            EXPECT_EQ(listed, expected) << l;
            int32_t p = 0, q = 0;
            clique_table_literal_counts(table, j, &p, &q);
            EXPECT_EQ(side == 0 ? p : q, static_cast<int32_t>(expected.size()));
        }
}

TEST_F(MipCliqueTable, ALiteralOutsideTheColumnsIsRefused) {
    make(3);
    // With three columns the valid literals run from -3 to 2, so 3 and neg(3) = -4 both fall just
    // outside. In the first call a valid literal precedes the bad one, and still nothing of the
    // clique may stay in the table.
    EXPECT_NE(add({0, 3}), 0);
    EXPECT_NE(add({neg(3), 1}), 0);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->entries, 0);
}

// A pair whose complements share a stored clique is an equation; with the
// pair test on, the substitution is recorded before the pair is added.
TEST_F(MipCliqueTable, APairBesideItsComplementsRecordsTheSubstitution) {
    // The record reads x1 = factor * x2 + offset. A stored {neg(1), neg(2)} means x1 + x2 >= 1 and
    // the new {1, 2} means x1 + x2 <= 1, so x1 = 1 - x2. A stored {neg(1), 2} means x2 <= x1 and
    // {1, neg(2)} the reverse, so x1 = x2. The complements must share one clique: with {neg(1), 0}
    // and {neg(2), 0} nothing follows.
    struct Case {
        const char *name;
        std::vector<std::vector<int32_t>> stored;
        std::vector<int32_t> pair;
        int check;
        int32_t source;  // of column 1, -1 for none
        double factor, offset;
    } cases[] = {
        {"both positive", {{neg(1), neg(2)}}, {1, 2}, 1, 2, -1.0, 1.0},
        {"both complemented", {{1, 2}}, {neg(1), neg(2)}, 1, 2, -1.0, 1.0},
        {"one complemented", {{neg(1), 2}}, {1, neg(2)}, 1, 2, 1.0, 0.0},
        {"inside a larger clique", {{neg(1), 0, neg(2)}}, {1, 2}, 1, 2, -1.0, 1.0},
        {"without the test", {{neg(1), neg(2)}}, {1, 2}, 0, -1, 0.0, 0.0},
        {"complements apart", {{neg(1), 0}, {neg(2), 0}}, {1, 2}, 1, -1, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(3);
        for (const auto &clique : c.stored) ASSERT_EQ(add(clique), 0);
        ASSERT_EQ(add(c.pair, c.check), 0);
        // The pair is stored even when a substitution was recorded for it, so the count rises by
        // one in every case.
        EXPECT_EQ(table->count, static_cast<int32_t>(c.stored.size()) + 1);
        const MipSubstitutions &s = search()->substitutions;
        if (c.source < 0) {
            // The arrays may still be empty when nothing has been recorded, so emptiness is tested
            // before column 1 is read.
            EXPECT_TRUE(s.substitution_col.empty() || s.substitution_col[1] < 0);
            continue;
        }
        ASSERT_FALSE(s.substitution_col.empty());
        EXPECT_EQ(s.substitution_col[1], c.source);
        EXPECT_EQ(s.substitution_factor[1], c.factor);
        EXPECT_EQ(s.substitution_offset[1], c.offset);
    }
}

// A clique of both literals of one column says nothing about the column.
TEST_F(MipCliqueTable, BothLiteralsOfOneColumnRecordNoSubstitution) {
    make(2);
    ASSERT_EQ(add({0, neg(0)}), 0);
    // The complements of neg(0) and 0 are the same two literals, so the pair test finds them in
    // the stored clique. Taken at face value this would express column 0 through itself.
    ASSERT_EQ(add({neg(0), 0}, 1), 0);
    EXPECT_TRUE(search()->substitutions.substitution_col.empty() ||
                search()->substitutions.substitution_col[0] < 0);
}

// Both literals must match in sign as well as in column: {3, 1} finds nothing although neg(3) and
// 1 share clique 1. The order of the arguments does not matter, and for 0 and 1, which share
// cliques 0 and 2, the newer one is returned.
TEST_F(MipCliqueTable, CommonCliqueIsTheNewestHoldingBoth) {
    make(5);
    ASSERT_EQ(add({0, 1, 2}), 0);    // 0
    ASSERT_EQ(add({1, neg(3)}), 0);  // 1
    ASSERT_EQ(add({0, 1, 4}), 0);    // 2
    ASSERT_EQ(add({2, neg(3)}), 0);  // 3
    struct Case {
        int32_t l1, l2, expected;
    } cases[] = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0}, {2, neg(3), 3}, {neg(3), 1, 1},
                 {0, neg(3), -1}, {3, 1, -1}, {neg(0), 1, -1}, {4, 2, -1}};
    for (const Case &c : cases) {
        // With a rate of 1 the counter must rise even when the lookup fails at once, as for
        // neg(0), whose list is empty.
        WorkCounter work{};
        work.rate = 1.0;
        EXPECT_EQ(clique_table_common_clique(table, c.l1, c.l2, &work), c.expected)
            << c.l1 << " " << c.l2;
        EXPECT_GT(work.work, 0.0);
    }
}

TEST_F(MipCliqueTable, QueryMarksTheCliquesOfEachSideAndClears) {
    // Inside this lambda neg is the flag for searching the complemented list and hides the helper
    // of that name.
    auto in_marked = [&](const std::vector<int32_t> &marks, int32_t j, int pos, int neg,
                         int32_t *sign, int32_t *which) {
        return clique_table_literal_in_marked(table, marks.data(), j, pos, neg, sign, which,
                                              nullptr);
    };
    make(4);
    ASSERT_EQ(add({0, 1}), 0);          // 0
    ASSERT_EQ(add({neg(0), 2}), 0);     // 1
    ASSERT_EQ(add({0, neg(2), 3}), 0);  // 2
    ASSERT_EQ(add({1, 3}), 0);          // 3
    std::vector<int32_t> marks(table->count, 0);
    // Cliques of the positive literal get the mark and those of the complement its negative:
    // column 0 is positive in cliques 0 and 2 and complemented in 1, and clique 3 is left alone.
    // The same call with mark 0 undoes it.
    clique_table_query(table, 0, 5, 1, 1, marks.data(), nullptr);
    EXPECT_EQ(marks, (std::vector<int32_t>{5, -5, 5, 0}));
    clique_table_query(table, 0, 0, 1, 1, marks.data(), nullptr);
    EXPECT_EQ(marks, (std::vector<int32_t>{0, 0, 0, 0}));
    // With the positive flag off, only the list of neg(0) is walked, so cliques 0 and 2 keep their
    // zeros.
    clique_table_query(table, 0, 7, 0, 1, marks.data(), nullptr);
    EXPECT_EQ(marks, (std::vector<int32_t>{0, -7, 0, 0}));

    // Which literal of column 2 lies in a marked clique: only its positive
    // literal (clique 1, marked -7).
    int32_t sign = 0, which = 0;
    // On a hit, sign is 1 for a negative mark and 0 for a positive one, and which is 0 for the
    // positive literal and 1 for the complement. Here literal 2 lies in clique 1, marked -7, hence
    // 1 and 0.
    EXPECT_EQ(in_marked(marks, 2, 1, 1, &sign, &which), 1);
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(which, 0);
    // Searching only the complemented list finds clique 2, which is unmarked. A miss returns 0 and
    // sets both outputs to -1, so values of an earlier hit do not linger.
    EXPECT_EQ(in_marked(marks, 2, 0, 1, &sign, &which), 0);
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(which, -1);
    EXPECT_EQ(in_marked(marks, 3, 1, 1, &sign, &which), 0);
    // The positive list is tried first, then the complemented one.
    clique_table_query(table, 0, 0, 1, 1, marks.data(), nullptr);
    clique_table_query(table, 0, 4, 1, 0, marks.data(), nullptr);  // cliques 0 and 2
    // Clique 1, the only one with literal 2, is unmarked now, so the search goes on to neg(2) in
    // clique 2, marked 4. The positive mark gives sign 0 and the complemented literal gives which
    // 1.
    EXPECT_EQ(in_marked(marks, 2, 1, 1, &sign, &which), 1);
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(which, 1);
}

// The mark encodes both sides: 1 and 2 for a positive or complemented neighbour of literal 0, 3
// and 4 for the same beside neg(0). Column 1 occurs on both sides; with both flags set it keeps 1,
// since the positive side is walked first and a marked column is not marked again. Column 0 itself
// is never listed.
TEST_F(MipCliqueTable, NeighboursCarryTheSideOfBothLiterals) {
    make(6);
    ASSERT_EQ(add({0, 1, neg(2)}), 0);
    ASSERT_EQ(add({neg(0), 3}), 0);
    ASSERT_EQ(add({neg(0), neg(4), 1}), 0);
    struct Case {
        int pos, neg;
        std::vector<int32_t> marks;  // per column, after the call
    } cases[] = {{1, 0, {0, 1, 2, 0, 0, 0}},
                 {0, 1, {0, 3, 0, 3, 4, 0}},
                 {1, 1, {0, 1, 2, 3, 4, 0}}};
    for (const Case &c : cases) {
        std::vector<int32_t> cols(6, -1), colmark(6, 0);
        int32_t n = 0;
        clique_table_neighbours(table, 0, c.pos, c.neg, &n, cols.data(), colmark.data(), nullptr);
        EXPECT_EQ(colmark, c.marks);
        std::vector<int32_t> listed(cols.begin(), cols.begin() + n), expected;
        for (int32_t j = 0; j < 6; j++)
            if (c.marks[j] != 0) expected.push_back(j);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected);
    }
    // Columns already marked are left out; the list continues at n.
    std::vector<int32_t> cols(6, -1), colmark(6, 0);
    // A nonzero mark of any value counts as visited, so column 1 keeps its 9 and is not appended.
    // Starting from n = 1, the columns 2, 3 and 4 are added behind the existing entry, which gives
    // n = 4.
    colmark[1] = 9;
    int32_t n = 1;
    cols[0] = 5;
    clique_table_neighbours(table, 0, 1, 1, &n, cols.data(), colmark.data(), nullptr);
    EXPECT_EQ(colmark, (std::vector<int32_t>{0, 9, 2, 3, 4, 0}));
    // The caller's n is a running length, so several calls can collect into one list as long as
    // the marks are kept between them.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(cols[0], 5);
}

TEST_F(MipCliqueTable, TheSearchLevelEntryFillsTheSearchTable) {
    make(3);
    const int32_t lits[] = {0, neg(1)};
    // Without a table the call succeeds and does nothing, so callers need not ask first whether
    // cliques are being kept.
    EXPECT_EQ(add_clique(search(), 2, lits), 0);  // no table on the search yet
    EXPECT_EQ(table->count, 0);
    search()->parts.cliques[0] = table;
    EXPECT_EQ(add_clique(search(), 2, lits), 0);
    // The search only borrowed the table. The fixture frees it before the base class tears down,
    // and a pointer left here would then refer to freed memory.
    search()->parts.cliques[0] = nullptr;
    EXPECT_EQ(table->count, 1);
}

// Rows over given columns, for the extraction.
class MipCliqueExtraction : public MipCliqueTable {
  protected:
    // The row is read as sum of vals[k] * x[cols[k]] <= rhs. It is passed straight to the
    // extraction, so the caller is responsible for the order of the entries.
    int extract(const std::vector<int32_t> &cols, const std::vector<double> &vals, double rhs,
                int check_pair = 0) {
        return clique_table_extract_from_row(table, search(), static_cast<int32_t>(cols.size()),
                                             cols.data(), vals.data(), rhs, check_pair, nullptr);
    }
    // The model gets bounds and types but no rows, since the extraction takes the row from its
    // arguments and only the columns from the search.
    void columns(const std::vector<double> &lb, const std::vector<double> &ub,
                 const std::string &types) {
        build(std::vector<double>(lb.size(), 0.0), lb, ub, types, {});
        make_table();
    }
};

// Two literals conflict when their coefficients together exceed the right side. 4 + 3 = 7 > 6, and
// the larger pairs exceed it too, so the first three form a clique. Column 3 stays out: even 5 + 1
// = 6 only reaches the limit.
TEST_F(MipCliqueExtraction, TheKnapsackExampleGivesOneCliqueOfThree) {
    columns({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB");
    ASSERT_EQ(extract({0, 1, 2, 3}, {5, 4, 3, 1}, 6), 0);
    EXPECT_EQ(all_cliques(table), (std::vector<std::vector<int32_t>>{{0, 1, 2}}));
}

// Each entry is measured against the slack, the right side minus the least activity of the row. A
// positive entry uses up slack when its binary is 1, a negative one when it is 0, so the latter
// enters the clique as a complement. For -1, -1, -1 and -2 the least activity is -3 and the slack
// 1; two binaries at zero use 2.
TEST_F(MipCliqueExtraction, RowsGiveTheExpectedCliques) {
    // A continuous column in [2, 4] takes 2 from 7 and leaves 5 < 3 + 3. A binary fixed at 1 takes
    // 5 from 9 and leaves 4. After the base clique, a later entry may replace its last member:
    // with 10, 6, 5, 5 and 10, 6 + 5 = 11 gives {0, 1, 2} and then {0, 1, 3}, but 5 + 5 = 10 joins
    // nothing. Entries rising in size, or a non-binary among or behind the binaries, give no
    // clique.
    struct Case {
        const char *name;
        std::vector<double> lb, ub;
        std::string types;
        std::vector<int32_t> cols;
        std::vector<double> vals;
        double rhs;
        std::vector<std::vector<int32_t>> expected;
    } cases[] = {
        {"set packing", {0, 0, 0}, {1, 1, 1}, "BBB", {0, 1, 2}, {1, 1, 1}, 1, {{0, 1, 2}}},
        {"negative entries conflict at zero", {0, 0, 0}, {1, 1, 1}, "BBB", {0, 1, 2},
         {-1, -1, -1}, -2, {{neg(2), neg(1), neg(0)}}},
        {"mixed signs", {0, 0}, {1, 1}, "BB", {0, 1}, {3, -3}, -1, {{neg(1), 0}}},
        {"no conflict", {0, 0, 0}, {1, 1, 1}, "BBB", {0, 1, 2}, {1, 1, 1}, 2, {}},
        {"continuous entry before last", {0, 0, 0}, {1, 1, 1}, "BCB", {0, 1, 2}, {5, 5, 5}, 1, {}},
        {"continuous part takes slack", {2, 0, 0}, {4, 1, 1}, "CBB", {0, 1, 2}, {1, 3, 3}, 7,
         {{1, 2}}},
        {"unbounded continuous part", {-1e30, 0, 0}, {0, 1, 1}, "CBB", {0, 1, 2}, {1, 3, 3}, 1, {}},
        {"a fixed binary leaves the base", {0, 0, 0, 1}, {1, 1, 1, 1}, "BBBB", {3, 0, 1, 2},
         {5, 5, 5, 5}, 9, {{0, 1, 2}}},
        {"short span extended", {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB", {0, 1, 2, 3, 4},
         {6, 5, 1, 1, 1}, 6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {"span of three", {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {0, 1, 2, 3}, {10, 6, 5, 1}, 10,
         {{0, 1, 2}}},
        {"span of three extended", {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {0, 1, 2, 3},
         {10, 6, 5, 5}, 10, {{0, 1, 2}, {0, 1, 3}}},
        {"out of order", {0, 0, 0}, {1, 1, 1}, "BBB", {0, 1, 2}, {1, 2, 3}, 3, {}},
        {"continuous last entry", {0, 0, 0}, {1, 1, 1}, "BBC", {0, 1, 2}, {5, 5, 1}, 1, {}},
        {"integer in [0, 1] is no binary", {0, 0, 0}, {1, 1, 1}, "BIB", {0, 1, 2}, {5, 5, 5}, 1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        columns(c.lb, c.ub, c.types);
        ASSERT_EQ(extract(c.cols, c.vals, c.rhs), 0);
        auto got = all_cliques(table);
        auto expected = c.expected;
        // Expected cliques are written in the order of the row, while the table stores sorted
        // literals. The lists of cliques are sorted as well, so the order in which they are found
        // does not matter.
        for (auto &e : expected) std::sort(e.begin(), e.end());
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

TEST_F(MipCliqueExtraction, AFullTableTakesNothingFromRows) {
    columns({0, 0, 0}, {1, 1, 1}, "BBB");
    // A limit of 0 puts even an empty table in fill state 2. The row is a plain set packing row
    // that would otherwise give one clique.
    table->entry_limit = 0;
    ASSERT_EQ(extract({0, 1, 2}, {1, 1, 1}, 1), 0);
    EXPECT_EQ(table->count, 0);
}

// A box of columns with types and bounds, enumerated: binaries over {0, 1},
// integers over their values, continuous columns over their bounds and
// midpoint (enough for one linear row, whose extreme points use bounds).
struct Box {
    std::vector<double> lb, ub;
    std::string types;
};

// Columns are fixed one after the other in x, which must already have one slot per column. The
// visitor sees the shared vector and must not keep a reference to it. It is taken by non-const
// reference, so a lambda has to be named before it is passed.
template <typename Visit>
void enumerate(const Box &box, std::vector<double> &x, size_t j, Visit &visit) {
    if (j == box.lb.size()) {
        visit(x);
        return;
    }
    // A column with equal bounds still yields a value, so fixed columns take part in every point.
    // The small tolerance keeps the upper bound from being lost to rounding.
    std::vector<double> values;
    if (box.types[j] == 'C')
        values = {box.lb[j], box.ub[j], 0.5 * (box.lb[j] + box.ub[j])};
    else
        for (double v = box.lb[j]; v <= box.ub[j] + 1e-9; v += 1.0) values.push_back(v);
    for (double v : values) {
        x[j] = v;
        enumerate(box, x, j + 1, visit);
    }
}

// Comparing with 0.5 avoids testing doubles for equality; the columns in cliques are binary and
// are enumerated at 0 or 1.
bool literal_true(int32_t l, const std::vector<double> &x) {
    return l >= 0 ? x[l] > 0.5 : x[~l] < 0.5;
}

// How many cliques of the table more than one true literal has at x.
int violated_cliques(const CliqueTable *t, const std::vector<double> &x) {
    int violated = 0;
    for (int32_t k = 0; k < t->count; k++) {
        int on = 0;
        for (int32_t e = t->begin[k]; e < t->begin[k + 1]; e++)
            on += literal_true(t->literal[e], x);
        // A clique allows at most one true literal, so none or one is fine and the comparison adds
        // 1 only for a violated clique.
        violated += on > 1;
    }
    return violated;
}

// Random rows in the order the search keeps them: every clique read off a
// row holds at every point of the box that satisfies the row.
TEST_F(MipCliqueExtraction, EveryCliqueOfARandomRowHoldsAtItsFeasiblePoints) {
    std::mt19937 rng(20261231);
    int with_cliques = 0;
    for (int trial = 0; trial < 300; trial++) {
        // Two to six binaries and at most two other columns keep the enumeration small: no more
        // than 3 * 3 * 64 points per trial.
        const int nb = 2 + static_cast<int>(rng() % 5);
        const int ng = static_cast<int>(rng() % 3);
        Box box;
        for (int j = 0; j < ng; j++) {
            const bool integral = rng() % 2 == 0;
            const double l = static_cast<double>(static_cast<int>(rng() % 5) - 2);
            box.lb.push_back(l);
            box.ub.push_back(l + static_cast<double>(rng() % 3));
            box.types.push_back(integral ? 'I' : 'C');
        }
        for (int j = 0; j < nb; j++) {
            // About one binary in eight is fixed at 1 and one in eight at 0, so fixed columns
            // often have to be folded into the slack.
            const int fixed = static_cast<int>(rng() % 8);
            box.lb.push_back(fixed == 0 ? 1.0 : 0.0);
            box.ub.push_back(fixed == 1 ? 0.0 : 1.0);
            box.types.push_back('B');
        }
        const int n = ng + nb;
        std::vector<int32_t> cols(n);
        std::vector<double> vals(n);
        for (int k = 0; k < n; k++) {
            cols[k] = k;
            vals[k] = static_cast<double>(static_cast<int>(rng() % 13) - 6);
            if (vals[k] == 0.0) vals[k] = 1.0;
        }
        // Binary entries by decreasing |a|.
        std::vector<int32_t> order(nb);
        // The other columns stay in front and only the binaries are sorted. In any other order the
        // extraction may stop early, as the "out of order" case shows, and the test would check
        // little.
        for (int k = 0; k < nb; k++) order[k] = ng + k;
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return std::fabs(vals[a]) > std::fabs(vals[b]); });
        std::vector<double> sorted_vals(vals.begin(), vals.begin() + ng);
        std::vector<int32_t> sorted_cols(cols.begin(), cols.begin() + ng);
        for (int32_t k : order) {
            sorted_cols.push_back(cols[k]);
            sorted_vals.push_back(vals[k]);
        }
        // The least activity takes the lower bound for a positive coefficient and the upper bound
        // for a negative one.
        double minact = 0.0;
        for (int k = 0; k < n; k++)
            minact += sorted_vals[k] > 0 ? sorted_vals[k] * box.lb[sorted_cols[k]]
                                         : sorted_vals[k] * box.ub[sorted_cols[k]];
        // The slack runs from 0 to 11. Being nonnegative, it leaves at least the point of least
        // activity feasible; being below 6 + 6, it lets the largest coefficients conflict.
        const double rhs = minact + static_cast<double>(rng() % 12);

        columns(box.lb, box.ub, box.types);
        // The pair test argument varies over -1, 0 and 1; the cliques have to hold for each of
        // them.
        ASSERT_EQ(extract(sorted_cols, sorted_vals, rhs, static_cast<int>(rng() % 3) - 1), 0);
        with_cliques += table->count > 0;
        std::vector<double> x(n, 0.0);
        int failures = 0;
        auto visit = [&](const std::vector<double> &point) {
            double act = 0.0;
            for (int k = 0; k < n; k++) act += sorted_vals[k] * point[sorted_cols[k]];
            // Only points that satisfy the row count, since a clique may well be broken elsewhere.
            // The tolerance accepts points lying exactly on the row.
            if (act <= rhs + 1e-9) failures += violated_cliques(table, point);
        };
        enumerate(box, x, 0, visit);
        EXPECT_EQ(failures, 0) << "trial " << trial;
        if (failures != 0) break;
    }
    // Without a single clique in 300 trials the checks above would pass without having tested
    // anything.
    EXPECT_GT(with_cliques, 0);
}

// The rows of a model as the search reads them ('<', '>' and '=' rows;
// the row-wise copy ordered with the binaries last): every clique holds at
// every point of the box that satisfies the model's rows.
TEST_F(MipCliqueExtraction, EveryCliqueOfAModelHoldsAtItsFeasiblePoints) {
    std::mt19937 rng(7);
    const char senses[] = {'<', '>', '='};
    int with_cliques = 0;
    for (int trial = 0; trial < 120; trial++) {
        const int n = 3 + static_cast<int>(rng() % 4);
        Box box;
        for (int j = 0; j < n; j++) {
            // Only the first column can be a general integer, in [-1, 2], so every model has at
            // least two binaries.
            const bool binary = j > 0 || rng() % 2 == 0;
            box.lb.push_back(binary ? 0.0 : -1.0);
            box.ub.push_back(binary ? 1.0 : 2.0);
            box.types.push_back(binary ? 'B' : 'I');
        }
        std::vector<TestRow> rows;
        const int m = 1 + static_cast<int>(rng() % 2);
        for (int r = 0; r < m; r++) {
            TestRow row;
            for (int j = 0; j < n; j++) {
                if (rng() % 4 == 0) continue;
                row.ind.push_back(j);
                const double v = static_cast<double>(static_cast<int>(rng() % 11) - 5);
                row.val.push_back(v == 0.0 ? 2.0 : v);
            }
            row.sense = senses[rng() % 3];
            row.rhs = static_cast<double>(static_cast<int>(rng() % 9) - 3);
            rows.push_back(row);
        }
        build(std::vector<double>(n, 0.0), box.lb, box.ub, box.types, rows);
        // The row-wise copy has to exist before its entries can be ordered, and the extraction
        // below reads the ordered rows. Both steps follow each build, since the rows are new.
        ASSERT_EQ(build_row_matrix(model), 0);
        ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
        make_table();
        ASSERT_EQ(clique_table_extract_from_rows(table, search(), nullptr), 0);
        with_cliques += table->count > 0;
        std::vector<double> x(n, 0.0);
        int failures = 0;
        auto visit = [&](const std::vector<double> &point) {
            for (const TestRow &row : rows) {
                double act = 0.0;
                for (size_t k = 0; k < row.ind.size(); k++) act += row.val[k] * point[row.ind[k]];
                // An equation is tested against both sides, because it is neither '>' nor '<'. One
                // broken row is enough to skip the point, since a clique only has to hold where
                // all rows do.
                if ((row.sense != '>' && act > row.rhs + 1e-9) ||
                    (row.sense != '<' && act < row.rhs - 1e-9))
                    return;
            }
            failures += violated_cliques(table, point);
        };
        enumerate(box, x, 0, visit);
        EXPECT_EQ(failures, 0) << "trial " << trial;
        if (failures != 0) break;
    }
    EXPECT_GT(with_cliques, 0);
}

// A '>' row gives the cliques of its negation.
TEST_F(MipCliqueExtraction, AGreaterRowOfAModelGivesTheCliquesOfItsNegation) {
    // Multiplying -x0 - x1 - x2 >= -1 by -1 gives x0 + x1 + x2 <= 1, a set packing row, so the
    // clique holds the positive literals and not their complements.
    build({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, "BBB", {{{0, 1, 2}, {-1, -1, -1}, '>', -1}});
    ASSERT_EQ(build_row_matrix(model), 0);
    ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
    make_table();
    ASSERT_EQ(clique_table_extract_from_rows(table, search(), nullptr), 0);
    EXPECT_EQ(all_cliques(table), (std::vector<std::vector<int32_t>>{{0, 1, 2}}));
}

// Allocation failures: a failed creation leaves nothing behind, and a
// failed add leaves the table as it was, so that the next add works.
class MipCliqueTableMemory : public StartedCountedEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedCountedEnvTest::SetUp());
        std::vector<double> zero(kColumns, 0.0), one(kColumns, 1.0);
        std::vector<char> types(kColumns, 'B');
        ASSERT_EQ(KSMnewmodel(env, &model, "cliques", kColumns, zero.data(), zero.data(),
                              one.data(), types.data(), nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(mip_search_new(model->env, &search), 0);
        search->header.model = model;
        search->settings.cuts.clique_cuts = 1;
    }
    // Failure injection is switched off first so that nothing during the teardown can hit it. The
    // search is freed through model->env and so has to go before the model.
    void TearDown() override {
        blocks.fail_after = -1;
        mip_free_search(model->env, &search);
        KSMfreemodel(model);
        CountedEnvTest::TearDown();
    }
    // Sixty columns give 1770 pairs, enough for the table to grow many times from capacity 0.
    static constexpr int kColumns = 60;
    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
};

TEST_F(MipCliqueTableMemory, AFailedCreationLeavesNothingBehind) {
    const int before = live_blocks();
    bool succeeded = false;
    // Raising k moves the failure from one allocation of the creation to the next until none is
    // hit and the creation succeeds, which ends the loop.
    for (int k = 0; k < 50 && !succeeded; k++) {
        CliqueTable *table = nullptr;
        blocks.fail_after = k;
        const int rc = clique_table_create(&table, search, 8, 100);
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        succeeded = rc == 0;
        // On failure the pointer must stay null, and the live block count has to return to its
        // starting value, so blocks obtained before the failing one are released too.
        EXPECT_EQ(table != nullptr, succeeded);
        clique_table_free(model->env, &table);
        EXPECT_EQ(live_blocks(), before) << k;
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(MipCliqueTableMemory, AFailedAddLeavesTheTableAsItWas) {
    CliqueTable *table = nullptr;
    ASSERT_EQ(clique_table_create(&table, search, 0, 100000), 0);
    std::vector<std::vector<int32_t>> added;
    int failures = 0;
    for (int32_t a = 0; a < kColumns; a++)
        for (int32_t b = a + 1; b < kColumns; b++) {
            std::vector<int32_t> c = {(a + b) % 3 == 0 ? neg(a) : a, b};
            // Each pair is tried with the failure at successive allocations. An add that fits the
            // present capacity succeeds at once and leaves the loop; one that has to grow fails
            // until the limit lies beyond its allocations.
            for (int fail : {0, 1, 2}) {
                const int32_t count = table->count, entries = table->entries;
                blocks.fail_after = fail;
                const int rc = add_clique(model->env, table, search, 2, c.data(), 0);
                blocks.fail_after = -1;
                ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
                if (rc == 0) break;
                failures++;
                EXPECT_EQ(table->count, count);
                EXPECT_EQ(table->entries, entries);
            }
            // When all three tries failed, the pair is still missing and is added without
            // injection. Every pair is new, so the table must hold exactly one clique more than
            // the list before the next pair starts.
            if (table->count < static_cast<int32_t>(added.size()) + 1) {
                ASSERT_EQ(add_clique(model->env, table, search, 2, c.data(), 0), 0);
            }
            std::sort(c.begin(), c.end());
            added.push_back(c);
        }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(all_cliques(table), added);
    // The duplicate index still knows every clique.
    const int32_t count = table->count;
    // Adding everything again must change nothing: a clique missing from the index after a failed
    // growth would be stored a second time and raise the count.
    for (auto c : added) ASSERT_EQ(add_clique(model->env, table, search, 2, c.data(), 0), 0);
    EXPECT_EQ(table->count, count);
    // The lists and the counters are kept separately, so walking both lists of a column shows
    // whether a failed add left an entry linked or counted on one side only.
    for (int32_t j = 0; j < kColumns; j++) {
        int32_t p = 0, q = 0, listed = 0;
        clique_table_literal_counts(table, j, &p, &q);
        for (int32_t e = table->head_pos[j]; e >= 0; e = table->entry_next[e]) listed++;
        for (int32_t e = table->head_neg[j]; e >= 0; e = table->entry_next[e]) listed++;
        EXPECT_EQ(listed, p + q) << j;
    }
    clique_table_free(model->env, &table);
}

}  // namespace
