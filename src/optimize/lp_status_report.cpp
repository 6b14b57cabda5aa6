// The closing status line of an LP solve and the LP statistics report.
#include "optimize/lp_status_report.h"

#include "model/model.h"
#include "model/solution.h"
#include "model/solution_quality.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/lp_quality.h"
#include "simplex/lp_stats.h"
#include "simplex/simplex_work.h"

namespace {

// Both uses hand this text to log_printf as the format itself, so it must stay free of percent
// signs.
const char *const INTERRUPTED_LINE =
    "Simplex solve interrupted - model solved by another algorithm\n";

// Set on the environments of the workers that race each other in the
// concurrent optimizers.
bool racing_worker(const Env *env) { return env->concurrent_role != 0; }

// The measures of an optimal solution on the unscaled data, with warnings
// where they exceed the tolerances.
int report_unscaled_quality(Model *model) {
    Env *env = model->env;
    SolutionInfo *info = model->solution_info;
    int rc;
    // With a simplex workspace or solution vectors the measures are computed now; without both,
    // measures already stored in the solution info are used, and if there are none the data counts
    // as not available.
    if (model->simplex != nullptr || model->solution_vectors != nullptr)
        rc = lp_solution_quality(model, nullptr, nullptr);
    else
        rc = info != nullptr && info->quality_state > 0 ? 0 : ERR_DATA_NOT_AVAILABLE;
    // Missing data is sorted out before the SolutionTarget rule, so it ends with 0 under every
    // SolutionTarget; another error is passed on only while SolutionTarget is below 1.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    if (rc != 0) return env->pv.SolutionTarget < 1 ? rc : 0;

    const double bound_vio = info->quality_max[QUALITY_BOUND_VIO];
    const double constr_vio = info->quality_max[QUALITY_CONSTR_VIO];
    // The larger of the two violations is judged: 1e-9 on a bound and 3e-5 on a row give 3e-5,
    // which warns at a FeasibilityTol of 1e-6. The residual printed beside it is the row residual,
    // also when the bound violation was the larger.
    const double primal_vio = bound_vio > constr_vio ? bound_vio : constr_vio;
    if (primal_vio > env->pv.FeasibilityTol)
        log_printf(env, "Warning: unscaled primal violation = %g and residual = %g\n", primal_vio,
                   info->quality_max[QUALITY_CONSTR_RESIDUAL]);
    const double dual_vio = info->quality_max[QUALITY_DUAL_VIO];
    if (dual_vio > env->pv.OptimalityTol)
        log_printf(env, "Warning: unscaled dual violation = %g and residual = %g\n", dual_vio,
                   info->quality_max[QUALITY_DUAL_RESIDUAL]);
    return 0;
}

}  // namespace

int lp_status_report(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const SolutionInfo *info = model->solution_info;
    switch (model->status) {
    case 2:
    case 13: {
        double obj = info != nullptr ? info->obj_val : 0.0;
        // The objective of the solution vectors wins over the one in the solution info; with
        // neither at hand the line shows 0.
        if (model->solution_vectors != nullptr) obj = model->solution_vectors->obj_val;
        log_printf(env, "%s objective %16.9e\n", model->status == 2 ? "Optimal" : "Sub-optimal",
                   obj);
        if (env->pv.KEST_PAR_UNSCALEDVIO != 0) return report_unscaled_quality(model);
        return 0;
    }
    case 3: log_printf(env, "Infeasible model\n"); break;
    case 4: log_printf(env, "Infeasible or unbounded model\n"); break;
    case 5: log_printf(env, "Unbounded model\n"); break;
    case 6: log_printf(env, "Model objective exceeds cutoff\n"); break;
    case 7: log_printf(env, "Iteration limit reached\n"); break;
    case 9: {
        // A racing worker stopped by the time limit that the winner set
        // after solving the model, not by the user's limit.
        const double limit = env->pv.TimeLimit;
        bool elsewhere = racing_worker(env) || limit >= 1e100;
        if (!elsewhere) {
            // With a start time the elapsed time decides: limit 100 and 40 seconds gone means the
            // user's limit has not run out, so the interrupted line is logged, while after 101
            // seconds it is the time limit line. Without a start time a positive limit counts as
            // stopped from elsewhere.
            if (counter != nullptr && counter->start_time >= 0.0)
                elsewhere = limit > wall_clock() - counter->start_time;
            else
                elsewhere = limit > 0.0;
        }
        log_printf(env, elsewhere ? INTERRUPTED_LINE : "Time limit reached\n");
        break;
    }
    case 11: log_printf(env, racing_worker(env) ? INTERRUPTED_LINE : "Solve interrupted\n"); break;
    case 12: log_printf(env, "Numeric error\n"); break;
    case 16: log_printf(env, "Work limit reached\n"); break;
    case 17: log_printf(env, "Memory limit reached\n"); break;
    case ERR_OUT_OF_MEMORY: log_printf(env, "Out of memory\n"); break;
    // A status without a case logs nothing and still returns 0.
    default: break;
    }
    return 0;
}

void lp_stats_final_report(Model *model, LpStats *acc) {
    if (model == nullptr || model->env == nullptr || acc == nullptr) return;
    SimplexWork *w = model->simplex;
    // With no workspace there is no record to merge into, so the gathered statistics are
    // discarded; the accumulator ends empty here too.
    if (w == nullptr) {
        *acc = LpStats{};
        return;
    }
    // The deposit comes before the record is read, so that the printed table includes what the
    // accumulator held.
    lp_stats_deposit(w, acc);
    const int mode = model->env->pv.KEST_PAR_LPSTATS;
    LpStats record{};
    lp_stats_of_work(w, &record);
    // Modes 0 and below -1 print nothing. The symmetry step relies on this when it gives its
    // reduced model a value of -2 or lower.
    if (mode > 0 ||
        (mode == -1 && (record.group[LP_STATS_PRECISION].sum > 0.0 || w->factor.numeric_trouble > 0)))
        lp_stats_print(model->env, &record);
}
