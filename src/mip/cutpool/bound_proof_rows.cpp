// Proof rows of the LP-based bound tightening: the derived and the cutoff
// row stores of a search, their rebuild for a better incumbent, and the
// column choice and bound application of the tightening's loop.
#include "mip/cutpool/bound_proof_rows.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/cutpool/row_scaling.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The dense arrays' mark of a column already read or never set.
constexpr double ABSENT = 1e-200;
// Entries the scaled row keeps.
constexpr double ROW_SMALL = 1e-4;
// A proof row worth keeping has a coefficient above the first and none
// above the second in magnitude.
constexpr double ROW_SIGNIFICANT = 0.001;
constexpr double ROW_HUGE = 1e8;
// Bounds beyond this magnitude are not applied.
constexpr double BOUND_HUGE = 1e8;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// The point the candidate lists are pruned against: the bounds, the LP
// point and the share t of a column's range it must leave room for.
struct PrunePoint {
    const double *lb;
    const double *ub;
    const double *x;
    double t;
};

// The pick over both lists: the best score so far, the column, its
// direction and the list slot it came from.
struct PrunePick {
    double *best;
    int32_t *column;
    int32_t *direction;
    int32_t **chosen_slot;
};

// Prunes one candidate list against the point and offers its best entry
// to the pick: side +1 tightens lower bounds, -1 upper bounds.
void prune_list(int32_t *list, int32_t *count, int side, const PrunePoint &at,
                const PrunePick &pick, WorkCounter *work) {
    const double *lb = at.lb;
    const double *ub = at.ub;
    const double *x = at.x;
    const double t = at.t;
    double *best = pick.best;
    int32_t *column = pick.column;
    int32_t *direction = pick.direction;
    int32_t **chosen_slot = pick.chosen_slot;
    int32_t kept = 0;
    double units = 0.0;
    for (int32_t k = 0; k < *count; k++) {
        const int32_t j = list[k];
        units += 4.0;
        if (j < 0) continue;
        const double l = lb[j];
        const double u = ub[j];
        const bool infinite = side > 0 ? l <= -1e100 : u >= 1e100;
        double score = 0.0;
        if (!infinite) {
            const double w = u - l;
            if (w < 1e-6) continue;
            const double p = std::fmin(std::fmax(x[j], l), u);
            const double room = side > 0 ? p - l : u - p;
            if (!(room >= t * w)) continue;
            score = std::fabs(p - 0.5 * (l + u)) / w;
        }
        list[kept] = j;
        units += 1.0;
        if (infinite || score < *best) {
            *best = score;
            *column = j;
            *direction = side;
            *chosen_slot = &list[kept];
        }
        kept++;
    }
    *count = kept;
    charge(work, units);
}

// The first non-empty slot of a list, or null (the list's count then 0).
int32_t *first_entry(int32_t *list, int32_t *count, WorkCounter *work) {
    for (int32_t k = 0; k < *count; k++) {
        charge(work, 2.0);
        if (list[k] >= 0) return &list[k];
    }
    *count = 0;
    return nullptr;
}

}  // namespace

int learned_rows_derive_and_add(Env *env, MipSearch *search, const LearnedRowDraft *draft,
                                WorkCounter *work) {
    int32_t len = draft->len;
    int32_t *ind = draft->ind;
    double *val = draft->val;
    double rhs = draft->rhs;
    const int32_t id = draft->id;
    LearnedRowStore *store = search->parts.learned_rows[0];
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_column_types(search);
    if (store == nullptr || lb == nullptr || ub == nullptr || types == nullptr) return 0;
    int changed = 0;
    DerivedRow derived{.len = len, .ind = ind, .val = val, .rhs = rhs, .lb = lb, .ub = ub,
                       .vtype = types};
    KSM_TRY(derive_cut_from_row(env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
    len = derived.len;
    rhs = derived.rhs;
    if (len < 2) return 0;
    row_normalize_and_clean(ind, val, &len, &rhs, lb, ub, ROW_SMALL, work);
    if (len < 2) return 0;
    // The row is kept for the bound of column id: without it, it proves
    // nothing about that column.
    int32_t at = 0;
    while (at < len && ind[at] != id) at++;
    charge(work, at);
    if (at == len) return 0;
    const ModelData *data = search->header.model->data;
    row_sort_entries_binary_last(len, ind, val, types, data->lin.lb, data->lin.ub, draft->scratch,
                                 nullptr, work);
    KSM_TRY(learned_rows_stage(env, store, len, rhs, ind, val, draft->tag, id, work));
    if (draft->merge != 0) KSM_TRY(learned_rows_merge(env, store, work));
    return 0;
}

int learned_rows_update_for_incumbent(Env *env, MipSearch *search, WorkCounter *work) {
    MipSearchComponents &parts = search->parts;
    LearnedRowStore *derived = parts.learned_rows[0];
    const LearnedRowStore *cutoff_rows = parts.learned_rows[1];
    const int32_t count = learned_rows_count(cutoff_rows);
    if (count == 0 || derived == nullptr) return 0;
    const double z = mip_incumbent_obj(search);
    if (!(z < parts.last_cutoff_value)) return 0;
    const int32_t derived_count = learned_rows_count(derived);
    const int32_t *tags = nullptr;
    learned_rows_arrays(derived, nullptr, nullptr, nullptr, nullptr, &tags, nullptr);
    for (int32_t r = 0; r < derived_count; r++)
        if (tags[r] != 0) KSM_TRY(learned_rows_mark_delete(env, derived, r));
    charge(work, derived_count);
    const int32_t n = search->header.model->data->num_vars;
    EnvArray<double> dense;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    KSM_TRY(dense.reserve(env, n));
    KSM_TRY(ind.reserve(env, n));
    KSM_TRY(val.reserve(env, n));
    for (int32_t k = 0; k < count; k++) {
        double rhs = 0.0;
        int32_t len = 0;
        const int32_t *row_ind = nullptr;
        const double *row_val = nullptr;
        int32_t id = -1;
        KSM_TRY(learned_row_get(cutoff_rows, k, &rhs, &len, &row_ind, &row_val, nullptr, &id));
        if (len > n) continue;  // a row over more entries than columns is no row of this model
        for (int32_t e = 0; e < len; e++) {
            ind[e] = row_ind[e];
            val[e] = row_val[e];
        }
        rhs += parts.cutoff_multipliers[k] * z;
        const LearnedRowDraft draft{.len = len, .ind = ind.data(), .val = val.data(), .rhs = rhs,
                                    .tag = 1, .merge = 0, .id = id, .scratch = dense.data()};
        KSM_TRY(learned_rows_derive_and_add(env, search, &draft, work));
    }
    charge(work, count);
    KSM_TRY(learned_rows_merge(env, derived, work));
    parts.last_cutoff_value = z;
    return 0;
}

void bound_tightening_pick_candidate(int32_t *lower_list, int32_t *lower_count,
                                     int32_t *upper_list, int32_t *upper_count, const double *lb,
                                     const double *ub, const double *x, double t,
                                     int32_t *column, int32_t *direction, WorkCounter *work) {
    *column = -1;
    *direction = 1;
    int32_t *slot = nullptr;
    if (x != nullptr) {
        double best = 1.1;
        const PrunePoint at{lb, ub, x, t};
        const PrunePick pick{&best, column, direction, &slot};
        prune_list(lower_list, lower_count, 1, at, pick, work);
        prune_list(upper_list, upper_count, -1, at, pick, work);
    } else {
        slot = first_entry(lower_list, lower_count, work);
        if (slot == nullptr) {
            slot = first_entry(upper_list, upper_count, work);
            if (slot != nullptr) *direction = -1;
        }
        if (slot != nullptr) *column = *slot;
    }
    if (slot != nullptr) *slot = -1;
}

int bound_tightening_apply_bound(MipNode *node, int32_t column, char sense, double value,
                                 char vtype, int32_t *applied, double *reduction,
                                 WorkCounter *work) {
    *reduction = 0.0;
    MipSearch *search = node->record->search;
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (dlb == nullptr || dub == nullptr) return ERR_NULL_ARGUMENT;
    const double tol = search->header.env->pv.IntFeasTol;
    const double lb = dlb[column];
    const double ub = dub[column];
    const bool upper = sense == '<';
    double candidate = value;
    bool counts = false;
    if (upper) {
        if (vtype == 'I') {
            candidate = std::floor(value + tol);
            counts = candidate < ub - tol;
        } else {
            counts = value < ub - 1e-6;
        }
    } else {
        if (vtype == 'I') {
            candidate = std::ceil(value - tol);
            counts = candidate > lb + tol;
        } else {
            counts = value > lb + 1e-6;
        }
    }
    charge(work, 3.0);
    if (!counts) return 0;
    const double opposite = upper ? lb : ub;
    const double old = upper ? ub : lb;
    const double share = 1.0 - std::fabs((opposite - value) / (opposite - old));
    *reduction = std::isfinite(share) ? share : 0.0;
    if (std::fabs(candidate) > BOUND_HUGE) {
        *reduction = 0.0;
        return 0;
    }
    KSM_TRY(submit_global_bound_change(node, column, sense, candidate));
    // Inside a parallel phase the change waits in the node's buffer.
    const double now = upper ? mip_domain_ub(search)[column] : mip_domain_lb(search)[column];
    if (now == candidate)
        (*applied)++;
    else
        *reduction = 0.0;
    return 0;
}

int32_t bound_tightening_compact_row(BoundTighteningWork *bt, WorkCounter *work) {
    int32_t kept = 0;
    for (int32_t k = 0; k < bt->proof_len; k++) {
        const int32_t j = bt->proof_ind[k];
        const double a = bt->proof_dense[j];
        bt->proof_dense[j] = ABSENT;
        // A column listed twice is read once: its second entry finds the
        // mark.
        if (a == 0.0 || a == ABSENT || std::isnan(a)) continue;
        bt->proof_ind[kept] = j;
        bt->proof_val[kept] = a;
        kept++;
    }
    charge(work, 3.0 * bt->proof_len);
    bt->proof_len = kept;
    return kept;
}

int bound_tightening_store_proof_row(BoundTighteningWork *bt, double a, double b, int32_t column,
                                     WorkCounter *work) {
    MipSearch *search = bt->search;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    const int32_t len = bt->proof_len;
    if (len > 0.25 * n && env->pv.OBBT < 3) return 0;
    if (len == 0) return 0;
    charge(work, len);
    bool significant = false;
    for (int32_t k = 0; k < len; k++) {
        const double m = std::fabs(bt->proof_val[k]);
        if (m > ROW_HUGE) return 0;
        if (m > ROW_SIGNIFICANT) significant = true;
    }
    if (!significant) return 0;
    const int32_t tag = b != 0.0 ? 1 : 0;
    if (b != 0.0) {
        MipSearchComponents &parts = search->parts;
        LearnedRowStore *cutoff_rows = parts.learned_rows[1];
        // One multiplier per row of the cutoff store, which gains a row for
        // every cutoff-dependent proof and never drops one: the array grows
        // with it, past the column count if need be.
        // The multiplier is in place before the row can reach the store,
        // where a merge appends it as row `row`.
        const int32_t row = learned_rows_count(cutoff_rows);
        KSM_TRY(parts.cutoff_multipliers.grow(env, static_cast<int64_t>(row) + 1));
        parts.cutoff_multipliers[row] = b;
        KSM_TRY(learned_rows_stage(env, cutoff_rows, len, bt->proof_rhs - b * a, bt->proof_ind,
                                   bt->proof_val, 1, column, work));
        KSM_TRY(learned_rows_merge(env, cutoff_rows, work));
        parts.last_cutoff_value = a;
    }
    const LearnedRowDraft draft{.len = len, .ind = bt->proof_ind, .val = bt->proof_val,
                                .rhs = bt->proof_rhs, .tag = tag, .merge = 1, .id = column,
                                .scratch = bt->scratch};
    return learned_rows_derive_and_add(env, search, &draft, work);
}
