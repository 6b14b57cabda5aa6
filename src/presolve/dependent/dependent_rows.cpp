// Dependent equality rows and free columns of the presolve working model:
// the working matrices of the two presolve modes (from the array form and
// from the linked form), the checks the elimination runs between its
// iterations (progress, stop test, the abandon rule), and the final step
// that removes rows or fixes columns.
#include "presolve/dependent/dependent_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "presolve/dependent/sparse_elimination.h"
#include "presolve/dependent/start_basis.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/load/presolved_model_build.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond this magnitude make a column free.
constexpr double FREE_BOUND = 1e30;
// Settings of the elimination in the presolve modes.
constexpr double MIN_PIVOT_THRESHOLD = 0.01;
constexpr double SMALL_LINE_TOL = 1e-6;
constexpr double KEEP_MARKER_FACTOR = 1000.0;  // times FeasibilityTol
// A dependent line's carried value, in units of FeasibilityTol: at most
// this, the line goes; from PROOF_FACTOR on it proves the model infeasible
// (rows) or unbounded (columns); in between it stays.
constexpr double REMOVE_FACTOR = 10.0;
constexpr double PROOF_FACTOR = 1e4;
// The elimination's periodic checks run every this many iterations.
constexpr int32_t CHECK_EVERY = 100;
// Beyond this many nonzeros the node limit is halved.
constexpr double HUGE_NNZ = 1e8;
// The abandon rule: presolve counts as unproductive while at most
// min(ABANDON_MAX_REMOVED, ABANDON_SHARE x lines) rows and columns were
// removed, and the search has used ABANDON_WORK_SHARE of the budget before
// it got through half of its rows.
constexpr double ABANDON_MAX_REMOVED = 5.0;
constexpr double ABANDON_SHARE = 1e-4;
constexpr double ABANDON_WORK_SHARE = 0.1;
constexpr int32_t ROW_GONE_ENTRIES = -2;

bool array_form(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.row_len != nullptr &&
           pm->arr.col_start != nullptr && pm->arr.col_len != nullptr;
}

// The workspace empty and valid for elim_work_free.
void clear_work(Env *env, ElimWork *work) {
    *work = ElimWork{};
    work->env = env;
}

// Numbers the equality rows with entries in row order: number[r] is the
// line of row r (-1 when not taken), rows[k] the row of line k.
int number_eq_rows(Env *env, const PresolveModel *pm, EnvArray<int32_t> *number,
                   EnvArray<int32_t> *rows, int32_t *taken) {
    const int32_t m = pm->num_rows;
    KSM_TRY(number->reserve(env, m));
    KSM_TRY(rows->reserve(env, m));
    int32_t k = 0;
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_sense[r] == '=' && pm->row_len[r] > 0) {
            (*number)[r] = k;
            (*rows)[k++] = r;
        } else {
            (*number)[r] = -1;
        }
    }
    *taken = k;
    return 0;
}

// Numbers the free-column candidates in column order.
int number_free_cols(Env *env, const PresolveModel *pm, bool arrays, EnvArray<int32_t> *number,
                     EnvArray<int32_t> *cols, int32_t *taken) {
    const int32_t n = pm->num_cols;
    KSM_TRY(number->reserve(env, n));
    KSM_TRY(cols->reserve(env, n));
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++) {
        if (presolve_freecol_candidate(pm, j, arrays)) {
            (*number)[j] = k;
            (*cols)[k++] = j;
        } else {
            (*number)[j] = -1;
        }
    }
    *taken = k;
    return 0;
}

// ---- the checks between iterations ----------------------------------------

struct DeprowRun {
    Env *env;
    PresolveModel *pm;
    WorkCounter *counter;
    double entry_work;
    bool abandon_armed;
};

double counter_work(const WorkCounter *counter) { return counter != nullptr ? counter->work : 0.0; }

// Whether presolve has removed so little that an expensive search may
// give it up: the caller allowed it (the LP presolve's dependent-row
// flag) and at most a handful of rows and columns are gone.
bool abandon_armed(Env *env, const PresolveModel *pm) {
    if (pm->settings.deprow_flag == 0) return false;
    const double cols_limit = std::min(ABANDON_MAX_REMOVED, ABANDON_SHARE * double(pm->num_cols));
    const double rows_limit = std::min(ABANDON_MAX_REMOVED, ABANDON_SHARE * double(pm->num_rows));
    double rows_gone = double(pm->counts.rows_removed);
    if (presolve_split_rows_wanted(env, pm)) rows_gone += double(pm->ranges.slots);
    return double(pm->counts.cols_removed) <= cols_limit && rows_gone <= rows_limit;
}

// Every CHECK_EVERY iterations: the progress line with the user callback
// and the stop test (their codes end the search with nothing changed), the
// spent budget (the search stops, its findings stand), then the abandon
// rule.
int deprow_check(void *context, ElimWork *work, int *stop) {
    DeprowRun *run = static_cast<DeprowRun *>(context);
    PresolveModel *pm = run->pm;
    // The progress line and the stop test read the working model's own
    // counter; without one only the limits are asked.
    if (pm->work != nullptr) {
        KSM_TRY(presolve_log_progress(run->env, pm));
        KSM_TRY(presolve_check_stop(run->env, pm, nullptr));
    } else {
        KSM_TRY(check_limits(run->env, run->counter));
    }
    if (pm->settings.pass_limit < 0) {
        *stop = 1;
        return 0;
    }
    if (run->abandon_armed &&
        counter_work(run->counter) - run->entry_work > ABANDON_WORK_SHARE * pm->settings.work_budget &&
        2 * work->iterations < int64_t(work->nrows)) {
        pm->counts.ineqs_to_eqs = 0;
        pm->counts.rows_removed = 0;
        pm->counts.cols_removed = 0;
        return PRESOLVE_OUTCOME_STOOD_ASIDE;
    }
    return 0;
}

ElimSettings presolve_settings(const Env *env, const PresolveModel *pm, int mode, Timer *timer) {
    const ParamValues &pv = env->pv;
    ElimSettings s{};
    s.pivot_threshold = std::max(pv.MarkowitzTol, MIN_PIVOT_THRESHOLD);
    s.small_tol = SMALL_LINE_TOL;
    // A remainder is small against its own row's (column's) scale: the
    // rows of a model scaled down by 0.01 are no more dependent than
    // before.
    s.relative_small = 1;
    s.drop_tol = pv.KEST_PAR_ZERO;
    s.drop_rows = mode == DEPROWS_EQUALITY_ROWS ? 1 : 0;
    s.drop_cols = mode == DEPROWS_FREE_COLS ? 1 : 0;
    s.keep_marker = KEEP_MARKER_FACTOR * pv.FeasibilityTol;
    const int64_t base = std::max(2 * int64_t(pm->num_cols), pm->num_nonzeros);
    s.fill_limit = 2 * base;
    s.node_limit = (double(pm->num_nonzeros) > HUGE_NNZ ? 5 : 10) * base;
    s.density_rule = pv.PreDepRow == -1 ? ELIM_DENSITY_AUTOMATIC : ELIM_DENSITY_PLAIN;
    s.set_aside_dense_cols = mode == DEPROWS_EQUALITY_ROWS && pv.PreDepRow == -1 ? 1 : 0;
    s.timer = timer;
    return s;
}

// ---- the final step ---------------------------------------------------------

// Removes row r with its entries; its columns are marked changed.
void remove_row(PresolveModel *pm, int32_t r, bool arrays) {
    if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, r);
    if (arrays) {
        const PresolveArrSpan s = presolve_arr_row_span(pm, r);
        for (int64_t p = s.begin; p < s.end; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (j < 0 || pm->col_len[j] < 0) continue;
            pm->arr.row_col[p] = -1;
            pm->col_len[j]--;
        }
    } else {
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            e->column = -1;
            pm->col_len[j]--;
        }
    }
    pm->row_len[r] = ROW_GONE_ENTRIES;
}

// The dependent equality rows (count 0, not pivoted), in row order.
int remove_dependent_rows(Env *env, PresolveModel *pm, const ElimWork *w, const int32_t *rows,
                          bool arrays) {
    const double tol = env->pv.FeasibilityTol;
    int32_t removed = 0;
    int status = 0;
    for (int32_t k = 0; k < w->nrows; k++) {
        if (w->row_count[k] != 0) continue;
        const double t = std::fabs(w->carried[k]);
        if (t >= PROOF_FACTOR * tol) {
            status = KSM_INFEASIBLE;
            break;
        }
        if (t > REMOVE_FACTOR * tol) continue;
        remove_row(pm, rows[k], arrays);
        removed++;
    }
    // Rows removed before an inconsistent one stay removed and counted.
    pm->counts.rows_removed += removed;
    return status;
}

// The dependent free columns, in column order.
int fix_dependent_cols(Env *env, PresolveModel *pm, const ElimWork *w, const int32_t *cols,
                       bool arrays) {
    const double tol = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t k = 0; k < w->ncols; k++) {
        if (w->col_count[k] != 0) continue;
        const double t = std::fabs(w->carried[k]);
        if (t >= PROOF_FACTOR * tol) return KSM_UNBOUNDED;
        if (t > REMOVE_FACTOR * tol) continue;
        const int32_t j = cols[k];
        KSM_TRY(arrays ? presolve_fix_col(env, pm, j, 0.0, inf, 1)
                       : presolve_fix_col_with_q(env, pm, j, 0.0, inf, 1));
    }
    return 0;
}

int run_presolve_mode(PresolveModel *pm, Env *env, Timer *timer, int mode, WorkCounter *counter) {
    const bool arrays = array_form(pm);
    DeprowRun run{env, pm, counter, counter_work(counter), abandon_armed(env, pm)};
    work_counter_charge(counter, 3.0 * double(pm->num_nonzeros));
    ElimWork w;
    clear_work(env, &w);
    EnvArray<int32_t> lines;
    int end = ELIM_END_DONE;
    int rc = 0;
    if (mode == DEPROWS_EQUALITY_ROWS)
        KSM_TRY_GOTO(arrays ? presolve_eqrow_matrix(env, pm, &w, &lines)
                            : presolve_eqrow_matrix_linked(env, pm, &w, &lines));
    else
        KSM_TRY_GOTO(arrays ? presolve_freecol_matrix(env, pm, &w, &lines)
                            : presolve_freecol_matrix_linked(env, pm, &w, &lines));
    if ((mode == DEPROWS_EQUALITY_ROWS ? w.nrows : w.ncols) == 0) goto cleanup;
    KSM_TRY_GOTO(elim_work_start(&w));
    {
        ElimSettings settings =
            presolve_settings(env, pm, mode, counter != nullptr ? timer : nullptr);
        ElimHooks hooks{};
        hooks.context = &run;
        hooks.check_every = CHECK_EVERY;
        hooks.check = deprow_check;
        KSM_TRY_GOTO(elim_run(&w, &settings, &hooks, counter, &end));
    }
    // A pivot beyond the fill limit or a pool beyond the node limit gives
    // the search up: nothing changes.
    if (end == ELIM_END_GIVEN_UP) goto cleanup;
    rc = mode == DEPROWS_EQUALITY_ROWS ? remove_dependent_rows(env, pm, &w, lines.data(), arrays)
                                       : fix_dependent_cols(env, pm, &w, lines.data(), arrays);
cleanup:
    elim_work_free(&w);
    return rc;
}

}  // namespace

bool presolve_freecol_candidate(const PresolveModel *pm, int32_t j, bool array_form) {
    if (pm->col_len[j] < 1 || pm->col_flags[j] != 0) return false;
    if (!(pm->col_lb[j] <= -FREE_BOUND) || !(pm->col_ub[j] >= FREE_BOUND)) return false;
    if (!array_form && pm->col_type != nullptr && pm->col_type[j] != 'C') return false;
    return true;
}

int presolve_eqrow_matrix(Env *env, PresolveModel *pm, ElimWork *work, EnvArray<int32_t> *rows) {
    clear_work(env, work);
    WorkCounter *wc = pm->work;
    const int32_t m = pm->num_rows, n = pm->num_cols;
    work_counter_charge(wc, 4.0 * double(m));
    EnvArray<int32_t> number;
    int32_t taken = 0;
    KSM_TRY(number_eq_rows(env, pm, &number, rows, &taken));
    if (taken == 0) return elim_work_init(env, work, 0, n, 0, ELIM_CARRY_ROWS, nullptr, nullptr);
    int64_t entries = 0;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0) continue;
        const PresolveArrSpan s = presolve_arr_col_span(pm, j);
        for (int64_t q = s.begin; q < s.end; q++) {
            const int32_t r = pm->arr.col_row[q];
            if (r >= 0 && number[r] >= 0) entries++;
        }
    }
    KSM_TRY(elim_work_init(env, work, taken, n, entries, ELIM_CARRY_ROWS, nullptr, nullptr));
    for (int32_t k = 0; k < taken; k++) work->carried[k] = pm->row_rhs[(*rows)[k]];
    work_counter_charge(wc, 5.0 * double(m));
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0) continue;
        const PresolveArrSpan s = presolve_arr_col_span(pm, j);
        units += 9.0 * double(s.end - s.begin);
        for (int64_t q = s.begin; q < s.end; q++) {
            const int32_t r = pm->arr.col_row[q];
            if (r < 0 || number[r] < 0) continue;
            KSM_TRY(elim_add_entry(work, number[r], j, pm->arr.col_val[q]));
        }
    }
    units += 3.0 * double(n) + double(taken) + double(entries) + 11.0 * double(taken);
    work_counter_charge(wc, units);
    return 0;
}

int presolve_freecol_matrix(Env *env, PresolveModel *pm, ElimWork *work,
                            EnvArray<int32_t> *cols) {
    clear_work(env, work);
    WorkCounter *wc = pm->work;
    const int32_t m = pm->num_rows, n = pm->num_cols;
    work_counter_charge(wc, 6.0 * double(n));
    EnvArray<int32_t> number;
    int32_t taken = 0;
    KSM_TRY(number_free_cols(env, pm, true, &number, cols, &taken));
    if (taken == 0) return elim_work_init(env, work, m, 0, 0, ELIM_CARRY_COLS, nullptr, nullptr);
    work_counter_charge(wc, double(m) + double(taken) + 2.0);
    int64_t entries = 0;
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        const PresolveArrSpan s = presolve_arr_row_span(pm, r);
        for (int64_t p = s.begin; p < s.end; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (j >= 0 && number[j] >= 0) entries++;
        }
    }
    KSM_TRY(elim_work_init(env, work, m, taken, entries, ELIM_CARRY_COLS, nullptr, nullptr));
    for (int32_t k = 0; k < taken; k++) work->carried[k] = pm->col_obj[(*cols)[k]];
    work_counter_charge(wc, 6.0 * double(n));
    double units = 0.0;
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        const PresolveArrSpan s = presolve_arr_row_span(pm, r);
        units += 9.0 * double(s.end - s.begin);
        for (int64_t p = s.begin; p < s.end; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (j < 0 || number[j] < 0) continue;
            KSM_TRY(elim_add_entry(work, r, number[j], pm->arr.row_val[p]));
        }
    }
    units += 3.0 * double(m) + double(taken) + double(entries) + 7.0 * double(taken);
    work_counter_charge(wc, units);
    return 0;
}

int presolve_eqrow_matrix_linked(Env *env, PresolveModel *pm, ElimWork *work,
                                 EnvArray<int32_t> *rows) {
    clear_work(env, work);
    const int32_t n = pm->num_cols;
    EnvArray<int32_t> number;
    int32_t taken = 0;
    KSM_TRY(number_eq_rows(env, pm, &number, rows, &taken));
    if (taken == 0) return elim_work_init(env, work, 0, n, 0, ELIM_CARRY_ROWS, nullptr, nullptr);
    int64_t entries = 0;
    for (int32_t j = 0; j < n; j++)
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0 && number[e->row] >= 0) entries++;
    KSM_TRY(elim_work_init(env, work, taken, n, entries, ELIM_CARRY_ROWS, nullptr, nullptr));
    for (int32_t k = 0; k < taken; k++) work->carried[k] = pm->row_rhs[(*rows)[k]];
    for (int32_t j = 0; j < n; j++)
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->column >= 0 && number[e->row] >= 0)
                KSM_TRY(elim_add_entry(work, number[e->row], j, e->value));
    return 0;
}

int presolve_freecol_matrix_linked(Env *env, PresolveModel *pm, ElimWork *work,
                                   EnvArray<int32_t> *cols) {
    clear_work(env, work);
    const int32_t m = pm->num_rows;
    EnvArray<int32_t> number;
    int32_t taken = 0;
    KSM_TRY(number_free_cols(env, pm, false, &number, cols, &taken));
    if (taken == 0) return elim_work_init(env, work, m, 0, 0, ELIM_CARRY_COLS, nullptr, nullptr);
    int64_t entries = 0;
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0 && number[e->column] >= 0) entries++;
    }
    KSM_TRY(elim_work_init(env, work, m, taken, entries, ELIM_CARRY_COLS, nullptr, nullptr));
    for (int32_t k = 0; k < taken; k++) work->carried[k] = pm->col_obj[(*cols)[k]];
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0 && number[e->column] >= 0)
                KSM_TRY(elim_add_entry(work, r, number[e->column], e->value));
    }
    return 0;
}

int find_dependent_rows(PresolveModel *pm, CrossoverBasisInput *basis, Env *env, Timer *timer,
                        int mode, WorkCounter *counter) {
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    if (mode == DEPROWS_START_BASIS) {
        if (basis == nullptr) return ERR_NULL_ARGUMENT;
        return presolve_select_start_basis(basis, env, counter);
    }
    if (mode != DEPROWS_EQUALITY_ROWS && mode != DEPROWS_FREE_COLS) return ERR_INVALID_ARGUMENT;
    if (pm == nullptr) return ERR_NULL_ARGUMENT;
    if (counter == nullptr) counter = pm->work;
    return run_presolve_mode(pm, env, timer, mode, counter);
}

int presolve_dependent_rows(PresolveModel *pm, Env *env, Timer *timer, int mode,
                            WorkCounter *counter) {
    return find_dependent_rows(pm, nullptr, env, timer, mode, counter);
}
