// Make and free routines of the nonlinear barrier's input, evaluation and
// iteration records.
#include "nonlinear/nlbar_records.h"

#include <algorithm>

#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// A zeroed array of len elements; an array of no length stays empty.
template <typename T>
int make_zeroed(Env *env, EnvArray<T> &array, int64_t len) {
    // An empty array counts as success, so a problem without rows or derivative entries passes
    // through the make routines without a special case.
    if (len <= 0) return 0;
    return array.reserve_zeroed(env, len);
}

// Makes a record of type T with env_new, lets fill allocate its arrays,
// and hands it out; on failure the record and what it holds go again.
template <typename T, typename Fill>
int make_record(Env *env, T **out, Fill fill) {
    // *out is nulled before any allocation and set again only after fill has succeeded, so the
    // caller never receives a half-built record.
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    T *record = env_new<T>(env);
    if (record == nullptr) return ERR_OUT_OF_MEMORY;
    const int rc = fill(*record);
    if (rc != 0) {
        // fill can stop at any of its arrays and undoes nothing itself, because the arrays made so
        // far belong to the record.
        env_delete(env, record);
        return rc;
    }
    *out = record;
    return 0;
}

template <typename T>
void free_record(Env *env, T **record) {
    if (record == nullptr) return;
    env_delete(env, *record);
}

}  // namespace

int nlbar_input_make(Env *env, int32_t n, int32_t m, int32_t num_defined, int32_t num_levels,
                     NLBarInput **out) {
    // The counts are tested before make_record runs, so a negative count returns with *out left as
    // the caller had it.
    if (n < 0 || m < 0 || num_defined < 0 || num_levels < 0) return ERR_INVALID_ARGUMENT;
    return make_record(env, out, [&](NLBarInput &in) {
        in.num_vars = n;
        in.num_rows = m;
        in.num_defined = num_defined;
        in.num_levels = num_levels;
        // A failing KSM_TRY leaves only the lambda; make_record then receives the code and does
        // the cleanup.
        KSM_TRY(make_zeroed(env, in.lb, n));
        KSM_TRY(make_zeroed(env, in.ub, n));
        KSM_TRY(make_zeroed(env, in.x0, n));
        KSM_TRY(make_zeroed(env, in.row_lb, m));
        KSM_TRY(make_zeroed(env, in.row_ub, m));
        // The extra entry closes the last level, so 3 levels take 4 starts. Without defined
        // variables no starts are made, whatever num_levels is. Widening before the + 1 keeps the
        // largest int32_t from overflowing.
        KSM_TRY(make_zeroed(env, in.level_start, num_defined > 0 ? int64_t(num_levels) + 1 : 0));
        KSM_TRY(make_zeroed(env, in.defined_var, num_defined));
        return make_zeroed(env, in.defining_row, num_defined);
    });
}

void nlbar_input_free(Env *env, NLBarInput **input) { free_record(env, input); }

int nlbar_eval_create(Env *env, int32_t columns, int32_t rows, int64_t jac_entries,
                      int64_t hess_entries, NLBarEval **out) {
    if (columns < 0 || rows < 0 || jac_entries < 0 || hess_entries < 0) return ERR_INVALID_ARGUMENT;
    return make_record(env, out, [&](NLBarEval &ev) {
        ev.num_cols = columns;
        ev.num_rows = rows;
        ev.jac_count = jac_entries;
        ev.hess_count = hess_entries;
        // Each scratch array must hold either a column vector or a row vector: 3 columns and 5
        // rows give 5 entries each.
        const int64_t space = std::max(columns, rows);
        KSM_TRY(make_zeroed(env, ev.work_x, space));
        KSM_TRY(make_zeroed(env, ev.work_a, space));
        KSM_TRY(make_zeroed(env, ev.work_b, space));
        KSM_TRY(make_zeroed(env, ev.grad, columns));
        KSM_TRY(make_zeroed(env, ev.c, rows));
        KSM_TRY(make_zeroed(env, ev.trial_c, rows));
        // Jacobian and Hessian values share this buffer, so it takes the larger count: 4 and 6
        // entries give 6. Writing one set overwrites the other.
        KSM_TRY(make_zeroed(env, ev.deriv_buf, std::max(jac_entries, hess_entries)));
        KSM_TRY(make_zeroed(env, ev.jac_row, jac_entries));
        KSM_TRY(make_zeroed(env, ev.jac_col, jac_entries));
        KSM_TRY(make_zeroed(env, ev.jac_val, jac_entries));
        KSM_TRY(make_zeroed(env, ev.hess_row, hess_entries));
        KSM_TRY(make_zeroed(env, ev.hess_col, hess_entries));
        return make_zeroed(env, ev.hess_val, hess_entries);
    });
}

void nlbar_eval_free(Env *env, NLBarEval **eval) { free_record(env, eval); }

int nlbar_iterate_create(Env *env, int32_t n, int32_t m, NLBarIterate **out) {
    if (n < 0 || m < 0) return ERR_INVALID_ARGUMENT;
    // The lengths are formed in 64 bits: n = m = 400 million gives R = 2.8 billion, more than an
    // int32_t holds.
    const int64_t N = n, M = m;
    // With N = 2 and M = 1, P is 5, D is 5 and R is 10.
    const int64_t P = N + 3 * M, D = M + 2 * N, R = 3 * N + 4 * M;
    return make_record(env, out, [&](NLBarIterate &it) {
        KSM_TRY(make_zeroed(env, it.jt_y, N));
        KSM_TRY(make_zeroed(env, it.primal, P));
        KSM_TRY(make_zeroed(env, it.trial_primal, P));
        KSM_TRY(make_zeroed(env, it.dual, D));
        KSM_TRY(make_zeroed(env, it.rhs, R));
        KSM_TRY(make_zeroed(env, it.primal_step, P));
        KSM_TRY(make_zeroed(env, it.dual_step, D));
        // Same lengths as the live primal and dual vectors, so a point can be copied whole; the
        // saved steps below follow the same rule.
        KSM_TRY(make_zeroed(env, it.best.primal, P));
        KSM_TRY(make_zeroed(env, it.best.dual, D));
        KSM_TRY(make_zeroed(env, it.resto.ref_point, N));
        KSM_TRY(make_zeroed(env, it.resto.ref_weight, N));
        KSM_TRY(make_zeroed(env, it.resto.prox_grad, N));
        NLBarNewtonWork &nw = it.newton;
        KSM_TRY(make_zeroed(env, nw.prod_tmp_a, N + M));
        KSM_TRY(make_zeroed(env, nw.prod_tmp_b, N + M));
        KSM_TRY(make_zeroed(env, nw.corr_primal, P));
        KSM_TRY(make_zeroed(env, nw.corr_dual, D));
        KSM_TRY(make_zeroed(env, nw.saved_primal_step, P));
        KSM_TRY(make_zeroed(env, nw.saved_dual_step, D));
        KSM_TRY(make_zeroed(env, nw.newton_residual, R));
        // The reduced system has one unknown per variable and one per row, so N = 2 and M = 1 give
        // 3 entries where the full residual has 10.
        KSM_TRY(make_zeroed(env, nw.kkt_rhs, N + M));
        KSM_TRY(make_zeroed(env, nw.kkt_sol, N + M));
        return make_zeroed(env, nw.kkt_residual, N + M);
    });
}

void nlbar_iterate_free(Env *env, NLBarIterate **iterate) { free_record(env, iterate); }
