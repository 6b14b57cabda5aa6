// Basis statuses in the user's orientation, start vectors of the stored
// basis, and dual norms of basic variables.
//
// The workspace keeps a column stored as its negation (a column with only
// an upper bound) at internal status -1 when the user's variable sits at
// its upper bound, so the two bound statuses swap for such columns.  A
// fixed nonbasic column reports the bound its reduced cost points to.
#include "simplex/basis_status.h"

#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

namespace {

// VBasis of a stored status.
int stored_vbasis(int32_t s) {
    if (s >= 0) return 0;
    switch (s) {
    case NONBASIC_WIDE_LOWER: return -1;
    case NONBASIC_WIDE_UPPER: return -2;
    case NONBASIC_WIDE_FREE: return -3;
    default: return s;
    }
}

bool column_negated(const ModelData *d, int32_t j) {
    return d != nullptr && d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// VBasis of workspace status s of column j.  rc: the column's published
// reduced cost in user space, or null without duals; sense: ModelSense.
int live_vbasis(int32_t s, bool negated, const double *rc, int sense) {
    if (s >= 0) return 0;
    if (s <= NONBASIC_ASIDE_LOWER && s >= NONBASIC_ASIDE_FREE)
        s += NONBASIC_ASIDE_SHIFT;  // candidates set aside by the ratio test
    switch (s) {
    case NONBASIC_FREE:
    case NONBASIC_WIDE_FREE: return -3;
    case NONBASIC_AT_LOWER: return negated ? -2 : -1;
    case NONBASIC_AT_UPPER: return negated ? -1 : -2;
    default: break;
    }
    if (rc != nullptr) {
        // Minimization form of the reduced cost: at the lower bound while it
        // is not negative (the user's orientation already holds in rc).
        return sense * *rc >= 0.0 ? -1 : -2;
    }
    if (s == NONBASIC_WIDE_LOWER) return negated ? -2 : -1;
    return negated ? -1 : -2;
}

// Checks a range or list of count indices against len.
int check_indices(int32_t len, int start, int count, const int *list) {
    if (list == nullptr) {
        if (start < 0 || count < 0 || start > len - count) return ERR_INDEX_OUT_OF_RANGE;
        return 0;
    }
    for (int k = 0; k < count; k++)
        if (list[k] < 0 || list[k] >= len) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// Status array of a model's workspace: the published snapshot that matches
// the published solution, else the live statuses of a solved workspace
// that holds a basis; null when neither exists.
const int32_t *work_statuses(const Model *model) {
    const SimplexWork *w = model->simplex;
    if (w == nullptr) return nullptr;
    // The KKT workspace of a quadratic program publishes the statuses of
    // all its variables; the program's columns come first.
    const bool kkt = w->qp_work != nullptr &&
                     w->lp.num_cols == model->data->num_vars + model->data->num_constrs;
    if (!kkt && w->lp.num_cols != model->data->num_vars) return nullptr;
    const int64_t nm = static_cast<int64_t>(w->lp.num_cols) + w->lp.num_rows;
    if (w->basis.published != nullptr && w->basis.published_len >= nm) return w->basis.published;
    if (model->status != 1 && (w->flags & 1u) != 0) return w->basis.status;
    return nullptr;
}

}  // namespace

int simplex_get_basis_status(Model *model, int start, int count, const int *list, int *out) {
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->data->num_vars;
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_indices(n, start, count, list));
    const BasisRecord *rec = model->basis;
    const SimplexWork *w = model->simplex;
    const int32_t *status = work_statuses(model);
    // The statuses of the last solve come first.  A validated stored basis
    // stays validated after the solve that starts from it (or that starts
    // from the workspace instead), so letting it answer ahead of the
    // workspace would report the start basis in place of the solve's.
    // Without a workspace basis a usable stored one answers.
    if (status == nullptr) {
        if (!basis_record_usable(model) || rec->size < n) return ERR_DATA_NOT_AVAILABLE;
        for (int k = 0; k < count; k++)
            out[k] = stored_vbasis(rec->status[list != nullptr ? list[k] : start + k]);
        return 0;
    }
    const ModelData *d = model_lp_data(model);
    const bool duals = (w->flags & 4u) != 0 && w->rc != nullptr && w->qp_work == nullptr;
    const int sense = model->data->model_sense == -1 ? -1 : 1;
    for (int k = 0; k < count; k++) {
        const int32_t j = list != nullptr ? list[k] : start + k;
        out[k] = live_vbasis(status[j], column_negated(d, j), duals ? &w->rc[j] : nullptr, sense);
    }
    return 0;
}

int simplex_live_basis(const SimplexWork *work, int *vbasis, int *cbasis) {
    if (work == nullptr || work->basis.status == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const ModelData *d = work->model != nullptr ? model_lp_data(work->model) : nullptr;
    const int32_t n = work->lp.num_cols;
    if (vbasis != nullptr)
        for (int32_t j = 0; j < n; j++)
            vbasis[j] = live_vbasis(work->basis.status[j], column_negated(d, j), nullptr, 1);
    if (cbasis != nullptr)
        for (int32_t i = 0; i < work->lp.num_rows; i++)
            cbasis[i] = work->basis.status[n + i] >= 0 ? 0 : -1;
    return 0;
}

int basis_record_start_vectors(Model *model, const double **primal, const double **dual) {
    if (primal != nullptr) *primal = nullptr;
    if (dual != nullptr) *dual = nullptr;
    const BasisRecord *rec = model != nullptr ? model->basis : nullptr;
    if (rec == nullptr || rec->start == nullptr || rec->size <= 0 || model->data == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->data->num_vars;
    if (rec->size < n + model->data->num_constrs) return ERR_DATA_NOT_AVAILABLE;
    const int32_t state = rec->start_state;
    if (state != START_STATE_COMPLETE && state != START_STATE_PRIMAL && state != START_STATE_DUAL)
        return ERR_DATA_NOT_AVAILABLE;
    if (primal != nullptr && state != START_STATE_DUAL) *primal = rec->start;
    if (dual != nullptr && state != START_STATE_PRIMAL) *dual = rec->start + n;
    return 0;
}

int warm_start_pending(const Model *model) {
    const BasisRecord *rec = model != nullptr ? model->basis : nullptr;
    return rec != nullptr && rec->start != nullptr && rec->size > 0 &&
           rec->start_state == START_STATE_GIVEN;
}

int simplex_get_norms(Model *model, int start, int count, const int *list, double *out,
                      int rows_flag, int kind, WorkCounter *counter) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || model->data == nullptr || w->extended || w->arrays_d.lu == nullptr ||
        w->basis.status == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_indices(rows_flag ? m : n, start, count, list));
    // Weights of the pricing records by basis position; without them the
    // exact values are computed.
    const double *weights = nullptr;
    if (kind == 2) {
        if (w->arrays_d.dual_pricing != nullptr && w->arrays_d.dual_pricing->weight != nullptr)
            weights = w->arrays_d.dual_pricing->weight;
        else if (w->pricing.primal_pricing != nullptr)
            weights = w->pricing.primal_pricing->arrays_d.dual_weights;
    }
    Env *env = model->env;
    // The BTRAN's input and output vectors, m entries each.
    EnvArray<int32_t> idx_block;
    EnvArray<double> val_block;
    if (weights == nullptr) {
        KSM_TRY(idx_block.reserve(env, 2 * static_cast<int64_t>(m > 0 ? m : 1)));
        KSM_TRY(val_block.reserve(env, 2 * static_cast<int64_t>(m > 0 ? m : 1)));
    }
    int32_t *idx = idx_block.data();
    double *val = val_block.data();
    for (int k = 0; k < count; k++) {
        const int32_t v = (list != nullptr ? list[k] : start + k) + (rows_flag ? n : 0);
        const int32_t pos = w->basis.status[v];
        if (pos < 0 || pos >= m) {
            out[k] = 0.0;
            continue;
        }
        if (weights != nullptr) {
            out[k] = weights[pos];
            continue;
        }
        // Squared norm of row pos of the inverse: BTRAN of e_pos.
        SparseVectorT<double> in{1, idx, val};
        SparseVectorT<double> res{0, idx + m, val + m};
        idx[0] = pos;
        val[0] = 1.0;
        factor_btran(w->arrays_d.lu, &in, &res, counter);
        const int32_t len = res.count < 0 ? m : res.count;
        double s = 0.0;
        for (int32_t e = 0; e < len; e++) s += res.val[e] * res.val[e];
        out[k] = s;
    }
    return 0;
}

int simplex_live_norms_kind(const SimplexWork *work) {
    if (work == nullptr || work->extended || work->arrays_d.lu == nullptr ||
        work->basis.status == nullptr)
        return 0;
    if (work->arrays_d.dual_pricing == nullptr && work->pricing.primal_pricing == nullptr) return 0;
    if (work->arrays_d.dual_pricing != nullptr && work->pricing.pricing_rule == 1) return 2;
    return work->pricing.exact_norm == 1 ? 2 : 1;
}

int lp_get_dual_norms(int n, int m, Model *model, double *out) {
    int has = 0;
    KSM_TRY(KSMgetintattr(model, "HasDualNorm", &has));
    if (has != 2) return 0;
    KSM_TRY(KSMgetdblattrarray(model, "VDualNorm", 0, n, out));
    return KSMgetdblattrarray(model, "CDualNorm", 0, m, out + n);
}
