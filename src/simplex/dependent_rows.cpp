// Selection of linearly independent candidate columns for a crossover
// starting basis.
//
// The candidates are eliminated one after the other (left-looking Gaussian
// elimination): each new column is transformed by the elimination steps of
// the columns accepted before it, applied sparsely in step order through a
// heap, and is accepted when a pivot of sufficient size remains among the
// rows not yet pivoted.  Among the rows whose entry reaches the relative
// pivot threshold the one with the fewest matrix entries is taken, which
// keeps the elimination sparse.  Rows left without a pivot at the end get
// their slack in the basis.
#include "simplex/dependent_rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/callbacks.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "simplex/crossover.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Candidates between two polls of the limits and the user callback.
constexpr int POLL_INTERVAL = 512;
// A remaining column whose largest entry falls below this fraction of its
// original largest entry counts as dependent.
constexpr double DEPENDENCE_TOL = 1e-9;
// Entries below this magnitude produced by the elimination are dropped.
constexpr double DROP_TOL = 1e-14;

struct Elimination {
    Env *env;
    int32_t m;
    // Step k: pivot row, pivot value, multipliers l_rk stored in
    // [eta_start[k], eta_start[k + 1]).
    int32_t steps;
    int32_t *step_row;   // m
    int64_t *eta_start;  // m + 1
    int32_t *eta_row;
    double *eta_val;
    int64_t eta_cap;
    int32_t *row_step;  // m: step that pivoted the row, -1 none
    // Dense work column with its nonzero list and marks.
    double *a;
    int32_t *nz;
    int32_t nz_count;
    uint8_t *in_nz;
    // Min-heap of pending steps and its marks.
    int32_t *heap;
    int32_t heap_size;
    uint8_t *in_heap;  // per step
};

void heap_push(Elimination *e, int32_t k) {
    if (e->in_heap[k]) return;
    e->in_heap[k] = 1;
    int32_t i = e->heap_size++;
    e->heap[i] = k;
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (e->heap[parent] <= e->heap[i]) break;
        const int32_t t = e->heap[parent];
        e->heap[parent] = e->heap[i];
        e->heap[i] = t;
        i = parent;
    }
}

int32_t heap_pop(Elimination *e) {
    const int32_t top = e->heap[0];
    e->heap[0] = e->heap[--e->heap_size];
    int32_t i = 0;
    for (;;) {
        const int32_t l = 2 * i + 1;
        const int32_t r = l + 1;
        int32_t s = i;
        if (l < e->heap_size && e->heap[l] < e->heap[s]) s = l;
        if (r < e->heap_size && e->heap[r] < e->heap[s]) s = r;
        if (s == i) break;
        const int32_t t = e->heap[s];
        e->heap[s] = e->heap[i];
        e->heap[i] = t;
        i = s;
    }
    e->in_heap[top] = 0;
    return top;
}

void touch(Elimination *e, int32_t r) {
    if (!e->in_nz[r]) {
        e->in_nz[r] = 1;
        e->nz[e->nz_count++] = r;
    }
    if (e->row_step[r] >= 0) heap_push(e, e->row_step[r]);
}

int elimination_alloc(Elimination *e, Env *env, int32_t m) {
    std::memset(e, 0, sizeof *e);
    e->env = env;
    e->m = m;
    const size_t mm = static_cast<size_t>(m) + 1;
    e->step_row = static_cast<int32_t *>(env_calloc(env, mm, sizeof(int32_t)));
    e->eta_start = static_cast<int64_t *>(env_calloc(env, mm, sizeof(int64_t)));
    e->row_step = static_cast<int32_t *>(env_malloc(env, mm * sizeof(int32_t)));
    e->a = static_cast<double *>(env_calloc(env, mm, sizeof(double)));
    e->nz = static_cast<int32_t *>(env_calloc(env, mm, sizeof(int32_t)));
    e->in_nz = static_cast<uint8_t *>(env_calloc(env, mm, 1));
    e->heap = static_cast<int32_t *>(env_calloc(env, mm, sizeof(int32_t)));
    e->in_heap = static_cast<uint8_t *>(env_calloc(env, mm, 1));
    e->eta_cap = 4 * static_cast<int64_t>(m) + 16;
    e->eta_row = static_cast<int32_t *>(env_malloc(env, static_cast<size_t>(e->eta_cap) * sizeof(int32_t)));
    e->eta_val = static_cast<double *>(env_malloc(env, static_cast<size_t>(e->eta_cap) * sizeof(double)));
    if (e->step_row == nullptr || e->eta_start == nullptr || e->row_step == nullptr ||
        e->a == nullptr || e->nz == nullptr || e->in_nz == nullptr || e->heap == nullptr ||
        e->in_heap == nullptr || e->eta_row == nullptr || e->eta_val == nullptr)
        return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < m; i++) e->row_step[i] = -1;
    return 0;
}

void elimination_free(Elimination *e) {
    Env *env = e->env;
    env_free(env, e->step_row);
    env_free(env, e->eta_start);
    env_free(env, e->row_step);
    env_free(env, e->a);
    env_free(env, e->nz);
    env_free(env, e->in_nz);
    env_free(env, e->heap);
    env_free(env, e->in_heap);
    env_free(env, e->eta_row);
    env_free(env, e->eta_val);
}

int eta_reserve(Elimination *e, int64_t need) {
    if (need <= e->eta_cap) return 0;
    int64_t cap = e->eta_cap;
    while (cap < need) cap *= 2;
    KSM_TRY(env_array_resize(e->env, e->eta_row, cap));
    KSM_TRY(env_array_resize(e->env, e->eta_val, cap));
    e->eta_cap = cap;
    return 0;
}

void clear_column(Elimination *e) {
    for (int32_t k = 0; k < e->nz_count; k++) {
        e->a[e->nz[k]] = 0.0;
        e->in_nz[e->nz[k]] = 0;
    }
    e->nz_count = 0;
}

// Eliminates one candidate column; sets *accepted.  0, 10001 or 10025.
int eliminate_candidate(Elimination *e, const SimplexWork *w, int32_t var, double pivot_tol,
                        const int32_t *row_len, int *accepted, double *ops) {
    *accepted = 0;
    const int32_t n = w->lp.num_cols;
    double orig_max = 0.0;
    if (var < n) {
        const int64_t beg = w->lp.col_start[var];
        const int64_t end = beg + w->lp.col_len[var];
        for (int64_t p = beg; p < end; p++) {
            const double v = w->lp.values[p];
            if (v == 0.0) continue;
            const int32_t r = w->lp.row_ind[p];
            e->a[r] += v;
            touch(e, r);
            if (std::fabs(v) > orig_max) orig_max = std::fabs(v);
        }
        *ops += static_cast<double>(end - beg);
    } else {
        const int32_t r = var - n;
        e->a[r] = 1.0;
        touch(e, r);
        orig_max = 1.0;
    }
    if (orig_max == 0.0) {
        // Drain the heap and reject an empty column.
        while (e->heap_size > 0) heap_pop(e);
        clear_column(e);
        return 0;
    }
    // Apply the earlier steps in step order.
    while (e->heap_size > 0) {
        const int32_t k = heap_pop(e);
        const double ap = e->a[e->step_row[k]];
        if (ap == 0.0) continue;
        for (int64_t q = e->eta_start[k]; q < e->eta_start[k + 1]; q++) {
            const int32_t r = e->eta_row[q];
            e->a[r] -= e->eta_val[q] * ap;
            touch(e, r);
        }
        *ops += static_cast<double>(e->eta_start[k + 1] - e->eta_start[k]) + 1.0;
    }
    // Largest remaining entry among the rows without a pivot.
    double big = 0.0;
    for (int32_t k = 0; k < e->nz_count; k++) {
        const int32_t r = e->nz[k];
        if (e->row_step[r] >= 0) continue;
        const double v = std::fabs(e->a[r]);
        if (!std::isfinite(v)) {
            clear_column(e);
            return DEPROWS_NUMERIC;
        }
        if (v > big) big = v;
    }
    if (big <= DEPENDENCE_TOL * orig_max) {
        clear_column(e);
        return 0;
    }
    // Pivot: the sparsest row among those within the threshold.
    int32_t piv = -1;
    for (int32_t k = 0; k < e->nz_count; k++) {
        const int32_t r = e->nz[k];
        if (e->row_step[r] >= 0) continue;
        if (std::fabs(e->a[r]) < pivot_tol * big) continue;
        if (piv < 0 || row_len[r] < row_len[piv] ||
            (row_len[r] == row_len[piv] && std::fabs(e->a[r]) > std::fabs(e->a[piv])))
            piv = r;
    }
    const double pv = e->a[piv];
    const int32_t step = e->steps;
    int64_t pos = e->eta_start[step];
    int rc = eta_reserve(e, pos + e->nz_count);
    if (rc != 0) {
        clear_column(e);
        return rc;
    }
    for (int32_t k = 0; k < e->nz_count; k++) {
        const int32_t r = e->nz[k];
        if (r == piv || e->row_step[r] >= 0) continue;
        const double l = e->a[r] / pv;
        if (std::fabs(l) <= DROP_TOL) continue;
        e->eta_row[pos] = r;
        e->eta_val[pos] = l;
        pos++;
    }
    e->step_row[step] = piv;
    e->row_step[piv] = step;
    e->steps++;
    e->eta_start[e->steps] = pos;
    clear_column(e);
    *accepted = 1;
    return 0;
}

}  // namespace

int find_dependent_rows(void *presolve_state, CrossoverBasisRequest *request, Env *env,
                        int32_t *row_out, int row_count, WorkCounter *counter) {
    (void)presolve_state;
    (void)row_out;
    (void)row_count;
    if (request == nullptr || request->work == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    SimplexWork *w = request->work;
    const int32_t m = w->lp.num_rows;
    const int32_t n = w->lp.num_cols;
    const int32_t count = request->count;
    double pivot_tol = w->ratio.pivot_tol;
    if (!(pivot_tol > 0.0) || pivot_tol > 0.999) pivot_tol = 0.1;

    Elimination e;
    int32_t *row_marks = nullptr;
    int32_t *cand_marks = nullptr;
    int32_t *row_len = nullptr;
    const bool poll_callback =
        env->callbacks.active_callback != nullptr && env->callbacks.captured_callback == nullptr;
    int32_t accepted = 0;
    double ops = 0.0;
    bool stopped = false;
    int rc = 0;
    KSM_TRY_GOTO(elimination_alloc(&e, env, m));
    row_marks = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(m) + 1, sizeof(int32_t)));
    cand_marks = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(count) + 1, sizeof(int32_t)));
    row_len = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(m) + 1, sizeof(int32_t)));
    if (row_marks == nullptr || cand_marks == nullptr || row_len == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            row_len[w->lp.row_ind[p]]++;

    // An error of the callback or of an elimination ends the loop; the work
    // done so far is charged all the same.
    for (int32_t k = 0; rc == 0 && k < count && accepted < m; k++) {
        if (k > 0 && k % POLL_INTERVAL == 0) {
            work_counter_charge(counter, ops);
            ops = 0.0;
            if (poll_callback) {
                // A result of 2 to 19 ends the search as a limit does.
                int status = 0;
                rc = simplex_callback_result(
                    invoke_user_callback(env, nullptr, CB_WHERE_SIMPLEX, nullptr, counter), &status);
                if (rc != 0) break;
                if (status != 0) {
                    w->status = status;
                    stopped = true;
                    break;
                }
            }
            const int limit = check_limits(env, counter);
            if (limit != 0) {
                w->status = limit;
                stopped = true;
                break;
            }
        }
        const int32_t var = request->candidates[k];
        if (var < 0 || var >= n + m) continue;
        int ok = 0;
        rc = eliminate_candidate(&e, w, var, pivot_tol, row_len, &ok, &ops);
        if (ok) {
            cand_marks[k] = -1;
            accepted++;
        }
    }
    work_counter_charge(counter, ops);

    if (rc == 0 && !stopped) {
        for (int32_t i = 0; i < m; i++) row_marks[i] = e.row_step[i] >= 0 ? -1 : 0;
        request->accepted = accepted;
        // The log line reports the count through the workspace's iteration
        // field, which the crossover line prints.
        const double saved_iterations = w->stats.iterations;
        w->stats.iterations = accepted;
        simplex_log(w, (w->run.last_log_iter > 0.0 ? w->run.last_log_iter : 0.0) + 1.0, 0.0, 0.0, 0.0, 2, 1,
                    counter);
        w->stats.iterations = saved_iterations;
        crossover_basis_install(request, row_marks, cand_marks);
    }
cleanup:
    elimination_free(&e);
    env_free(env, row_marks);
    env_free(env, cand_marks);
    env_free(env, row_len);
    return rc;
}
