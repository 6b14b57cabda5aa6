// Dual slack of equality rows and rows switched by a binary column.
#include "presolve/mip/dual_slack.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_ZERO = 1e-10;
constexpr double RANGE_MIN = 1e-6;
constexpr uint8_t DOWN_FREE = 1;
constexpr uint8_t UP_FREE = 2;
// The lock count of a column that an equality row (or a switch) holds.
constexpr int32_t LOCKED = 2000000000;
// The double just below 1e-4: coefficients of a tied column exceed it.
constexpr double TIE_COEF_MIN = 9.999999999999999e-05;

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// Free directions of the columns in exactly one equality row with flag
// word 0; none for the others.
int free_directions(PresolveModel *pm, Env *env, EnvArray<uint8_t> &dirs, double *units) {
    EnvArray<int32_t> eq_rows;
    KSM_TRY(eq_rows.reserve_zeroed(env, pm->num_cols));
    KSM_TRY(dirs.reserve_zeroed(env, pm->num_cols));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] <= 0) continue;
        uint8_t d = 0;
        if (pm->col_obj[j] >= -COEF_ZERO) d |= DOWN_FREE;
        if (pm->col_obj[j] <= COEF_ZERO) d |= UP_FREE;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            *units += 2.0;
            if (pm->row_sense[e->row] == '=') {
                eq_rows[j]++;
                continue;
            }
            if (e->value < -COEF_ZERO) d &= uint8_t(~DOWN_FREE);
            if (e->value > COEF_ZERO) d &= uint8_t(~UP_FREE);
        }
        dirs[j] = eq_rows[j] == 1 && pm->col_flags[j] == 0 ? d : 0;
    }
    return 0;
}

}  // namespace

int presolve_dual_slack(PresolveModel *pm, Env *env) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    double units = 0.0;
    EnvArray<uint8_t> dirs;
    KSM_TRY(free_directions(pm, env, dirs, &units));
    int rc = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] <= 0 || pm->row_sense[r] != '=') continue;
        double up = 0.0, down = 0.0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || !continuous(pm, j)) continue;
            units += 3.0;
            const double range = pm->col_ub[j] - pm->col_lb[j];
            if (!(range > RANGE_MIN)) continue;
            const double f = e->value;
            const double room = std::fabs(f) * range;
            if ((f > 0.0 && (dirs[j] & UP_FREE)) || (f < 0.0 && (dirs[j] & DOWN_FREE))) up += room;
            if ((f > 0.0 && (dirs[j] & DOWN_FREE)) || (f < 0.0 && (dirs[j] & UP_FREE)))
                down += room;
        }
        if (!(up > 0.0) && !(down > 0.0)) continue;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || continuous(pm, j)) continue;
            units += 3.0;
            const double lb = pm->col_lb[j], ub = pm->col_ub[j];
            if (!(lb < ub - RANGE_MIN)) continue;
            const double f = e->value;
            const double room = std::fabs(f) * (ub - lb);
            const bool lowers = (f > 0.0 && (dirs[j] & DOWN_FREE)) || (f < 0.0 && (dirs[j] & UP_FREE));
            const bool raises = (f > 0.0 && (dirs[j] & UP_FREE)) || (f < 0.0 && (dirs[j] & DOWN_FREE));
            if (lowers && pm->row_min_inf[r] == 0 && up > 0.0 &&
                pm->row_min_gap[r] + up > -RANGE_MIN) {
                KSM_TRY_GOTO(presolve_fix_col_with_q(env, pm, j, f > 0.0 ? lb : ub, inf, 1));
                up -= room;
                down = 0.0;
            } else if (raises && pm->row_max_inf[r] == 0 && down > 0.0 &&
                       pm->row_max_gap[r] - down < RANGE_MIN) {
                KSM_TRY_GOTO(presolve_fix_col_with_q(env, pm, j, f > 0.0 ? ub : lb, inf, 1));
                down -= room;
                up = 0.0;
            }
        }
    }
cleanup:
    work_counter_charge(pm->work, units);
    return rc;
}

namespace {

struct SwitchWork {
    EnvArray<int32_t> up_locks;
    EnvArray<int32_t> down_locks;
    EnvArray<int32_t> changed;     // per row, set by the substitution
    EnvArray<PresolveNode *> nodes;  // per row, the substitution's scratch
    EnvArray<int32_t> tie_cols;    // the candidates of one row
    EnvArray<double> tie_coefs;
};

int switch_work_create(SwitchWork *w, PresolveModel *pm, Env *env, double *units) {
    int32_t longest = 1;
    for (int32_t r = 0; r < pm->num_rows; r++) longest = std::max(longest, pm->row_len[r]);
    KSM_TRY(w->up_locks.reserve_zeroed(env, pm->num_cols));
    KSM_TRY(w->down_locks.reserve_zeroed(env, pm->num_cols));
    KSM_TRY(w->changed.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(w->nodes.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(w->tie_cols.reserve(env, longest));
    KSM_TRY(w->tie_coefs.reserve(env, longest));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        *units += 1.0;
        if (pm->col_len[j] <= 0) continue;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            *units += 3.0;
            if (pm->row_sense[e->row] == '=') {
                w->up_locks[j] = w->down_locks[j] = LOCKED;
                break;
            }
            if (e->value > 0.0) w->up_locks[j]++;
            else w->down_locks[j]++;
        }
    }
    return 0;
}

// The switch of row r: the first live 0/1 integer column whose one value
// makes the row force every other column and whose other value makes it
// redundant; -1 when there is none.
int32_t find_switch(const PresolveModel *pm, int32_t r, double tol, double *coef, double *units) {
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        *units += 4.0;
        if (continuous(pm, j) || pm->col_lb[j] != 0.0 || pm->col_ub[j] != 1.0) continue;
        const double m = std::fabs(e->value);
        if (pm->row_min_gap[r] + m >= -COEF_ZERO && pm->row_max_gap[r] - m <= tol) {
            *coef = e->value;
            return j;
        }
    }
    return -1;
}

// One round over the rows; *count the columns tied (or, with test_only,
// that would be).
int switch_round(PresolveModel *pm, Env *env, SwitchWork *w, int32_t test_only, int32_t *count,
                 double *units) {
    const double tol = std::min(env->pv.FeasibilityTol, 1e-6);
    *count = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        *units += 5.0;
        if (w->changed[r] != 0) {
            presolve_compute_row_activity(pm, env, 1, &r);
            w->changed[r] = 0;
        }
        if (pm->row_len[r] <= 0 || pm->row_sense[r] == '=' || pm->row_min_inf[r] != 0 ||
            pm->row_max_inf[r] != 0)
            continue;
        double f = 0.0;
        const int32_t y = find_switch(pm, r, tol, &f, units);
        if (y < 0) continue;
        // The candidates first: the substitutions edit this row's list.
        int32_t n = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0 || e->column == y) continue;
            *units += 4.0;
            w->tie_cols[n] = e->column;
            w->tie_coefs[n++] = e->value;
        }
        for (int32_t k = 0; k < n; k++) {
            const int32_t g = w->tie_cols[k];
            const double h = w->tie_coefs[k];
            if (pm->col_len[g] <= 0 || pm->col_flags[g] != 0) continue;
            const double lb = pm->col_lb[g], ub = pm->col_ub[g];
            const double range = ub - lb;
            if (!(range > RANGE_MIN) || !(std::fabs(h) * range > RANGE_MIN)) continue;
            int m = 0;
            if (h > TIE_COEF_MIN && pm->col_obj[g] <= COEF_ZERO && w->up_locks[g] == 1) m = 1;
            else if (h < -TIE_COEF_MIN && pm->col_obj[g] >= -COEF_ZERO && w->down_locks[g] == 1)
                m = -1;
            if (m == 0) continue;
            // y at the value that makes the row redundant lets g reach the
            // bound that raises the activity; at the other value the row
            // holds g at the bound that lowers it.
            const bool raise_at_zero = double(m) * f >= 0.0;
            const double offset = raise_at_zero ? ub : lb;
            const double mult = raise_at_zero ? lb - ub : ub - lb;
            int32_t accepted = 0;
            KSM_TRY(presolve_try_subst_col_affine(env, pm, g, y, mult, offset, w->nodes.data(),
                                                  w->changed.data(), nullptr, nullptr, test_only,
                                                  &accepted));
            if (accepted == 0) continue;
            (*count)++;
            if (test_only == 0) w->up_locks[y] = w->down_locks[y] = LOCKED;
        }
    }
    return 0;
}

// The work record and the two rounds of the pass: the test round, then,
// when it found enough switch rows, the round that rewrites them.
int switch_rounds(PresolveModel *pm, Env *env, SwitchWork *w, double *units) {
    KSM_TRY(switch_work_create(w, pm, env, units));
    int32_t count = 0;
    KSM_TRY(switch_round(pm, env, w, 1, &count, units));
    if (count < (pm->num_cols - pm->counts.cols_removed) / 50) return 0;
    KSM_TRY(switch_round(pm, env, w, 0, &count, units));
    if (count == 0) return 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        *units += 1.0;
        if (w->changed[r] == 0) continue;
        presolve_compute_row_activity(pm, env, 1, &r);
        w->changed[r] = 0;
    }
    return 0;
}

}  // namespace

int presolve_switched_rows(PresolveModel *pm, Env *env) {
    double units = 0.0;
    SwitchWork w;
    const int rc = switch_rounds(pm, env, &w, &units);
    work_counter_charge(pm->work, units);
    return rc;
}
