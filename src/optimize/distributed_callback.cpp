// The internal callback of every worker model of a distributed MIP run.
// The remote client calls it on its own threads when a worker reports a
// log line or a new solution: the line goes to the worker's log file, the
// solution is mapped to the driver's model, printed in the node log when
// it improves the run's incumbent, handed to the host's MIP-solution
// callback and stored in the model's solution store.
#include "optimize/distributed_mip.h"

#include <algorithm>
#include <cstdio>

#include "kestrum_c.h"
#include "mip/search/mip_node_log.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"

int worker_solution_uncrush(Model *model, int32_t log_count, ReductionLog **logs,
                            const double *solution, int32_t length, double *result) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    int64_t width = std::max(n, length);
    for (int32_t k = 0; k < log_count; k++) {
        width = std::max<int64_t>(width, logs[k]->orig_num_vars);
        width = std::max<int64_t>(width, logs[k]->presolved_num_cols);
    }
    EnvArray<double> current;
    EnvArray<double> work;
    KSM_TRY(current.reserve_zeroed(env, width));
    KSM_TRY(work.reserve_zeroed(env, width));
    std::copy(solution, solution + length, current.data());
    for (int32_t k = 0; k < log_count; k++) {
        const ReductionLog *log = logs[k];
        const int32_t inner = std::max(log->presolved_num_cols, 0);
        std::copy(current.data(), current.data() + inner, work.data());
        KSM_TRY(uncrush_primal(env, log, work.data(), current.data(), log->orig_num_vars));
    }
    std::copy(current.data(), current.data() + n, result);
    return 0;
}

namespace {

int worker_message(void *cbdata, DistributedWorkerRecord *rec) {
    if (rec->log_file == nullptr) return 0;
    const char *text = nullptr;
    KSM_TRY(KSMcbget(cbdata, CB_WHERE_MESSAGE, 6001, &text));
    FILE *file = static_cast<FILE *>(rec->log_file);
    if (text != nullptr) std::fputs(text, file);
    std::fflush(file);
    return 0;
}

// Under the phase's mutex: the incumbent line, the host's callback and the
// store for an improving solution; the store alone otherwise.
int worker_solution_locked(void *cbdata, DistributedWorkerRecord *rec, double obj, int tag,
                           const double *x) {
    Model *model = rec->model;
    Env *env = model->env;
    int added = 0;
    if (!(obj < *rec->shared_incumbent - 1e-10)) return model_solution_store_add(model, x, &added);
    double nodes = 0.0;
    if (KSMcbget(cbdata, CB_WHERE_MIPSOL, 4005, &nodes) != 0) nodes = 0.0;
    double total = nodes;
    if (rec->explored != nullptr) {
        rec->explored[rec->index] = nodes;
        for (int32_t i = 0; i < rec->job_count; i++)
            if (i != rec->index) total += rec->explored[i];
    }
    total += rec->node_offset;
    DistributedLogLine line;
    line.kind = tag + 1;
    line.sense = model->data->model_sense;
    line.explored = total;
    line.unexplored = -static_cast<double>(*rec->column_width);
    line.state = 1;
    line.incumbent = obj;
    line.bound = *rec->bound;
    line.seconds = work_counter_elapsed_seconds(rec->counter);
    mip_print_distributed_line(env, &line);
    *rec->shared_incumbent = obj;
    const int rc = invoke_mipsol_callback(env, nullptr, nullptr, x, tag, rec->counter);
    if (rc != 0) return rc;
    return model_solution_store_add(model, x, &added);
}

int worker_solution(void *cbdata, DistributedWorkerRecord *rec) {
    Model *model = rec->model;
    Env *env = model->env;
    double obj = 1e100;
    int tag = 0;
    KSM_TRY(KSMcbget(cbdata, CB_WHERE_MIPSOL, 4002, &obj));
    KSM_TRY(KSMcbget(cbdata, CB_WHERE_MIPSOL, 4500, &tag));
    EnvArray<double> solution;
    KSM_TRY(solution.reserve_zeroed(env, std::max(rec->num_vars, 1)));
    KSM_TRY(KSMcbget(cbdata, CB_WHERE_MIPSOL, 4001, solution.data()));
    EnvArray<double> mapped;
    const double *x = solution.data();
    if (rec->log_count != 0) {
        KSM_TRY(mapped.reserve_zeroed(env, std::max(model->data->num_vars, 1)));
        KSM_TRY(worker_solution_uncrush(model, rec->log_count, rec->logs, solution.data(),
                                        rec->num_vars, mapped.data()));
        solution.reset();
        x = mapped.data();
    }
    mutex_lock(rec->mutex);
    const int rc = worker_solution_locked(cbdata, rec, obj, tag, x);
    mutex_unlock(rec->mutex);
    return rc;
}

}  // namespace

int distributed_worker_callback(Model *, void *cbdata, int where, void *record) {
    DistributedWorkerRecord *rec = static_cast<DistributedWorkerRecord *>(record);
    if (rec == nullptr) return 0;
    if (where == CB_WHERE_MESSAGE) return worker_message(cbdata, rec);
    if (where == CB_WHERE_MIPSOL) return worker_solution(cbdata, rec);
    return 0;
}
