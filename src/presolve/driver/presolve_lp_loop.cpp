// The LP presolve loop (presolve_lp, presolve/presolve_lp.h): loads the
// model into a working model in array form, runs the reductions of
// presolve_pass_table() in nested rounds under a work budget, builds the
// presolved model with its reduction log and reports a status when
// presolve alone decides the model.
#include "presolve/driver/presolve_lp_loop.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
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
    const PresolvePassTable *passes;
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

// Whether the table has the pass for the LP loop.
bool lp_has(const LpPresolveLoop *L, PresolvePassId id) {
    return presolve_pass_present(L->passes, id, PRESOLVE_LOOP_LP);
}

// A call of a pass on the working model, with the group timer and the mode
// the step chooses.
PresolvePassCall lp_call(const LpPresolveLoop *L, Timer *timer = nullptr, int32_t mode = 0) {
    PresolvePassCall c{};
    c.env = L->env;
    c.pm = L->pm;
    c.model = L->model;
    c.counter = L->pm->work;
    c.loop = PRESOLVE_LOOP_LP;
    c.timer = timer;
    c.mode = mode;
    return c;
}

// A call that tightens a copy of the column bounds alongside.
PresolvePassCall lp_bounds_call(const LpPresolveLoop *L, double *lower, double *upper) {
    PresolvePassCall c = lp_call(L);
    c.lower = lower;
    c.upper = upper;
    return c;
}

// Runs one pass; the loop's code: the pass's error, else the status it
// ends presolve with, else 0.
int lp_exec(LpPresolveLoop *L, PresolvePassId id, const PresolvePassCall &call) {
    PresolvePassOutcome outcome{};
    const int rc = presolve_pass_run(L->passes, id, &call, &outcome);
    return presolve_pass_code(rc, outcome);
}

int lp_exec(LpPresolveLoop *L, PresolvePassId id) { return lp_exec(L, id, lp_call(L)); }

bool has_q_objective(const LpPresolveLoop *L) { return L->data->num_qnzs > 0; }
bool dual_on(const LpPresolveLoop *L) { return L->settings.dual_reductions != 0; }
bool dual_postsolve_kept(const LpPresolveLoop *L) { return L->pm->load.dual_postsolve_lost == 0; }

// The end of one pass: counts passes, hands a non-zero code to the exit and
// leaves for the final sequence (or the build) once the pass limit is met.
LpFlow lp_after(LpPresolveLoop *L, int code, int counts) {
    L->pass_count += counts;
    if (code != 0) {
        L->code = code;
        return LP_STOP;
    }
    if (counts > 0 && L->pass_count >= L->pm->settings.pass_limit)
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
    if (L->passes->services.worklist_select_set != nullptr && L->pm->worklist != nullptr)
        L->passes->services.worklist_select_set(L->pm->worklist, set);
}

void reset_pending(LpPresolveLoop *L) {
    if (L->passes->services.reset_pending != nullptr && L->pm->worklist != nullptr)
        L->passes->services.reset_pending(L->pm->worklist, L->pm);
}

int current_set(const LpPresolveLoop *L) {
    if (L->passes->services.worklist_get_set == nullptr || L->pm->worklist == nullptr) return 0;
    return L->passes->services.worklist_get_set(L->pm->worklist);
}

// The progress line with the user callback, then the stop test.  The
// rounds inside an outer round test without the work budget, which is
// checked once per outer round.
LpFlow lp_progress_check(LpPresolveLoop *L, bool with_budget) {
    PresolveModel *pm = L->pm;
    int code = presolve_log_progress(L->env, pm);
    if (code == 0) {
        const double budget = pm->settings.work_budget;
        if (!with_budget) pm->settings.work_budget = 1e100;
        code = presolve_check_stop(L->env, pm, nullptr);
        pm->settings.work_budget = budget;
    }
    if (code != 0) {
        L->code = code;
        return LP_STOP;
    }
    return pm->settings.pass_limit < 0 ? LP_TO_FINAL : LP_ON;
}

// Steps before the rounds: empty and free rows, columns of tiny range, the
// row activities, sparsification when asked for, singleton columns, the
// quadratic opening.
LpFlow lp_opening(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const PresolvePassTable *P = L->passes;
    const ParamValues &pv = env->pv;
    L->light = (pv.Presolve == -1 || pv.Presolve == 1) && pm->load.structure_code == 4;
    if (!L->light) {
        LP_FLOW(lp_pass(L, LP_PASS_OPENING, lp_has(L, PRESOLVE_PASS_EMPTY_FREE_ROWS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_EMPTY_FREE_ROWS); }));
        if (dual_postsolve_kept(L) && pm->pwl.num_cols == 0 && !has_q_objective(L))
            LP_FLOW(lp_pass(L, LP_PASS_OPENING, lp_has(L, PRESOLVE_PASS_SMALL_RANGE_COLS),
                            [&] { return lp_exec(L, PRESOLVE_PASS_SMALL_RANGE_COLS); }));
    }
    LP_FLOW(lp_pass(
        L, LP_PASS_OPENING, P->services.row_activity_arrays != nullptr,
        [&] { return P->services.row_activity_arrays(pm, env, pm->num_rows, nullptr); }, 0));
    // Sparsification, when asked for, sees the rows before the reductions
    // break them up.
    if (env->context.sub_solve_level == 0 && pv.Presolve != 0 && pv.PreSparsify == 2)
        LP_FLOW(lp_pass(L, LP_PASS_SPARSIFY, lp_has(L, PRESOLVE_PASS_SPARSIFY), [&] {
            return lp_exec(L, PRESOLVE_PASS_SPARSIFY, lp_call(L, &L->timers[LP_PASS_SPARSIFY]));
        }));
    if (!L->light && pv.KEST_PAR_PREBOUND != 0)
        LP_FLOW(lp_pass(L, LP_PASS_ROW_SINGLETON_COLS,
                        lp_has(L, PRESOLVE_PASS_DOMINATED_SINGLETONS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_DOMINATED_SINGLETONS); }));
    if (has_q_objective(L) && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_Q_EMPTY_COLS, lp_has(L, PRESOLVE_PASS_Q_EMPTY_COLS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_Q_EMPTY_COLS); }));
    if (pm->qc.count > 0 && lp_has(L, PRESOLVE_PASS_REDUCTION_ROUND) &&
        pm->scratch.dim_capacity >= pm->num_cols) {
        // The round tightens a copy of the column bounds alongside.  The
        // copy is in arrays of the loop's own: the round's passes may add
        // rows or columns, and that growth reallocates the scratch arrays.
        // The tightened copy goes back into the scratch, where the loop
        // kept it before: the bound passes that refresh only some columns'
        // copies read the others from there.
        const int32_t n = pm->num_cols;
        EnvArray<double> lower, upper;
        LP_FLOW(lp_pass(L, LP_PASS_REDUCTION_ROUND, true, [&] {
            KSM_TRY(lower.reserve(env, n > 0 ? n : 1));
            KSM_TRY(upper.reserve(env, n > 0 ? n : 1));
            for (int32_t j = 0; j < n; j++) {
                lower[j] = pm->col_lb[j];
                upper[j] = pm->col_ub[j];
            }
            const int rc = lp_exec(L, PRESOLVE_PASS_REDUCTION_ROUND,
                                   lp_bounds_call(L, lower.data(), upper.data()));
            std::copy(lower.data(), lower.data() + n, pm->scratch.dim_f64);
            std::copy(upper.data(), upper.data() + n, pm->scratch.dim_values);
            return rc;
        }));
    }
    return LP_ON;
}

// The passes of one inner round, after its progress check.
LpFlow lp_inner_passes(LpPresolveLoop *L, int32_t i, int32_t j) {
    Env *env = L->env;
    if (env->pv.KEST_PAR_PREBOUND > 1 && i == 0 && j < 2)
        LP_FLOW(lp_pass(L, LP_PASS_REDUNDANT_ROWS, lp_has(L, PRESOLVE_PASS_REDUNDANT_ROWS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_REDUNDANT_ROWS); }));
    LP_FLOW(lp_pass(L, LP_PASS_COL, lp_has(L, PRESOLVE_PASS_LP_COLS),
                    [&] { return lp_exec(L, PRESOLVE_PASS_LP_COLS); }));
    LP_FLOW(lp_pass(L, LP_PASS_SINGLETON_ROWS, lp_has(L, PRESOLVE_PASS_SINGLETON_ROWS),
                    [&] { return lp_exec(L, PRESOLVE_PASS_SINGLETON_ROWS); }));
    if (dual_postsolve_kept(L))
        LP_FLOW(lp_pass(L, LP_PASS_FORCING_ROWS, lp_has(L, PRESOLVE_PASS_FORCING_ROWS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_FORCING_ROWS); }));
    LP_FLOW(lp_pass(L, LP_PASS_TINY, lp_has(L, PRESOLVE_PASS_TINY_ENTRIES), [&] {
        return lp_exec(L, PRESOLVE_PASS_TINY_ENTRIES, lp_call(L, nullptr, 0));
    }));
    return LP_ON;
}

LpFlow lp_reduction_round(LpPresolveLoop *L) {
    return lp_pass(L, LP_PASS_REDUCTION_ROUND, lp_has(L, PRESOLVE_PASS_REDUCTION_ROUND),
                   [&] { return lp_exec(L, PRESOLVE_PASS_REDUCTION_ROUND); });
}

LpFlow lp_col_pass(LpPresolveLoop *L) {
    return lp_pass(L, LP_PASS_COL, lp_has(L, PRESOLVE_PASS_LP_COLS),
                   [&] { return lp_exec(L, PRESOLVE_PASS_LP_COLS); });
}

LpFlow lp_redundant_rows(LpPresolveLoop *L) {
    return lp_pass(L, LP_PASS_REDUNDANT_ROWS, lp_has(L, PRESOLVE_PASS_REDUNDANT_ROWS),
                   [&] { return lp_exec(L, PRESOLVE_PASS_REDUNDANT_ROWS); });
}

// The row passes of an outer round.
LpFlow lp_row_passes(LpPresolveLoop *L, int32_t i) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const int presolve = env->pv.Presolve;
    const bool qc = pm->qc.count > 0;
    if (!L->light && dual_on(L) && (i < 5 || presolve == 2)) {
        if (!qc || presolve == 2)
            LP_FLOW(lp_redundant_rows(L));
        else
            LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_pass(L, LP_PASS_COL_BOUND,
                        lp_has(L, PRESOLVE_PASS_DUAL_BOUNDS) && pm->settings.precrush <= 1,
                        [&] { return lp_exec(L, PRESOLVE_PASS_DUAL_BOUNDS); }));
        if (qc || presolve == 2) LP_FLOW(lp_col_pass(L));
        LP_FLOW(lp_pass(L, LP_PASS_SINGLETON_ROWS, lp_has(L, PRESOLVE_PASS_SINGLETON_ROWS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_SINGLETON_ROWS); }));
        if (dual_postsolve_kept(L))
            LP_FLOW(lp_pass(L, LP_PASS_FORCING_ROWS, lp_has(L, PRESOLVE_PASS_FORCING_ROWS),
                            [&] { return lp_exec(L, PRESOLVE_PASS_FORCING_ROWS); }));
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
    Env *env = L->env;
    if (L->light) return LP_ON;
    if (dual_on(L) && env->pv.Presolve == 2)
        LP_FLOW(lp_pass(L, LP_PASS_LP_DUAL, lp_has(L, PRESOLVE_PASS_IMPLIED_DUAL),
                        [&] { return lp_exec(L, PRESOLVE_PASS_IMPLIED_DUAL); }));
    if (env->pv.KEST_PAR_PREPARALLEL != 0 && lp_has(L, PRESOLVE_PASS_PARALLEL_OBJECTS)) {
        // Both forms share one timer and stop once it has used 0.8 of its
        // limit.
        Timer *timer = &L->timers[LP_PASS_PARALLEL];
        if (dual_on(L) && timer_limit_fraction(timer, L->counter) < 0.8)
            LP_FLOW(lp_pass(L, LP_PASS_PARALLEL, true, [&] {
                return lp_exec(L, PRESOLVE_PASS_PARALLEL_OBJECTS, lp_call(L, timer, 1));
            }));
        if (timer_limit_fraction(timer, L->counter) < 0.8)
            LP_FLOW(lp_pass(L, LP_PASS_PARALLEL, true, [&] {
                return lp_exec(L, PRESOLVE_PASS_PARALLEL_OBJECTS, lp_call(L, timer, 0));
            }));
    }
    return LP_ON;
}

// Dual fixing, aggregation, derived bounds, the pending rows' activities
// and the two-row reductions of an outer round.
LpFlow lp_column_passes(LpPresolveLoop *L, int32_t i) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const PresolvePassTable *P = L->passes;
    const ParamValues &pv = env->pv;
    if (dual_on(L)) {
        if (pm->pwl.num_cols > 0)
            LP_FLOW(lp_pass(L, LP_PASS_PWL_DUAL_FIX, true,
                            [&] { return presolve_pwl_dual_fix(pm, env, P); }));
        LP_FLOW(lp_pass_outcome_unused(
            L, LP_PASS_DUAL_FIX, lp_has(L, PRESOLVE_PASS_LP_ROWS_TO_EQUALITIES),
            [&] { return lp_exec(L, PRESOLVE_PASS_LP_ROWS_TO_EQUALITIES); }));
    }
    if (pv.Aggregate != 0 && (i == 0 || pv.Aggregate >= 2) &&
        (!L->light || int64_t(pm->num_cols) < 20 * int64_t(pm->num_rows))) {
        if (pm->load.dual_postsolve_lost != 0 && env->context.sub_solve_level == 0 &&
            L->settings.agg_fill > 0)
            LP_FLOW(lp_pass(
                L, LP_PASS_SQUARE_FREE, lp_has(L, PRESOLVE_PASS_SQUARE_FREE_SYSTEM),
                [&] { return lp_exec(L, PRESOLVE_PASS_SQUARE_FREE_SYSTEM); }, 2));
        LP_FLOW(lp_pass(L, LP_PASS_AGGREGATE, lp_has(L, PRESOLVE_PASS_LP_AGGREGATE),
                        [&] { return lp_exec(L, PRESOLVE_PASS_LP_AGGREGATE); }));
    }
    if (pv.KEST_PAR_PREDERIVED != 0 && dual_on(L) && pv.PreCrush == 0 &&
        lp_has(L, PRESOLVE_PASS_DERIVED_BOUNDS))
        LP_FLOW(lp_after(L, lp_exec(L, PRESOLVE_PASS_DERIVED_BOUNDS), 1));
    if (P->services.take_pending_rows != nullptr && P->services.row_activity_arrays != nullptr &&
        pm->worklist != nullptr) {
        int32_t n = 0;
        int32_t *rows = nullptr;
        P->services.take_pending_rows(pm->worklist, pm, &n, &rows);
        LP_FLOW(lp_after(L, P->services.row_activity_arrays(pm, env, n, rows), 0));
    }
    if (has_q_objective(L) && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_Q_EMPTY_COLS, lp_has(L, PRESOLVE_PASS_Q_EMPTY_COLS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_Q_EMPTY_COLS); }));
    const int two_rows = pv.KEST_PAR_PRETWOROWS;
    if (two_rows > 0 || (two_rows == -1 && pv.Presolve == 2))
        LP_FLOW(lp_pass(L, LP_PASS_TWO_ROWS, lp_has(L, PRESOLVE_PASS_LP_TWO_ROWS), [&] {
            return lp_exec(L, PRESOLVE_PASS_LP_TWO_ROWS,
                           lp_call(L, nullptr, two_rows == -1 ? 1 : two_rows));
        }));
    return LP_ON;
}

// The symmetry pass and the dependent rows of the first outer round.
LpFlow lp_first_round_passes(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    Env *env = L->env;
    const PresolvePassTable *P = L->passes;
    if (!L->light && env->pv.KEST_PAR_PRESYMMPASSES < 0)
        LP_FLOW(lp_after(L, presolve_lp_symmetry(pm, env, P, L->budget, &L->symmetry_count,
                                                 &L->deprow_mode),
                         0));
    if ((L->deprow_mode & 1) != 0)
        LP_FLOW(lp_pass(L, LP_PASS_DEPENDENT_ROWS, lp_has(L, PRESOLVE_PASS_DEPENDENT_ROWS), [&] {
            return lp_exec(L, PRESOLVE_PASS_DEPENDENT_ROWS, lp_call(L, nullptr, 1));
        }));
    if ((L->deprow_mode & 2) != 0 && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_DEPENDENT_ROWS, lp_has(L, PRESOLVE_PASS_DEPENDENT_ROWS), [&] {
            return lp_exec(L, PRESOLVE_PASS_DEPENDENT_ROWS, lp_call(L, nullptr, 2));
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
    const PresolvePassTable *P = L->passes;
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
        LP_FLOW(lp_pass(L, LP_PASS_TINY, lp_has(L, PRESOLVE_PASS_TINY_ENTRIES), [&] {
            return lp_exec(L, PRESOLVE_PASS_TINY_ENTRIES, lp_call(L, nullptr, 1));
        }));
        if (dual_on(L)) {
            LP_FLOW(lp_pass(L, LP_PASS_EMPTY_COLS, lp_has(L, PRESOLVE_PASS_EMPTY_COLS),
                            [&] { return lp_exec(L, PRESOLVE_PASS_EMPTY_COLS); }));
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
    const ParamValues &pv = env->pv;
    if (current_set(L) != 0) {
        select_set(L, 0);
        reset_pending(L);
    }
    if (pm->settings.pass_limit == -1) {
        // The budget is spent: the final sequence runs in full all the same.
        pm->settings.pass_limit = pv.KEST_PAR_PRELIMIT;
        pm->settings.work_budget = 1e100;
    } else if (L->pass_count >= pm->settings.pass_limit) {
        return LP_TO_BUILD;
    }
    L->in_final = 1;
    if (has_q_objective(L) && dual_on(L))
        LP_FLOW(lp_pass(L, LP_PASS_Q_EMPTY_COLS, lp_has(L, PRESOLVE_PASS_Q_EMPTY_COLS),
                        [&] { return lp_exec(L, PRESOLVE_PASS_Q_EMPTY_COLS); }));
    if (pm->qc.count > 0) {
        LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_col_pass(L));
        LP_FLOW(lp_reduction_round(L));
        LP_FLOW(lp_col_pass(L));
    }
    for (;;) {
        LP_FLOW(lp_pass(L, LP_PASS_TINY, lp_has(L, PRESOLVE_PASS_TINY_ENTRIES), [&] {
            return lp_exec(L, PRESOLVE_PASS_TINY_ENTRIES, lp_call(L, nullptr, 1));
        }));
        if (!dual_on(L) || !lp_has(L, PRESOLVE_PASS_EMPTY_COLS)) break;
        const int32_t removed = pm->counts.cols_removed;
        LP_FLOW(lp_pass(L, LP_PASS_EMPTY_COLS, true,
                        [&] { return lp_exec(L, PRESOLVE_PASS_EMPTY_COLS); }));
        if (pm->counts.cols_removed <= removed) break;
    }
    if (pv.KEST_PAR_PREBOUND != 0 && lp_has(L, PRESOLVE_PASS_BOUND_PROPAGATION)) {
        const int32_t removed = pm->counts.rows_removed;
        LP_FLOW(lp_pass(L, LP_PASS_BOUND_TIGHTENING, true,
                        [&] { return lp_exec(L, PRESOLVE_PASS_BOUND_PROPAGATION); }));
        if (pm->counts.rows_removed > removed && dual_on(L))
            LP_FLOW(lp_pass(L, LP_PASS_EMPTY_COLS, lp_has(L, PRESOLVE_PASS_EMPTY_COLS),
                            [&] { return lp_exec(L, PRESOLVE_PASS_EMPTY_COLS); }));
    }
    if (pm->pwl.num_cols > 0) {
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
    const PresolvePassTable *P = L->passes;
    int rc = 0;
    if (P->services.build == nullptr) {
        restore_work_kind(L);
        return 0;
    }
    timer_start(&L->overall, L->counter);
    rc = P->services.build(model, L->pm, nullptr, L->pass_count);
    timer_stop(&L->overall, L->counter);
    L->handed_over = 1;
    restore_work_kind(L);
    KSM_TRY(rc);
    int finished = 0;
    KSM_TRY(presolve_lp_expand_pwl(model, L->data, P, &finished));
    if (finished || model->presolve_link.presolved == nullptr) return 0;
    KSM_TRY(presolve_lp_quadratic_finish(model, P, L->env->pv.Method != 7, L->counter));
    return presolve_log_progress(L->env, L->pm);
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
            (L->pm->counts.rows_removed != 0 || L->pm->counts.cols_removed != 0))
            log_printf(env, "%s removed %d rows and %d columns\n",
                       env->context.root_relaxation_sense != 0 ? "Root relaxation presolve"
                                                               : "Presolve",
                       L->pm->counts.rows_removed, L->pm->counts.cols_removed);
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
    if (pv.Method == 2 || pv.Method == 7 || pm->load.lp_target != 0) return 3;
    if (pv.Method == 6) return 0;
    if (pm->load.structure_code == 1) return 3;
    if (pv.KEST_PAR_INTBASIS >= 1) return 0;
    return double(pm->num_nonzeros) > 2.5 * double(pm->num_cols) ? 3 : 0;
}

// What the load found beyond the matrix: a network whose supplies do not
// balance ends presolve as infeasible; a special method the load asked
// for takes the LP over when this build has it, otherwise the LP stays
// here.  The loop's code: 0 to go on.
int lp_special_method(LpPresolveLoop *L) {
    PresolveModel *pm = L->pm;
    if (pm->load.status != 0) return pm->load.status;
    const int method = pm->load.special_method;
    pm->load.special_method = 0;
    int (*handover)(Model *, WorkCounter *) = method == 8   ? L->passes->services.network_simplex
                                              : method == 4 ? L->passes->services.sifting
                                                            : nullptr;
    if (handover == nullptr) return 0;
    KSM_TRY(handover(L->model, L->counter));
    if (method == 8) pm->load.structure_code = 8;
    return PRESOLVE_OUTCOME_STOOD_ASIDE;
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
    rc = L->passes->services.load(model, nullptr, 0, L->counter, &L->pm);
    timer_stop(&L->overall, L->counter);
    KSM_TRY(rc);
    if (L->pm == nullptr) return ERR_OUT_OF_MEMORY;
    PresolveModel *pm = L->pm;
    pm->settings.deprow_flag = deprow_flag;
    pm->clock.work_start = L->entry_work;
    presolve_callback_attach(env, &L->callback);

    const ModelData *d = L->data;
    double budget = double(d->num_qnzs) + double(pm->num_nonzeros) + 2.0 * double(qc_terms(d));
    if (pv.PrePasses > 1 || pv.Presolve == 2)
        budget = 1e100;
    else
        budget *= pv.Presolve == 1 ? 200.0 : 5000.0;
    budget += 1e7;
    L->budget = budget;
    pm->settings.work_budget = budget;
    for (Timer &t : L->timers) {
        timer_init(&t, 0);
        timer_set_limit(&t, 0.5 * budget);
    }
    L->deprow_mode = pv.PreDepRow != -1 ? pv.PreDepRow : auto_deprow_mode(L);
    pm->load.crossover_follows =
        pv.Method == 2 || pv.Method == 6 || pv.Method == 7 ? presolve_crossover_follows(model) : 1;
    return lp_special_method(L);
}

}  // namespace

int presolve_lp_with(Model *model, WorkCounter *counter, int *status, int deprow_flag,
                     const PresolvePassTable *passes) {
    if (status != nullptr) *status = 0;
    if (model == nullptr || model->env == nullptr || passes == nullptr) return ERR_NULL_ARGUMENT;
    // A caller without a counter of its own gets a fresh one for the call.
    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (passes->services.load == nullptr) {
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
                                       lp_has(&L, PRESOLVE_PASS_DOMINATED_SINGLETONS), [&] {
                                           return lp_exec(&L, PRESOLVE_PASS_DOMINATED_SINGLETONS);
                                       });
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
    case PRESOLVE_OUTCOME_STOOD_ASIDE:
        if (status != nullptr) *status = code;
        return 0;
    default: return code;
    }
}

int presolve_lp(Model *model, WorkCounter *counter, int *status, int deprow_flag) {
    return presolve_lp_with(model, counter, status, deprow_flag, presolve_pass_table());
}
