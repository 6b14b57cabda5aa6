// The worker's propagation record: creation, reset between nodes, and the
// ranges of the reason ids.
#include "mip/propagation/propagation_work.h"

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

// Keeps one worker's record of trailed bound changes usable from node to node, and works out which
// constraints a reason id can refer to. Creation ties the record to one search and its column
// count; a reset reuses it while the search is the same and otherwise builds another. Between
// nodes just the trail and the conflict reason are cleared, while the arrays stay allocated. The
// lookups at the end choose the column types, cliques and implications, and their counts fix where
// each range of reason ids begins.
int make_arrays(Env *env, PropagationWork *pw, int32_t n) {
    const int32_t cap = PROPAGATION_TRAIL_START;
    KSM_TRY(pw->entry_prev.reserve(env, cap));
    KSM_TRY(pw->entry_reason.reserve(env, cap));
    KSM_TRY(pw->entry_old_bound.reserve(env, cap));
    KSM_TRY(pw->entry_key.reserve(env, cap));
    pw->trail_capacity = cap;
    if (n > 0) {
        KSM_TRY(pw->last_entry.reserve(env, 2 * static_cast<int64_t>(n)));
        // Entry 0 is a valid trail position, so "no entry" has to be -1 and zeroed memory would
        // not do.
        for (int64_t k = 0; k < 2 * static_cast<int64_t>(n); k++) pw->last_entry[k] = -1;
        KSM_TRY(pw->row_coef.reserve_zeroed(env, n));
        KSM_TRY(pw->row_cols.reserve(env, n));
        KSM_TRY(pw->restored_lb.reserve(env, n));
        KSM_TRY(pw->restored_ub.reserve(env, n));
        KSM_TRY(pw->cut_cols.reserve(env, n));
        KSM_TRY(pw->cut_coefs.reserve(env, n));
        KSM_TRY(pw->cut_mark.reserve_zeroed(env, n));
        KSM_TRY(pw->saved_coef.reserve_zeroed(env, n));
        KSM_TRY(pw->saved_cols.reserve(env, n));
    }
    return heap_create_int(env, 2 * n, &pw->bound_heap);
}

}  // namespace

int propagation_work_create(Env *env, PropagationWork **out, MipSearch *search) {
    if (out == nullptr || search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    PropagationWork *pw = env_new<PropagationWork>(env);
    if (pw == nullptr) return ERR_OUT_OF_MEMORY;
    const int32_t n = search->header.model->data->num_vars;
    pw->search = search;
    pw->num_cols = n;
    // The caller's pointer is written after everything is allocated, so a failure leaves it
    // untouched.
    if (make_arrays(env, pw, n) != 0) {
        propagation_work_free(env, &pw);
        return ERR_OUT_OF_MEMORY;
    }
    *out = pw;
    return 0;
}

void propagation_work_free(Env *env, PropagationWork **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    heap_free(env, &(*slot)->bound_heap);
    env_delete(env, *slot);
    *slot = nullptr;
}

int propagation_work_reset(Env *env, PropagationWork **slot, MipSearch *search,
                           WorkCounter *work) {
    if (slot == nullptr) return ERR_NULL_ARGUMENT;
    // The search is compared by address. The old record is freed first, so a failed creation
    // leaves the slot null.
    if (*slot == nullptr || (*slot)->search != search) {
        propagation_work_free(env, slot);
        return propagation_work_create(env, slot, search);
    }
    PropagationWork *pw = *slot;
    const int32_t n = pw->num_cols;
    // Clears whichever way touches less. With n = 100 the limit is 25: 26 entries refill all 200
    // keys, while 25 entries reset just the keys they name. For n below 4 one entry is enough for
    // the refill.
    if (pw->trail_length > n / 4) {
        for (int64_t k = 0; k < 2 * static_cast<int64_t>(n); k++) pw->last_entry[k] = -1;
        work_counter_charge(work, n);
    } else {
        // A key trailed several times is reset repeatedly, which is harmless. The length must
        // still be the old one here, so it is zeroed afterwards.
        for (int32_t i = 0; i < pw->trail_length; i++) pw->last_entry[pw->entry_key[i]] = -1;
        work_counter_charge(work, 2.0 * pw->trail_length);
    }
    pw->trail_length = 0;
    pw->conflict_reason = -1;
    pw->conflict_multiplier = 0.0;
    return 0;
}

// A null search is accepted, but without a copy of the types the model and its data must exist.
const char *propagation_column_types(const MipSearch *search, const Model *model) {
    return search != nullptr && !search->copies.var_types.empty() ? search->copies.var_types.data()
                                                                   : model->data->lin.vtype;
}

CliqueTable *propagation_clique_table(const MipSearch *search) {
    return search != nullptr ? search->parts.cliques[0] : nullptr;
}

const ImplicationStore *propagation_implication_store(const MipSearch *search) {
    if (search == nullptr || search->parts.implications == nullptr) return nullptr;
    const ImplicationStore *store = search->parts.implications->store;
    const Model *model = search->header.model;
    // A store made for another column count is rejected, since its column indices would not match
    // the model's.
    if (store == nullptr || store->count == 0 || model == nullptr || model->data == nullptr ||
        store->ncols != model->data->num_vars)
        return nullptr;
    return store;
}

// Ids are offsets built from these counts, so they hold only while the counts stay the same. With
// 10 rows and 4 implications the first clique has id 14; if the implication store is rejected, it
// has id 10.
ReasonRanges propagation_reason_ranges(const MipSearch *search,
                                       const LearnedRowStore *worker_rows) {
    ReasonRanges r;
    const Model *model = search != nullptr ? search->header.model : nullptr;
    if (model != nullptr && model->data != nullptr) r.rows = model->data->num_constrs;
    const ImplicationStore *store = propagation_implication_store(search);
    r.implications = store != nullptr ? store->count : 0;
    const CliqueTable *cliques = propagation_clique_table(search);
    r.cliques = cliques != nullptr ? cliques->count : 0;
    r.search_learned = search != nullptr ? learned_rows_count(search->parts.learned_rows[0]) : 0;
    r.worker_learned = learned_rows_count(worker_rows);
    return r;
}
