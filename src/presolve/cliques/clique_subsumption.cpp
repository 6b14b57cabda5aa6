// Clique subsumption: a clique row P goes when another row Q contains all
// of P's literals with same-signed coefficients and Q's minimum activity is
// so close to its right-hand side that the two smallest of those
// coefficients together overshoot it.  The candidates Q are found by
// walking the columns of P's literals, shortest column first, and keeping
// the rows that matched every literal so far.
#include "presolve/cliques/clique_subsumption.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_TOL = 1e-10;
// How far two literals at 1 must push the other row past its right-hand
// side at least.
constexpr double MIN_OVERSHOOT = 1e-4;

double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }

struct Scratch {
    EnvArray<int32_t> count;  // per row: literals of P matched so far (0 between rows)
    EnvArray<double> smallest;  // per row: the smallest and second smallest
    EnvArray<double> second;    // magnitude on P's literals
    EnvArray<int32_t> touched;  // the rows with a count
    EnvArray<int32_t> codes;    // P's literal codes
    EnvArray<double> keys;      // their sort keys
};

// Whether row P is a clique row over unfixed binaries; fills its literal
// codes (j for a positive coefficient, ~j for a negative one) into
// s->codes, *n their number.  A fixed binary is not taken: its literal is
// already counted in the other row's minimum activity, so that its being
// 1 would not push that row any further.
bool clique_literals(const PresolveModel *pm, int32_t p, Scratch *s, int32_t *n) {
    *n = 0;
    if (pm->col_type == nullptr) return false;
    double f = -1.0, negative = 0.0, walked = 0.0;
    for (const PresolveNode *e = pm->row_head[p]; e != nullptr; e = e->next_in_row) {
        walked += 2.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        if (pm->col_type[j] != 'B' || pm->col_lb[j] != 0.0 || pm->col_ub[j] != 1.0) {
            work_counter_charge(pm->work, walked);
            return false;
        }
        const double mag = std::fabs(e->value);
        if (f < 0.0) {
            f = mag;
        } else if (std::fabs(mag - f) > COEF_TOL) {
            work_counter_charge(pm->work, walked);
            return false;
        }
        if (e->value < 0.0) negative += e->value;
        s->codes[*n] = e->value > 0.0 ? j : ~j;
        s->keys[*n] = -double(pm->col_len[j]);
        (*n)++;
    }
    work_counter_charge(pm->work, walked);
    const double b = pm->row_rhs[p] - negative;
    return *n > 1 && std::fabs(f - b) <= COEF_TOL;
}

// Whether another row makes clique row P redundant.
bool implied_by_other_row(PresolveModel *pm, Env *env, int32_t p, int32_t n, double overshoot,
                          Scratch *s) {
    int32_t *count = s->count.data();
    double *smallest = s->smallest.data(), *second = s->second.data();
    int32_t num_touched = 0;
    double units = 0.0;
    for (int32_t t = 0; t < n; t++) {
        const int32_t code = s->codes[t];
        const int32_t j = code >= 0 ? code : ~code;
        const bool positive = code >= 0;
        bool advanced = false;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 5.0;
            if (e->column < 0) continue;
            const int32_t q = e->row;
            if (q == p || (e->value > 0.0) != positive) continue;
            const double mag = std::fabs(e->value);
            if (t == 0) {
                count[q] = 1;
                smallest[q] = mag;
                second[q] = 1e100;
                s->touched[num_touched++] = q;
                advanced = true;
                continue;
            }
            if (count[q] != t) continue;
            count[q] = t + 1;
            if (mag < smallest[q]) {
                second[q] = smallest[q];
                smallest[q] = mag;
            } else if (mag < second[q]) {
                second[q] = mag;
            }
            advanced = true;
        }
        if (!advanced) break;
    }
    bool implied = false;
    for (int32_t k = 0; k < num_touched; k++) {
        const int32_t q = s->touched[k];
        if (!implied && count[q] == n) {
            // Fresh activity data for the decision, whatever the passes
            // before left.
            presolve_compute_row_activity(pm, env, 1, &q);
            implied = pm->row_min_inf[q] == 0 &&
                      pm->row_min_gap[q] + smallest[q] + second[q] > overshoot;
        }
        count[q] = 0;
    }
    work_counter_charge(pm->work, units + double(num_touched));
    return implied;
}

}  // namespace

int32_t presolve_remove_row_linked(PresolveModel *pm, int32_t r) {
    double units = 0.0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        units += 2.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        pm->col_len[j]--;
        e->column = -1;
    }
    work_counter_charge(pm->work, units);
    pm->row_len[r] = -2;
    pm->counts.rows_removed++;
    return r;
}

int presolve_clique_subsumption(PresolveModel *pm, Env *env, Timer *timer) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->col_type == nullptr || pm->num_rows <= 0) return 0;
    int32_t num_rows = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows_2hop(pm->worklist, pm, &num_rows, &rows);
    if (num_rows == 0) return 0;

    Scratch s;
    int32_t longest = 1;
    for (int32_t k = 0; k < num_rows; k++) longest = std::max(longest, pm->row_len[rows[k]]);
    KSM_TRY(s.count.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(s.smallest.reserve(env, pm->num_rows));
    KSM_TRY(s.second.reserve(env, pm->num_rows));
    KSM_TRY(s.touched.reserve(env, pm->num_rows));
    KSM_TRY(s.codes.reserve(env, longest));
    KSM_TRY(s.keys.reserve(env, longest));

    // A solution of the reduced model may violate the other row by the
    // feasibility tolerance; two literals at 1 must violate it by more.
    const double overshoot = std::max(MIN_OVERSHOOT, env->pv.FeasibilityTol);
    const double began = work_now(pm);
    const double budget = 0.2 * pm->settings.work_budget;
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t k = 0; k < num_rows; k++) {
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.due && (tick.spent || tick.early || work_now(pm) - began > budget)) break;
        const int32_t p = rows[k];
        if (pm->row_len[p] <= 1 || pm->row_sense[p] != '<') continue;
        int32_t n = 0;
        if (!clique_literals(pm, p, &s, &n)) continue;
        sort_dbl_desc_int(n, s.keys.data(), s.codes.data());
        if (!implied_by_other_row(pm, env, p, n, overshoot, &s)) continue;
        presolve_mark_row_cols(pm->worklist, pm, p);
        presolve_remove_row_linked(pm, p);
        pm->counts.rows_implied_removed = 1;
    }
    return 0;
}
