// The PSD test of a quadratic form given as terms (qform_psd.h).
//
// The terms are first brought to one per pair (squares and products alike
// summed), so that a square or product given twice counts with its sum:
// -x^2 + x^2 + y^2 + x y is y^2 + x y, which no later square may hide.
// The diagonal-dominance margin then settles most forms; the factor
// service decides the rest when the caller allows it.
#include "presolve/quadratic/qform_psd.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

// Coefficients at or below this magnitude count as zero in the margin.
constexpr double PSD_ZERO = 1e-10;
// The factorization's seed offset of the quadratic reformulation.
constexpr int PSD_SEED_OFFSET = 20230202;

// The call's private arrays: the merged terms (one per pair, smaller
// variable first), the touched variables in order of first occurrence and
// their off-diagonal sums.
struct PsdScratch {
    EnvArray<int32_t> rows, cols;
    EnvArray<double> vals;
    EnvArray<int32_t> touched;
    EnvArray<double> offdiag;
    EnvArray<int32_t> local;  // per variable: position in touched + 1, 0 when not touched
    int32_t n_terms = 0;
    int32_t n_touched = 0;
};

int merge_terms(Env *env, int32_t sign, int32_t n, const int32_t *rows, const int32_t *cols,
                const double *vals, PsdScratch *s) {
    KSM_TRY(s->rows.reserve(env, std::max(n, 1)));
    KSM_TRY(s->cols.reserve(env, std::max(n, 1)));
    KSM_TRY(s->vals.reserve(env, std::max(n, 1)));
    for (int32_t k = 0; k < n; k++) {
        s->rows[k] = std::min(rows[k], cols[k]);
        s->cols[k] = std::max(rows[k], cols[k]);
        s->vals[k] = double(sign) * vals[k];
    }
    int count = n;
    // A negative tolerance keeps every sum: the margin treats the small
    // ones itself.
    if (count > 0) merge_sparse_triples(&count, s->rows.data(), s->cols.data(), s->vals.data(), -1.0, nullptr);
    s->n_terms = count;
    return 0;
}

void touch(PsdScratch *s, int32_t v) {
    if (s->local[v] != 0) return;
    s->touched[s->n_touched] = v;
    s->offdiag[s->n_touched] = 0.0;
    s->local[v] = ++s->n_touched;
}

// The factorization stage: the merged terms on local indices (so that
// columns the model does not know can be tested), a zero square for every
// variable that has none, and the largest diagonal adjustment against
// PSDTol.
int factor_stage(Model *model, PsdScratch *s, const double *diag, int32_t *verdict,
                 WorkCounter *work) {
    const auto hook = model_hooks()->barrier.q_triplets_largest_adjustment;
    if (hook == nullptr || model->data == nullptr || s->n_touched > model->data->num_vars) return 0;
    Env *env = model->env;
    const int64_t total = int64_t(s->n_terms) + s->n_touched;
    EnvArray<int32_t> r, c;
    EnvArray<double> v;
    KSM_TRY(r.reserve(env, total));
    KSM_TRY(c.reserve(env, total));
    KSM_TRY(v.reserve(env, total));
    int64_t out = 0;
    for (int32_t k = 0; k < s->n_terms; k++) {
        r[out] = s->local[s->rows[k]] - 1;
        c[out] = s->local[s->cols[k]] - 1;
        v[out++] = s->vals[k];
    }
    for (int32_t t = 0; t < s->n_touched; t++) {
        if (diag[s->touched[t]] != 0.0) continue;
        r[out] = t;
        c[out] = t;
        v[out++] = 0.0;
    }
    work_counter_charge(work, 2.0 * s->n_terms);
    const int64_t saved_seed = model->run.seed;
    const int saved_status = model->status;
    model_set_seed(model, PSD_SEED_OFFSET, nullptr);
    int factored = 0;
    double largest = 0.0;
    const int rc = hook(model, out, r.data(), c.data(), v.data(), &factored, &largest, work);
    model->run.seed = saved_seed;
    model->status = saved_status;
    KSM_TRY(rc);
    if (factored != 0 && largest <= env->pv.PSDTol) *verdict = 1;
    return 0;
}

}  // namespace

int quad_form_psd_test(Model *model, int32_t sign, int32_t n, int32_t ncols, double *diag_work,
                       const int32_t *rows, const int32_t *cols, const double *vals,
                       int32_t factor_allowed, int32_t *verdict, WorkCounter *work) {
    if (verdict == nullptr) return ERR_NULL_ARGUMENT;
    *verdict = 0;
    if (model == nullptr || model->env == nullptr || diag_work == nullptr) return ERR_NULL_ARGUMENT;
    if (n < 0 || ncols < 0) return ERR_INVALID_ARGUMENT;
    if (n > 0 && (rows == nullptr || cols == nullptr || vals == nullptr)) return ERR_NULL_ARGUMENT;
    for (int32_t k = 0; k < n; k++)
        if (rows[k] < 0 || rows[k] >= ncols || cols[k] < 0 || cols[k] >= ncols)
            return ERR_INDEX_OUT_OF_RANGE;
    Env *env = model->env;
    const double tol = env->pv.PSDTol;
    PsdScratch s;
    int rc = 0;
    double margin = 1e100;
    bool decided = false;
    const int32_t room = std::max(1, std::min(ncols, 2 * std::max(n, 1)));

    KSM_TRY_GOTO(merge_terms(env, sign, n, rows, cols, vals, &s));
    KSM_TRY_GOTO(s.touched.reserve(env, room));
    KSM_TRY_GOTO(s.offdiag.reserve(env, room));
    KSM_TRY_GOTO(s.local.reserve_zeroed(env, std::max(ncols, 1)));
    // First scan: the square coefficient d of every variable (in the
    // caller's diagonal work) and the sum s of |t| over its products.
    for (int32_t k = 0; k < s.n_terms; k++) {
        const int32_t i = s.rows[k], j = s.cols[k];
        const double t = s.vals[k];
        touch(&s, i);
        touch(&s, j);
        if (i == j) {
            diag_work[i] += t;
        } else {
            s.offdiag[s.local[i] - 1] += std::fabs(t);
            s.offdiag[s.local[j] - 1] += std::fabs(t);
        }
    }
    work_counter_charge(work, 15.0 * n);
    // The margin min(d - s); a variable with products but no square proves
    // the form not PSD at once.
    for (int32_t t = 0; t < s.n_touched && !decided; t++) {
        const int32_t v = s.touched[t];
        if (std::fabs(diag_work[v]) <= PSD_ZERO) diag_work[v] = 0.0;
        double off = s.offdiag[t];
        if (std::fabs(off) <= PSD_ZERO) off = 0.0;
        if (diag_work[v] == 0.0 && off != 0.0) decided = true;
        else margin = std::min(margin, diag_work[v] - off);
    }
    work_counter_charge(work, 3.0 * s.n_touched);
    if (!decided) {
        if (margin >= -tol) *verdict = 1;
        else if (factor_allowed != 0) KSM_TRY_GOTO(factor_stage(model, &s, diag_work, verdict, work));
    }

cleanup:
    for (int32_t t = 0; t < s.n_touched; t++) diag_work[s.touched[t]] = 0.0;
    work_counter_charge(work, 2.0 * s.n_touched);
    if (rc != 0) *verdict = 0;
    return rc;
}
