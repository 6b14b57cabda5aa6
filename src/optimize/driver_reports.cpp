// The reports and solution records the solver drivers share
// (driver_reports.h).
#include "optimize/driver_reports.h"

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

// The 0 is fixed text, not read from the model, so this fits only a run that made no iterations.
// Time and work are read from the counter during the call.
void log_zero_iterations(Model *model, const char *name, bool solved, const WorkCounter *counter) {
    if (solved)
        log_printf(model->env,
                   "%s solved model in 0 iterations and %.2f seconds (%.2f work units)\n", name,
                   work_counter_elapsed_seconds(counter), work_counter_reported_units(counter));
    else
        log_printf(model->env, "%s performed 0 iterations in %.2f seconds (%.2f work units)\n",
                   name, work_counter_elapsed_seconds(counter),
                   work_counter_reported_units(counter));
}

// The objective is read only for KSM_OPTIMAL, where 1234.5 prints as 1.23450000e+03; with other
// statuses its value does not matter.
void log_result_line(Env *env, int status, double objective) {
    switch (status) {
    case KSM_OPTIMAL: log_printf(env, "Optimal objective %.8e\n", objective); break;
    case KSM_INFEASIBLE: log_printf(env, "Model is infeasible\n"); break;
    case KSM_INF_OR_UNBD: log_printf(env, "Model is infeasible or unbounded\n"); break;
    case KSM_UNBOUNDED: log_printf(env, "Model is unbounded\n"); break;
    default: break;
    }
}

// The old records go before the new one is allocated, so a failed allocation leaves no earlier
// results behind. Read anything still needed from model->simplex, such as its infeasible_row,
// before calling.
int fresh_solution(Model *model) {
    solution_vectors_free(model);
    mip_result_free(model);
    simplex_work_free(&model->simplex);
    model->solution_vectors = solution_vectors_new(model->env);
    return model->solution_vectors != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}
