// The level records and partition moves of the automorphism search on
// small hand-made partitions: individualising a pair, trying the next
// candidate, undoing through the position marks, and the saved cell
// identifiers of a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "counted_env.h"
#include "mip/symmetry/symmetry_refinement.h"
#include "mip/symmetry/symmetry_search_state.h"

namespace {

// Exercises the bookkeeping a backtracking search needs: one memory block per level, paired left
// and right partitions, and the way back after a failed branch. The partition tests call the
// routines directly on plain vectors, where an order maps positions to elements and a cell array
// maps elements to cell identifiers. Splitting a pair or swapping a candidate records touched
// positions in a flag word and a list, and clearing the marks uses that list to put the saved
// order back. Cell identifiers are saved and restored separately, through index lists. The two
// level tests also need the fixture's block counter to return to zero.
class SymmetrySearchState : public CountedEnvTest {};

TEST_F(SymmetrySearchState, LevelBlockIsCarvedInOrder) {
    struct Case {
        int32_t a, b, c;
    };
    // Three of the four cases leave two of the sizes at zero, so empty arrays are tried at
    // different places in the block.
    for (const Case &k : {Case{3, 2, 1}, Case{1, 0, 0}, Case{0, 1, 0}, Case{0, 0, 2}}) {
        SCOPED_TRACE(::testing::Message() << k.a << " " << k.b << " " << k.c);
        SymmLevel *level = symm_level_alloc(env, k.a, k.b, k.c);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->candidate_count, k.a);
        EXPECT_EQ(level->saved_cols, k.b);
        EXPECT_EQ(level->saved_rows, k.c);
        // The list follows the block layout, not a left half and a right half: both candidate
        // arrays come first, then the left columns and rows, then the right ones.
        const std::pair<int32_t *, int32_t> arrays[] = {
            {level->left_candidates, k.a}, {level->right_candidates, k.a},
            {level->left_cols, k.b},       {level->left_col_cells, k.b},
            {level->left_rows, k.c},       {level->left_row_cells, k.c},
            {level->right_cols, k.b},      {level->right_col_cells, k.b},
            {level->right_rows, k.c},      {level->right_row_cells, k.c}};
        int32_t *at = level->left_candidates;
        ASSERT_NE(at, nullptr);
        int32_t value = 0;
        // Each array must start where the previous one ended. A zero length array therefore shares
        // its address with the next one. With sizes 3, 2, 1 the offsets are 0, 3, 6, 8, 10, 11,
        // 12, 14, 16 and 17, and the end is 18.
        for (const auto &[array, length] : arrays) {
            EXPECT_EQ(array, at);
            for (int32_t i = 0; i < length; i++) array[i] = value++;
            at += length;
        }
        EXPECT_EQ(at - level->left_candidates, 2 * k.a + 4 * k.b + 4 * k.c);
        symm_level_free(env, level);
        EXPECT_EQ(live_blocks(), 0);
    }
    // No arrays: no block.
    SymmLevel *empty = symm_level_alloc(env, 0, 0, 0);
    // With all sizes zero the level itself still exists, but its array pointers are null, so null
    // here does not mean failure.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->left_candidates, nullptr);
    EXPECT_EQ(empty->right_row_cells, nullptr);
    symm_level_free(env, empty);
    symm_level_free(env, nullptr);
    // A negative size is refused with a null level, and the count below shows that nothing stays
    // allocated.
    EXPECT_EQ(symm_level_alloc(env, -1, 0, 0), nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetrySearchState, LevelAllocationFailuresLeaveNothing) {
    // Failing at 0 and then at 1 covers two allocation points. In the second round an earlier
    // allocation has succeeded and must be given back before null is returned.
    for (int fail = 0; fail < 2; fail++) {
        SCOPED_TRACE(fail);
        blocks.fail_after = fail;
        blocks.fail_once = true;
        SymmLevel *level = symm_level_alloc(env, 2, 3, 4);
        blocks.fail_after = -1;
        EXPECT_EQ(level, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
}

// Two copies of the partition {0 1 2 3} {4 5} over six elements, one
// flag word per position.
struct Pair {
    // Orders are indexed by position and cells by element. An identifier is the first position of
    // its cell, so {4 5} has identifier 4.
    std::vector<int32_t> left_order = {0, 1, 2, 3, 4, 5}, left_cell = {0, 0, 0, 0, 4, 4};
    std::vector<int32_t> right_order = {3, 2, 1, 0, 5, 4}, right_cell = {0, 0, 0, 0, 4, 4};
    // Both sides share one set of flags and one list, so a position changed on either side is
    // recorded once. The list has room for all six positions, and -1 fills unused entries.
    std::vector<int32_t> flags = std::vector<int32_t>(6, 0), marked = std::vector<int32_t>(6, -1);
    int32_t marked_count = 0;

    std::vector<int32_t> marked_positions() const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < 6; i++)
            if ((flags[i] & SYMM_POSITION_CHANGED) != 0) out.push_back(i);
        return out;
    }
    void individualize(int32_t x, int32_t y) {
        const SymmPartitionPair pair{6,
                                     left_cell.data(),
                                     right_cell.data(),
                                     left_order.data(),
                                     right_order.data(),
                                     flags.data(),
                                     &marked_count,
                                     marked.data()};
        symm_individualize_pair(&pair, x, y, nullptr);
    }
};

TEST_F(SymmetrySearchState, IndividualizingAPairMakesBothSingletonsAtTheEndOfTheCell) {
    Pair s;
    s.individualize(1, 0);
    // x = 1 goes to position 3 of the left order, y = 0 to position 3 of
    // the right one; the other elements keep identifier 0.
    EXPECT_EQ(s.left_order, (std::vector<int32_t>{0, 3, 2, 1, 4, 5}));
    // Element 1 swapped places with element 3, so positions 1 and 3 changed. The new singleton
    // takes its own position, 3, as identifier. On the right, element 0 already stood at position
    // 3 and just its identifier changes.
    EXPECT_EQ(s.left_cell, (std::vector<int32_t>{0, 3, 0, 0, 4, 4}));
    EXPECT_EQ(s.right_order, (std::vector<int32_t>{3, 2, 1, 0, 5, 4}));
    EXPECT_EQ(s.right_cell, (std::vector<int32_t>{3, 0, 0, 0, 4, 4}));
    EXPECT_EQ(s.marked_positions(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(s.marked_count, 2);

    // The last element of a cell on both sides: nothing moves, one mark.
    Pair last;
    last.individualize(5, 4);
    EXPECT_EQ(last.left_order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(last.left_cell, (std::vector<int32_t>{0, 0, 0, 0, 4, 5}));
    EXPECT_EQ(last.right_cell, (std::vector<int32_t>{0, 0, 0, 0, 5, 4}));
    // Position 5 is marked although no element moved, because the cell structure changed there.
    EXPECT_EQ(last.marked_positions(), std::vector<int32_t>{5});
    EXPECT_EQ(last.marked_count, 1);
    EXPECT_EQ(last.marked[0], 5);
}

TEST_F(SymmetrySearchState, NextCandidateTakesTheSingletonPlaceAndUndoRestoresTheOrder) {
    Pair s;
    // Taken before the split, since this is the order the undo must return to.
    const std::vector<int32_t> saved = s.right_order;
    s.individualize(3, 0);
    // The right side tries its candidates 0, 2, 1 in turn at position 3.
    const std::vector<int32_t> candidates = {0, 2, 1};
    // Starts at -2, which is neither an element nor the -1 that reports the end of the list, so a
    // call that fails to write it is noticed.
    int32_t next = -2;
    // The first argument is the element now in the singleton place, not an index: passing 0 gives
    // 2, passing 2 gives 1, and passing 1 gives -1.
    symm_swap_into_cell(0, 3, candidates.data(), s.right_order.data(), s.right_cell.data(),
                        s.flags.data(), &s.marked_count, s.marked.data(), &next);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(s.right_order[3], 2);
    EXPECT_EQ(s.right_cell[2], 3);
    EXPECT_EQ(s.right_cell[0], 0);
    // The replaced element 0 must rejoin the cell with identifier 0, together with the untried
    // ones.
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(s.right_cell[s.right_order[i]], 0) << i;
    symm_swap_into_cell(2, 3, candidates.data(), s.right_order.data(), s.right_cell.data(),
                        s.flags.data(), &s.marked_count, s.marked.data(), &next);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(s.right_order[3], 1);
    EXPECT_EQ(s.right_cell[1], 3);
    EXPECT_EQ(s.right_cell[2], 0);
    // The last candidate has no successor: nothing changes.
    const std::vector<int32_t> before = s.right_order;
    symm_swap_into_cell(1, 3, candidates.data(), s.right_order.data(), s.right_cell.data(),
                        s.flags.data(), &s.marked_count, s.marked.data(), &next);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(s.right_order, before);
    // Every position listed once; the undo puts the order back and clears
    // every mark.
    std::vector<int32_t> listed(s.marked.begin(), s.marked.begin() + s.marked_count);
    // Marks are listed in the order they were made, so they are sorted before comparison. The
    // expected list has no repeats, so a position listed twice would fail here.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, s.marked_positions());
    // The cell array is not passed, so this undo covers the order and the marks but not the
    // identifiers.
    symm_clear_cell_marks(6, s.flags.data(), &s.marked_count, s.marked.data(),
                          s.right_order.data(), saved.data(), nullptr);
    EXPECT_EQ(s.right_order, saved);
    EXPECT_EQ(s.marked_count, 0);
    EXPECT_TRUE(s.marked_positions().empty());
}

TEST_F(SymmetrySearchState, ClearMarksCopiesTheWholeOrderFromAQuarterMarked) {
    // Position 7 differs from the saved order without a mark: only a whole
    // copy puts it back.
    const std::vector<int32_t> saved = {0, 1, 2, 3, 4, 5, 6, 7};
    // Of eight positions, one mark is below a quarter and two are exactly a quarter, which already
    // selects the whole copy.
    for (int32_t marks : {1, 2}) {
        SCOPED_TRACE(marks);
        std::vector<int32_t> order = {9, 9, 2, 3, 4, 5, 6, 9};
        std::vector<int32_t> flags(8, SYMM_RECORDED);
        std::vector<int32_t> marked = {0, 1};
        for (int32_t k = 0; k < marks; k++) flags[marked[k]] |= SYMM_POSITION_CHANGED;
        int32_t count = marks;
        symm_clear_cell_marks(8, flags.data(), &count, marked.data(), order.data(),
                              saved.data(), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(order[0], 0);
        // With one mark, position 7 keeps its 9, which proves that the short path visits listed
        // positions alone.
        EXPECT_EQ(order[7], marks == 2 ? 7 : 9);
        for (int32_t f : flags) EXPECT_EQ(f, SYMM_RECORDED);  // other bits stay
    }
}

TEST_F(SymmetrySearchState, CopyAndRestoreOfCellIdentifiers) {
    std::vector<int32_t> a(5, 0), b(5, 0), c(5, 0), d(5, 0);
    const std::vector<int32_t> full = {10, 11, 12, 13, 14};
    const std::vector<int32_t> ia = {1, 3}, ib = {4}, ic = {0}, id = {2, 0};
    // Each entry holds a count, an index list, a target and a source. The same index is used on
    // both sides: indices 1 and 3 copy 11 and 13 into those places. The last entry has count 0, so
    // its two indices are ignored.
    const SymmCellCopy copies[4] = {{2, ia.data(), a.data(), full.data()},
                                    {1, ib.data(), b.data(), full.data()},
                                    {1, ic.data(), c.data(), full.data()},
                                    {0, id.data(), d.data(), full.data()}};
    symm_copy_cell_state(copies, nullptr);
    EXPECT_EQ(a, (std::vector<int32_t>{0, 11, 0, 13, 0}));
    EXPECT_EQ(b, (std::vector<int32_t>{0, 0, 0, 0, 14}));
    EXPECT_EQ(c, (std::vector<int32_t>{10, 0, 0, 0, 0}));
    EXPECT_EQ(d, std::vector<int32_t>(5, 0));
    // Packed values: the first two lists take the first count, the last
    // two the second.
    const std::vector<int32_t> packed = {7, 8};
    const SymmCellCopy lists[4] = {{0, ia.data(), a.data(), packed.data()},
                                   {0, id.data(), b.data(), packed.data()},
                                   {0, ic.data(), c.data(), packed.data()},
                                   {0, id.data(), d.data(), packed.data()}};
    // The counts come from the arguments 2 and 1, and the zeros in the entries play no part. Here
    // the source is read in sequence: b takes 7 at index 2 and 8 at index 0, while its earlier 14
    // at index 4 stays.
    symm_restore_cell_state(2, 1, lists, nullptr);
    EXPECT_EQ(a, (std::vector<int32_t>{0, 7, 0, 8, 0}));
    EXPECT_EQ(b, (std::vector<int32_t>{8, 0, 7, 0, 14}));
    EXPECT_EQ(c, (std::vector<int32_t>{7, 0, 0, 0, 0}));
    EXPECT_EQ(d, (std::vector<int32_t>{0, 0, 7, 0, 0}));
}

}  // namespace
