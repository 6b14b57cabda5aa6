// The factor service (factor_service.h): numbering of the triplets'
// variables, the explicit matrix, its ordering, analysis, permutation to
// factor order and numeric factorization, and the column access of a
// finished factor.
#include "barrier/factor_service.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/ordering_driver.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

template <typename T>
T *alloc_zeroed(Env *env, int64_t count) {
    if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(env_calloc(env, size_t(count > 0 ? count : 1), sizeof(T)));
}

// The fill-reducing order of the factor's explicit matrix (both triangles,
// input order) into factor->perm, with the counts of its factor in nnz and
// ops: the ordering driver on the explicit pattern, without barrier work or
// memory test.  The driver wants no neighbour listed twice, while repeated
// terms of one pair are separate entries of the matrix; when there are
// such repeats the driver orders a copy of the pattern that lists each
// neighbour once, attached in place of the pattern for the call.  A limit
// reached goes to the model's status.  0, 10001 or the driver's error.
int order_explicit_matrix(Model *model, CholeskyFactor *f, Timer *timer, WorkCounter *counter) {
    Env *env = model->env;
    const int32_t n = f->dim;
    if (n < 1) {
        env_free_clear(env, f->perm);
        f->nnz = 0;
        f->ops = 0.0;
        return 0;
    }
    EnvArray<int32_t> mark;
    KSM_TRY(mark.reserve(env, n));
    bool repeats = false;
    for (int32_t c = 0; c < n; c++) mark[c] = -1;
    for (int32_t c = 0; c < n && !repeats; c++)
        for (int64_t e = f->mat_colptr[c]; e < f->mat_colptr[c + 1]; e++) {
            const int32_t r = f->mat_rowidx[e];
            if (mark[r] == c) {
                repeats = true;
                break;
            }
            mark[r] = c;
        }
    if (!repeats)
        return ordering_compute(model, nullptr, f, 0, &f->nnz, &f->ops, timer, counter);

    EnvArray<int64_t> start;
    EnvArray<int32_t> adj;
    KSM_TRY(start.reserve(env, int64_t(n) + 1));
    KSM_TRY(adj.reserve(env, f->mat_colptr[n] > 0 ? f->mat_colptr[n] : 1));
    int64_t at = 0;
    for (int32_t c = 0; c < n; c++) mark[c] = -1;
    for (int32_t c = 0; c < n; c++) {
        start[c] = at;
        for (int64_t e = f->mat_colptr[c]; e < f->mat_colptr[c + 1]; e++) {
            const int32_t r = f->mat_rowidx[e];
            if (mark[r] == c) continue;
            mark[r] = c;
            adj[at++] = r;
        }
    }
    start[n] = at;
    int64_t *held_start = f->mat_colptr;
    int32_t *held_adj = f->mat_rowidx;
    f->mat_colptr = start.data();
    f->mat_rowidx = adj.data();
    const int rc = ordering_compute(model, nullptr, f, 0, &f->nnz, &f->ops, timer, counter);
    f->mat_colptr = held_start;
    f->mat_rowidx = held_adj;
    return rc;
}

// Step 1: the local numbering into vars (local -> model variable) and local
// (model variable -> local).  *n_local receives nL.
void number_variables(int64_t count, const int32_t *rows, const int32_t *cols, int32_t *vars,
                      int32_t *local, int32_t *n_local) {
    for (int64_t k = 0; k < count; k++) {
        local[rows[k]] = -1;
        local[cols[k]] = -1;
    }
    int32_t nl = 0;
    for (int64_t k = 0; k < count; k++) {
        for (const int32_t v : {rows[k], cols[k]}) {
            if (local[v] >= 0) continue;
            local[v] = nl;
            vars[nl++] = v;
        }
    }
    *n_local = nl;
}

// Step 3: the explicit matrix of the triplets in input order, both
// triangles, attached to the factor (mode 1).  0 or 10001 (the factor
// holds what was attached, freed with it).
int build_explicit_matrix(Env *env, CholeskyFactor *f, const int32_t *local, int64_t count,
                          const int32_t *rows, const int32_t *cols, const double *vals) {
    const int32_t n = f->dim;
    int64_t off = 0;
    for (int64_t k = 0; k < count; k++)
        if (rows[k] != cols[k]) off++;
    f->matrix_mode = FACTOR_MODE_EXPLICIT;
    f->mat_colptr = alloc_zeroed<int64_t>(env, int64_t(n) + 1);
    f->mat_rowidx = alloc_zeroed<int32_t>(env, 2 * off);
    f->mat_values = alloc_zeroed<double>(env, 2 * off);
    f->mat_diag = alloc_zeroed<double>(env, n);
    if (f->mat_colptr == nullptr || f->mat_rowidx == nullptr || f->mat_values == nullptr ||
        f->mat_diag == nullptr)
        return ERR_OUT_OF_MEMORY;
    int64_t *ptr = f->mat_colptr;
    // Counts at column + 1, then the starts; filling moves each column's
    // start to the next column's, and the shift back restores them.
    for (int64_t k = 0; k < count; k++) {
        if (rows[k] == cols[k]) continue;
        ptr[local[rows[k]] + 1]++;
        ptr[local[cols[k]] + 1]++;
    }
    for (int32_t c = 0; c < n; c++) ptr[c + 1] += ptr[c];
    for (int64_t k = 0; k < count; k++) {
        const int32_t r = local[rows[k]], c = local[cols[k]];
        if (r == c) {
            f->mat_diag[r] += vals[k];
            continue;
        }
        const double half = 0.5 * vals[k];
        int64_t at = ptr[c]++;
        f->mat_rowidx[at] = r;
        f->mat_values[at] = half;
        at = ptr[r]++;
        f->mat_rowidx[at] = c;
        f->mat_values[at] = half;
    }
    for (int32_t c = n; c > 0; c--) ptr[c] = ptr[c - 1];
    ptr[0] = 0;
    return 0;
}

int check_triplets(const Model *model, int64_t count, const int32_t *rows, const int32_t *cols,
                   const double *vals) {
    if (count < 0) return ERR_INVALID_ARGUMENT;
    if (count == 0) return 0;
    if (rows == nullptr || cols == nullptr || vals == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars;
    for (int64_t k = 0; k < count; k++) {
        if (rows[k] < 0 || rows[k] >= n || cols[k] < 0 || cols[k] >= n)
            return ERR_INDEX_OUT_OF_RANGE;
        if (!std::isfinite(vals[k])) return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

int q_factor_triplets(Model *model, BarrierWork **out_work, CholeskyFactor **out_factor,
                      int want_adjust, int64_t count, const int32_t *rows, const int32_t *cols,
                      const double *vals, WorkCounter *counter) {
    if (out_work != nullptr) *out_work = nullptr;
    if (out_factor != nullptr) *out_factor = nullptr;
    if (model == nullptr || model->env == nullptr || model->data == nullptr ||
        out_work == nullptr || out_factor == nullptr)
        return ERR_NULL_ARGUMENT;
    KSM_TRY(check_triplets(model, count, rows, cols, vals));
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int output = env->pv.OutputFlag;
    int rc = 0;
    int32_t nl = 0;
    int32_t *vars = nullptr;
    int32_t *local = nullptr;
    BarrierWork *work = nullptr;
    CholeskyFactor *f = nullptr;

    if (n > 0) {
        vars = alloc_zeroed<int32_t>(env, n);
        local = alloc_zeroed<int32_t>(env, n);
        if (vars == nullptr || local == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        number_variables(count, rows, cols, vars, local, &nl);
    }
    KSM_TRY_GOTO(barrier_work_create_minimal(model, nl, &work));
    work->svc_vars = vars;
    work->svc_var_pos = local;
    vars = local = nullptr;
    model->status = KSM_LOADED;
    KSM_TRY_GOTO(cholesky_factor_create(env, 0, nl, &f));
    KSM_TRY_GOTO(build_explicit_matrix(env, f, work->svc_var_pos, count, rows, cols, vals));

    // The ordering and the analysis run silently.
    env->pv.OutputFlag = -1;
    KSM_TRY_GOTO(order_explicit_matrix(model, f, &work->timers[BARRIER_TIMER_ORDERING], counter));
    if (model->status != KSM_LOADED) goto cleanup;
    KSM_TRY_GOTO(cholesky_symbolic(model, nullptr, f, counter));
    env->pv.OutputFlag = output;
    if (model->status != KSM_LOADED) goto cleanup;

    KSM_TRY_GOTO(q_matrix_permute_lower(env, work, f));
    KSM_TRY_GOTO(cholesky_thread_work_create(model, work, f, counter));
    if (want_adjust && nl > 0) {
        f->diag_added = alloc_zeroed<double>(env, nl);
        if (f->diag_added == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
    }
    KSM_TRY_GOTO(cholesky_values_alloc(env, f));
    KSM_TRY_GOTO(cholesky_numeric(model, nullptr, f, counter));

cleanup:
    env->pv.OutputFlag = output;
    env_free(env, vars);
    env_free(env, local);
    if (rc != 0 || model->status != KSM_LOADED) {
        const int free_rc = barrier_free_work_and_factor(env, work, f);
        return rc != 0 ? rc : free_rc;
    }
    *out_work = work;
    *out_factor = f;
    return 0;
}

int q_matrix_permute_lower(Env *env, BarrierWork *work, CholeskyFactor *f) {
    if (work == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = f->dim;
    if (n > 0 && (f->perm == nullptr || f->mat_colptr == nullptr || f->mat_diag == nullptr ||
                  work->svc_vars == nullptr))
        return ERR_NULL_ARGUMENT;
    if (n > 0 && f->mat_colptr[n] > 0 && (f->mat_rowidx == nullptr || f->mat_values == nullptr))
        return ERR_NULL_ARGUMENT;
    // The entries below the diagonal in factor order (one of the two copies
    // of each off-diagonal entry).
    int64_t kept = 0;
    for (int32_t c = 0; c < n; c++)
        for (int64_t e = f->mat_colptr[c]; e < f->mat_colptr[c + 1]; e++)
            if (f->perm[f->mat_rowidx[e]] > f->perm[c]) kept++;
    int32_t *iperm = f->iperm == nullptr ? alloc_zeroed<int32_t>(env, n) : nullptr;
    int32_t *order = work->svc_aux == nullptr ? alloc_zeroed<int32_t>(env, n) : nullptr;
    int64_t *ptr = alloc_zeroed<int64_t>(env, int64_t(n) + 1);
    int32_t *idx = alloc_zeroed<int32_t>(env, kept);
    double *val = alloc_zeroed<double>(env, kept);
    double *diag = alloc_zeroed<double>(env, n);
    if ((f->iperm == nullptr && iperm == nullptr) ||
        (work->svc_aux == nullptr && order == nullptr) || ptr == nullptr ||
        idx == nullptr || val == nullptr || diag == nullptr) {
        env_free(env, iperm);
        env_free(env, order);
        env_free(env, ptr);
        env_free(env, idx);
        env_free(env, val);
        env_free(env, diag);
        return ERR_OUT_OF_MEMORY;
    }
    if (iperm != nullptr) {
        for (int32_t i = 0; i < n; i++) iperm[f->perm[i]] = i;
        f->iperm = iperm;
    }
    if (order != nullptr) {
        for (int32_t p = 0; p < n; p++) order[p] = work->svc_vars[f->iperm[p]];
        work->svc_aux = order;
    }
    int64_t at = 0;
    for (int32_t p = 0; p < n; p++) {
        const int32_t o = f->iperm[p];
        ptr[p] = at;
        diag[p] = f->mat_diag[o];
        for (int64_t e = f->mat_colptr[o]; e < f->mat_colptr[o + 1]; e++) {
            const int32_t q = f->perm[f->mat_rowidx[e]];
            if (q <= p) continue;
            idx[at] = q;
            val[at++] = f->mat_values[e];
        }
    }
    ptr[n] = at;
    env_free(env, f->mat_colptr);
    env_free(env, f->mat_rowidx);
    env_free(env, f->mat_values);
    env_free(env, f->mat_diag);
    f->mat_colptr = ptr;
    f->mat_rowidx = idx;
    f->mat_values = val;
    f->mat_diag = diag;
    return 0;
}

double q_factor_column_vars(int32_t position, const BarrierWork *work, const CholeskyFactor *f,
                            int32_t *count, double *pivot, int32_t *vars, double *values) {
    if (count != nullptr) *count = 0;
    if (pivot != nullptr) *pivot = 0.0;
    if (work == nullptr || f == nullptr || count == nullptr || pivot == nullptr ||
        vars == nullptr || values == nullptr || position < 0 || position >= f->dim ||
        f->diag == nullptr || work->svc_aux == nullptr || f->col_values == nullptr)
        return 0.0;
    const double d = f->diag[position];
    if (d == 0.0) return 0.0;
    int32_t len = 0;
    factor_column(f, position, &len, vars, values);
    for (int32_t k = 0; k < len; k++) vars[k] = work->svc_aux[vars[k]];
    *count = len;
    *pivot = d;
    return d;
}

void q_factor_trim(Env *env, BarrierWork *work, CholeskyFactor *factor) {
    if (work != nullptr) {
        env_free_clear(env, work->svc_vars);
        env_free_clear(env, work->svc_var_pos);
    }
    cholesky_thread_work_release(env, factor);
}

int barrier_free_work_and_factor(Env *env, BarrierWork *work, CholeskyFactor *factor) {
    cholesky_factor_free(env, factor);
    return barrier_work_free(env, work);
}
