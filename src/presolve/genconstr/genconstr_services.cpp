// The services the translators of general constraints share: bound and
// type changes of existing columns, applied at once with the row
// activities and the worklist kept right, and the appends of new columns,
// rows and SOS to the pass's pending buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/add_items.h"
#include "model/genconstr_store.h"
#include "model/pending.h"
#include "model/sos.h"
#include "presolve/genconstr/genconstr_translate.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// This only records the state and stops nothing. The bound changers below return void, so a caller
// learns of infeasibility by testing t->infeasible after the call.
void mark_infeasible(GenconTranslate *t, int32_t j) {
    t->infeasible = 1;
    t->pm->infeas.col = j;
}

// Stores the new bounds of column j after the activities of its rows took
// the change; counts it and marks the column.
void store_bounds(GenconTranslate *t, int32_t j, double lb, double ub) {
    PresolveModel *pm = t->pm;
    // The old bounds are read from the arrays here, so this call must precede the two stores;
    // afterwards old and new would be equal and the activities would miss the change.
    presolve_update_activity_linked(pm, j, pm->col_lb[j], pm->col_ub[j], lb, ub,
                                    t->settings.inf_bound);
    pm->col_lb[j] = lb;
    pm->col_ub[j] = ub;
    pm->counts.bound_changes++;
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

}  // namespace

// Without a type array every column counts as continuous.
bool gencon_is_integer(const GenconTranslate *t, int32_t j) {
    const char *type = t->pm->col_type;
    return type != nullptr && type[j] != 'C';
}

// Type B is accepted without a look at the bounds. An integer column needs both bounds exactly 0
// or 1, without tolerance, so one fixed at 0 or at 1 qualifies too.
bool gencon_binary_like(const GenconTranslate *t, int32_t j) {
    const PresolveModel *pm = t->pm;
    if (pm->col_type == nullptr) return false;
    if (pm->col_type[j] == 'B') return true;
    const auto zero_one = [](double v) { return v == 0.0 || v == 1.0; };
    return pm->col_type[j] == 'I' && zero_one(pm->col_lb[j]) && zero_one(pm->col_ub[j]);
}

// Only tightens: a value below the current bound changes nothing. A value above the upper bound by
// at most the tolerance is clipped to it instead of being infeasible.
void presolve_raise_lb(GenconTranslate *t, int32_t j, double value) {
    PresolveModel *pm = t->pm;
    const double tol = t->settings.feas_tol;
    if (value > pm->col_ub[j] + tol) {
        mark_infeasible(t, j);
        return;
    }
    double v = std::fmax(pm->col_lb[j], std::fmin(value, pm->col_ub[j]));
    // With a tolerance of 1e-6, 2.3 rounds up to 3 but 2.0000001 gives 2. The outer fmax keeps
    // that rounding from loosening the present bound.
    if (gencon_is_integer(t, j)) v = std::fmax(pm->col_lb[j], std::ceil(v - tol));
    // Rounding can jump past the upper bound: on an integer column with bounds [0, 2.5], the value
    // 2.3 becomes 3, and no integer is left.
    if (v > pm->col_ub[j]) {
        mark_infeasible(t, j);
        return;
    }
    // An unchanged bound is neither counted nor marked.
    if (v != pm->col_lb[j]) store_bounds(t, j, v, pm->col_ub[j]);
}

void presolve_lower_ub(GenconTranslate *t, int32_t j, double value) {
    PresolveModel *pm = t->pm;
    const double tol = t->settings.feas_tol;
    if (value < pm->col_lb[j] - tol) {
        mark_infeasible(t, j);
        return;
    }
    double v = std::fmin(pm->col_ub[j], std::fmax(value, pm->col_lb[j]));
    // Mirror of the lower bound: 2.7 becomes 2, while 2.9999999 still gives 3.
    if (gencon_is_integer(t, j)) v = std::fmin(pm->col_ub[j], std::floor(v + tol));
    if (v < pm->col_lb[j]) {
        mark_infeasible(t, j);
        return;
    }
    if (v != pm->col_ub[j]) store_bounds(t, j, pm->col_lb[j], v);
}

// A fractional value on an integer column ends infeasible: 0.5 on [0, 1] raises the lower bound to
// 1, and 0.5 then lies below it. The raised bound stays stored in that case.
void presolve_fix_col(GenconTranslate *t, int32_t j, double value) {
    presolve_raise_lb(t, j, value);
    if (t->infeasible == 0) presolve_lower_ub(t, j, value);
}

void presolve_make_binary(GenconTranslate *t, int32_t j) {
    PresolveModel *pm = t->pm;
    const double tol = t->settings.feas_tol;
    if (pm->col_type != nullptr && pm->col_type[j] != 'B') {
        // The counts must move before the type is overwritten, since the old type is read from the
        // array.
        presolve_count_col_type(pm, pm->col_type[j], -1);
        presolve_count_col_type(pm, 'B', 1);
        pm->col_type[j] = 'B';
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
    }
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (ub < -tol || lb > 1.0 + tol) {
        mark_infeasible(t, j);
        return;
    }
    // A bound within the tolerance of 0 or 1 from outside moves onto it.
    const double new_lb = std::fmax(std::ceil(lb - tol), std::fmin(0.0, ub)) > 0.0 ? 1.0 : 0.0;
    const double new_ub = std::floor(ub + tol) < 1.0 ? 0.0 : 1.0;
    // Bounds such as [0.3, 0.7] hold neither 0 nor 1: they round to 1 and 0 and cross here.
    if (new_lb > new_ub) {
        mark_infeasible(t, j);
        return;
    }
    if (new_lb != lb || new_ub != ub) store_bounds(t, j, new_lb, new_ub);
}

int gencon_new_col(GenconTranslate *t, double lb, double ub, double obj, char type,
                   int32_t *index) {
    // Read before the append, which may create the buffer and adds to it: with base_cols 100 and 3
    // columns pending, the new index is 103.
    const int32_t before = t->pending.cols != nullptr ? t->pending.cols->num_cols : 0;
    KSM_TRY(pending_cols_append(t->env, &t->pending.cols, 1, 0, 0, nullptr, nullptr, nullptr,
                                &obj, &lb, &ub, &type, 'C'));
    *index = t->base_cols + before;
    return 0;
}

int pending_rows_add_one(GenconTranslate *t, int32_t n, const int32_t *cols, const double *vals,
                         char sense, double rhs) {
    // A column listed twice (an operand given twice) is one entry with the
    // summed coefficient: the linked form holds one node per position.
    EnvArray<int32_t> order;
    EnvArray<int32_t> merged_cols;
    EnvArray<double> merged_vals;
    KSM_TRY(order.reserve(t->env, std::max<int32_t>(n, 1)));
    KSM_TRY(merged_cols.reserve(t->env, std::max<int32_t>(n, 1)));
    KSM_TRY(merged_vals.reserve(t->env, std::max<int32_t>(n, 1)));
    for (int32_t k = 0; k < n; k++) order[k] = k;
    // Merging compares an entry only with the last one written, so equal columns must be adjacent.
    // Stability keeps their listed order, and so the order of summation.
    std::stable_sort(order.data(), order.data() + n,
                     [cols](int32_t a, int32_t b) { return cols[a] < cols[b]; });
    int32_t m = 0;
    // Columns {7, 3, 7} with values {1, 2, -1} become {3, 7} with {2, 0}; the cancelled entry
    // stays in the arrays.
    for (int32_t k = 0; k < n; k++) {
        const int32_t p = order[k];
        if (m > 0 && merged_cols[m - 1] == cols[p]) {
            merged_vals[m - 1] += vals[p];
        } else {
            merged_cols[m] = cols[p];
            merged_vals[m] = vals[p];
            m++;
        }
    }
    // Tiny entries are only counted here; the append receives all m entries together with that
    // count.
    const double zero = t->env->pv.KEST_PAR_ZERO;
    int64_t dropped = 0;
    for (int32_t k = 0; k < m; k++)
        if (std::fabs(merged_vals[k]) < zero) dropped++;
    const int64_t beg = 0;
    return pending_rows_append(t->env, nullptr, &t->pending.rows, 1, m, dropped, &beg,
                               merged_cols.data(), merged_vals.data(), &sense, nullptr, &rhs);
}

// With type 1 and two members, at most one of the pair may be nonzero, which is how the
// translators tie a binary to a slack.
int gencon_add_sos(GenconTranslate *t, int32_t type, int32_t n, const int32_t *members,
                   const double *weights) {
    const int beg = 0;
    return pending_sos_append(t->env, &t->pending.sos, 1, n, &type, &beg, members, weights);
}

// The result points into gc when it has a name, so it must not outlive that name.
const char *gencon_display_name(const GenConstr *gc) {
    return gc->name != nullptr ? gc->name : "[no name]";
}
