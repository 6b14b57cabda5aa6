// The linked form of a loaded model's matrix, with the facts found on the
// way: the structure code and the step of an integral objective.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load_internal.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Matrix entries at or below this magnitude are not loaded.
constexpr double LOAD_ZERO = 1e-13;

bool near_integral(double v) { return std::fabs(v - std::floor(v + 0.5)) <= 1e-10; }

// The integral-objective gate: a MIP presolve of a user's model (not a
// sub-MIP) with dual reductions, at least two columns, no quadratic
// objective and no semi-continuous column.
bool integral_objective_gate(const PresolveLoadState *st) {
    const PresolveModel *pm = st->pm;
    const Env *env = st->env;
    return pm->qobj.diag == nullptr && pm->load.mip_presolve == 1 && env->context.sub_solve_level == 0 &&
           pm->settings.dual_reductions != 0 && st->n >= 2 && pm->semicont.count == 0;
}

// The step and the offset of an objective that takes only the values
// offset + k * step at integral points; nothing when a column with a cost
// may take a fractional value at an optimum.  counters holds, per row, 1
// when the row is integral except for exactly one continuous +-1 entry,
// num_cols when it is not integral, 0 when it has no continuous entry;
// null when no continuous column has a cost.
void find_integral_objective(PresolveLoadState *st, const uint32_t *counters,
                             const PresolveEntryCensus &census) {
    PresolveModel *pm = st->pm;
    const double inf = st->env->pv.KEST_PAR_INFBOUND;
    double offset = pm->obj_constant;
    // The list of cost magnitudes reuses the per-column scratch.
    double *list = pm->scratch.dim_f64;
    int32_t listed = 0;
    double largest = 0.0;
    double units = 0.0;
    for (int32_t j = 0; j < st->n; j++) {
        units += 7.0;
        const double c = pm->col_obj[j];
        if (std::fabs(c) < 1e-10) continue;
        const double l = pm->col_lb[j], u = pm->col_ub[j];
        if (u - l < 1e-10) {
            offset += l * c;
            continue;
        }
        const bool has_entries = pm->col_head[j] != nullptr;
        if (!has_entries && pm->col_flags[j] == 0) {
            offset += c * (c > 0 ? l : u);
            continue;
        }
        if (pm->col_type[j] == 'C') {
            if (counters == nullptr) {
                work_counter_charge(st->work, units);
                return;
            }
            bool in_integral_equality = false, all_rows_one = true;
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
                const uint32_t k = counters[e->row];
                if (k == 1 && pm->row_sense[e->row] == '=') in_integral_equality = true;
                if (k != 1) all_rows_one = false;
            }
            bool integral = in_integral_equality;
            if (!integral && pm->col_flags[j] == 0 && all_rows_one) {
                integral = (std::fabs(l) >= inf || near_integral(l)) &&
                           (std::fabs(u) >= inf || near_integral(u));
            }
            if (!integral) {
                work_counter_charge(st->work, units);
                return;
            }
        }
        list[listed++] = std::fabs(c);
        largest = std::max(largest, std::fabs(c));
    }
    work_counter_charge(st->work, units);
    if (listed == 0 || st->data->nl.obj_set != 0) return;
    const double step = dbl_vector_gcd(listed, list);
    if (!(step > largest * pm->settings.int_feas_tol)) return;
    pm->objective.granularity = step;
    pm->objective.granularity_offset = offset;
    if (std::fabs(step - 1.0) <= 1e-10 && listed == 4 && st->m > 500 && st->n > 500 &&
        census.plus_one + census.minus_one == st->kept && pm->load.structure_code == 0 &&
        pm->sos.count == 0 && pm->semicont.count == 0 && pm->qobj.diag == nullptr &&
        pm->qc.count == 0 && pm->gencon.count == 0)
        pm->load.structure_code = 11;
}

}  // namespace

int presolve_build_linked(PresolveLoadState *st) {
    PresolveModel *pm = st->pm;
    const ModelData *d = st->data;
    const int32_t n = st->n, m = st->m;
    int64_t *start = st->row_count;  // m + 2 entries, zero

    uint32_t *counters = nullptr;
    const bool gate = integral_objective_gate(st);
    if (gate) {
        bool costed_continuous = false;
        for (int32_t j = 0; j < n && !costed_continuous; j++)
            costed_continuous = pm->col_type[j] == 'C' && std::fabs(pm->col_obj[j]) > 1e-10;
        work_counter_charge(st->work, 2.0 * n);
        if (costed_continuous) {
            counters = pm->scratch.dim_list;
            for (int32_t i = 0; i < m; i++) {
                const double b = pm->row_rhs[i];
                counters[i] = std::fabs(b - std::floor(b + 1e-10)) <= 1e-10 ? 0u : uint32_t(n);
            }
            work_counter_charge(st->work, 2.0 * m);
        }
    }

    // Row starts from the kept entries of every row: counts at row + 2, so
    // that placing through row + 1 leaves start[i] .. start[i + 1] as row
    // i's nodes.
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = d->matrix.col_beg[j], end = beg + d->matrix.col_len[j];
        for (int64_t p = beg; p < end; p++)
            if (std::fabs(d->matrix.coef[p]) > LOAD_ZERO) start[d->matrix.row_ind[p] + 2]++;
        units += 3.0 * double(end - beg);
    }
    for (int32_t i = 2; i <= m + 1; i++) start[i] += start[i - 1];

    PresolveEntryCensus census{};
    PresolveNode *nodes = pm->nodes.pool;
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = d->matrix.col_beg[j], end = beg + d->matrix.col_len[j];
        const bool continuous = pm->col_type == nullptr || pm->col_type[j] == 'C';
        PresolveNode *tail = nullptr;
        int32_t len = 0;
        for (int64_t p = beg; p < end; p++) {
            if (std::fabs(d->matrix.coef[p]) <= LOAD_ZERO) continue;
            const int32_t r = d->matrix.row_ind[p];
            const double a = presolve_load_coef(st, r, d->matrix.coef[p]);
            PresolveNode *e = &nodes[start[r + 1]++];
            e->value = a;
            e->row = r;
            e->column = j;
            e->next_in_row = nullptr;
            e->next_in_col = nullptr;
            if (tail == nullptr) pm->col_head[j] = e;
            else tail->next_in_col = e;
            tail = e;
            len++;
            if (a == 1.0) census.plus_one++;
            else if (a == -1.0) census.minus_one++;
            else census.other++;
            if (counters != nullptr) {
                const bool integral = near_integral(a);
                const bool unit = std::fabs(std::fabs(a) - 1.0) <= 1e-10;
                if (!integral || (continuous && !unit)) counters[r] = uint32_t(n);
                else if (continuous && counters[r] < uint32_t(n)) counters[r]++;
            }
        }
        census.longest_col = std::max(census.longest_col, len);
        units += 6.0 * double(end - beg);
    }
    st->kept = start[m];
    for (int32_t i = 0; i < m; i++) {
        const int64_t beg = start[i], end = start[i + 1];
        pm->row_head[i] = beg < end ? &nodes[beg] : nullptr;
        for (int64_t k = beg; k + 1 < end; k++) nodes[k].next_in_row = &nodes[k + 1];
        units += double(end - beg) + 3.0;
    }
    // The counters become the row lengths.
    for (int32_t i = 0; i < m; i++) start[i] = start[i + 1] - start[i];
    work_counter_charge(st->work, units);

    presolve_set_structure_code(pm, census);
    if (gate) find_integral_objective(st, counters, census);
    return 0;
}
