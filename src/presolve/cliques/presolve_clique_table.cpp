// The presolve clique table: creation, the size budget, pending pairs,
// column marks and the merge of the pending pairs into the per-slot
// adjacency lists.
#include "presolve/cliques/presolve_clique_table.h"

#include <cmath>
#include <cstring>

#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// A flush merges once more pairs than this are pending.
constexpr int64_t FLUSH_PENDING = 10000;

// The literal slot of a code: 2j for j, 2j + 1 for ~j.
inline int64_t lit_slot(int32_t code) {
    return code >= 0 ? 2 * int64_t(code) : 2 * int64_t(~code) + 1;
}

inline bool col_marked(const PresolveCliqueTable *t, int32_t col) {
    return t->marks != nullptr && col < t->n_marks && t->marks[col] != 0;
}

// The entries held in the index.
inline int64_t stored_entries(const PresolveCliqueTable *t) {
    return t->starts != nullptr && t->n_indexed > 0 ? t->starts[2 * int64_t(t->n_indexed)] : 0;
}

// The largest number of stored and pending entries: A S + B, with S the
// size of the model left (nonzeros, columns, rows and other constraints).
double clique_budget(const Env *env, const PresolveModel *pm) {
    const double size =
        double(pm->num_nonzeros) + 2.0 * double(pm->num_cols - pm->counts.cols_removed) +
        2.0 * (double(pm->sos.count) + double(pm->gencon.count) + double(pm->qc.count) +
               double(pm->num_rows - pm->counts.rows_removed) + double(pm->nl.num_funcs));
    const bool large = env->pv.KEST_PAR_PRECLIQUE >= 2 || env->pv.Presolve >= 2;
    return std::floor(large ? 500.0 * size + 1e7 : 100.0 * size + 1e6);
}

// Opens room for the new entries of the slots of columns lo .. hi (counts
// per slot) and appends every kept pending pair to both its slots.  The
// entries array already holds room for 2k more entries.
void insert_pending(PresolveCliqueTable *t, int32_t n, int32_t lo, int32_t hi,
                    const int64_t *counts, WorkCounter *counter) {
    int64_t *starts = t->starts;
    int32_t *entries = t->entries;
    const int64_t k = t->n_pending;
    const int64_t total = starts[2 * int64_t(n)];
    // The slots after column hi move up by 2k as one block.
    const int64_t tail = starts[2 * int64_t(hi) + 2];
    if (total > tail)
        std::memmove(entries + tail + 2 * k, entries + tail, size_t(total - tail) * sizeof(int32_t));
    for (int64_t s = 2 * int64_t(hi) + 2; s <= 2 * int64_t(n); s++) starts[s] += 2 * k;
    // From the last slot of hi down to the first of lo, each list moves up
    // by the new entries of the slots before it; starts[s + 1] becomes the
    // append cursor of slot s (its old end plus the move).
    int64_t before = 2 * k;
    int64_t old_end = tail;
    for (int64_t s = 2 * int64_t(hi) + 1; s >= 2 * int64_t(lo); s--) {
        before -= counts[s];
        const int64_t old_start = starts[s];
        if (before > 0 && old_end > old_start)
            std::memmove(entries + old_start + before, entries + old_start,
                         size_t(old_end - old_start) * sizeof(int32_t));
        starts[s + 1] = old_end + before;
        old_end = old_start;
    }
    for (int64_t p = 0; p < k; p++) {
        const int32_t a = t->pending_a[p], b = t->pending_b[p];
        entries[starts[lit_slot(a) + 1]++] = b;
        entries[starts[lit_slot(b) + 1]++] = a;
    }
    work_counter_charge(counter, double(n - lo) * 2.0 + double(hi - lo) * 4.0 + 4.0 * double(k));
    t->n_pending = 0;
}

// Copies the lists of the columns from h on down to w, dropping entries of
// removed and marked columns, emptying the slots of removed and marked
// columns and, for the columns lo .. hi, dropping repeated codes (seen is a
// zeroed byte per column, zero again on return).  Returns the number of
// repeats dropped.
int64_t sweep_lists(PresolveCliqueTable *t, const PresolveModel *pm, int32_t n, int32_t h,
                    int32_t lo, int32_t hi, uint8_t *seen, WorkCounter *counter) {
    int64_t *starts = t->starts;
    int32_t *entries = t->entries;
    const int32_t *col_len = pm->col_len;
    int64_t w = starts[2 * int64_t(h)];
    int64_t repeats = 0;
    double units = 0.0;
    for (int32_t j = h; j < n; j++) {
        units += 4.0;
        const int64_t s0 = 2 * int64_t(j);
        if (col_len[j] < 0 || col_marked(t, j)) {
            starts[s0] = w;
            starts[s0 + 1] = w;
            continue;
        }
        const bool dedup = seen != nullptr && j >= lo && j <= hi;
        for (int64_t s = s0; s <= s0 + 1; s++) {
            const int64_t begin = starts[s], end = starts[s + 1];
            starts[s] = w;
            const int64_t first = w;
            const bool check = dedup && end - begin >= 2;
            units += 2.0 * double(end - begin);
            for (int64_t e = begin; e < end; e++) {
                const int32_t code = entries[e];
                const int32_t c = clique_lit_col(code);
                if (col_len[c] < 0 || col_marked(t, c)) continue;
                if (check) {
                    const uint8_t bit = code >= 0 ? 1 : 2;
                    if (seen[c] & bit) {
                        repeats++;
                        continue;
                    }
                    seen[c] |= bit;
                }
                entries[w++] = code;
            }
            if (check) {
                for (int64_t e = first; e < w; e++) seen[clique_lit_col(entries[e])] = 0;
                units += 2.0 * double(w - first);
            }
        }
    }
    starts[2 * int64_t(n)] = w;
    work_counter_charge(counter, units);
    return repeats;
}

}  // namespace

int presolve_clique_table_create(Env *env, PresolveCliqueTable **table) {
    if (table == nullptr) return ERR_NULL_ARGUMENT;
    *table = static_cast<PresolveCliqueTable *>(env_calloc(env, 1, sizeof(PresolveCliqueTable)));
    return *table != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void presolve_clique_table_free(Env *env, PresolveCliqueTable **table) {
    if (table == nullptr || *table == nullptr) return;
    PresolveCliqueTable *t = *table;
    *table = nullptr;
    env_free(env, t->marks);
    env_free(env, t->starts);
    env_free(env, t->entries);
    env_free(env, t->pending_a);
    env_free(env, t->pending_b);
    env_free(env, t);
}

int presolve_clique_table_full(Env *env, const PresolveModel *pm, const PresolveCliqueTable *table) {
    if (table == nullptr) return 0;
    const double held = double(stored_entries(table)) + double(table->n_pending);
    return held > clique_budget(env, pm) ? 1 : 0;
}

int presolve_clique_add_pair(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                             int32_t a, int32_t b, int forced, int *full, WorkCounter *counter) {
    if (full != nullptr) *full = 0;
    if (table == nullptr) return ERR_NULL_ARGUMENT;
    // The merge indexes its per-slot counters by these columns.
    if (clique_lit_col(a) >= pm->num_cols || clique_lit_col(b) >= pm->num_cols)
        return ERR_INDEX_OUT_OF_RANGE;
    if (!forced && presolve_clique_table_full(env, pm, table)) {
        if (full != nullptr) *full = 1;
        return 0;
    }
    if (uint64_t(table->n_pending) == table->pending_cap) {
        const int64_t cap = table->n_pending > 64 ? 2 * table->n_pending : 128;
        KSM_TRY(env_array_resize(env, table->pending_a, cap));
        KSM_TRY(env_array_resize(env, table->pending_b, cap));
        table->pending_cap = uint64_t(cap);
    }
    table->pending_a[table->n_pending] = a < b ? a : b;
    table->pending_b[table->n_pending] = a < b ? b : a;
    table->n_pending++;
    work_counter_charge(counter, 2.0);
    return 0;
}

int presolve_clique_reserve_marks(Env *env, int32_t n, PresolveCliqueTable *table) {
    if (table == nullptr) return ERR_NULL_ARGUMENT;
    // The array never shrinks: a smaller n must not lose the marks of the
    // columns beyond it, which a later growth would clear.
    if (n <= table->n_marks) return 0;
    KSM_TRY(env_array_resize_zeroed(env, table->marks, table->n_marks, n));
    table->n_marks = n;
    return 0;
}

int presolve_clique_mark_col(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                             int32_t col) {
    if (table == nullptr) return ERR_NULL_ARGUMENT;
    if (col < 0 || col >= pm->num_cols) return ERR_INDEX_OUT_OF_RANGE;
    KSM_TRY(presolve_clique_reserve_marks(env, pm->num_cols, table));
    table->marks[col] = 1;
    return 0;
}

int presolve_clique_merge(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                          int sweep_mode, int64_t *added, WorkCounter *counter) {
    if (added != nullptr) *added = 0;
    if (table == nullptr) return ERR_NULL_ARGUMENT;
    PresolveCliqueTable *t = table;
    const int32_t n = pm->num_cols;
    const int32_t indexed = t->n_indexed;
    // Only the clean-up sweep from the first touched column is defined; the
    // index never covers more columns than the model has.
    if (sweep_mode != 0 || indexed > n) return ERR_INVALID_ARGUMENT;

    int rc = 0;
    int64_t net = 0;
    int64_t *counts = nullptr;
    uint8_t *seen = nullptr;
    int64_t kept = 0;
    int32_t lo = n, hi = -1;

    // Filter the pending pairs, counting the new entries per slot.
    if (t->n_pending > 0) {
        counts = env_calloc_n<int64_t>(env, 2 * int64_t(n));
        if (counts == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        for (int64_t p = 0; p < t->n_pending; p++) {
            const int32_t a = t->pending_a[p], b = t->pending_b[p];
            const int32_t ca = clique_lit_col(a), cb = clique_lit_col(b);
            if (ca >= n || cb >= n || pm->col_len[ca] < 0 || pm->col_len[cb] < 0 ||
                col_marked(t, ca) || col_marked(t, cb))
                continue;
            t->pending_a[kept] = a;
            t->pending_b[kept] = b;
            kept++;
            counts[lit_slot(a)]++;
            counts[lit_slot(b)]++;
            lo = ca < lo ? ca : lo;
            lo = cb < lo ? cb : lo;
            hi = ca > hi ? ca : hi;
            hi = cb > hi ? cb : hi;
        }
        work_counter_charge(counter, 6.0 * double(t->n_pending));
        t->n_pending = kept;
    }
    if ((indexed == 0 && kept == 0) ||
        (n == indexed && pm->counts.cols_removed == t->removed_at_sweep && kept == 0 &&
         t->marks == nullptr))
        goto cleanup;

    if (t->marks != nullptr) KSM_TRY_GOTO(presolve_clique_reserve_marks(env, n, t));

    // Extend the index to every column; new slots are empty.
    if (t->starts == nullptr) {
        t->starts = env_calloc_n<int64_t>(env, 2 * int64_t(n) + 1);
        if (t->starts == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
    } else if (indexed < n) {
        KSM_TRY_GOTO(env_array_resize(env, t->starts, 2 * int64_t(n) + 1));
        const int64_t total = t->starts[2 * int64_t(indexed)];
        for (int64_t s = 2 * int64_t(indexed) + 1; s <= 2 * int64_t(n); s++) t->starts[s] = total;
        work_counter_charge(counter, 2.0 * double(n - indexed));
    }
    t->n_indexed = n;

    if (kept > 0) {
        // The bytes of the duplicate test are taken before the insertion,
        // so that a failure leaves the pairs pending rather than stored
        // twice.
        seen = env_calloc_n<uint8_t>(env, n);
        if (seen == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        KSM_TRY_GOTO(env_array_resize(env, t->entries, t->starts[2 * int64_t(n)] + 2 * kept));
        insert_pending(t, n, lo, hi, counts, counter);
        net = 2 * kept;
    }

    if (t->marks == nullptr && kept == 0) goto cleanup;
    {
        const int32_t h = t->marks != nullptr ? 0 : lo;
        net -= sweep_lists(t, pm, n, h, lo, hi, seen, counter);
        if (t->starts[2 * int64_t(n)] == 0) {
            env_free_clear(env, t->starts);
            env_free_clear(env, t->entries);
            t->removed_at_sweep = pm->counts.cols_removed;
        } else if (h == 0) {
            t->removed_at_sweep = pm->counts.cols_removed;
        }
    }

cleanup:
    if (added != nullptr) *added = net;
    if (t->starts == nullptr) t->n_indexed = 0;
    // The marks are consumed once the sweep has honoured them (or nothing
    // needed one); after a failure they stay, so that the next merge still
    // drops the entries of the marked columns.
    if (rc == 0) {
        env_free_clear(env, t->marks);
        t->n_marks = 0;
    }
    env_free(env, counts);
    env_free(env, seen);
    return rc;
}

int presolve_clique_flush(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                          WorkCounter *counter) {
    if (table == nullptr || table->n_pending <= FLUSH_PENDING) return 0;
    return presolve_clique_merge(env, pm, table, 0, nullptr, counter);
}
