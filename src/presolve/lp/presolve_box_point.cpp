// The box-point pass of the LP presolve loop (presolve_lp_loop.h): the
// point where every column sits at the bound its cost prefers.  When that
// point satisfies every row it is optimal and every column is fixed there;
// when it satisfies the equality rows, the columns of those rows can be
// fixed as long as no inequality row that stays needs them elsewhere.
#include <cmath>

#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double BOX_TOL = 1e-10;
constexpr double ACTIVITY_INF = 1e30;

bool col_live(const PresolveModel *pm, int32_t j) { return pm->col_len[j] >= 0; }
bool row_live(const PresolveModel *pm, int32_t i) { return pm->row_len[i] >= 0; }

// The point value of column j: false when the column has no determined
// cost-preferred value (an infinite preferred bound, or no cost with 0
// strictly inside its bounds).
bool point_value(const PresolveModel *pm, int32_t j, double inf, double *x) {
    const double c = pm->col_obj[j], lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (c < 0.0) {
        *x = ub;
        return ub < inf;
    }
    if (c > 0.0) {
        *x = lb;
        return lb > -inf;
    }
    if (lb > 0.0) {
        *x = lb;
    } else if (ub < 0.0) {
        *x = ub;
    } else if (lb == 0.0 || ub == 0.0) {
        *x = 0.0;
    } else {
        return false;
    }
    return true;
}

// The activity of row i at the point: a column value at or beyond 1e30
// makes it +-1e100 by the sign of its coefficient.
double row_activity(const PresolveModel *pm, int32_t i, const double *x, WorkCounter *counter) {
    double sum = 0.0;
    const int64_t begin = pm->arr.row_start[i], end = begin + pm->arr.row_len[i];
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = pm->arr.row_col[k];
        if (j < 0 || !col_live(pm, j)) continue;
        const double a = pm->arr.row_val[k], v = x[j];
        if (v >= ACTIVITY_INF || v <= -ACTIVITY_INF) return (a > 0.0) == (v > 0.0) ? 1e100 : -1e100;
        sum += a * v;
    }
    work_counter_charge(counter, double(end - begin));
    return sum;
}

// Whether inequality row i stays needed once the collected columns are
// fixed at their point values and the others range over their bounds, and
// whether a collected column of it then sits off the bound that gives the
// row its least activity.
void check_kept_row(const PresolveModel *pm, int32_t i, const double *x, const uint8_t *collected,
                    double inf, bool *blocks) {
    int64_t infinite = 0;
    double max_activity = 0.0;
    bool off_least = false;
    const int64_t begin = pm->arr.row_start[i], end = begin + pm->arr.row_len[i];
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = pm->arr.row_col[k];
        if (j < 0 || !col_live(pm, j)) continue;
        const double a = pm->arr.row_val[k];
        if (collected[j]) {
            max_activity += a * x[j];
            const double least = a > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
            if (x[j] != least) off_least = true;
            continue;
        }
        const double bound = a > 0.0 ? pm->col_ub[j] : pm->col_lb[j];
        if (bound >= inf || bound <= -inf)
            infinite++;
        else
            max_activity += a * bound;
    }
    const bool redundant = infinite == 0 && max_activity - pm->row_rhs[i] <= BOX_TOL;
    if (!redundant && off_least) *blocks = true;
}

}  // namespace

int presolve_lp_box_point(PresolveModel *pm, Env *env, const PresolvePassTable *table,
                          WorkCounter *counter) {
    if (table->services.fix_col == nullptr || pm->arr.row_start == nullptr) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    EnvArray<double> point;
    EnvArray<uint8_t> collected;
    KSM_TRY(point.reserve(env, n > 0 ? n : 1));
    KSM_TRY(collected.reserve_zeroed(env, n > 0 ? n : 1));
    double *x = point.data();
    uint8_t *in_eq = collected.data();

    // The point; a column in any other structure (flags) ends the pass.
    for (int32_t j = 0; j < n; j++) {
        x[j] = 0.0;
        if (!col_live(pm, j)) continue;
        if (pm->col_flags[j] != 0 || !point_value(pm, j, inf, &x[j])) return 0;
    }
    work_counter_charge(counter, double(n));

    // Every equality row must hold at the point.
    bool any_collected = false;
    for (int32_t i = 0; i < m; i++) {
        if (!row_live(pm, i) || pm->row_sense[i] != '=') continue;
        const double act = row_activity(pm, i, x, counter);
        if (!(std::fabs(act) < inf) || std::fabs(act - pm->row_rhs[i]) > BOX_TOL) return 0;
        const int64_t begin = pm->arr.row_start[i], end = begin + pm->arr.row_len[i];
        for (int64_t k = begin; k < end; k++) {
            const int32_t j = pm->arr.row_col[k];
            if (j >= 0 && col_live(pm, j)) {
                in_eq[j] = 1;
                any_collected = true;
            }
        }
    }

    // The inequality rows at the full point, and whether fixing only the
    // collected columns would block one of them.
    bool all_hold = true, blocks = false;
    for (int32_t i = 0; i < m; i++) {
        if (!row_live(pm, i) || pm->row_sense[i] == '=') continue;
        const double act = row_activity(pm, i, x, counter);
        if (!(std::fabs(act) < inf) || act > pm->row_rhs[i] + BOX_TOL) all_hold = false;
        if (any_collected) check_kept_row(pm, i, x, in_eq, inf, &blocks);
    }
    if (!all_hold && (blocks || !any_collected)) return 0;

    for (int32_t j = 0; j < n; j++) {
        if (!col_live(pm, j) || (!all_hold && !in_eq[j])) continue;
        KSM_TRY(table->services.fix_col(env, pm, j, x[j], inf, 1));
    }
    const PresolvePassCall tiny = presolve_pass_call(env, pm, PRESOLVE_LOOP_LP);
    KSM_TRY(presolve_pass_run_code(table, PRESOLVE_PASS_TINY_ENTRIES, &tiny));
    return 0;
}
