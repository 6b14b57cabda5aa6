// Columns proved to sit at a bound in some optimum, rewritten as binaries.
#include "presolve/mip/bound_to_binary.h"

#include <cmath>

#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PATTERN_TOL = 1e-10;
constexpr double BOUND_LIMIT = 1e6;
constexpr double RANGE_MIN = 1e-6;

bool near(double a, double b) { return std::fabs(a - b) <= PATTERN_TOL; }

bool is_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B';
}

// Every other live entry of row r is a binary column with coefficient
// magnitude g.
bool binary_condition(const PresolveModel *pm, int32_t r, int32_t j, double g, double *units) {
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || e->column == j) continue;
        *units += 4.0;
        if (!is_binary(pm, e->column) || !near(std::fabs(e->value), g)) return false;
    }
    return true;
}

// Pattern A: the largest activity is g above the right-hand side and the
// smallest (n - 1) g below it, neither with an infinite contribution.
bool pattern_a(const PresolveModel *pm, int32_t r, double g) {
    const double n = double(pm->row_len[r]);
    return pm->row_max_inf[r] == 0 && pm->row_min_inf[r] == 0 && near(pm->row_max_gap[r], g) &&
           near(pm->row_min_gap[r], -(n - 1.0) * g);
}

// Pattern B, the mirror image: smallest g below, largest (n - 1) g above.
bool pattern_b(const PresolveModel *pm, int32_t r, double g) {
    const double n = double(pm->row_len[r]);
    return pm->row_max_inf[r] == 0 && pm->row_min_inf[r] == 0 && near(pm->row_min_gap[r], -g) &&
           near(pm->row_max_gap[r], (n - 1.0) * g);
}

struct Directions {
    bool up;
    bool down;
};

// Whether column j qualifies; rows it relies on are marked (row_mark) and
// listed.
bool qualifies(PresolveModel *pm, int32_t j, EnvArray<int32_t> &row_mark,
               EnvArray<int32_t> &marked, int32_t *n_marked, double *units) {
    const double range = pm->col_ub[j] - pm->col_lb[j];
    Directions d{true, true};
    const double c = pm->col_obj[j];
    if (c < 0.0) d.down = false;
    if (c > 0.0) d.up = false;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        if (!d.up && !d.down) return false;
        *units += 6.0;
        const double f = e->value;
        const double g = std::fabs(f * range);
        if (g < PATTERN_TOL || (g > BOUND_LIMIT && range > 1.0)) return false;
        const int32_t r = e->row;
        const bool eq = pm->row_sense[r] == '=';
        if (!eq && !(f > 0.0 && d.up) && !(f < 0.0 && d.down)) continue;
        bool a = false, b = false;
        if (row_mark[r] == 0) {
            a = pattern_a(pm, r, g);
            b = eq && pattern_b(pm, r, g);
            if (a || b) {
                if (binary_condition(pm, r, j, g, units)) {
                    row_mark[r] = 1;
                    marked[(*n_marked)++] = r;
                } else {
                    a = b = false;
                }
            }
        }
        if (!eq) {
            if (!a) (f > 0.0 ? d.up : d.down) = false;
        } else if (a && b) {
        } else if (a) {
            (f > 0.0 ? d.down : d.up) = false;
        } else if (b) {
            (f > 0.0 ? d.up : d.down) = false;
        } else {
            d.up = d.down = false;
        }
    }
    return d.up || d.down;
}

}  // namespace

int presolve_dual_to_binary(PresolveModel *pm, Env *env, WorkCounter *counter) {
    if (pm->load.num_binary >= pm->num_cols) return 0;
    int32_t n = 0;
    int32_t *cols = nullptr;
    presolve_take_pending_cols(pm->worklist, pm, &n, &cols);
    EnvArray<int32_t> row_mark, marked, selected;
    KSM_TRY(row_mark.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(marked.reserve(env, pm->num_rows));
    KSM_TRY(selected.reserve(env, n));
    int32_t n_marked = 0, n_selected = 0;
    double units = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        units += 8.0;
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] <= 0) continue;
        // Members of an SOS (and columns of any other structure) are not
        // rewritten here: the shift keeps the linear rows and the
        // objective only.
        if (pm->col_flags[j] != 0 || is_binary(pm, j)) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (lb < -BOUND_LIMIT || ub > BOUND_LIMIT || !(ub - lb > RANGE_MIN)) continue;
        if (qualifies(pm, j, row_mark, marked, &n_marked, &units)) selected[n_selected++] = j;
    }
    for (int32_t k = 0; k < n_marked; k++) row_mark[marked[k]] = 0;
    units += 2.0 * double(n_marked);
    work_counter_charge(counter, units);
    const int mode = env->pv.KEST_PAR_PREDUALCONVTOBIN;
    const bool skip = mode == 1    ? false
                      : mode == -1 ? 5 * int64_t(pm->load.num_integer) < int64_t(n_selected)
                                   : true;
    for (int32_t k = 0; k < n_selected; k++) {
        const int32_t j = selected[k];
        if (skip && std::fabs(pm->col_ub[j] - 1.0 - pm->col_lb[j]) <= PATTERN_TOL) continue;
        const bool was_integer = pm->col_type != nullptr && pm->col_type[j] != 'C';
        KSM_TRY(presolve_shift_or_complement_col(env, pm, j, 0, counter));
        // The counts of the column types follow the new binary.
        pm->load.num_binary++;
        if (!was_integer) pm->load.num_integer++;
    }
    return 0;
}
