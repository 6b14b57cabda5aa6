// Level records and partition moves of the automorphism search.
#include "mip/symmetry/symmetry_search_state.h"

#include "mip/symmetry/symmetry_refinement.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

namespace {

void mark(int32_t *flags, int32_t position, int32_t *marked_count, int32_t *marked) {
    // The left and the right order share these flags, so a position changed in both is listed
    // once.
    if ((flags[position] & SYMM_POSITION_CHANGED) != 0) return;
    flags[position] |= SYMM_POSITION_CHANGED;
    if (marked != nullptr) marked[*marked_count] = position;
    (*marked_count)++;
}

// Moves entries of the order only; the callers must update the cell identifiers themselves.
void swap_positions(int32_t *order, int32_t a, int32_t b) {
    const int32_t t = order[a];
    order[a] = order[b];
    order[b] = t;
}

}  // namespace

SymmLevel *symm_level_alloc(Env *env, int32_t a, int32_t b, int32_t c) {
    if (a < 0 || b < 0 || c < 0) return nullptr;
    SymmLevel *level = env_new<SymmLevel>(env);
    if (level == nullptr) return nullptr;
    level->candidate_count = a;
    level->saved_cols = b;
    level->saved_rows = c;
    // Widening before the multiplication keeps large counts from overflowing 32 bits.
    const int64_t size = 2 * int64_t{a} + 4 * int64_t{b} + 4 * int64_t{c};
    // The size is even, so below 2 means that all counts are zero; the level is then returned with
    // null arrays.
    if (size >= 2) {
        int32_t *block =
            static_cast<int32_t *>(env_malloc(env, static_cast<size_t>(size) * sizeof(int32_t)));
        if (block == nullptr) {
            env_delete(env, level);
            return nullptr;
        }
        int32_t *at = block;
        // Hands out consecutive slices. With a = 2, b = 1, c = 3 the block has 20 entries,
        // left_cols starts at 4, left_rows at 6 and right_cols at 12.
        const auto take = [&at](int64_t count) {
            int32_t *p = at;
            at += count;
            return p;
        };
        // This slice must stay first, because symm_level_free releases the whole block through
        // left_candidates. That holds even when a is 0.
        level->left_candidates = take(a);
        level->right_candidates = take(a);
        level->left_cols = take(b);
        level->left_col_cells = take(b);
        level->left_rows = take(c);
        level->left_row_cells = take(c);
        level->right_cols = take(b);
        level->right_col_cells = take(b);
        level->right_rows = take(c);
        level->right_row_cells = take(c);
    }
    return level;
}

void symm_level_free(Env *env, SymmLevel *level) {
    if (level == nullptr) return;
    // The other arrays point into the same block and must not be freed separately.
    env_free_clear(env, level->left_candidates);
    env_delete(env, level);
}

void symm_individualize_pair(const SymmPartitionPair *pair, int32_t x, int32_t y,
                             WorkCounter *work) {
    const int32_t n = pair->n;
    int32_t *left_cell = pair->left_cell;
    int32_t *right_cell = pair->right_cell;
    int32_t *left_order = pair->left_order;
    int32_t *right_order = pair->right_order;
    int32_t *flags = pair->flags;
    int32_t *marked_count = pair->marked_count;
    int32_t *marked = pair->marked;
    // The scan starts at the cell's first position and has no bound, so x must really lie in the
    // run its identifier names.
    const int32_t p = left_cell[x];
    int32_t at = p;
    while (left_order[at] != x) at++;
    double ops = at - p + 1;
    int32_t q = at;
    while (q + 1 < n && left_cell[left_order[q + 1]] == p) q++;
    ops += 2.0 * (q - at + 1);
    // With a cell at 3 to 6 and x at 4, x moves to 6 and the element from 6 moves to 4; x gets
    // identifier 6 and the others keep 3.
    if (at != q) {
        swap_positions(left_order, at, q);
        mark(flags, at, marked_count, marked);
    }
    // Marked even when x was already last, because the swap in the right order below can still
    // change position q and marks only right_at itself.
    mark(flags, q, marked_count, marked);
    left_cell[x] = q;
    // The cell of y must cover the same positions as that of x, otherwise position q would belong
    // to another right cell.
    int32_t right_at = right_cell[y];
    const int32_t right_from = right_at;
    while (right_order[right_at] != y) right_at++;
    ops += right_at - right_from + 1;
    if (right_at != q) {
        swap_positions(right_order, right_at, q);
        mark(flags, right_at, marked_count, marked);
    }
    right_cell[y] = q;
    work_counter_charge(work, ops);
}

void symm_swap_into_cell(int32_t current, int32_t length, const int32_t *candidates,
                         int32_t *order, int32_t *cell, int32_t *flags, int32_t *marked_count,
                         int32_t *marked, int32_t *next) {
    *next = -1;
    int32_t k = 0;
    while (k < length && candidates[k] != current) k++;
    // Covers both a missing current, where k equals length, and a current that is last in the
    // list.
    if (k + 1 >= length) return;
    const int32_t candidate = candidates[k + 1];
    // The identifier serves as a position, which holds only while current is alone in its cell.
    const int32_t position = cell[current];
    // The search runs backwards because symm_individualize_pair leaves the rest of the cell
    // directly before the singleton.
    int32_t at = position - 1;
    while (at >= 0 && order[at] != candidate) at--;
    if (at < 0) return;
    swap_positions(order, at, position);
    // The candidate's identifier must be read before the next line replaces it. With current at 6
    // and the candidate at 4 in cell 3, current ends at 4 with identifier 3 and the candidate at 6
    // with identifier 6.
    cell[current] = cell[candidate];
    cell[candidate] = position;
    mark(flags, at, marked_count, marked);
    mark(flags, position, marked_count, marked);
    *next = candidate;
}

void symm_clear_cell_marks(int32_t n, int32_t *flags, int32_t *marked_count,
                           const int32_t *marked, int32_t *order, const int32_t *saved_order,
                           WorkCounter *work) {
    const int32_t count = *marked_count;
    // For n = 100, 24 marks are undone through the list and 25 by a full pass, which is where the
    // two charges meet. The short way needs every marked position to be in the list. Cell
    // identifiers are not touched by either.
    if (4.0 * count < n) {
        for (int32_t k = 0; k < count; k++) {
            const int32_t at = marked[k];
            order[at] = saved_order[at];
            flags[at] &= ~SYMM_POSITION_CHANGED;
        }
        work_counter_charge(work, 8.0 * count);
    } else {
        for (int32_t at = 0; at < n; at++) {
            order[at] = saved_order[at];
            flags[at] &= ~SYMM_POSITION_CHANGED;
        }
        work_counter_charge(work, 2.0 * n);
    }
    *marked_count = 0;
}

void symm_copy_cell_state(const SymmCellCopy copies[4], WorkCounter *work) {
    double ops = 0.0;
    for (int l = 0; l < 4; l++) {
        const SymmCellCopy &c = copies[l];
        // Source and target are both indexed by element here.
        for (int32_t k = 0; k < c.count; k++) c.target[c.index[k]] = c.source[c.index[k]];
        ops += 3.0 * c.count;
    }
    work_counter_charge(work, ops);
}

void symm_restore_cell_state(int32_t count_a, int32_t count_b, const SymmCellCopy lists[4],
                             WorkCounter *work) {
    double ops = 0.0;
    for (int l = 0; l < 4; l++) {
        const SymmCellCopy &c = lists[l];
        const int32_t count = l < 2 ? count_a : count_b;
        // The source is packed: index 7, 2 with source 4, 9 sets target[7] to 4 and target[2] to
        // 9.
        for (int32_t k = 0; k < count; k++) c.target[c.index[k]] = c.source[k];
        ops += 3.0 * count;
    }
    work_counter_charge(work, ops);
}
