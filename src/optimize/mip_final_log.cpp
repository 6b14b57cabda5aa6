// The final block of the log of a MIP-like run: explored nodes and time,
// threads, the solutions found, the status, and the best objective, bound
// and gap.  The dispatch prints it on every exit of a MIP-like run.
#include <cmath>
#include <cstdio>

#include "mip/search/mip_search.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/solution_pool.h"
#include "model/coef_stats.h"
#include "model/final_check.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "nonlinear/nl_local_driver.h"
#include "optimize/mip_path.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// The solution values listed before an ellipsis.
constexpr int LISTED_SOLUTIONS = 3;
// Lists shorter than this are printed whole. Four solutions print as four values, while five print
// as the first three, "... " and the fifth, so the fourth is left out.
constexpr int ALL_LISTED_BELOW = 5;

// With OutputFlag 0 the block is still produced when a callback is active, so the formatting code
// below also runs in runs that are otherwise silent.
bool final_log_visible(const Env *env) {
    return env->pv.OutputFlag >= 1 ||
           (env->pv.OutputFlag == 0 && env->callbacks.active_callback != nullptr);
}

// Appends "%g " (or "%g" when last) of value to the line.
void append_value(char *line, size_t size, size_t *used, double value, bool trailing_space) {
    // snprintf returns the length it wanted to write, not what fitted, so *used can pass size
    // after a truncated value. Without this test size - *used would wrap round to a huge unsigned
    // number on the next call.
    if (*used >= size) return;
    const int w = std::snprintf(line + *used, size - *used, trailing_space ? "%g " : "%g", value);
    if (w > 0) *used += size_t(w);
}

// The "Solution count" line.  Objectives of the listed solutions come from
// the presolved search's pool when there is one, else from the model's
// solution store; the incumbent X stands first.  0 or 10001.
int print_solution_count(Model *model, MipResult *r, double sense, double *w) {
    // *w receives the last objective put on the line, which the caller quotes as the worst listed
    // solution. With no solution it is left untouched, so the caller must initialise it.
    Env *env = model->env;
    char line[256];
    size_t used = 0;
    if (r->sol_count < 1) {
        log_printf(env, "\n");
        log_printf(env, "%s\n", "Solution count 0");
        return 0;
    }
    used = size_t(std::snprintf(line, sizeof line, "Solution count %d: ", r->sol_count));
    // The incumbent's objective, recomputed on the model.
    if (r->x != nullptr) {
        // This overwrites ObjVal in the result and not just the printed text. The pool bound
        // comparison and the closing gap line in mip_print_final_log read the new value, so this
        // function has to run before them.
        double v = 0.0;
        KSM_TRY(solution_objective_value(model, r->x, &v));
        r->obj_val = sense * v;
    }
    const Model *pre = model->presolve_link.presolved;
    const SolutionPool *pool = pre != nullptr && pre->mip_search != nullptr
                                   ? pre->mip_search->parts.solution_pool
                                   : nullptr;
    const bool from_pool = pool != nullptr;
    // The number in the heading is the result's sol_count, whereas the values listed are bounded
    // by this count. The two come from different records and need not agree.
    const int32_t count = from_pool ? pool->count : model_solution_store_count(model);
    // Both sources hold objectives in minimisation form, and sense turns them back. For a
    // maximisation model a stored -12 is listed as 12.
    auto objective = [&](int32_t k) {
        return from_pool ? sense * pool->entries[k].obj
                         : sense * model_solution_store_objective(model, k);
    };
    // Nothing is stored although the result reports a solution, so ObjVal is the one value to
    // show.
    if (count <= 0) {
        append_value(line, sizeof line, &used, r->obj_val, true);
        *w = r->obj_val;
    } else {
        int32_t k = count < ALL_LISTED_BELOW ? count : LISTED_SOLUTIONS;
        // count is at least 1 here, so k = 1 stays in range. The ellipsis test below excludes
        // status 17 as well, which leaves *w at the best objective.
        if (r->status == 17) k = 1;  // after running out of memory only the best is listed
        for (int32_t i = 0; i < k; i++) {
            // The first place shows the objective recomputed above rather than the stored one, so
            // it agrees with the "Best objective" line.
            const double v = i == 0 && r->x != nullptr ? r->obj_val : objective(i);
            append_value(line, sizeof line, &used, v, true);
            *w = v;
        }
        if (count >= ALL_LISTED_BELOW && r->status != 17) {
            const double last = objective(count - 1);
            if (used < sizeof line) {
                const int n = std::snprintf(line + used, sizeof line - used, "... ");
                if (n > 0) used += size_t(n);
            }
            append_value(line, sizeof line, &used, last, !from_pool);
            *w = last;
        }
    }
    log_printf(env, "\n");
    log_printf(env, "%s\n", line);
    return 0;
}

// A status without a case prints nothing, which leaves just the blank line the caller wrote before
// it.
void print_status_line(Env *env, const MipResult *r, int local) {
    switch (r->status) {
    case 2:
        log_printf(env, "Optimal solution found (tolerance %.2e)\n", env->pv.MIPGap);
        break;
    case 3: log_printf(env, "Model is infeasible\n"); break;
    case 4: log_printf(env, "Model is infeasible or unbounded\n"); break;
    case 5: log_printf(env, "Model is unbounded\n"); break;
    case 6: log_printf(env, "Model objective exceeds cutoff\n"); break;
    case 7: log_printf(env, "Iteration limit reached\n"); break;
    case 8: log_printf(env, "Node limit reached\n"); break;
    case 9: log_printf(env, "Time limit reached\n"); break;
    case 10: log_printf(env, "Solution limit reached\n"); break;
    case 11:
        // mip_optimize_path stores the search's return code in solver_code, so a nonzero value
        // means that an error ended the run.
        if (r->solver_code != 0)
            log_printf(env, "Solve interrupted (error code %d)\n", r->solver_code);
        else
            log_printf(env, "Solve interrupted\n");
        break;
    case 12: log_printf(env, "Numeric error\n"); break;
    case 13:
        log_printf(env, local ? "Sub-optimal termination (unable to satisfy NL barrier tolerances)\n"
                              : "Sub-optimal termination (unable to solve some node relaxations)\n");
        break;
    case 15: log_printf(env, "Optimization achieved user objective limit\n"); break;
    case 16: log_printf(env, "Work limit reached\n"); break;
    case 17: log_printf(env, "Memory limit reached\n"); break;
    default: break;
    }
}

// "%.12e" of value, or "-" when its magnitude is 1e100 or more.
void format_final_value(char *buf, size_t size, double value) {
    // Magnitudes from 1e100 up stand for "no value". The absolute value is needed because a
    // maximisation model carries the missing objective as -1e100.
    if (std::fabs(value) >= 1e100)
        std::snprintf(buf, size, "-");
    else
        std::snprintf(buf, size, "%.12e", value);
}

}  // namespace

// Returns 0 without printing when there is no result to report. An error from recomputing the
// objective or from the final check is passed on and cuts the block short.
int mip_print_final_log(Model *model, WorkCounter *counter, int resumed) {
    if (model == nullptr || model->mip_result == nullptr || model->env == nullptr) return 0;
    Env *env = model->env;
    if (env->context.concurrent_role == 1 || !final_log_visible(env)) return 0;
    MipResult *r = model->mip_result;
    const double sense = model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
    // A local nonlinear solve ends with the NL barrier's result lines and
    // the check of its point.
    if (use_local_nl_solve(model)) {
        // Without a solution the objective passed is the worst one for the sense: 1e100 when
        // minimising, -1e100 when maximising.
        nl_result_log(model, "NL barrier", r->status, r->nl_bar_iter_count,
                      r->sol_count > 0 ? r->obj_val : sense * 1e100);
        if (r->x != nullptr && r->sol_count > 0 && final_solution_check_supported(model))
            KSM_TRY(final_solution_check(model, r->x, &r->incumbent_check, 1));
        return 0;
    }

    log_printf(env, "\n");
    // The search hangs on the presolved model, so it is null when the run was settled before one
    // existed. The plain "Explored" line is then used.
    MipSearch *search =
        model->presolve_link.presolved != nullptr ? model->presolve_link.presolved->mip_search
                                                  : nullptr;
    if (resumed && search != nullptr) {
        // The search's own timer covers the continued search as a whole, while model->run holds
        // the latest call. A resumed run therefore prints both. The factor 1e-9 below converts the
        // timer's count to the printed work units.
        const double seconds = timer_snapshot(&search->timing.run_timer, counter);
        const double work = timer_elapsed(&search->timing.run_timer, counter) * 1e-9;
        log_printf(env, "Explored %.0f nodes (%.0f simplex iterations) in %.2f seconds (%.2f work units)\n",
                   r->node_count, r->iter_count, seconds, work);
        log_printf(env, "Most recent optimization runtime was %.2f seconds (%.2f work units)\n",
                   model->run.runtime, model->run.work);
    } else {
        log_printf(env, "Explored %.0f nodes (%.0f simplex iterations) in %.2f seconds (%.2f work units)\n",
                   r->node_count, r->iter_count, model->run.runtime, model->run.work);
    }
    // A negative job count means that the run was not of that kind. Zero still selects the line,
    // and the distributed count takes precedence over the concurrent one.
    if (r->distributed_mip_jobs >= 0)
        log_printf(env, "Distributed MIP job count: %d\n", r->distributed_mip_jobs);
    else if (r->concurrent_mip_jobs >= 0)
        log_printf(env, "Concurrent MIP job count: %d\n", r->concurrent_mip_jobs);
    else
        log_printf(env, "Thread count was %d (of %d available processors)\n", r->thread_count,
                   env_logical_cores(env));

    // Stays at 1e100 if print_solution_count finds no solution to list.
    double w = 1e100;
    KSM_TRY(print_solution_count(model, r, sense, &w));
    // The pool search finished and the result holds no more than PoolSolutions points, so the
    // worst listed objective w is the limit to quote.
    if (env->pv.PoolSearchMode == 2 && r->status == 2 && r->sol_count <= env->pv.PoolSolutions) {
        log_printf(env, "No other solutions better than %g\n", w);
    } else if (sense * ((1.0 + sense * 1e-10) * r->obj_val + 1e-10) < sense * r->pool_obj_bound) {
        // Reached when the pool bound lies beyond the incumbent by more than rounding. When
        // minimising with ObjVal 100, a pool bound of 105 prints this line, but one of 100 does
        // not, since 100 plus the tolerance is not below 100.
        log_printf(env, "No other solutions better than %g\n", r->pool_obj_bound);
    }
    log_printf(env, "\n");
    print_status_line(env, r, 0);

    // The check runs after the status line and before the objective line, so whatever it logs
    // appears between the two.
    if (r->x != nullptr && final_solution_check_supported(model))
        KSM_TRY(final_solution_check(model, r->x, &r->incumbent_check, 1));
    char objective[64], bound[64], gap_text[64];
    format_final_value(objective, sizeof objective, r->obj_val);
    format_final_value(bound, sizeof bound, r->obj_bound);
    // mip_gap returns a fraction, so 0.0123 is printed as 1.2300%. A result of 1e100 or more means
    // that there is no finite gap and prints as "-".
    const double gap = mip_gap(int(sense), r->obj_bound, r->obj_val);
    if (gap >= 1e100)
        std::snprintf(gap_text, sizeof gap_text, "-");
    else
        std::snprintf(gap_text, sizeof gap_text, "%.4f%%", 100.0 * gap);
    log_printf(env, "Best objective %s, best bound %s, gap %s\n", objective, bound, gap_text);
    return 0;
}
