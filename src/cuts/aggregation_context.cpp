// The aggregation family's shared records: the generator's scratch, the
// work of the cover, GUB cover and knapsack forms, the locality test of a
// row's bounds and the lists of aggregated rows.
#include "cuts/aggregation_context.h"

#include <algorithm>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/gub_table.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The model's env wins over the one in the search header, which is only the fallback. Null comes
// back when ctx has no search, and both callers test for that.
Env *context_env(const AggregationContext *ctx) {
    const MipSearch *search = ctx->search;
    if (search == nullptr) return nullptr;
    const Model *model = search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : search->header.env;
}

// The node bound as the separator stores it: beyond 1e6 in magnitude it is
// the infinity threshold.
double capped_lower(double v, double inf) { return v < -1e6 ? -inf : v; }
double capped_upper(double v, double inf) { return v > 1e6 ? inf : v; }

}  // namespace

// With N = 100 every array gets 108 slots; a negative N counts as 0 and leaves the 8 spare ones.
// Only the two dense arrays receive the marker, spare slots included, so a form must not expect
// any starting value in work_double or work_int.
int aggregation_scratch_alloc(Env *env, int32_t N, AggregationScratch *s) {
    // A few spare slots: the MIR candidates may exceed the row length by two.
    const int64_t size = int64_t(std::max(N, 0)) + 8;
    s->size = N;
    int rc = 0;
    KSM_TRY_GOTO(s->index.reserve(env, size));
    KSM_TRY_GOTO(s->dense.reserve(env, size));
    KSM_TRY_GOTO(s->cut_index.reserve(env, size));
    KSM_TRY_GOTO(s->cut_dense.reserve(env, size));
    KSM_TRY_GOTO(s->cut_compact.reserve(env, size));
    for (int k = 0; k < 7; k++) KSM_TRY_GOTO(s->work_double[k].reserve(env, size));
    for (int k = 0; k < 2; k++) KSM_TRY_GOTO(s->work_int[k].reserve(env, size));
    std::fill_n(s->dense.data(), size, AGG_ABSENT);
    std::fill_n(s->cut_dense.data(), size, AGG_ABSENT);
    return 0;
// Assigning a fresh record drops whatever was reserved before the failure and sets size back to 0,
// so no half-made scratch is left behind.
cleanup:
    *s = AggregationScratch{};
    return rc;
}

// A non-null env in a work record marks it as allocated, so forms that were never prepared are
// passed over.
AggregationFormWork::~AggregationFormWork() {
    if (cover.env != nullptr) cover_work_free(&cover);
    if (gub.env != nullptr) gub_cover_work_free(&gub);
}

int aggregation_forms_prepare(AggregationContext *ctx) {
    AggregationFormWork &f = ctx->forms;
    if (f.prepared) return 0;
    // Set before the steps that can fail: after an error a further call returns 0 without trying
    // again, until aggregation_forms_release lowers the flag. A result of 0 therefore does not
    // prove that a form has its arrays.
    f.prepared = 1;
    MipSearch *search = ctx->search;
    Env *env = context_env(ctx);
    if (search == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t N = ctx->size.N;
    const bool want_cover = ctx->levels.cover > 0;
    const bool want_gub = ctx->levels.gub > 0 && ctx->gub_table != nullptr;
    // The GUB cover form needs the cover records too, since gub_local_flags below reads cover_ctx.
    // With levels.cover = 0, levels.gub = 1 and a table present, cover_ready therefore still
    // becomes 1.
    if (want_cover || want_gub) {
        CoverRelaxContext &c = f.cover_ctx;
        c = CoverRelaxContext{};
        c.env = env;
        c.feas_tol = env->pv.FeasibilityTol;
        c.int_tol = env->pv.IntFeasTol;
        c.ncols = ctx->size.n;
        c.nrows = ctx->size.m;
        // This and the next three pointers are borrowed from ctx. New values in those arrays are
        // seen here, but pointing ctx at other arrays takes effect only after a release and a new
        // prepare.
        c.types = ctx->cols.types;
        c.x = ctx->point;
        c.lb = ctx->cols.lb;
        c.ub = ctx->cols.ub;
        const ImplicationTable *table = search->parts.implications;
        const ImplicationStore *store = table != nullptr ? table->store : nullptr;
        // Global bounds, implications and best-implication arrays are handed over together or not
        // at all; without a complete store they keep the defaults of the reset above.
        if (store != nullptr && !store->global_lower.empty() && !store->global_upper.empty()) {
            c.global_lb = store->global_lower.data();
            c.global_ub = store->global_upper.data();
            c.implications = store;
            c.best_lower = ctx->best_lower;
            c.best_upper = ctx->best_upper;
        }
        // The relaxed rows and the cover's cut may be as long as the
        // aggregated row, which runs over every extended column.
        KSM_TRY(cover_work_alloc(env, std::max(N, 1), 0, &f.cover));
        f.cover.sort_key = ctx->cols.cover_weight;
        f.cover_ready = 1;
    }
    if (want_gub) {
        KSM_TRY(gub_cover_work_alloc(env, std::max(N, 1), ctx->gub_table->gub_count, &f.gub));
        f.gub_ready = 1;
        KSM_TRY(f.gub_local.reserve(env, std::max(ctx->gub_table->gub_count, 1)));
        // Must follow the filling of cover_ctx, which it reads, and the reserve of the array it
        // writes.
        gub_local_flags(ctx->gub_table, &f.cover_ctx, model, f.gub_local.data());
    }
    if (ctx->levels.knapsack > 0) {
        const int64_t size = std::max(N, 1);
        for (auto &a : f.knapsack_int) KSM_TRY(a.reserve(env, size));
        for (auto &a : f.knapsack_double) KSM_TRY(a.reserve(env, size));
        // Slot 1 is the array that becomes position below, and the only one of the seven given a
        // starting value. If the slots are reassigned, this fill has to move with position.
        std::fill_n(f.knapsack_int[1].data(), size, 0);
        f.knapsack.row_cols = f.knapsack_int[0].data();
        f.knapsack.position = f.knapsack_int[1].data();
        f.knapsack.weights = f.knapsack_int[2].data();
        f.knapsack.complement = f.knapsack_int[3].data();
        f.knapsack.row_coefs = f.knapsack_double[0].data();
        f.knapsack.cut_coefs = f.knapsack_double[1].data();
        f.knapsack.distance = f.knapsack_double[2].data();
        f.knapsack_ready = 1;
    }
    return 0;
}

// The knapsack record and cover_ctx hold plain pointers, so they are reset along with the arrays.
// Lowering prepared lets the next aggregation_forms_prepare build everything again, for levels
// that may have changed.
void aggregation_forms_release(AggregationContext *ctx) {
    AggregationFormWork &f = ctx->forms;
    if (f.cover.env != nullptr) cover_work_free(&f.cover);
    if (f.gub.env != nullptr) gub_cover_work_free(&f.gub);
    f.gub_local.reset();
    for (auto &a : f.knapsack_int) a.reset();
    for (auto &a : f.knapsack_double) a.reset();
    f.knapsack = KnapsackWorkArrays{};
    f.cover_ctx = CoverRelaxContext{};
    f.prepared = f.cover_ready = f.gub_ready = f.knapsack_ready = 0;
}

int32_t aggregation_bounds_local(const AggregationContext *ctx, int32_t count,
                                 const int32_t *ind) {
    const MipNode *node = ctx->node;
    // A missing node or record is treated like the root, where the answer is 0 whatever the bounds
    // are.
    if (node == nullptr || node->record == nullptr || node->record->depth <= 0) return 0;
    const MipSearch *search = ctx->search;
    const ImplicationTable *table = search != nullptr ? search->parts.implications : nullptr;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    // With no global bounds to compare against, the row counts as local: that may narrow where a
    // cut is used, but never extends it beyond the subtree.
    if (store == nullptr || store->global_lower.empty() || store->global_upper.empty()) return 1;
    const Env *env = context_env(ctx);
    const double inf = env != nullptr ? env->pv.KEST_PAR_INFBOUND : 1e30;
    const int32_t positions = ctx->size.n + ctx->size.m;
    const double *glb = store->global_lower.data();
    const double *gub = store->global_upper.data();
    const double *lb = ctx->cols.lb;
    const double *ub = ctx->cols.ub;
    for (int32_t e = 0; e < count; e++) {
        const int32_t j = ind[e];
        // With n = 5 and m = 3, indices 0 to 7 are compared; 8 and above are pool-cut slacks, for
        // which no global bound is looked up.
        if (j < 0 || j >= positions) continue;
        // Exact comparison works because both sides went through the same capping. A global upper
        // bound of 5e6 becomes inf and equals a node bound stored as inf, while a global 10
        // against a node bound of 3 returns 1.
        if (lb[j] != capped_lower(glb[j], inf) || ub[j] != capped_upper(gub[j], inf)) return 1;
    }
    return 0;
}

int agg_rows_create(Env *env, MipSearch *search, AggregatedRowList **list, int32_t row_capacity,
                    int64_t entry_capacity, int32_t with_pool_columns) {
    *list = nullptr;
    if (row_capacity < 0 || entry_capacity < 0) return ERR_INVALID_ARGUMENT;
    AggregatedRowList *l = env_new<AggregatedRowList>(env);
    if (l == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    l->row_capacity = row_capacity;
    // A capacity of 0 still gets one slot, so that row_start[0] can be written; row_capacity stays
    // 0, and agg_rows_append then stores nothing.
    const int64_t rows = std::max<int64_t>(row_capacity, 1);
    KSM_TRY_GOTO(l->row_start.reserve(env, rows + 1));
    KSM_TRY_GOTO(l->row_length.reserve(env, rows));
    KSM_TRY_GOTO(l->rhs.reserve(env, rows));
    KSM_TRY_GOTO(l->rank.reserve(env, rows));
    l->row_start[0] = 0;
    // With entry_capacity 0 the entry arrays wait for the first stored row, whose length sets
    // their first size.
    if (entry_capacity > 0) {
        KSM_TRY_GOTO(l->values.reserve(env, entry_capacity));
        KSM_TRY_GOTO(l->columns.reserve(env, entry_capacity));
        l->entry_capacity = entry_capacity;
    }
    if (search != nullptr && search->header.model != nullptr &&
        search->header.model->data != nullptr) {
        const ModelData *d = search->header.model->data;
        // Summed in 64 bits, so that the check against INT32_MAX below sees the true total before
        // it is narrowed into map_size.
        int64_t size = int64_t(d->num_vars) + d->num_constrs;
        const CutManager *cm = search->parts.cut_manager;
        if (with_pool_columns && cm != nullptr) size += cm->active.list.count;
        if (size > INT32_MAX) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        KSM_TRY_GOTO(l->column_list.reserve(env, std::max<int64_t>(size, 1)));
        KSM_TRY_GOTO(l->column_marks.reserve_zeroed(env, std::max<int64_t>(size, 1)));
        std::fill_n(l->column_marks.data(), std::max<int64_t>(size, 1), 0);
        l->map_size = static_cast<int32_t>(size);
    }
    *list = l;
    return 0;
// *list is assigned only on success, so it is still null here.
cleanup:
    env_delete(env, l);
    return rc;
}

int agg_rows_create_pair(Env *env, MipSearch *search, AggregatedRowList **list,
                         int32_t row_capacity, int64_t entry_capacity, int32_t with_pool_columns) {
    KSM_TRY(agg_rows_create(env, search, list, row_capacity, entry_capacity, with_pool_columns));
    const int rc = agg_rows_create(env, search, &(*list)->second, row_capacity, entry_capacity, 0);
    // Frees the first list as well and sets *list to null, so the caller never holds half a pair.
    if (rc != 0) agg_rows_free(env, list);
    return rc;
}

// Storage is kept for reuse, and row_start[0] is still 0, so the next append starts at the front.
// Column marks and the second list are not touched.
void agg_rows_clear(AggregatedRowList *list) {
    if (list == nullptr) return;
    list->row_count = 0;
    list->listed_count = 0;
}

void agg_rows_free(Env *env, AggregatedRowList **list) {
    if (list == nullptr || *list == nullptr) return;
    AggregatedRowList *l = *list;
    // The second list goes first, because the pointer to it lives in the record deleted next.
    if (l->second != nullptr) agg_rows_free(env, &l->second);
    env_delete(env, l);
    *list = nullptr;
}

// Rows lie back to back, each starting where the previous one ended: lengths 3 and 4 give
// row_start 0, 3, 7. A result of 0 also covers a row that was skipped for lack of room, so a
// caller that needs the row must look at *stored.
int agg_rows_append(Env *env, AggregatedRowList *list, int32_t k, int32_t rank, double rhs,
                    const int32_t *ind, const double *dense, int32_t *stored, WorkCounter *work) {
    if (stored != nullptr) *stored = 0;
    if (k < 0) return ERR_INVALID_ARGUMENT;
    // The row arrays are fixed at creation; a row beyond them is not
    // stored rather than written past their end.
    if (list->row_count >= list->row_capacity) return 0;
    const int64_t start = list->row_start[list->row_count];
    const int64_t needed = start + k;
    if (needed > AGG_ROWS_MAX_ENTRIES) return 0;
    if (needed > list->entry_capacity) {
        // With capacity 10, start 8 and k = 5, needed is 13 and the arrays grow to 20. The cap
        // cannot push the size below needed, which was checked against the same limit above.
        const int64_t grown = std::min(std::max(needed, 2 * list->entry_capacity),
                                       AGG_ROWS_MAX_ENTRIES);
        KSM_TRY(list->values.resize(env, grown));
        KSM_TRY(list->columns.resize(env, grown));
        // Raised only after both arrays have grown; if the second resize fails, the list still
        // goes by its former capacity.
        list->entry_capacity = grown;
    }
    // Taken after the growth step, since a resize may move the arrays.
    int32_t *cols = list->columns.data() + start;
    double *vals = list->values.data() + start;
    for (int32_t e = 0; e < k; e++) {
        cols[e] = ind[e];
        // dense is indexed by column, while the stored values follow the order of ind.
        vals[e] = dense[ind[e]];
    }
    const int32_t r = list->row_count;
    list->row_length[r] = k;
    list->rhs[r] = rhs;
    list->rank[r] = rank;
    list->row_start[r + 1] = needed;
    list->row_count = r + 1;
    work_counter_charge(work, 3.0 * k);
    if (stored != nullptr) *stored = 1;
    return 0;
}
