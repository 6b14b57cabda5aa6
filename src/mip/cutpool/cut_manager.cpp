// The cut manager of a search: its record and limits, and the pool
// maintenance that moves cuts between the stored, lazy and active pools
// (merging lazy cuts, activation from a position, removal of outer-
// approximation cuts and of cuts over dropped columns, trimming, purging
// basic cuts, and local cuts leaving the LP outside their subtree).
#include "mip/cutpool/cut_manager.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/propagation/domain_rows.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {


// Appends a cut of another pool to the active pool as its next LP row.
int link_active(Env *env, CutManager *manager, PoolCut *cut) {
    // The row is read before the add, which lengthens the list. lp_row is set once the add has
    // succeeded, so a failed add leaves the cut marked as outside the LP.
    const int32_t row = manager->active.list.count;
    int dup = 0;
    KSM_TRY(cut_pool_add(env, &manager->active, cut, 0, &dup));
    cut->lp_row = row;
    return 0;
}

// The search domain's rows follow the active pool again.
int reset_domain_rows(MipSearch *search, WorkCounter *work) {
    ImplicationTable *table = search->parts.implications;
    // A search without an implication table or domain has no rows to follow, which counts as
    // success.
    if (table == nullptr || table->domain == nullptr) return 0;
    return domain_reset_rows(search->header.env, table->domain, work);
}

}  // namespace

int node_in_cut_subtree(const MipNode *node, double valid_node) {
    // A negative valid_node marks a cut that holds everywhere. Otherwise the walk starts at the
    // node itself, so a cut is valid at its own node and at every descendant; a null node fails
    // for local cuts.
    if (valid_node < 0.0) return 1;
    for (const MipNode *at = node; at != nullptr; at = at->parent)
        if (at->number == valid_node) return 1;
    return 0;
}

void cut_pool_limits(MipSearch *search, int32_t *row_limit, int64_t *nnz_limit) {
    const Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    // Quadratic constraints count as rows too, and the sums are taken in double so that two large
    // counts cannot overflow.
    const double rows = double(data->num_constrs) + data->num_qconstrs;
    const double nonzeros = double(data->num_nzs) + data->num_qcnzs;
    const bool restarted = mip_root_search(search)->restarts.tree_restarts > 0;
    // A parameter of 0 selects the automatic factor and constant; an explicit one is used without
    // a constant. With 1000 rows the automatic limit is 4 * 1000 + 500 = 4500, or 9000 after a
    // tree restart.
    double g = env->pv.KEST_PAR_CUTGROWTH, c = 0.0;
    if (g == 0.0) {
        g = restarted ? 8.0 : 4.0;
        c = restarted ? 1000.0 : 500.0;
    }
    // Same scheme for entries: 10000 nonzeros give 3 * 10000 + 5000 = 35000, or 80000 after a
    // restart.
    double h = env->pv.KEST_PAR_CUTNZGROWTH, d = 0.0;
    if (h == 0.0) {
        h = restarted ? 6.0 : 3.0;
        d = restarted ? 20000.0 : 5000.0;
    }
    // In double and clamped before the conversion: a growth parameter up to
    // 1e100 gives the largest limit of the type, never an overflowed one.
    const double r = std::floor(g * rows + c);
    // The negated comparisons below send a NaN to 0 along with zero and negative values, and
    // 9.2e18 lies just under the int64_t maximum, so the conversion stays in range.
    const double z = std::floor(h * nonzeros + d);
    *row_limit = !(r > 0.0) ? 0 : (r >= 2147483647.0 ? INT32_MAX : int32_t(r));
    *nnz_limit = !(z > 0.0) ? 0 : (z >= 9.2e18 ? INT64_MAX : int64_t(z));
}

int cut_manager_create(MipSearch *search) {
    Env *env = search->header.env;
    CutManager *manager = env_new<CutManager>(env);
    if (manager == nullptr) return ERR_OUT_OF_MEMORY;
    cut_pool_init(&manager->stored);
    cut_pool_init(&manager->active);
    cut_pool_init(&manager->lazy);
    cut_pool_init(&manager->model_lazy);
    // The limits are computed here and kept; the trim and the over-limit test read the stored
    // values and do not recompute them.
    cut_pool_limits(search, &manager->row_limit, &manager->nnz_limit);
    manager->ncols = search->header.model->data->num_vars;
    search->parts.cut_manager = manager;
    return 0;
}

void cut_manager_free(Env *env, CutManager **manager) {
    // The pointer is cleared at the end, so a second call through the same handle does nothing.
    if (manager == nullptr || *manager == nullptr) return;
    CutManager *m = *manager;
    // The active pool only refers to cuts the other pools own.
    cut_pool_free_arrays(env, &m->active);
    for (CutPool *pool : {&m->stored, &m->lazy, &m->model_lazy}) {
        // Clearing has to come first, as the cuts are reached through the arrays freed next.
        cut_pool_clear(env, pool);
        cut_pool_free_arrays(env, pool);
    }
    cut_lift_workspace_free(env, &m->lift_workspace);
    env_delete(env, *manager);
    *manager = nullptr;
}

int cut_manager_merge_new_cuts(MipSearch *search, int32_t *moved, WorkCounter *work) {
    if (moved != nullptr) *moved = 0;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    Env *env = search->header.env;
    CutPoolList &lazy = manager->lazy.list;
    int32_t count = 0;
    // Starts at the first cut added since the last merge; everything before that mark was handled
    // by earlier calls.
    for (int32_t p = lazy.first_unmerged; p < lazy.count; p++) {
        PoolCut *cut = lazy.cuts[p];
        // Skips a cut that already has an LP row, which would otherwise get a second one. It also
        // makes a repeat after a failed link harmless, since the mark moves only once the loop is
        // through.
        if (cut->lp_row >= 0) continue;
        KSM_TRY(link_active(env, manager, cut));
        count++;
    }
    lazy.first_unmerged = lazy.count;
    if (moved != nullptr) *moved = count;
    // The mark has moved even when nothing was linked, but the active pool is unchanged and needs
    // neither cleanup nor a domain reset.
    if (count == 0) return 0;
    KSM_TRY(cut_pool_cleanup(search, &manager->lazy));
    KSM_TRY(cut_pool_cleanup(search, &manager->active));
    return reset_domain_rows(search, work);
}

namespace {

int activate_from(Env *env, CutManager *manager, int32_t start, bool flagged_only) {
    CutPoolList &stored = manager->stored.list;
    // A negative start means the whole pool.
    for (int32_t p = std::max(start, 0); p < stored.count; p++) {
        PoolCut *cut = stored.cuts[p];
        // No node is named here, so a local cut stays out.
        if (cut->lp_row >= 0 || cut->valid_node >= 0.0) continue;
        // With flagged_only set, just the cuts marked readd go back into the LP.
        if (flagged_only && cut->readd == 0) continue;
        KSM_TRY(link_active(env, manager, cut));
    }
    return 0;
}

}  // namespace

// Links the cuts and no more: the active pool's cleanup and the reset of the domain rows are left
// to a later step such as cut_manager_upkeep.
int cut_manager_activate_stored_from(Env *env, CutManager *manager, int32_t start) {
    return activate_from(env, manager, start, false);
}

int cut_manager_activate_flagged(Env *env, CutManager *manager, int32_t start) {
    return activate_from(env, manager, start, true);
}

int cut_pool_drop_oa_cuts(MipSearch *search, CutPool *pool, WorkCounter *work) {
    Env *env = search->header.env;
    CutManager *manager = search->parts.cut_manager;
    // Decides who owns the cuts: an outer-approximation cut is merely unlinked from the active
    // pool, but freed when it sits in one of the other pools.
    const bool is_active = manager != nullptr && pool == &manager->active;
    CutPoolList &list = pool->list;
    int32_t kept = 0;
    int64_t removed_entries = 0;
    for (int32_t p = 0; p < list.count; p++) {
        PoolCut *cut = list.cuts[p];
        if (cut->type == CUT_OA) {
            removed_entries += cut->len;
            if (is_active)
                cut->lp_row = -1;
            else
                pool_cut_free(env, &cut);
            continue;
        }
        // In the active pool a cut's lp_row equals its position, so the cuts behind a removed one
        // move up: with position 1 dropped, the cut at 2 gets row 1.
        if (is_active) cut->lp_row = kept;
        list.cuts[kept++] = cut;
    }
    // Nothing was removed, so the index is still right and compactions must not advance.
    if (kept == list.count) return 0;
    for (int32_t p = kept; p < list.count; p++) list.cuts[p] = nullptr;
    list.nonzeros -= removed_entries;
    list.count = kept;
    if (!is_active) list.first_unmerged = list.count;
    list.compactions++;
    // The positions have changed, so an indexed pool is rebuilt at once and the domain rows
    // follow; for one without an index it is enough to drop the duplicate hash.
    if (pool->index.indexed_count > 0) {
        KSM_TRY(cut_pool_cleanup(search, pool));
        return reset_domain_rows(search, work);
    }
    hash_table_free(env, &pool->index.dup_hash);
    return 0;
}

int cut_manager_drop_oa_cuts(MipSearch *search, WorkCounter *work) {
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    // The active pool must go first. It refers to cuts that the next two calls free, and its pass
    // still reads their type and length.
    KSM_TRY(cut_pool_drop_oa_cuts(search, &manager->active, work));
    KSM_TRY(cut_pool_drop_oa_cuts(search, &manager->lazy, work));
    return cut_pool_drop_oa_cuts(search, &manager->stored, work);
}

void cut_manager_drop_columns(Env *env, CutManager *manager, int32_t ncols_kept, int32_t col) {
    if (manager == nullptr) return;
    // The last argument tells the active pool, which refers to its cuts, from the three that own
    // theirs.
    cut_pool_drop_columns(env, &manager->active, ncols_kept, col, 1);
    cut_pool_drop_columns(env, &manager->stored, ncols_kept, col, 0);
    cut_pool_drop_columns(env, &manager->lazy, ncols_kept, col, 0);
    cut_pool_drop_columns(env, &manager->model_lazy, ncols_kept, col, 0);
}

int cut_pool_readd_all(MipSearch *search, const CutPool *pool, WorkCounter *work) {
    if (pool == nullptr) return 0;
    Env *env = search->header.env;
    const CutPoolList &list = pool->list;
    EnvArray<double> values;
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        // A local cut holds below a node of the other search only.
        if (cut->valid_node >= 0.0) continue;
        KSM_TRY(values.grow(env, cut->len > 0 ? cut->len : 1));
        // Stored coefficients are scaled, so both sides are multiplied back: at scale 4 a stored
        // 0.5 x <= 1 is offered as 2 x <= 4. Undoing it on one side alone would change the
        // inequality.
        for (int32_t k = 0; k < cut->len; k++) values[k] = cut->val[k] * cut->scale;
        CutOffer offer = cut_offer_of(cut);
        // The offer borrows this buffer, which the next cut overwrites; it must not be kept beyond
        // the iteration.
        offer.val = values.data();
        offer.rhs = cut->rhs * cut->scale;
        KSM_TRY(add_cut_with_strengthening(search, &offer, nullptr, work));
    }
    return 0;
}

int cut_manager_stored_over_limit(const CutManager *manager) {
    if (manager == nullptr) return 0;
    const CutPoolList &stored = manager->stored.list;
    // The division is in integers, so a row limit of 4500 is exceeded from 58004 cuts on (58004 /
    // 4 = 14501 > 14500). This threshold is far above the one at which cut_pool_trim starts.
    return stored.count / 4 > int64_t(manager->row_limit) + 10000 ||
                   stored.nonzeros / 4 > manager->nnz_limit + 1000000
               ? 1
               : 0;
}

int cut_pool_trim(Env *env, MipSearch *search, WorkCounter *work) {
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    CutPool *pool = &manager->stored;
    CutPoolList &list = pool->list;
    const int64_t r = manager->row_limit;
    const int64_t z = manager->nnz_limit;
    const int32_t n = list.count;
    int64_t s = list.nonzeros;
    // Trimming starts above twice a limit but then goes down to the limit itself. With a row limit
    // of 4500 it begins at 9001 cuts and aims for 4500, so the next few additions do not trigger
    // it again.
    if (n <= 2 * r && s <= 2 * z) return 0;
    EnvArray<double> scores;
    EnvArray<int32_t> candidates;
    KSM_TRY(scores.reserve(env, n > 0 ? n : 1));
    KSM_TRY(candidates.reserve(env, n > 0 ? n : 1));
    int32_t count = 0;
    for (int32_t p = 0; p < n; p++) {
        const PoolCut *cut = list.cuts[p];
        // Cuts in the LP are not candidates, because the active pool still points at them. The
        // pool may therefore stay above its limits when too few others remain.
        if (cut->lp_row >= 0) continue;
        // Long cuts that were rarely selected go first. An unselected cut of 50 entries scores 50,
        // while one of 900 entries selected once scores -999100 and is kept longer.
        scores[count] = double(cut->len) - 1000000.0 * cut->select_count;
        candidates[count++] = p;
    }
    work_counter_charge(work, 2.0 * n + 4.0 * count);
    sort_dbl_desc_int(count, scores.data(), candidates.data());
    int32_t removed = 0;
    for (int32_t k = 0; k < count && (n - removed > r || s > z); k++) {
        // A reference to the slot, not a copy of the pointer: the compaction below recognizes a
        // freed cut by its null slot.
        PoolCut *&cut = list.cuts[candidates[k]];
        s -= cut->len;
        pool_cut_free(env, &cut);
        removed++;
    }
    work_counter_charge(work, 3.0 * removed);
    if (removed == 0) return 0;
    // Compaction in order; first_unmerged follows the cut it pointed at.
    int32_t kept = 0;
    int32_t first_unmerged = -1;
    for (int32_t p = 0; p < n; p++) {
        // With the mark at 5 and positions 1 and 3 freed, three cuts have been kept when the loop
        // gets there, so the mark becomes 3.
        if (p == list.first_unmerged) first_unmerged = kept;
        if (list.cuts[p] != nullptr) list.cuts[kept++] = list.cuts[p];
    }
    for (int32_t p = kept; p < n; p++) list.cuts[p] = nullptr;
    work_counter_charge(work, 2.0 * n);
    // A mark at the old end is not met by the loop and moves to the new end, so no cut becomes
    // unmerged through the trim.
    list.first_unmerged = first_unmerged < 0 ? kept : std::min(first_unmerged, kept);
    list.count = kept;
    list.nonzeros = s;
    list.compactions++;
    // Noted before the hash is freed, since it decides whether the index has to be built again.
    const bool indexed = pool->index.indexed_count > 0;
    hash_table_free(env, &pool->index.dup_hash);
    if (indexed) return cut_pool_cleanup(search, pool);
    return 0;
}

namespace {

// Removes the active cuts at the marked positions from the pool (lp_row
// -1, the others renumbered) and their rows from the relaxation's LP when
// it holds them.  The node's stored slacks and duals follow when given.
int unlink_active(MipSearch *search, const uint8_t *drop, NodeRelaxation *relaxation,
                  double *slack, double *duals, WorkCounter *work) {
    Env *env = search->header.env;
    CutManager *manager = search->parts.cut_manager;
    CutPoolList &active = manager->active.list;
    const int32_t m = search->header.model->data->num_constrs;
    Model *lp = relaxation != nullptr ? relaxation->lp_model : nullptr;
    int32_t lp_rows = 0;
    if (lp != nullptr) {
        // Pending changes are applied first, so that the row count and the indices collected below
        // refer to the LP as it now stands.
        KSM_TRY(model_update_apply(lp));
        lp_rows = lp->data->num_constrs;
    }
    EnvArray<int> rows;
    KSM_TRY(rows.reserve(env, active.count > 0 ? active.count : 1));
    int32_t nrows = 0;
    int32_t kept = 0;
    int64_t nonzeros = 0;
    for (int32_t p = 0; p < active.count; p++) {
        PoolCut *cut = active.cuts[p];
        if (drop[p]) {
            cut->lp_row = -1;
            // Active cut p sits in LP row m + p. A cut activated since the LP was last extended
            // has no row yet, and there is nothing to delete for it.
            if (m + p < lp_rows) rows[nrows++] = m + p;
            continue;
        }
        // Shifts in place, which works because kept never exceeds p. With m = 100 and cut 1 of
        // three dropped, the value of row 102 moves to 101.
        if (slack != nullptr) slack[m + kept] = slack[m + p];
        if (duals != nullptr) duals[m + kept] = duals[m + p];
        cut->lp_row = kept;
        active.cuts[kept++] = cut;
        nonzeros += cut->len;
    }
    if (kept == active.count) return 0;
    for (int32_t p = kept; p < active.count; p++) active.cuts[p] = nullptr;
    active.count = kept;
    active.nonzeros = nonzeros;
    active.compactions++;
    work_counter_charge(work, 2.0 * (kept + nrows));
    KSM_TRY(cut_pool_cleanup(search, &manager->active));
    KSM_TRY(reset_domain_rows(search, work));
    if (nrows > 0) {
        // The rows are named by their indices from before the removal, so they go in one call;
        // deleting them singly would shift the later ones.
        KSM_TRY(KSMdelconstrs(lp, nrows, rows.data()));
        KSM_TRY(model_update_apply(lp));
    }
    return 0;
}

}  // namespace

int cut_manager_purge_basic_cuts(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || relaxation == nullptr ||
        relaxation->lp_model == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    Model *lp = relaxation->lp_model;
    Env *env = search->header.env;
    KSM_TRY(model_update_apply(lp));
    const int32_t m = search->header.model->data->num_constrs;
    const int32_t lp_rows = lp->data->num_constrs;
    // Without an optimal solution the basis says nothing about which cuts matter, and with m rows
    // the LP holds no cuts.
    if (lp->status != KSM_OPTIMAL || lp_rows == m) return 0;
    EnvArray<int> basis;
    KSM_TRY(basis.reserve(env, lp_rows));
    const int rc = KSMgetintattrarray(lp, "CBasis", 0, lp_rows, basis.data());
    // An LP that has no basis to give is not an error; the purge is simply left out.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    NodeLpData *lp_data = node->record->lp_data;
    double *slack = lp_data != nullptr ? lp_data->slack : nullptr;
    double *duals = lp_data != nullptr ? lp_data->duals : nullptr;
    CutPoolList &active = manager->active.list;
    EnvArray<uint8_t> drop;
    KSM_TRY(drop.reserve_zeroed(env, active.count > 0 ? active.count : 1));
    int32_t dropped = 0;
    for (int32_t p = 0; p < active.count; p++) {
        const PoolCut *cut = active.cuts[p];
        const int32_t row = m + p;
        // A cut goes only if its row is basic (CBasis 0) and, where slacks are stored, its slack
        // exceeds 1e-5, so a tight row in a degenerate basis stays. Lazy, direct and readd cuts
        // stay whatever their basis status.
        const bool stays = row >= lp_rows || basis[row] != 0 || cut->type == CUT_MODEL_LAZY ||
                           cut->lazy != 0 || cut->direct != 0 || cut->readd != 0 ||
                           (slack != nullptr && std::fabs(slack[row]) <= 1e-5);
        if (!stays) {
            drop[p] = 1;
            dropped++;
        }
    }
    if (dropped == 0) return 0;
    KSM_TRY(unlink_active(search, drop.data(), relaxation, slack, duals, work));
    // The solve takes the address of a node pointer; this local copy keeps the caller's own
    // pointer out of it.
    MipNode *handle = node;
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
    // The LP has lost rows, so it is solved again before anyone reads the node's relaxation.
    return mip_solve_relaxation(&node_lp, work);
}

int cut_manager_leave_subtrees(MipNode *node, NodeRelaxation *relaxation, int32_t *removed,
                               WorkCounter *work) {
    if (removed != nullptr) *removed = 0;
    if (node == nullptr || node->record == nullptr) return 0;
    MipSearch *search = node->record->search;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    CutPoolList &active = manager->active.list;
    int32_t count = 0;
    // A counting pass comes first, so the common case of no cut to remove allocates nothing.
    for (int32_t p = 0; p < active.count; p++)
        if (!node_in_cut_subtree(node, active.cuts[p]->valid_node)) count++;
    work_counter_charge(work, active.count);
    if (count == 0) return 0;
    EnvArray<uint8_t> drop;
    KSM_TRY(drop.reserve_zeroed(search->header.env, active.count));
    for (int32_t p = 0; p < active.count; p++)
        drop[p] = node_in_cut_subtree(node, active.cuts[p]->valid_node) ? 0 : 1;
    // No slacks or duals are passed, so the node's stored arrays keep their old row positions, and
    // unlike the purge the LP is not solved again here.
    KSM_TRY(unlink_active(search, drop.data(), relaxation, nullptr, nullptr, work));
    if (removed != nullptr) *removed = count;
    return 0;
}

int cut_manager_upkeep(MipSearch *search, WorkCounter *work) {
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    // The active pool is tidied before the trim. The trim then frees only stored cuts without an
    // LP row, so the active list just cleaned stays valid.
    if (manager->active.list.count > 0) {
        KSM_TRY(cut_pool_cleanup(search, &manager->active));
        KSM_TRY(reset_domain_rows(search, work));
    }
    return cut_pool_trim(search->header.env, search, work);
}

double relaxation_growth(MipSearch *search, NodeRelaxation *relaxation) {
    if (search == nullptr || relaxation == nullptr || relaxation->lp_model == nullptr ||
        search->header.model == nullptr)
        return 0.0;
    const ModelData *lp = relaxation->lp_model->data;
    const ModelData *data = search->header.model->data;
    if (lp == nullptr || data == nullptr) return 0.0;
    // The sum of two growth ratios less 2, so 0 means no growth. An LP of 3000 entries and 300
    // rows over a model of 1000 and 100 gives 4000 / 2000 + 400 / 200 - 2 = 2. The added constants
    // keep a few cuts on a tiny model from looking like large growth.
    return (double(lp->num_nzs) + 1000.0) / (double(data->num_nzs) + 1000.0) +
           (double(lp->num_constrs) + 100.0) / (double(data->num_constrs) + 100.0) - 2.0;
}
