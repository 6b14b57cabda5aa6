// Loading an LP's column-wise matrix into the array form of the presolve
// working model, and the structure the matrix shows on the way: +-1
// matrices of mostly equality rows, networks (with the hand-over of large
// ones to the network simplex and of very wide LPs to sifting), set
// covering and set packing.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load_internal.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Matrix entries at or below this magnitude are not loaded.
constexpr double LOAD_ZERO = 1e-13;
// Tolerance of the right-hand sides and bounds of the covering and packing
// tests.
constexpr double STRUCT_TOL = 1e-10;
// Columns above which a pure network goes to the network simplex.
constexpr int32_t NETWORK_SIMPLEX_MIN_COLS = 500000;

int count_equalities(const PresolveModel *pm) {
    int32_t equalities = 0;
    for (int32_t i = 0; i < pm->num_rows; i++)
        if (pm->row_sense[i] == '=') equalities++;
    work_counter_charge(pm->work, double(pm->num_rows));
    return equalities;
}

// The network branch: code 4, with the unbalanced-network test and the
// special methods of large networks and very wide LPs.
void network_structure(Model *model, const ModelData *data, PresolveModel *pm,
                       PresolveLoadOutcome *outcome) {
    const Env *env = model->env;
    const ParamValues &pv = env->pv;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    pm->load.structure_code = 4;
    const bool network_simplex_wanted =
        pv.NetworkAlg == 1 ||
        (pv.NetworkAlg == -1 && pv.Method == 0 &&
         (pv.LPWarmStart < 2 ||
          model_hooks()->simplex.lp_warmstart_mode(model->env, model) == 0));
    if (n > NETWORK_SIMPLEX_MIN_COLS && data == model->data && network_simplex_wanted) {
        // The test's answers: 2 the supplies do not balance, 0 and 1 a
        // network the network simplex takes, others not such a network.
        const int verdict = model_hooks()->simplex.network_model_test(model);
        if (verdict == 2) {
            outcome->status = 3;
            return;
        }
        if (verdict == 0 || verdict == 1) {
            outcome->special_method = 8;
            return;
        }
    }
    const double rows = double(m);
    if (pv.Method == 1 && (pv.Sifting == -1 || pv.Sifting > 0) &&
        double(n) > std::max(60000.0, 150.0 * rows) &&
        double(n) > 40.0 * rows * std::pow(rows, 0.2))
        outcome->special_method = 4;
}

// The covering (5) or packing (6) candidate of a matrix of -1 (+1)
// entries, 0 when the rows do not fit.
int32_t cover_pack_candidate(const PresolveModel *pm, const PresolveEntryCensus &c, int method) {
    const int32_t m = pm->num_rows;
    double units = 0.0;
    int32_t candidate = 0;
    if (c.minus_one > 0 || c.other > 0 || method == 2) {
        if (c.plus_one == 0 && c.other == 0) {
            candidate = 5;
            for (int32_t i = 0; i < m && candidate != 0; i++) {
                units += 2.0;
                if (pm->row_sense[i] == '=' || std::fabs(pm->row_rhs[i] + 1.0) > STRUCT_TOL)
                    candidate = 0;
            }
        }
    } else {
        candidate = 6;
        for (int32_t i = 0; i < m && candidate != 0; i++) {
            units += 1.0;
            if (std::fabs(pm->row_rhs[i] - 1.0) > STRUCT_TOL) candidate = 0;
        }
    }
    work_counter_charge(pm->work, units);
    return candidate;
}

// Set covering and set packing: every column a 0-1 column; the upper
// bounds the rows imply are removed.  A fixed column keeps its bounds in
// both kinds: freeing a column fixed at 0 would let it cover rows.
void cover_pack_structure(Env *env, PresolveModel *pm, const PresolveEntryCensus &c) {
    const ParamValues &pv = env->pv;
    if (pv.KEST_PAR_INTBASIS >= 1 || pm->pwl.num_cols > 0 || pm->qobj.diag != nullptr ||
        pm->load.dual_postsolve_lost != 0)
        return;
    const int32_t candidate = cover_pack_candidate(pm, c, pv.Method);
    if (candidate == 0) return;
    const double inf = pv.KEST_PAR_INFBOUND;
    const int32_t n = pm->num_cols;
    bool bounded = false;
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        units += 2.0;
        const double l = pm->col_lb[j], u = pm->col_ub[j];
        if (u - l < STRUCT_TOL) {
            if (std::fabs(l) > STRUCT_TOL && std::fabs(l - 1.0) > STRUCT_TOL) {
                work_counter_charge(pm->work, units);
                return;
            }
            continue;
        }
        if (std::fabs(l) > STRUCT_TOL || u < 0.9999999999) {
            work_counter_charge(pm->work, units);
            return;
        }
        if (u < inf) bounded = true;
    }
    work_counter_charge(pm->work, units);
    if (!bounded) return;
    int32_t removed = 0;
    for (int32_t j = 0; j < n; j++) {
        const double l = pm->col_lb[j], u = pm->col_ub[j];
        if (u - l < STRUCT_TOL || u >= inf) continue;
        const bool implied = candidate == 6 ? pm->arr.col_len[j] > 0 : pm->col_obj[j] > 0.001;
        if (!implied) continue;
        pm->col_ub[j] = inf;
        removed++;
    }
    work_counter_charge(pm->work, 2.0 * n);
    if (removed > 0) pm->load.structure_code = candidate;
}

void detect_structure(Model *model, const ModelData *data, PresolveModel *pm,
                      const PresolveEntryCensus &c, PresolveLoadOutcome *outcome) {
    presolve_set_structure_code(pm, c);
    const bool plus_minus_one =
        c.longest_col > 4 && c.plus_one > 0 && c.minus_one > 0 && c.other == 0;
    const bool network_pattern = c.longest_col <= 2 && c.other == 0 && c.plus_one == c.minus_one;
    if (pm->load.structure_code == 4) network_structure(model, data, pm, outcome);
    else if (!plus_minus_one && !network_pattern) cover_pack_structure(model->env, pm, c);
    // A structure recorded by an earlier solve (code 10) needs a record of
    // that solve on the model, which this build does not keep.
}

}  // namespace

void presolve_set_structure_code(PresolveModel *pm, const PresolveEntryCensus &c) {
    const int32_t m = pm->num_rows;
    pm->load.structure_code = 0;
    if (c.longest_col > 4 && c.plus_one > 0 && c.minus_one > 0 && c.other == 0) {
        if (m < 2 * int64_t(count_equalities(pm))) pm->load.structure_code = 1;
    } else if (c.longest_col <= 2 && c.other == 0 && c.plus_one == c.minus_one) {
        int32_t i = 0;
        while (i < m && pm->row_sense[i] == '=') i++;
        work_counter_charge(pm->work, double(i) + 1.0);
        if (i == m) pm->load.structure_code = 4;
    }
}

int presolve_load_matrix_arrays(Model *model, const ModelData *data, PresolveModel *pm,
                                int64_t num_entries, const int64_t *col_beg,
                                const int32_t *col_len, const int32_t *row_ind,
                                const double *coef, int64_t *row_start,
                                PresolveLoadOutcome *outcome) {
    Env *env = model->env;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    *outcome = PresolveLoadOutcome{};
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) total += std::max(col_len[j], 0);
    const int64_t rows = std::max(pm->row_capacity, m), cols = std::max(pm->col_capacity, n);
    const int64_t room = std::max<int64_t>(total, 1);
    KSM_TRY(env_array_resize(env, pm->arr.row_start, rows + 1));
    KSM_TRY(env_array_resize(env, pm->arr.col_start, cols + 1));
    KSM_TRY(env_array_resize(env, pm->arr.row_len, std::max<int64_t>(rows, 1)));
    KSM_TRY(env_array_resize(env, pm->arr.col_len, std::max<int64_t>(cols, 1)));
    KSM_TRY(env_array_resize(env, pm->arr.row_col, room));
    KSM_TRY(env_array_resize(env, pm->arr.row_val, room));
    KSM_TRY(env_array_resize(env, pm->arr.col_row, room));
    KSM_TRY(env_array_resize(env, pm->arr.col_val, room));

    // The column-wise copy, '>' rows negated as the working model holds
    // them.
    const double gt_sign = data->rows_negated != 0 ? 1.0 : -1.0;
    const bool contiguous = n == 0 || col_beg[n - 1] + col_len[n - 1] == num_entries;
    int64_t at = 0;
    PresolveEntryCensus counts{};
    for (int32_t j = 0; j < n; j++) {
        pm->arr.col_start[j] = at;
        const int32_t len = std::max(col_len[j], 0);
        for (int64_t p = col_beg[j]; p < col_beg[j] + len; p++) {
            const int32_t r = row_ind[p];
            pm->arr.col_row[at] = r;
            pm->arr.col_val[at++] = data->lin.sense[r] == '>' ? gt_sign * coef[p] : coef[p];
        }
        pm->arr.col_len[j] = len;
        counts.longest_col = std::max(counts.longest_col, len);
    }
    work_counter_charge(pm->work, contiguous ? double(total) + 0.5 * n : 4.0 * double(total) + 3.5 * n);

    // Row starts from the entries kept.
    for (int32_t i = 0; i <= m; i++) row_start[i] = 0;
    for (int64_t p = 0; p < total; p++)
        if (std::fabs(pm->arr.col_val[p]) > LOAD_ZERO) row_start[pm->arr.col_row[p] + 1]++;
    for (int32_t i = 0; i < m; i++) row_start[i + 1] += row_start[i];
    for (int32_t i = 0; i <= m; i++) pm->arr.row_start[i] = row_start[i];
    for (int32_t i = 0; i < m; i++) pm->arr.row_len[i] = 0;
    work_counter_charge(pm->work, 3.0 * double(total) + 4.0 * m);

    // The rows in column order; the dropped entries leave the columns.
    int64_t kept = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = pm->arr.col_start[j], end = beg + pm->arr.col_len[j];
        pm->arr.col_start[j] = kept;
        for (int64_t p = beg; p < end; p++) {
            const double a = pm->arr.col_val[p];
            if (std::fabs(a) <= LOAD_ZERO) continue;
            const int32_t r = pm->arr.col_row[p];
            const int64_t q = pm->arr.row_start[r] + pm->arr.row_len[r]++;
            pm->arr.row_col[q] = j;
            pm->arr.row_val[q] = a;
            pm->arr.col_row[kept] = r;
            pm->arr.col_val[kept++] = a;
            if (a == 1.0) counts.plus_one++;
            else if (a == -1.0) counts.minus_one++;
            else counts.other++;
        }
        pm->arr.col_len[j] = int32_t(kept - pm->arr.col_start[j]);
        work_counter_charge(pm->work, 6.0 * double(end - beg) + 2.0);
    }
    pm->arr.col_start[n] = kept;
    work_counter_charge(pm->work, 2.0 * m);
    pm->arr.capacity = kept;

    detect_structure(model, data, pm, counts, outcome);
    return 0;
}
