// The fixing of one column of a complement-symmetric binary quadratic
// program (q_factor_record.h).
#include "presolve/quadratic/q_factor_record.h"

#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Coefficient sums within this of 0 count as 0.
constexpr double SYMMETRY_TOL = 1e-6;

// The structure that both the symmetry test and the fixing need: a
// quadratic objective, no constraints of any kind, every column binary or
// an integer within [0, 1].
bool binary_quadratic_structure(const Model *model) {
    const ModelData *d = model->data;
    if (model->env != nullptr && model->env->pv.KEST_PAR_QUBO == 0) return false;
    if (d->num_qnzs <= 0 || d->num_constrs > 0 || d->num_sos > 0 || d->num_qconstrs > 0 ||
        d->num_bilinear > 0 || d->num_gen_constrs > 0 || d->num_nlfunc > 0 ||
        d->num_cones > 0 || d->num_norm2_constrs > 0 || d->nl.obj_size > 0 ||
        model_has_nl_constraints(model))
        return false;
    if (d->num_vars <= 0 || d->lin.vtype == nullptr) return false;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const char t = d->lin.vtype[j];
        if (t == 'B') continue;
        if (t != 'I' || d->lin.lb[j] < 0.0 || d->lin.ub[j] > 1.0) return false;
    }
    return true;
}

// The pivot arrays: a column's entries over the occurring columns and a
// ratio per column.
int reserve_pivot_arrays(Env *env, int32_t occurring, int32_t n, EnvArray<int32_t> *col_vars,
                         EnvArray<double> *col_vals, EnvArray<double> *ratio) {
    KSM_TRY(col_vars->reserve(env, occurring));
    KSM_TRY(col_vals->reserve(env, occurring));
    return ratio->reserve(env, n);
}

// The position of presolved column q in the log's column map, or -1.
int32_t col_map_position(const ReductionLog *log, int32_t q) {
    if (log->col_map == nullptr) return -1;
    for (int32_t k = 0; k < log->num_cols; k++)
        if (log->col_map[k] == q) return k;
    return -1;
}

}  // namespace

int qubo_complement_symmetric(const Model *model, int *out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = 0;
    if (model == nullptr || model->data == nullptr || model->env == nullptr)
        return ERR_NULL_ARGUMENT;
    if (!binary_quadratic_structure(model)) return 0;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    // a[j]: the coefficient of x_j in f(1 - x) - f(x); s: its constant.
    EnvArray<double> a;
    KSM_TRY(a.reserve(model->env, n));
    double s = 0.0;
    for (int32_t j = 0; j < n; j++) {
        a[j] = -2.0 * d->lin.obj[j];
        s += d->lin.obj[j];
    }
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const double half = 0.5 * d->quad.q_val[k];
        a[d->quad.q_row[k]] -= half;
        a[d->quad.q_col[k]] -= half;
        s += half;
    }
    if (std::fabs(s) > SYMMETRY_TOL) return 0;
    for (int32_t j = 0; j < n; j++)
        if (std::fabs(a[j]) > SYMMETRY_TOL) return 0;
    *out = 1;
    return 0;
}

int q_factor_pick_col(Model *model, int32_t *column, WorkCounter *counter) {
    if (column == nullptr) return ERR_NULL_ARGUMENT;
    *column = -1;
    if (model == nullptr || model->data == nullptr || model->env == nullptr)
        return ERR_NULL_ARGUMENT;
    const BarrierHooks &b = model_hooks()->barrier;
    if (b.q_factor_triplets == nullptr || b.q_factor_column == nullptr ||
        b.free_work_and_factor == nullptr)
        return 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    if (n <= 0) return 0;

    // The quadratic terms as they are, then 2 c_j on the diagonal: on a
    // binary point c_j x_j = c_j x_j^2, a diagonal term of value 2 c_j.
    int64_t linear = 0;
    for (int32_t j = 0; j < n; j++)
        if (d->lin.obj[j] != 0.0) linear++;
    const int64_t count = int64_t(d->num_qnzs) + linear;
    EnvArray<int32_t> rows, cols;
    EnvArray<double> vals, diag;
    EnvArray<uint8_t> occurs;
    KSM_TRY(rows.reserve(env, count));
    KSM_TRY(cols.reserve(env, count));
    KSM_TRY(vals.reserve(env, count));
    KSM_TRY(diag.reserve_zeroed(env, n));
    KSM_TRY(occurs.reserve_zeroed(env, n));
    int64_t t = 0;
    for (int32_t k = 0; k < d->num_qnzs; k++, t++) {
        rows[t] = d->quad.q_row[k];
        cols[t] = d->quad.q_col[k];
        vals[t] = d->quad.q_val[k];
    }
    for (int32_t j = 0; j < n; j++) {
        if (d->lin.obj[j] == 0.0) continue;
        rows[t] = j;
        cols[t] = j;
        vals[t++] = 2.0 * d->lin.obj[j];
    }
    int32_t occurring = 0;
    for (int64_t k = 0; k < count; k++) {
        if (rows[k] == cols[k]) diag[rows[k]] += vals[k];
        for (int32_t j : {rows[k], cols[k]})
            if (j >= 0 && j < n && occurs[j] == 0) {
                occurs[j] = 1;
                occurring++;
            }
    }
    work_counter_charge(counter, 3.0 * double(count) + double(n));
    if (occurring == 0) return 0;

    FactorServiceWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
    KSM_TRY(b.q_factor_triplets(model, &work, &factor, 0, count, rows.data(), cols.data(),
                                vals.data(), counter));
    if (work == nullptr || factor == nullptr) {
        // Stopped on a limit: no choice.
        return b.free_work_and_factor(env, work, factor);
    }

    // The pivot of every position that kept one, by its column (the unit
    // diagonal comes first in the column's list); the columns that got
    // none keep their mark and have a dropped pivot.
    EnvArray<int32_t> col_vars;
    EnvArray<double> col_vals, ratio;
    const int rc = reserve_pivot_arrays(env, occurring, n, &col_vars, &col_vals, &ratio);
    if (rc != 0) {
        b.free_work_and_factor(env, work, factor);
        return rc;
    }
    for (int32_t p = 0; p < occurring; p++) {
        int32_t len = 0;
        double pivot = 0.0;
        b.q_factor_column(p, work, factor, &len, &pivot, col_vars.data(), col_vals.data());
        if (len <= 0 || pivot == 0.0) continue;
        const int32_t j = col_vars[0];
        if (j < 0 || j >= n || occurs[j] != 1) continue;
        occurs[j] = 2;
        const double ref = std::fabs(diag[j]);
        ratio[j] = ref > 0.0 ? std::fabs(pivot) / ref : std::fabs(pivot);
        work_counter_charge(counter, double(len));
    }
    b.free_work_and_factor(env, work, factor);

    // A dropped pivot first (the smallest index among them), else the
    // smallest pivot against its diagonal.
    int32_t best = -1;
    double best_ratio = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (occurs[j] == 1) {
            *column = j;
            return 0;
        }
        if (occurs[j] == 2 && (best < 0 || ratio[j] < best_ratio)) {
            best = j;
            best_ratio = ratio[j];
        }
    }
    *column = best;
    return 0;
}

int presolve_q_factor_record(Model *presolved, ReductionLog *log, WorkCounter *counter) {
    if (presolved == nullptr || presolved->data == nullptr || presolved->env == nullptr)
        return ERR_NULL_ARGUMENT;
    // Without a log crush could not complement the points it maps.
    if (log == nullptr) return 0;
    int symmetric = 0;
    KSM_TRY(qubo_complement_symmetric(presolved, &symmetric));
    if (symmetric == 0) return 0;
    ModelData *d = presolved->data;
    const int32_t n = d->num_vars;
    // The complement of a point stays a point only when every column can
    // take both values: a column held at 0 or 1 breaks the pairing of the
    // optima, and fixing another column could then cut off every optimum.
    for (int32_t j = 0; j < n; j++)
        if (d->lin.lb[j] != 0.0 || d->lin.ub[j] != 1.0) return 0;
    work_counter_charge(counter, double(n));

    int32_t k = -1;
    KSM_TRY(q_factor_pick_col(presolved, &k, counter));
    if (k < 0 || k >= n || col_map_position(log, k) < 0) return 0;
    KSM_TRY(reduction_log_push_q_factor(presolved->env, log, k, n));

    int32_t kept = 0;
    for (int32_t t = 0; t < d->num_qnzs; t++) {
        if (d->quad.q_row[t] == k || d->quad.q_col[t] == k) continue;
        d->quad.q_row[kept] = d->quad.q_row[t];
        d->quad.q_col[kept] = d->quad.q_col[t];
        d->quad.q_val[kept++] = d->quad.q_val[t];
    }
    work_counter_charge(counter, double(d->num_qnzs));
    d->num_qnzs = kept;
    d->lin.obj[k] = 0.0;
    d->lin.ub[k] = 0.0;
    d->bounded_objective.known = 0;
    return 0;
}
