// Aggregation of equalities with bound rows.  The candidates are scored by
// their length (shortest first, a stable counting sort), each takes the
// shortest acceptable equality row, among equal lengths the one whose
// largest entry is smallest against the pivot, and goes out through the
// aggregator's substitution; its finite bounds come back as rows over the
// pivot row's other columns.  The pivot test and the substitution are the
// aggregator's, on a call record whose row caches have room for the rows
// this pass adds.
#include "presolve/aggregation/equality_aggregation.h"

#include <algorithm>
#include <cmath>

#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Longest equality row a column may leave through.
constexpr int32_t MAX_ROW_LEN = 1000;
constexpr int64_t MAX_DIMENSION = 2000000000;

void charge(const PresolveModel *pm, double units) { work_counter_charge(pm->work, units); }

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

bool scale_in_range(const PresolveModel *pm, int32_t j, double limit) {
    return pm->col_subst_min_factor[j] >= 1.0 / limit && pm->col_subst_max_factor[j] <= limit;
}

// The aggregator's pivot test, taking only rows that keep an integer
// column integral by themselves: a row x_j = -+x_y accepted for the
// aggregator's own hand-over of the integrality to y is refused here,
// where nothing would hand it over.
bool pivot_accepted(AggregateCall *call, const PresolveNode *e, int integer) {
    return presolve_agg_check_pivot(call, e, integer) == AGG_PIVOT_ACCEPT;
}

// The call record of the pass: thresholds and row caches for rows rows
// (the model's and those the pass may add), scatter room for them too.
int set_up_call(AggregateCall *call, PresolveModel *pm, Env *env, int64_t rows) {
    const ParamValues &pv = env->pv;
    call->pm = pm;
    call->env = env;
    call->search = nullptr;
    call->pivot_quality = pv.NumericFocus == 1 ? 0.5 : pv.NumericFocus >= 2 ? 0.9 : 0.01;
    call->min_pivot = pm->pass_state.agg_pattern_count > 0 ? 1e-8 : 1e-6;
    call->implied_coef = pv.FeasibilityTol;
    call->mult_limit = pv.KEST_PAR_AGGMULTLIMIT;
    call->agg_fill = pv.AggFill < 0 ? 0 : pv.AggFill;
    call->inf = pv.KEST_PAR_INFBOUND;
    call->zero = pv.KEST_PAR_ZERO;
    call->rows_removed_at_entry = pm->counts.rows_removed;
    call->cols_removed_at_entry = pm->counts.cols_removed;
    KSM_TRY(call->row_scale_max.reserve_zeroed(env, rows));
    KSM_TRY(call->row_scale_min.reserve(env, rows));
    KSM_TRY(call->row_coef_max.reserve(env, rows));
    KSM_TRY(call->row_coef_min.reserve(env, rows));
    call->has_divisor = pm->col_type != nullptr;
    if (call->has_divisor) KSM_TRY(call->row_divisor.reserve_zeroed(env, rows));
    KSM_TRY(call->row_select_max.reserve_zeroed(env, rows));
    call->has_qc_count = false;
    KSM_TRY(call->scatter.reserve_zeroed(env, std::max<int64_t>(rows, pm->num_cols)));
    return 0;
}

// The largest live magnitude of row r, cached in the call.
double row_select_max(AggregateCall *call, int32_t r) {
    double &cached = call->row_select_max[r];
    if (cached != 0.0) return cached;
    double m = 0.0, walked = 0.0;
    for (const PresolveNode *e = call->pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        walked += 3.0;
        if (e->column >= 0) m = std::max(m, std::fabs(e->value));
    }
    charge(call->pm, walked);
    cached = m;
    return m;
}

// The candidate columns: the changed ones while the aggregator works from
// them, else the pending ones two steps wide; copied, since growing the
// rows grows the tracker.
int take_candidates(PresolveModel *pm, Env *env, EnvArray<int32_t> *cand, int32_t *count) {
    KSM_TRY(cand->reserve(env, std::max(1, pm->num_cols)));
    if (pm->pass_state.arrays_current != 0) {
        presolve_take_changed_cols(pm->worklist, pm, count, cand->data());
        return 0;
    }
    int32_t n = 0;
    int32_t *list = nullptr;
    presolve_take_pending_cols_2hop(pm->worklist, pm, &n, &list);
    std::copy(list, list + n, cand->data());
    *count = n;
    return 0;
}

// Whether column j has a live entry in an equality row.
bool in_equality(const PresolveModel *pm, int32_t j, double *units) {
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        *units += 2.0;
        if (e->column >= 0 && pm->row_sense[e->row] == '=') return true;
    }
    return false;
}

// The ordered candidates with their lengths when scored.
struct Ordered {
    EnvArray<int32_t> cols;
    EnvArray<int32_t> lengths;
    int32_t count = 0;
};

int score_candidates(AggregateCall *call, const int32_t *cand, int32_t num_cand, Ordered *out) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    EnvArray<int32_t> score;
    KSM_TRY(score.reserve(env, std::max(1, num_cand)));
    KSM_TRY(out->cols.reserve(env, std::max(1, num_cand)));
    KSM_TRY(out->lengths.reserve(env, std::max(1, num_cand)));
    int32_t longest = 0;
    double units = 0.0;
    for (int32_t p = 0; p < num_cand; p++) {
        if (p > 0 && p % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t j = cand[p];
        score[p] = -1;
        const int32_t c = pm->col_len[j];
        if (c <= 0 || pm->col_flags[j] != 0 || !scale_in_range(pm, j, call->mult_limit)) continue;
        const int integer = continuous(pm, j) ? 0 : 1;
        bool accepted = false;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 3.0;
            if (e->column < 0 || std::fabs(e->value) < call->min_pivot) continue;
            const int32_t r = e->row;
            if (pm->row_sense[r] != '=' || pm->row_len[r] > MAX_ROW_LEN) continue;
            if (pm->row_len[r] == 1) {
                // Left to the singleton rows.
                accepted = false;
                break;
            }
            if (!accepted && pivot_accepted(call, e, integer)) accepted = true;
        }
        if (!accepted) continue;
        score[p] = c;
        longest = std::max(longest, c);
    }
    units += 9.0 * double(num_cand);
    // A stable counting sort by length.
    EnvArray<int32_t> bucket;
    KSM_TRY(bucket.reserve_zeroed(env, int64_t(longest) + 2));
    for (int32_t p = 0; p < num_cand; p++)
        if (score[p] >= 0) bucket[score[p] + 1]++;
    for (int32_t s = 1; s <= longest + 1; s++) bucket[s] += bucket[s - 1];
    units += double(longest) + 1.0;
    int32_t placed = 0;
    for (int32_t p = 0; p < num_cand; p++) {
        if (score[p] < 0) continue;
        const int32_t pos = bucket[score[p]]++;
        out->cols[pos] = cand[p];
        out->lengths[pos] = pm->col_len[cand[p]];
        placed++;
    }
    units += 6.0 * double(placed);
    out->count = placed;
    charge(pm, units);
    return 0;
}

struct Eligible {
    EnvArray<int32_t> lengths;
    EnvArray<void *> entries;
    int32_t count = 0;
};

// The pivot entry of column j (length c): the shortest eligible equality
// row that passes the quality and pivot tests, the smallest ratio of its
// largest entry to the pivot among equal lengths; null when none.
int choose_row(AggregateCall *call, int32_t j, int32_t c, Eligible *el, PresolveNode **chosen) {
    PresolveModel *pm = call->pm;
    *chosen = nullptr;
    KSM_TRY(el->lengths.grow(call->env, c));
    KSM_TRY(el->entries.grow(call->env, c));
    el->count = 0;
    const int integer = continuous(pm, j) ? 0 : 1;
    double max_j = 0.0, units = 0.0;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        units += 2.0;
        if (e->column < 0) continue;
        const double mag = std::fabs(e->value);
        max_j = std::max(max_j, mag);
        const int32_t r = e->row;
        if (mag < call->min_pivot || pm->row_sense[r] != '=' || pm->row_len[r] > MAX_ROW_LEN)
            continue;
        if (pm->row_len[r] == 1) {
            el->count = 0;
            break;
        }
        if (el->count >= c) break;
        el->lengths[el->count] = pm->row_len[r];
        el->entries[el->count] = e;
        el->count++;
        units += 2.0;
    }
    if (el->count >= 2) sort_int_asc_ptr(el->count, el->lengths.data(), el->entries.data());
    int64_t best = int64_t(pm->num_cols) + 1;
    double best_ratio = 0.0;
    const double cs = call->pivot_quality;
    for (int32_t q = 0; q < el->count; q++) {
        units += 2.0;
        PresolveNode *e = static_cast<PresolveNode *>(el->entries[q]);
        const int32_t len = pm->row_len[e->row];
        if (len > best) break;
        const double mag = std::fabs(e->value);
        const double max_r = row_select_max(call, e->row);
        const double ratio = max_r / mag;
        if (len == best && !(ratio < best_ratio)) continue;
        const bool quality = mag >= cs * max_j || mag >= cs * max_r ||
                             (mag >= 0.01 * cs * max_r && len <= 2);
        if (!quality || !pivot_accepted(call, e, integer)) continue;
        *chosen = e;
        best = len;
        best_ratio = ratio;
    }
    charge(pm, units);
    return 0;
}

// A new '<' row sign * sum_k (a_rk / a) x_k <= rhs over the live entries of
// row r (the pivot already deleted), leaving out the coefficients at or
// below the zero tolerance.
int add_bound_row(AggregateCall *call, int32_t r, double a, double sign, double rhs) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    const int32_t row = pm->num_rows - 1;
    pm->row_sense[row] = '<';
    pm->row_rhs[row] = rhs;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        const double v = e->value / a;
        if (std::fabs(v) <= call->zero) continue;
        units += 1.0;
        KSM_TRY(presolve_insert_nonzero(env, pm, row, e->column, sign * v, nullptr));
    }
    charge(pm, units);
    presolve_compute_row_activity(pm, env, 1, &row);
    return 0;
}

// Step 7: the ordered candidates substituted in turn.  *count the
// substitutions.
int substitute_candidates(AggregateCall *call, const Ordered *order, int64_t row_room,
                          int32_t *count) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    Eligible el;
    int32_t examined = 0;
    for (int32_t p = 0; p < order->count; p++) {
        if (p > 0 && p % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t j = order->cols[p];
        const int32_t c = pm->col_len[j];
        const int64_t scored = order->lengths[p];
        if (c < 1 || pm->col_flags[j] != 0 || int64_t(c) - scored >= 2 * scored + 10000) continue;
        examined++;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        const int new_rows = (ub < call->inf ? 1 : 0) + (lb > -call->inf ? 1 : 0);
        // The row caches have room for the rows counted at the start.
        if (int64_t(pm->num_rows) + new_rows > row_room) break;
        PresolveNode *chosen = nullptr;
        KSM_TRY(choose_row(call, j, c, &el, &chosen));
        if (chosen == nullptr) continue;
        const int32_t r = chosen->row;
        const double a = chosen->value;
        const double D = pm->row_rhs[r] / a;
        chosen->column = -1;
        pm->row_len[r]--;
        presolve_prune_row_list(pm->row_head, pm->work, r);
        presolve_prune_col_list(pm, j);
        KSM_TRY(presolve_agg_substitute(call, r, j, a));
        (*count)++;
        // x_j = D - sum_k (a_rk / a) x_k within [lb, ub].
        int rc = 0;
        if (ub < call->inf) rc = add_bound_row(call, r, a, -1.0, ub - D);
        if (rc == 0 && lb > -call->inf) rc = add_bound_row(call, r, a, 1.0, D - lb);
        // Row r goes whether or not its bound rows could be made, so that
        // the lists stay consistent with the lengths.
        double walked = 0.0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            walked += 1.0;
            e->column = -1;
        }
        pm->row_head[r] = nullptr;
        charge(pm, walked);
        if (rc != 0) return rc;
    }
    charge(pm, 13.0 * double(examined));
    return 0;
}

}  // namespace

int presolve_aggregate_equalities(PresolveModel *pm, Env *env, int *aggregated) {
    if (aggregated != nullptr) *aggregated = 0;
    if (pm == nullptr || env == nullptr || aggregated == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->num_rows <= 0 || pm->num_cols <= 0) return 0;
    if (pm->col_type != nullptr && pm->load.num_integer >= pm->num_cols) return 0;

    EnvArray<int32_t> cand;
    int32_t num_cand = 0;
    KSM_TRY(take_candidates(pm, env, &cand, &num_cand));
    int64_t with_equality = 0, equalities = 0;
    double units = 4.0 * double(num_cand);
    for (int32_t p = 0; p < num_cand; p++) {
        const int32_t j = cand[p];
        if (pm->col_len[j] > 0 && pm->col_flags[j] == 0 && in_equality(pm, j, &units))
            with_equality++;
    }
    if (with_equality == 0) {
        charge(pm, units);
        return 0;
    }
    for (int32_t r = 0; r < pm->num_rows; r++)
        equalities += pm->row_len[r] >= 0 && pm->row_sense[r] == '=';
    charge(pm, units + 2.0 * double(pm->num_rows));
    const int64_t k = std::min(with_equality, equalities);
    if (k == 0) return 0;
    const int64_t room = int64_t(pm->num_rows) + 2 * k;
    if (int64_t(pm->num_cols) + room > MAX_DIMENSION) return 0;

    presolve_purge_deleted_nonzeros(pm, 1);
    AggregateCall call{};
    KSM_TRY(set_up_call(&call, pm, env, room));
    Ordered order;
    KSM_TRY(score_candidates(&call, cand.data(), num_cand, &order));
    int32_t substituted = 0;
    const int rc = substitute_candidates(&call, &order, room, &substituted);
    if (substituted > 0) {
        presolve_agg_compact_lists(pm);
        *aggregated = 1;
    }
    return rc;
}
