// The state of the backtrack search for automorphisms: a level record per
// search level and the small moves on the two ordered partitions (left,
// individualised step by step, and right, where the candidate images are
// tried) that the search makes and undoes.  Both partitions use the order
// and cell arrays of mip/symmetry/symmetry_refinement.h and share one flag
// word per position, whose SYMM_POSITION_CHANGED bit marks a position
// changed since the last undo; the marked positions are also listed.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

// One search level.  Its arrays share one block of 2a + 4b + 4c entries
// (none when that is below 2) that left_candidates owns.
struct SymmLevel {
    int32_t candidate_count = 0;  // a
    int32_t side = 0;             // 1: the level individualises columns, 2: rows
    int32_t left_element = -1;
    int32_t right_element = -1;
    int32_t left_cell = -1;    // the left element's cell before it was individualised
    int32_t saved_cols = 0;    // b: column entries saved
    int32_t saved_rows = 0;    // c: row entries saved
    int32_t *left_candidates = nullptr;   // a
    int32_t *right_candidates = nullptr;  // a
    // The elements a refinement changed, with their cells before it.
    int32_t *left_cols = nullptr;         // b
    int32_t *left_col_cells = nullptr;    // b
    int32_t *left_rows = nullptr;         // c
    int32_t *left_row_cells = nullptr;    // c
    int32_t *right_cols = nullptr;        // b
    int32_t *right_col_cells = nullptr;   // b
    int32_t *right_rows = nullptr;        // c
    int32_t *right_row_cells = nullptr;   // c
};

// One list of a cell-state copy: for each of the count indices i listed,
// target[i] takes source[i] (copy) or the k-th packed value (restore).
struct SymmCellCopy {
    int32_t count = 0;
    const int32_t *index = nullptr;
    int32_t *target = nullptr;
    const int32_t *source = nullptr;
};

// A level with its block (candidate lists unset); null when memory runs
// out or a count is negative (nothing is left allocated).
SymmLevel *symm_level_alloc(Env *env, int32_t a, int32_t b, int32_t c);
// Frees a level with its block; null is accepted.
void symm_level_free(Env *env, SymmLevel *level);

// The left and the right partition of one side (columns or rows) over
// its n elements: each element's cell and the order of the elements, with
// the side's position flags and the list of marked positions.
struct SymmPartitionPair {
    int32_t n = 0;
    int32_t *left_cell = nullptr;
    int32_t *right_cell = nullptr;
    int32_t *left_order = nullptr;
    int32_t *right_order = nullptr;
    int32_t *flags = nullptr;
    int32_t *marked_count = nullptr;
    int32_t *marked = nullptr;
};

// Individualises element x of the left partition and element y of the
// right one at the same position: x is swapped to the last position q of
// its cell and becomes a cell of its own there (the rest of the cell keeps
// its identifier), and y is swapped to position q of the right order with
// identifier q.  The positions whose element changed are marked.
void symm_individualize_pair(const SymmPartitionPair *pair, int32_t x, int32_t y,
                             WorkCounter *work);
// Replaces the individualised element current by the candidate after it
// in the candidate list: the two swap positions and cell identifiers, so
// that the candidate becomes the singleton cell at current's position and
// current returns to the candidate's cell.  *next receives the candidate;
// -1, with nothing changed, when current has no successor in the list or
// the successor is not found before current's position in the order.
void symm_swap_into_cell(int32_t current, int32_t length, const int32_t *candidates,
                         int32_t *order, int32_t *cell, int32_t *flags, int32_t *marked_count,
                         int32_t *marked, int32_t *next);
// Puts the order back from its saved copy and clears every position mark:
// the marked positions alone when fewer than n/4 are marked, else all.
void symm_clear_cell_marks(int32_t n, int32_t *flags, int32_t *marked_count,
                           const int32_t *marked, int32_t *order, const int32_t *saved_order,
                           WorkCounter *work);
// For each of the four lists, target[i] = source[i] for every listed i.
void symm_copy_cell_state(const SymmCellCopy copies[4], WorkCounter *work);
// For each of the four lists, target[index[k]] = source[k] (the packed
// values of a level); the first two lists take count_a entries, the last
// two count_b (the counts in the lists are not read).
void symm_restore_cell_state(int32_t count_a, int32_t count_b, const SymmCellCopy lists[4],
                             WorkCounter *work);
