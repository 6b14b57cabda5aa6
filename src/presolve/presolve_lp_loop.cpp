// The LP presolve loop (presolve_lp, presolve/presolve_lp.h): loads the
// model into a working model in array form, runs the reductions of
// lp_presolve_passes() in nested rounds under a work budget, builds the
// presolved model with its reduction log and reports a status when
// presolve alone decides the model.
#include "presolve/presolve_lp_loop.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "presolve/presolve_lp.h"
#include "presolve/presolve_lp_passes.h"
#include "presolve/presolve_model.h"
#include "presolve/presolve_progress.h"
#include "presolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The kinds of pass the loop times, one timer each.
enum LpPassKind {
    LP_PASS_OPENING,
    LP_PASS_ROW_SINGLETON_COLS,
    LP_PASS_Q_EMPTY_COLS,
    LP_PASS_REDUCTION_ROUND,
    LP_PASS_REDUNDANT_ROWS,
    LP_PASS_COL,
    LP_PASS_SINGLETON_ROWS,
    LP_PASS_FORCING_ROWS,
    LP_PASS_TINY,
    LP_PASS_EMPTY_COLS,
    LP_PASS_BOX_POINT,
    LP_PASS_COL_BOUND,
    LP_PASS_LP_DUAL,
    LP_PASS_PARALLEL,
    LP_PASS_PWL_DUAL_FIX,
    LP_PASS_DUAL_FIX,
    LP_PASS_SQUARE_FREE,
    LP_PASS_AGGREGATE,
    LP_PASS_TWO_ROWS,
    LP_PASS_DEPENDENT_ROWS,
    LP_PASS_SPARSIFY,
    LP_PASS_BOUND_TIGHTENING,
    LP_PASS_PWL_TRIM,
    LP_PASS_KINDS
};

// Where the loop goes after a step: on, to the final sequence (the pass
// limit is reached or the work budget is spent), to the build (the pass
// limit is reached in the final sequence), or to the exit with a code.
enum LpFlow { LP_ON, LP_TO_FINAL, LP_TO_BUILD, LP_STOP };

#define LP_FLOW(call)                             \
    do {                                          \
        const LpFlow flow_ = (call);              \
        if (flow_ != LP_ON) return flow_;         \
    } while (0)

// The values of parameters the loop changes for its own duration: its own
// copies, so that no parameter of the (possibly shared) environment is
// written.
struct LpPresolveSettings {
    int32_t agg_fill;         // AggFill, -1 resolved to 10, or 20 for a dual form
    int32_t dual_reductions;  // DualReductions, 0 under Presolve 0
};

struct LpPresolveLoop {
    Model *model;
    Env *env;
    WorkCounter *counter;
    const LpPresolvePasses *passes;
    ModelData *data;  // the model data presolved: the alternate one when there is one
    int hidden;       // the excluded rows were hidden for the call
    PresolveModel *pm;
    LpPresolveSettings settings;
    Timer timers[LP_PASS_KINDS];
    Timer overall;  // the load and the build
    int32_t pass_count;
    double budget;
    int deprow_mode;  // bit 1 the mode-1 dependent-row search, bit 2 the mode-2 one
    int light;
    int32_t symmetry_count;
    int in_final;
    int code;  // the code the loop ends with
    int handed_over;  // a build ran and the link holds its results
    int saved_kind;
    double saved_factor;
    int kind_restored;
    double entry_work;
    double entry_time;  // wall clock at entry; negative when the counter keeps no clock
    PresolveCallbackSlot callback;
};

bool has_q_objective(const LpPresolveLoop *L) { return L->data->num_qnzs > 0; }
bool dual_on(const LpPresolveLoop *L) { return L->settings.dual_reductions != 0; }
bool dual_postsolve_kept(const LpPresolveLoop *L) { return L->pm->dual_postsolve_lost == 0; }

// The end of one pass: counts passes, hands a non-zero code to the exit and
// leaves for the final sequence (or the build) once the pass limit is met.
LpFlow lp_after(LpPresolveLoop *L, int code, int counts) {
    L->pass_count += counts;
    if (code != 0) {
        L->code = code;
        return LP_STOP;
    }
    if (counts > 0 && L->pass_count >= L->pm->pass_limit)
        return L->in_final ? LP_TO_BUILD : LP_TO_FINAL;
    return LP_ON;
}

// Runs one pass of a present slot under its kind's timer.
template <typename Call>
LpFlow lp_pass(LpPresolveLoop *L, int kind, bool present, Call &&call, int counts = 1) {
    if (!present) return LP_ON;
    timer_start(&L->timers[kind], L->counter);
    const int code = call();
    timer_stop(&L->timers[kind], L->counter);
    return lp_after(L, code, counts);
}

// A pass whose outcome the loop does not use: its statuses are dropped,
// while an error (out of memory) still ends the call.
template <typename Call>
LpFlow lp_pass_outcome_unused(LpPresolveLoop *L, int kind, bool present, Call &&call) {
    return lp_pass(L, kind, present, [&] {
        const int code = call();
        return code >= ERR_OUT_OF_MEMORY ? code : 0;
    });
}

void select_set(LpPresolveLoop *L, int set) {
    if (L->passes->worklist_select_set != nullptr && L->pm->worklist != nullptr)
        L->passes->worklist_select_set(L->pm->worklist, set);
}

void reset_pending(LpPresolveLoop *L) {
    if (L->passes->reset_pending != nullptr && L->pm->worklist != nullptr)
        L->passes->reset_pending(L->pm->worklist, L->pm);
}

int current_set(const LpPresolveLoop *L) {
    if (L->passes->worklist_get_set == nullptr || L->pm->worklist == nullptr) return 0;
    return L->passes->worklist_get_set(L->pm->worklist);
}

// The progress line with the user callback, then the stop test.  The
// rounds inside an outer round test without the work budget, which is
// checked once per outer round.
LpFlow lp_progress_check(LpPresolveLoop *L, bool with_budget) {
    PresolveModel *pm = L->pm;
    int code = presolve_log_progress(L->env, pm);
    if (code == 0) {
        const double budget = pm->work_budget;
        if (!with_budget) pm->work_budget = 1e100;
        code = presolve_check_stop(L->env, pm, nullptr);
        pm->work_budget = budget;
    }
    if (code != 0) {
        L->code = code;
        return LP_STOP;
    }
    return pm->pass_limit < 0 ? LP_TO_FINAL : LP_ON;
}

// Steps before the rounds: empty and free rows, columns of tiny range, the
// row activities, sparsification when asked for, singleton columns, the
// quadratic opening.
LpFlow lp_opening(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    const ParamValues &pv = env->pv;
    L->light = (pv.Presolve == -1 || pv.Presolve == 1) && pm->structure_code == 4;
    if (!L->light) {
        LP_FLOW(lp_pass(L, LP_PASS_OPENING, P->drop_empty_free_rows != nullptr,
                        [&] { return P->drop_empty_free_rows(pm, env); }));
        if (dual_postsolve_kept(L) && pm->num_pwl_cols == 0 && !has_q_objective(L))
            LP_FLOW(lp_pass(L, LP_PASS_OPENING, P->fix_small_range_cols != nullptr,
                            [&] { return P->fix_small_range_cols(pm, env); }));
    }
    LP_FLOW(lp_pass(L, LP_PASS_OPENING, P->row_activity_arrays != nullptr,
                    [&] { return P->row_activity_arrays(pm, env, pm->num_rows, nullptr); }, 0));
    // Sparsification, when asked for, sees the rows before the reductions
    // break them up.
    if (env->context.sub_solve_level == 0 && pv.Presolve != 0 && pv.PreSparsify == 2)
        LP_FLOW(lp_pass(L, LP_PASS_SPARSIFY, P->sparsify != nullptr, [&] {
            return P->sparsify(pm, env, &L->timers[LP_PASS_SPARSIFY], 0, 0);
        }));
    if (!L->light && pv.KEST_PAR_PREBOUND != 0)
        LP_FLOW(lp_pass(L, LP_PASS_ROW_SINGLETON_COLS, P->row_singleton_cols != nullptr,
                        [&] { return P->row_singleton_cols(pm, env); }));
    if (has_q_objective(L) && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_Q_EMPTY_COLS, P->q_empty_cols != nullptr,
                        [&] { return P->q_empty_cols(env, pm); }));
    if (pm->num_qconstrs > 0 && P->reduction_round != nullptr &&
        pm->dim_capacity >= pm->num_cols) {
        // The round tightens a copy of the column bounds alongside.
        double *lower = pm->dim_f64, *upper = pm->dim_values;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            lower[j] = pm->col_lb[j];
            upper[j] = pm->col_ub[j];
        }
        LP_FLOW(lp_pass(L, LP_PASS_REDUCTION_ROUND, true,
                        [&] { return P->reduction_round(env, pm, lower, upper, 0, 0); }));
    }
    return LP_ON;
}

// The passes of one inner round, after its progress check.
LpFlow lp_inner_passes(LpPresolveLoop *L, int32_t i, int32_t j) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    if (env->pv.KEST_PAR_PREBOUND > 1 && i == 0 && j < 2)
        LP_FLOW(lp_pass(L, LP_PASS_REDUNDANT_ROWS, P->redundant_rows != nullptr,
                        [&] { return P->redundant_rows(pm, env); }));
    LP_FLOW(lp_pass(L, LP_PASS_COL, P->col_pass != nullptr, [&] { return P->col_pass(pm, env); }));
    LP_FLOW(lp_pass(L, LP_PASS_SINGLETON_ROWS, P->singleton_rows != nullptr,
                    [&] { return P->singleton_rows(pm, env); }));
    if (dual_postsolve_kept(L))
        LP_FLOW(lp_pass(L, LP_PASS_FORCING_ROWS, P->forcing_rows != nullptr,
                        [&] { return P->forcing_rows(pm, env); }));
    LP_FLOW(lp_pass(L, LP_PASS_TINY, P->redundant_rows_tiny != nullptr,
                    [&] { return P->redundant_rows_tiny(pm, env, 0); }));
    return LP_ON;
}

LpFlow lp_reduction_round(LpPresolveLoop *L) {
    const LpPresolvePasses *P = L->passes;
    return lp_pass(L, LP_PASS_REDUCTION_ROUND, P->reduction_round != nullptr, [&] {
        return P->reduction_round(L->env, L->pm, nullptr, nullptr, 0, 0);
    });
}

LpFlow lp_col_pass(LpPresolveLoop *L) {
    const LpPresolvePasses *P = L->passes;
    return lp_pass(L, LP_PASS_COL, P->col_pass != nullptr,
                   [&] { return P->col_pass(L->pm, L->env); });
}

LpFlow lp_redundant_rows(LpPresolveLoop *L) {
    const LpPresolvePasses *P = L->passes;
    return lp_pass(L, LP_PASS_REDUNDANT_ROWS, P->redundant_rows != nullptr,
                   [&] { return P->redundant_rows(L->pm, L->env); });
}

// The row passes of an outer round.
LpFlow lp_row_passes(LpPresolveLoop *L, int32_t i) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    const int presolve = env->pv.Presolve;
    const bool qc = pm->num_qconstrs > 0;
    if (!L->light && dual_on(L) && (i < 5 || presolve == 2)) {
        if (!qc || presolve == 2)
            LP_FLOW(lp_redundant_rows(L));
        else
            LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_pass(L, LP_PASS_COL_BOUND, P->col_bound_pass != nullptr && pm->precrush <= 1,
                        [&] { return P->col_bound_pass(pm, env); }));
        if (qc || presolve == 2) LP_FLOW(lp_col_pass(L));
        LP_FLOW(lp_pass(L, LP_PASS_SINGLETON_ROWS, P->singleton_rows != nullptr,
                        [&] { return P->singleton_rows(pm, env); }));
        if (dual_postsolve_kept(L))
            LP_FLOW(lp_pass(L, LP_PASS_FORCING_ROWS, P->forcing_rows != nullptr,
                            [&] { return P->forcing_rows(pm, env); }));
    } else if (!qc || presolve == 2) {
        LP_FLOW(lp_redundant_rows(L));
        if (presolve == 2) LP_FLOW(lp_col_pass(L));
    } else {
        LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_col_pass(L));
    }
    return LP_ON;
}

// The dual pass and the parallel rows and columns of an outer round.
LpFlow lp_parallel_passes(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    if (L->light) return LP_ON;
    if (dual_on(L) && env->pv.Presolve == 2)
        LP_FLOW(lp_pass(L, LP_PASS_LP_DUAL, P->lp_dual_pass != nullptr,
                        [&] { return P->lp_dual_pass(pm, env); }));
    if (env->pv.KEST_PAR_PREPARALLEL != 0 && P->parallel_objects != nullptr) {
        // Both forms share one timer and stop once it has used 0.8 of its
        // limit.
        Timer *timer = &L->timers[LP_PASS_PARALLEL];
        if (dual_on(L) && timer_limit_fraction(timer, L->counter) < 0.8)
            LP_FLOW(lp_pass(L, LP_PASS_PARALLEL, true,
                            [&] { return P->parallel_objects(pm, env, timer, 1, 0, 0); }));
        if (timer_limit_fraction(timer, L->counter) < 0.8)
            LP_FLOW(lp_pass(L, LP_PASS_PARALLEL, true,
                            [&] { return P->parallel_objects(pm, env, timer, 0, 0, 0); }));
    }
    return LP_ON;
}

// Dual fixing, aggregation, derived bounds, the pending rows' activities
// and the two-row reductions of an outer round.
LpFlow lp_column_passes(LpPresolveLoop *L, int32_t i) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    const ParamValues &pv = env->pv;
    if (dual_on(L)) {
        if (pm->num_pwl_cols > 0)
            LP_FLOW(lp_pass(L, LP_PASS_PWL_DUAL_FIX, true,
                            [&] { return presolve_pwl_dual_fix(pm, env, P); }));
        LP_FLOW(lp_pass_outcome_unused(L, LP_PASS_DUAL_FIX, P->dual_fix_cols != nullptr,
                                       [&] { return P->dual_fix_cols(pm, env); }));
    }
    if (pv.Aggregate != 0 && (i == 0 || pv.Aggregate >= 2) &&
        (!L->light || int64_t(pm->num_cols) < 20 * int64_t(pm->num_rows))) {
        if (pm->dual_postsolve_lost != 0 && env->context.sub_solve_level == 0 &&
            L->settings.agg_fill > 0)
            LP_FLOW(lp_pass(L, LP_PASS_SQUARE_FREE, P->square_free_system != nullptr,
                            [&] { return P->square_free_system(pm, env); }, 2));
        LP_FLOW(lp_pass(L, LP_PASS_AGGREGATE, P->lp_aggregate != nullptr,
                        [&] { return P->lp_aggregate(pm, env); }));
    }
    if (pv.KEST_PAR_PREDERIVED != 0 && dual_on(L) && pv.PreCrush == 0 &&
        P->derived_bounds != nullptr)
        LP_FLOW(lp_after(L, P->derived_bounds(pm, env), 1));
    if (P->take_pending_rows != nullptr && P->row_activity_arrays != nullptr &&
        pm->worklist != nullptr) {
        int32_t n = 0;
        int32_t *rows = nullptr;
        P->take_pending_rows(pm->worklist, pm, &n, &rows);
        LP_FLOW(lp_after(L, P->row_activity_arrays(pm, env, n, rows), 0));
    }
    if (has_q_objective(L) && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_Q_EMPTY_COLS, P->q_empty_cols != nullptr,
                        [&] { return P->q_empty_cols(env, pm); }));
    const int two_rows = pv.KEST_PAR_PRETWOROWS;
    if (two_rows > 0 || (two_rows == -1 && pv.Presolve == 2))
        LP_FLOW(lp_pass(L, LP_PASS_TWO_ROWS, P->two_row_pass != nullptr,
                        [&] { return P->two_row_pass(pm, env, two_rows == -1 ? 1 : two_rows); }));
    return LP_ON;
}

// The symmetry pass and the dependent rows of the first outer round.
LpFlow lp_first_round_passes(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    if (!L->light && env->pv.KEST_PAR_PRESYMMPASSES < 0)
        LP_FLOW(lp_after(L, presolve_lp_symmetry(pm, env, P, L->budget, &L->symmetry_count,
                                                 &L->deprow_mode),
                         0));
    if ((L->deprow_mode & 1) != 0)
        LP_FLOW(lp_pass(L, LP_PASS_DEPENDENT_ROWS, P->find_dependent_rows != nullptr, [&] {
            return P->find_dependent_rows(pm, env, nullptr, 1, pm->work);
        }));
    if ((L->deprow_mode & 2) != 0 && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_DEPENDENT_ROWS, P->find_dependent_rows != nullptr, [&] {
            return P->find_dependent_rows(pm, env, nullptr, 2, pm->work);
        }));
    return LP_ON;
}

// The number of outer rounds allowed.
int32_t outer_rounds_allowed(const LpPresolveLoop *L) {
    const ParamValues &pv = L->env->pv;
    if (pv.PrePasses > 0) return pv.PrePasses;
    if (pv.PrePasses == 0) return 0;
    if (pv.Presolve == 1) return 5;
    return L->light ? 10 : 100;
}

// The outer rounds with their inner rounds.  LP_ON when the rounds ended
// by their progress tests or their count.
LpFlow lp_rounds(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    const int32_t allowed = outer_rounds_allowed(L);
    PresolveProgress inner{}, outer{};
    for (int32_t i = 0; i < allowed; i++) {
        for (int32_t j = 0;; j++) {
            presolve_progress_snapshot(pm, &inner);
            select_set(L, 2);
            LP_FLOW(lp_progress_check(L, false));
            reset_pending(L);
            LP_FLOW(lp_inner_passes(L, i, j));
            // Later inner rounds must show more progress to go on.
            if (L->light ||
                presolve_progress_since(pm, &inner) <= double(std::max(0, j - 5)) * 1e-11)
                break;
        }
        select_set(L, 1);
        if (pm->num_cols == 0 || pm->num_rows == 0) return LP_ON;
        if (i >= 1 && presolve_progress_since(pm, &outer) <= double(std::max(0, i - 2)) * 1e-4)
            return LP_ON;
        presolve_progress_snapshot(pm, &outer);
        reset_pending(L);
        LP_FLOW(lp_pass(L, LP_PASS_TINY, P->redundant_rows_tiny != nullptr,
                        [&] { return P->redundant_rows_tiny(pm, env, 1); }));
        if (dual_on(L)) {
            LP_FLOW(lp_pass(L, LP_PASS_EMPTY_COLS, P->empty_cols != nullptr,
                            [&] { return P->empty_cols(pm, env); }));
            LP_FLOW(lp_pass(L, LP_PASS_BOX_POINT, true,
                            [&] { return presolve_lp_box_point(pm, env, P, L->counter); }));
        }
        LP_FLOW(lp_row_passes(L, i));
        LP_FLOW(lp_progress_check(L, false));
        LP_FLOW(lp_parallel_passes(L));
        LP_FLOW(lp_column_passes(L, i));
        if (i == 0) LP_FLOW(lp_first_round_passes(L));
        LP_FLOW(lp_progress_check(L, true));
        if (presolve_progress_since(pm, &inner) <= 1e-6) return LP_ON;
    }
    return LP_ON;
}

// Empty columns while they remove columns, and the bound tightening pass.
LpFlow lp_final_sequence(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const LpPresolvePasses *P = L->passes;
    const ParamValues &pv = env->pv;
    if (current_set(L) != 0) {
        select_set(L, 0);
        reset_pending(L);
    }
    if (pm->pass_limit == -1) {
        // The budget is spent: the final sequence runs in full all the same.
        pm->pass_limit = pv.KEST_PAR_PRELIMIT;
        pm->work_budget = 1e100;
    } else if (L->pass_count >= pm->pass_limit) {
        return LP_TO_BUILD;
    }
    L->in_final = 1;
    if (has_q_objective(L) && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_Q_EMPTY_COLS, P->q_empty_cols != nullptr,
                        [&] { return P->q_empty_cols(env, pm); }));
    if (pm->num_qconstrs > 0) {
        LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_col_pass(L));
        LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_col_pass(L));
    }
    for (;;) {
        LP_FLOW(lp_pass(L, LP_PASS_TINY, P->redundant_rows_tiny != nullptr,
                        [&] { return P->redundant_rows_tiny(pm, env, 1); }));
        if (!dual_on(L) || P->empty_cols == nullptr) break;
        const int32_t removed = pm->cols_removed;
        LP_FLOW(lp_pass(L, LP_PASS_EMPTY_COLS, true, [&] { return P->empty_cols(pm, env); }));
        if (pm->cols_removed <= removed) break;
    }
    if (pv.KEST_PAR_PREBOUND != 0 && P->bound_tightening_pass != nullptr) {
        const int32_t removed = pm->rows_removed;
        LP_FLOW(lp_pass(L, LP_PASS_BOUND_TIGHTENING, true,
                        [&] { return P->bound_tightening_pass(pm, env); }));
        if (pm->rows_removed > removed && dual_on(L))
            LP_FLOW(lp_pass(L, LP_PASS_EMPTY_COLS, P->empty_cols != nullptr,
                            [&] { return P->empty_cols(pm, env); }));
    }
    if (pm->num_pwl_cols > 0) {
        timer_start(&L->timers[LP_PASS_PWL_TRIM], L->counter);
        presolve_pwl_trim(pm);
        timer_stop(&L->timers[LP_PASS_PWL_TRIM], L->counter);
        L->pass_count++;
    }
    return LP_ON;
}

void restore_work_kind(LpPresolveLoop *L) {
    if (L->kind_restored) return;
    work_counter_restore_kind(L->counter, &L->saved_kind, &L->saved_factor);
    L->kind_restored = 1;
}

// The build of the presolved model and what follows it.
int lp_build(LpPresolveLoop *L) {
    Model *model = L->model;
    const LpPresolvePasses *P = L->passes;
    int rc = 0;
    if (P->build == nullptr) {
        restore_work_kind(L);
        return 0;
    }
    timer_start(&L->overall, L->counter);
    rc = P->build(model, L->pm, nullptr, L->pass_count);
    timer_stop(&L->overall, L->counter);
    L->handed_over = 1;
    restore_work_kind(L);
    KSM_TRY(rc);
    int finished = 0;
    KSM_TRY(presolve_lp_expand_pwl(model, L->data, P, &finished));
    if (finished || model->presolve_link.presolved == nullptr) return 0;
    rc = presolve_lp_quadratic_finish(model, P, L->env->pv.Method != 7, L->counter);
    if (rc == 0) rc = presolve_log_progress(L->env, L->pm);
    return rc;
}

// The bounded test of the status translation: 3 when no objective term of
// the model can improve without limit within its bounds, else 4.
int bounded_status(const Model *model) {
    const Env *env = model->env;
    const double inf = std::min(env->pv.KEST_PAR_PREINFBND, env->pv.KEST_PAR_INFBOUND);
    return presolve_objective_bounded(model, inf) ? KSM_INFEASIBLE : KSM_INF_OR_UNBD;
}

// A status of the passes as the model's own status: the passes of a dual
// form prove the opposite of what they would prove of the model, and with
// dual reductions a proof of infeasibility only holds together with a
// bounded objective.
int translate_status(const LpPresolveLoop *L, int code) {
    const Model *model = L->model;
    const bool alternate = model->dual_data != nullptr;
    switch (code) {
    case KSM_INFEASIBLE:
        if (alternate)
            return presolve_model_trivially_feasible(model) ? KSM_UNBOUNDED
                                                            : bounded_status(model);
        return dual_on(L) ? bounded_status(model) : KSM_INFEASIBLE;
    case KSM_INF_OR_UNBD: return bounded_status(model);
    case KSM_UNBOUNDED:
        if (alternate) return dual_on(L) ? bounded_status(model) : KSM_INFEASIBLE;
        return presolve_model_trivially_feasible(model) ? KSM_UNBOUNDED : bounded_status(model);
    default: return code;
    }
}

// The exit of every path.
int lp_exit(LpPresolveLoop *L) {
    Model *model = L->model;
    Env *env = L->env;
    restore_work_kind(L);
    model->last_presolve.symmetry_count = L->symmetry_count;
    Model *pre = model->presolve_link.presolved;
    if (pre != nullptr) pre->last_presolve.symmetry_count = L->symmetry_count;
    if (model->presolve_link.log != nullptr) model->presolve_link.log->status = L->code;
    if (L->pm != nullptr) {
        model->last_presolve.work = L->counter->work - L->entry_work;
        model->last_presolve.seconds = L->entry_time >= 0.0 ? wall_clock() - L->entry_time : 0.0;
        if (env->context.presolve_quiet == 0 &&
            (L->pm->rows_removed != 0 || L->pm->cols_removed != 0))
            log_printf(env, "%s removed %d rows and %d columns\n",
                       env->context.root_relaxation_sense != 0 ? "Root relaxation presolve"
                                                               : "Presolve",
                       L->pm->rows_removed, L->pm->cols_removed);
    }
    presolve_callback_detach(env, &L->callback);
    presolve_model_free(env, &L->pm);
    int code = L->code;
    if (code != 0) {
        model_destroy(&model->presolve_link.presolved);
        code = translate_status(L, code);
    }
    if (L->hidden) excluded_rows_restore(model->data);
    return code;
}

// The linear and quadratic terms of all quadratic constraints.
int64_t qc_terms(const ModelData *d) {
    if (d->num_qconstrs <= 0 || d->quad.qc_lbeg == nullptr || d->quad.qc_qbeg == nullptr) return 0;
    return int64_t(d->quad.qc_lbeg[d->num_qconstrs]) + int64_t(d->quad.qc_qbeg[d->num_qconstrs]);
}

// The dependent-row mode for PreDepRow -1.
int auto_deprow_mode(const LpPresolveLoop *L) {
    const ParamValues &pv = L->env->pv;
    const PresolveModel *pm = L->pm;
    if (pv.KEST_PAR_PRESYMMPASSES >= 1) return 0;
    if (pv.Presolve == 2) return 3;
    if (pv.Presolve == 1) return 0;
    if (pv.Method == 2 || pv.Method == 7 || pm->lp_target != 0) return 3;
    if (pv.Method == 6) return 0;
    if (pm->structure_code == 1) return 3;
    if (pv.KEST_PAR_INTBASIS >= 1) return 0;
    return double(pm->num_nonzeros) > 2.5 * double(pm->num_cols) ? 3 : 0;
}

// What the load found beyond the matrix: a network whose supplies do not
// balance ends presolve as infeasible; a special method the load asked
// for takes the LP over when this build has it, otherwise the LP stays
// here.  The loop's code: 0 to go on.
int lp_special_method(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    if (pm->load_status != 0) return pm->load_status;
    const int method = pm->special_method;
    pm->special_method = 0;
    int (*handover)(Model *, WorkCounter *) =
        method == 8 ? L->passes->network_simplex : method == 4 ? L->passes->sifting : nullptr;
    if (handover == nullptr) return 0;
    KSM_TRY(handover(L->model, L->counter));
    if (method == 8) pm->structure_code = 8;
    return PRESOLVE_INTERNAL_STOP;
}

// Loads the working model and sets the budget, the dependent-row mode and
// the crossover flag.
int lp_setup(LpPresolveLoop *L, int deprow_flag) {
    Model *model = L->model;
    Env *env = L->env;
    const ParamValues &pv = env->pv;
    int rc = 0;
    if (model->dual_data == nullptr) {
        excluded_rows_hide(model->data);
        L->hidden = 1;
    }
    L->data = model->dual_data != nullptr ? model->dual_data : model->data;
    L->settings.agg_fill = pv.AggFill == -1 ? (model->dual_data != nullptr ? 20 : 10) : pv.AggFill;
    L->settings.dual_reductions = pv.Presolve == 0 ? 0 : pv.DualReductions;
    work_counter_set_kind(env, L->counter, WORK_KIND_PRESOLVE, L->data->num_vars,
                          L->data->num_constrs, L->data->num_nzs, &L->saved_kind,
                          &L->saved_factor);
    L->entry_work = L->counter->work;
    L->entry_time = L->counter->start_time >= 0.0 ? wall_clock() : -1.0;

    timer_init_start(&L->overall, L->counter, 0);
    rc = L->passes->load(model, nullptr, 0, L->counter, &L->pm);
    timer_stop(&L->overall, L->counter);
    KSM_TRY(rc);
    if (L->pm == nullptr) return ERR_OUT_OF_MEMORY;
    PresolveModel *pm = L->pm;
    pm->deprow_flag = deprow_flag;
    pm->work_start = L->entry_work;
    presolve_callback_attach(env, &L->callback);

    const ModelData *d = L->data;
    double budget = double(d->num_qnzs) + double(pm->num_nonzeros) + 2.0 * double(qc_terms(d));
    if (pv.PrePasses > 1 || pv.Presolve == 2)
        budget = 1e100;
    else
        budget *= pv.Presolve == 1 ? 200.0 : 5000.0;
    budget += 1e7;
    L->budget = budget;
    pm->work_budget = budget;
    for (Timer &t : L->timers) {
        timer_init(&t, 0);
        timer_set_limit(&t, 0.5 * budget);
    }
    L->deprow_mode = pv.PreDepRow != -1 ? pv.PreDepRow : auto_deprow_mode(L);
    pm->crossover_follows =
        pv.Method == 2 || pv.Method == 6 || pv.Method == 7 ? presolve_crossover_follows(model) : 1;
    return lp_special_method(L);
}

}  // namespace

int presolve_lp_with(Model *model, WorkCounter *counter, int *status, int deprow_flag,
                     const LpPresolvePasses *passes) {
    if (status != nullptr) *status = 0;
    if (model == nullptr || model->env == nullptr || passes == nullptr) return ERR_NULL_ARGUMENT;
    // A caller without a counter of its own gets a fresh one for the call.
    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (passes->load == nullptr) {
        if (status != nullptr) *status = PRESOLVE_OUTCOME_NOT_RUN;
        return 0;
    }
    LpPresolveLoop L{};
    L.model = model;
    L.env = model->env;
    L.counter = counter;
    L.passes = passes;
    L.code = lp_setup(&L, deprow_flag);
    if (L.code == 0) {
        LpFlow flow = LP_ON;
        if (L.env->pv.Presolve != 0) {
            flow = lp_opening(&L);
            if (flow == LP_ON) {
                flow = lp_rounds(&L);
                if (flow == LP_ON) {
                    // After the rounds: the pending lists of set 0, the
                    // singleton columns once more.
                    select_set(&L, 0);
                    reset_pending(&L);
                    if (!L.light && L.env->pv.KEST_PAR_PREBOUND != 0)
                        flow = lp_pass(&L, LP_PASS_ROW_SINGLETON_COLS,
                                       passes->row_singleton_cols != nullptr,
                                       [&] { return passes->row_singleton_cols(L.pm, L.env); });
                }
            }
            if (flow == LP_ON || flow == LP_TO_FINAL) flow = lp_final_sequence(&L);
        }
        if (flow != LP_STOP) L.code = lp_build(&L);
    }
    const int handed_over = L.handed_over;
    const int code = lp_exit(&L);
    switch (code) {
    case 0:
        if (!handed_over && status != nullptr) *status = PRESOLVE_OUTCOME_NOT_RUN;
        return 0;
    case KSM_INFEASIBLE:
    case KSM_INF_OR_UNBD:
    case KSM_UNBOUNDED:
    case KSM_TIME_LIMIT:
    case KSM_INTERRUPTED:
    case KSM_WORK_LIMIT:
    case KSM_MEM_LIMIT:
    case PRESOLVE_INTERNAL_STOP:
        if (status != nullptr) *status = code;
        return 0;
    default: return code;
    }
}

int presolve_lp(Model *model, WorkCounter *counter, int *status, int deprow_flag) {
    return presolve_lp_with(model, counter, status, deprow_flag, lp_presolve_passes());
}
