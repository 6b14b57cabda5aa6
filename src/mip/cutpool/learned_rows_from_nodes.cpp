// Learned rows from infeasible nodes: the purge of a worker's store, and
// the cleaning, strengthening and storing of one node's proof row.
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/cutpool/row_scaling.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/root_implications.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A proof none of whose coefficients exceeds this is not worth keeping.
constexpr double PROOF_SIGNIFICANT = 0.001;
// Coefficients below this are cleaned out of the row.
constexpr double PROOF_SMALL = 1e-4;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// Follows the search: rows learned for another search are dropped.  The
// store and its per-row arrays are made on first use.
int context_prepare(Env *env, LearnedRowContext *ctx, MipSearch *search, int32_t ncols) {
    learned_row_context_follow(env, ctx, search);
    if (ctx->store != nullptr) return 0;
    KSM_TRY(ctx->stamp.reserve(env, LEARNED_ROWS_NODE_LIMIT));
    KSM_TRY(ctx->score.reserve(env, LEARNED_ROWS_NODE_LIMIT));
    return learned_rows_create(env, &ctx->store, ncols, 1, 0);
}

// Keeps the better half of the rows by score once the store is full, or
// holds many rows with many entries.  The kept rows keep their order, and
// the stamps and scores are compacted with them.
int context_purge(Env *env, LearnedRowContext *ctx, int64_t model_nonzeros, WorkCounter *work) {
    LearnedRowStore *store = ctx->store;
    const int32_t n = learned_rows_count(store);
    const int64_t z = learned_rows_nonzeros(store);
    const bool full = n >= LEARNED_ROWS_NODE_LIMIT;
    const bool dense = n >= 100 && static_cast<double>(z) >= 0.2 * model_nonzeros + 2000.0;
    if (!full && !dense) return 0;
    EnvArray<double> keys;
    EnvArray<int32_t> order;
    EnvArray<uint8_t> dropped;
    KSM_TRY(keys.reserve(env, n));
    KSM_TRY(order.reserve(env, n));
    KSM_TRY(dropped.reserve_zeroed(env, n));
    for (int32_t r = 0; r < n; r++) {
        keys[r] = ctx->score[r];
        order[r] = r;
    }
    sort_dbl_desc_int(n, keys.data(), order.data());
    charge(work, 4.0 * n);
    for (int32_t k = n / 2; k < n; k++) {
        const int32_t r = order[k];
        KSM_TRY(learned_rows_mark_delete(env, store, r));
        dropped[r] = 1;
        ctx->score[r] = -1.0;
    }
    int32_t kept = 0;
    for (int32_t r = 0; r < n; r++) {
        if (dropped[r] != 0) continue;
        ctx->stamp[kept] = ctx->stamp[r];
        ctx->score[kept] = ctx->score[r];
        kept++;
    }
    charge(work, 2.0 * n);
    return learned_rows_merge(env, store, work);
}

// The minimum of sum coefs[k] x[cols[k]] over the bounds, rounded down
// after every addition; -1e100 when some contribution is infinite.
double row_minimum(int32_t len, const int32_t *cols, const double *coefs, const double *lb,
                   const double *ub) {
    double sum = 0.0;
    for (int32_t k = 0; k < len; k++) {
        const double a = coefs[k];
        const double bound = a > 0.0 ? lb[cols[k]] : ub[cols[k]];
        if (bound <= -DOMAIN_INF || bound >= DOMAIN_INF) return -1e100;
        sum = domain_round_min(sum + a * bound);
    }
    return sum;
}

// The row tightens the search domain, unless the domain's bounds already
// violate it.  An infeasible node's proof is violated by the node's
// bounds; propagating it there would report the whole search infeasible,
// while only the node is.
int tighten_search_domain(MipSearch *search, MipNode *node, int32_t len, const int32_t *cols,
                          const double *coefs, double rhs, int32_t *nchanged, WorkCounter *work) {
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;
    charge(work, 2.0 * len);
    const double minimum = row_minimum(len, cols, coefs, lb, ub);
    if (minimum > rhs + search->header.env->pv.FeasibilityTol) return 0;
    int32_t changes = 0;
    KSM_TRY(propagate_derived_row(search, node, len, cols, coefs, rhs, 1.0, &changes, work));
    if (nchanged != nullptr) *nchanged = changes;
    return 0;
}

// Stores the row with the node's stamp and the current score increment,
// after handing on its implications.
int store_row(LearnedRowContext *ctx, MipSearch *search, MipNode *node,
              const ConflictGlobals *g, int32_t len, int32_t *cols, double *coefs, double rhs,
              int32_t tag, WorkCounter *work) {
    Env *env = search->header.env;
    LearnedRowStore *store = ctx->store;
    if (learned_rows_count(store) >= LEARNED_ROWS_NODE_LIMIT) return 0;
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(env, len));
    int64_t nonbinary = 0;
    row_sort_entries_binary_last(len, cols, coefs, g->types, g->lb, g->ub, keys.data(), &nonbinary,
                                 work);
    const ImplicationRow row{g->lb, g->ub, g->types, len, static_cast<int32_t>(nonbinary),
                             cols,  coefs, '<',      rhs};
    KSM_TRY(implications_from_row(env, node, search, &row, work));
    // The row's stamp and score are set first: a row that a failed merge
    // leaves staged enters the store at the next merge at this position.
    const int32_t before = learned_rows_count(store);
    ctx->stamp[before] = node != nullptr ? node->stamp : 0.0;
    ctx->score[before] = ctx->score_increment;
    KSM_TRY(learned_rows_stage(env, store, len, rhs, cols, coefs, tag, -1, work));
    KSM_TRY(learned_rows_merge(env, store, work));
    return learned_rows_count(store) == before + 1 ? 0 : ERR_OUT_OF_MEMORY;
}

}  // namespace

void learned_row_context_free(Env *env, LearnedRowContext *context) {
    if (context == nullptr) return;
    learned_rows_free(env, &context->store);
    *context = LearnedRowContext{};
}

void learned_row_context_follow(Env *env, LearnedRowContext *context, MipSearch *search) {
    if (context == nullptr || context->owner == search) return;
    learned_rows_free(env, &context->store);
    context->owner = search;
    context->score_increment = 1.0;
}

void learned_row_context_age(LearnedRowContext *context, WorkCounter *work) {
    const double old = context->score_increment;
    context->score_increment = old * 1.02;
    if (!(context->score_increment > 1.0)) {
        context->score_increment = 1.0;
    } else if (context->score_increment > 1e20) {
        const int32_t rows = learned_rows_count(context->store);
        const double f = 1.0 / (1.02 * old);
        for (int32_t i = 0; i < rows; i++) context->score[i] *= f;
        charge(work, rows);
        context->score_increment = 1.0;
    }
    timer_init(&context->timer, 0);
    context->uses = 0;
    context->successes = 0;
}

int learned_rows_extract_at_node(LearnedRowContext *ctx, MipSearch *search, MipNode *node,
                                 const ConflictGlobals *g, const NodeProof *proof, int *added,
                                 int32_t *nchanged, WorkCounter *work) {
    if (added != nullptr) *added = 0;
    if (nchanged != nullptr) *nchanged = 0;
    if (ctx == nullptr || search == nullptr || search->header.env == nullptr ||
        proof == nullptr || proof->vec == nullptr)
        return ERR_NULL_ARGUMENT;
    const double *vec = proof->vec;
    const int32_t *list = proof->list;
    const double scale = proof->scale;
    if (search->header.infproof_level == 0) return 0;
    if (search->header.model == nullptr || search->header.model->data == nullptr ||
        g == nullptr || g->lb == nullptr || g->ub == nullptr || g->types == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t ncols = d->num_vars;
    KSM_TRY(context_prepare(env, ctx, search, ncols));
    KSM_TRY(context_purge(env, ctx, d->num_nzs, work));

    // The row's entries, scaled.  However small, an entry is no zero: it
    // leaves the row only through the cleaning below, which moves its
    // contribution into the right-hand side.  A conflict row's
    // CONFLICT_ZERO_MARK is a zero: the column is listed, its coefficient
    // cancelled.
    const int32_t reads = list != nullptr ? proof->nlist : ncols;
    EnvArray<int32_t> cols;
    EnvArray<double> coefs;
    KSM_TRY(cols.reserve(env, reads));
    KSM_TRY(coefs.reserve(env, reads));
    int32_t len = 0;
    bool significant = false, small = false;
    for (int32_t k = 0; k < reads; k++) {
        const int32_t j = list != nullptr ? list[k] : k;
        if (j < 0 || j >= ncols) return ERR_INDEX_OUT_OF_RANGE;
        const double v = std::fabs(vec[j]);
        if (v == 0.0 || vec[j] == CONFLICT_ZERO_MARK) continue;
        significant = significant || v > PROOF_SIGNIFICANT;
        small = small || v < PROOF_SMALL;
        cols[len] = j;
        coefs[len++] = scale * vec[j];
    }
    charge(work, 3.0 * reads);
    if (!significant) return 0;
    double rhs = scale * proof->rhs;

    // Cleaning moves the small terms into the right-hand side with a
    // column bound; the global one keeps the row valid in the whole tree.
    if (small) {
        row_scale_and_clean(cols.data(), coefs.data(), &len, &rhs, 1.0, g->lb, g->ub, PROOF_SMALL,
                            work);
        if (len == 0) return 0;
    }
    KSM_TRY(tighten_search_domain(search, node, len, cols.data(), coefs.data(), rhs, nchanged,
                                  work));
    int changed = 0;
    DerivedRow derived{.len = len, .ind = cols.data(), .val = coefs.data(), .rhs = rhs, .lb = g->lb,
                       .ub = g->ub, .vtype = g->types};
    KSM_TRY(derive_cut_from_row(env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
    len = derived.len;
    rhs = derived.rhs;
    if (len <= 1) return 0;
    row_normalize_and_clean(cols.data(), coefs.data(), &len, &rhs, g->lb, g->ub, PROOF_SMALL,
                            work);
    if (len <= 1) return 0;
    KSM_TRY(store_row(ctx, search, node, g, len, cols.data(), coefs.data(), rhs, proof->tag, work));
    if (added != nullptr) *added = 1;
    return 0;
}
