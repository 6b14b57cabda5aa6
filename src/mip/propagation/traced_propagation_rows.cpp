// Bounds from one side of one linear row (a model row or a learned row),
// applied through the traced bound change.
#include <algorithm>
#include <cmath>

#include "mip/propagation/propagation_work.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double ROUND_DOWN = 1.0 - 0x1p-52;
constexpr double ROUND_UP = 1.0 + 0x1p-52;

// The minimum of d (coefs . x) over [lb, ub], each partial sum rounded
// outward (downward) so that rounding never makes a derived bound unsafe;
// -1e100 when a term that needs it has an infinite bound.
double outward_min_activity(int32_t len, const int32_t *cols, const double *coefs, double d,
                            const double *lb, const double *ub) {
    double sum = 0.0;
    for (int32_t k = 0; k < len; k++) {
        const double c = d * coefs[k];
        if (c == 0.0) continue;
        const double bound = c > 0.0 ? lb[cols[k]] : ub[cols[k]];
        if (std::fabs(bound) >= 1e30) return -1e100;
        sum += c * bound;
        sum *= sum < 0.0 ? ROUND_UP : ROUND_DOWN;
    }
    return sum;
}

}  // namespace

int propagate_linear_row(PropagationTarget *t, const LinearRowSide *row, int *infeasible,
                         int *changed, WorkCounter *work) {
    const char *col_types = row->col_types;
    const double rhs = row->rhs;
    const int32_t len = row->len;
    int32_t binary_start = row->binary_start;
    int32_t *cursor = row->cursor;
    const int32_t *cols = row->cols;
    const double *coefs = row->coefs;
    const int32_t reason = row->reason;
    const double d = row->d;
    *infeasible = 0;
    if (changed != nullptr) *changed = 0;
    double *lb = t->lb;
    double *ub = t->ub;
    work_counter_charge(work, 3.0 * len);
    const double min_act = outward_min_activity(len, cols, coefs, d, lb, ub);
    if (min_act <= -1e100) return 0;
    double s = d * rhs - min_act;
    if (s < -PROPAGATION_CROSS_TOL) {
        if (t->trail != nullptr) {
            t->trail->conflict_reason = reason;
            t->trail->conflict_multiplier = d;
        }
        *infeasible = 1;
        if (changed != nullptr) *changed = 1;
        return 0;
    }
    if (s >= 1e12) return 0;
    // Without a known first binary entry the row's order is not known
    // either (a learned row): every entry then gets the general rule, and
    // no scan stops early on the strength of the order.
    const bool ordered = binary_start >= 0;
    if (!ordered) binary_start = len;
    s = std::max(s, 0.0);
    const double int_tol = t->model->env->pv.IntFeasTol;
    const double *model_lb = t->model->data->lin.lb;
    const double *model_ub = t->model->data->lin.ub;
    bool applied = false;

    for (int32_t k = 0; k < binary_start; k++) {
        work_counter_charge(work, 8.0);
        const int32_t j = cols[k];
        const double c = d * coefs[k];
        const double l = lb[j];
        const double u = ub[j];
        if (s < (u - l - 1e-6) * std::fabs(c)) {
            char sense = 0;
            double v = 0.0;
            double old_bound = 0.0;
            if (c > 1e-6) {
                v = l + s / c;
                if (col_types[j] != 'C') v = std::floor(v + int_tol);
                if (v < u - 1e-6) sense = '<';
                old_bound = u;
            } else if (c < -1e-6) {
                v = u + s / c;
                if (col_types[j] != 'C') v = std::ceil(v - int_tol);
                if (v > l + 1e-6) sense = '>';
                old_bound = l;
            }
            if (sense == 0) continue;
            const double move = std::fabs(v - old_bound);
            const bool significant =
                move > 0.01 * (u - l) + 1e-8 ||
                move > std::max(std::min(std::fabs(old_bound), std::fabs(v)), 1e-4);
            KSM_TRY(propagation_apply_bound(t, j, sense, v, reason, d,
                                            significant ? APPLY_QUEUE : APPLY_TRAIL_ONLY, 0,
                                            infeasible, work));
            applied = true;
            if (*infeasible) break;
        } else if (ordered && s >= (model_ub[j] - 1e-6 - model_lb[j]) * std::fabs(c)) {
            break;
        }
    }

    if (!*infeasible) {
        const int32_t first = binary_start + (cursor != nullptr ? *cursor : 0);
        int32_t k = first;
        for (; k < len; k++) {
            work_counter_charge(work, 4.0);
            const double a = coefs[k];
            if (std::fabs(a) - s < 1e-6) break;
            const int32_t j = cols[k];
            // A row not in the expected order (a learned row, a row whose
            // binary entries were never moved last) may have other columns
            // here: fixing one of them to a bound would be wrong for a
            // continuous column, so only binaries are fixed.
            if (lb[j] == ub[j] || col_types[j] != 'B') continue;
            if (a * d > 0.0)
                KSM_TRY(propagation_apply_bound(t, j, '<', lb[j], reason, d, APPLY_QUEUE, 0,
                                                infeasible, work));
            else
                KSM_TRY(propagation_apply_bound(t, j, '>', ub[j], reason, d, APPLY_QUEUE, 0,
                                                infeasible, work));
            applied = true;
            if (*infeasible) break;
        }
        if (cursor != nullptr) *cursor = k - binary_start;
    }
    if (changed != nullptr && (*infeasible || applied)) *changed = 1;
    return 0;
}
