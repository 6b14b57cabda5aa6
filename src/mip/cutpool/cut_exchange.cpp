/*
 * Copies cuts between a search's pools and flat row arrays. Export takes the tree-wide cuts of one
 * cut manager pool, undoes their scale and hands over arrays that cut_rows_out_free releases.
 * Import has two stages: cut_pool_import checks the caller's rows and keeps copies in
 * model->imported_cuts, and mip_load_imported_cuts later offers that block to the cut manager
 * through add_cut_with_strengthening. The block is what links the two stages, so the import has to
 * come before the load. For a remote model, export and import are forwarded instead.
 */
#include "mip/cutpool/cut_exchange.h"

#include <cstdint>
#include <cstring>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/domain_rows.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/imported_cuts.h"
#include "model/model.h"
#include "remote/remote_model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Cuts that travel: those that hold in the whole tree.
bool exported(const PoolCut *cut) { return cut != nullptr && cut->valid_node < 0.0; }

// Position p of the export order: with in_lp_first the cuts in the LP,
// then the others.
void export_order(const CutPool &pool, bool in_lp_first, EnvArray<PoolCut *> *order,
                  int32_t *count) {
    int32_t c = 0;
    const int32_t n = pool.list.count;
    // Two passes keep the pool order within each group: cuts with lp_row 4, -1, 0 come out as 4,
    // 0, -1.
    if (in_lp_first) {
        for (int32_t p = 0; p < n; p++) {
            PoolCut *cut = pool.list.cuts[p];
            if (exported(cut) && cut->lp_row >= 0) (*order)[c++] = cut;
        }
        for (int32_t p = 0; p < n; p++) {
            PoolCut *cut = pool.list.cuts[p];
            if (exported(cut) && cut->lp_row < 0) (*order)[c++] = cut;
        }
    } else {
        for (int32_t p = 0; p < n; p++) {
            PoolCut *cut = pool.list.cuts[p];
            if (exported(cut)) (*order)[c++] = cut;
        }
    }
    *count = c;
}

// On failure the arrays allocated so far stay in *rows for the caller to free, and *count is left
// unset.
int export_pool(Env *env, const CutPool &pool, bool in_lp_first, bool with_ranks,
                int32_t *count, CutRowsOut *rows) {
    EnvArray<PoolCut *> order;
    // The pool's full count is an upper bound, since the filter only drops cuts. An empty pool
    // reserves nothing, and the loops then never touch the array.
    if (pool.list.count > 0) KSM_TRY(order.reserve(env, pool.list.count));
    int32_t c = 0;
    export_order(pool, in_lp_first, &order, &c);
    // Summed in 64 bits because the offsets in begins are 32-bit: a larger total has to be refused
    // before anything is allocated.
    int64_t total = 0;
    for (int32_t k = 0; k < c; k++) total += order[k]->len;
    if (total > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    int rc = 0;
    rows->begins = env_calloc_n<int32_t>(env, int64_t(c) + 1);
    rows->ind = env_calloc_n<int32_t>(env, total);
    rows->val = env_calloc_n<double>(env, total);
    rows->senses = env_calloc_n<char>(env, c);
    rows->rhs = env_calloc_n<double>(env, c);
    rows->types = env_calloc_n<int32_t>(env, c);
    if (with_ranks) rows->ranks = env_calloc_n<int32_t>(env, c);
    if (rows->begins == nullptr || rows->ind == nullptr || rows->val == nullptr ||
        rows->senses == nullptr || rows->rhs == nullptr || rows->types == nullptr ||
        (with_ranks && rows->ranks == nullptr))
        rc = ERR_OUT_OF_MEMORY;
    if (rc != 0) return rc;
    int32_t at = 0;
    for (int32_t k = 0; k < c; k++) {
        const PoolCut *cut = order[k];
        rows->begins[k] = at;
        // The stored row is divided by its scale: multiplied back it is
        // the row as it was added.
        for (int32_t e = 0; e < cut->len; e++) {
            rows->ind[at] = cut->ind[e];
            rows->val[at] = cut->val[e] * cut->scale;
            at++;
        }
        rows->senses[k] = cut->sense;
        // The right-hand side takes the same factor as the coefficients, or the inequality would
        // change: with scale 4, a stored 0.5 x <= 1.5 leaves as 2 x <= 6.
        rows->rhs[k] = cut->rhs * cut->scale;
        rows->types[k] = cut->type;
        if (with_ranks) rows->ranks[k] = cut->rank;
    }
    // The extra last offset closes the final row, so row k always spans begins[k] to begins[k +
    // 1]; lengths 3 and 2 give 0, 3, 5.
    rows->begins[c] = at;
    *count = c;
    return 0;
}

}  // namespace

// Also used on a partly filled struct after a failed export.
void cut_rows_out_free(Env *env, CutRowsOut *rows) {
    env_free_clear(env, rows->begins);
    env_free_clear(env, rows->ind);
    env_free_clear(env, rows->val);
    env_free_clear(env, rows->senses);
    env_free_clear(env, rows->rhs);
    env_free_clear(env, rows->types);
    env_free_clear(env, rows->ranks);
    rows->count = 0;
}

// A non-null model overrides the search argument. For a local model, which 0 gives the stored pool
// in its own order, 2 the same pool with the cuts in the LP first, and any other value the active
// pool.
int cut_pool_export(Env *env, Model *model, MipSearch *search, int32_t which,
                    int32_t with_ranks, CutRowsOut *out) {
    *out = CutRowsOut{};
    if (model != nullptr) {
        if (model->remote_id > 0)
            return remote_cut_export(model, which, &out->count, &out->begins, &out->ind,
                                     &out->val, &out->senses, &out->rhs, &out->types,
                                     with_ranks != 0 ? &out->ranks : nullptr);
        search = model->mip_search;
        if (search != nullptr && search->links.active != nullptr) search = search->links.active;
    }
    if (search == nullptr || search->parts.cut_manager == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const CutManager *manager = search->parts.cut_manager;
    const bool stored = which == 0 || which == 2;
    // Filled locally so that a failure can free the partial arrays while *out stays empty; on
    // success the struct copy passes the arrays to the caller.
    CutRowsOut rows;
    int32_t c = 0;
    const int rc = export_pool(env, stored ? manager->stored : manager->active, which == 2,
                               with_ranks != 0, &c, &rows);
    if (rc != 0) {
        cut_rows_out_free(env, &rows);
        return rc;
    }
    rows.count = c;
    *out = rows;
    return 0;
}

// Rows that fail the check are skipped and counted, not reported as an error. Null types or ranks
// are stored as zeros. A count of 0 returns before the earlier block is released, so it does not
// clear a previous import.
int cut_pool_import(Model *model, int32_t count, const int32_t *begins, const int32_t *ind,
                    const double *val, const char *senses, const double *rhs,
                    const int32_t *types, const int32_t *ranks, int32_t to_lp) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (count == 0) return 0;
    if (count < 0) return ERR_INVALID_ARGUMENT;
    if (begins == nullptr || senses == nullptr || rhs == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0)
        return remote_cut_import(model, count, begins, ind, val, senses, rhs, types, ranks);
    // Entries may only be read when there are some.
    if (begins[count] > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const int32_t ncols = model->data != nullptr ? model->data->num_vars : 0;
    // The earlier block is given up here, before the new rows are checked, so a later error does
    // not bring it back.
    imported_cuts_free(model);
    ImportedCuts &block = model->imported_cuts;
    // First the rows that pass, then the arrays for exactly those.
    EnvArray<uint8_t> keep;
    KSM_TRY(keep.reserve_zeroed(env, count));
    int32_t kept = 0;
    int64_t total = 0;
    int32_t rejected = 0;
    for (int32_t k = 0; k < count; k++) {
        if (imported_row_valid(count, begins, ind, val, senses, rhs, k, ncols) == 0) {
            rejected++;
            continue;
        }
        keep[k] = 1;
        kept++;
        total += begins[k + 1] - begins[k];
    }
    // Recorded before the early return, so an import whose rows all fail still tells how many were
    // rejected.
    block.rejected = rejected;
    if (kept == 0) return 0;
    // Rows may share entries; the copy gives each its own.
    if (total > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    block.begins = env_calloc_n<int32_t>(env, int64_t(kept) + 1);
    block.ind = env_calloc_n<int32_t>(env, total);
    block.val = env_calloc_n<double>(env, total);
    block.senses = env_calloc_n<char>(env, kept);
    block.rhs = env_calloc_n<double>(env, kept);
    block.types = env_calloc_n<int32_t>(env, kept);
    block.ranks = env_calloc_n<int32_t>(env, kept);
    if (block.begins == nullptr || block.ind == nullptr || block.val == nullptr ||
        block.senses == nullptr || block.rhs == nullptr || block.types == nullptr ||
        block.ranks == nullptr) {
        imported_cuts_free(model);
        // Written again after the free, so the number survives a failed allocation.
        block.rejected = rejected;
        return ERR_OUT_OF_MEMORY;
    }
    int32_t r = 0;
    int32_t at = 0;
    for (int32_t k = 0; k < count; k++) {
        if (keep[k] == 0) continue;
        const int32_t first = begins[k];
        const int32_t len = begins[k + 1] - first;
        // Offsets are rebuilt over the kept rows: with lengths 2, 3, 4 and the middle row
        // rejected, begins becomes 0, 2, 6.
        block.begins[r] = at;
        // ind and val may be null when there are no entries, and memcpy must not be given null
        // pointers even for zero bytes.
        if (len > 0) {
            std::memcpy(block.ind + at, ind + first, sizeof(int32_t) * size_t(len));
            std::memcpy(block.val + at, val + first, sizeof(double) * size_t(len));
        }
        at += len;
        block.senses[r] = senses[k];
        block.rhs[r] = rhs[k];
        block.types[r] = types != nullptr ? types[k] : 0;
        block.ranks[r] = ranks != nullptr ? ranks[k] : 0;
        r++;
    }
    block.begins[kept] = at;
    // Set once the arrays are complete, since the load takes a count of 0 as nothing to do.
    block.count = kept;
    block.to_lp = to_lp;
    return 0;
}

// Without a block or a cut manager this does nothing and returns 0. An error stops the load with
// the earlier rows already offered.
int mip_load_imported_cuts(Model *model, MipSearch *search, WorkCounter *work) {
    ImportedCuts &block = model->imported_cuts;
    if (block.count <= 0 || block.begins == nullptr) return 0;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    Env *env = search->header.env;
    const int32_t ncols = search->header.model->data->num_vars;
    // Marks the end of the stored pool before the offers, so that the activation below starts at
    // the cuts filed after it.
    const int32_t start = manager->stored.list.count;
    for (int32_t k = 0; k < block.count; k++) {
        // The rows were checked over the model's columns; the search's
        // model may have fewer.
        if (imported_row_valid(block.count, block.begins, block.ind, block.val, block.senses,
                               block.rhs, k, ncols) == 0) {
            block.rejected++;
            continue;
        }
        const int32_t first = block.begins[k];
        const int32_t len = block.begins[k + 1] - first;
        const int32_t rank = block.ranks != nullptr ? block.ranks[k] : 0;
        // The offer points into the block's arrays, which must outlive the call. Its type is
        // CUT_IMPORTED whatever type the block recorded.
        const CutOffer offer{.len = len, .ind = block.ind + first, .val = block.val + first,
                             .sense = block.senses[k], .rhs = block.rhs[k], .type = CUT_IMPORTED,
                             .rank = rank, .direct = 1};
        KSM_TRY(add_cut_with_strengthening(search, &offer, nullptr, work));
    }
    // A refused row is not an error, so the stored pool may not have grown, and then there is
    // nothing to activate.
    if (block.to_lp != 0 && manager->stored.list.count > start)
        KSM_TRY(cut_manager_activate_stored_from(env, manager, start));
    KSM_TRY(cut_pool_cleanup(search, &manager->active));
    ImplicationTable *table = search->parts.implications;
    if (table != nullptr && table->domain != nullptr)
        KSM_TRY(domain_reset_rows(env, table->domain, work));
    return 0;
}
