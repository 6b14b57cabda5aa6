// The distributed concurrent optimizers: a continuous model solved by
// several remote jobs at once, each with another method or other settings,
// keeping the first that finishes; a MIP goes to the distributed MIP
// driver in its concurrent mode.  The job start is shared with the
// distributed MIP optimizer.
#include "optimize/distributed_mip.h"
#include "optimize/distributed_internal.h"

#include <algorithm>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/derived_models.h"
#include "model/solution.h"
#include "optimize/lp_status_report.h"
#include "optimize/optimize.h"
#include "optimize/run_scope.h"
#include "remote/remote_distributed.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

// Solves one continuous model through several remote jobs and takes over the outcome of one that
// finishes. run_jobs starts the worker environments, gives each its settings, copies the model
// into them, starts the copies asynchronously and polls until one is done. The winner's basis then
// starts a dual simplex run on the caller's own model, and close_jobs releases the jobs.
// ConcurrentJobs holds the arrays these steps share, indexed by job, and its mutex keeps job log
// output and the polling callback apart. Starting workers, merging settings and finding a shared
// server are also used by the distributed MIP driver.
int distributed_start_workers(Model *model, Env **slots, int32_t *count) {
    Env *env = model->env;
    log_printf(env, "\n");
    log_printf(env, "Starting distributed worker jobs...\n");
    log_printf(env, "\n");
    // No job asked for is no worker either.
    if (*count < 1) {
        *count = 0;
        set_model_error(model, ERR_CSWORKER, 0, "No distributed workers available");
        return ERR_CSWORKER;
    }
    for (int32_t j = 0; j < *count; j++) {
        Env *worker = nullptr;
        const int rc = env_create_worker(env, &worker, 0, 0, env->pv.KEST_PAR_CSSUBGROUP,
                                         env->pv.KEST_PAR_CSWORKERBUILD, 1);
        if (rc == 0) {
            slots[j] = worker;
            continue;
        }
        // The message is read from the failed worker's environment, so it has to be printed before
        // that environment is freed.
        const char *text = worker != nullptr ? KSMgeterrormsg(worker) : nullptr;
        log_printf(env, "Unable to start worker - %s\n", text != nullptr ? text : "");
        if (worker != nullptr) KSMfreeenv(worker);
        // A partial start counts as success. If four workers are asked for and the third fails (j
        // = 2), the count becomes 2, slots 0 and 1 stay in use and the fourth is not tried.
        if (j > 0) {
            *count = j;
            return 0;
        }
        *count = 0;
        set_model_error(model, ERR_CSWORKER, 0, "No distributed workers available");
        return ERR_CSWORKER;
    }
    return 0;
}

int distributed_copy_job_settings(Env *parent, Env *concurrent, Env *job) {
    // The parent's changes go in first, so that a parameter changed in both environments ends with
    // the value of the concurrent one.
    if (env_inherits_params(parent, concurrent)) KSM_TRY(params_copy_changed(parent, job));
    return params_copy_changed(concurrent, job);
}

void distributed_job_log_callback(const char *text, void *record) {
    DistributedJobLog *log = static_cast<DistributedJobLog *>(record);
    if (log == nullptr || log->parent == nullptr || text == nullptr) return;
    mutex_lock(log->mutex);
    // The text is passed as an argument, not as the format, so a percent sign in a job's log line
    // is printed as it is.
    log_printf(log->parent->env, "%s", text);
    mutex_unlock(log->mutex);
}

const char *distributed_shared_server(int32_t count, Env **envs) {
    return remote_find_shared_server(count, envs);
}

int distributed_concurrent_mip_optimize(Model *model, WorkCounter *counter) {
    return distributed_mip_run(model, counter, 0);
}

namespace {

// The arrays run in parallel by job index. n falls to the number of workers that really started,
// and a null model marks a job whose copy was not made.
struct ConcurrentJobs {
    int32_t n = 0;
    EnvArray<Env *> envs;
    EnvArray<Model *> models;
    EnvArray<int32_t> errors;
    EnvArray<DistributedJobLog> logs;
    Mutex *mutex = nullptr;
};

// Settings of job i.
int job_settings(Model *model, ConcurrentJobs *jobs, int32_t i) {
    Env *env = model->env;
    Env *job = jobs->envs[i];
    const ModelChildEnvs &ce = model->child_envs;
    if (i < ce.num_concurrent && ce.concurrent[i] != nullptr) {
        KSM_TRY(distributed_copy_job_settings(env, ce.concurrent[i], job));
    } else {
        KSM_TRY(params_copy_changed(env, job));
        // Jobs without an environment of their own differ by method: job 0 runs barrier, job 1
        // dual simplex and later ones primal simplex.
        const int method = i == 0 ? METHOD_BARRIER : i == 1 ? METHOD_DUAL : METHOD_PRIMAL;
        KSM_TRY(set_int_param(job, "Method", method, 1, 0));
    }
    // Set after the copies above, which could bring in the parent's job count and make the remote
    // job start concurrent jobs of its own.
    KSM_TRY(set_int_param(job, "ConcurrentJobs", 0, 1, 0));
    return set_int_param(job, "LogToConsole", 0, 1, 0);
}

// The finished job (status 2 to 6; the last in index order), or -1.
int poll_jobs(ConcurrentJobs *jobs, WorkCounter *counter, int *in_progress) {
    // A later finished job replaces an earlier one: if jobs 0 and 2 are both done, 2 is returned.
    // A job whose status cannot be read counts neither as finished nor as in progress.
    int winner = -1;
    double least = 1e100;
    *in_progress = 0;
    for (int32_t i = 0; i < jobs->n; i++) {
        Model *m = jobs->models[i];
        if (m == nullptr) continue;
        double vtime = 0.0;
        if (KSMgetdblattr(m, "RunVTime", &vtime) == 0) least = std::min(least, vtime);
        int status = 0;
        if (KSMgetintattr(m, "Status", &status) != 0) continue;
        if (status >= KSM_OPTIMAL && status <= KSM_UNBOUNDED + 1) winner = i;
        if (status == KSM_INPROGRESS) *in_progress = 1;
    }
    // The counter is raised to the smallest run time among the jobs that answered. If none did,
    // least is still 1e100 and the counter stays untouched.
    if (least < 1e100) work_counter_raise(counter, least);
    return winner;
}

// The dual simplex on the model from the winner's basis.
int cleanup_from_basis(Model *model, Model *from, WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    EnvArray<int32_t> vbasis;
    EnvArray<int32_t> cbasis;
    KSM_TRY(vbasis.reserve_zeroed(env, std::max(d->num_vars, 1)));
    KSM_TRY(cbasis.reserve_zeroed(env, std::max(d->num_constrs, 1)));
    // Both halves of the basis must be readable. Otherwise the old simplex work is dropped and the
    // solve below starts without a basis.
    const bool basis = KSMgetintattrarray(from, "VBasis", 0, d->num_vars, vbasis.data()) == 0 &&
                       KSMgetintattrarray(from, "CBasis", 0, d->num_constrs, cbasis.data()) == 0;
    if (!basis) simplex_work_free(&model->simplex);
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    // The count before the solve is kept so that just the added iterations are logged: going from
    // 40 to 55 prints 15.
    const double before = model->solution_info != nullptr ? model->solution_info->iter_count : 0.0;
    KSM_TRY(run_with_settings(env, &quiet, [&] {
        return simplex_solve(model, METHOD_DUAL, basis ? vbasis.data() : nullptr,
                             basis ? cbasis.data() : nullptr, nullptr, nullptr, nullptr, nullptr,
                             counter, nullptr);
    }));
    const double extra = model->solution_info != nullptr ? model->solution_info->iter_count - before : 0.0;
    if (extra > 0.0)
        log_printf(env, "Extra simplex iterations for concurrent cleanup: %d\n", static_cast<int>(extra));
    return 0;
}

// Statistics and the "Solved with" lines of the winner.
void report_winner(Model *model, Model *from, int winner, WorkCounter *counter) {
    Env *env = model->env;
    double iters = 0.0;
    int bar_iters = 0;
    double vtime = 0.0;
    if (KSMgetdblattr(from, "IterCount", &iters) != 0) iters = 0.0;
    if (KSMgetintattr(from, "BarIterCount", &bar_iters) != 0) bar_iters = 0;
    if (KSMgetdblattr(from, "RunVTime", &vtime) == 0) work_counter_raise(counter, vtime);
    // This runs after the cleanup solve, so the remote job's iteration counts replace the ones
    // that solve left behind.
    if (model->solution_info != nullptr) {
        model->solution_info->iter_count = iters;
        model->solution_info->bar_iter_count = bar_iters;
    }
    if (env->pv.OutputFlag >= 0)
        model->run.runtime = counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
    // Without a winner, the figures above come from job 0 and no "Solved with" line is printed.
    if (winner < 0) return;
    log_printf(env, "\n");
    switch (from->env->pv.Method) {
    case METHOD_BARRIER: log_printf(env, "Solved with barrier\n"); break;
    case METHOD_DUAL: log_printf(env, "Solved with dual simplex\n"); break;
    case METHOD_PRIMAL: log_printf(env, "Solved with primal simplex\n"); break;
    default: log_printf(env, "Instance %d was solved\n", winner); break;
    }
    log_printf(env, "Solved in %.0f iterations and %.2f seconds (%.2f work units)\n", iters,
               model->run.runtime, counter->work / WORK_UNITS_PER_REPORTED);
}

// Each model is told to stop and waited for before it is freed, and the environments go last
// because the models were created on them. Cleared entries keep a pointer from being freed twice.
void close_jobs(ConcurrentJobs *jobs) {
    for (int32_t i = 0; i < jobs->n; i++) {
        Model *m = jobs->models[i];
        if (m == nullptr) continue;
        (void)KSMterminate(m);
        if (distributed_async_active(m)) (void)KSMsync(m);
        KSMfreemodel(m);
        jobs->models[i] = nullptr;
    }
    for (int32_t i = 0; i < jobs->n; i++) {
        if (jobs->envs[i] != nullptr) KSMfreeenv(jobs->envs[i]);
        jobs->envs[i] = nullptr;
    }
    if (jobs->mutex != nullptr) mutex_destroy(&jobs->mutex);
}

int run_jobs(Model *model, ConcurrentJobs *jobs, WorkCounter *counter, int *job_error) {
    Env *env = model->env;
    const int32_t available = model->child_envs.num_concurrent;
    // Without concurrent environments at most three jobs run, one per method, so ConcurrentJobs =
    // 5 gives 3. With them, their number is the cap.
    jobs->n = std::min(env->pv.ConcurrentJobs, available > 0 ? available : 3);
    const int32_t slots = std::max(jobs->n, 1);
    KSM_TRY(jobs->envs.reserve_zeroed(env, slots));
    KSM_TRY(jobs->models.reserve_zeroed(env, slots));
    KSM_TRY(jobs->errors.reserve_zeroed(env, slots));
    KSM_TRY(jobs->logs.reserve_zeroed(env, slots));
    KSM_TRY(solution_info_ensure(model));
    KSM_TRY(distributed_start_workers(model, jobs->envs.data(), &jobs->n));
    // A failing job does not end the run. Its code stays in its own slot, the job is skipped
    // later, and the others go on.
    for (int32_t i = 0; i < jobs->n; i++) jobs->errors[i] = job_settings(model, jobs, i);
    if (const char *shared = distributed_shared_server(jobs->n, jobs->envs.data())) {
        log_printf(env, "\n");
        log_printf(env, "NOTE: some servers received more than one job (e.g., '%s')\n", shared);
    }
    log_printf(env, "\n");
    log_printf(env, "Distributed concurrent optimizer job count: %d\n", jobs->n);
    log_printf(env, "Showing log from job 0\n");
    log_printf(env, "\n");

    KSM_TRY(mutex_create(&jobs->mutex));
    for (int32_t i = 0; i < jobs->n; i++) {
        DistributedJobLog &log = jobs->logs[i];
        // The callback gets the address of this array entry, so the array has to outlive the job.
        log = DistributedJobLog{model, counter, jobs->mutex, i, 1e100};
        if (jobs->errors[i] != 0) continue;
        Model *copy = nullptr;
        jobs->errors[i] = copy_model_simple(model, jobs->envs[i], &copy);
        // Stored before the error is checked, so that close_jobs also frees a copy that came back
        // with an error.
        jobs->models[i] = copy;
        if (jobs->errors[i] != 0) continue;
        if (i == 0) jobs->errors[i] = KSMsetlogcallbackfunc(copy, distributed_job_log_callback, &log);
        if (jobs->errors[i] == 0) jobs->errors[i] = KSMoptimizeasync(copy);
    }
    for (int32_t i = 0; i < jobs->n; i++)
        if (jobs->errors[i] != 0) *job_error = jobs->errors[i];

    int winner = -1;
    for (;;) {
        int in_progress = 0;
        winner = poll_jobs(jobs, counter, &in_progress);
        // Polling ends with a winner, when no job is in progress any more, or on a termination
        // request. Otherwise it pauses for 10 ms.
        if (winner >= 0 || !in_progress || terminate_requested(env)) break;
        sleep_us(1e4);
        mutex_lock(jobs->mutex);
        const int rc = invoke_user_callback(env, nullptr, CB_WHERE_POLLING, nullptr, counter);
        // The mutex is released before rc is checked, because an early return with it held would
        // block job 0's log callback.
        mutex_unlock(jobs->mutex);
        KSM_TRY(rc);
    }
    // Every job is told to stop before the first wait, so the jobs wind down side by side instead
    // of one after another.
    for (int32_t i = 0; i < jobs->n; i++)
        if (jobs->models[i] != nullptr) (void)KSMterminate(jobs->models[i]);
    for (int32_t i = 0; i < jobs->n; i++)
        if (jobs->models[i] != nullptr && distributed_async_active(jobs->models[i]))
            (void)async_wait(jobs->models[i]);

    // With no winner, job 0 supplies the status. If it has no model, the cause is still reported
    // through job_error.
    Model *from = winner >= 0 ? jobs->models[winner] : jobs->models[0];
    if (from == nullptr) return 0;
    int status = KSM_LOADED;
    KSM_TRY(KSMgetintattr(from, "Status", &status));
    // An optimal winner is confirmed by a solve on the caller's model. Any other status is copied,
    // and the simplex work is dropped.
    if (status == KSM_OPTIMAL) {
        KSM_TRY(cleanup_from_basis(model, from, counter));
    } else {
        simplex_work_free(&model->simplex);
        model->status = status;
    }
    report_winner(model, from, winner, counter);
    return 0;
}

}  // namespace

int distributed_concurrent_optimize(Model *model, WorkCounter *counter) {
    ConcurrentJobs jobs;
    int job_error = 0;
    int rc = run_jobs(model, &jobs, counter, &job_error);
    // The report is made even after a failed run. Its code ranks behind that of the run and ahead
    // of a single job's error.
    const int report = lp_status_report(model, counter);
    close_jobs(&jobs);
    if (rc != 0) return rc;
    if (report != 0) return report;
    return job_error;
}
