// Probing on binary columns with implications: the probes on two probe
// domains, their consequences for the working model, and the pass that
// chooses, orders and probes the columns.
#include "presolve/probing/binary_probing.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/probing/probe_domain.h"
#include "presolve/probing/probe_search.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A bound at or beyond this magnitude makes its side of a probe activity
// infinite; an infinite side is held as +-HUGE_ACT.
constexpr double BOUND_INF = 1e30;
constexpr double HUGE_ACT = 1e100;
// A side violated by more than this is infeasible; a row slack by more
// than this may be strengthened.
constexpr double ROW_TOL = 9.999999999999999e-05;
// The rounding allowance of a probe activity per unit of the magnitude of
// its terms; an allowance up to NEGLIGIBLE_ERROR is taken as none (it is
// far inside every tolerance, and keeps derived values exact).
constexpr double SUM_ERROR = 1e-12;
constexpr double NEGLIGIBLE_ERROR = 1e-9;
// A derived bound must improve by this much (times the row range for a
// bound change); beyond BOUND_CAP in magnitude it is not applied.
constexpr double BOUND_TOL = 1e-6;
constexpr double BOUND_CAP = 1e10;
constexpr double INT_ROUND = 1e-5;
// Coefficients below this times the row range take no bound.
constexpr double COEF_REL = 1e-10;
// A strengthened coefficient below this goes.
constexpr double COEF_DROP = 1e-9;
// Fixed at a bound: within this of it.
constexpr double AT_BOUND = 1e-10;


// The largest and smallest activity of row r over the bounds lb/ub, and the
// rounding allowance of the finite sums.
struct RowRange {
    double max;
    double min;
    double error;
};

RowRange row_range(PresolveModel *pm, int32_t r, const double *lb, const double *ub) {
    double hi = 0.0, lo = 0.0, mag = 0.0;
    bool hi_inf = false, lo_inf = false;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t k = e->column;
        if (k < 0) continue;
        units += 5.0;
        const double a = e->value;
        const double up = a > 0.0 ? ub[k] : lb[k];    // the bound of the maximum
        const double down = a > 0.0 ? lb[k] : ub[k];  // the bound of the minimum
        if (std::fabs(up) >= BOUND_INF) {
            hi_inf = true;
        } else {
            hi += a * up;
            mag += std::fabs(a * up);
        }
        if (std::fabs(down) >= BOUND_INF) {
            lo_inf = true;
        } else {
            lo += a * down;
            mag += std::fabs(a * down);
        }
    }
    work_counter_charge(pm->work, units);
    RowRange out;
    out.max = hi_inf ? HUGE_ACT : hi;
    out.min = lo_inf ? -HUGE_ACT : lo;
    out.error = SUM_ERROR * mag > NEGLIGIBLE_ERROR ? SUM_ERROR * mag : 0.0;
    return out;
}

int fix_binary(Env *env, PresolveModel *pm, int32_t j, double value) {
    return presolve_fix_col_with_q(env, pm, j, value, env->pv.KEST_PAR_INFBOUND, 1);
}

// Step 1 of the implications: bounds raised (lowered) in both probes hold
// for either value of j; the weaker of the two becomes global.
void common_bounds(PresolveModel *pm, Env *env, ProbeDomain *s0, ProbeDomain *s1) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    double units = 2.0 * double(s0->n_raised + s0->n_lowered);
    for (int32_t q = 0; q < s1->n_raised; q++) {
        units += 5.0;
        const int32_t i = s1->raised[q];
        if (s0->raised_pos[i] < 0) continue;
        // Never past the other bound: the probes allow crossings within
        // their tolerance, the global bounds do not.
        const double f = std::min(std::min(s0->lb[i], s1->lb[i]), pm->col_ub[i]);
        if (!(f > pm->col_lb[i] + BOUND_TOL)) continue;
        presolve_update_activity_linked(pm, i, pm->col_lb[i], pm->col_ub[i], f, pm->col_ub[i],
                                        inf);
        pm->col_lb[i] = f;
        pm->counts.bound_changes++;
        presolve_mark_col(pm->worklist, i);
    }
    for (int32_t q = 0; q < s1->n_lowered; q++) {
        units += 5.0;
        const int32_t i = s1->lowered[q];
        if (s0->lowered_pos[i] < 0) continue;
        const double f = std::max(std::max(s0->ub[i], s1->ub[i]), pm->col_lb[i]);
        if (!(pm->col_ub[i] - BOUND_TOL > f)) continue;
        presolve_update_activity_linked(pm, i, pm->col_lb[i], pm->col_ub[i], pm->col_lb[i], f,
                                        inf);
        pm->col_ub[i] = f;
        pm->counts.bound_changes++;
        presolve_mark_col(pm->worklist, i);
    }
    work_counter_charge(pm->work, units);
}

// Step 2 for one row of j: the slack e of the row under one value of j,
// *which (0: j = 0 first, then 1: j = 1), less the rounding allowance; 0
// when neither value leaves the row slack.  For an equality row a positive
// e means that the value cannot meet it.
double row_slack_case(PresolveModel *pm, int32_t r, ProbeDomain *s0, ProbeDomain *s1,
                      int *which) {
    const double rhs = pm->row_rhs[r];
    const bool eq = pm->row_sense[r] == '=';
    const ProbeDomain *states[2] = {s0, s1};
    for (int v = 0; v < 2; v++) {
        const RowRange rr = row_range(pm, r, states[v]->lb.data(), states[v]->ub.data());
        if (rr.max + rr.error - rhs < -ROW_TOL) {
            *which = v;
            return rhs - rr.max - rr.error;
        }
        if (eq && rr.min - rr.error - rhs > ROW_TOL) {
            *which = v;
            return rr.min - rr.error - rhs;
        }
    }
    return 0.0;
}

// Step 2: coefficient strengthening on j's unmasked rows.  *fixed is set
// when an equality row fixed j (the call's code is returned).
int strengthen_rows(PresolveModel *pm, Env *env, ProbeDomain *s0, ProbeDomain *s1, int32_t j,
                    const int32_t *row_mask, bool *fixed) {
    *fixed = false;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column != j) continue;
        const int32_t r = e->row;
        if (row_mask[r] != 0 || pm->row_len[r] < 0) continue;
        int which = 0;
        const double slack = row_slack_case(pm, r, s0, s1, &which);
        if (!(slack > 0.0)) continue;
        if (pm->row_sense[r] == '=') {
            *fixed = true;
            return fix_binary(env, pm, j, which == 0 ? 1.0 : 0.0);
        }
        const double a = e->value;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        presolve_activity_move_col(pm, r, a, lb, ub, inf, -1);
        double a_new = a + slack;
        if (which == 0) {
            // j = 0 leaves the row slack: lower the right-hand side with
            // j's coefficient; the activities are held minus it.
            a_new = a - slack;
            pm->row_rhs[r] -= slack;
            pm->row_max_gap[r] = presolve_sum_up(pm->row_max_gap[r], slack);
            pm->row_min_gap[r] = presolve_sum_down(pm->row_min_gap[r], slack);
        }
        if (std::fabs(a_new) < COEF_DROP) {
            e->column = -1;
            pm->row_len[r]--;
            pm->col_len[j]--;
        } else {
            e->value = a_new;
            presolve_activity_move_col(pm, r, a_new, lb, ub, inf, 1);
        }
        pm->counts.coef_changes++;
        if (slack > COEF_REL) {
            presolve_mark_row(pm->worklist, r);
            presolve_mark_col(pm->worklist, j);
        }
    }
    return 0;
}

// Step 3 for one pairing.  upper_first: S1 raised a column to its global
// upper bound and S0 lowered it to its global lower bound (h = lb + (ub -
// lb) j); else the other way round (h = ub + (lb - ub) j).
int forced_pairs(PresolveModel *pm, Env *env, PresolveNode **node_buffer, ProbeDomain *s0,
                 ProbeDomain *s1, int32_t j, int32_t *scratch_map, bool upper_first) {
    const int32_t n = s0->n;
    const int32_t n1 = upper_first ? s1->n_raised : s1->n_lowered;
    const int32_t *list1 = upper_first ? s1->raised.data() : s1->lowered.data();
    const int32_t n0 = upper_first ? s0->n_lowered : s0->n_raised;
    const int32_t *list0 = upper_first ? s0->lowered.data() : s0->raised.data();
    double units = 0.0;
    for (int32_t q = 0; q < n1; q++) {
        units += 4.0;
        const int32_t i = list1[q];
        const bool at = upper_first ? s1->lb[i] > pm->col_ub[i] - AT_BOUND
                                    : pm->col_lb[i] + AT_BOUND > s1->ub[i];
        if (at) scratch_map[i] = 1;
    }
    const double limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    int rc = 0;
    for (int32_t q = 0; q < n0 && rc == 0; q++) {
        units += 7.0;
        const int32_t h = list0[q];
        if (h >= n || h == j || pm->col_len[h] < 1 || pm->col_flags[h] != 0 ||
            scratch_map[h] < 0)
            continue;
        const double lb = pm->col_lb[h], ub = pm->col_ub[h];
        const bool other = upper_first ? s0->ub[h] < lb + AT_BOUND : s0->lb[h] > ub - AT_BOUND;
        if (!other || !(lb > -inf) || !(ub < inf)) continue;
        if (std::fabs(ub - lb) < AT_BOUND) {
            rc = fix_binary(env, pm, h, lb < 0.0 && ub > 0.0 ? 0.0 : 0.5 * (lb + ub));
            continue;
        }
        if (!(1.0 / limit < pm->col_subst_min_factor[j]) ||
            !(pm->col_subst_max_factor[j] < limit))
            continue;
        const double slope = upper_first ? ub - lb : lb - ub;
        const double offset = upper_first ? lb : ub;
        int32_t accepted = 0;
        rc = presolve_try_subst_col_affine(env, pm, h, j, slope, offset, node_buffer, nullptr,
                                           nullptr, nullptr, 0, &accepted);
    }
    for (int32_t q = 0; q < n1; q++) scratch_map[list1[q]] = -1;
    units += 2.0 * double(n1);
    work_counter_charge(pm->work, units);
    return rc;
}

// The budget of the row mask and the mask itself: the heaviest rows, from
// the one at which the running weight passes the budget on, are ignored.
int build_row_mask(PresolveModel *pm, Env *env, int level, int32_t *mask) {
    const int32_t m = pm->num_rows;
    EnvArray<int32_t> ids;
    EnvArray<double> weights;
    KSM_TRY(ids.reserve(env, m));
    KSM_TRY(weights.reserve(env, m));
    int32_t count = 0;
    double units = 0.0;
    for (int32_t r = 0; r < m; r++) {
        mask[r] = 0;
        if (pm->row_len[r] <= 0) continue;
        int32_t binaries = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            units += 3.0;
            if (pm->col_type[e->column] == 'B') binaries++;
        }
        if (binaries == 0) continue;
        ids[count] = r;
        weights[count] = double(pm->row_len[r]) * double(binaries);
        count++;
    }
    work_counter_charge(pm->work, units);
    sort_dbl_asc_int(count, weights.data(), ids.data());
    const double nnz = double(pm->num_nonzeros);
    const double budget = level >= 2 ? 30.0 * nnz + 10000.0 : 3.0 * nnz + 1000.0;
    double sum = 0.0;
    for (int32_t q = 0; q < count; q++) {
        sum += weights[q];
        if (sum > budget) {
            for (int32_t p = q; p < count; p++) mask[ids[p]] = 1;
            break;
        }
    }
    return 0;
}

// The columns to probe, best first; *count their number.
int choose_columns(PresolveModel *pm, Env *env, const int32_t *mask, int32_t *cands,
                   int32_t *count) {
    const int32_t n = pm->num_cols;
    EnvArray<double> scores;
    KSM_TRY(scores.reserve(env, n));
    uint64_t rng = static_cast<uint64_t>(env->pv.Seed);
    int32_t k = 0;
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] <= 0 || pm->col_type[j] == 'C' || pm->col_lb[j] != 0.0 ||
            pm->col_ub[j] != 1.0)
            continue;
        units += 5.0;
        double length = 0.0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            units += 4.0;
            if (mask[e->row] == 0) length += double(pm->row_len[e->row]);
        }
        cands[k] = j;
        scores[k] = -length * (1.0 + 1e-4 * random_double(&rng));
        k++;
    }
    work_counter_charge(pm->work, units);
    sort_dbl_desc_int(k, scores.data(), cands);
    *count = k;
    return 0;
}

}  // namespace

int probe_state_propagate_row(PresolveModel *pm, ProbeDomain *state, const PresolveNode *entry,
                              int direction) {
    const int32_t r = entry->row;
    double *lb = domain_lower_bounds(state);
    double *ub = domain_upper_bounds(state);
    const RowRange rr = row_range(pm, r, lb, ub);
    const double d = direction > 0 ? 1.0 : -1.0;
    double slack = direction > 0 ? pm->row_rhs[r] - rr.min : rr.max - pm->row_rhs[r];
    if (slack + rr.error < -ROW_TOL) return 1;
    slack = std::max(slack, 0.0) + rr.error;
    const double range = std::max(rr.max - rr.min, 100.0);
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t k = e->column;
        if (k < 0 || e == entry) continue;
        units += 4.0;
        const double c = e->value * d;
        const double l = lb[k], u = ub[k];
        if (!(slack < std::fabs(c) * (u - l - BOUND_TOL * range))) continue;
        const bool integral = state->col_type != nullptr && state->col_type[k] != 'C';
        if (c > COEF_REL * range) {
            double v = slack / c + l;
            if (integral) v = std::floor(v + INT_ROUND);
            if (v < l - BOUND_TOL) {
                work_counter_charge(pm->work, units);
                return 1;
            }
            if (!(v > u - BOUND_TOL || std::fabs(v) > BOUND_CAP)) probe_domain_lower_ub(state, k, v);
        } else if (c < -COEF_REL * range) {
            double v = slack / c + u;
            if (integral) v = std::ceil(v - INT_ROUND);
            if (v > u + BOUND_TOL) {
                work_counter_charge(pm->work, units);
                return 1;
            }
            if (!(v < l + BOUND_TOL || std::fabs(v) > BOUND_CAP)) probe_domain_raise_lb(state, k, v);
        }
    }
    work_counter_charge(pm->work, units);
    return 0;
}

int probe_state_fix_and_propagate(PresolveModel *pm, ProbeDomain *state, int32_t j,
                                  const int32_t *row_mask, int value, int use_objective,
                                  double objective_bound) {
    double *lb = domain_lower_bounds(state);
    double *ub = domain_upper_bounds(state);
    if (value != 0) {
        if (ub[j] + BOUND_TOL < 1.0) return 1;
        if (!(lb[j] + BOUND_TOL > 1.0)) probe_domain_raise_lb(state, j, 1.0);
    } else {
        if (lb[j] - BOUND_TOL > 0.0) return 1;
        if (!(ub[j] - BOUND_TOL < 0.0)) probe_domain_lower_ub(state, j, 0.0);
    }
    // The second sweep lets bounds tightened in the first act on the same
    // rows.
    for (int sweep = 0; sweep < 2; sweep++) {
        double units = 0.0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            units += 5.0;
            const int32_t r = e->row;
            if (row_mask[r] != 0 || pm->row_len[r] < 0) continue;
            bool infeasible = pm->row_min_inf[r] == 0 && probe_state_propagate_row(pm, state, e, 1);
            if (!infeasible && pm->row_sense[r] == '=' && pm->row_max_inf[r] == 0)
                infeasible = probe_state_propagate_row(pm, state, e, -1) != 0;
            if (infeasible) {
                work_counter_charge(pm->work, units);
                return 1;
            }
        }
        work_counter_charge(pm->work, units);
    }
    if (use_objective != 0) {
        const double *obj = pm->col_obj;
        double bound = objective_bound;
        for (int32_t q = 0; q < state->n_raised; q++) {
            const int32_t i = state->raised[q];
            if (obj[i] > 0.0 && lb[i] > pm->col_lb[i]) bound += (lb[i] - pm->col_lb[i]) * obj[i];
        }
        for (int32_t q = 0; q < state->n_lowered; q++) {
            const int32_t i = state->lowered[q];
            if (obj[i] < 0.0 && ub[i] < pm->col_ub[i]) bound += (ub[i] - pm->col_ub[i]) * obj[i];
        }
        const double cutoff = pm->objective.cutoff;
        if (bound > cutoff + std::fabs(cutoff) * 1e-6 + 1e-6) return 1;
    }
    return 0;
}

int presolve_probe_implications(PresolveModel *pm, Env *env, PresolveNode **node_buffer,
                                ProbeDomain *states, int32_t j, const int32_t *row_mask,
                                int32_t *scratch_map) {
    ProbeDomain *s0 = &states[0], *s1 = &states[1];
    common_bounds(pm, env, s0, s1);
    bool fixed = false;
    const int rc = strengthen_rows(pm, env, s0, s1, j, row_mask, &fixed);
    if (fixed || rc != 0) return rc;
    KSM_TRY(forced_pairs(pm, env, node_buffer, s0, s1, j, scratch_map, true));
    KSM_TRY(forced_pairs(pm, env, node_buffer, s0, s1, j, scratch_map, false));
    return 0;
}

int presolve_probe_binaries(PresolveModel *pm, Env *env, Timer *timer, int level) {
    KSM_TRY(presolve_log_progress(env, pm));
    if (pm->col_type == nullptr || pm->num_cols <= 0 || pm->num_rows <= 0) return 0;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    ProbeDomain states[2] = {};
    EnvArray<int32_t> row_mask, cands, scratch_map;
    EnvArray<PresolveNode *> node_buffer;
    int rc = 0;
    KSM_TRY_GOTO(probe_state_init(env, &states[0], n, pm->col_type, pm->work, pm->col_lb,
                                  pm->col_ub));
    KSM_TRY_GOTO(probe_state_init(env, &states[1], n, pm->col_type, pm->work, pm->col_lb,
                                  pm->col_ub));
    KSM_TRY_GOTO(row_mask.reserve(env, m));
    KSM_TRY_GOTO(cands.reserve(env, n));
    KSM_TRY_GOTO(scratch_map.reserve(env, n));
    KSM_TRY_GOTO(node_buffer.reserve(env, m));
    for (int32_t k = 0; k < n; k++) scratch_map[k] = -1;
    KSM_TRY_GOTO(build_row_mask(pm, env, level, row_mask.data()));
    {
        int32_t count = 0;
        KSM_TRY_GOTO(choose_columns(pm, env, row_mask.data(), cands.data(), &count));

        int usable = 0;
        const double objective_bound = presolve_obj_lower_bound(
            pm, pm->settings.dual_reductions, pm->col_lb, pm->col_ub, pm->col_obj, &usable);
        const int use_objective = usable != 0 && objective_bound > -HUGE_ACT ? 1 : 0;

        KSM_TRY_GOTO(presolve_log_progress(env, pm));
        PresolveTick tick = presolve_tick_start(pm);
        for (int32_t q = 0; q < count; q++) {
            if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
            KSM_TRY_GOTO(presolve_tick(env, pm, &tick));
            if (tick.spent || tick.early) break;
            const int32_t j = cands[q];
            if (pm->col_len[j] <= 0) continue;
            if (pm->col_lb[j] > 0.5 || pm->col_ub[j] < 0.5) {
                KSM_TRY_GOTO(fix_binary(env, pm, j, pm->col_lb[j] > 0.5 ? 1.0 : 0.0));
                continue;
            }
            const int zero_fails = probe_state_fix_and_propagate(pm, &states[0], j, row_mask.data(),
                                                                 0, use_objective, objective_bound);
            const int one_fails = probe_state_fix_and_propagate(pm, &states[1], j, row_mask.data(),
                                                                1, use_objective, objective_bound);
            if (zero_fails != 0)
                rc = fix_binary(env, pm, j, 1.0);
            else if (one_fails != 0)
                rc = fix_binary(env, pm, j, 0.0);
            else
                rc = presolve_probe_implications(pm, env, node_buffer.data(), states, j,
                                                 row_mask.data(), scratch_map.data());
            probe_state_reset(pm->work, &states[0]);
            probe_state_reset(pm->work, &states[1]);
            if (rc != 0) goto cleanup;
        }
    }
cleanup:
    probe_state_free(env, &states[0]);
    probe_state_free(env, &states[1]);
    return rc;
}
