// The factor service (factor_service.h): numbering of the triplets'
// variables, the explicit matrix, its ordering, analysis, permutation to
// factor order and numeric factorization, and the column access of a
// finished factor.
#include "barrier/factor_service.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/factor_workers_team.h"
#include "barrier/ordering_driver.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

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


// The second look at a factorization that raised a pivot or dropped one
// with entries below it.
//
// The pivot rule raises a pivot when elimination leaves it clearly negative
// or small against couplings it cannot carry, and drops a pivot at rounding
// level.  A positive semidefinite matrix of low rank gets there by rounding
// alone: once near-zero pivots were eliminated or dropped, the later pivots
// of the unpivoted fill-reducing order carry the rounding of large
// multipliers, which looks like curvature, and the dropped couplings make
// L D L^T differ from the matrix.  So such a factorization is done again in
// an order that keeps small pivots away from the others: the positions
// whose pivots were weak move behind all the others (until no strong pivot
// is weak and none depends on a weak one), their Schur complement S, about
// the size of the null space, is formed densely, and the weak positions
// are ordered by diagonal pivoting on S scaled to a unit diagonal, the
// largest pivot first.  In that order every pivot that the matrix really
// has comes before the positions that carry only rounding, which the pivot
// rule then drops as zero pivots without couplings; what it still raises is
// what the matrix needs.  A factorization without such pivots (every
// nonsingular PSD matrix) is left as it is.

// A pivot at or below this fraction of its column's assembled diagonal is
// weak.  Below the weak block the strong pivots then keep the multipliers,
// and with them the rounding of S, small.
constexpr double PSD_STRONG_PIVOT = 1e-2;
// The diagonal pivoting of the scaled S stops at this pivot: the positions
// left hold rounding (or negative curvature) and follow in their order.
constexpr double PSD_DENSE_PIVOT = 1e-10;
// The largest weak block formed densely (8 w^2 bytes for S and 4 w^2 for
// the analysis of the block as dense).  A larger one keeps the order with
// the weak positions last.
constexpr int32_t PSD_DENSE_MAX = 2000;
// A scaled shift of the weak block's remainder at or below this is
// rounding; above it, curvature that the adjustments must cover.
constexpr double PSD_REMAINDER_NOISE = 1e-9;
// Bisection steps for that shift.
constexpr int PSD_SHIFT_STEPS = 40;
// Rounds of delaying newly weak positions before the dense step.
constexpr int PSD_DELAY_ROUNDS = 4;

bool weak_pivot(const CholeskyFactor *f, int32_t p) {
    return (f->diag_added != nullptr && f->diag_added[p] > 0.0) ||
           !(f->diag[p] > PSD_STRONG_PIVOT * std::fabs(f->diag_orig[p]));
}

// Whether the pivot rule raised a pivot of f or dropped one with rows
// below it.
bool needs_second_look(const CholeskyFactor *f) {
    for (int32_t p = 0; p < f->dim; p++) {
        if (f->diag_added != nullptr && f->diag_added[p] > 0.0) return true;
        if (f->diag[p] == 0.0 && f->col_count[p] > 1) return true;
    }
    return false;
}

// The symbolic analysis of the explicit matrix of the triplets in the order
// key (local index -> position), into *out (null when a limit was
// reached).  The analysis sees the variables marked in dense (by local
// index) pairwise coupled, as if their block were dense, so that it makes
// them one supernode; the matrix itself stays as the triplets give it.  0
// or the error of the analysis, nothing left allocated.
int analyse_into(Model *model, const int32_t *var_pos, CholeskyFactor *g, const int32_t *key,
                 const uint8_t *dense, int64_t count, const int32_t *rows, const int32_t *cols,
                 const double *vals, WorkCounter *counter) {
    Env *env = model->env;
    const int32_t n = g->dim;
    EnvArray<int64_t> start;
    EnvArray<int32_t> adj;
    KSM_TRY(build_explicit_matrix(env, g, var_pos, count, rows, cols, vals));
    g->perm = alloc_zeroed<int32_t>(env, n);
    if (g->perm == nullptr) return ERR_OUT_OF_MEMORY;
    int64_t members = 0;
    for (int32_t i = 0; i < n; i++) members += dense[i];
    KSM_TRY(start.reserve(env, int64_t(n) + 1));
    KSM_TRY(adj.reserve(env, g->mat_colptr[n] + members * members + 1));
    int64_t at = 0;
    for (int32_t c = 0; c < n; c++) {
        start[c] = at;
        for (int64_t e = g->mat_colptr[c]; e < g->mat_colptr[c + 1]; e++) adj[at++] = g->mat_rowidx[e];
        if (dense[c])
            for (int32_t r = 0; r < n; r++)
                if (dense[r] && r != c) adj[at++] = r;
    }
    start[n] = at;
    for (int32_t i = 0; i < n; i++) g->perm[i] = key[i];
    int64_t *held_start = g->mat_colptr;
    int32_t *held_adj = g->mat_rowidx;
    g->mat_colptr = start.data();
    g->mat_rowidx = adj.data();
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings output;
    run_settings_apply(env, &quiet, &output);
    const int rc = cholesky_symbolic(model, nullptr, g, counter);
    run_settings_apply(env, &output, nullptr);
    g->mat_colptr = held_start;
    g->mat_rowidx = held_adj;
    return rc;
}

int analyse_once(Model *model, FactorServiceWork *work, int32_t n, const int32_t *key, const uint8_t *dense,
                 int64_t count, const int32_t *rows, const int32_t *cols, const double *vals,
                 WorkCounter *counter, CholeskyFactor **out) {
    Env *env = model->env;
    *out = nullptr;
    CholeskyFactor *g = nullptr;
    KSM_TRY(cholesky_factor_create(env, 0, n, &g));
    const int rc = analyse_into(model, work->var_pos.data(), g, key, dense, count, rows, cols, vals, counter);
    if (rc != 0 || model->status != KSM_LOADED) {
        cholesky_factor_free(env, g);
        return rc;
    }
    *out = g;
    return 0;
}

// The analysis such that the factor eliminates the columns in the order of
// key.  Across supernodes the analysis keeps that order up to a postorder,
// which moves only columns that do not update each other; inside a
// supernode it numbers the columns by its column list, which runs from the
// highest position down.  A run of columns that comes out one by one
// descending in key is a piece of one fundamental supernode, whose columns
// share their structure: with the run's keys handed in reversed, the
// second analysis finds the same supernodes and numbers the run ascending.
// key is changed to the keys handed in.  0 or the error of the analysis;
// *out null after a limit.
int analyse_in_order(Model *model, FactorServiceWork *work, int32_t n, int32_t *key, const uint8_t *dense,
                     int64_t count, const int32_t *rows, const int32_t *cols, const double *vals,
                     WorkCounter *counter, CholeskyFactor **out) {
    Env *env = model->env;
    KSM_TRY(analyse_once(model, work, n, key, dense, count, rows, cols, vals, counter, out));
    CholeskyFactor *g = *out;
    if (g == nullptr) return 0;
    EnvArray<int32_t> local;
    if (local.reserve(env, n) != 0) {
        cholesky_factor_free(env, g);
        *out = nullptr;
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t i = 0; i < n; i++) local[g->perm[i]] = i;
    bool turned = false;
    for (int32_t p0 = 0; p0 < n; p0 += g->supernode_map[p0]) {
        const int32_t w = g->supernode_map[p0];
        for (int32_t j = 0; j < w;) {
            int32_t len = 1;
            while (j + len < w && key[local[p0 + j + len]] == key[local[p0 + j + len - 1]] - 1) len++;
            for (int32_t t = 0; t < len / 2; t++)
                std::swap(key[local[p0 + j + t]], key[local[p0 + j + len - 1 - t]]);
            turned = turned || len > 1;
            j += len;
        }
    }
    if (!turned) return 0;
    cholesky_factor_free(env, g);
    *out = nullptr;
    return analyse_once(model, work, n, key, dense, count, rows, cols, vals, counter, out);
}

// The steps after the analysis for an analysed g: the matrix in factor
// order, the service order of the work (the one held stays when this step
// fails), the thread scratch, a zeroed adjustment record when adjust is
// set, and the numeric factorization.  0 or the first error.
int factor_prepared(Model *model, FactorServiceWork *work, CholeskyFactor *g, bool adjust,
                    WorkCounter *counter) {
    Env *env = model->env;
    EnvArray<int32_t> held_order = std::move(work->order);
    const int rc = q_matrix_permute_lower(env, work, g);
    if (rc != 0) {
        work->order = std::move(held_order);
        return rc;
    }
    KSM_TRY(cholesky_thread_work_create(model, &work->team, g, counter));
    if (adjust && g->dim > 0) {
        g->diag_added = alloc_zeroed<double>(env, g->dim);
        if (g->diag_added == nullptr) return ERR_OUT_OF_MEMORY;
    }
    KSM_TRY(cholesky_values_alloc(env, g));
    return cholesky_numeric(model, nullptr, g, counter);
}

// The steps above for an analysed g (taken over: freed on a failure or a
// limit), with an adjustment record when *fio has one.  On success g
// replaces *fio, which is freed.
int factor_analysed(Model *model, FactorServiceWork *work, CholeskyFactor *g, CholeskyFactor **fio,
                    WorkCounter *counter) {
    Env *env = model->env;
    const int rc = factor_prepared(model, work, g, (*fio)->diag_added != nullptr, counter);
    if (rc != 0 || model->status != KSM_LOADED) {
        cholesky_factor_free(env, g);
        return rc;
    }
    cholesky_factor_free(env, *fio);
    *fio = g;
    return 0;
}

// Factors again with the columns in the order of key (local index -> key,
// changed on the way), the block marked in dense analysed as dense.  0 or
// an error; *fio stays after an error or a limit.
int refactor_in_order(Model *model, FactorServiceWork *work, CholeskyFactor **fio, int32_t *key,
                      const uint8_t *dense, int64_t count, const int32_t *rows, const int32_t *cols,
                      const double *vals, WorkCounter *counter) {
    CholeskyFactor *g = nullptr;
    KSM_TRY(analyse_in_order(model, work, (*fio)->dim, key, dense, count, rows, cols, vals, counter, &g));
    if (g == nullptr) return 0;
    return factor_analysed(model, work, g, fio, counter);
}

// The weak block's Schur complement S = K - sum over the strong positions
// k of D_k l_k l_k^T, K = M, or with with_added the matrix factored
// M + diag(diag_added), dense with both triangles into s (zeroed): block[p]
// is the block index of position p (-1 for a strong one), at[j] the
// position of block index j, column j of S at s + j w.  No strong column
// may be updated by a weak one.  The entries of l_k are read from the
// factor's storage as they are.  Returns the operations done.
double weak_schur(const CholeskyFactor *f, bool with_added, const int32_t *block, int32_t w, const int32_t *at,
                  double *s, int32_t *idx, double *val) {
    const int32_t n = f->dim;
    double ops = 0.0;
    for (int32_t j = 0; j < w; j++) {
        const int32_t p = at[j];
        s[int64_t(j) * w + j] += f->mat_diag[p] + (with_added ? f->diag_added[p] : 0.0);
        for (int64_t e = f->mat_colptr[p]; e < f->mat_colptr[p + 1]; e++) {
            const int32_t q = block[f->mat_rowidx[e]];
            if (q < 0) continue;
            s[int64_t(j) * w + q] += f->mat_values[e];
            s[int64_t(q) * w + j] += f->mat_values[e];
        }
    }
    for (int32_t k = 0; k < n; k++) {
        if (block[k] >= 0 || f->diag[k] == 0.0) continue;
        const int32_t p0 = k + std::min(f->panel_map[k], 0);
        const int32_t o = k - p0, pw = f->panel_map[p0], c = f->col_count[p0];
        const int32_t *r = f->col_rows[p0];
        int32_t len = 0;
        for (int32_t i = o + 1; i < c; i++) {
            if (block[r[i]] < 0) continue;
            const int64_t e = i < pw ? int64_t(i) * (i + 1) / 2 + o
                                     : int64_t(pw) * (pw + 1) / 2 + int64_t(i - pw) * pw + o;
            idx[len] = block[r[i]];
            val[len++] = f->single_precision ? double(reinterpret_cast<const float *>(f->col_values[p0])[e])
                                             : f->col_values[p0][e];
        }
        const double d = f->diag[k];
        for (int32_t a = 0; a < len; a++) {
            const double t = d * val[a];
            double *col = s + int64_t(idx[a]) * w;
            for (int32_t b = 0; b < len; b++) col[idx[b]] -= t * val[b];
        }
        ops += double(len) * len;
    }
    return ops;
}

// Diagonal pivoting on the dense symmetric s (w x w, scaled in place by
// scale on both sides): order[t] is the block index of the t-th pivot,
// the largest remaining scaled diagonal first, while it exceeds
// PSD_DENSE_PIVOT; the block indices left follow in ascending order.  s
// is left with the Schur complement of the pivots taken on the block
// indices left (scaled).  Returns the number of pivots taken.
int32_t diagonal_pivot_order(double *s, int32_t w, const double *scale, int32_t *order) {
    for (int32_t j = 0; j < w; j++) {
        order[j] = j;
        for (int32_t i = 0; i < w; i++) s[int64_t(j) * w + i] *= scale[i] * scale[j];
    }
    for (int32_t taken = 0; taken < w; taken++) {
        int32_t best = -1;
        double pivot = PSD_DENSE_PIVOT;
        for (int32_t t = taken; t < w; t++) {
            const double v = s[int64_t(order[t]) * w + order[t]];
            if (v > pivot) {
                pivot = v;
                best = t;
            }
        }
        if (best < 0) {
            std::sort(order + taken, order + w);
            return taken;
        }
        std::swap(order[taken], order[best]);
        const double *ck = s + int64_t(order[taken]) * w;
        for (int32_t t = taken + 1; t < w; t++) {
            const double m = ck[order[t]] / pivot;
            if (m == 0.0) continue;
            double *cj = s + int64_t(order[t]) * w;
            for (int32_t u = taken + 1; u < w; u++) cj[order[u]] -= m * ck[order[u]];
        }
    }
    return w;
}

// The scale of the weak block: 1 / sqrt of each diagonal of M, and of the
// block's largest one for a variable without a diagonal (PSD only without
// couplings).
void weak_scale(const CholeskyFactor *f, int32_t w, const int32_t *at, double *scale) {
    double largest = 0.0;
    for (int32_t j = 0; j < w; j++) largest = std::max(largest, std::fabs(f->mat_diag[at[j]]));
    for (int32_t j = 0; j < w; j++) {
        const double a = std::fabs(f->mat_diag[at[j]]);
        scale[j] = 1.0 / std::sqrt(a > 0.0 ? a : largest > 0.0 ? largest : 1.0);
    }
}

// Whether r + shift I (dense symmetric z x z, column-major) has a Cholesky
// factor with positive pivots; work holds z^2 doubles.
bool dense_cholesky_ok(const double *r, int32_t z, double shift, double *work) {
    for (int64_t e = 0; e < int64_t(z) * z; e++) work[e] = r[e];
    for (int32_t j = 0; j < z; j++) {
        double *cj = work + int64_t(j) * z;
        double d = cj[j] + shift;
        for (int32_t k = 0; k < j; k++) d -= cj[k] * cj[k];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        cj[j] = d;
        for (int32_t i = j + 1; i < z; i++) {
            double *ci = work + int64_t(i) * z;
            double v = ci[j];
            for (int32_t k = 0; k < j; k++) v -= ci[k] * cj[k];
            ci[j] = v / d;
        }
    }
    return true;
}

// After the last factorization of the PSD test: whether the matrix
// factored, K = M + diag(diag_added), is PSD.  The pivot rule drops a
// pivot with the couplings below it when they look small against the
// diagonals of their rows, but they may be large against what elimination
// left of those rows, and a dropped pivot of an indefinite matrix can so
// hide negative curvature from the adjustments.  The strong pivots are
// exact, so K is PSD when the weak block's Schur complement S of K is:
// diagonal pivoting takes S's positive pivots, and what is left beyond
// rounding is made PSD by the smallest shift of its scaled diagonal (to a
// hundredth; at most its Gershgorin bound), which goes to diag_added.  A
// shift at or below PSD_REMAINDER_NOISE is rounding.  A PSD matrix has
// nothing left.  0 or 10001.
int cover_weak_remainder(Model *model, CholeskyFactor *f, const uint8_t *weak, int32_t w, WorkCounter *counter) {
    Env *env = model->env;
    const int32_t n = f->dim;
    EnvArray<int32_t> local, block, at, idx, order;
    EnvArray<double> s, scale, val;
    KSM_TRY(local.reserve(env, n));
    KSM_TRY(block.reserve(env, n));
    for (int32_t i = 0; i < n; i++) local[f->perm[i]] = i;
    int32_t next = 0;
    for (int32_t p = 0; p < n; p++) {
        if (!weak[local[p]] && (f->diag_added[p] > 0.0 || f->diag[p] == 0.0)) return 0;
        block[p] = weak[local[p]] ? next++ : -1;
    }
    KSM_TRY(at.reserve(env, w));
    KSM_TRY(idx.reserve(env, w));
    KSM_TRY(order.reserve(env, w));
    KSM_TRY(s.reserve_zeroed(env, int64_t(w) * w));
    KSM_TRY(scale.reserve(env, w));
    KSM_TRY(val.reserve(env, w));
    for (int32_t p = 0; p < n; p++)
        if (block[p] >= 0) at[block[p]] = p;
    const double ops = weak_schur(f, true, block.data(), w, at.data(), s.data(), idx.data(), val.data());
    weak_scale(f, w, at.data(), scale.data());
    const int32_t taken = diagonal_pivot_order(s.data(), w, scale.data(), order.data());
    work_counter_charge(counter, ops + double(w) * w * (w / 3.0 + 1.0));
    // The remainder, compact, and the smallest shift sigma of it that
    // leaves it PSD: bisection between 0 and its Gershgorin bound.
    const int32_t z = w - taken;
    if (z == 0) return 0;
    EnvArray<double> r, trial;
    KSM_TRY(r.reserve(env, int64_t(z) * z));
    KSM_TRY(trial.reserve(env, int64_t(z) * z));
    double bound = 0.0;
    for (int32_t t = 0; t < z; t++) {
        const double *col = s.data() + int64_t(order[taken + t]) * w;
        double row = 0.0;
        for (int32_t u = 0; u < z; u++) {
            const double v = col[order[taken + u]];
            r[int64_t(t) * z + u] = v;
            row += u == t ? -v : std::fabs(v);
        }
        bound = std::max(bound, row);
    }
    if (!(bound > PSD_REMAINDER_NOISE)) return 0;
    double lo = 0.0, hi = bound;
    if (dense_cholesky_ok(r.data(), z, PSD_REMAINDER_NOISE, trial.data())) return 0;
    for (int it = 0; it < PSD_SHIFT_STEPS && hi - lo > 0.01 * hi; it++) {
        const double mid = 0.5 * (lo + hi);
        if (dense_cholesky_ok(r.data(), z, mid, trial.data()))
            hi = mid;
        else
            lo = mid;
    }
    work_counter_charge(counter, double(PSD_SHIFT_STEPS) * z * z * (z / 6.0 + 1.0));
    for (int32_t t = 0; t < z; t++) {
        const int32_t i = order[taken + t];
        f->diag_added[at[i]] += hi / (scale[i] * scale[i]);
    }
    return 0;
}

// The second look (see above) at *fio, a factor of the service, which it
// replaces by the factor in the new order.  0, 10001, or an error of the
// analysis or the factorization; a limit reached is left in the model's
// status.
int refactor_weak_pivots_last(Model *model, FactorServiceWork *work, CholeskyFactor **fio, int64_t count,
                              const int32_t *rows, const int32_t *cols, const double *vals,
                              WorkCounter *counter) {
    Env *env = model->env;
    const int32_t n = (*fio)->dim;
    if (!needs_second_look(*fio)) return 0;
    EnvArray<uint8_t> weak;
    EnvArray<int32_t> key, local;
    KSM_TRY(weak.reserve_zeroed(env, n));
    KSM_TRY(key.reserve(env, n));
    KSM_TRY(local.reserve(env, n));
    int32_t w = 0;
    for (int round = 0;; round++) {
        const CholeskyFactor *f = *fio;
        for (int32_t i = 0; i < n; i++) local[f->perm[i]] = i;
        // Newly weak pivots, and after a delay the strong columns that a
        // weak one updates.
        int32_t grown = 0;
        for (int32_t p = 0; p < n; p++) {
            if (weak[local[p]]) continue;
            if (weak_pivot(f, p)) {
                weak[local[p]] = 1;
                grown++;
            }
        }
        for (int32_t p = 0; p < n && round > 0; p++) {
            if (!weak[local[p]]) continue;
            const int32_t p0 = p + std::min(f->panel_map[p], 0);
            const int32_t *r = f->col_rows[p0];
            for (int32_t i = p - p0 + 1; i < f->col_count[p0]; i++)
                if (!weak[local[r[i]]]) {
                    weak[local[r[i]]] = 1;
                    grown++;
                }
        }
        w += grown;
        if (grown == 0) break;
        if (round == PSD_DELAY_ROUNDS) return 0;
        // The strong positions in their order, then the weak ones.
        int32_t strong = 0, late = n - w;
        for (int32_t p = 0; p < n; p++) key[local[p]] = weak[local[p]] ? late++ : strong++;
        KSM_TRY(refactor_in_order(model, work, fio, key.data(), weak.data(), count, rows, cols, vals, counter));
        if (model->status != KSM_LOADED) return 0;
    }
    if (w > PSD_DENSE_MAX) return 0;

    const CholeskyFactor *f = *fio;
    EnvArray<double> s, scale, val;
    EnvArray<int32_t> block, at, idx, order;
    KSM_TRY(s.reserve_zeroed(env, int64_t(w) * w));
    KSM_TRY(scale.reserve(env, w));
    KSM_TRY(val.reserve(env, w));
    KSM_TRY(block.reserve(env, n));
    KSM_TRY(at.reserve(env, w));
    KSM_TRY(idx.reserve(env, w));
    KSM_TRY(order.reserve(env, w));
    int32_t next = 0;
    for (int32_t p = 0; p < n; p++) {
        block[p] = weak[local[p]] ? next : -1;
        if (block[p] >= 0) at[next++] = p;
    }
    const double ops = weak_schur(f, false, block.data(), w, at.data(), s.data(), idx.data(), val.data());
    weak_scale(f, w, at.data(), scale.data());
    diagonal_pivot_order(s.data(), w, scale.data(), order.data());
    work_counter_charge(counter, ops + double(w) * w * (w / 3.0 + 1.0));
    int32_t strong = 0;
    for (int32_t p = 0; p < n; p++)
        if (block[p] < 0) key[local[p]] = strong++;
    for (int32_t t = 0; t < w; t++) key[local[at[order[t]]]] = strong + t;
    KSM_TRY(refactor_in_order(model, work, fio, key.data(), weak.data(), count, rows, cols, vals, counter));
    if (model->status != KSM_LOADED || (*fio)->diag_added == nullptr) return 0;
    return cover_weak_remainder(model, *fio, weak.data(), w, counter);
}

}  // namespace

int q_factor_triplets(Model *model, FactorServiceWork **out_work, CholeskyFactor **out_factor,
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
    // The output as it is now, and off for the ordering and the analysis.
    RunSettings output = run_settings_keep();
    output.job.output_flag = env->pv.OutputFlag;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    int rc = 0;
    int32_t nl = 0;
    FactorServiceWork *work = nullptr;
    CholeskyFactor *f = nullptr;

    KSM_TRY_GOTO(factor_service_work_create(model, &work));
    if (n > 0) {
        KSM_TRY_GOTO(work->vars.reserve_zeroed(env, n));
        KSM_TRY_GOTO(work->var_pos.reserve_zeroed(env, n));
        number_variables(count, rows, cols, work->vars.data(), work->var_pos.data(), &nl);
    }
    model->status = KSM_LOADED;
    KSM_TRY_GOTO(cholesky_factor_create(env, 0, nl, &f));
    KSM_TRY_GOTO(build_explicit_matrix(env, f, work->var_pos.data(), count, rows, cols, vals));

    // The ordering and the analysis run silently.
    run_settings_apply(env, &quiet, nullptr);
    KSM_TRY_GOTO(order_explicit_matrix(model, f, &work->ordering_timer, counter));
    if (model->status != KSM_LOADED) goto cleanup;
    KSM_TRY_GOTO(cholesky_symbolic(model, nullptr, f, counter));
    run_settings_apply(env, &output, nullptr);
    if (model->status != KSM_LOADED) goto cleanup;

    KSM_TRY_GOTO(factor_prepared(model, work, f, want_adjust && nl > 0, counter));
    if (model->status == KSM_LOADED)
        KSM_TRY_GOTO(refactor_weak_pivots_last(model, work, &f, count, rows, cols, vals, counter));

cleanup:
    run_settings_apply(env, &output, nullptr);
    if (rc != 0 || model->status != KSM_LOADED) {
        const int free_rc = barrier_free_work_and_factor(env, work, f);
        return rc != 0 ? rc : free_rc;
    }
    *out_work = work;
    *out_factor = f;
    return 0;
}

int q_matrix_permute_lower(Env *env, FactorServiceWork *work, CholeskyFactor *f) {
    if (work == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = f->dim;
    if (n > 0 && (f->perm == nullptr || f->mat_colptr == nullptr || f->mat_diag == nullptr ||
                  work->vars.empty()))
        return ERR_NULL_ARGUMENT;
    if (n > 0 && f->mat_colptr[n] > 0 && (f->mat_rowidx == nullptr || f->mat_values == nullptr))
        return ERR_NULL_ARGUMENT;
    // The entries below the diagonal in factor order (one of the two copies
    // of each off-diagonal entry).
    int64_t kept = 0;
    for (int32_t c = 0; c < n; c++)
        for (int64_t e = f->mat_colptr[c]; e < f->mat_colptr[c + 1]; e++)
            if (f->perm[f->mat_rowidx[e]] > f->perm[c]) kept++;
    // Everything is made before anything changes, so that a failure leaves
    // the factor and the work as they were.
    EnvArray<int32_t> iperm, order, idx;
    EnvArray<int64_t> ptr;
    EnvArray<double> val, diag;
    if (f->iperm == nullptr) KSM_TRY(iperm.reserve_zeroed(env, n));
    if (work->order.empty()) KSM_TRY(order.reserve_zeroed(env, n));
    KSM_TRY(ptr.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(idx.reserve_zeroed(env, kept));
    KSM_TRY(val.reserve_zeroed(env, kept));
    KSM_TRY(diag.reserve_zeroed(env, n));
    if (!iperm.empty()) {
        for (int32_t i = 0; i < n; i++) iperm[f->perm[i]] = i;
        f->iperm = iperm.release();
    }
    if (!order.empty()) {
        for (int32_t p = 0; p < n; p++) order[p] = work->vars[f->iperm[p]];
        work->order = std::move(order);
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
    f->mat_colptr = ptr.release();
    f->mat_rowidx = idx.release();
    f->mat_values = val.release();
    f->mat_diag = diag.release();
    return 0;
}

double q_factor_column_vars(int32_t position, const FactorServiceWork *work, const CholeskyFactor *f,
                            int32_t *count, double *pivot, int32_t *vars, double *values) {
    if (count != nullptr) *count = 0;
    if (pivot != nullptr) *pivot = 0.0;
    if (work == nullptr || f == nullptr || count == nullptr || pivot == nullptr ||
        vars == nullptr || values == nullptr || position < 0 || position >= f->dim ||
        f->diag == nullptr || work->order.empty() || f->col_values == nullptr)
        return 0.0;
    const double d = f->diag[position];
    if (d == 0.0) return 0.0;
    int32_t len = 0;
    factor_column(f, position, &len, vars, values);
    for (int32_t k = 0; k < len; k++) vars[k] = work->order[vars[k]];
    *count = len;
    *pivot = d;
    return d;
}

void q_factor_trim(Env *env, FactorServiceWork *work, CholeskyFactor *factor) {
    if (work != nullptr) {
        work->vars.reset();
        work->var_pos.reset();
    }
    cholesky_thread_work_release(env, factor);
}

int factor_service_work_create(Model *model, FactorServiceWork **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    FactorServiceWork *work = env_new<FactorServiceWork>(model->env);
    if (work == nullptr) return ERR_OUT_OF_MEMORY;
    timer_init(&work->ordering_timer, 0);
    *out = work;
    return 0;
}

void factor_service_work_free(Env *env, FactorServiceWork *work) {
    if (work == nullptr) return;
    factor_team_free(&work->team);
    env_delete(env, work);
}

int barrier_free_work_and_factor(Env *env, FactorServiceWork *work, CholeskyFactor *factor) {
    cholesky_factor_free(env, factor);
    factor_service_work_free(env, work);
    return 0;
}
