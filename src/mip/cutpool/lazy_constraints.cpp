// The marked rows of a model handed to its MIP search, and back.
#include "mip/cutpool/lazy_constraints.h"

#include <algorithm>

#include "kestrum_c.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// Where presolve put row j of the model: its row in the presolved model,
// or a negative value when presolve removed it.  Without a row map every
// row stays where it is.
int32_t presolved_row(const Model *model, int32_t j) {
    const ReductionLog *log = model->presolve_link.log;
    const int32_t *map = reduction_log_row_map(log);
    if (map == nullptr) return j;
    return j < log->num_rows ? map[j] : -1;
}

// Row r of d's row-wise copy in '<' or '=' form: the stored coefficients
// and right-hand side times the factor that makes a '>' row a '<' row.
struct RowView {
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double factor = 1.0;
    char sense = '<';
    double rhs = 0.0;
};

RowView row_view(const ModelData *d, int32_t r) {
    RowView v;
    const int64_t beg = d->matrix.row_beg[r];
    v.len = int32_t(d->matrix.row_end[r] - beg);
    v.ind = d->matrix.row_col + beg;
    v.val = d->matrix.row_coef + beg;
    v.factor = model_row_le_sign(d, r);
    v.sense = d->lin.sense[r] == '=' ? '=' : '<';
    v.rhs = v.factor * d->lin.rhs[r];
    return v;
}

// Scratch of the extraction: a row copied in '<' form and the crush
// buffers.
struct ExtractScratch {
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<int32_t> out_ind;
    EnvArray<double> out_val;
    CrushRowWorkspace crush;
};

// Lazy row r of the search's model to the cut manager.
int hand_over_lazy_row(MipSearch *search, int32_t r, int32_t level, ExtractScratch *s,
                       WorkCounter *work) {
    Env *env = search->header.env;
    const RowView v = row_view(search->header.model->data, r);
    KSM_TRY(s->val.grow(env, std::max(v.len, 1)));
    for (int32_t k = 0; k < v.len; k++) s->val[k] = v.factor * v.val[k];
    const CutOffer offer{.len = v.len, .ind = v.ind, .val = s->val.data(), .sense = v.sense,
                         .rhs = v.rhs, .type = CUT_MODEL_LAZY, .lazy_level = level};
    return add_cut_with_strengthening(search, &offer, nullptr, work);
}

// User-cut row j of model, mapped into the search's model through model's
// reduction log, to the cut manager.  CRUSH_REFUSED when presolve cannot
// state the row there.
int hand_over_user_cut(MipSearch *search, Model *model, int32_t j, ExtractScratch *s,
                       WorkCounter *work) {
    Env *env = search->header.env;
    const RowView v = row_view(model->data, j);
    const int32_t n = search->header.model->data->num_vars;
    ReductionLog *log = model->presolve_link.log;
    KSM_TRY(s->ind.grow(env, std::max(v.len, 1)));
    KSM_TRY(s->val.grow(env, std::max(v.len, 1)));
    for (int32_t k = 0; k < v.len; k++) {
        s->ind[k] = v.ind[k];
        s->val[k] = v.factor * v.val[k];
    }
    int32_t len = v.len;
    double rhs = v.rhs;
    const int32_t *ind = s->ind.data();
    const double *val = s->val.data();
    if (log != nullptr) {
        const int32_t width = std::max({n, log->num_cols, log->presolved_num_cols, v.len, 1});
        KSM_TRY(s->out_ind.grow(env, width));
        KSM_TRY(s->out_val.grow(env, width));
        KSM_TRY(crush_row_workspace_reserve(env, &s->crush, std::max(log->num_cols, 1)));
        // No bounds: the row keeps every entry; the cut manager drops small
        // coefficients over the search domain's bounds.
        int count = 0;
        KSM_TRY(crush_sparse_row_rhs(env, log, len, ind, val, &count, &rhs, s->out_ind.data(),
                                     s->out_val.data(), s->crush.dense.data(), nullptr, nullptr));
        len = count;
        ind = s->out_ind.data();
        val = s->out_val.data();
    }
    for (int32_t k = 0; k < len; k++)
        if (ind[k] < 0 || ind[k] >= n) return ERR_INDEX_OUT_OF_RANGE;
    const CutOffer offer{
        .len = len, .ind = ind, .val = val, .sense = v.sense, .rhs = rhs, .type = CUT_USER};
    return add_cut_with_strengthening(search, &offer, nullptr, work);
}

// The search's copies of the rows after its model lost rows: the row
// senses and the slack types of the rows left.
void refresh_row_copies(MipSearch *search) {
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    MipModelCopies &copies = search->copies;
    for (int32_t r = 0; r < m && r < copies.row_senses.capacity(); r++)
        copies.row_senses[r] = d->lin.sense[r];
    for (EnvArray<char> *types : {&copies.var_types, &copies.var_types_copy})
        for (int32_t r = 0; r < m && int64_t(n) + r < types->capacity(); r++) (*types)[n + r] = 'C';
}

// Steps after the lazy rows left the presolved model: the update, the row
// copy, the search's row copies and a new implication table over the
// bounds the search domain had.  *aside receives the table put aside.
int rebuild_after_deletion(MipSearch *search, ImplicationTable **aside, WorkCounter *work) {
    Env *env = search->header.env;
    Model *pre = search->header.model;
    const int32_t n = pre->data->num_vars;
    EnvArray<double> lb, ub;
    KSM_TRY(lb.reserve(env, std::max(n, 1)));
    KSM_TRY(ub.reserve(env, std::max(n, 1)));
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    for (int32_t j = 0; j < n; j++) {
        lb[j] = dlb != nullptr ? dlb[j] : pre->data->lin.lb[j];
        ub[j] = dub != nullptr ? dub[j] : pre->data->lin.ub[j];
    }
    KSM_TRY(model_update_apply(pre));
    KSM_TRY(build_row_matrix(pre));
    KSM_TRY(model_rowwise_sort_entries(pre, mip_column_types(search), work));
    refresh_row_copies(search);
    // The old table's domain reads the rows as they were; the new one is
    // made over the model as it is now.  A row copy the old table made is
    // gone with the update; the one built above goes with the new table.
    ImplicationTable *old = search->parts.implications;
    const bool table_owned_rows = old != nullptr && old->rows_made_for != nullptr;
    if (old != nullptr) old->rows_made_for = nullptr;
    search->parts.implications = nullptr;
    *aside = old;
    KSM_TRY(implication_table_create(search, work));
    if (table_owned_rows) search->parts.implications->rows_made_for = pre;
    return mip_restore_column_bounds(lb.data(), ub.data(), search, work);
}

}  // namespace

int model_has_lazy_rows(const Model *model) {
    if (model == nullptr || model->data == nullptr || model->elem_attrs.lazy == nullptr) return 0;
    const int32_t *lazy = model->elem_attrs.lazy;
    for (int32_t j = 0; j < model->data->num_constrs; j++)
        if (lazy[j] > 0 && presolved_row(model, j) >= 0) return 1;
    return 0;
}

bool mip_dual_arguments_allowed(const MipSearch *search) {
    const Env *env = search->header.env;
    if (env == nullptr) return false;
    const ParamValues &pv = env->pv;
    if (search->settings.strategy.dual_reductions != 1 || pv.LazyConstraints != 0 ||
        pv.PoolSearchMode == 2)
        return false;
    const Model *model = search->header.model;
    if (model == nullptr || model_has_lazy_rows(model)) return false;
    const CutManager *cm = search->parts.cut_manager;
    return cm == nullptr || (cm->lazy.list.count == 0 && cm->model_lazy.list.count == 0);
}

int mip_extract_lazy_rows(MipSearch *search, Model *model, WorkCounter *work) {
    if (search == nullptr || model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    CutManager *manager = search->parts.cut_manager;
    Model *pre = search->header.model;
    const int32_t *lazy = model->elem_attrs.lazy;
    if (manager == nullptr || pre == nullptr || pre->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const int32_t stored_before = manager->stored.list.count;
    const int32_t m = model->data->num_constrs;
    if (lazy == nullptr || m < 1) return 0;
    const int32_t pm = pre->data->num_constrs;
    ExtractScratch scratch;
    EnvArray<int> deleted;
    ImplicationTable *aside = nullptr;
    bool built_rows = false;
    int32_t e = 0, u = 0;
    int rc = 0;
    if (pre->data->matrix.row_beg == nullptr) KSM_TRY_GOTO(build_row_matrix(pre));
    for (int32_t j = 0; j < m; j++) {
        const int32_t v = lazy[j];
        const int32_t r = presolved_row(model, j);
        if (v > 0 && r >= 0) {
            if (r >= pm) {
                rc = ERR_INDEX_OUT_OF_RANGE;
                goto cleanup;
            }
            KSM_TRY_GOTO(hand_over_lazy_row(search, r, v, &scratch, work));
            KSM_TRY_GOTO(deleted.grow(env, e + 1));
            deleted[e++] = r;
        } else if (v == -1) {
            if (model->data->matrix.row_beg == nullptr) {
                KSM_TRY_GOTO(build_row_matrix(model));
                built_rows = true;
            }
            rc = hand_over_user_cut(search, model, j, &scratch, work);
            if (rc == CRUSH_REFUSED) rc = 0;
            if (rc != 0) goto cleanup;
            u++;
        }
    }
    // The rows leave the model only once every one of them is in the pool,
    // so that a failure never leaves a lazy row in neither.
    if (e > 0) {
        KSM_TRY_GOTO(KSMdelconstrs(pre, e, deleted.data()));
        KSM_TRY_GOTO(rebuild_after_deletion(search, &aside, work));
        if (mip_root_search(search)->restarts.restart_count == 0)
            log_printf(env, "Extracted %d lazy constraints\n", e);
    }
    if (u > 0)
        log_printf(env, "Crushed %d out of %d user cuts to presolved model\n",
                   manager->stored.list.count - stored_before, u);
cleanup:
    implication_table_free(env, &aside);
    if (built_rows) free_row_matrix(model);
    return rc;
}

int lazy_pool_to_model(Model *model, int32_t ncols, Env *env, const CutManager *manager) {
    if (model == nullptr || model->data == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (manager == nullptr) return 0;
    // The rows waiting in the model-lazy pool, then every lazy cut: the
    // activated copies of model-lazy rows and the rows from callbacks.
    const CutPoolList *lists[2] = {&manager->model_lazy.list, &manager->lazy.list};
    auto wanted = [](const PoolCut *cut, bool waiting_pool) {
        return cut != nullptr && cut->valid_node < 0.0 && (!waiting_pool || cut->lazy_level >= 0);
    };
    int32_t count = 0, longest = 0;
    for (int p = 0; p < 2; p++)
        for (int32_t k = 0; k < lists[p]->count; k++) {
            const PoolCut *cut = lists[p]->cuts[k];
            if (!wanted(cut, p == 0)) continue;
            count++;
            longest = std::max(longest, cut->len);
        }
    if (count == 0) return 0;
    const int32_t first = model->data->num_constrs;
    EnvArray<double> scratch;
    if (scratch.reserve(env, std::max({ncols, longest, 1})) != 0) return ERR_OUT_OF_MEMORY;
    for (int p = 0; p < 2; p++)
        for (int32_t k = 0; k < lists[p]->count; k++) {
            const PoolCut *cut = lists[p]->cuts[k];
            if (!wanted(cut, p == 0)) continue;
            for (int32_t i = 0; i < cut->len; i++) scratch[i] = cut->scale * cut->val[i];
            KSM_TRY(KSMaddconstr(model, cut->len, cut->ind.data(), scratch.data(), cut->sense,
                                 cut->scale * cut->rhs, nullptr));
        }
    KSM_TRY(model_update_apply(model));
    for (int32_t i = 0; i < count; i++) KSM_TRY(KSMsetintattrelement(model, "Lazy", first + i, 3));
    return model_update_apply(model);
}

int mip_restore_column_bounds(const double *lb, const double *ub, MipSearch *search,
                              WorkCounter *work) {
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t i = 0; i < n; i++) {
        const double *dub = mip_domain_ub(search);
        if (dub != nullptr && ub[i] < dub[i]) KSM_TRY(change_node_bound(search, i, '<', ub[i], work));
        const double *dlb = mip_domain_lb(search);
        if (dlb != nullptr && lb[i] > dlb[i]) KSM_TRY(change_node_bound(search, i, '>', lb[i], work));
    }
    work_counter_charge(work, 2.0 * n);
    return flush_node_bound_changes(search, work);
}
