// The barrier's derived model with a diagonal quadratic objective and the
// copy of its results back into the model (q_factor_model.h).
#include "barrier/q_factor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_service.h"
#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "simplex/simplex_work.h"

namespace {

// Lower bound of the new free variables.
constexpr double FREE_LOWER = -1e100;

// The rows of the derived model: senses with '>' turned into '<', and, when
// the model data hold '>' rows as given (rows_negated 0), copies of the
// right-hand sides and coefficients with those rows negated.  *rhs and
// *coef point at the copies or at the model data's arrays.  0 or 10001.
int derived_rows(Env *env, const ModelData *d, EnvArray<char> *sense, EnvArray<double> *rhs_copy,
                 EnvArray<double> *coef_copy, const double **rhs, const double **coef) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    *rhs = d->lin.rhs;
    *coef = d->matrix.coef;
    KSM_TRY(sense->reserve(env, m > 0 ? m : 1));
    bool flip = false;
    for (int32_t i = 0; i < m; i++) {
        const char s = d->lin.sense[i];
        if (model_row_le_sign(d, i) < 0.0) flip = true;
        (*sense)[i] = s == '>' ? '<' : s;
    }
    if (!flip) return 0;
    int64_t end = 0;
    for (int32_t j = 0; j < n; j++)
        if (d->matrix.col_beg[j] + d->matrix.col_len[j] > end)
            end = d->matrix.col_beg[j] + d->matrix.col_len[j];
    KSM_TRY(rhs_copy->reserve(env, m));
    KSM_TRY(coef_copy->reserve(env, end > 0 ? end : 1));
    for (int32_t i = 0; i < m; i++)
        (*rhs_copy)[i] = d->lin.sense[i] == '>' ? -d->lin.rhs[i] : d->lin.rhs[i];
    if (end > 0) std::memcpy(coef_copy->data(), d->matrix.coef, sizeof(double) * size_t(end));
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            if (d->lin.sense[d->matrix.row_ind[k]] == '>') (*coef_copy)[k] = -(*coef_copy)[k];
    *rhs = rhs_copy->data();
    *coef = coef_copy->data();
    return 0;
}

// Steps 2 to 7: the derived model of the model and its factor into *out
// (null on an error, everything made freed).  0, 10001 or the error of a
// model-building call.
int build_derived(Model *model, const FactorServiceWork *w, const CholeskyFactor *f, Model **out) {
    *out = nullptr;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs, dim = f->dim;
    EnvArray<char> sense;
    EnvArray<double> rhs_copy, coef_copy;
    const double *rhs = nullptr, *coef = nullptr;
    KSM_TRY(derived_rows(env, d, &sense, &rhs_copy, &coef_copy, &rhs, &coef));

    Model *dm = nullptr;
    KSM_TRY(model_load_forward(env, &dm, 0, 0, d->model_name, n, m, 1, d->lin.obj_con, d->lin.obj,
                               sense.data(), rhs, d->matrix.col_beg, d->matrix.col_len,
                               d->matrix.row_ind, coef, d->lin.lb, d->lin.ub, d->lin.vtype, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    int rc = 0;
    int32_t r = 0, t = 0;
    EnvArray<double> lower;
    EnvArray<int32_t> vars, term_vars, unused;
    EnvArray<double> vals, term_vals;
    // Every nonzero pivot counts, a NaN one too: its term is then refused
    // as not finite, so a broken factor ends in an error and an empty slot
    // instead of a model without that direction.
    for (int32_t p = 0; p < dim; p++)
        if (!(f->diag[p] == 0.0)) r++;
    if (r > 0) {
        KSM_TRY_GOTO(lower.reserve(env, r));
        for (int32_t k = 0; k < r; k++) lower[k] = FREE_LOWER;
        KSM_TRY_GOTO(KSMaddvars(dm, r, 0, nullptr, nullptr, nullptr, nullptr, lower.data(),
                                nullptr, nullptr, nullptr));
        KSM_TRY_GOTO(model_update_apply(dm));
        // A column of L has at most dim entries; one more for -y.
        KSM_TRY_GOTO(vars.reserve(env, int64_t(dim) + 1));
        KSM_TRY_GOTO(vals.reserve(env, int64_t(dim) + 1));
        KSM_TRY_GOTO(term_vars.reserve(env, r));
        KSM_TRY_GOTO(term_vals.reserve(env, r));
    }
    {
        int32_t terms = 0;
        for (int32_t p = 0; p < dim; p++) {
            if (f->diag[p] == 0.0) continue;
            int32_t len = 0;
            double pivot = 0.0;
            q_factor_column_vars(p, w, f, &len, &pivot, vars.data(), vals.data());
            if (len <= 1) {
                term_vars[terms] = w->order[p];
            } else {
                vars[len] = n + t;
                vals[len] = -1.0;
                KSM_TRY_GOTO(KSMaddconstr(dm, len + 1, vars.data(), vals.data(), '=', 0.0, nullptr));
                term_vars[terms] = n + t;
                t++;
            }
            term_vals[terms++] = 0.5 * f->diag[p];
        }
        if (terms > 0)
            KSM_TRY_GOTO(KSMaddqpterms(dm, terms, term_vars.data(), term_vars.data(), term_vals.data()));
    }
    if (r > t) {
        KSM_TRY_GOTO(unused.reserve(env, r - t));
        for (int32_t k = 0; k < r - t; k++) unused[k] = n + t + k;
        KSM_TRY_GOTO(KSMdelvars(dm, r - t, unused.data()));
    }
    // The model's cones hold in the derived model too (on the same
    // columns 0 .. n-1).
    for (int32_t c = 0; c < d->num_cones; c++)
        KSM_TRY_GOTO(KSMaddcone(dm, d->quad.cone_beg[c + 1] - d->quad.cone_beg[c],
                                d->quad.cone_ind + d->quad.cone_beg[c]));
    KSM_TRY_GOTO(model_update_apply(dm));
    dm->data->model_sense = d->model_sense;
    *out = dm;
    return 0;
cleanup:
    model_destroy(&dm);
    return rc;
}

// A copy of the first count entries of src into *dst (null for count 0 or
// an absent source).  0 or 10001.
int copy_prefix(Env *env, const double *src, int32_t count, double **dst) {
    *dst = nullptr;
    if (src == nullptr || count <= 0) return 0;
    *dst = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(count)));
    if (*dst == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(*dst, src, sizeof(double) * size_t(count));
    return 0;
}

}  // namespace

int barrier_q_factor_model(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    model_unscale(model, 0);
    const ModelData *d = model->data;
    Model **slot = &model->derived.q_diagonal;
    // The factor's pivot rule drops pivots below an absolute floor (1e-10):
    // a matrix whose entries are all small is factored multiplied by the
    // power of two that brings its largest entry near 1, so that its real
    // curvature is not taken for zero pivots (an objective scaled by 1e-6
    // lost a direction of curvature 1e-10 and the barrier solved another
    // model).  The pivots are divided by the factor again.
    double big = 0.0;
    for (int64_t e = 0; e < int64_t(d->num_qnzs); e++) big = std::max(big, std::fabs(d->quad.q_val[e]));
    const double scale = big > 0.0 && big < 1.0 ? std::min(scale_pow2down(1.0 / big), 0x1p100) : 1.0;
    EnvArray<double> scaled;
    const double *vals = d->quad.q_val;
    if (scale != 1.0) {
        const int reserve_rc = scaled.reserve(env, std::max<int64_t>(d->num_qnzs, 1));
        if (reserve_rc != 0) {
            model_destroy(slot);
            return reserve_rc;
        }
        for (int64_t e = 0; e < int64_t(d->num_qnzs); e++) scaled[e] = scale * d->quad.q_val[e];
        vals = scaled.data();
    }
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    int rc = q_factor_triplets(model, &w, &f, 0, d->num_qnzs, d->quad.q_row, d->quad.q_col, vals,
                               counter);
    if (rc != 0) {
        model_destroy(slot);
        return rc;
    }
    if (f == nullptr) return 0;
    if (scale != 1.0)
        for (int32_t p = 0; p < f->dim; p++) f->diag[p] /= scale;
    Model *dm = nullptr;
    rc = build_derived(model, w, f, &dm);
    model_destroy(slot);
    *slot = dm;
    const int free_rc = barrier_free_work_and_factor(env, w, f);
    return rc != 0 ? rc : free_rc;
}

int barrier_q_factor_results(Model *model) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const Model *dm = model->derived.q_diagonal;
    if (dm == nullptr || dm->data == nullptr || dm->solution_vectors == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    if (dm->data->num_vars < n || dm->data->num_constrs < m) return ERR_INVALID_ARGUMENT;
    if (model->solution_vectors == nullptr) {
        model->solution_vectors = solution_vectors_new(env);
        if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    const SolutionVectors *src = dm->solution_vectors;
    SolutionVectors *sv = model->solution_vectors;
    // The new arrays first, so that running out of memory leaves the
    // model's record as it was.
    double *x = nullptr, *rc = nullptr, *slack = nullptr, *pi = nullptr;
    if (copy_prefix(env, src->x, n, &x) != 0 || copy_prefix(env, src->rc, n, &rc) != 0 ||
        copy_prefix(env, src->slack, m, &slack) != 0 || copy_prefix(env, src->pi, m, &pi) != 0) {
        env_free(env, x);
        env_free(env, rc);
        env_free(env, slack);
        env_free(env, pi);
        return ERR_OUT_OF_MEMORY;
    }
    model->status = dm->status;
    solution_vectors_copy_results(sv, src);
    solution_vectors_take_arrays(env, sv, x, rc, slack, pi);
    attr_bind_solution_vectors(model);
    return 0;
}
