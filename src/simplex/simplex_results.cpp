// Result values read from the simplex workspace: slacks, reduced costs,
// basis statuses, dual norms and the basis header.  The routines that need
// the basis factorization (condition numbers, sensitivity ranges, Farkas
// and unbounded rays) forward to the analysis routines of lp_analysis.h.
#include "simplex/simplex_results.h"

#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/env_array.h"
#include "simplex/lp_analysis.h"
#include "simplex/basis_status.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"

namespace {

// Checks a range or a list against len entries.
int check_indices(int32_t len, int first, int count, const int *list) {
    if (list == nullptr) {
        if (first < 0 || count < 0 || first > len - count) return ERR_INDEX_OUT_OF_RANGE;
        return 0;
    }
    for (int i = 0; i < count; i++)
        if (list[i] < 0 || list[i] >= len) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// Copies entries of source (length len) from offset base: count entries
// from first, or the listed ones.
int copy_doubles(const double *source, int32_t base, int32_t len, int first, int count,
                 const int *list, double *out) {
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_indices(len, first, count, list));
    for (int i = 0; i < count; i++) out[i] = source[base + (list != nullptr ? list[i] : first + i)];
    return 0;
}

// The attribute form of a workspace status: 0 basic, -1 lower, -2 upper,
// -3 free or superbasic.
int basis_attr_status(int32_t status) {
    if (status >= 0) return 0;
    switch (status) {
    case NONBASIC_AT_LOWER: case NONBASIC_WIDE_LOWER: return -1;
    case NONBASIC_AT_UPPER: case NONBASIC_WIDE_UPPER: return -2;
    default: return -3;
    }
}

// Copies basis statuses of `len` objects that start at `base` in the
// workspace's status array, else in the stored basis record.
int copy_basis(Model *model, int32_t base, int32_t len, int first, int count, const int *list,
               int *out) {
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_indices(len, first, count, list));
    const SimplexWork *work = model->simplex;
    const int32_t *status = nullptr;
    bool from_work = false;
    if (work != nullptr && work->basis.published != nullptr && work->basis.published_len >= base + len) {
        status = work->basis.published;
        from_work = true;
    } else if (basis_record_usable(model) && model->basis->size >= base + len) {
        status = model->basis->status;
    }
    if (status == nullptr) return ERR_DATA_NOT_AVAILABLE;
    for (int i = 0; i < count; i++) {
        int32_t s = status[base + (list != nullptr ? list[i] : first + i)];
        out[i] = from_work ? basis_attr_status(s) : s >= 0 ? 0 : s;
    }
    return 0;
}

}  // namespace

int simplex_get_slack_dispatch(Model *model, int first, int count, const int *list, double *out) {
    const SimplexWork *work = model != nullptr ? model->simplex : nullptr;
    if (work == nullptr || work->x == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The row part of x holds rhs minus the row activity.
    return copy_doubles(work->x, work->lp.num_cols, work->lp.num_rows, first, count, list, out);
}

int simplex_get_rc_dispatch(Model *model, int first, int count, const int *list, double *out) {
    const SimplexWork *work = model != nullptr ? model->simplex : nullptr;
    if (work == nullptr || work->rc == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The reduced costs of the columns in user space, kept by the solve.
    return copy_doubles(work->rc, 0, work->lp.num_cols, first, count, list, out);
}

int simplex_get_x_slack_dispatch(SimplexWork *work, double *x, double *slack) {
    if (work == nullptr || work->x == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    // Row values follow from the columns: rhs minus the row activity.  A
    // loaded workspace's matrix is the scaled LP data while x holds the
    // published values in user space: its row part stays as published.
    if (!work->lp.borrows_lp_data && work->lp.rhs != nullptr && work->lp.col_start != nullptr &&
        work->lp.col_len != nullptr) {
        for (int32_t i = 0; i < m; i++) work->x[n + i] = work->lp.rhs[i];
        for (int32_t j = 0; j < n; j++) {
            const double xj = work->x[j];
            if (xj == 0.0) continue;
            for (int64_t p = work->lp.col_start[j]; p < work->lp.col_start[j] + work->lp.col_len[j];
                 p++)
                work->x[n + work->lp.row_ind[p]] -= work->lp.values[p] * xj;
        }
    }
    if (x != nullptr)
        for (int32_t j = 0; j < n; j++) x[j] = work->x[j];
    if (slack != nullptr)
        for (int32_t i = 0; i < m; i++) slack[i] = work->x[n + i];
    return 0;
}

int simplex_get_vbasis_dispatch(Model *model, int first, int count, const int *list, int *out) {
    return simplex_get_basis_status(model, first, count, list, out);
}

int lp_solution_cbasis(Model *model, int first, int count, const int *list, int *out) {
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    // The KKT workspace of a quadratic program publishes its 2(n + m)
    // statuses; the row slacks of the program are the last m.
    const SimplexWork *w = model->simplex;
    const bool kkt = w != nullptr && w->qp_work != nullptr && w->lp.num_cols == n + m;
    return copy_basis(model, kkt ? 2 * n + m : n, m, first, count, list, out);
}

int simplex_has_factor(const SimplexWork *work) {
    if (work == nullptr) return 0;
    return work->arrays_d.lu != nullptr || work->arrays_x.lu != nullptr;
}

int simplex_has_pricing(const SimplexWork *work) {
    if (work == nullptr) return 0;
    return work->arrays_d.dual_pricing != nullptr || work->arrays_x.dual_pricing != nullptr ||
           work->pricing.primal_pricing != nullptr ||
           (work->has_dual_norms != 0 && work->dual_norms != nullptr);
}

int simplex_is_extended(const SimplexWork *work) {
    if (work == nullptr) return 0;
    if (work->extended != 0) return 1;
    return work->arrays_d.lu == nullptr && work->arrays_x.lu != nullptr;
}

int simplex_norms_kind(const SimplexWork *work) {
    if (work == nullptr) return 0;
    if (work->dual_norms != nullptr && work->has_dual_norms != 0)
        return work->has_dual_norms == 1 ? 1 : 2;
    return simplex_live_norms_kind(work);
}

const int32_t *simplex_workspace_status(const Model *model, int n, int m) {
    const SimplexWork *work = model->simplex;
    if (work == nullptr || work->basis.published == nullptr || work->lp.num_cols != n ||
        work->lp.num_rows != m || work->basis.published_len < n + m)
        return nullptr;
    return work->basis.published;
}

int simplex_get_norms_dispatch(Model *model, int first, int count, const int *list, double *out,
                               int constr_flag, int kind, WorkCounter *counter) {
    const SimplexWork *work = model != nullptr ? model->simplex : nullptr;
    if (kind == 0 || simplex_norms_kind(work) != kind) return ERR_DATA_NOT_AVAILABLE;
    if (work->dual_norms == nullptr || work->has_dual_norms == 0)
        return simplex_get_norms(model, first, count, list, out, constr_flag, kind, counter);
    if (constr_flag)
        return copy_doubles(work->dual_norms, work->lp.num_cols, work->lp.num_rows, first, count,
                            list, out);
    return copy_doubles(work->dual_norms, 0, work->lp.num_cols, first, count, list, out);
}

int32_t simplex_basis_head(const SimplexWork *work, int row) {
    if (work == nullptr || work->basis.published == nullptr || row < 0 || row >= work->lp.num_rows)
        return -1;
    const int32_t total = work->lp.num_cols + work->lp.num_rows;
    const int32_t len = work->basis.published_len < total ? work->basis.published_len : total;
    for (int32_t j = 0; j < len; j++)
        if (work->basis.published[j] == row) return j;
    return -1;
}

// The condition numbers and sensitivity ranges are computed from the basis
// factorization (lp_analysis.h).
// The extended build's measures run under the control-word guard.
int basis_kappa_dispatch(Model *model, double *out, WorkCounter *counter) {
    if (model == nullptr || model->simplex == nullptr || model->simplex->extended == 0)
        return basis_kappa(model, out, counter);
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = basis_kappa_ext(model, out, counter);
    extended_guard_leave(&guard);
    return rc;
}

int basis_kappa_exact_dispatch(Model *model, double *out, WorkCounter *counter) {
    if (model == nullptr || model->simplex == nullptr || model->simplex->extended == 0)
        return basis_kappa_exact(model, out, counter);
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = basis_kappa_exact_ext(model, out, counter);
    extended_guard_leave(&guard);
    return rc;
}

int basis_n2kappa_dispatch(Model *model, double *out) {
    if (model == nullptr || model->simplex == nullptr || model->simplex->extended == 0)
        return basis_kappa_n2(model, out);
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = basis_kappa_n2_ext(model, out);
    extended_guard_leave(&guard);
    return rc;
}

int sensitivity_obj_ranges(Model *model, int first, int count, const int *list, double *low,
                           double *up, WorkCounter *counter) {
    return sa_obj_ranges(model, first, count, list, low, up, counter);
}

int sensitivity_bound_ranges(Model *model, int first, int count, const int *list,
                             double *lb_low, double *lb_up, double *ub_low, double *ub_up,
                             WorkCounter *counter) {
    return sa_bound_ranges(model, first, count, list, lb_low, lb_up, ub_low, ub_up, counter);
}

int sensitivity_rhs_ranges(Model *model, int first, int count, const int *list, double *low,
                           double *up, WorkCounter *counter) {
    return sa_rhs_ranges(model, first, count, list, low, up, counter);
}

int simplex_farkas_ray(Model *model, int *count, RayVector *vector, double *proof,
                       WorkCounter *counter) {
    const EnvTestHooks *hooks = env_test_hooks(model->env);
    if (hooks->farkas_ray != nullptr) return hooks->farkas_ray(model, count, vector, proof, counter);
    // Dense result: the multiplier of row i at position i.
    int source = -1;
    KSM_TRY(lp_farkas(model, &source, vector != nullptr ? vector->value : nullptr, proof,
                      counter));
    if (vector != nullptr) *count = source >= 0 ? 0 : -model->simplex->lp.num_rows;
    return 0;
}

int simplex_unbounded_ray(Model *model, int *count, RayVector *vector, WorkCounter *counter) {
    if (model != nullptr) {
        const EnvTestHooks *hooks = env_test_hooks(model->env);
        if (hooks->unbounded_ray != nullptr)
            return hooks->unbounded_ray(model, count, vector, counter);
    }
    if (model == nullptr || model->simplex == nullptr || vector == nullptr ||
        vector->value == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->simplex->lp.num_cols;
    EnvArray<double> ray;
    KSM_TRY(ray.reserve_zeroed(model->env, static_cast<int64_t>(n) + 1));
    KSM_TRY(lp_unbounded_ray(model, ray.data(), counter));
    // Sparse result: the nonzero entries in column order.
    int k = 0;
    for (int32_t j = 0; j < n; j++)
        if (ray[j] != 0.0) {
            vector->index[k] = j;
            vector->value[k++] = ray[j];
        }
    *count = k;
    return 0;
}
