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

// Prefers the model's environment and falls back to the search's own when the model is absent or
// carries none. Both cover entries below read their tolerances from the result.
Env *search_env_of(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : search->header.env;
}

}  // namespace

// Sizes every array once for ncols columns and stops at the first reservation that fails,
// returning its error. With 10 columns there are 22 records; with 0 the max still gives 4, so no
// request is empty.
int aggregated_row_cut_work_alloc(Env *env, int32_t ncols, AggregatedRowCutWork *w) {
    w->ncols = ncols;
    // A replaced column brings in its binary: two records per entry.
    const int64_t records = 2 * int64_t(std::max(ncols, 1)) + 2;
    KSM_TRY(w->rec_col.reserve(env, records));
    KSM_TRY(w->rec_coef.reserve(env, records));
    KSM_TRY(w->rec_kind.reserve(env, records));
    KSM_TRY(w->rec_dist.reserve(env, records));
    // The floor of 502 decides up to 250 columns (2 * 250 + 2 = 502); from 251 columns on the
    // record count is larger.
    KSM_TRY(w->candidates.reserve(env, std::max<int64_t>(records, 502)));
    KSM_TRY(w->out_ind.reserve(env, records));
    KSM_TRY(w->out_dense.reserve(env, std::max(ncols, 1)));
    KSM_TRY(w->no_vub.reserve(env, std::max(ncols, 1)));
    // These fills are not repeated by derive_aggregated_row_cut, which is why its caller has to
    // restore the out_dense entries a cut used: a stale coefficient would still be there for the
    // next row.
    for (int32_t j = 0; j < ncols; j++) {
        w->out_dense[j] = AGG_ABSENT;
        w->no_vub[j] = -1;
    }
    return 0;
}

// Wraps the scratch arrays of w as records and cut, so mir_cut_from_row works in place and only
// the count and right-hand side are copied out. Both outputs are zeroed first, which makes each
// early return read as no cut.
void derive_aggregated_row_cut(AggregatedRowCutWork *w, const AggFormColumns *columns,
                               const AggFormRow *source, int32_t *out_len, double *out_rhs,
                               WorkCounter *work) {
    *out_len = 0;
    *out_rhs = 0.0;
    const int32_t ncols = columns->ncols;
    // Scratch sized for 100 columns serves a call over 80 but turns down one over 120, whose
    // column indices could run past out_dense.
    if (source->n <= 0 || ncols > w->ncols) return;
    // The copy lets vb be replaced by the all -1 array without writing to the caller's const
    // struct.
    AggFormColumns over = *columns;
    if (over.vb == nullptr) over.vb = w->no_vub.data();
    const AggFormRecords records{w->rec_col.data(), w->rec_coef.data(), w->rec_kind.data(),
                                 w->rec_dist.data(), w->candidates.data()};
    AggFormCut cut{w->out_ind.data(), w->out_dense.data()};
    mir_cut_from_row(&over, source, nullptr, ncols, &records, &cut, work);
    if (cut.count <= 0) return;
    *out_len = cut.count;
    *out_rhs = cut.rhs;
}

int knapsack_cover_cut_from_binary_row(MipSearch *search, const AggFormColumns *columns,
                                       const AggFormRow *source,
                                       const double *abs_reduced_costs, CoverWork *w,
                                       int32_t *out_len, double *out_rhs, WorkCounter *work) {
    *out_len = 0;
    *out_rhs = 0.0;
    // Too short a row or a missing point counts as no cut, not as an error.
    if (source->n < 2 || columns->x == nullptr) return 0;
    Env *env = search_env_of(search);
    CoverRelaxContext ctx;
    ctx.env = env;
    ctx.feas_tol = env->pv.FeasibilityTol;
    ctx.int_tol = columns->int_tol;
    ctx.ncols = columns->ncols;
    ctx.nrows = search->header.model->data->num_constrs;
    ctx.types = columns->types;
    ctx.x = columns->x;
    ctx.lb = columns->lb;
    ctx.ub = columns->ub;
    // The work area outlives this call while the reduced costs belong to the caller, so the key is
    // only lent. The return code is held in rc so that the old key is put back on failure too.
    const double *keep = w->sort_key;
    w->sort_key = abs_reduced_costs;
    // This flag is not passed on; the caller has to judge the cut's scope from the bounds it
    // supplied.
    int32_t local = 0;
    const int rc = cover_cut_from_row(&ctx, w, source->n, source->ind, source->dense, source->b,
                                      out_len, out_rhs, &local, work);
    w->sort_key = keep;
    return rc;
}

int add_knapsack_cover_cut_from_row(MipNode *node, MipSearch *search,
                                    const KnapsackCoverCall *call, CoverWork *w, int32_t *counter,
                                    WorkCounter *work) {
    const int32_t len = call->len;
    const double *point = call->point;
    if (len < 2 || point == nullptr) return 0;
    Env *env = search_env_of(search);
    const ModelData *data = search->header.model->data;
    CoverRelaxContext ctx;
    ctx.env = env;
    ctx.feas_tol = env->pv.FeasibilityTol;
    // Integrality tolerance comes from the environment here, whereas the binary-row entry above
    // takes it from its columns.
    ctx.int_tol = env->pv.IntFeasTol;
    ctx.ncols = data->num_vars;
    ctx.nrows = data->num_constrs;
    ctx.types = mip_column_types(search);
    ctx.x = point;
    ctx.lb = call->lb;
    ctx.ub = call->ub;
    ctx.global_lb = call->global_lb;
    ctx.global_ub = call->global_ub;
    ctx.best_lower = call->best_lower;
    ctx.best_upper = call->best_upper;
    const ImplicationTable *table = search->parts.implications;
    ctx.implications = table != nullptr ? table->store : nullptr;
    ctx.rank = call->rank;
    NodeDeferredBuffer *b = node->record != nullptr ? node->record->deferred : nullptr;
    // Success is read from the growth of the node's deferred cut list, so the count must be taken
    // before the separation. Growth from 7 to 9 still raises the counter by one, and a node
    // without a buffer leaves it unchanged.
    const int32_t before = b != nullptr ? b->cuts.list.count : 0;
    int32_t added = 0;
    const CoverSourceRow source{-1,  len,         call->cols, call->coefs,
                                call->rhs, 1.0, call->local, call->type};
    KSM_TRY(cover_separate_row(node, &ctx, w, &source, &added, work));
    if (b != nullptr && b->cuts.list.count > before && counter != nullptr) (*counter)++;
    return 0;
}
