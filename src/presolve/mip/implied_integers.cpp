// Implied-integer scaling of the main presolve loop.
#include "presolve/mip/implied_integers.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_ZERO = 1e-10;
// Steps of at most this are no steps.
constexpr double STEP_MIN = 0.001;
constexpr double STEP_MAX = 1000.0;
// No restriction on a direction.
constexpr double STEP_FREE = 1e100;
// A row divided by a step below 1 grows; it is left as it is when its
// largest coefficient would pass this.
constexpr double ROW_GROWTH_MAX = 1e6;

// Flag bits that do not keep a continuous column from taking a step: SOS
// membership and the branching-priority mark.
constexpr uint32_t STEP_FLAGS = COLFLAG_SOS1 | COLFLAG_SOS2 | COLFLAG_KEEP;

struct StepWork {
    PresolveModel *pm;
    EnvArray<double> step;      // per column
    EnvArray<int32_t> open;     // per row: unresolved continuous columns, -1 blocked
    EnvArray<double> row_step;  // per row
    EnvArray<double> values;    // the value list of one row
    double units;
};

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// 0 when v is no step, else v brought to at most 1000 by tenths.
double normalised(double v) {
    if (!(v > STEP_MIN)) return 0.0;
    while (v > STEP_MAX) v /= 10.0;
    return v;
}

// The step that row r gives its unresolved continuous column c: the common
// divisor of |s_k a_k / a_c| over the other entries and of |rhs / a_c|.
double row_step_for(StepWork *w, int32_t r, int32_t c) {
    PresolveModel *pm = w->pm;
    double a_c = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column == c) a_c = e->value;
    if (a_c == 0.0) return 0.0;
    int n = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || e->column == c) continue;
        w->units += 2.0;
        w->values[n++] = std::fabs(w->step[e->column] * e->value / a_c);
    }
    if (std::fabs(pm->row_rhs[r]) > COEF_ZERO) w->values[n++] = std::fabs(pm->row_rhs[r] / a_c);
    return dbl_vector_gcd(n, w->values.data());
}

// The first live entry of row r whose column has no step yet; -1 if none.
int32_t unresolved_col(const StepWork *w, int32_t r) {
    for (const PresolveNode *e = w->pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && w->step[e->column] == 0.0) return e->column;
    return -1;
}

int allocate(StepWork *w, Env *env) {
    PresolveModel *pm = w->pm;
    int32_t longest = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) longest = std::max(longest, pm->row_len[r]);
    KSM_TRY(w->step.reserve_zeroed(env, pm->num_cols));
    KSM_TRY(w->open.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(w->row_step.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(w->values.reserve(env, int64_t(longest) + 1));
    return 0;
}

// Resolving column j: its rows lose one unresolved column.
template <class OnOne>
void resolve(StepWork *w, int32_t j, OnOne on_one) {
    for (const PresolveNode *e = w->pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        w->units += 2.0;
        int32_t &g = w->open[e->row];
        if (g <= 0) continue;
        g--;
        if (g == 1) on_one(e->row);
    }
}

void equality_phase(StepWork *w, EnvArray<int32_t> &queue, int32_t queued) {
    PresolveModel *pm = w->pm;
    for (int32_t q = 0; q < queued; q++) {
        const int32_t r = queue[q];
        w->units += 3.0;
        if (w->open[r] != 1) continue;
        const int32_t c = unresolved_col(w, r);
        if (c < 0 || (pm->col_flags[c] & ~STEP_FLAGS) != 0) continue;
        const double s = normalised(row_step_for(w, r, c));
        if (s == 0.0) continue;
        w->step[c] = s;
        // Each row is queued at most once: g reaches 1 once.
        resolve(w, c, [&](int32_t row) {
            if (pm->row_sense[row] == '=') queue[queued++] = row;
        });
    }
}

void set_row_step(StepWork *w, int32_t r) {
    const int32_t c = unresolved_col(w, r);
    const double s = c >= 0 ? row_step_for(w, r, c) : 0.0;
    w->row_step[r] = s;
    if (s == 0.0) w->open[r] = -1;
}

// dbl_vector_gcd of a row step and a running step (the row step alone
// while the running step is free).
double combine(double row_step, double running) {
    if (running > 1e99) return row_step;
    const double pair[2] = {row_step, running};
    return dbl_vector_gcd(2, pair);
}

void dual_phase(StepWork *w, Env *env, EnvArray<int32_t> &queue) {
    PresolveModel *pm = w->pm;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t r = 0; r < pm->num_rows; r++)
        if (pm->row_len[r] > 0 && pm->row_sense[r] != '=' && w->open[r] == 1) set_row_step(w, r);
    int32_t queued = 0;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (w->step[j] == 0.0 && pm->col_len[j] > 0) queue[queued++] = j;
    for (int32_t q = 0; q < queued; q++) {
        const int32_t j = queue[q];
        w->units += 3.0;
        if (w->step[j] > 0.0 || pm->col_len[j] <= 0 || (pm->col_flags[j] & ~STEP_FLAGS) != 0)
            continue;
        const double c = pm->col_obj[j], lb = pm->col_lb[j], ub = pm->col_ub[j];
        double t = STEP_FREE, u = STEP_FREE;
        if (c <= -COEF_ZERO) t = 0.0;
        else if (lb > -inf && std::fabs(lb) > COEF_ZERO) t = std::fabs(lb);
        if (c >= COEF_ZERO) u = 0.0;
        else if (ub < inf && std::fabs(ub) > COEF_ZERO) u = std::fabs(ub);
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            w->units += 2.0;
            if (pm->row_sense[e->row] == '=') {
                t = u = 0.0;
                break;
            }
            if (e->value > COEF_ZERO) u = combine(w->row_step[e->row], u);
            else if (e->value < -COEF_ZERO) t = combine(w->row_step[e->row], t);
        }
        if (!(u > STEP_MIN || t > STEP_MIN)) continue;
        double v = std::max(u, t);
        if (v > 1e99) v = 1.0;
        while (v > STEP_MAX) v /= 10.0;
        w->step[j] = v;
        resolve(w, j, [&](int32_t row) {
            const int32_t next = unresolved_col(w, row);
            if (next < 0) return;
            // A column enters the queue again only once it can be
            // resolved; the queue holds one slot per column and per row.
            queue[queued++] = next;
            set_row_step(w, row);
        });
    }
}

}  // namespace

int presolve_implied_int_scaling(PresolveModel *pm, Env *env) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    StepWork w{pm, {}, {}, {}, {}, 0.0};
    EnvArray<int32_t> queue;
    KSM_TRY(allocate(&w, env));
    const bool dual = pm->settings.dual_reductions != 0;
    KSM_TRY(queue.reserve(env, dual ? int64_t(pm->num_cols) + pm->num_rows : pm->num_rows));
    for (int32_t j = 0; j < pm->num_cols; j++)
        w.step[j] = pm->col_len[j] > 0 && !continuous(pm, j) ? 1.0 : 0.0;
    int32_t queued = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] <= 0) continue;
        int32_t g = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0 && continuous(pm, e->column)) g++;
        w.units += double(pm->row_len[r]);
        w.open[r] = g;
        if (pm->row_sense[r] == '=' && g == 1) queue[queued++] = r;
    }
    equality_phase(&w, queue, queued);
    if (dual) dual_phase(&w, env, queue);
    // Row steps of the rows whose columns all have steps.
    for (int32_t r = 0; r < pm->num_rows; r++) {
        w.row_step[r] = 0.0;
        if (pm->row_len[r] <= 0 || w.open[r] != 0) continue;
        int n = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            w.units += 2.0;
            w.values[n++] = std::fabs(w.step[e->column] * e->value);
        }
        double largest = 0.0;
        for (int k = 0; k < n; k++) largest = std::max(largest, w.values[k]);
        if (std::fabs(pm->row_rhs[r]) > COEF_ZERO) w.values[n++] = std::fabs(pm->row_rhs[r]);
        const double o = normalised(dbl_vector_gcd(n, w.values.data()));
        // Dividing by a small step would make the row's coefficients large
        // (the presolved model's numerics would suffer).
        w.row_step[r] = o < 1.0 && largest / o > ROW_GROWTH_MAX ? 0.0 : o;
    }
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const double s = w.step[j];
        if (!(s > 0.0) || std::fabs(s - 1.0) <= COEF_ZERO || pm->col_len[j] < 0) continue;
        const int rc = reduction_log_push_col_affine(env, pm, j, 0.0, s);
        if (rc != 0) {
            work_counter_charge(pm->work, w.units);
            return rc;
        }
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            w.units += 2.0;
            e->value *= s;
            presolve_mark_row(pm->worklist, e->row);
        }
        pm->col_obj[j] *= s;
        if (pm->col_lb[j] > -inf) pm->col_lb[j] /= s;
        if (pm->col_ub[j] < inf) pm->col_ub[j] /= s;
        presolve_mark_col(pm->worklist, j);
    }
    for (int32_t r = 0; r < pm->num_rows; r++) {
        const double o = w.row_step[r];
        if (!(o > 0.0) || std::fabs(o - 1.0) <= COEF_ZERO || pm->row_len[r] <= 0) continue;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) e->value /= o;
        w.units += double(pm->row_len[r]);
        pm->row_rhs[r] /= o;
        pm->row_max_gap[r] /= o;
        pm->row_min_gap[r] /= o;
        presolve_mark_row(pm->worklist, r);
    }
    work_counter_charge(pm->work, w.units);
    return 0;
}
