// The LP snapshot of strong branching: save and restore of the optimal
// simplex state between child LPs, the reset of the live workspace before
// a restore, and the release of the storage the two factors share.
#include "mip/branching/strong_branch_snapshot.h"

#include <cstring>
#include <initializer_list>

#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_pricing.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_work.h"

namespace {

bool workspace_is_qp(const SimplexWork *w) {
    if (w == nullptr) return false;
    if (w->qp_work != nullptr) return true;
    return w->model != nullptr && w->model->data != nullptr && w->model->data->num_qnzs > 0;
}

// Whether a structural column with this status is held by the row-wise
// copy of the nonbasic columns: at a bound or free, not basic and not one
// of the fixed variants below -3.
bool in_rowwise_copy(int32_t status) { return status <= -1 && status >= -3; }
double rowwise_factor(int32_t status) { return status == NONBASIC_AT_UPPER ? -1.0 : 1.0; }

template <typename T>
int alloc_copy_target(Env *env, T **out, int64_t count) {
    *out = nullptr;
    if (count <= 0) return 0;
    *out = static_cast<T *>(env_calloc(env, static_cast<size_t>(count), sizeof(T)));
    return *out == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

template <typename Real>
int snapshot_fill(SimplexWork *live, SimplexWork *s, LuCopy *lu) {
    Env *env = work_env(live);
    BasisFactorT<Real> *lf = simplex_arrays<Real>(live)->lu;
    const int64_t m = live->lp.num_rows, n = live->lp.num_cols;
    s->model = live->model;
    s->extended = live->extended;
    s->lp.num_rows = live->lp.num_rows;
    s->lp.num_cols = live->lp.num_cols;
    s->infeasible_var = s->infeasible_row = s->unbounded_var = -1;

    KSM_TRY(factor_alloc(s));
    BasisFactorT<Real> *f = simplex_arrays<Real>(s)->lu;
    f->work = s;
    f->dim = lf->dim;
    f->update_limit = lf->update_limit;
    f->saved_row_step = -1;
    KSM_TRY(alloc_copy_target(env, &f->head, m));
    KSM_TRY(alloc_copy_target(env, &f->eta_first, m));
    KSM_TRY(alloc_copy_target(env, &f->etas, f->update_limit));

    if (!workspace_is_qp(live)) {
        KSM_TRY(dual_pricing_alloc(s));
        KSM_TRY(alloc_copy_target(env, &simplex_arrays<Real>(s)->dual_pricing->weight, m));
    }
    KSM_TRY(alloc_copy_target(env, &s->basis.status, n + m));
    if (live->x != nullptr) KSM_TRY(alloc_copy_target(env, &s->x, n + m));
    SimplexArrays<Real> *a = simplex_arrays<Real>(s);
    const SimplexArrays<Real> *la = simplex_arrays<Real>(live);
    if (la->xb != nullptr) KSM_TRY(alloc_copy_target(env, &a->xb, m + 1));
    if (la->dj != nullptr) KSM_TRY(alloc_copy_target(env, &a->dj, n + m));

    lu->extended = live->extended;
    return factor_storage_copy(env, lf, &lu->storage);
}

template <typename Real>
void copy_state(SimplexWork *src, SimplexWork *dst, const LuCopy *lu, int restore,
                WorkCounter *work) {
    const int32_t m = dst->lp.num_rows, n = dst->lp.num_cols;
    const int64_t nm = static_cast<int64_t>(n) + m;
    const bool qp = workspace_is_qp(src) || workspace_is_qp(dst);
    const int32_t *from = src->basis.status;
    int32_t *to = dst->basis.status;
    double units = qp ? static_cast<double>(nm) : 2.0 * n + m;

    // Keep the destination's row-wise copy of the nonbasic columns in step
    // with the statuses it is about to take.
    RowwiseMatrix *rowwise = &dst->lp.rowwise;
    if (!qp && from != nullptr && to != nullptr && rowwise_matrix_valid(rowwise) != 0) {
        for (int32_t j = 0; j < n; j++) {
            const int32_t s = from[j], d = to[j];
            if (s == d) continue;
            units += 5.0;
            const double entries = dst->lp.col_len != nullptr ? dst->lp.col_len[j] : 0.0;
            const bool s_in = in_rowwise_copy(s), d_in = in_rowwise_copy(d);
            if (!s_in && d_in) {
                rowwise_matrix_remove_col(rowwise, dst, j);
                units += 10.0 * entries;
            } else if (s_in && !d_in) {
                to[j] = s;  // the copy inserts a column by its new status
                rowwise_matrix_add_col(rowwise, dst, j, rowwise_factor(s));
                units += 10.0 * entries;
            } else if (s_in && d_in && rowwise_factor(s) * rowwise_factor(d) < 0.0) {
                rowwise_matrix_negate_col(rowwise, dst, j);
                units += 2.0 * entries;
            }
        }
    }

    if (from != nullptr && to != nullptr)
        std::memcpy(to, from, sizeof(int32_t) * static_cast<size_t>(nm));
    if (!qp) {
        if (src->x != nullptr && dst->x != nullptr)
            std::memcpy(dst->x, src->x, sizeof(double) * static_cast<size_t>(nm));
        const SimplexArrays<Real> *sa = simplex_arrays<Real>(src);
        SimplexArrays<Real> *da = simplex_arrays<Real>(dst);
        if (sa->xb != nullptr && da->xb != nullptr)
            std::memcpy(da->xb, sa->xb, sizeof(Real) * static_cast<size_t>(m));
        if (sa->dj != nullptr && da->dj != nullptr)
            std::memcpy(da->dj, sa->dj, sizeof(Real) * static_cast<size_t>(nm));
    }
    dst->status = src->status;
    dst->flags = src->flags;

    const BasisFactorT<Real> *sf = simplex_arrays<Real>(src)->lu;
    BasisFactorT<Real> *df = simplex_arrays<Real>(dst)->lu;
    if (sf != nullptr && df != nullptr) {
        factor_header_copy(sf, df);
        df->op_count = 0.0;
    }
    if (!qp) {
        const DualPricingT<Real> *sp = simplex_arrays<Real>(src)->dual_pricing;
        DualPricingT<Real> *dp = simplex_arrays<Real>(dst)->dual_pricing;
        if (sp != nullptr && dp != nullptr && sp->weight != nullptr && dp->weight != nullptr)
            std::memcpy(dp->weight, sp->weight, sizeof(Real) * static_cast<size_t>(m));
    }
    // The restore puts the saved L, U and eta data back into the storage
    // the destination's factor now points at.
    if (restore != 0 && lu != nullptr && df != nullptr)
        factor_storage_write_back(&lu->storage, df);
    // A restored factor without updates starts the next child as it stands.
    if (restore != 0) dst->factor.restored = !qp && df != nullptr && df->updates == 0 ? 1 : 0;
    work_counter_charge(work, units);
}

template <typename Real>
int reset_workspace(Model *model, SimplexWork *w) {
    Env *env = work_env(w);
    w->status = KSM_OPTIMAL;
    model->status = KSM_OPTIMAL;
    primal_pricing_free(w);
    if (simplex_arrays<Real>(w)->lu == nullptr) KSM_TRY(factor_create<Real>(w));
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    // A factor that owns its storage got it from a refactorization during
    // the child; the restore points it at the shared storage instead.
    if (f->mode == 0) factor_storage_release(env, f);
    f->eta_count = 0;
    f->eta_nnz = 0;
    f->updates = 0;
    f->update_work = 0;
    if (!workspace_is_qp(w) && simplex_arrays<Real>(w)->dual_pricing == nullptr) {
        KSM_TRY(dual_pricing_alloc(w));
        KSM_TRY(dual_pricing_arrays_alloc<Real>(w));
    }
    return 0;
}

template <typename Real>
void release_factors(SimplexWork *live, SimplexWork *snapshot) {
    BasisFactorT<Real> *sf = simplex_arrays<Real>(snapshot)->lu;
    if (sf == nullptr) return;
    sf->mode = 0;
    BasisFactorT<Real> *lf = live != nullptr ? simplex_arrays<Real>(live)->lu : nullptr;
    // A live factor that still shares the storage takes it over; otherwise
    // the snapshot owns it and frees it.
    if (lf != nullptr && lf->mode != 0 && lf->fact_val == sf->fact_val) {
        lf->mode = 0;
        sf->mode = 1;
    }
}

}  // namespace

int strong_branch_snapshot_create(SimplexWork *live, SimplexWork **snapshot, LuCopy **lu_copy) {
    *snapshot = nullptr;
    *lu_copy = nullptr;
    if (live == nullptr) return ERR_NULL_ARGUMENT;
    const bool extended = live->extended != 0;
    if ((extended ? static_cast<void *>(live->arrays_x.lu)
                  : static_cast<void *>(live->arrays_d.lu)) == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = work_env(live);
    SimplexWork *s = static_cast<SimplexWork *>(env_calloc(env, 1, sizeof(SimplexWork)));
    LuCopy *lu = static_cast<LuCopy *>(env_calloc(env, 1, sizeof(LuCopy)));
    int rc = s == nullptr || lu == nullptr ? ERR_OUT_OF_MEMORY : 0;
    if (rc == 0)
        rc = extended ? snapshot_fill<long double>(live, s, lu) : snapshot_fill<double>(live, s, lu);
    if (rc != 0) {
        if (s != nullptr && s->model == nullptr) {
            env_free(env, s);
        } else {
            simplex_work_free(&s);
        }
        strong_branch_lu_copy_free(env, &lu);
        return rc == ERR_NULL_ARGUMENT ? rc : ERR_OUT_OF_MEMORY;
    }
    *snapshot = s;
    *lu_copy = lu;
    return 0;
}

void strong_branch_snapshot_copy(SimplexWork *source, SimplexWork *destination,
                                 const LuCopy *lu_copy, int restore, WorkCounter *work) {
    if (source == nullptr || destination == nullptr) return;
    if (destination->extended != 0)
        copy_state<long double>(source, destination, lu_copy, restore, work);
    else
        copy_state<double>(source, destination, lu_copy, restore, work);
}

void strong_branch_snapshot_share(SimplexWork *live, SimplexWork *snapshot) {
    for (SimplexWork *w : {live, snapshot}) {
        if (w == nullptr) continue;
        if (w->arrays_d.lu != nullptr) w->arrays_d.lu->mode = 2;
        if (w->arrays_x.lu != nullptr) w->arrays_x.lu->mode = 2;
    }
    // The live workspace holds the saved state: the first child starts from
    // its factor as the later ones start from the restored one.
    if (live != nullptr && !workspace_is_qp(live)) {
        const int32_t updates = factor_update_count(live);
        live->factor.restored = updates == 0 ? 1 : 0;
    }
}

int strong_branch_workspace_reset(Model *model) {
    if (model == nullptr || model->simplex == nullptr) return ERR_DATA_NOT_AVAILABLE;
    SimplexWork *w = model->simplex;
    return w->extended != 0 ? reset_workspace<long double>(model, w)
                            : reset_workspace<double>(model, w);
}

void strong_branch_lu_copy_free(Env *env, LuCopy **lu_copy) {
    if (lu_copy == nullptr || *lu_copy == nullptr) return;
    factor_storage_copy_free(env, &(*lu_copy)->storage);
    env_free(env, *lu_copy);
    *lu_copy = nullptr;
}

void strong_branch_snapshot_release(SimplexWork *live, SimplexWork **snapshot,
                                    LuCopy **lu_copy) {
    SimplexWork *s = snapshot != nullptr ? *snapshot : nullptr;
    Env *env = s != nullptr ? work_env(s) : work_env(live);
    if (s != nullptr) {
        release_factors<double>(live, s);
        release_factors<long double>(live, s);
        simplex_work_free(snapshot);
    }
    strong_branch_lu_copy_free(env, lu_copy);
}
