// The aggregator's driver and its first stages: the thresholds and the
// prescan for the tiny-coefficient pattern, the set-up of the call's
// caches and candidates, the scoring of the candidate columns with their
// counting sort by score, the choice of a pivot row per candidate and its
// substitution through it, and the pivot test that every stage shares.
#include <algorithm>
#include <cmath>

#include "model/model_hooks.h"
#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/kernel/row_col_tests.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Work goes to the counter that the loops below also hand to check_limits, so a walk left
// uncharged would not show up there.
void charge(const AggregateCall *call, double units) {
    work_counter_charge(call->pm->work, units);
}

// A model without a type array counts as purely continuous, which is why callers may ask before
// they know whether col_type exists.
bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// Both recorded factors must lie in [1/limit, limit]; with a limit of 1000 a column whose smallest
// factor is 0.0005 is out.
bool scale_in_range(const PresolveModel *pm, int32_t j, double limit) {
    return pm->col_subst_min_factor[j] >= 1.0 / limit && pm->col_subst_max_factor[j] <= limit;
}

// The longest row through which a column of c entries may be substituted
// under the fill limit: (fill + 2) / (c - 2) + 3, truncated; any row for
// columns of fewer than three entries (n + 1).
int64_t fill_row_limit(int64_t n, int32_t c, int64_t fill) {
    // With one or two entries the divisor c - 2 would be negative or zero; n + 1 is longer than a
    // row can be and so stands for no limit.
    if (c < 3) return n + 1;
    // Callers take lengths strictly below the result. For fill 10 and c = 5 this gives 12 / 3 +
    // 3.0001, so 7; a row of 6 is the longest taken, and (5 - 2) * (6 - 2) = 12 just meets fill +
    // 2. The extra 0.0001 keeps a quotient that rounds slightly low from losing a whole unit.
    const double f = double(fill + 2) / double(c - 2) + 3.0001;
    // Comparing as double first keeps a huge fill from reaching the integer conversion.
    return f >= double(n + 1) ? n + 1 : int64_t(f);
}

// Whether column k may move away from both bounds at the root LP solution
// (every continuous column counts as such without one).
bool interior(const AggregateCall *call, int32_t k) {
    // Columns past the root LP's have no value there and count as interior. With root_cols at 0
    // that holds for every column, so root_x is not read at all.
    if (k >= call->root_cols) return true;
    const double x = call->root_x[k];
    return x > call->root_lb[k] + 1e-5 && x < call->root_ub[k] - 1e-5;
}

// The largest live magnitude of row r, cached for the call.
double row_select_max(AggregateCall *call, int32_t r) {
    // Zero marks a row not yet measured. A row without live entries yields 0 again and is simply
    // walked anew at the next request.
    double &cached = call->row_select_max[r];
    if (cached != 0.0) return cached;
    double m = 0.0, walked = 0.0;
    for (const PresolveNode *e = call->pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        walked += 3.0;
        // A removed entry keeps its node in the lists with a negative column until they are
        // cleaned, so each walk has to skip such nodes.
        if (e->column >= 0) m = std::max(m, std::fabs(e->value));
    }
    charge(call, walked);
    cached = m;
    return m;
}

// Stage 1: looks for the tiny-coefficient pattern around the pending
// doubleton equality rows; *found 1 when one holds.
int prescan_pattern(AggregateCall *call, int *found) {
    PresolveModel *pm = call->pm;
    *found = 0;
    int32_t scanned = 0;
    for (int32_t p = 0; p < call->num_pending_rows && *found == 0; p++) {
        if (p > 0 && p % 1000 == 0) KSM_TRY(check_limits(call->env, pm->work));
        scanned++;
        const int32_t t = call->pending_rows[p];
        // The length counts live entries, whereas the list may also hold removed ones; hence the
        // walk below for the two that remain.
        if (pm->row_len[t] != 2 || pm->row_sense[t] != '=') continue;
        const PresolveNode *first = nullptr, *second = nullptr;
        double walked = 0.0;
        for (const PresolveNode *e = pm->row_head[t]; e != nullptr; e = e->next_in_row) {
            walked += 3.0;
            if (e->column < 0) continue;
            if (first == nullptr) {
                first = e;
            } else {
                second = e;
                break;
            }
        }
        charge(call, walked);
        if (second == nullptr) continue;
        const bool tiny1 = std::fabs(first->value) < 1e-6;
        const bool tiny2 = std::fabs(second->value) < 1e-6;
        // Exactly one of the two coefficients must be tiny. A row 1e-7 x + y = b goes on with x as
        // the tiny entry; coefficients 0.5 and 1, or 1e-7 and 1e-8, end here.
        if (tiny1 == tiny2) continue;
        const PresolveNode *tiny = tiny1 ? first : second;
        const PresolveNode *other = tiny1 ? second : first;
        if (std::fabs(std::fabs(other->value) - 1.0) > 1e-10) continue;
        *found = presolve_agg_tiny_pattern(pm, t, tiny->column, AGG_PATTERN_BIG_PRESCAN,
                                           call->inf);
    }
    charge(call, 5.0 * double(scanned));
    return 0;
}

// Stage 2: the caches, the perfect fill with the root LP solution, and the
// candidate columns with their bound-infinity bytes.
int set_up(AggregateCall *call) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    const ParamValues &pv = env->pv;
    const int64_t m = std::max<int64_t>(1, pm->num_rows);
    const int64_t n = std::max<int64_t>(1, pm->num_cols);
    // Zeroed because 0 in row_scale_max means that the row's statistics are still to be computed.
    // The three arrays after it are read once that entry is set, so they need no initial values.
    KSM_TRY(call->row_scale_max.reserve_zeroed(env, m));
    KSM_TRY(call->row_scale_min.reserve(env, m));
    KSM_TRY(call->row_coef_max.reserve(env, m));
    KSM_TRY(call->row_coef_min.reserve(env, m));
    call->has_divisor = pm->col_type != nullptr;
    if (call->has_divisor) KSM_TRY(call->row_divisor.reserve_zeroed(env, m));
    KSM_TRY(call->row_select_max.reserve_zeroed(env, m));
    call->has_qc_count = pv.Presolve <= 1 && pm->qc.count > 0 && pm->load.mip_presolve == 0;
    if (call->has_qc_count) {
        KSM_TRY(call->row_qc_count.reserve(env, m));
        // presolve_agg_check_pivot turns a row down on any nonzero count, so with -1 as the start
        // value a row cannot pass for columns of two or more entries until its count has been
        // filled in.
        std::fill(call->row_qc_count.data(), call->row_qc_count.data() + m, -1);
    }
    KSM_TRY(call->col_inf.reserve_zeroed(env, n));
    KSM_TRY(call->scatter.reserve_zeroed(env, std::max(m, n)));

    int64_t perfect = 0;
    if (pm->load.num_integer < pm->load.orig_cols)
        perfect = pv.KEST_PAR_PERFECTAGGFILL == -1 ? 1000 : pv.KEST_PAR_PERFECTAGGFILL;
    // A perfect fill no larger than the ordinary one would admit no additional row, so it is
    // switched off. With agg_fill 10, a setting of 1000 stays and a setting of 5 becomes 0.
    if (perfect <= call->agg_fill) perfect = 0;
    call->perfect_fill = int32_t(perfect);
    if (call->perfect_fill >= 1) {
        KSM_TRY(call->row_visited.reserve_zeroed(env, m));
        if (call->search != nullptr && model_hooks()->mip.presolve_view != nullptr) {
            MipPresolveView view{};
            model_hooks()->mip.presolve_view(call->search, &view);
            // The root solution is taken as a whole or not at all. Without it all columns count as
            // interior, and choose_perfect_row then accepts only rows whose other live columns are
            // all non-continuous.
            if (view.root_x != nullptr && view.root_lp_lb != nullptr &&
                view.root_lp_ub != nullptr && view.root_lp_cols > 0) {
                call->root_x = view.root_x;
                call->root_lb = view.root_lp_lb;
                call->root_ub = view.root_lp_ub;
                call->root_cols = view.root_lp_cols;
            }
        }
    }

    KSM_TRY(call->cand.reserve(env, n));
    // The work list gives the candidates in one of two ways: written straight into cand, or as a
    // list of its own that is copied. Either way cand has room for n columns.
    if (pm->pass_state.arrays_current != 0) {
        presolve_take_changed_cols(pm->worklist, pm, &call->num_cand, call->cand.data());
    } else {
        int32_t count = 0;
        int32_t *list = nullptr;
        presolve_take_pending_cols_2hop(pm->worklist, pm, &count, &list);
        std::copy(list, list + count, call->cand.data());
        call->num_cand = count;
    }
    for (int32_t p = 0; p < call->num_cand; p++) {
        const int32_t j = call->cand[p];
        if (pm->col_len[j] <= 0 || pm->col_flags[j] != 0) continue;
        // The byte may hold both bits: a column with bounds -infinity and 5 gets the lower one
        // alone, a free column gets both. Empty and flagged columns keep 0.
        call->col_inf[j] = uint8_t((pm->col_lb[j] <= -call->inf ? AGG_LB_INFINITE : 0) |
                                   (pm->col_ub[j] >= call->inf ? AGG_UB_INFINITE : 0));
    }
    charge(call, 6.0 * double(call->num_cand));
    return 0;
}

// The placed candidates of stage 3: ascending by score, ties in work-list
// order, with each one's length when scored.
struct Ordered {
    EnvArray<int32_t> cols;
    EnvArray<int32_t> lengths;
    int32_t count = 0;
};

// Stage 3: scores the candidates by the fill their best row would cause
// and orders them by a counting sort over the scores.
int score_candidates(AggregateCall *call, Ordered *out) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    const int64_t n = pm->num_cols, m = pm->num_rows;
    const double limit = call->mult_limit;
    const bool some_binaries = pm->load.num_binary > 0 && pm->load.num_binary < pm->num_cols;
    EnvArray<int32_t> score, bucket;
    KSM_TRY(score.reserve(env, std::max<int64_t>(1, call->num_cand)));
    // Scores run from 0 to m and are counted one place higher, so the last index used is m + 1.
    KSM_TRY(bucket.reserve_zeroed(env, m + 2));
    KSM_TRY(out->cols.reserve(env, std::max<int64_t>(1, call->num_cand)));
    KSM_TRY(out->lengths.reserve(env, std::max<int64_t>(1, call->num_cand)));
    double units = 0.0;
    for (int32_t p = 0; p < call->num_cand; p++) {
        if (p > 0 && p % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t j = call->cand[p];
        // A score of -1 keeps the candidate out of the sort; each early continue below relies on
        // it.
        score[p] = -1;
        const int32_t c = pm->col_len[j];
        if (c <= 0 || pm->col_flags[j] != 0 || !scale_in_range(pm, j, limit)) continue;
        // R is the length of the best equality row so far and R0 its value while there is none;
        // the two being equal after the walk means that no row was found.
        int64_t R = fill_row_limit(n, c, call->agg_fill);
        int64_t R0 = R;
        const int integer = continuous(pm, j) ? 0 : 1;
        const bool binary = pm->col_type != nullptr && pm->col_type[j] == 'B';
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const double a = e->value;
            if (std::fabs(a) < call->min_pivot) continue;
            const int32_t r = e->row;
            const int32_t len = pm->row_len[r];
            if (pm->row_sense[r] == '=' && len < R) {
                // A singleton equality row fixes the column by itself. Resetting R to R0 makes the
                // test after the walk drop the candidate.
                if (len == 1) {
                    R = R0;
                    break;
                }
                // The length test comes first, so the costlier pivot test runs just for rows that
                // would improve R. Among equal lengths the first one met stays.
                if (presolve_agg_check_pivot(call, e, integer) != AGG_PIVOT_REJECT) R = len;
                continue;
            }
            // j switches a variable upper bound on another column: such a
            // row cancels the choice of an equality row.
            if (some_binaries && R > 2 && a < 0.0 && binary && pm->row_sense[r] == '<' &&
                len == 2 && std::fabs(pm->row_rhs[r]) <= 1e-10 && pm->row_max_inf[r] == 0 &&
                pm->row_min_inf[r] == 0 && pm->row_min_gap[r] - a >= -1e-10 &&
                pm->row_max_gap[r] + a <= 1e-10) {
                // With a coefficient of -1 and a binary partner the row merely orders two
                // binaries, and the choice made so far survives.
                if (std::fabs(a + 1.0) <= 1e-10) {
                    const PresolveNode *other = nullptr;
                    double walked = 0.0;
                    for (const PresolveNode *x = pm->row_head[r]; x != nullptr;
                         x = x->next_in_row) {
                        walked += 2.0;
                        if (x->column >= 0 && x->column != j) {
                            other = x;
                            break;
                        }
                    }
                    charge(call, walked);
                    if (other != nullptr && pm->col_type[other->column] == 'B') continue;
                }
                // Forgets the equality row found so far. From here on only an equality row of two
                // entries can still be chosen, since its length must be below 3, and once R is 2
                // this branch is no longer entered.
                R = R0 = 3;
            }
        }
        units += 7.0 * double(c);
        if (R == R0 || double(c - 2) * double(R - 2) > double(call->agg_fill) + 2.0) continue;
        int64_t s = 0;
        // For c = 4 and R = 3 a continuous column scores 2 * 2 + 1 = 5 and an integer one 2 * 3 +
        // 1 = 7, so at equal shape continuous columns go first. One entry scores 0, two entries
        // score 1.
        if (c >= 2) s = int64_t(c - 2) * (integer ? R : R - 1) + 1;
        // The buckets end at score m; a candidate beyond that is dropped, not placed last.
        if (s > m) continue;
        score[p] = int32_t(s);
        // Counting at s + 1 makes the running sum at s the number of candidates with a smaller
        // score.
        bucket[s + 1]++;
    }
    units += 6.0 * double(call->num_cand);
    // Running sums: bucket[s] becomes the first position of score s.
    for (int64_t s = 1; s <= m + 1; s++) bucket[s] += bucket[s - 1];
    units += double(m + 1);
    int32_t placed = 0;
    for (int32_t p = 0; p < call->num_cand; p++) {
        if (score[p] < 0) continue;
        // Scores 5, 1, 5 give starts 0 for score 1 and 1 for score 5; the second candidate lands
        // at 0, the first at 1 and the third at 2. Advancing the start after each placement is
        // what keeps ties in order.
        const int32_t pos = bucket[score[p]]++;
        out->cols[pos] = call->cand[p];
        // Kept so that substitute_candidates can tell how much the column has grown by the time
        // its turn comes.
        out->lengths[pos] = pm->col_len[call->cand[p]];
        placed++;
    }
    units += 5.0 * double(call->num_cand);
    out->count = placed;
    charge(call, units);
    return 0;
}

// The eligible equality rows of a candidate: lengths (the sort keys) and
// entries.
struct Eligible {
    EnvArray<int32_t> lengths;
    EnvArray<void *> entries;
    int32_t count = 0;
};

// Step 4 and 5 of stage 4: the shortest acceptable equality row of column
// j (among equal lengths the one with the smallest ratio of its largest
// entry to the pivot); null when none.  *result gets the pivot test's.
int choose_row(AggregateCall *call, int32_t j, int32_t c, Eligible *el,
               PresolveNode **chosen, int *result) {
    PresolveModel *pm = call->pm;
    *chosen = nullptr;
    *result = AGG_PIVOT_REJECT;
    // Computed anew from the current length, because substitutions made since the scoring may have
    // changed the column.
    const int64_t f = fill_row_limit(pm->num_cols, c, call->agg_fill);
    const int integer = continuous(pm, j) ? 0 : 1;
    KSM_TRY(el->lengths.grow(call->env, c));
    KSM_TRY(el->entries.grow(call->env, c));
    el->count = 0;
    double max_j = 0.0, units = 0.0;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        units += 6.0;
        if (e->column < 0) continue;
        const double mag = std::fabs(e->value);
        // Taken before the filters, so that the quality test compares the pivot with the whole
        // column and not just with its eligible entries.
        max_j = std::max(max_j, mag);
        const int32_t r = e->row;
        if (mag < call->min_pivot || pm->row_sense[r] != '=' || pm->row_len[r] > f) continue;
        if (pm->row_len[r] == 1) {
            // Left to the singleton passes.
            el->count = 0;
            break;
        }
        if (el->count >= el->lengths.capacity()) break;
        el->lengths[el->count] = pm->row_len[r];
        el->entries[el->count] = e;
        el->count++;
        units += 2.0;
    }
    if (el->count >= 2) sort_int_asc_ptr(el->count, el->lengths.data(), el->entries.data());
    // A row of exactly f entries is not accepted: it ties with best, and its ratio cannot be below
    // the initial 0. This matches the strict comparison in score_candidates.
    int64_t best = f;
    double best_ratio = 0.0;
    const double cs = call->pivot_quality;
    const bool cont = integer == 0;
    for (int32_t q = 0; q < el->count; q++) {
        units += 4.0;
        PresolveNode *e = static_cast<PresolveNode *>(el->entries[q]);
        const int32_t r = e->row;
        const int32_t len = pm->row_len[r];
        // The rows are in ascending length, so once one is accepted only those of equal length are
        // still compared.
        if (len > best) break;
        const double mag = std::fabs(e->value);
        const double max_r = row_select_max(call, r);
        const double ratio = max_r / mag;
        if (len == best && !(ratio < best_ratio)) continue;
        // A pivot passes by its size relative to the row, or for a continuous column also relative
        // to the column. With cs = 0.01 and a row maximum of 100 it needs 1; a continuous column
        // in a row of at most two entries gets by with 0.01.
        const bool quality = (mag >= cs * max_j && cont) || mag >= cs * max_r ||
                             (mag >= 0.01 * cs * max_r && len <= 2 && cont);
        if (!quality) continue;
        const int res = presolve_agg_check_pivot(call, e, integer);
        if (res == AGG_PIVOT_REJECT) continue;
        *chosen = e;
        *result = res;
        best = len;
        best_ratio = ratio;
    }
    charge(call, units);
    return 0;
}

// Step 6 of stage 4: a longer row within the perfect fill whose other
// columns all sit at a bound of the root LP solution (or are integer);
// null when none.
PresolveNode *choose_perfect_row(AggregateCall *call, int32_t j, int32_t c) {
    PresolveModel *pm = call->pm;
    // For columns of one or two entries the ordinary limit already admits any row, and c - 2 could
    // not serve as the divisor below.
    if (call->perfect_fill < 1 || c <= 2 || pm->col_type == nullptr || !continuous(pm, j) ||
        !interior(call, j))
        return nullptr;
    // With agg_fill 10, perfect_fill 1000 and c = 5 the limits are fa = 7 and fp = 337, so lengths
    // 7 to 336 can be chosen; 337 ties with the initial best and loses.
    const int64_t fp = int64_t(double(call->perfect_fill + 2) / double(c - 2) + 3.0001);
    const int64_t fa = int64_t(double(call->agg_fill + 2) / double(c - 2) + 3.0001);
    if (fa >= fp) return nullptr;
    PresolveNode *chosen = nullptr;
    int64_t best = fp;
    double best_ratio = 0.0;
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column < 0) continue;
        const int32_t r = e->row;
        if (call->row_visited[r] != 0) continue;
        // Marked before any test and not cleared in this function, so a row turned down for one
        // candidate is not walked again for a later one. This bounds the cost of the long rows.
        call->row_visited[r] = 1;
        const double mag = std::fabs(e->value);
        const int32_t len = pm->row_len[r];
        if (mag < call->min_pivot || len < fa || len > fp || pm->row_sense[r] != '=') continue;
        const double ratio = row_select_max(call, r) / mag;
        if (!(len < best || (len == best && ratio < best_ratio))) continue;
        bool others_at_bounds = true;
        for (const PresolveNode *x = pm->row_head[r]; x != nullptr; x = x->next_in_row) {
            units += 5.0;
            if (x->column < 0 || x->column == j) continue;
            if (continuous(pm, x->column) && interior(call, x->column)) {
                others_at_bounds = false;
                break;
            }
        }
        if (!others_at_bounds) continue;
        // Column j is continuous here, so the test cannot answer AGG_PIVOT_PLUS_MINUS, and the
        // caller may record a plain accept.
        if (presolve_agg_check_pivot(call, e, 0) == AGG_PIVOT_REJECT) continue;
        chosen = e;
        best = len;
        best_ratio = ratio;
    }
    charge(call, units);
    return chosen;
}

// Zero in row_scale_max is the mark on which presolve_agg_check_pivot computes the row's
// statistics again.
void clear_bound_caches(AggregateCall *call, int32_t r) {
    call->row_scale_max[r] = 0.0;
    if (call->has_divisor) call->row_divisor[r] = 0.0;
}

// Step 9 of stage 4: column j leaves through the row x_j = -+ x_y, so y
// takes j's integrality and bounds (rounded).  Status 3 in *status when
// that leaves y no integer value.
void move_integrality(AggregateCall *call, const PresolveNode *pivot, int *status) {
    PresolveModel *pm = call->pm;
    const int32_t j = pivot->column, r = pivot->row;
    const PresolveNode *other = nullptr;
    for (const PresolveNode *x = pm->row_head[r]; x != nullptr; x = x->next_in_row)
        if (x->column >= 0 && x->column != j) {
            other = x;
            break;
        }
    charge(call, 20.0);
    if (other == nullptr) return;
    const int32_t y = other->column;
    // From a x_j + b x_y = 0 follows x_j = -(b / a) x_y, so a ratio of 1 means opposite signs and
    // -1 means equal values.
    const double ratio = other->value / pivot->value;
    const double tol = pm->settings.int_feas_tol;
    const double lb = pm->col_lb[y], ub = pm->col_ub[y];
    double new_lb = lb, new_ub = ub;
    char type = pm->col_type[y];
    if (std::fabs(ratio - 1.0) < 1e-10) {
        // x_j = -x_y
        if (type == 'C') type = 'I';
        // The tolerance keeps a bound of 2.0000001 from being rounded up to 3. Column j's interval
        // is mirrored: j in [0, 5] leaves y in [-5, 0], which is why a continuous y becomes 'I'
        // here and does not copy a 'B'.
        new_lb = std::max(std::ceil(lb - tol), -pm->col_ub[j]);
        new_ub = std::min(std::floor(ub + tol), -pm->col_lb[j]);
    } else if (std::fabs(ratio + 1.0) < 1e-10) {
        // x_j = x_y; a binary y stays binary (its bounds already say so).
        if (type != 'B') type = pm->col_type[j];
        new_lb = std::max(std::ceil(lb - tol), pm->col_lb[j]);
        new_ub = std::min(std::floor(ub + tol), pm->col_ub[j]);
    } else {
        return;
    }
    // An interval such as [0.3, 0.7] rounds to [1, 0]. The column and row are recorded and y is
    // left as it was.
    if (new_lb > new_ub) {
        pm->infeas.col = y;
        pm->infeas.row = r;
        *status = 3;
        return;
    }
    presolve_update_activity_linked(pm, y, lb, ub, new_lb, new_ub, call->inf);
    if (new_lb != lb || new_ub != ub) pm->counts.bound_changes++;
    pm->col_lb[y] = new_lb;
    pm->col_ub[y] = new_ub;
    const char old_type = pm->col_type[y];
    // A change of bounds alone ends here; the type counts and the cached statistics are touched
    // just when the type differs.
    if (type == old_type) return;
    pm->col_type[y] = type;
    presolve_count_col_type(pm, old_type, -1);
    presolve_count_col_type(pm, type, 1);
    presolve_mark_col(pm->worklist, y);
    if (!call->has_divisor) return;
    double walked = 0.0;
    // The statistics of y's rows were cached under its old type, so they are dropped in each row
    // where y is live.
    for (const PresolveNode *x = pm->col_head[y]; x != nullptr; x = x->next_in_col) {
        walked += 3.0;
        if (x->column >= 0) clear_bound_caches(call, x->row);
    }
    charge(call, walked);
}

// Stage 4: the ordered candidates, each substituted through its chosen
// row when its bounds are free or implied and the node pool has room.
int substitute_candidates(AggregateCall *call, const Ordered *order, int *status) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    Eligible el;
    int32_t examined = 0;
    for (int32_t p = 0; p < order->count; p++) {
        if (p > 0 && p % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t j = order->cols[p];
        const int32_t c = pm->col_len[j];
        const int64_t scored = order->lengths[p];
        // Skips a column that has grown far beyond its scored length, since its place in the order
        // no longer fits: one scored at 5 entries is passed over from 10015 on.
        if (c < 1 || pm->col_flags[j] != 0 || int64_t(c) - scored >= 2 * scored + 10000) continue;
        examined++;
        if (presolve_agg_implied_free(call, j, 1) == 0) continue;
        PresolveNode *chosen = nullptr;
        int result = AGG_PIVOT_REJECT;
        KSM_TRY(choose_row(call, j, c, &el, &chosen, &result));
        if (chosen == nullptr) {
            chosen = choose_perfect_row(call, j, c);
            result = chosen != nullptr ? AGG_PIVOT_ACCEPT : AGG_PIVOT_REJECT;
        }
        if (chosen == nullptr) continue;
        const int32_t r = chosen->row;
        const double a = chosen->value;
        const int64_t B = pm->row_len[r];
        // Room for the column, the row and the fill between them: c = 5 and B = 6 need 5 + 6 + (3
        // * 4 - 2) = 21 nodes, and the pool must hold more than that.
        const int64_t need = int64_t(c) + B + std::max<int64_t>((int64_t(c) - 2) * (B - 2) - 2, 0);
        if (pm->nodes.free_count <= need) {
            // Compaction may regain removed nodes; if that is not enough, the candidate is skipped
            // and the run goes on. The chosen entry is still used below, so live nodes have to
            // stay at their addresses.
            presolve_agg_compact_lists(pm);
            if (pm->nodes.free_count <= need) continue;
        }
        if (result == AGG_PIVOT_PLUS_MINUS) {
            if (B == 2 && std::fabs(pm->row_rhs[r]) < 1e-10) {
                // Must come before the pivot is removed, because its column and value are read
                // there. Once j is gone, y alone can carry the integrality and the bounds.
                move_integrality(call, chosen, status);
                // Infeasibility travels in *status; the return value is kept for errors.
                if (*status != 0) return 0;
            } else {
                charge(call, 20.0);
            }
        }
        // The pivot entry leaves both lists.
        chosen->column = -1;
        // After this the row holds just the terms that replace j, and the pivot's value is passed
        // on separately as a.
        pm->row_len[r]--;
        presolve_prune_row_list(pm->row_head, pm->work, r);
        presolve_prune_col_list(pm, j);
        KSM_TRY(presolve_agg_substitute(call, r, j, a));
        double walked = 0.0;
        // The nodes belong to column lists as well, so they are marked removed before the row lets
        // go of them; otherwise those columns would still show entries of a row that is gone.
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            walked += 2.0;
            e->column = -1;
        }
        pm->row_head[r] = nullptr;
        charge(call, walked);
    }
    charge(call, 10.0 * double(examined));
    return 0;
}

}  // namespace

// Tests run from the row's own scaling to the scaling after division by the pivot, then
// integrality, then the qc count. All of them must pass; the integrality test alone decides
// between a plain accept and AGG_PIVOT_PLUS_MINUS.
int presolve_agg_check_pivot(AggregateCall *call, const PresolveNode *e, int integer) {
    PresolveModel *pm = call->pm;
    const int32_t r = e->row, j = e->column;
    const double limit = call->mult_limit;
    const double a = std::fabs(e->value);
    if (call->row_scale_max[r] == 0.0)
        presolve_row_coef_stats(pm, limit, r, call->row_scale_max.data(),
                                call->row_scale_min.data(), call->row_coef_max.data(),
                                call->row_coef_min.data(),
                                call->has_divisor ? call->row_divisor.data() : nullptr,
                                call->has_qc_count ? call->row_qc_count.data() : nullptr);
    if (call->row_scale_max[r] > limit || call->row_scale_min[r] < 1.0 / limit)
        return AGG_PIVOT_REJECT;
    // Bounds the factors that the substitution would produce: with limit 1000, a column factor of
    // 10, a largest row coefficient of 500 and a pivot of 2 give 2500, and the entry is rejected.
    if (pm->col_subst_max_factor[j] * call->row_coef_max[r] / a > limit ||
        pm->col_subst_min_factor[j] * call->row_coef_min[r] / a < 1.0 / limit)
        return AGG_PIVOT_REJECT;
    int result = AGG_PIVOT_ACCEPT;
    if (integer != 0) {
        const double divisor = call->has_divisor ? call->row_divisor[r] : -1.0;
        // An integer column may leave when its coefficient's magnitude equals the row's divisor.
        // Without divisors the -1 matches no magnitude, so only the two-entry case below remains.
        if (std::fabs(a - divisor) > 1e-10) {
            // Only a row x_j = -+ x_y whose y the aggregator cannot take
            // itself.
            if (pm->row_len[r] != 2 || std::fabs(pm->row_rhs[r]) >= 1e-10) return AGG_PIVOT_REJECT;
            const PresolveNode *other = nullptr;
            double walked = 0.0;
            for (const PresolveNode *x = pm->row_head[r]; x != nullptr; x = x->next_in_row) {
                walked += 2.0;
                if (x->column >= 0 && x->column != j) {
                    other = x;
                    break;
                }
            }
            charge(call, walked);
            if (other == nullptr || pm->col_flags[other->column] == 0) return AGG_PIVOT_REJECT;
            if (std::fabs(std::fabs(other->value / e->value) - 1.0) > 1e-10)
                return AGG_PIVOT_REJECT;
            result = AGG_PIVOT_PLUS_MINUS;
        }
    }
    // Columns with a single entry are exempt from the count.
    if (call->has_qc_count && pm->col_len[j] >= 2 && call->row_qc_count[r] != 0)
        return AGG_PIVOT_REJECT;
    return result;
}

int presolve_agg_call_begin(AggregateCall *call, PresolveModel *pm, Env *env, MipSearch *search) {
    const ParamValues &pv = env->pv;
    call->pm = pm;
    call->env = env;
    call->search = search;
    // The smallest acceptable pivot as a share of the largest entry: against a largest entry of 10
    // that is 0.1 by default, 5 at focus 1 and 9 from focus 2.
    call->pivot_quality = pv.NumericFocus == 1 ? 0.5 : pv.NumericFocus >= 2 ? 0.9 : 0.01;
    call->mult_limit = pv.KEST_PAR_AGGMULTLIMIT;
    // A fill set on the presolve model takes precedence over the parameter, and a negative one
    // counts as 0.
    const int32_t fill = pm->settings.agg_fill_set != 0 ? pm->settings.agg_fill : pv.AggFill;
    call->agg_fill = fill < 0 ? 0 : fill;
    call->inf = pv.KEST_PAR_INFBOUND;
    call->zero = pv.KEST_PAR_ZERO;
    call->rows_removed_at_entry = pm->counts.rows_removed;
    call->cols_removed_at_entry = pm->counts.cols_removed;
    // Fetched before the prescan, which walks the pending rows.
    presolve_pending_rows(pm->worklist, &call->num_pending_rows, &call->pending_rows);
    presolve_pending_cols(pm->worklist, &call->num_pending_cols, &call->pending_cols);

    int found = 0;
    // The count doubles as a memory between calls: 0 allows a scan, -1 rules out another one, and
    // a positive value selects the lower thresholds without a scan.
    if (pm->load.mip_presolve == 0 && pm->pass_state.agg_pattern_count == 0)
        KSM_TRY(prescan_pattern(call, &found));
    call->pattern_found = found;
    if (found != 0 || pm->pass_state.agg_pattern_count > 0) {
        // The pattern's coefficients lie below 1e-6, so the ordinary smallest pivot would pass
        // over them.
        call->min_pivot = 1e-8;
        call->implied_coef = 1e-8;
    } else {
        call->min_pivot = 1e-6;
        call->implied_coef = pv.FeasibilityTol;
        if (pm->pass_state.agg_pattern_count == 0) pm->pass_state.agg_pattern_count = -1;
    }
    return set_up(call);
}

void presolve_agg_call_end(AggregateCall *call) {
    PresolveModel *pm = call->pm;
    // The lists are compacted only when the call removed a row or a column.
    if (pm->counts.rows_removed != call->rows_removed_at_entry ||
        pm->counts.cols_removed != call->cols_removed_at_entry)
        presolve_agg_compact_lists(pm);
}

// Returns 0, an error code, or status 3 when moving integrality leaves a column without an integer
// value.
int presolve_aggregate(PresolveModel *pm, Env *env, MipSearch *search) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->num_rows <= 0 || pm->num_cols <= 0) return 0;
    AggregateCall call{};
    KSM_TRY(presolve_agg_call_begin(&call, pm, env, search));
    {
        // The block releases the ordered lists before the later stages start.
        Ordered order;
        KSM_TRY(score_candidates(&call, &order));
        int status = 0;
        KSM_TRY(substitute_candidates(&call, &order, &status));
        if (status != 0) {
            // Substitutions made before the infeasible one stand, so the lists are still tidied on
            // this way out.
            presolve_agg_call_end(&call);
            return status;
        }
    }
    // The remaining stages share the same call record and work on the matrix as the substitutions
    // have left it.
    KSM_TRY(presolve_agg_slack_substitute(&call));
    KSM_TRY(presolve_agg_pair_rows(&call));
    KSM_TRY(presolve_agg_doubleton_rows(&call));
    presolve_agg_call_end(&call);
    return 0;
}
