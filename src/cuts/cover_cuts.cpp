// The cover separator: each source row relaxed to a binary knapsack,
// complemented, and one lifted minimal cover cut from it when the point
// violates one.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cover_cuts.h"
#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Rows tested between two looks at the search's limits.
constexpr int32_t ROWS_PER_STATUS_CHECK = 64;

// The tolerances of the search's working model.
void model_tolerances(const MipSearch *search, double *feas_tol, double *int_tol) {
    *feas_tol = 1e-6;
    *int_tol = 1e-5;
    // Without a model or its environment the two values set above stay in force, so the caller
    // gets usable tolerances in either case.
    const Model *model = search->header.model;
    if (model == nullptr || model->env == nullptr) return;
    *feas_tol = model->env->pv.FeasibilityTol;
    *int_tol = model->env->pv.IntFeasTol;
}

Env *search_env(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : search->header.env;
}

// Adds a cut of the given rank to the node's buffer: local to the node's
// subtree when it rests on node bounds below the root.
int add_cover_cut(MipNode *node, int32_t local, int32_t len, const int32_t *ind,
                  const double *val, double rhs, int32_t type, int32_t rank, WorkCounter *work) {
    // A node without a record counts as depth 0. There the owner stays null even for a local cut,
    // since node bounds at the root hold for the whole tree.
    const int32_t depth = node->record != nullptr ? node->record->depth : 0;
    MipNode *owner = local && depth > 0 ? node : nullptr;
    const CutOffer offer{.len = len, .ind = ind, .val = val, .sense = '<', .rhs = rhs,
                         .type = type, .rank = rank};
    return add_ranked_cut_to_pool(node, owner, &offer, nullptr, work);
}

// The lifted cover of the first k entries of the relaxed row over the
// work's weights, complemented positions and point values, with capacity
// cap, into the work's cut arrays (*cut: its count and right-hand side).
int lift_relaxed_cover(const CoverRelaxContext *ctx, CoverWork *w, const CoverRelaxedRow &row,
                       int32_t k, double cap, double ft, double it, CoverCutBuffer *cut,
                       WorkCounter *work) {
    // The knapsack only borrows the work's arrays. The position map doubles as the complemented
    // flags here, so the caller must have written weight, xprime and position for all k columns
    // first.
    const CoverKnapsack knapsack{.size_hint = ctx->ncols,
                                 .n = k,
                                 .cols = row.ind,
                                 .weight = w->weight,
                                 .cap = cap,
                                 .complemented = w->position,
                                 .xprime = w->xprime,
                                 .sort_key = w->sort_key,
                                 .feas_tol = ft,
                                 .int_tol = it};
    *cut = CoverCutBuffer{.ind = w->cut_ind,
                          .val = w->cut_val,
                          .scratch1 = w->scratch1,
                          .scratch2 = w->scratch2};
    // Success with a count of 0 is a normal result meaning no cut, so callers test the count after
    // the error code.
    return cover_lift_knapsack(ctx->env, &knapsack, cut, work);
}

}  // namespace

int cover_work_alloc(Env *env, int32_t ncols, int32_t nrows, CoverWork *w) {
    *w = CoverWork{};
    w->env = env;
    w->ncols = ncols;
    // At least one slot is requested even for an empty model: a null pointer is read below as out
    // of memory, and a zero-sized request could return one.
    const size_t n = size_t(std::max(ncols, 1));
    const size_t positions = size_t(std::max(ncols + nrows, 1));
    w->relax_ind = static_cast<int32_t *>(env_malloc(env, n * sizeof(int32_t)));
    w->relax_val = static_cast<double *>(env_malloc(env, n * sizeof(double)));
    w->weight = static_cast<double *>(env_calloc(env, n, sizeof(double)));
    w->xprime = static_cast<double *>(env_calloc(env, n, sizeof(double)));
    // This map has to start zeroed, because the relaxation relies on that and never clears it. It
    // also covers the row slacks, hence the larger size.
    w->position = static_cast<int32_t *>(env_calloc(env, positions, sizeof(int32_t)));
    w->scratch1 = static_cast<int32_t *>(env_malloc(env, n * sizeof(int32_t)));
    w->scratch2 = static_cast<int32_t *>(env_malloc(env, n * sizeof(int32_t)));
    w->cut_ind = static_cast<int32_t *>(env_malloc(env, n * sizeof(int32_t)));
    w->cut_val = static_cast<double *>(env_malloc(env, n * sizeof(double)));
    if (w->relax_ind == nullptr || w->relax_val == nullptr || w->weight == nullptr ||
        w->xprime == nullptr || w->position == nullptr || w->scratch1 == nullptr ||
        w->scratch2 == nullptr || w->cut_ind == nullptr || w->cut_val == nullptr) {
        // The struct was cleared before the first allocation, so each pointer is either a live
        // array or null when the partial work is released.
        cover_work_free(w);
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Releases the arrays the work owns and clears the struct, so no stale pointer remains. sort_key
// is not freed, as it points at an array of the caller.
void cover_work_free(CoverWork *w) {
    Env *env = w->env;
    env_free(env, w->relax_ind);
    env_free(env, w->relax_val);
    env_free(env, w->weight);
    env_free(env, w->xprime);
    env_free(env, w->position);
    env_free(env, w->scratch1);
    env_free(env, w->scratch2);
    env_free(env, w->cut_ind);
    env_free(env, w->cut_val);
    *w = CoverWork{};
}

// Relaxes the row, rejects it with tests that need a single pass over the entries, and only then
// fills the dense arrays, lifts a cover and files the cut. A row that gives nothing returns 0 like
// one that gives a cut; only *added tells them apart.
int cover_separate_row(MipNode *node, const CoverRelaxContext *ctx, CoverWork *w,
                       const CoverSourceRow *source, int32_t *added, WorkCounter *work) {
    const int32_t row_id = source->row_id;
    const int32_t len = source->len;
    const int32_t *ind = source->ind;
    const double *val = source->val;
    const double rhs = source->rhs;
    const double sign = source->sign;
    const int32_t source_local = source->source_local;
    const int32_t cut_type = source->cut_type;
    CoverRelaxedRow row;
    row.ind = w->relax_ind;
    row.val = w->relax_val;
    const int32_t k = cover_relax_row(ctx, row_id, len, ind, val, rhs, sign, w->position, &row, work);
    // With fewer than two binary entries no cover can join two columns.
    if (k < 2) return 0;
    const double ft = ctx->feas_tol, it = ctx->int_tol;
    const double *x = ctx->x;
    // The complemented knapsack: weights |a|, 1 - x where a < 0.
    double cap = row.rhs, activity = 0.0, support = 0.0, sum = 0.0, amax = 1.0;
    // Stays true while all weights match the first within 1e-10. Such a row only limits how many
    // entries may be at one, and it is passed over below.
    bool equal = true;
    const double first = std::fabs(row.val[0]);
    // Example: 3a - 2b <= 2 at a = 0.9, b = 0.4 becomes 3a + 2(1 - b) <= 4. The activity is 2.7 +
    // 1.2 = 3.9, the support 5 and the sum 1.5, so the row passes the tests. Both entries form a
    // cover, and a + (1 - b) <= 1 is written back as a - b <= 0, which the point violates by 0.5.
    for (int32_t e = 0; e < k; e++) {
        const double a = row.val[e];
        const double wj = std::fabs(a);
        const double xp = a < 0.0 ? 1.0 - x[row.ind[e]] : x[row.ind[e]];
        if (a < 0.0) cap += wj;
        activity += wj * xp;
        if (xp > it) support += wj;
        sum += xp;
        amax = std::max(amax, wj);
        if (std::fabs(wj - first) > 1e-10) equal = false;
    }
    work_counter_charge(work, 3.0 * k);
    // The margin grows with the row's numbers and is at least 1e-6, as amax starts at 1. It is
    // added to the capacity for the lifting, which can only weaken the cut. A capacity of 4 with
    // weights 3 and 2 gets 4e-6.
    const double slack = 1e-6 * std::max(std::fabs(cap), amax);
    // Rows are dropped when the point breaks the relaxed row itself, when the weights are equal,
    // when all entries above zero fit together so that no cover lies among them, or when the x'
    // sum to at most 1, too little to violate a cover of two or more members.
    if (activity > cap + 1e-6 || equal || support <= cap + slack + ft + 1e-10 || sum <= 1.000001)
        return 0;
    // Only this row's columns are written, and values of earlier rows stay in the dense arrays.
    // That does no harm because the lifting reads them through the row's column list alone.
    for (int32_t e = 0; e < k; e++) {
        const int32_t j = row.ind[e];
        const double a = row.val[e];
        w->weight[j] = std::fabs(a);
        w->xprime[j] = a < 0.0 ? 1.0 - x[j] : x[j];
        w->position[j] = a < 0.0 ? 1 : 0;
    }
    work_counter_charge(work, 11.0 * k);
    CoverCutBuffer cut;
    KSM_TRY(lift_relaxed_cover(ctx, w, row, k, cap + slack, ft, it, &cut, work));
    if (cut.count < 1) return 0;
    // One local ingredient is enough to make the cut local: a bound used by the relaxation or the
    // source row itself.
    KSM_TRY(add_cover_cut(node, row.local || source_local, cut.count, w->cut_ind, w->cut_val,
                          cut.rhs, cut_type, ctx->rank, work));
    // Raised only after the pool call has succeeded, so separate_rows can compare the counter
    // before and after to learn whether this row gave a cut.
    if (added != nullptr) (*added)++;
    return 0;
}

// Follows the same path as cover_separate_row but hands the cut back in the work's arrays. The
// capacity is widened by a fixed 0.001 instead of a scaled margin, and variable-bound expressions
// are not used.
int cover_cut_from_row(const CoverRelaxContext *ctx, CoverWork *w, int32_t nz,
                       const int32_t *cols, const double *dense_val, double rhs,
                       int32_t *cut_count, double *cut_rhs, int32_t *local, WorkCounter *work) {
    *cut_count = 0;
    *cut_rhs = 0.0;
    *local = 0;
    // Without a point nothing can be violated. The outputs are already zeroed, so the caller reads
    // this as no cut.
    if (ctx->x == nullptr) return 0;
    // The tables are switched off in a copy, which leaves the caller's context as it was.
    CoverRelaxContext plain = *ctx;
    plain.tables = nullptr;
    plain.use_sources = 0;
    // The gathered coefficients wait in the cut's value array.
    for (int32_t e = 0; e < nz; e++) w->cut_val[e] = dense_val[cols[e]];
    CoverRelaxedRow row;
    row.ind = w->relax_ind;
    row.val = w->relax_val;
    const int32_t k =
        cover_relax_row(&plain, -1, nz, cols, w->cut_val, rhs, 1.0, w->position, &row, work);
    if (k < 2) return 0;
    const double *x = ctx->x;
    double activity = 0.0;
    for (int32_t e = 0; e < k; e++) activity += row.val[e] * x[row.ind[e]];
    // The test runs before complementing, which changes nothing: complementing an entry adds the
    // same |a| to both the activity and the capacity.
    if (activity > row.rhs + 0.001) return 0;
    double ft = 1e-6, it = 1e-5;
    double cap = row.rhs + 0.001, support = 0.0, sum = 0.0;
    bool equal = true;
    const double first = std::fabs(row.val[0]);
    for (int32_t e = 0; e < k; e++) {
        const double a = row.val[e];
        // Subtracting a negative coefficient raises the capacity by its size: with a = -2 a
        // capacity of 5 becomes 7.
        if (a < 0.0) cap -= a;
        if (std::fabs(std::fabs(a) - first) > 1e-10) equal = false;
    }
    // Only positive tolerances of the context replace the defaults, so a context with zeros still
    // works.
    if (ctx->feas_tol > 0.0) ft = ctx->feas_tol;
    if (ctx->int_tol > 0.0) it = ctx->int_tol;
    // Unlike in cover_separate_row, entries at or below the integrality tolerance do not count
    // towards the sum, and the dense arrays are filled before the tests that may reject the row.
    for (int32_t e = 0; e < k; e++) {
        const int32_t j = row.ind[e];
        const double a = row.val[e];
        const double xp = a < 0.0 ? 1.0 - x[j] : x[j];
        if (xp > it) {
            sum += xp;
            support += std::fabs(a);
        }
        w->weight[j] = std::fabs(a);
        w->xprime[j] = xp;
        w->position[j] = a < 0.0 ? 1 : 0;
    }
    work_counter_charge(work, 14.0 * k);
    // The comparisons are written negated so that a NaN in the sum or the support also ends in no
    // cut.
    if (equal || !(sum > 1.000001) || !(support > cap + ft)) return 0;
    CoverCutBuffer cut;
    KSM_TRY(lift_relaxed_cover(ctx, w, row, k, cap, ft, it, &cut, work));
    if (cut.count < 1) return 0;
    *cut_count = cut.count;
    *cut_rhs = cut.rhs;
    *local = row.local;
    return 0;
}

// Fills the context with borrowed pointers into the search, the round and the implication store,
// so it must not outlive them. The rank keeps its default of 0.
int cover_context_for_round(const CutRound *round, CoverRelaxContext *ctx) {
    *ctx = CoverRelaxContext{};
    MipSearch *search = round->search;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *data = search->header.model->data;
    ImplicationTable *table = search->parts.implications;
    // The implication store is required even when no implication is used, because the global
    // bounds are taken from it.
    if (table == nullptr || table->store == nullptr) return ERR_NULL_ARGUMENT;
    ctx->env = search_env(search);
    ctx->ncols = data->num_vars;
    ctx->nrows = data->num_constrs;
    ctx->types = mip_column_types(search);
    ctx->x = round->point;
    ctx->lb = mip_domain_lb(search);
    ctx->ub = mip_domain_ub(search);
    // Without node bounds there is nothing to substitute. separate_cover_cuts turns this error
    // into a quiet 0.
    if (ctx->lb == nullptr || ctx->ub == nullptr) return ERR_NULL_ARGUMENT;
    ctx->global_lb = table->store->global_lower.data();
    ctx->global_ub = table->store->global_upper.data();
    ctx->best_lower = round->best_lower_implication;
    ctx->best_upper = round->best_upper_implication;
    ctx->implications = table->store;
    ctx->tables = round->bound_tables;
    model_tolerances(search, &ctx->feas_tol, &ctx->int_tol);
    return 0;
}

namespace {

// Pool cuts of these classes are covers or cliques already.
bool pool_type_skipped(int32_t type) {
    return type == CUT_COVER || type == CUT_IMPLIED_BOUND || type == CUT_CLIQUE ||
           type == CUT_GUB_COVER || type == CUT_ZERO_HALF;
}

}  // namespace

// Example: a + b = 1 is read as -a - b <= -1 and then as a + b <= 1. With a single reading
// signs[1] is left unwritten, so callers must stop at the returned count.
int32_t cover_row_signs(char sense, int32_t stored_negated, double signs[2]) {
    if (sense == '=') {
        signs[0] = -1.0;
        signs[1] = 1.0;
        return 2;
    }
    signs[0] = sense == '>' && !stored_negated ? -1.0 : 1.0;
    return 1;
}

namespace {

// Walks the sources in a fixed order, sharing one context and one set of work arrays. When the
// status check asks to stop, the remaining sources are skipped too, and cuts already filed stay.
int separate_rows(const CutRound *round, CoverRelaxContext *ctx, CoverWork *w, int32_t *found,
                  WorkCounter *work) {
    MipSearch *search = round->search;
    MipNode *node = round->node;
    const ModelData *data = search->header.model->data;
    const LinearMatrix &mat = data->matrix;
    const int32_t m = ctx->nrows;
    // Model rows, with the tables' row sources.
    if (mat.row_beg != nullptr && mat.row_end != nullptr) {
        ctx->tables = round->bound_tables;
        // Comparing the tables' sources with the row id makes sense only for model rows. The pool
        // cuts and learned rows below carry the id -1, so both settings are taken back before
        // them.
        ctx->use_sources = 1;
        for (int32_t i = 0; i < m; i++) {
            // The check also fires at index 0, so a limit that is already reached stops the loop
            // before its first row. A status of 1 means carry on.
            if (i % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) return 0;
            const int64_t beg = mat.row_beg[i];
            const int32_t len = int32_t(mat.row_end[i] - beg);
            double signs[2];
            const int32_t reads = cover_row_signs(data->lin.sense[i], data->rows_negated, signs);
            for (int32_t r = 0; r < reads; r++) {
                // The counter may already hold cuts found earlier in the round, so it is compared
                // with its value before the call and not with zero.
                const int32_t before = *found;
                const CoverSourceRow source{i,         len,      mat.row_col + beg,
                                            mat.row_coef + beg, data->lin.rhs[i], signs[r],
                                            0,         CUT_COVER};
                KSM_TRY(cover_separate_row(node, ctx, w, &source, found, work));
                if (*found > before && round->row_marks != nullptr) round->row_marks[i] = 1;
            }
        }
        work_counter_charge(work, 2.0 * m);
    }
    // From here on the rows have no model index, and they are relaxed without variable-bound
    // expressions.
    ctx->tables = nullptr;
    ctx->use_sources = 0;
    // Tight cuts of the active pool, at the root only.
    const CutManager *manager = search->parts.cut_manager;
    if (round->depth == 0 && manager != nullptr && manager->active.list.count > 0) {
        const CutPoolList &list = manager->active.list;
        for (int32_t p = 0; p < list.count; p++) {
            if (p % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) return 0;
            const PoolCut *cut = list.cuts[p];
            if (cut == nullptr || cut->len < 3 || pool_type_skipped(cut->type)) continue;
            const double viol = pool_cut_violation(cut, ctx->x);
            // Keeps cuts the point meets almost exactly: a violation of -0.00005 passes, while one
            // of -0.01 is slack and skipped.
            if (viol < -0.0001 || viol > 0.001) continue;
            double signs[2];
            // Pool cuts are read as stored, so a '>' cut is always negated, whatever the model's
            // rows_negated says.
            const int32_t reads = cover_row_signs(cut->sense, 0, signs);
            // A valid_node other than -1.0 ties the source cut to a node, and that passes on to a
            // cover derived from it.
            const int32_t local = cut->valid_node != -1.0;
            for (int32_t r = 0; r < reads; r++) {
                const int32_t before = *found;
                const CoverSourceRow source{-1,       cut->len, cut->ind.data(), cut->val.data(),
                                            cut->rhs, signs[r], local,           CUT_COVER};
                KSM_TRY(cover_separate_row(node, ctx, w, &source, found, work));
                // Marks of cuts follow those of the m model rows: with m = 100, the cut in LP row
                // 4 has mark 104. A negative lp_row has no mark to set.
                if (*found > before && round->row_marks != nullptr && cut->lp_row >= 0)
                    round->row_marks[m + cut->lp_row] = 1;
            }
        }
    }
    // The worker's learned rows, valid in the whole tree.
    const MipWorker *worker = round->worker;
    // The rows are read only when they belong to this very search, since their column indices
    // refer to its model.
    if (round->inf_proof_rows && worker != nullptr && worker->parts.learned_rows.owner == search &&
        worker->parts.learned_rows.store != nullptr) {
        const LearnedRowStore *store = worker->parts.learned_rows.store;
        const int32_t count = learned_rows_count(store);
        for (int32_t r = 0; r < count; r++) {
            if (r % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) return 0;
            double rhs = 0.0;
            int32_t len = 0;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            // A row that cannot be fetched is skipped and does not end the loop. Learned rows are
            // read once, as '<' rows, and set no row marks.
            if (learned_row_get(store, r, &rhs, &len, &ind, &val, nullptr, nullptr) != 0) continue;
            const CoverSourceRow source{-1, len, ind, val, rhs, 1.0, 0, CUT_COVER};
            KSM_TRY(cover_separate_row(node, ctx, w, &source, found, work));
        }
        work_counter_charge(work, 3.0 * count);
    }
    return 0;
}

}  // namespace

int separate_cover_cuts(const CutRound *round, WorkCounter *work) {
    if (round == nullptr || round->node == nullptr || round->search == nullptr ||
        round->point == nullptr)
        return ERR_NULL_ARGUMENT;
    CoverRelaxContext ctx;
    if (cover_context_for_round(round, &ctx) != 0) return 0;  // no domain: nothing to relax
    int32_t local_found = 0;
    // The counter always exists past this point, because separate_rows reads it to detect new cuts
    // even if the round does not ask for the number.
    int32_t *found = round->found != nullptr ? round->found : &local_found;
    CoverWork w;
    KSM_TRY(cover_work_alloc(ctx.env, ctx.ncols, ctx.nrows, &w));
    EnvArray<double> key;
    // Without reduced costs sort_key stays null, and the lifting then keeps its own order by point
    // value.
    if (round->reduced_costs != nullptr && ctx.ncols > 0) {
        if (key.reserve(ctx.env, ctx.ncols) != 0) {
            // The work has no destructor, so each exit after its allocation has to free it by
            // hand.
            cover_work_free(&w);
            return ERR_OUT_OF_MEMORY;
        }
        // The lifting takes small keys first: reduced costs of -3 and 0.5 give keys 3 and 0.5, so
        // the second column is lifted earlier. The array is declared at function level to outlive
        // the pointer kept in the work.
        for (int32_t j = 0; j < ctx.ncols; j++) key[j] = std::fabs(round->reduced_costs[j]);
        work_counter_charge(work, 2.0 * ctx.ncols);
        w.sort_key = key.data();
    }
    // The result is held back and not returned at once, so that the arrays are freed on errors as
    // well.
    const int rc = separate_rows(round, &ctx, &w, found, work);
    cover_work_free(&w);
    return rc;
}

int cover_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                         PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    // The separation is handed over as a callback that gets the round and the work counter.
    return cut_round_exec(call, outcome, work, separate_cover_cuts);
}

int cover_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    *ask = cut_ask_class_on(call, self->cut_type);
    // Row marks are made only when the class is asked for. If making them fails, that error is
    // returned although *ask is already set.
    return *ask != 0 ? cut_ask_make_row_marks(call) : 0;
}
