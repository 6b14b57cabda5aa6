// Access to the LP solution a model holds.  A simplex solve leaves its
// solution in the model's simplex workspace; a barrier, first-order or
// nonlinear-barrier solve leaves it in the model's SolutionVectors, whose
// duals and reduced costs are kept in minimization form.
#include "simplex/lp_solution.h"

#include "model/attr_bind.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// Only a stored sense of exactly -1 gives -1; missing data or any other value counts as
// minimization. The factor is its own inverse, so one multiplication converts a dual value either
// into or out of minimization form.
int model_sense(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1 : 1;
}

// Copies count entries from first, or the listed indices, of a vector of
// len entries that starts at source, each multiplied by factor.
int copy_vector(const double *source, int64_t len, int first, int count, const int *list,
                double factor, double *out) {
    // A missing vector is reported before the count is looked at, so even a request for zero
    // entries fails when there is no source.
    if (source == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // A negative count without a list means the whole vector, and first is then ignored. With a
    // list, a negative count copies nothing and succeeds.
    if (count < 0 && list == nullptr) {
        first = 0;
        count = static_cast<int>(len);
    }
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    if (list == nullptr) {
        // Comparing with len - count avoids the int overflow that first + count could have. With
        // len 5 and count 3, first may be 0 to 2; with count 7 the bound is -2, so no first
        // passes.
        if (first < 0 || first > len - count) return ERR_INDEX_OUT_OF_RANGE;
        for (int i = 0; i < count; i++) out[i] = factor * source[first + i];
        return 0;
    }
    // The whole list is checked before the first write, so a bad index leaves out untouched.
    // Indices may repeat and come in any order.
    for (int i = 0; i < count; i++)
        if (list[i] < 0 || list[i] >= len) return ERR_INDEX_OUT_OF_RANGE;
    for (int i = 0; i < count; i++) out[i] = factor * source[list[i]];
    return 0;
}

// A non-null result also proves that model->data exists, which the callers rely on when they read
// the dimensions.
const SolutionVectors *model_vectors(const Model *model) {
    return model != nullptr && model->data != nullptr ? model->solution_vectors : nullptr;
}

// Rows of the slack and dual vectors: linear constraints, then quadratic.
int64_t vector_rows(const Model *model) {
    // The first term is widened before the addition, so the sum cannot overflow 32 bits. The
    // caller must have made sure that model->data is set.
    return int64_t(model->data->num_constrs) + model->data->num_qconstrs;
}

}  // namespace

int lp_solution_available(const Model *model, int kind) {
    if (model == nullptr || model->data == nullptr) return 0;
    const SimplexWork *work = model->simplex;
    const SolutionVectors *vectors = model->solution_vectors;
    switch (kind) {
    case LP_SOLUTION_BASIS:
        return work != nullptr && work->basis.published != nullptr;
    case LP_SOLUTION_PRIMAL:
        return (work != nullptr && work->x != nullptr) ||
               (vectors != nullptr && vectors->x != nullptr);
    // The workspace is judged by its duals alone, while the solution vectors must hold both duals
    // and reduced costs to count.
    case LP_SOLUTION_DUAL:
        return (work != nullptr && work->pi != nullptr) ||
               (vectors != nullptr && vectors->pi != nullptr && vectors->rc != nullptr);
    default: return 0;
    }
}

int lp_has_basis_info(const Model *model) {
    if (model == nullptr) return 0;
    // A workspace is enough here even if it has published no basis, unlike LP_SOLUTION_BASIS
    // above.
    if (model->simplex != nullptr) return 1;
    return model->basis != nullptr && model->basis->status != nullptr;
}

int warm_start_ready(const Model *model) {
    if (model == nullptr || !basis_record_has_start(model)) return 0;
    // Reading model->basis relies on the start test above having passed. A start in a state other
    // than these three is not ready.
    const int32_t state = model->basis->start_state;
    return state == START_STATE_COMPLETE || state == START_STATE_PRIMAL ||
           state == START_STATE_DUAL;
}

int warm_start_full(const Model *model) {
    return warm_start_ready(model) && model->basis->start_state == START_STATE_COMPLETE;
}

int lp_warmstart_mode(Env *env, const Model *model) {
    (void)env;
    if (model == nullptr) return 0;
    // The result is a bit mask: 1 for a basis, from the record or published by the workspace, and
    // 2 for a ready warm start. A model with both returns 3.
    int mode = 0;
    if (basis_record_usable(model) ||
        (model->simplex != nullptr && model->simplex->basis.published != nullptr))
        mode |= 1;
    if (warm_start_ready(model)) mode |= 2;
    return mode;
}

// The interior solution kept by crossover (primal values then slacks,
// reduced costs then duals), or null.
static const SolutionInfo *kept_interior(const Model *model) {
    return model != nullptr && model->data != nullptr ? model->solution_info : nullptr;
}

int lp_solution_x(Model *model, int first, int count, const int *list, double *out) {
    const SolutionVectors *v = model_vectors(model);
    // The solution vectors take precedence; the kept interior point is used only when they hold no
    // primal values.
    if (v != nullptr && v->x != nullptr)
        return copy_vector(v->x, model->data->num_vars, first, count, list, 1.0, out);
    const SolutionInfo *info = kept_interior(model);
    if (info == nullptr || info->bar_primal == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return copy_vector(info->bar_primal, model->data->num_vars, first, count, list, 1.0, out);
}

int lp_solution_pi(Model *model, int first, int count, const int *list, double *out) {
    const SolutionVectors *v = model_vectors(model);
    if (v != nullptr && v->pi != nullptr)
        return copy_vector(v->pi, vector_rows(model), first, count, list, model_sense(model),
                           out);
    const SolutionInfo *info = kept_interior(model);
    if (info == nullptr || info->bar_dual == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // Reduced costs fill the first num_vars entries of bar_dual, so the duals start after them:
    // with 4 variables, row 0 is entry 4. Only linear rows are counted here, so the index of a
    // quadratic row is out of range, whereas the solution vectors above accept it.
    return copy_vector(info->bar_dual + model->data->num_vars, model->data->num_constrs, first,
                       count, list, model_sense(model), out);
}

int lp_solution_rc(Model *model, int first, int count, const int *list, double *out) {
    const SolutionVectors *v = model_vectors(model);
    if (v == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // There is no fallback to the interior point here; a null rc comes back from copy_vector as
    // data not available.
    return copy_vector(v->rc, model->data->num_vars, first, count, list, model_sense(model), out);
}

int lp_solution_slack(Model *model, int first, int count, const int *list, double *out) {
    const SolutionVectors *v = model_vectors(model);
    if (v == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return copy_vector(v->slack, vector_rows(model), first, count, list, 1.0, out);
}

int lp_solution_primal(Model *model, double *x, double *slack) {
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    const SimplexWork *work = model->simplex;
    // A QP's workspace holds the point of its KKT system; the QP re-solve
    // keeps the program's own point with the model's solution.
    if (work != nullptr && work->x != nullptr && work->qp_work == nullptr) {
        // Slacks are read at offset n, so the workspace must have exactly the model's shape. A
        // mismatch is an error and does not fall through to the solution vectors.
        if (work->lp.num_cols != n || work->lp.num_rows != m) return ERR_DATA_NOT_AVAILABLE;
        if (x != nullptr)
            for (int32_t j = 0; j < n; j++) x[j] = work->x[j];
        // The workspace keeps row slacks behind the columns: with n = 4, the slack of row 2 is
        // entry 6.
        if (slack != nullptr)
            for (int32_t i = 0; i < m; i++) slack[i] = work->x[n + i];
        return 0;
    }
    const SolutionVectors *v = model->solution_vectors;
    // Only the vectors asked for must exist, and both are tested before either output is written.
    if (v == nullptr || (x != nullptr && v->x == nullptr) ||
        (slack != nullptr && v->slack == nullptr))
        return ERR_DATA_NOT_AVAILABLE;
    if (x != nullptr)
        for (int32_t j = 0; j < n; j++) x[j] = v->x[j];
    // Just the m linear slacks are copied; a caller that wants the quadratic ones reads them
    // through lp_solution_slack from row m on.
    if (slack != nullptr)
        for (int32_t i = 0; i < m; i++) slack[i] = v->slack[i];
    return 0;
}

int lp_solution_basis(Model *model, int *vbasis, int *cbasis) {
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    // Empty sides are skipped, so a model without rows or columns succeeds. If the row part fails,
    // vbasis has already been filled.
    if (vbasis != nullptr && n > 0)
        KSM_TRY(simplex_get_vbasis_dispatch(model, 0, n, nullptr, vbasis));
    if (cbasis != nullptr && m > 0) KSM_TRY(lp_solution_cbasis(model, 0, m, nullptr, cbasis));
    return 0;
}

int solution_vectors_from_simplex(Model *model) {
    Env *env = model->env;
    const ModelData *d = model->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    // The new record is built apart from the model and attached only once every step that can fail
    // is done.
    auto *sv = solution_vectors_new(env);
    if (sv == nullptr) return ERR_OUT_OF_MEMORY;
    const SolutionInfo *info = model->solution_info;
    // The record keeps duals and reduced costs without the sense factor.
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    // Carries the code of a failing step to the cleanup label.
    int rc = 0;
    // The extra entry keeps each requested length at 1 or more, even for a model with no columns
    // or rows.
    KSM_TRY_GOTO(env_array_resize(env, sv->x, static_cast<int64_t>(n) + 1));
    KSM_TRY_GOTO(env_array_resize(env, sv->rc, static_cast<int64_t>(n) + 1));
    KSM_TRY_GOTO(env_array_resize(env, sv->slack, static_cast<int64_t>(m) + 1));
    KSM_TRY_GOTO(env_array_resize(env, sv->pi, static_cast<int64_t>(m) + 1));
    sv->status = model->status;
    // A positive first-order iteration count selects the PDHG kind; a count of zero or missing
    // statistics gives the barrier kind.
    if (info != nullptr && info->pdhg_iter_count > 0.0) {
        sv->kind = SOLUTION_KIND_PDHG;
        sv->pdhg_iter_count = info->pdhg_iter_count;
    } else {
        sv->kind = SOLUTION_KIND_BARRIER;
        sv->bar_iter_count = info != nullptr ? info->bar_iter_count : 0;
    }
    if (info != nullptr) {
        sv->obj_val = info->obj_val;
        sv->obj_bound = info->obj_bound;
        sv->extra_count = info->extra_count;
    }
    // Without a usable workspace point this reads the model's present solution vectors, so they
    // must not be freed before it.
    KSM_TRY_GOTO(lp_solution_primal(model, sv->x, sv->slack));
    if (n > 0) KSM_TRY_GOTO(simplex_get_rc_dispatch(model, 0, n, nullptr, sv->rc));
    if (m > 0) KSM_TRY_GOTO(simplex_get_pi_dispatch(model, 0, m, nullptr, sv->pi));
    // For a maximization a reduced cost of 2.5 is stored as -2.5, and lp_solution_rc multiplies by
    // -1 again to return 2.5.
    for (int32_t j = 0; j < n; j++) sv->rc[j] *= sense;
    for (int32_t i = 0; i < m; i++) sv->pi[i] *= sense;
    // Nothing after this point can send control to cleanup. The old record goes first, then the
    // new one is attached, and the attributes are bound last so that they see the new record.
    solution_vectors_free(model);
    model->solution_vectors = sv;
    attr_bind_solution_vectors(model);
    return 0;

cleanup:
    // Reached only on failure: the partly filled record is discarded, and the model still holds
    // the vectors it had before the call.
    solution_vectors_reset(env, sv);
    env_free(env, sv);
    return rc;
}
