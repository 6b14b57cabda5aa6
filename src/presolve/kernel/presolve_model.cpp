// The presolve working model: its creation, the growth of its column, row
// and dimension arrays, and its release.  The node pool and the primitive
// operations on the linked form are in presolve_nodes.cpp.
#include "presolve/kernel/presolve_model.h"

#include <cmath>
#include <initializer_list>

#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/nl_model_data.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/probing/presolve_aux.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"

namespace {

// The capacity after growing `capacity` to hold `need` entries: at least
// doubled; 0 when `need` leaves the 32-bit index space.
int64_t grown_capacity(int64_t capacity, int64_t need) {
    // The sums are 64-bit, so neither `need` nor the doubling can wrap before it is tested.
    // Capacity 100 with need 101 gives 200; capacity 0 with need 5 gives 5, since doubling zero
    // gets nowhere.
    if (need > INT32_MAX) return 0;
    int64_t grown = 2 * capacity;
    if (grown < need) grown = need;
    // Clipping still leaves room for `need`, which was checked against the same limit above:
    // capacity 1500000000 with need 1500000001 would double to 3000000000 and becomes INT32_MAX.
    if (grown > INT32_MAX) grown = INT32_MAX;
    return grown;
}

// Resizes an array that is always present.
template <typename T>
int grow(Env *env, T *&array, int64_t count) {
    // The array pointer is passed by reference and may change, so a copy of it taken before a
    // reserve call must be read again afterwards.
    return env_array_resize(env, array, count);
}

// Resizes an array only when it is present.
template <typename T>
int grow_present(Env *env, T *&array, int64_t count) {
    // A null array means the model has no such data. It stays null here, and the initialisation
    // loops test the same pointers before writing.
    if (array == nullptr) return 0;
    return env_array_resize(env, array, count);
}

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Entries scratch.wide holds for the given capacities.
int64_t scratch_wide_size(int64_t col_capacity, int64_t row_capacity) {
    // Column j clears entry j + 1 and row i clears entry i, hence the extra entry on the column
    // side. 10 columns and 8 rows give 11 entries, 10 columns and 20 rows give 20.
    return max64(col_capacity + 1, row_capacity);
}

}  // namespace

double presolve_inf_bound(Env *env) { return env->pv.KEST_PAR_INFBOUND; }

double presolve_cost_minus(Env *env, double cost, double moved) {
    constexpr double RESIDUE = 1e-12;
    const double r = cost - moved;
    const double size = std::fmax(std::fabs(cost), std::fabs(moved));
    // Both tests must hold. 0.3 minus 0.30000000000000004 is about -5.6e-17, far below 3e-13, and
    // becomes 0. With costs near 1e9 a difference of 1e-4 passes the relative test (limit 1e-3)
    // but is kept when OptimalityTol is 1e-6.
    return std::fabs(r) <= RESIDUE * size && std::fabs(r) <= env->pv.OptimalityTol ? 0.0 : r;
}

void presolve_count_col_type(PresolveModel *pm, char type, int delta) {
    // A binary column counts in both totals. Turning an 'I' column into 'B' therefore takes a call
    // with ('I', -1) and one with ('B', 1), which leaves num_integer as it was and raises
    // num_binary by one.
    if (type != 'C') pm->load.num_integer += delta;
    if (type == 'B') pm->load.num_binary += delta;
}

bool presolve_dual_allowed(const Env *env, const Model *model) {
    if (env->pv.DualReductions == 0) return false;
    // A null model counts as not MIP-like, so PoolSearchMode 2 does not rule out dual arguments
    // for it. The null test must stay ahead of the call that receives the pointer.
    return env->pv.PoolSearchMode != 2 || model == nullptr || !model_is_mip_like(model);
}

int presolve_model_create(Env *env, Model *model, PresolveModel **out) {
    *out = nullptr;
    // The zeroed allocation is what makes each array pointer null and each capacity 0; the reserve
    // routines and the release rely on that to tell absent arrays from present ones.
    PresolveModel *pm = static_cast<PresolveModel *>(env_calloc(env, 1, sizeof(PresolveModel)));
    if (pm == nullptr) return ERR_OUT_OF_MEMORY;
    pm->model = model;
    pm->settings.pass_limit = env->pv.KEST_PAR_PRELIMIT;
    pm->settings.global_target = env->pv.OptimalityTarget == 1 ? 0 : 1;
    pm->settings.int_feas_tol = env->pv.IntFeasTol;
    pm->settings.precrush = env->pv.PreCrush;
    pm->settings.dual_reductions = presolve_dual_allowed(env, model) ? 1 : 0;
    pm->settings.work_budget = 1e100;
    pm->objective.cutoff = 1e100;
    // Index 0 is a real column, row or SOS, so the zero from the allocation cannot mean "no
    // witness".
    pm->infeas.col = -1;
    pm->infeas.col2 = -1;
    pm->infeas.row = -1;
    for (int32_t &w : pm->infeas.aux) w = -1;
    pm->infeas.sos = -1;
    *out = pm;
    return 0;
}

int presolve_reserve_dim_scratch(Env *env, PresolveModel *pm, int64_t n) {
    // The arrays hold at least the largest capacity of the record (taken
    // before a growing capacity is recorded) and what they were last grown
    // to; they never shrink, whoever allocated them.
    int64_t have = pm->scratch.dim_capacity;
    for (int64_t cap : {int64_t{pm->col_capacity}, int64_t{pm->row_capacity},
                        int64_t{pm->sos.capacity}, int64_t{pm->qc.capacity}})
        have = max64(have, cap);
    // One missing array is enough to send the call through the resizes, even when n is within the
    // known size. That also covers a first allocation that stopped part of the way.
    const bool allocated = pm->scratch.dim != nullptr && pm->scratch.dim_list != nullptr &&
                           pm->scratch.dim_values != nullptr && pm->scratch.dim_f64 != nullptr &&
                           pm->scratch.dim_zero_i32 != nullptr && pm->scratch.dim_zero_f64 != nullptr &&
                           pm->scratch.dim_i32 != nullptr;
    if (n <= have && allocated) return 0;
    // With have = 100 and n = 250 the size becomes 250, and entries 100 to 249 of the two zeroed
    // arrays are cleared. With n = 50 and an array missing it stays 100 and clearing starts at 0.
    const int64_t size = max64(max64(n, have), 1);
    if (size > INT32_MAX) return ERR_OUT_OF_MEMORY;
    // Zero from what a kept array is known to hold (nothing for a new one).
    const int64_t zero_from = allocated ? have : 0;
    KSM_TRY(env_array_resize(env, pm->scratch.dim, size + 2));
    KSM_TRY(env_array_resize(env, pm->scratch.dim_list, size + 1));
    KSM_TRY(env_array_resize(env, pm->scratch.dim_values, size + 2));
    KSM_TRY(env_array_resize(env, pm->scratch.dim_f64, size));
    KSM_TRY(env_array_resize_zeroed(env, pm->scratch.dim_zero_i32, zero_from, size));
    KSM_TRY(env_array_resize_zeroed(env, pm->scratch.dim_zero_f64, zero_from, size));
    KSM_TRY(env_array_resize(env, pm->scratch.dim_i32, size));
    // Recorded after the last resize has succeeded. After a failure the old value stands, so a
    // repeated call clears the zeroed arrays from the old size again and misses nothing.
    pm->scratch.dim_capacity = static_cast<int32_t>(size);
    return 0;
}

// Works in three stages: grow the arrays, grow the tracker, then initialise the new columns and
// record the sizes. Whatever can fail comes before the first change to num_cols or col_capacity,
// so a caller may retry after an error.
int presolve_reserve_cols(Env *env, PresolveModel *pm, int32_t n) {
    if (n <= 0) return 0;
    const int32_t old = pm->num_cols;
    const int64_t need = static_cast<int64_t>(old) + n;
    // Stopping one short of INT32_MAX keeps need + 1, the entries in use in a start array, within
    // 32 bits.
    if (need > INT32_MAX - 1) return ERR_OUT_OF_MEMORY;
    int64_t cap = pm->col_capacity;
    // The null test catches a record that has a capacity but no column arrays yet.
    if (need > cap || pm->col_len == nullptr) {
        cap = grown_capacity(cap, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        const int64_t wide_old = scratch_wide_size(pm->col_capacity, pm->row_capacity);
        const int64_t wide_new = scratch_wide_size(cap, pm->row_capacity);
        KSM_TRY(grow(env, pm->col_head, cap));
        // The array is shared with the rows, so more columns need not enlarge it: with 1000 rows,
        // going from 10 to 20 columns leaves it at 1000 entries.
        if (wide_new > wide_old || pm->scratch.wide == nullptr)
            KSM_TRY(env_array_resize_zeroed(env, pm->scratch.wide, wide_old, wide_new));
        KSM_TRY(grow(env, pm->col_len, cap));
        KSM_TRY(grow(env, pm->col_flags, cap));
        KSM_TRY(grow(env, pm->scratch.col_work, cap));
        KSM_TRY(grow(env, pm->col_obj, cap));
        KSM_TRY(grow(env, pm->col_lb, cap));
        KSM_TRY(grow(env, pm->col_ub, cap));
        KSM_TRY(grow(env, pm->scratch.col_mark, cap));
        KSM_TRY(grow(env, pm->scratch.col, cap));
        KSM_TRY(grow(env, pm->col_subst_min_factor, cap));
        KSM_TRY(grow(env, pm->col_subst_max_factor, cap));
        KSM_TRY(grow_present(env, pm->col_type, cap));
        KSM_TRY(grow_present(env, pm->semicont.threshold, cap));
        if (pm->arr.mode == 1) {
            KSM_TRY(grow_present(env, pm->arr.col_start, cap + 1));
            KSM_TRY(grow_present(env, pm->arr.col_len, cap));
        }
        KSM_TRY(grow_present(env, pm->qobj.diag, cap));
        KSM_TRY(grow_present(env, pm->qobj.start, cap + 1));
        KSM_TRY(grow_present(env, pm->qobj.count, cap));
        KSM_TRY(grow_present(env, pm->pwl.start, cap));
        KSM_TRY(grow_present(env, pm->pwl.count, cap));
        KSM_TRY(grow_present(env, pm->scratch.probe_rank, cap));
        KSM_TRY(grow_present(env, pm->scratch.root_vec_a, cap));
        KSM_TRY(grow_present(env, pm->scratch.root_vec_b, cap));
        // Must run before col_capacity is updated below. The routine takes the recorded capacities
        // as the size its arrays already have, and would return without growing them if it saw the
        // new one.
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
    }
    // The tracker grows last of what can fail, so that a failure leaves the
    // column count and the tracker in step.
    if (pm->worklist != nullptr) KSM_TRY(presolve_worklist_add_cols(pm->worklist, env, n));

    const double inf = presolve_inf_bound(env);
    // New columns own no off-diagonal terms, so their ranges are empty and begin where the last
    // column's range ends: start 12 and count 3 give 15. Without old columns there is no entry old
    // - 1 to read, and the position is 0.
    const int32_t q_end = old > 0 && pm->qobj.start != nullptr && pm->qobj.count != nullptr
                              ? pm->qobj.start[old - 1] + pm->qobj.count[old - 1]
                              : 0;
    const int32_t pwl_end = old > 0 && pm->pwl.start != nullptr && pm->pwl.count != nullptr
                                ? pm->pwl.start[old - 1] + pm->pwl.count[old - 1]
                                : 0;
    // The entry at index old closes the last existing column; repeating it for each new column
    // gives them empty ranges.
    const int64_t arr_end =
        pm->arr.col_start != nullptr && pm->arr.mode == 1 ? pm->arr.col_start[old] : 0;
    for (int64_t j = old; j < need; j++) {
        pm->col_head[j] = nullptr;
        pm->col_len[j] = 0;
        pm->col_flags[j] = 0;
        pm->scratch.col_work[j] = 0;
        pm->col_obj[j] = 0.0;
        pm->col_lb[j] = 0.0;
        pm->col_ub[j] = inf;
        pm->scratch.col[j] = 0;
        pm->col_subst_min_factor[j] = 1.0;
        pm->col_subst_max_factor[j] = 1.0;
        pm->scratch.wide[j + 1] = 0;
        // A continuous column adds nothing to num_integer or num_binary. A caller that changes the
        // type afterwards has to adjust those counts through presolve_count_col_type.
        if (pm->col_type != nullptr) pm->col_type[j] = 'C';
        if (pm->semicont.threshold != nullptr) pm->semicont.threshold[j] = 0.0;
        if (pm->arr.mode == 1) {
            if (pm->arr.col_start != nullptr) pm->arr.col_start[j + 1] = arr_end;
            if (pm->arr.col_len != nullptr) pm->arr.col_len[j] = 0;
        }
        if (pm->qobj.diag != nullptr) pm->qobj.diag[j] = 0.0;
        if (pm->qobj.count != nullptr) pm->qobj.count[j] = 0;
        if (pm->qobj.start != nullptr) pm->qobj.start[j] = q_end;
        if (pm->pwl.start != nullptr) pm->pwl.start[j] = pwl_end;
        if (pm->pwl.count != nullptr) pm->pwl.count[j] = 0;
        if (pm->scratch.probe_rank != nullptr) pm->scratch.probe_rank[j] = 0;
        if (pm->scratch.root_vec_a != nullptr) pm->scratch.root_vec_a[j] = 0.0;
        if (pm->scratch.root_vec_b != nullptr) pm->scratch.root_vec_b[j] = 0.0;
    }
    if (pm->qobj.start != nullptr) pm->qobj.start[need] = q_end;
    // The loop cleared entries old + 1 to need, and this adds entry old. On a fresh record it is
    // also what clears entry 0, because the computed old size is 1 even though no array existed. A
    // pass must not keep live data in these entries across the call.
    pm->scratch.wide[old] = 0;
    pm->col_capacity = static_cast<int32_t>(cap);
    pm->num_cols = static_cast<int32_t>(need);
    return 0;
}

// Follows the same stages as presolve_reserve_cols, with the same guarantee that the counts and
// capacities change after the last step that can fail.
int presolve_reserve_rows(Env *env, PresolveModel *pm, int32_t n) {
    if (n <= 0) return 0;
    const int32_t old = pm->num_rows;
    const int64_t need = static_cast<int64_t>(old) + n;
    // The margin of 2 matches scratch.row, which has two entries more than there are rows.
    if (need > INT32_MAX - 2) return ERR_OUT_OF_MEMORY;
    int64_t cap = pm->row_capacity;
    if (need > cap || pm->row_len == nullptr) {
        cap = grown_capacity(cap, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        const int64_t wide_old = scratch_wide_size(pm->col_capacity, pm->row_capacity);
        // The column capacity is the same in both sizes, so the shared array grows here once the
        // rows outnumber col_capacity + 1.
        const int64_t wide_new = scratch_wide_size(pm->col_capacity, cap);
        KSM_TRY(grow(env, pm->row_head, cap));
        if (wide_new > wide_old || pm->scratch.wide == nullptr)
            KSM_TRY(env_array_resize_zeroed(env, pm->scratch.wide, wide_old, wide_new));
        KSM_TRY(grow(env, pm->row_len, cap));
        KSM_TRY(grow(env, pm->row_max_inf, cap));
        KSM_TRY(grow(env, pm->row_min_inf, cap));
        KSM_TRY(grow(env, pm->row_max_gap, cap));
        KSM_TRY(grow(env, pm->row_min_gap, cap));
        KSM_TRY(grow(env, pm->row_rhs, cap));
        KSM_TRY(grow(env, pm->row_sense, cap));
        KSM_TRY(grow(env, pm->scratch.row, cap + 2));
        KSM_TRY(grow(env, pm->scratch.row_work, cap));
        if (pm->arr.mode == 1) {
            KSM_TRY(grow_present(env, pm->arr.row_start, cap + 1));
            KSM_TRY(grow_present(env, pm->arr.row_len, cap));
        }
        // As for columns, this has to see the old row_capacity.
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
    }
    if (pm->worklist != nullptr) KSM_TRY(presolve_worklist_add_rows(pm->worklist, env, n));

    const int64_t arr_end =
        pm->arr.row_start != nullptr && pm->arr.mode == 1 ? pm->arr.row_start[old] : 0;
    for (int64_t i = old; i < need; i++) {
        pm->row_head[i] = nullptr;
        pm->row_len[i] = 0;
        // Zero is the correct activity data for a row without entries and with right-hand side 0.
        // It stops being so once the caller adds entries or sets row_rhs: a right-hand side of 5
        // on an empty row makes both gaps -5.
        pm->row_max_inf[i] = 0;
        pm->row_min_inf[i] = 0;
        pm->row_max_gap[i] = 0.0;
        pm->row_min_gap[i] = 0.0;
        pm->row_rhs[i] = 0.0;
        pm->row_sense[i] = '<';
        pm->scratch.row_work[i] = 0;
        pm->scratch.wide[i] = 0;
        if (pm->arr.mode == 1) {
            if (pm->arr.row_start != nullptr) pm->arr.row_start[i + 1] = arr_end;
            if (pm->arr.row_len != nullptr) pm->arr.row_len[i] = 0;
        }
    }
    pm->row_capacity = static_cast<int32_t>(cap);
    pm->num_rows = static_cast<int32_t>(need);
    return 0;
}

void presolve_model_free(Env *env, PresolveModel **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    PresolveModel *pm = *handle;
    *handle = nullptr;

    presolve_worklist_free(&pm->worklist, env);
    presolve_clique_table_free(env, &pm->clique_table);

    // The plain arrays of the record, whichever pass allocated them; those that were not needed
    // are null. An array added to the record must be listed here too, or it leaks.
    void *arrays[] = {
        pm->arr.row_start, pm->arr.row_len, pm->arr.row_col, pm->arr.row_val,
        pm->arr.col_start, pm->arr.col_len, pm->arr.col_row, pm->arr.col_val,
        pm->row_len, pm->col_len, pm->row_max_inf, pm->row_min_inf,
        pm->col_subst_min_factor, pm->col_subst_max_factor, pm->row_max_gap, pm->row_min_gap,
        pm->col_lb, pm->col_ub, pm->col_obj, pm->row_rhs, pm->row_sense,
        pm->col_type, pm->scratch.col_mark, pm->col_flags, pm->row_head, pm->col_head,
        pm->scratch.wide, pm->scratch.col, pm->scratch.row, pm->scratch.dim,
        pm->sos.type, pm->sos.begin, pm->sos.end, pm->sos.member,
        pm->semicont.cols, pm->semicont.threshold,
        pm->qobj.diag, pm->qobj.start, pm->qobj.count, pm->qobj.index, pm->qobj.value,
        pm->qc.origin, pm->qc.lin_begin, pm->qc.lin_end, pm->qc.lin_col, pm->qc.lin_val,
        pm->qc.quad_begin, pm->qc.quad_end, pm->qc.quad_col1, pm->qc.quad_col2,
        pm->qc.quad_val, pm->qc.sense, pm->qc.rhs,
        pm->nl.reform_a, pm->nl.reform_b,
        pm->pwl.start, pm->pwl.count, pm->pwl.slope, pm->pwl.intercept, pm->pwl.break_at,
        pm->scratch.row_work, pm->scratch.col_work, pm->scratch.dim_list, pm->scratch.dim_values, pm->scratch.dim_f64,
        pm->scratch.dim_zero_i32, pm->scratch.dim_zero_f64, pm->scratch.dim_i32,
        pm->scratch.probe_rank, pm->scratch.root_vec_a, pm->scratch.root_vec_b,
        pm->scratch.parallel_buf_a, pm->scratch.parallel_buf_b, pm->ranges.rows, pm->ranges.other,
    };
    for (void *array : arrays) env_free(env, array);

    // These parts have inner allocations and go through their own routines. Some of them read the
    // record, so it has to outlive them.
    nl_store_free(env, &pm->nl.store);
    presolve_free_nlfuncs(env, pm);
    presolve_free_nl_graph(env, pm);
    presolve_aux_free(env, &pm->scratch.aux);
    // The reduction records live inside the arena and go with it, so the list is not walked and
    // its head is just cleared.
    pool_free(env, &pm->reductions.arena);
    pm->reductions.records = nullptr;

    // The first node block is not in the block list and is released separately. Nodes are not
    // freed one by one: the row, column, free and deferred lists merely link nodes inside these
    // blocks.
    env_free(env, pm->nodes.pool);
    NodeBlock *block = pm->nodes.blocks;
    while (block != nullptr) {
        // The link is read before its owner is released. Each list element stands for two
        // allocations, the node array and the NodeBlock itself.
        NodeBlock *next = block->next;
        env_free(env, block->block);
        env_free(env, block);
        block = next;
    }
    env_free(env, pm);
}
