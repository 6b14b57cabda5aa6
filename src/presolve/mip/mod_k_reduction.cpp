// Congruences of the all-integer equality rows modulo a small prime: the
// system is kept as residues in 1 .. k-1 on linked row and column lists,
// eliminated by adding multiples of a pivot row, and its short rows turned
// into fixings, ties of two-valued pairs and residue classes.
#include "presolve/mip/mod_k_reduction.h"

#include <cmath>
#include <cstdint>

#include "presolve/aggregation/modular_substitution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

// Coefficients and right-hand sides beyond this are not read as integers.
constexpr double HUGE_INTEGER = 2e9;

// One residue of the system: value in 1 .. k-1; col -1 once it cancelled.
struct ModKEntry {
    // Stays in 1 .. k-1 while the entry is live, so it is never 0 and, k being prime, can be
    // inverted when the entry is a pivot.
    int32_t value;
    int32_t row;
    int32_t col;
    int32_t next_in_row;  // -1 ends the list
    int32_t next_in_col;
};

// Rows are numbered in the order read_row accepts them, while columns keep the model's indices.
// Cancelled entries stay linked in both lists, so row_nnz and col_count, not the list lengths,
// give the live counts. Links are indices because the entry storage may move when it grows.
struct ModKSystem {
    Env *env = nullptr;
    int32_t k = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    // Indexed by the residue itself; the largest k accepted is 13, so 16 places suffice. For k =
    // 7, neg_inverse[3] is 2, as 3 * 2 = 6 = -1 mod 7.
    int32_t neg_inverse[16] = {};  // -v^-1 mod k
    EnvArray<ModKEntry> entries;
    int64_t entry_count = 0;
    EnvArray<int32_t> row_head, row_nnz, row_rhs, row_code;
    EnvArray<int32_t> col_head, col_count;
    EnvArray<int32_t> slot;  // per column: entry + 1 while a row is merged
    // use_rows decides from this copy, so its tests do not shift while it fixes and substitutes
    // columns of the model.
    EnvArray<double> lb, ub;  // the column bounds when the rows were read
    IndexedHeap *heap = nullptr;

    // Errors and infeasibility leave through early returns, so the heap is released here rather
    // than at the end of eliminate.
    ~ModKSystem() { heap_free(env, &heap); }
};

// The % operator keeps the sign of the dividend, hence the correction: -7 % 5 is -2 and becomes 3.
int32_t mod_of(int64_t v, int32_t k) {
    const int64_t r = v % k;
    return static_cast<int32_t>(r < 0 ? r + k : r);
}

// Modulo a prime each nonzero residue has an inverse and a product of nonzero residues is nonzero;
// the elimination depends on both.
bool small_prime(int32_t k) {
    return k == 2 || k == 3 || k == 5 || k == 7 || k == 11 || k == 13;
}

// Links a new residue at the head of its row and column lists. The storage grows first, so a
// failure leaves lists and counts as they were. The caller passes a nonzero residue for a column
// the row has no live entry in.
int new_entry(ModKSystem *s, int32_t row, int32_t col, int32_t value) {
    KSM_TRY(s->entries.grow(s->env, s->entry_count + 1));
    const int32_t e = static_cast<int32_t>(s->entry_count++);
    s->entries[e] = {value, row, col, s->row_head[row], s->col_head[col]};
    s->row_head[row] = e;
    s->col_head[col] = e;
    s->row_nnz[row] += 1;
    s->col_count[col] += 1;
    return 0;
}

// Row s += m * row r modulo k (m in 1 .. k-1).
int add_multiple(ModKSystem *s, int32_t target, int32_t source, int32_t m, WorkCounter *work) {
    // The target's live entries are entered in slot, so each source entry finds its partner in one
    // step: a hit is updated in place, a miss becomes fill-in.
    const int32_t k = s->k;
    ModKEntry *E = s->entries.data();
    for (int32_t e = s->row_head[target]; e >= 0; e = E[e].next_in_row)
        if (E[e].col >= 0) s->slot[E[e].col] = e + 1;
    double units = 0.0;
    int rc = 0;
    for (int32_t e = s->row_head[source]; e >= 0 && rc == 0; e = s->entries[e].next_in_row) {
        const ModKEntry src = s->entries[e];
        units += 4.0;
        if (src.col < 0) continue;
        // Nonzero because m and the value are. For k = 5, m = 3 and value 4 this is 12 mod 5 = 2;
        // a target residue of 3 then becomes 5 mod 5 = 0 and cancels.
        const int32_t add = mod_of(int64_t(m) * src.value, k);
        const int32_t f = s->slot[src.col] - 1;
        if (f >= 0) {
            ModKEntry &hit = s->entries[f];
            hit.value = (hit.value + add) % k;
            if (hit.value == 0) {
                // The entry is only flagged, not unlinked, as the lists are singly linked and may
                // be under traversal by the caller.
                hit.col = -1;
                s->row_nnz[target] -= 1;
                s->col_count[src.col] -= 1;
            }
        } else {
            rc = new_entry(s, target, src.col, add);  // may move the entries
        }
    }
    // Fetched again, since new_entry may have moved the storage since the first walk.
    E = s->entries.data();
    for (int32_t e = s->row_head[target]; e >= 0; e = E[e].next_in_row)
        if (E[e].col >= 0) s->slot[E[e].col] = 0;
    // An entry that cancelled above has lost its column, so the walk over the target misses its
    // slot. The source still names that column. Without this walk a stale slot would mislead the
    // next merge.
    for (int32_t e = s->row_head[source]; e >= 0; e = E[e].next_in_row)
        if (E[e].col >= 0) s->slot[E[e].col] = 0;
    s->row_rhs[target] = mod_of(int64_t(s->row_rhs[target]) + int64_t(m) * s->row_rhs[source], k);
    work_counter_charge(work, units);
    return rc;
}

// Sizes the arrays for the whole model but reads no rows. row_head, row_nnz, row_rhs and row_code
// stay unset until read_row opens a row; only the column arrays are ready on return.
int create_system(Env *env, PresolveModel *pm, int32_t k, ModKSystem *s) {
    s->env = env;
    s->k = k;
    s->cols = pm->num_cols;
    const int32_t m = pm->num_rows > 0 ? pm->num_rows : 1;
    const int32_t n = pm->num_cols > 0 ? pm->num_cols : 1;
    KSM_TRY(s->row_head.reserve(env, m));
    KSM_TRY(s->row_nnz.reserve(env, m));
    KSM_TRY(s->row_rhs.reserve(env, m));
    KSM_TRY(s->row_code.reserve(env, m));
    KSM_TRY(s->col_head.reserve(env, n));
    KSM_TRY(s->col_count.reserve_zeroed(env, n));
    KSM_TRY(s->slot.reserve_zeroed(env, n));
    KSM_TRY(s->lb.reserve(env, n));
    KSM_TRY(s->ub.reserve(env, n));
    // Only a starting size; new_entry grows it as rows are read and filled in.
    KSM_TRY(s->entries.reserve(env, int64_t(pm->num_rows + pm->num_cols) / 8 + 10));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        s->col_head[j] = -1;
        s->lb[j] = pm->col_lb[j];
        s->ub[j] = pm->col_ub[j];
    }
    for (int32_t v = 1; v < k; v++)
        for (int32_t w = 1; w < k; w++)
            if ((v * w) % k == 1) s->neg_inverse[v] = (k - w) % k;
    return 0;
}

// Step of reading: the congruence of equality row r, when it has one.
int read_row(ModKSystem *s, PresolveModel *pm, int32_t r, WorkCounter *work) {
    // The first walk only tests the row, so a rejected row leaves no trace in the system; the
    // second stores the residues. For k = 3, 4x + 6y - z = 7 becomes x + 2z = 1 mod 3, and y drops
    // out.
    const int32_t k = s->k;
    double rhs = pm->row_rhs[r];
    double units = 0.0;
    int32_t kept = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        units += 22.0;
        const double a = e->value;
        // A fixed column moves to the right-hand side before the type test, so it may be
        // continuous or have a fractional coefficient.
        if (pm->col_ub[j] - pm->col_lb[j] < 1e-13) {
            rhs -= pm->col_lb[j] * a;
            continue;
        }
        const char t = pm->col_type != nullptr ? pm->col_type[j] : 'C';
        const double fa = std::floor(a + 1e-10);
        if ((t != 'I' && t != 'B') || std::fabs(a) > HUGE_INTEGER || std::fabs(a - fa) > 1e-10) {
            work_counter_charge(work, units);
            return 0;
        }
        if (mod_of(static_cast<int64_t>(fa), k) != 0) kept++;
    }
    work_counter_charge(work, units);
    // Written as a negated comparison so that a NaN right-hand side is turned away too.
    if (!(std::fabs(rhs) <= HUGE_INTEGER) || kept == 0) return 0;
    const int32_t row = s->rows++;
    s->row_head[row] = -1;
    s->row_nnz[row] = 0;
    s->row_code[row] = r;
    s->row_rhs[row] = mod_of(static_cast<int64_t>(std::floor(rhs + 0.5)), k);
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        // Must skip the same fixed columns as the first walk, whose contributions are already in
        // rhs.
        if (j < 0 || pm->col_ub[j] - pm->col_lb[j] < 1e-13) continue;
        const int32_t v = mod_of(static_cast<int64_t>(std::floor(e->value + 1e-10)), k);
        if (v != 0) KSM_TRY(new_entry(s, row, j, v));
    }
    work_counter_charge(work, 4.0 * kept);
    return 0;
}

// Gaussian elimination, sparsest rows first.  3 when a row is left as
// 0 == rho with rho != 0 (infeas.row its presolve row).
int eliminate(ModKSystem *s, PresolveModel *pm, int32_t limit_flag, WorkCounter *work) {
    // Keys are negated lengths, so the shortest row comes out first. A popped row is not pushed
    // again and thus serves as pivot row at most once.
    KSM_TRY(heap_create_int(s->env, s->rows, &s->heap));
    for (int32_t r = 0; r < s->rows; r++)
        if (s->row_nnz[r] > 0) heap_push_int(s->heap, r, -s->row_nnz[r]);
    Timer timer;
    timer_init_start(&timer, work, 0);
    // Stopping early is harmless to validity: adding multiples of one congruence to another leaves
    // valid congruences, only fewer short ones.
    timer_set_limit(&timer, 100.0 * pm->num_rows + 1e7);
    while (!timer_limit_reached(&timer, work)) {
        const int32_t r = heap_pop_int(s->heap);
        if (r < 0) break;
        // Rows come in order of length, so those left in the heap are at least as dense.
        if (limit_flag == 1 && s->row_nnz[r] > 50) break;
        int32_t pivot = -1;
        // Above the number of live entries a column can have. The pivot goes to the column with
        // the fewest, which means the fewest rows to change and less fill-in.
        int32_t best = s->rows + 1;
        double units = 0.0;
        for (int32_t e = s->row_head[r]; e >= 0; e = s->entries[e].next_in_row) {
            const int32_t c = s->entries[e].col;
            units += 23.0;
            if (c < 0) continue;
            if (s->col_count[c] > 0 && s->col_count[c] < best) {
                best = s->col_count[c];
                pivot = e;
            }
        }
        work_counter_charge(work, units);
        // A row that was emptied while still in the heap has nothing to eliminate with.
        if (pivot < 0) continue;
        const int32_t pcol = s->entries[pivot].col;
        // Scaled by another row's residue this gives the multiplier that cancels it. For k = 5,
        // pivot 2 has factor 2; a residue 4 gives 8 mod 5 = 3, and 4 + 3 * 2 = 10 = 0 mod 5.
        const int32_t factor = s->neg_inverse[s->entries[pivot].value];
        units = 0.0;
        for (int32_t e = s->col_head[pcol]; e >= 0;) {
            // Copied, and the successor taken from the copy, because add_multiple cancels this
            // entry and may move the storage.
            const ModKEntry hit = s->entries[e];
            e = hit.next_in_col;
            units += 29.0;
            if (hit.col < 0 || hit.row == r) continue;
            const int32_t row = hit.row;
            work_counter_charge(work, 10.0 * (s->row_nnz[row] + s->row_nnz[r]));
            KSM_TRY(add_multiple(s, row, r, (hit.value * factor) % s->k, work));
            if (s->row_nnz[row] == 0 && s->row_rhs[row] != 0) {
                work_counter_charge(work, units);
                pm->infeas.row = s->row_code[row];
                return 3;
            }
            // Rows popped earlier are also cleared of the pivot column but are no longer in the
            // heap, so only waiting rows get a new key.
            if (heap_contains(s->heap, row)) heap_update_int(s->heap, row, -s->row_nnz[row]);
        }
        work_counter_charge(work, units);
    }
    timer_stop(&timer, work);
    return 0;
}

// Asked of the model as it is now, since earlier rows may already have removed the column.
bool has_entries(const PresolveModel *pm, int32_t j) { return pm->col_len[j] > 0; }

// Two consecutive integer values, and bounds small enough for int64.
bool two_valued(const ModKSystem *s, int32_t j) {
    // The bounds must differ by exactly 1, so 3 .. 4 qualifies as well as 0 .. 1.
    return s->ub[j] - s->lb[j] == 1.0 && s->lb[j] == std::floor(s->lb[j]) &&
           std::fabs(s->lb[j]) <= 1e15;
}

// Skips, with 0, a column that an earlier row has fixed or substituted.
int fix_at(Env *env, PresolveModel *pm, int32_t j, double value, EnvArray<uint8_t> &mark) {
    if (!has_entries(pm, j) || mark[j] != 0) return 0;
    mark[j] = 1;
    return presolve_fix_col_with_q(env, pm, j, value, env->pv.KEST_PAR_INFBOUND, 1);
}

// A row over two two-valued columns u and v.
int use_pair(ModKSystem *s, Env *env, PresolveModel *pm, int32_t row, int32_t eu, int32_t ev,
             EnvArray<uint8_t> &mark, EnvArray<PresolveNode *> &scratch) {
    const int32_t k = s->k;
    const ModKEntry U = s->entries[eu], V = s->entries[ev];
    const int32_t u = U.col, v = V.col;
    if (!two_valued(s, u) || !two_valued(s, v)) return 0;
    const int64_t lu = static_cast<int64_t>(s->lb[u]), lv = static_cast<int64_t>(s->lb[v]);
    // The four points in order: both lower, u upper, v upper, both upper. For 2u + 3v = 0 mod 5 on
    // 0 .. 1 the sums are 0, 2, 3 and 5, so points 0 and 3 hold and u equals v.
    const int64_t xu[4] = {lu, lu + 1, lu, lu + 1};
    const int64_t xv[4] = {lv, lv, lv + 1, lv + 1};
    bool holds[4];
    int32_t count = 0, which = -1;
    for (int c = 0; c < 4; c++) {
        holds[c] = mod_of(mod_of(xu[c], k) * int64_t(U.value) + mod_of(xv[c], k) * int64_t(V.value),
                          k) == s->row_rhs[row];
        if (holds[c]) {
            count++;
            which = c;
        }
    }
    if (count == 0) {
        pm->infeas.row = s->row_code[row];
        return 3;
    }
    if (count == 1) {
        KSM_TRY(fix_at(env, pm, u, double(xu[which]), mark));
        return fix_at(env, pm, v, double(xv[which]), mark);
    }
    // Both residues are nonzero, so moving one column alone changes the sum modulo k. Two points
    // that hold therefore differ in both columns: either 0 and 3, or 1 and 2.
    if (count != 2) return 0;
    // v goes unless it carries flags, or it has lower bound 0 beside a
    // flag-free u that has not (a column starting at 0 is the one kept).
    const bool replace_v =
        pm->col_flags[v] == 0 && (pm->col_flags[u] != 0 || s->lb[v] != 0.0 || s->lb[u] == 0.0);
    const int32_t kept = replace_v ? u : v, gone = replace_v ? v : u;
    if (!has_entries(pm, u) || !has_entries(pm, v) || mark[u] != 0 || mark[v] != 0 ||
        pm->col_flags[gone] != 0)
        return 0;
    // The tie is gone = a * kept + b. With kept in 0 .. 1 and gone in 3 .. 4, the equal case gives
    // gone = kept + 3 and the opposite one gone = 4 - kept. Either way the bounds of kept imply
    // those of gone.
    double a, b;
    if (holds[0]) {  // both at the lower bound or both at the upper one
        a = 1.0;
        b = s->lb[gone] - s->lb[kept];
    } else {  // one at each
        a = -1.0;
        b = s->lb[gone] + s->ub[kept];
    }
    // Only the removed column is marked; the kept one may still be used by later rows.
    mark[gone] = 1;
    return presolve_subst_col_affine_linked(pm, env, kept, gone, a, b, scratch.data(), nullptr,
                                            nullptr, nullptr);
}

int use_rows(ModKSystem *s, Env *env, PresolveModel *pm, WorkCounter *work) {
    EnvArray<uint8_t> mark;
    EnvArray<PresolveNode *> scratch;
    KSM_TRY(mark.reserve_zeroed(env, s->cols > 0 ? s->cols : 1));
    KSM_TRY(scratch.reserve(env, pm->num_rows > 0 ? pm->num_rows : 1));
    for (int32_t row = 0; row < s->rows; row++) {
        const int32_t nnz = s->row_nnz[row];
        // Longer rows are left unused, and an empty row says nothing about a column.
        if (nnz != 1 && nnz != 2) continue;
        int32_t first = -1, second = -1;
        for (int32_t e = s->row_head[row]; e >= 0; e = s->entries[e].next_in_row) {
            if (s->entries[e].col < 0) continue;
            if (first < 0)
                first = e;
            else if (second < 0)
                second = e;
        }
        if (nnz == 2) {
            work_counter_charge(work, 48.0);
            KSM_TRY(use_pair(s, env, pm, row, first, second, mark, scratch));
            continue;
        }
        // One live residue confines the column to a class modulo k: 2x = 3 mod 5 means x = 4 mod
        // 5. Columns with flags or with a bound at or beyond 1e6 in magnitude are passed over.
        const int32_t j = s->entries[first].col;
        if (!has_entries(pm, j) || pm->col_flags[j] != 0 || !(s->lb[j] > -1e6) ||
            !(s->ub[j] < 1e6) || mark[j] != 0)
            continue;
        mark[j] = 1;
        int32_t changed = 0;
        KSM_TRY(presolve_subst_col_modular(pm, env, j, s->entries[first].value, s->k,
                                           s->row_rhs[row], &changed));
    }
    return 0;
}

}  // namespace

// Reading and elimination work on the residues alone; the model's rows and columns change only in
// use_rows, so a 3 from the elimination comes before any edit. Codes from the fixing and
// substitution calls are passed up, with earlier edits kept.
int presolve_mod_k_reduction(Env *env, PresolveModel *pm, int32_t limit_flag, int32_t k,
                             WorkCounter *work) {
    if (!small_prime(k) || pm->num_rows <= 0 || pm->num_cols <= 0) return 0;
    WorkCounter local;
    work = work_counter_or_local(work != nullptr ? work : pm->work, &local);
    ModKSystem s;
    KSM_TRY(create_system(env, pm, k, &s));
    for (int32_t r = 0; r < pm->num_rows; r++)
        if (pm->row_len[r] > 0 && pm->row_sense[r] == '=') KSM_TRY(read_row(&s, pm, r, work));
    if (s.rows == 0) return 0;
    KSM_TRY(eliminate(&s, pm, limit_flag, work));
    return use_rows(&s, env, pm, work);
}
