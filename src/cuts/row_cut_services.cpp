// Single-row cut derivations over the aggregation and cover code.
#include "cuts/row_cut_services.h"

#include <algorithm>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

Env *search_env_of(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : search->header.env;
}

}  // namespace

int aggregated_row_cut_work_alloc(Env *env, int32_t ncols, AggregatedRowCutWork *w) {
    w->ncols = ncols;
    // A replaced column brings in its binary: two records per entry.
    const int64_t records = 2 * int64_t(std::max(ncols, 1)) + 2;
    KSM_TRY(w->rec_col.reserve(env, records));
    KSM_TRY(w->rec_coef.reserve(env, records));
    KSM_TRY(w->rec_kind.reserve(env, records));
    KSM_TRY(w->rec_dist.reserve(env, records));
    KSM_TRY(w->candidates.reserve(env, std::max<int64_t>(records, 502)));
    KSM_TRY(w->out_ind.reserve(env, records));
    KSM_TRY(w->out_dense.reserve(env, std::max(ncols, 1)));
    KSM_TRY(w->no_vub.reserve(env, std::max(ncols, 1)));
    for (int32_t j = 0; j < ncols; j++) {
        w->out_dense[j] = AGG_ABSENT;
        w->no_vub[j] = -1;
    }
    return 0;
}

void derive_aggregated_row_cut(int32_t len, char sense, double rhs, const int32_t *ind,
                               const double *dense, int32_t ncols, const double *lb,
                               const double *ub, int32_t *vub, const double *point,
                               const char *types, AggregatedRowCutWork *w, int32_t *out_len,
                               double *out_rhs, double infbound, double int_tol,
                               double min_efficacy, WorkCounter *work) {
    *out_len = 0;
    *out_rhs = 0.0;
    if (len <= 0 || ncols > w->ncols) return;
    int32_t count = 0;
    double cut_rhs = 0.0;
    mir_cut_from_row(len, sense, rhs, ind, dense, ncols, lb, ub,
                     vub != nullptr ? vub : w->no_vub.data(), point, w->rec_col.data(),
                     w->rec_coef.data(), w->rec_kind.data(), w->rec_dist.data(), types, nullptr,
                     ncols, w->candidates.data(), &count, &cut_rhs, w->out_ind.data(),
                     w->out_dense.data(), infbound, int_tol, min_efficacy, work);
    if (count <= 0) return;
    *out_len = count;
    *out_rhs = cut_rhs;
}

int knapsack_cover_cut_from_binary_row(MipSearch *search, int32_t ncols, const char *types,
                                       const double *lb, const double *ub, const double *point,
                                       const double *abs_reduced_costs, int32_t len, double rhs,
                                       const int32_t *cols, const double *dense, CoverWork *w,
                                       int32_t *out_len, double *out_rhs, double int_tol,
                                       WorkCounter *work) {
    *out_len = 0;
    *out_rhs = 0.0;
    if (len < 2 || point == nullptr) return 0;
    Env *env = search_env_of(search);
    CoverRelaxContext ctx;
    ctx.env = env;
    ctx.feas_tol = env->pv.FeasibilityTol;
    ctx.int_tol = int_tol;
    ctx.ncols = ncols;
    ctx.nrows = search->header.model->data->num_constrs;
    ctx.types = types;
    ctx.x = point;
    ctx.lb = lb;
    ctx.ub = ub;
    const double *keep = w->sort_key;
    w->sort_key = abs_reduced_costs;
    int32_t local = 0;
    const int rc = cover_cut_from_row(&ctx, w, len, cols, dense, rhs, out_len, out_rhs, &local,
                                      work);
    w->sort_key = keep;
    return rc;
}

int add_knapsack_cover_cut_from_row(MipNode *node, MipSearch *search, const double *lb,
                                    const double *ub, const double *global_lb,
                                    const double *global_ub, const double *point,
                                    const int32_t *best_lower, const int32_t *best_upper,
                                    int32_t len, const int32_t *cols, const double *coefs,
                                    double rhs, CoverWork *w, int32_t type, int32_t rank,
                                    int32_t local, int32_t *counter, WorkCounter *work) {
    if (len < 2 || point == nullptr) return 0;
    Env *env = search_env_of(search);
    const ModelData *data = search->header.model->data;
    CoverRelaxContext ctx;
    ctx.env = env;
    ctx.feas_tol = env->pv.FeasibilityTol;
    ctx.int_tol = env->pv.IntFeasTol;
    ctx.ncols = data->num_vars;
    ctx.nrows = data->num_constrs;
    ctx.types = mip_column_types(search);
    ctx.x = point;
    ctx.lb = lb;
    ctx.ub = ub;
    ctx.global_lb = global_lb;
    ctx.global_ub = global_ub;
    ctx.best_lower = best_lower;
    ctx.best_upper = best_upper;
    const ImplicationTable *table = search->parts.implications;
    ctx.implications = table != nullptr ? table->store : nullptr;
    ctx.rank = rank;
    NodeDeferredBuffer *b = node->record != nullptr ? node->record->deferred : nullptr;
    const int32_t before = b != nullptr ? b->cuts.list.count : 0;
    int32_t added = 0;
    KSM_TRY(cover_separate_row(node, &ctx, w, -1, len, cols, coefs, rhs, 1.0, local, type,
                               &added, work));
    if (b != nullptr && b->cuts.list.count > before && counter != nullptr) (*counter)++;
    return 0;
}
