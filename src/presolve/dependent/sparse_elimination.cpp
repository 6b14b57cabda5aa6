// Sparse Gaussian elimination that finds linearly dependent lines: the
// workspace, the count buckets, the node pool and the main loop (singleton
// phase, Markowitz search, drops and pivots with their Schur update).
#include "presolve/dependent/sparse_elimination.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Entries at or below this magnitude make a dropped line keep its own
// carried value: it is numerically zero, not merely small.
constexpr double ELIM_TINY_ENTRY = 1e-10;
// The dense-column set-aside: columns beyond this many entries, when more
// than this many rows and columns remain.
constexpr int32_t ELIM_DENSE_COL_COUNT = 3000;
// The density rule looks at remainders of at least this many lines a side.
constexpr int32_t ELIM_DENSITY_MIN_LINES = 51;

// ---- count buckets -------------------------------------------------------

inline int32_t link_index(int32_t link) { return link < 0 ? -link - 2 : link; }
inline int32_t closing_link(int32_t index) { return -index - 2; }

// Appends line i at the end of bucket k.
void bucket_append(ElimBuckets *b, int32_t k, int32_t i) {
    const int32_t first = b->head[k];
    if (first < 0) {
        b->head[k] = i;
        b->next[i] = closing_link(i);
        b->prev[i] = closing_link(i);
        return;
    }
    const int32_t last = link_index(b->prev[first]);
    b->next[last] = i;
    b->prev[i] = last;
    b->next[i] = closing_link(first);
    b->prev[first] = closing_link(i);
}

// Unlinks line i from bucket k; when it was the first line the head moves
// to the next one.
void bucket_remove(ElimBuckets *b, int32_t k, int32_t i) {
    const int32_t first = b->head[k];
    const int32_t p = link_index(b->prev[i]);
    const int32_t n = link_index(b->next[i]);
    if (p == i) {  // the only line
        b->head[k] = -1;
        return;
    }
    if (i == first) {
        // n becomes the first line, p (the last one) stays last.
        b->head[k] = n;
        b->prev[n] = closing_link(p);
        b->next[p] = closing_link(n);
    } else if (b->next[i] < 0) {
        // i was the last line: p becomes the last one.
        b->next[p] = closing_link(first);
        b->prev[first] = closing_link(p);
    } else {
        b->next[p] = n;
        b->prev[n] = p;
    }
}

// Turns the circle of bucket k so that line i becomes its first line.
void bucket_rotate(ElimBuckets *b, int32_t k, int32_t i) {
    const int32_t first = b->head[k];
    if (first < 0 || first == i) return;
    const int32_t last = link_index(b->prev[first]);
    const int32_t new_last = link_index(b->prev[i]);
    b->next[last] = first;
    b->prev[first] = last;
    b->next[new_last] = closing_link(i);
    b->prev[i] = closing_link(new_last);
    b->head[k] = i;
}

// Line i of a side with its count changed from old_count (it sat in that
// bucket) to old_count - 1: it joins the end of its new bucket, or counts
// as empty.
void bucket_lower(ElimBuckets *b, int32_t *count, int32_t *empty, int32_t i) {
    bucket_remove(b, count[i], i);
    count[i]--;
    if (count[i] > 0)
        bucket_append(b, count[i], i);
    else
        (*empty)++;
}

// A line leaving the active state after it left its bucket: rejoin the end
// of the bucket of its count, or count as empty.
void bucket_rejoin(ElimBuckets *b, int32_t count, int32_t *empty, int32_t i) {
    if (count > 0)
        bucket_append(b, count, i);
    else
        (*empty)++;
}

int buckets_alloc(Env *env, ElimBuckets *b, int32_t lines, int32_t largest_count) {
    KSM_TRY(env_array_resize(env, b->head, static_cast<int64_t>(largest_count) + 1));
    KSM_TRY(env_array_resize(env, b->prev, static_cast<int64_t>(lines) + 1));
    KSM_TRY(env_array_resize(env, b->next, static_cast<int64_t>(lines) + 1));
    for (int32_t k = 0; k <= largest_count; k++) b->head[k] = -1;
    return 0;
}

void buckets_free(Env *env, ElimBuckets *b) {
    env_free(env, b->head);
    env_free(env, b->prev);
    env_free(env, b->next);
    b->head = b->prev = b->next = nullptr;
}

// ---- chains and the node pool --------------------------------------------

inline void push_node(ElimNode **list, int64_t *len, ElimNode *e) {
    e->next_in_col = *list;
    *list = e;
    (*len)++;
}

// Unlinks the deleted entries of column j's chain onto the list given
// (pending or ready) and clears its flag; returns the entries visited.
int64_t clean_col_chain(ElimWork *w, int32_t j, ElimNode **list, int64_t *len) {
    int64_t visited = 0;
    ElimNode **link = &w->col_head[j];
    while (*link != nullptr) {
        ElimNode *e = *link;
        visited++;
        if (e->col < 0) {
            *link = e->next_in_col;
            push_node(list, len, e);
        } else {
            link = &e->next_in_col;
        }
    }
    w->flags[j] &= ~ELIM_FLAG_COL_DIRTY;
    return visited;
}

// Unlinks the deleted entries of row i's chain (their column chains or the
// pool own them) and clears its flag; returns the entries visited.
int64_t clean_row_chain(ElimWork *w, int32_t i) {
    int64_t visited = 0;
    ElimNode **link = &w->row_head[i];
    while (*link != nullptr) {
        ElimNode *e = *link;
        visited++;
        if (e->col < 0)
            *link = e->next_in_row;
        else
            link = &e->next_in_row;
    }
    w->flags[i] &= ~ELIM_FLAG_ROW_DIRTY;
    return visited;
}

// The chain of a line just taken up, cleaned when flagged.
void clean_if_dirty_col(ElimWork *w, int32_t j) {
    if (w->flags[j] & ELIM_FLAG_COL_DIRTY) clean_col_chain(w, j, &w->pending, &w->pending_len);
}
void clean_if_dirty_row(ElimWork *w, int32_t i) {
    if (w->flags[i] & ELIM_FLAG_ROW_DIRTY) clean_row_chain(w, i);
}

int add_chunk(ElimWork *w, ElimNode *chunk) {
    if (w->chunk_count == w->chunk_capacity) {
        const int64_t cap = env_array_grown_capacity<ElimNode *>(w->chunk_capacity, w->chunk_count + 1);
        if (cap == 0 || cap > INT32_MAX) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(w->env, w->chunks, cap));
        w->chunk_capacity = static_cast<int32_t>(cap);
    }
    w->chunks[w->chunk_count++] = chunk;
    return 0;
}

// Allocates a chunk of n nodes onto the ready list.  0 or 10001.
int grow_pool(ElimWork *w, int64_t n) {
    if (n <= 0) return 0;
    size_t bytes = 0;
    if (!env_array_bytes<ElimNode>(n, &bytes)) return ERR_OUT_OF_MEMORY;
    ElimNode *chunk = static_cast<ElimNode *>(env_malloc(w->env, bytes));
    if (chunk == nullptr) return ERR_OUT_OF_MEMORY;
    const int rc = add_chunk(w, chunk);
    if (rc != 0) {
        env_free(w->env, chunk);
        return rc;
    }
    for (int64_t q = n - 1; q >= 0; q--) {
        chunk[q].col = -1;
        push_node(&w->ready, &w->ready_len, &chunk[q]);
    }
    w->nodes_allocated += n;
    return 0;
}

// Makes every node that no chain refers to any more ready: the pending
// list joins the ready list and every flagged chain is cleaned.
void refill_ready(ElimWork *w, WorkCounter *counter) {
    while (w->pending != nullptr) {
        ElimNode *e = w->pending;
        w->pending = e->next_in_col;
        push_node(&w->ready, &w->ready_len, e);
    }
    w->pending_len = 0;
    int64_t visited = 0;
    for (int32_t j = 0; j < w->ncols; j++)
        if (w->flags[j] & ELIM_FLAG_COL_DIRTY) visited += clean_col_chain(w, j, &w->ready, &w->ready_len);
    for (int32_t i = 0; i < w->nrows; i++)
        if (w->flags[i] & ELIM_FLAG_ROW_DIRTY) visited += clean_row_chain(w, i);
    work_counter_charge(counter, static_cast<double>(visited));
}

// ---- the steps of an iteration -------------------------------------------

// The scale the small-line, tiny-entry and cancellation tests of a line are
// taken in (ElimSettings::relative_small).
double line_scale(const ElimWork *w, const ElimSettings *S, int32_t line, bool is_col) {
    if (S->relative_small == 0) return 1.0;
    const double scale = is_col ? w->col_scale[line] : w->row_scale[line];
    // A line whose entries are all below the small-line tolerance from the
    // start is numerically empty as it stands: its tests stay absolute.
    if (scale < S->small_tol) return 1.0;
    return scale;
}

// Drops line `line` (a column when is_col) as numerically empty: count 0,
// entries detached from the other side, chain emptied.  largest is the
// line's largest magnitude, which decides the keep marker.
void drop_line(ElimWork *w, const ElimSettings *S, int32_t line, bool is_col, double largest) {
    largest /= line_scale(w, S, line, is_col);
    if (is_col) {
        w->remaining -= w->col_count[line];
        elim_detach_col(w->row_count, &w->pending, &w->pending_len, w->col_head, w->flags,
                        &w->row_buckets, &w->empty_rows, line);
        w->col_head[line] = nullptr;
        w->col_count[line] = 0;
        w->empty_cols++;
        if (w->carried_side == ELIM_CARRY_COLS && largest > ELIM_TINY_ENTRY) w->carried[line] = S->keep_marker;
    } else {
        w->remaining -= w->row_count[line];
        elim_detach_row(w->col_count, w->row_head, w->flags, &w->col_buckets, &w->empty_cols, line);
        w->row_head[line] = nullptr;
        w->row_count[line] = 0;
        w->empty_rows++;
        if (w->carried_side == ELIM_CARRY_ROWS && largest > ELIM_TINY_ENTRY) w->carried[line] = S->keep_marker;
    }
}

// Pivots on the only entry e of a singleton line (out of its bucket).
void pivot_singleton(ElimWork *w, ElimNode *e, bool is_col) {
    const int32_t r = e->row;
    const int32_t c = e->col;
    const double p = e->value;
    e->col = -1;
    if (is_col) {
        // Column c's only entry is in row r: row r goes with it.
        bucket_remove(&w->row_buckets, w->row_count[r], r);
        if (w->carried_side == ELIM_CARRY_COLS) {
            const double dc = w->carried[c];
            if (dc != 0.0)
                for (ElimNode *q = w->row_head[r]; q != nullptr; q = q->next_in_row)
                    if (q->col >= 0) w->carried[q->col] -= dc * q->value / p;
        }
        w->remaining -= w->row_count[r];
        elim_detach_row(w->col_count, w->row_head, w->flags, &w->col_buckets, &w->empty_cols, r);
        // The pivot node leaves through the emptied column chain.
        push_node(&w->pending, &w->pending_len, e);
    } else {
        // Row r's only entry is in column c: column c goes with it.
        bucket_remove(&w->col_buckets, w->col_count[c], c);
        if (w->carried_side == ELIM_CARRY_ROWS) {
            const double br = w->carried[r];
            if (br != 0.0)
                for (ElimNode *q = w->col_head[c]; q != nullptr; q = q->next_in_col)
                    if (q->col >= 0) w->carried[q->row] -= br * q->value / p;
        }
        w->remaining -= w->col_count[c];
        elim_detach_col(w->row_count, &w->pending, &w->pending_len, w->col_head, w->flags,
                        &w->row_buckets, &w->empty_rows, c);
    }
    w->row_head[r] = nullptr;
    w->col_head[c] = nullptr;
    w->row_count[r] = -1;
    w->col_count[c] = -1;
    w->pivots++;
}

// Pivots on or drops every singleton until none is left.
void singleton_phase(ElimWork *w, const ElimSettings *S, WorkCounter *counter) {
    for (;;) {
        bool is_col;
        int32_t line;
        if (w->nrows > 0 && w->col_buckets.head[1] >= 0) {
            is_col = true;
            line = w->col_buckets.head[1];
            bucket_remove(&w->col_buckets, 1, line);
            clean_if_dirty_col(w, line);
        } else if (w->ncols > 0 && w->row_buckets.head[1] >= 0) {
            is_col = false;
            line = w->row_buckets.head[1];
            bucket_remove(&w->row_buckets, 1, line);
            clean_if_dirty_row(w, line);
        } else {
            return;
        }
        ElimNode *e = is_col ? w->col_head[line] : w->row_head[line];
        const double a = std::fabs(e->value);
        const int32_t other = is_col ? w->row_count[e->row] : w->col_count[e->col];
        work_counter_charge(counter, 10.0 * other);
        const bool droppable = is_col ? S->drop_cols != 0 : S->drop_rows != 0;
        if (droppable && a < S->small_tol * line_scale(w, S, line, is_col)) {
            // The line's count is 1: drop_line lowers the remaining entries by one.
            drop_line(w, S, line, is_col, a);
        } else {
            pivot_singleton(w, e, is_col);
        }
    }
}

// Sets aside every row with an entry in a column of more than
// ELIM_DENSE_COL_COUNT entries.
int set_aside_dense_rows(ElimWork *w, const ElimSettings *S) {
    EnvArray<int32_t> dense;
    int32_t n_dense = 0;
    for (int32_t j = 0; j < w->ncols; j++) {
        if (w->col_count[j] <= ELIM_DENSE_COL_COUNT) continue;
        KSM_TRY(dense.grow(w->env, n_dense + 1));
        dense[n_dense++] = j;
    }
    for (int32_t t = 0; t < n_dense; t++) {
        for (ElimNode *e = w->col_head[dense[t]]; e != nullptr; e = e->next_in_col) {
            if (e->col < 0) continue;
            const int32_t i = e->row;
            if (w->row_count[i] <= 0) continue;
            bucket_remove(&w->row_buckets, w->row_count[i], i);
            w->remaining -= w->row_count[i];
            // Marks e deleted too; the walk goes on along next_in_col.
            elim_detach_row(w->col_count, w->row_head, w->flags, &w->col_buckets, &w->empty_cols, i);
            w->row_head[i] = nullptr;
            w->row_count[i] = 0;
            w->empty_rows++;
            if (w->carried_side == ELIM_CARRY_ROWS) w->carried[i] = S->keep_marker;
        }
    }
    return 0;
}

// The result of the Markowitz search.
struct ElimChoice {
    ElimNode *pivot;  // the chosen entry, null for none
    int32_t line;     // the line examined when it was found
    bool line_is_col;
    int64_t best_count;
    double best_rel;
    int32_t drop_line;  // -1 for none
    bool drop_is_col;
    double drop_largest;
};

// Largest magnitude over the live entries of a cleaned chain.
double chain_largest(const ElimNode *e, bool along_col) {
    double m = 0.0;
    for (; e != nullptr; e = along_col ? e->next_in_col : e->next_in_row)
        if (e->col >= 0 && std::fabs(e->value) > m) m = std::fabs(e->value);
    return m;
}

// Examines one line of count k + 1 of the search; returns false for a
// column passed over (it does not count as examined).
bool examine_line(ElimWork *w, const ElimSettings *S, int32_t line, bool is_col, int64_t k,
                  ElimChoice *ch) {
    if (is_col)
        clean_if_dirty_col(w, line);
    else
        clean_if_dirty_row(w, line);
    const ElimNode *head = is_col ? w->col_head[line] : w->row_head[line];
    const double m = chain_largest(head, is_col);
    const bool droppable = is_col ? S->drop_cols != 0 : S->drop_rows != 0;
    if (droppable && m < S->small_tol * line_scale(w, S, line, is_col)) {
        ch->drop_line = line;
        ch->drop_is_col = is_col;
        ch->drop_largest = m;
        return true;
    }
    if (is_col && m < S->drop_tol) return false;
    const double threshold = S->pivot_threshold * m;
    for (const ElimNode *e = head; e != nullptr; e = is_col ? e->next_in_col : e->next_in_row) {
        if (e->col < 0) continue;
        const double a = std::fabs(e->value);
        if (!(a > threshold)) continue;
        const int32_t other = is_col ? w->row_count[e->row] : w->col_count[e->col];
        const int64_t count = static_cast<int64_t>(other - 1) * k;
        const double rel = a / m;
        if (ch->pivot == nullptr || count < ch->best_count || (count == ch->best_count && rel > ch->best_rel)) {
            ch->pivot = const_cast<ElimNode *>(e);
            ch->line = line;
            ch->line_is_col = is_col;
            ch->best_count = count;
            ch->best_rel = rel;
        }
    }
    return true;
}

int32_t smallest_bucket(const ElimBuckets *b, int32_t largest_count) {
    for (int32_t k = 1; k <= largest_count; k++)
        if (b->head[k] >= 0) return k;
    return largest_count + 1;
}

// The Markowitz search for one pivot or one line to drop, over the buckets
// of counts up to min(R, C).
void markowitz_search(ElimWork *w, const ElimSettings *S, int32_t min_rc, ElimChoice *ch,
                      WorkCounter *counter) {
    ch->pivot = nullptr;
    ch->line = -1;
    ch->line_is_col = false;
    ch->best_count = INT64_MAX;
    ch->best_rel = 0.0;
    ch->drop_line = -1;
    ch->drop_is_col = false;
    ch->drop_largest = 0.0;
    const int64_t b_c = smallest_bucket(&w->col_buckets, w->nrows) - 1;
    const int64_t b_r = smallest_bucket(&w->row_buckets, w->ncols) - 1;
    const int64_t g = b_c < b_r ? b_c : b_r;
    int64_t limit = g / 2 > 8 ? g / 2 : 8;
    if (limit > min_rc) limit = min_rc;
    const int64_t lower = b_c * b_r;
    int64_t examined = 0;
    int64_t stop_k = min_rc;
    bool done = false;
    for (int64_t k = g; k < min_rc && !done; k++) {
        for (int side = 0; side < 2 && !done; side++) {
            const bool is_col = side == 0;
            ElimBuckets *b = is_col ? &w->col_buckets : &w->row_buckets;
            const int32_t largest_count = is_col ? w->nrows : w->ncols;
            if (k + 1 > largest_count) continue;
            const int32_t bucket = static_cast<int32_t>(k + 1);
            // After a drop is recorded each further list gives at most one line.
            const bool drop_before = ch->drop_line >= 0;
            int32_t i = b->head[bucket];
            while (i >= 0) {
                const int32_t next_link = b->next[i];
                const bool had_drop = ch->drop_line >= 0;
                if (!examine_line(w, S, i, is_col, k, ch)) {
                    i = next_link >= 0 ? next_link : -1;
                    continue;
                }
                examined++;
                if (examined >= limit || (ch->pivot != nullptr && ch->best_count <= lower)) {
                    done = true;
                    stop_k = k;
                    if (next_link >= 0 && ch->pivot != nullptr && ch->drop_line < 0) {
                        // Later searches start past the lines looked at here.
                        const bool chosen_here = ch->line == i && ch->line_is_col == is_col;
                        bucket_rotate(b, bucket, chosen_here ? i : next_link);
                    }
                    break;
                }
                if (drop_before || (!had_drop && ch->drop_line >= 0)) break;
                i = next_link >= 0 ? next_link : -1;
            }
        }
    }
    work_counter_charge(counter, 10.0 * static_cast<double>(stop_k) * static_cast<double>(examined));
}

// A fill entry of the Schur update, from the ready list (which the pivot
// made long enough), at the front of both its chains.
void schur_new_entry(ElimWork *w, int32_t i, int32_t j, double value) {
    ElimNode *n = w->ready;
    w->ready = n->next_in_col;
    w->ready_len--;
    n->value = value;
    n->row = i;
    n->col = j;
    n->next_in_row = w->row_head[i];
    w->row_head[i] = n;
    n->next_in_col = w->col_head[j];
    w->col_head[j] = n;
    w->row_count[i]++;
    w->col_count[j]++;
    w->remaining++;
}

// Pivots on entry piv (row r, column c), both still in their buckets.  Sets
// *given_up when the fill or the node limit is exceeded; 0 or 10001.
int pivot_markowitz(ElimWork *w, const ElimSettings *S, ElimNode *piv, WorkCounter *counter,
                    bool *given_up) {
    const int32_t r = piv->row;
    const int32_t c = piv->col;
    const int32_t n_r = w->row_count[r];
    const int32_t n_c = w->col_count[c];
    bucket_remove(&w->row_buckets, n_r, r);
    bucket_remove(&w->col_buckets, n_c, c);
    const int64_t fill = static_cast<int64_t>(n_r - 1) * (n_c - 1);
    if (fill > S->fill_limit) {
        *given_up = true;
        return 0;
    }
    if (fill >= w->ready_len) {
        refill_ready(w, counter);
        if (w->ready_len < fill) {
            const int64_t chunk = w->first_chunk > 2 * fill ? w->first_chunk : 2 * fill;
            if (w->nodes_allocated > S->node_limit - chunk) {
                *given_up = true;
                return 0;
            }
            KSM_TRY(grow_pool(w, chunk));
        }
    }
    work_counter_charge(counter, 20.0 * n_r * n_c);
    w->pivots++;
    const double p = piv->value;
    const double inv_p = 1.0 / p;
    piv->col = -1;
    clean_row_chain(w, r);
    clean_col_chain(w, c, &w->pending, &w->pending_len);
    w->remaining -= static_cast<int64_t>(n_r) + n_c - 1;

    // The carried vector, and the other lines of the pivot leave their buckets.
    int64_t row_sum = 0;
    int64_t col_sum = 0;
    const double b_r = w->carried_side == ELIM_CARRY_ROWS ? w->carried[r] : 0.0;
    for (ElimNode *e = w->col_head[c]; e != nullptr; e = e->next_in_col) {
        const int32_t i = e->row;
        if (b_r != 0.0) w->carried[i] -= b_r * e->value * inv_p;
        bucket_remove(&w->row_buckets, w->row_count[i], i);
        row_sum += w->row_count[i];
    }
    const double d_c = w->carried_side == ELIM_CARRY_COLS ? w->carried[c] : 0.0;
    for (ElimNode *e = w->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->col;
        if (d_c != 0.0) w->carried[j] -= d_c * e->value * inv_p;
        bucket_remove(&w->col_buckets, w->col_count[j], j);
        col_sum += w->col_count[j];
    }
    w->row_count[r] = -1;
    w->col_count[c] = -1;

    // The Schur complement: a_ij += a_ic * (-a_rj / p), with one of the two
    // lines scattered by the other's index.  An entry counts as cancelled
    // below the drop tolerance, in the scale of its line on a side that
    // may be dropped (the small-line test's scale).
    const double z0 = S->drop_tol;
    const bool scaled_rows = S->relative_small != 0 && S->drop_rows != 0;
    const bool scaled_cols = S->relative_small != 0 && S->drop_cols != 0 && !scaled_rows;
    auto zero_below = [&](int32_t i, int32_t j) {
        if (scaled_rows) return z0 * line_scale(w, S, i, false);
        if (scaled_cols) return z0 * line_scale(w, S, j, true);
        return z0;
    };
    ElimNode **scatter = w->scatter;
    if (row_sum >= col_sum) {
        for (ElimNode *pr = w->row_head[r]; pr != nullptr; pr = pr->next_in_row) {
            const int32_t j = pr->col;
            const double mult = -pr->value * inv_p;
            for (ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col)
                if (e->col >= 0) scatter[e->row] = e;
            for (ElimNode *pc = w->col_head[c]; pc != nullptr; pc = pc->next_in_col) {
                const int32_t i = pc->row;
                const double inc = pc->value * mult;
                ElimNode *e = scatter[i];
                const double z = zero_below(i, j);
                if (e != nullptr) {
                    e->value += inc;
                    if (std::fabs(e->value) < z) {
                        e->col = -1;
                        scatter[i] = nullptr;
                        w->row_count[i]--;
                        w->col_count[j]--;
                        w->remaining--;
                    }
                } else if (std::fabs(inc) >= z) {
                    schur_new_entry(w, i, j, inc);
                }
            }
            for (ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col)
                if (e->col >= 0) scatter[e->row] = nullptr;
        }
    } else {
        for (ElimNode *pc = w->col_head[c]; pc != nullptr; pc = pc->next_in_col) {
            const int32_t i = pc->row;
            const double a_ic = pc->value;
            for (ElimNode *e = w->row_head[i]; e != nullptr; e = e->next_in_row)
                if (e->col >= 0) scatter[e->col] = e;
            for (ElimNode *pr = w->row_head[r]; pr != nullptr; pr = pr->next_in_row) {
                const int32_t j = pr->col;
                const double inc = a_ic * (-pr->value * inv_p);
                ElimNode *e = scatter[j];
                const double z = zero_below(i, j);
                if (e != nullptr) {
                    e->value += inc;
                    if (std::fabs(e->value) < z) {
                        scatter[j] = nullptr;
                        e->col = -1;
                        w->row_count[i]--;
                        w->col_count[j]--;
                        w->remaining--;
                    }
                } else if (std::fabs(inc) >= z) {
                    schur_new_entry(w, i, j, inc);
                }
            }
            for (ElimNode *e = w->row_head[i]; e != nullptr; e = e->next_in_row)
                if (e->col >= 0) scatter[e->col] = nullptr;
        }
    }

    // The pivot column's and row's entries go; their lines rejoin the buckets.
    ElimNode *e = w->col_head[c];
    while (e != nullptr) {
        ElimNode *next = e->next_in_col;
        const int32_t i = e->row;
        w->row_count[i]--;
        bucket_rejoin(&w->row_buckets, w->row_count[i], &w->empty_rows, i);
        w->flags[i] |= ELIM_FLAG_ROW_DIRTY;
        e->col = -1;
        push_node(&w->pending, &w->pending_len, e);
        e = next;
    }
    for (e = w->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->col;
        w->col_count[j]--;
        bucket_rejoin(&w->col_buckets, w->col_count[j], &w->empty_cols, j);
        w->flags[j] |= ELIM_FLAG_COL_DIRTY;
        e->col = -1;
    }
    w->col_head[c] = nullptr;
    w->row_head[r] = nullptr;
    return 0;
}

bool settings_valid(const ElimSettings *S) {
    return S->pivot_threshold >= 0.0 && S->pivot_threshold < 1.0 && S->small_tol >= 0.0 &&
           S->drop_tol >= 0.0 && S->fill_limit >= 0 && S->node_limit >= 0 &&
           (S->density_rule == ELIM_DENSITY_AUTOMATIC || S->density_rule == ELIM_DENSITY_PLAIN);
}

}  // namespace

void elim_detach_col(int32_t *row_count, ElimNode **pending, int64_t *pending_len,
                     ElimNode *const *col_head, int32_t *flags, ElimBuckets *row_buckets,
                     int32_t *empty_rows, int32_t col) {
    ElimNode *e = col_head[col];
    while (e != nullptr) {
        ElimNode *next = e->next_in_col;
        if (e->col >= 0) {
            const int32_t i = e->row;
            bucket_lower(row_buckets, row_count, empty_rows, i);
            flags[i] |= ELIM_FLAG_ROW_DIRTY;
            e->col = -1;
        }
        push_node(pending, pending_len, e);
        e = next;
    }
}

void elim_detach_row(int32_t *col_count, ElimNode *const *row_head, int32_t *flags,
                     ElimBuckets *col_buckets, int32_t *empty_cols, int32_t row) {
    for (ElimNode *e = row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->col < 0) continue;
        const int32_t j = e->col;
        bucket_lower(col_buckets, col_count, empty_cols, j);
        flags[j] |= ELIM_FLAG_COL_DIRTY;
        e->col = -1;
    }
}

int elim_work_init(Env *env, ElimWork *w, int32_t nrows, int32_t ncols, int64_t entries,
                   int32_t carried_side, int32_t *flag_scratch, ElimNode **scatter_scratch) {
    std::memset(w, 0, sizeof *w);
    w->env = env;
    if (nrows < 0 || ncols < 0 || entries < 0 ||
        (carried_side != ELIM_CARRY_NONE && carried_side != ELIM_CARRY_ROWS && carried_side != ELIM_CARRY_COLS))
        return ERR_INVALID_ARGUMENT;
    w->nrows = nrows;
    w->ncols = ncols;
    const int64_t lines = (nrows > ncols ? nrows : ncols) + static_cast<int64_t>(1);
    KSM_TRY(env_array_resize_zeroed(env, w->row_count, 0, nrows + static_cast<int64_t>(1)));
    KSM_TRY(env_array_resize_zeroed(env, w->col_count, 0, ncols + static_cast<int64_t>(1)));
    KSM_TRY(env_array_resize_zeroed(env, w->row_head, 0, nrows + static_cast<int64_t>(1)));
    KSM_TRY(env_array_resize_zeroed(env, w->col_head, 0, ncols + static_cast<int64_t>(1)));
    if (flag_scratch != nullptr) {
        w->flags = flag_scratch;
        std::memset(w->flags, 0, static_cast<size_t>(lines - 1) * sizeof(int32_t));
    } else {
        KSM_TRY(env_array_resize_zeroed(env, w->flags, 0, lines));
        w->owns_flags = 1;
    }
    if (scatter_scratch != nullptr) {
        w->scatter = scatter_scratch;
    } else {
        KSM_TRY(env_array_resize_zeroed(env, w->scatter, 0, lines));
        w->owns_scatter = 1;
    }
    w->carried_side = carried_side;
    if (carried_side != ELIM_CARRY_NONE) {
        const int64_t n = (carried_side == ELIM_CARRY_ROWS ? nrows : ncols) + static_cast<int64_t>(1);
        KSM_TRY(env_array_resize_zeroed(env, w->carried, 0, n));
    }
    if (entries > 0) {
        size_t bytes = 0;
        if (!env_array_bytes<ElimNode>(entries, &bytes)) return ERR_OUT_OF_MEMORY;
        ElimNode *block = static_cast<ElimNode *>(env_malloc(env, bytes));
        if (block == nullptr) return ERR_OUT_OF_MEMORY;
        const int rc = add_chunk(w, block);
        if (rc != 0) {
            env_free(env, block);
            return rc;
        }
        w->entries_capacity = entries;
        w->nodes_allocated = entries;
    }
    return 0;
}

int elim_add_entry(ElimWork *w, int32_t row, int32_t col, double value) {
    if (row < 0 || row >= w->nrows || col < 0 || col >= w->ncols) return ERR_INDEX_OUT_OF_RANGE;
    if (w->started || w->entries_used >= w->entries_capacity) return ERR_INVALID_ARGUMENT;
    if (value == 0.0) return 0;
    ElimNode *e = &w->chunks[0][w->entries_used++];
    e->value = value;
    e->row = row;
    e->col = col;
    // At the front for now; elim_work_start turns every chain around.
    e->next_in_row = w->row_head[row];
    w->row_head[row] = e;
    e->next_in_col = w->col_head[col];
    w->col_head[col] = e;
    w->row_count[row]++;
    w->col_count[col]++;
    w->remaining++;
    return 0;
}

int elim_work_start(ElimWork *w) {
    if (w->started) return ERR_INVALID_ARGUMENT;
    Env *env = w->env;
    // Chains in the order the entries were added.
    for (int32_t i = 0; i < w->nrows; i++) {
        ElimNode *reversed = nullptr;
        for (ElimNode *e = w->row_head[i]; e != nullptr;) {
            ElimNode *next = e->next_in_row;
            e->next_in_row = reversed;
            reversed = e;
            e = next;
        }
        w->row_head[i] = reversed;
    }
    for (int32_t j = 0; j < w->ncols; j++) {
        ElimNode *reversed = nullptr;
        for (ElimNode *e = w->col_head[j]; e != nullptr;) {
            ElimNode *next = e->next_in_col;
            e->next_in_col = reversed;
            reversed = e;
            e = next;
        }
        w->col_head[j] = reversed;
    }
    // An entry added twice at one position is summed into the first one;
    // the later one is deleted like any other.
    for (int32_t j = 0; j < w->ncols; j++) {
        for (ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col) {
            ElimNode *first = w->scatter[e->row];
            if (first == nullptr) {
                w->scatter[e->row] = e;
                continue;
            }
            first->value += e->value;
            e->col = -1;
            w->row_count[e->row]--;
            w->col_count[j]--;
            w->remaining--;
            w->flags[e->row] |= ELIM_FLAG_ROW_DIRTY;
            w->flags[j] |= ELIM_FLAG_COL_DIRTY;
        }
        for (ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col) w->scatter[e->row] = nullptr;
    }
    KSM_TRY(env_array_resize_zeroed(env, w->row_scale, 0, w->nrows + static_cast<int64_t>(1)));
    KSM_TRY(env_array_resize_zeroed(env, w->col_scale, 0, w->ncols + static_cast<int64_t>(1)));
    for (int32_t i = 0; i < w->nrows; i++) w->row_scale[i] = 0.0;
    for (int32_t j = 0; j < w->ncols; j++) {
        double big = 0.0;
        for (const ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->col < 0) continue;
            const double a = std::fabs(e->value);
            big = std::max(big, a);
            w->row_scale[e->row] = std::max(w->row_scale[e->row], a);
        }
        w->col_scale[j] = big > 0.0 ? big : 1.0;
    }
    for (int32_t i = 0; i < w->nrows; i++)
        if (!(w->row_scale[i] > 0.0)) w->row_scale[i] = 1.0;
    KSM_TRY(buckets_alloc(env, &w->row_buckets, w->nrows, w->ncols));
    KSM_TRY(buckets_alloc(env, &w->col_buckets, w->ncols, w->nrows));
    // Each bucket starts in decreasing index order.
    for (int32_t i = w->nrows - 1; i >= 0; i--) {
        if (w->row_count[i] > 0)
            bucket_append(&w->row_buckets, w->row_count[i], i);
        else
            w->empty_rows++;
    }
    for (int32_t j = w->ncols - 1; j >= 0; j--) {
        if (w->col_count[j] > 0)
            bucket_append(&w->col_buckets, w->col_count[j], j);
        else
            w->empty_cols++;
    }
    const int64_t lines = w->nrows > w->ncols ? w->nrows : w->ncols;
    w->first_chunk = 5 * lines > w->remaining / 5 ? 5 * lines : w->remaining / 5;
    KSM_TRY(grow_pool(w, w->first_chunk));
    w->started = 1;
    return 0;
}

int elim_run(ElimWork *w, ElimSettings *S, const ElimHooks *hooks, WorkCounter *counter, int *end) {
    *end = ELIM_END_DONE;
    // A Timer is read on the counter it runs on.
    if (!w->started || !settings_valid(S) || (S->timer != nullptr && counter == nullptr))
        return ERR_INVALID_ARGUMENT;
    const ElimHooks none{};
    if (hooks == nullptr) hooks = &none;
    bool first = true;
    for (;;) {
        // 1. The checks of the caller.
        if (S->timer != nullptr && timer_limit_reached(S->timer, counter)) {
            *end = ELIM_END_STOPPED;
            return 0;
        }
        if (hooks->check != nullptr && hooks->check_every > 0 && w->iterations % hooks->check_every == 0) {
            int stop = 0;
            KSM_TRY(hooks->check(hooks->context, w, &stop));
            if (stop) {
                *end = ELIM_END_STOPPED;
                return 0;
            }
        }
        w->iterations++;

        // 2. Singletons.
        singleton_phase(w, S, counter);

        // 3. What remains.
        int32_t R = w->nrows - w->pivots - w->empty_rows;
        int32_t C = w->ncols - w->pivots - w->empty_cols;
        int32_t min_rc = R < C ? R : C;
        if (min_rc <= 0) {
            *end = ELIM_END_DONE;
            return 0;
        }

        // 4. The choices of the caller on the first remainder.
        if (first) {
            first = false;
            if (hooks->first_remainder != nullptr) {
                int stop = 0;
                KSM_TRY(hooks->first_remainder(hooks->context, w, &stop));
                if (stop) {
                    *end = ELIM_END_STOPPED;
                    return 0;
                }
            }
            if (S->set_aside_dense_cols && min_rc > ELIM_DENSE_COL_COUNT) {
                KSM_TRY(set_aside_dense_rows(w, S));
                R = w->nrows - w->pivots - w->empty_rows;
                C = w->ncols - w->pivots - w->empty_cols;
                min_rc = R < C ? R : C;
                if (min_rc <= 0) {
                    *end = ELIM_END_DONE;
                    return 0;
                }
                if ((w->nrows > 0 && w->col_buckets.head[1] >= 0) ||
                    (w->ncols > 0 && w->row_buckets.head[1] >= 0))
                    continue;
            }
        }

        // 5. The density rule.
        if (min_rc >= ELIM_DENSITY_MIN_LINES) {
            const double n = static_cast<double>(w->remaining);
            const double rr = R;
            const double rc = rr * C;
            if (S->density_rule == ELIM_DENSITY_AUTOMATIC) {
                const int32_t empties = w->empty_rows > 100 ? w->empty_rows : 100;
                if (R > empties && (n > 8.0 * rr * rr || n > 0.3 * rc)) {
                    *end = ELIM_END_STOPPED;
                    return 0;
                }
            } else if (n > 0.3 * rc) {
                *end = ELIM_END_DENSE;
                return 0;
            }
        }

        // 6. The search.
        ElimChoice choice;
        markowitz_search(w, S, min_rc, &choice, counter);

        // 7. A drop.
        if (choice.drop_line >= 0) {
            if (choice.drop_is_col)
                bucket_remove(&w->col_buckets, w->col_count[choice.drop_line], choice.drop_line);
            else
                bucket_remove(&w->row_buckets, w->row_count[choice.drop_line], choice.drop_line);
            drop_line(w, S, choice.drop_line, choice.drop_is_col, choice.drop_largest);
            continue;
        }

        // Neither a pivot nor a line to drop: nothing the loop can do would
        // change the next search, so the elimination ends with what it found.
        if (choice.pivot == nullptr) {
            *end = ELIM_END_NO_PIVOT;
            return 0;
        }

        // 8. A pivot.
        const int32_t n_r = w->row_count[choice.pivot->row];
        const int32_t n_c = w->col_count[choice.pivot->col];
        bool given_up = false;
        KSM_TRY(pivot_markowitz(w, S, choice.pivot, counter, &given_up));
        if (given_up) {
            *end = ELIM_END_GIVEN_UP;
            return 0;
        }
        if (hooks->after_pivot != nullptr) hooks->after_pivot(hooks->context, w, n_r, n_c, S);
    }
}

void elim_work_free(ElimWork *w) {
    Env *env = w->env;
    for (int32_t t = 0; t < w->chunk_count; t++) env_free(env, w->chunks[t]);
    env_free(env, w->chunks);
    env_free(env, w->row_count);
    env_free(env, w->col_count);
    env_free(env, w->row_head);
    env_free(env, w->col_head);
    if (w->owns_flags) env_free(env, w->flags);
    if (w->owns_scatter) env_free(env, w->scatter);
    env_free(env, w->carried);
    env_free(env, w->row_scale);
    env_free(env, w->col_scale);
    buckets_free(env, &w->row_buckets);
    buckets_free(env, &w->col_buckets);
    std::memset(w, 0, sizeof *w);
    w->env = env;
}
