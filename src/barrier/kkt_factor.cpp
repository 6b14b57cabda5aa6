// The KKT factor interface: creation, analysis, factorization with inertia,
// solves and release of a pivoting factor of a lent symmetric matrix, and
// the barrier's augmented system built from the model and factored and
// solved through it.
#include "barrier/kkt_factor.h"

#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_pivoting.h"
#include "barrier/cholesky_solve.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/normal_matrix.h"
#include "barrier/ordering_driver.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// Lends the caller's matrix to the factor for one call.
void attach(CholeskyFactor *f, const int64_t *colptr, const int32_t *rowidx, const double *diag,
            const double *values) {
    // The factor only reads these arrays; the fields are not const because
    // a factor may own its explicit matrix.
    f->mat_colptr = const_cast<int64_t *>(colptr);
    f->mat_rowidx = const_cast<int32_t *>(rowidx);
    f->mat_diag = const_cast<double *>(diag);
    f->mat_values = const_cast<double *>(values);
}

// Clears the four borrowed pointers, so the factor keeps no reference to arrays the caller may
// release after the call.
void detach(CholeskyFactor *f) {
    f->mat_colptr = nullptr;
    f->mat_rowidx = nullptr;
    f->mat_diag = nullptr;
    f->mat_values = nullptr;
}

// Builds the analysis in order: the permutation, the symbolic structure, the inverse permutation,
// the thread work and the value storage. A limit ends it early with 0 and later parts not made, so
// a caller must test model->status as well as the return code.
int analyse_steps(CholeskyFactor *f, Model *model, bool fill_order, WorkCounter *counter) {
    Env *env = model->env;
    Timer timer;
    timer_init(&timer, 1);
    if (fill_order) {
        // Ordered for fill, from the lent pattern (no barrier work).
        KSM_TRY(ordering_compute(model, nullptr, f, 0, &f->nnz, &f->ops, &timer, counter));
    } else {
        // An array left by an earlier analysis is reused and overwritten; dimension 0 needs none.
        if (f->perm == nullptr && f->dim > 0) {
            f->perm = env_calloc_n<int32_t>(env, f->dim);
            if (f->perm == nullptr) return ERR_OUT_OF_MEMORY;
        }
        for (int32_t i = 0; i < f->dim; i++) f->perm[i] = i;
    }
    if (model->status != KSM_LOADED) return 0;
    KSM_TRY(cholesky_symbolic(model, nullptr, f, counter));
    if (model->status != KSM_LOADED) return 0;
    if (f->iperm == nullptr && f->dim > 0) {
        f->iperm = env_calloc_n<int32_t>(env, f->dim);
        if (f->iperm == nullptr) return ERR_OUT_OF_MEMORY;
    }
    // Inverts the permutation as it stands after the symbolic step: perm {2, 0, 1} gives iperm {1,
    // 2, 0}.
    for (int32_t i = 0; i < f->dim; i++) f->iperm[f->perm[i]] = i;
    KSM_TRY(cholesky_thread_work_create(model, nullptr, f, counter));
    if (model->status != KSM_LOADED) return 0;
    return cholesky_values_alloc(env, f);
}

// Tests pointers only, not the pattern. The row and value arrays may be null when the matrix has
// no off-diagonal entry, but colptr is needed even for dimension 0, because its last element holds
// the entry count. f must not be null.
bool lent_matrix_present(const CholeskyFactor *f, const int64_t *colptr, const int32_t *rowidx,
                         const double *diag, const double *values) {
    if (colptr == nullptr) return false;
    if (f->dim > 0 && diag == nullptr) return false;
    return colptr[f->dim] == 0 || (rowidx != nullptr && values != nullptr);
}

// The analysis of the lent matrix, ordered for fill or kept in its own
// order.
int analyse_lent(CholeskyFactor *f, Model *model, const int64_t *colptr, const int32_t *rowidx,
                 const double *diag, const double *values, bool fill_order, WorkCounter *counter) {
    if (f == nullptr || model == nullptr) return ERR_NULL_ARGUMENT;
    if (!lent_matrix_present(f, colptr, rowidx, diag, values)) return ERR_NULL_ARGUMENT;
    attach(f, colptr, rowidx, diag, values);
    // The code is held in rc instead of being returned at once, so that the matrix is detached
    // after a failure too.
    const int rc = analyse_steps(f, model, fill_order, counter);
    detach(f);
    return rc;
}

}  // namespace

// regular_dim equals dim here, so no position counts as an extra dense row; in a normal-equations
// factor dim is regular_dim plus the number of dense columns.
int kkt_factor_create(Env *env, int32_t n, CholeskyFactor **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(cholesky_factor_create(env, 1, n, out));
    (*out)->dim = n;
    (*out)->regular_dim = n;
    (*out)->matrix_mode = FACTOR_MODE_KKT;
    return 0;
}

int kkt_factor_analyse(CholeskyFactor *f, Model *model, const int64_t *colptr,
                       const int32_t *rowidx, const double *diag, const double *values,
                       WorkCounter *counter) {
    // Checked here as well as in analyse_lent, because model->env is read to form the argument of
    // that call.
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    return analyse_lent(f, model, colptr, rowidx, diag, values,
                        model->env->pv.KEST_PAR_BARKKT == 2, counter);
}

int kkt_factor_analyse_fill(CholeskyFactor *f, Model *model, const int64_t *colptr,
                            const int32_t *rowidx, const double *diag, const double *values,
                            WorkCounter *counter) {
    return analyse_lent(f, model, colptr, rowidx, diag, values, true, counter);
}

void kkt_factor_stats(const CholeskyFactor *f, double *nonzeros, double *ops, int32_t *positive,
                      int32_t *negative, int32_t *zero, int32_t *perturbed, int32_t *threads) {
    // The outputs stay unwritten for a null factor, so a caller that may pass one has to preset
    // them.
    if (f == nullptr) return;
    if (nonzeros != nullptr) *nonzeros = double(f->nnz);
    if (ops != nullptr) *ops = f->ops;
    if (positive != nullptr) *positive = f->n_pos;
    if (negative != nullptr) *negative = f->n_neg;
    if (zero != nullptr) *zero = f->n_zero;
    if (perturbed != nullptr) *perturbed = f->perturbed_pivots;
    if (threads != nullptr) *threads = f->threads;
}

void kkt_factor_info(const CholeskyFactor *f, double *nonzeros, double *ops, int32_t *positive,
                     int32_t *negative, int32_t *zero, int32_t *perturbed, int32_t *threads) {
    kkt_factor_stats(f, nonzeros, ops, positive, negative, zero, perturbed, threads);
}

int kkt_factor_numeric(CholeskyFactor *f, Model *model, const int64_t *colptr,
                       const int32_t *rowidx, const double *diag, const double *values,
                       WorkCounter *counter) {
    if (f == nullptr || model == nullptr) return ERR_NULL_ARGUMENT;
    if (!lent_matrix_present(f, colptr, rowidx, diag, values)) return ERR_NULL_ARGUMENT;
    attach(f, colptr, rowidx, diag, values);
    const int rc = cholesky_numeric(model, nullptr, f, counter);
    detach(f);
    return rc;
}

// Solves in factor order inside x: scatter the right-hand side, apply L, the block diagonal D and
// the transpose of L, then gather back into the caller's order. It needs a completed
// kkt_factor_numeric and takes no matrix, since the factor holds L and D.
int kkt_factor_solve(CholeskyFactor *f, Model *model, const double *rhs, double *x) {
    if (f == nullptr || model == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = f->dim;
    // An empty system succeeds before the vectors are looked at, so they may be null.
    if (n == 0) return 0;
    if (rhs == nullptr || x == nullptr || f->perm == nullptr) return ERR_NULL_ARGUMENT;
    // The scatter into factor order would overwrite entries still to be read.
    if (rhs == x) return ERR_INVALID_ARGUMENT;
    // perm[i] is the factor position of the caller's index i. With perm {2, 0, 1}, a right-hand
    // side {a, b, c} is stored as {b, c, a}.
    for (int32_t i = 0; i < n; i++) x[f->perm[i]] = rhs[i];
    KSM_TRY(cholesky_forward_solve(model, f, x));
    factor_block_diag_solve(f, x);
    KSM_TRY(cholesky_backward_solve(model, f, x));
    // The gather below reads positions that earlier iterations may have overwritten, so it reads
    // from a copy. With perm {2, 0, 1}, x[0] comes from old[2], x[1] from old[0] and x[2] from
    // old[1].
    EnvArray<double> old;
    KSM_TRY(old.reserve(model->env, n));
    std::memcpy(old.data(), x, sizeof(double) * size_t(n));
    for (int32_t i = 0; i < n; i++) x[i] = old[f->perm[i]];
    return 0;
}

void kkt_factor_free(CholeskyFactor *f, Env *env) {
    if (f == nullptr) return;
    // Never free a lent matrix.
    detach(f);
    cholesky_factor_free(env, f);
}

int kkt_factor_run(CholeskyFactor **slot, Model *model, int32_t n, const int64_t *colptr,
                   const int32_t *rowidx, const double *diag, const double *values,
                   WorkCounter *counter) {
    if (slot == nullptr || model == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    // Remembered now because the slot is filled before the log test below, which has to tell a new
    // factor from a reused one.
    const bool created = *slot == nullptr;
    if (created) {
        CholeskyFactor *f = nullptr;
        KSM_TRY(kkt_factor_create(env, n, &f));
        *slot = f;
        const int rc = kkt_factor_analyse(f, model, colptr, rowidx, diag, values, counter);
        // A factor without a complete analysis must not stay in the slot:
        // a later call would take it as analysed and factor it.
        if (rc != 0 || model->status != KSM_LOADED) {
            kkt_factor_free(f, env);
            *slot = nullptr;
            // rc is 0 when a limit stopped the analysis, so the caller can see success with an
            // empty slot; model->status tells the two apart.
            return rc;
        }
    } else if ((*slot)->dim != n) {
        // Only the dimension is compared here; matching the analysed pattern is left to the caller
        // and the numeric step.
        return ERR_INVALID_ARGUMENT;
    }
    CholeskyFactor *f = *slot;
    const double start = wall_clock();
    // Unlike a failed analysis, a failure here leaves the factor in the slot: its analysis is
    // complete, and a later call goes straight to this step.
    const int rc = kkt_factor_numeric(f, model, colptr, rowidx, diag, values, counter);
    const double seconds = wall_clock() - start;
    // The time covers the numeric factorization alone, without the analysis. For example, 3e9
    // operations in 2 seconds print as 1.50 Gflops.
    if (rc == 0 && model->status == KSM_LOADED && created)
        log_printf(env, "KKT: NZ %g, factor ops %g, time %.2fs, %.2f Gflops\n", double(f->nnz),
                   f->ops, seconds, 1e-9 * f->ops / seconds);
    return rc;
}

// Writes the full symmetric matrix column by column in three blocks: variables, slacks,
// multipliers. The first two blocks take their couplings from the column-wise copy of A and the
// senses; the third repeats them from the row-wise copy, so both copies must hold the same
// entries.
int barrier_kkt_factor(Model *model, const NormalMatrix *nm, CholeskyFactor *normal,
                       WorkCounter *counter) {
    if (model == nullptr || nm == nullptr || normal == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    ModelData *md = model->data;
    const int32_t n = nm->cols, m = nm->rows;
    if (n < 0 || m < 0 || n != md->num_vars || m != md->num_constrs) return ERR_INVALID_ARGUMENT;
    // Summed in 64 bits because the total can exceed int32_t even when n and m fit: n = 2000000000
    // with m = 100000000 gives 2200000000. Past this test, n + m and big_n fit in 32 bits.
    if (int64_t(n) + 2 * int64_t(m) > INT32_MAX) return ERR_INVALID_ARGUMENT;
    if (n + m > 0 && nm->scaling.theta_inv == nullptr) return ERR_NULL_ARGUMENT;
    // The row-wise copy must exist before the entries are counted and the multiplier columns are
    // filled.
    if (m > 0 && md->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    const LinearMatrix &a = md->matrix;
    const char *sense = md->lin.sense;
    if (m > 0 && sense == nullptr) return ERR_NULL_ARGUMENT;
    int64_t by_cols = 0, by_rows = 0;
    for (int32_t j = 0; j < n; j++) by_cols += a.col_len[j];
    for (int32_t i = 0; i < m; i++) by_rows += a.row_end[i] - a.row_beg[i];
    const int32_t big_n = n + 2 * m;
    const double *w = nm->scaling.theta_inv;

    EnvArray<int64_t> colptr;
    EnvArray<double> diag;
    EnvArray<int32_t> rowidx;
    EnvArray<double> values;
    // The four terms are the entries of A by columns, one per slack column, the entries of A by
    // rows, and one slack entry per multiplier column. For n = 2, m = 1 and a full row this is 2 +
    // 1 + 2 + 1 = 6.
    const int64_t entries = by_cols + m + by_rows + m;
    KSM_TRY(colptr.reserve(model->env, int64_t(big_n) + 1));
    KSM_TRY(diag.reserve(model->env, big_n));
    KSM_TRY(rowidx.reserve(model->env, entries));
    KSM_TRY(values.reserve(model->env, entries));
    int64_t at = 0;
    // Appends without a bounds check, so the loops below must add exactly what was counted in
    // entries. The running position also serves as the start of the next column.
    auto entry = [&](int32_t r, double v) {
        rowidx[at] = r;
        values[at++] = v;
    };
    for (int32_t j = 0; j < n; j++) {
        colptr[j] = at;
        diag[j] = -w[j];
        const int64_t beg = a.col_beg[j];
        for (int32_t k = 0; k < a.col_len[j]; k++) {
            const int32_t i = a.row_ind[beg + k];
            // A row outside the model would give a position outside the multiplier block, so it is
            // refused before it is stored.
            if (i < 0 || i >= m) return ERR_INVALID_ARGUMENT;
            entry(n + m + i, a.coef[beg + k]);
        }
    }
    for (int32_t i = 0; i < m; i++) {
        colptr[n + i] = at;
        diag[n + i] = -w[n + i];
        // Storing the 0 for an equality row gives each slack column exactly one entry, so neither
        // the entry count nor the pattern depends on the senses. The other senses share the
        // coefficient 1.
        entry(n + m + i, sense[i] == '=' ? 0.0 : 1.0);
    }
    // The multiplier columns mirror the entries already written: A's row i at the variable
    // positions, then the slack of row i. Their zero diagonal is one reason the factor needs
    // pivoting.
    for (int32_t i = 0; i < m; i++) {
        colptr[n + m + i] = at;
        diag[n + m + i] = 0.0;
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++) {
            const int32_t j = a.row_col[e];
            if (j < 0 || j >= n) return ERR_INVALID_ARGUMENT;
            entry(j, a.row_coef[e]);
        }
        // Must use the same rule as the slack column above, or the two stored copies of this entry
        // would differ and the matrix would not be symmetric.
        entry(n + i, sense[i] == '=' ? 0.0 : 1.0);
    }
    colptr[big_n] = at;
    // The arrays are local and lent for this call only. The factor stays in normal->kkt_factor, so
    // later calls with new scaling but the same A skip the analysis.
    return kkt_factor_run(&normal->kkt_factor, model, big_n, colptr.data(), rowidx.data(),
                          diag.data(), values.data(), counter);
}

int barrier_kkt_solve(Model *model, CholeskyFactor *normal, double *out_first, double *out_second,
                      const double *in_first, const double *in_second) {
    if (model == nullptr || model->data == nullptr || normal == nullptr ||
        normal->kkt_factor == nullptr)
        return ERR_NULL_ARGUMENT;
    CholeskyFactor *k = normal->kkt_factor;
    const int32_t m = model->data->num_constrs;
    const int32_t big_n = k->dim;
    // Ensures that the number of variables implied by the factor, big_n - 2m, is not negative.
    if (m < 0 || big_n < 2 * m) return ERR_INVALID_ARGUMENT;
    // For n = 3 and m = 2, big_n is 7 and first is 5: three variables and two slacks go in the
    // first part, two multipliers in the second.
    const int32_t first = big_n - m;  // n + m
    if ((first > 0 && (out_first == nullptr || in_first == nullptr)) ||
        (m > 0 && (out_second == nullptr || in_second == nullptr)))
        return ERR_NULL_ARGUMENT;
    // The two input parts are joined in a separate array because kkt_factor_solve wants one vector
    // and refuses equal input and output. The inputs are fully copied before an output is written,
    // so an output may be the same array as an input.
    EnvArray<double> rhs;
    EnvArray<double> x;
    KSM_TRY(rhs.reserve(model->env, big_n));
    KSM_TRY(x.reserve_zeroed(model->env, big_n));
    if (first > 0) std::memcpy(rhs.data(), in_first, sizeof(double) * size_t(first));
    if (m > 0) std::memcpy(rhs.data() + first, in_second, sizeof(double) * size_t(m));
    // A failure returns here, before out_first and out_second are touched.
    KSM_TRY(kkt_factor_solve(k, model, rhs.data(), x.data()));
    if (first > 0) std::memcpy(out_first, x.data(), sizeof(double) * size_t(first));
    if (m > 0) std::memcpy(out_second, x.data() + first, sizeof(double) * size_t(m));
    return 0;
}
