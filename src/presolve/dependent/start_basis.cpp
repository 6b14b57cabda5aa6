// Start basis selection from a list of candidate variables.
//
// The working matrix has every row of the LP on its row side and the
// candidates, in list order, on its column side: a structural candidate
// brings its column's entries, a slack candidate one entry 1 in its row.
// The sparse elimination pivots singletons first (every slack is one), then
// by Markowitz count with the simplex's Markowitz tolerance as threshold;
// lines whose entries are all below the pivot tolerance are dropped, on
// either side.  Candidates pivoted become basic, in candidate order, and
// every row left without a pivot gets its slack.
//
// Two ways finish a large remainder: a large sparse one (or any one when
// the caller asks for it) goes, right after the first singleton phase, to
// the ordering-based factorization of elim_remainder.h; a dense one, when
// the elimination gives up on density, to the dense completion of
// start_basis_dense.h.
#include "presolve/dependent/start_basis.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "presolve/dependent/elim_remainder.h"
#include "presolve/dependent/sparse_elimination.h"
#include "presolve/dependent/start_basis_dense.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// The checks run at the top of every iteration whose count is a multiple
// of this (the first included).
constexpr int32_t CHECK_EVERY = 30;
// The running average of n_r * n_c over the Markowitz pivots starts here,
// and beyond COSTLY_PIVOTS the Markowitz tolerance goes up to RAISED_TOL.
constexpr double PIVOT_AVERAGE_START = 20.0;
constexpr double PIVOT_AVERAGE_KEEP = 0.98;
constexpr double COSTLY_PIVOTS = 100000.0;
constexpr double RAISED_TOL = 0.5;
// The automatic hand-over to the ordering-based factorization: more than
// this many lines on both sides ...
constexpr int32_t HAND_OVER_LINES = 999;
// ... and at most this share of the remainder's cells filled.
constexpr double HAND_OVER_DENSITY = 0.2;
// The elimination's threshold must stay below 1.
constexpr double MAX_THRESHOLD = 0.999;

struct Selection {
    CrossoverBasisInput *in;
    Env *env;
    WorkCounter *counter;
    int32_t *int_scratch;
    double pivot_average;
    // The ordering-based factorization took the remainder over.
    bool handed_over;
};

int check_hook(void *context, ElimWork *, int *stop) {
    Selection *sel = static_cast<Selection *>(context);
    KSM_TRY(start_basis_checks(sel->in, sel->env, sel->counter));
    if (*sel->in->status != KSM_LOADED) *stop = 1;
    return 0;
}

void after_pivot_hook(void *context, ElimWork *work, int32_t n_r, int32_t n_c, ElimSettings *settings) {
    Selection *sel = static_cast<Selection *>(context);
    CrossoverBasisInput *in = sel->in;
    *in->chosen = work->pivots;
    sel->pivot_average = PIVOT_AVERAGE_KEEP * sel->pivot_average +
                         (1.0 - PIVOT_AVERAGE_KEEP) * static_cast<double>(n_r) * static_cast<double>(n_c);
    if (sel->pivot_average > COSTLY_PIVOTS && *in->markowitz_tol < RAISED_TOL) {
        *in->markowitz_tol = RAISED_TOL;
        settings->pivot_threshold = RAISED_TOL;
    }
}

// The remainder's pivot pairs, in working-matrix indices, become pivoted
// lines.
void mark_remainder_pivots(ElimWork *work, const ElimRemainder *rem, int32_t pivots,
                           const int32_t *pivot_short, const int32_t *pivot_long) {
    for (int32_t t = 0; t < pivots; t++) {
        const int32_t s_line = rem->short_index[pivot_short[t]];
        const int32_t l_line = rem->long_index[pivot_long[t]];
        const int32_t col = rem->short_is_cols ? s_line : l_line;
        const int32_t row = rem->short_is_cols ? l_line : s_line;
        work->col_count[col] = -1;
        work->row_count[row] = -1;
    }
}

// The ordering-based factorization of what the first singleton phase left.
int hand_over(Selection *sel, ElimWork *work) {
    CrossoverBasisInput *in = sel->in;
    *in->chosen = work->pivots;
    ElimRemainder rem{};
    EnvArray<int32_t> pivot_short, pivot_long;
    int32_t pivots = 0;
    int rc = 0;
    KSM_TRY_GOTO(elim_order_remainder(in->pivot_tol, sel->env, work, sel->int_scratch, &rem, sel->counter));
    if (rem.n_short > 0 && rem.n_long > 0) {
        KSM_TRY_GOTO(start_basis_checks(in, sel->env, sel->counter));
        if (*in->status != KSM_LOADED) goto cleanup;
        KSM_TRY_GOTO(pivot_short.reserve(sel->env, rem.n_short));
        KSM_TRY_GOTO(pivot_long.reserve(sel->env, rem.n_short));
        KSM_TRY_GOTO(elim_factor_remainder(in, sel->env, &rem, sel->int_scratch, &pivots, pivot_short.data(),
                                           pivot_long.data(), sel->counter));
        if (*in->status == KSM_LOADED) mark_remainder_pivots(work, &rem, pivots, pivot_short.data(), pivot_long.data());
    }
cleanup:
    elim_remainder_free(sel->env, &rem);
    return rc;
}

// After the first singleton phase: the remainder goes to the ordering-based
// factorization with mode 1 or 2, or with mode -1 when it is large and
// sparse; otherwise the mode becomes 0 and the Markowitz search goes on.
int first_remainder_hook(void *context, ElimWork *work, int *stop) {
    Selection *sel = static_cast<Selection *>(context);
    CrossoverBasisInput *in = sel->in;
    const int64_t R = static_cast<int64_t>(work->nrows) - work->pivots - work->empty_rows;
    const int64_t C = static_cast<int64_t>(work->ncols) - work->pivots - work->empty_cols;
    const int64_t least = R < C ? R : C;
    const bool large_sparse = least > HAND_OVER_LINES &&
                              static_cast<double>(work->remaining) <=
                                  HAND_OVER_DENSITY * static_cast<double>(R) * static_cast<double>(C);
    if (!(in->mode == 1 || in->mode == 2 || (in->mode == -1 && large_sparse))) {
        in->mode = 0;
        return 0;
    }
    sel->handed_over = true;
    *stop = 1;
    return hand_over(sel, work);
}

}  // namespace

int start_basis_checks(CrossoverBasisInput *in, Env *env, WorkCounter *counter) {
    if (env->callbacks.active_callback != nullptr && env->callbacks.captured_callback == nullptr &&
        !callback_is_set(env)) {
        const int rc = invoke_user_callback(env, nullptr, CB_WHERE_SIMPLEX, nullptr, counter);
        if (rc != 0) return rc;
    }
    const int limit = check_limits(env, counter);
    if (limit != 0) {
        *in->status = limit;
        return 0;
    }
    if (counter != nullptr && counter->work > env_vtime_limit(env)) {
        *in->status = KSM_TIME_LIMIT;
        return 0;
    }
    if (in->log_progress != nullptr) in->log_progress(in, counter);
    return 0;
}

int presolve_select_start_basis(CrossoverBasisInput *in, Env *env, WorkCounter *counter) {
    if (in == nullptr || env == nullptr || in->status == nullptr || in->chosen == nullptr ||
        in->markowitz_tol == nullptr || in->install_basis == nullptr)
        return ERR_NULL_ARGUMENT;
    const int32_t m = in->num_constrs;
    const int32_t n = in->num_vars;
    if (m < 0 || n < 0 || in->num_candidates > static_cast<uint32_t>(INT32_MAX) ||
        !(in->pivot_tol >= 0.0))
        return ERR_INVALID_ARGUMENT;
    const int32_t ncand = static_cast<int32_t>(in->num_candidates);
    if (ncand > 0 && in->candidates == nullptr) return ERR_NULL_ARGUMENT;

    // The candidates' entries.
    int64_t entries = 0;
    bool structurals = false;
    for (int32_t k = 0; k < ncand; k++) {
        const int32_t v = in->candidates[k];
        if (v < 0 || v >= static_cast<int64_t>(n) + m) return ERR_INDEX_OUT_OF_RANGE;
        if (v < n) {
            structurals = true;
            if (in->col_cnt[v] < 0) return ERR_INVALID_ARGUMENT;
            entries += in->col_cnt[v];
        } else {
            entries++;
        }
    }
    if (structurals && (in->col_beg == nullptr || in->col_cnt == nullptr || in->col_ind == nullptr ||
                        in->col_val == nullptr))
        return ERR_NULL_ARGUMENT;
    work_counter_charge(counter, 3.0 * static_cast<double>(entries));

    Selection sel{in, env, counter, in->int_scratch, PIVOT_AVERAGE_START, false};
    EnvArray<int32_t> own_scratch;
    ElimWork work;
    int end = ELIM_END_DONE;
    int rc = 0;
    KSM_TRY_GOTO(elim_work_init(env, &work, m, ncand, entries, ELIM_CARRY_NONE, nullptr, nullptr));
    for (int32_t k = 0; k < ncand; k++) {
        const int32_t v = in->candidates[k];
        if (v >= n) {
            KSM_TRY_GOTO(elim_add_entry(&work, v - n, k, 1.0));
            continue;
        }
        const int64_t beg = in->col_beg[v];
        for (int64_t p = beg; p < beg + in->col_cnt[v]; p++)
            KSM_TRY_GOTO(elim_add_entry(&work, in->col_ind[p], k, in->col_val[p]));
    }
    KSM_TRY_GOTO(elim_work_start(&work));
    if (sel.int_scratch == nullptr && (in->mode != 0)) {
        KSM_TRY_GOTO(own_scratch.reserve_zeroed(env, (m > ncand ? m : ncand) + static_cast<int64_t>(1)));
        sel.int_scratch = own_scratch.data();
    }

    {
        ElimSettings settings{};
        double u = *in->markowitz_tol;
        if (!(u >= 0.0)) u = 0.0;
        if (u > MAX_THRESHOLD) u = MAX_THRESHOLD;
        settings.pivot_threshold = u;
        settings.small_tol = in->pivot_tol;
        settings.drop_tol = env->pv.KEST_PAR_ZERO;
        settings.drop_rows = 1;
        settings.drop_cols = 1;
        settings.keep_marker = 0.0;
        settings.fill_limit = INT64_MAX;
        settings.node_limit = INT64_MAX;
        settings.density_rule = ELIM_DENSITY_PLAIN;
        settings.set_aside_dense_cols = 0;
        settings.timer = nullptr;
        ElimHooks hooks{};
        hooks.context = &sel;
        hooks.check_every = CHECK_EVERY;
        hooks.check = check_hook;
        hooks.first_remainder = first_remainder_hook;
        hooks.after_pivot = after_pivot_hook;
        KSM_TRY_GOTO(elim_run(&work, &settings, &hooks, counter, &end));
    }
    if (*in->status != KSM_LOADED) goto cleanup;
    if (!sel.handed_over) in->mode = 0;
    if (end == ELIM_END_DENSE) {
        KSM_TRY_GOTO(start_basis_dense_completion(in, env, &work, in->pivot_tol, START_BASIS_DENSE_AUTO, counter));
        if (*in->status != KSM_LOADED) goto cleanup;
    }
    KSM_TRY_GOTO(in->install_basis(in, work.row_count, work.col_count));
cleanup:
    elim_work_free(&work);
    return rc;
}
