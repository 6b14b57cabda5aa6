// The ramp-up phase of a distributed MIP run: every worker solves the
// whole model with its own settings while the driver polls them every
// 100 ms, merges their bounds and incumbents, prints the node log and
// answers the host's callback.  In distributed mode the workers stop by
// themselves after a small tree and a stop value caps the slower ones; the
// phase then elects the winner whose open nodes the distributed phase
// continues.  In distributed concurrent mode the phase is the whole run.
#include "optimize/distributed_mip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/node_exchange.h"
#include "mip/search/mip_node_log.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/solution.h"
#include "optimize/distributed_internal.h"
#include "optimize/optimize.h"
#include "remote/remote_run.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/sort.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

// Returns the cap put on slower workers: the k-th smallest finish plus a margin, or 1e100 (no cap)
// until k workers have finished. With n = 4 and fraction 0.5, k is 3; finishes 40, 55 and 90 in
// time mode give 90 + 100 = 190. The array is compacted and sorted in place, so callers must pass
// a scratch copy.
double rampup_stop_value(int32_t n, int time_mode, double fraction, double *values) {
    if (n <= 0) return 1e100;
    // The floor of 2 means a single worker can never set a cap: with n = 1 at most one value is
    // set, which is below k.
    const int32_t k = static_cast<int32_t>(std::max((n + 2) * fraction, 2.0));
    int32_t set = 0;
    for (int32_t i = 0; i < n; i++)
        if (values[i] < 1e100) values[set++] = values[i];
    if (set < k) return 1e100;
    sort_dbl_asc(set, values);
    return values[k - 1] + (time_mode ? 100.0 : 1e11);
}

// Picks the worker with the highest open bound among those that finished within the stop value.
// Bounds within 1e-10 count as equal and then fewer active cuts decide; on a full tie the lower
// index stays. Returns -1 when every worker is skipped. With a stop value of 1e100, an unfinished
// worker (finish 1e100) is still eligible, as the test is strict.
int32_t rampup_elect_winner(int32_t n, int32_t aggressive, double stop_value, const double *finish,
                            const double *open_bound, const int32_t *active_cuts) {
    int32_t winner = -1;
    for (int32_t i = 0; i < n; i++) {
        if (i == aggressive || finish[i] > stop_value) continue;
        if (winner < 0 || open_bound[i] > open_bound[winner] + 1e-10 ||
            (open_bound[i] > open_bound[winner] - 1e-10 && active_cuts[i] < active_cuts[winner]))
            winner = i;
    }
    return winner;
}

// Chooses the one worker whose progress fills the next log line. Before any node is explored it
// takes the highest objective; afterwards it takes the first worker in index order whose stamp is
// newer than the one last shown for it. When none qualifies, out keeps its default value.
void worker_progress_pick(Model **models, int32_t n, double explored, double *last_stamps,
                          WorkerProgress *out) {
    *out = WorkerProgress{};
    int32_t picked = -1;
    double picked_stamp = -1.0;
    double best_objective = -1e100;
    for (int32_t i = 0; i < n; i++) {
        if (models[i] == nullptr) continue;
        int state = -1, depth = 0, int_inf = 0;
        double objective = -1e100, stamp = -1.0;
        remote_run_peek(models[i], &state, &objective, &depth, &int_inf, &stamp);
        // A state still at -1 means the peek delivered nothing, so the worker cannot be picked.
        if (state < 0) continue;
        bool take = false;
        if (explored != 0.0)
            take = picked < 0 && stamp > last_stamps[i];
        else
            take = picked < 0 || objective > best_objective;
        if (!take) continue;
        picked = i;
        picked_stamp = stamp;
        best_objective = objective;
        *out = WorkerProgress{state, objective, depth, int_inf};
    }
    // Only the picked worker's stamp moves forward. Fresh progress of the others stays newer than
    // their stored stamps and can still be shown by a later line.
    if (picked >= 0) last_stamps[picked] = picked_stamp;
}

// Number of digits of a node count. The small addend lifts exact powers of ten to the next width:
// 10 gives ceil(1 + 1e-10) = 2 and 100 gives 3, while 99 gives 2.
int32_t distributed_digits(double open) {
    if (open <= 0.0) return 1;
    return static_cast<int32_t>(std::ceil(std::log10(open) + 1e-10));
}

int distributed_start_solve(Model *worker) { return optimize_start_async_internal(worker); }

// Asks all workers to stop before waiting for any, so they wind down side by side and the wait is
// about that of the slowest, not the sum. Null entries are skipped because setup may have failed
// before all models were copied.
void distributed_stop_all(DistributedRunState *run) {
    for (int32_t i = 0; i < run->job_count; i++)
        if (run->models[i] != nullptr) (void)KSMterminate(run->models[i]);
    for (int32_t i = 0; i < run->job_count; i++)
        if (run->models[i] != nullptr && distributed_async_active(run->models[i]))
            (void)KSMsync(run->models[i]);
}

// Calls the host's callback on every pass, as a MIP call with fresh figures when more than one
// second has passed since the last such call and as a plain polling call otherwise. The mutex is
// held throughout, so a worker callback that needs it waits until the host's code returns. A
// nonzero result goes back to the poll loop, which then ends the phase.
int distributed_user_callback(Model *model, DistributedSnapshot *snap, double now, double *last_call,
                              Mutex *mutex, WorkCounter *counter) {
    Env *env = model->env;
    mutex_lock(mutex);
    int where = CB_WHERE_POLLING;
    CallbackContext *ctx = env->callbacks.callback_context;
    if (now - *last_call > 1.0) {
        if (ctx != nullptr) {
            ctx->snapshot_valid = 1;
            ctx->snap_best_obj = snap->incumbent;
            ctx->snap_best_bound = snap->bound;
            ctx->snap_obj_third = snap->bound_c;
            ctx->snap_explored = snap->explored;
            ctx->snap_open_logged = snap->open;
            ctx->snap_iterations = snap->iterations;
            ctx->snap_sol_count = model_solution_store_count(model);
            ctx->snap_cut_count = 0;
            ctx->snap_open = 0.0;
            ctx->snap_3501 = 0.0;
        }
        where = CB_WHERE_MIP;
        *last_call = now;
    }
    const int rc = invoke_user_callback(env, nullptr, where, nullptr, counter);
    mutex_unlock(mutex);
    return rc;
}

// Opens the log of one worker, such as worker3.log for index 3, in the current directory. Null
// means logging is off or the file could not be opened; the run goes on without it in both cases.
// The caller owns the file and has to close it.
void *distributed_open_worker_log(Env *env, int32_t index, const char *mode, const char *title) {
    if (env->pv.KEST_PAR_WORKERLOG == 0) return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "worker%d.log", index);
    FILE *file = std::fopen(name, mode);
    if (file == nullptr) return nullptr;
    distributed_worker_log_banner(file, title);
    return file;
}

void distributed_worker_log_banner(void *file, const char *title) {
    if (file == nullptr) return;
    FILE *f = static_cast<FILE *>(file);
    const int width = static_cast<int>(std::strlen(title));
    static const char STARS[] =
        "****************************************************************"
        "****************************************************************";
    // Caps the star line at the length of STARS without its terminator, since a longer title would
    // ask for more stars than the array holds.
    const int shown = std::min(width, static_cast<int>(sizeof(STARS)) - 1);
    std::fprintf(f, "\n%.*s\n%s\n%.*s\n\n", shown, STARS, title, shown, STARS);
    std::fflush(f);
}

namespace {

// The stops that leave a tree to be continued. Any other status except in progress is treated by
// read_progress as a worker that ended the whole run.
bool is_limit(int status) {
    return status == KSM_NODE_LIMIT || status == KSM_TIME_LIMIT || status == KSM_WORK_LIMIT;
}

// Driver-side state of one worker, stored in the same slot as its model in the run. A value of
// 1e100 in finish_time or finish_work means that no finish has been recorded.
struct RampJob {
    int32_t error = 0;
    // The index the worker started with. It stays the same when remove_job shifts the slots, so
    // messages can name the worker correctly.
    int32_t worker_id = 0;
    int32_t status = KSM_INPROGRESS;
    double finish_time = 1e100;
    double finish_work = 1e100;
    // Set once the bound has been read after the worker ended; from then on the polls leave its
    // bounds and finish_work alone.
    int32_t frozen = 0;
    double explored = 0.0;
    double open = 0.0;
    double iterations = 0.0;
    double obj_bound = -1e100;
    double obj_bound_c = -1e100;
    double open_bound = -1e100;
    int32_t active_cuts = 0;
    DistributedWorkerRecord *record = nullptr;  // by worker id: never moves
};

// State shared by the steps of one phase. Worker callbacks hold pointers into it (records,
// shared_incumbent, column_width, node_counts, mutex), so it must neither move nor go away while a
// callback is installed.
struct RampPhase {
    Model *model = nullptr;
    DistributedRunState *run = nullptr;
    WorkCounter *counter = nullptr;
    int distributed = 0;
    int time_mode = 0;
    EnvArray<RampJob> jobs;
    EnvArray<DistributedWorkerRecord> records;
    EnvArray<double> node_counts;  // shared with the callbacks
    EnvArray<double> scratch;
    EnvArray<double> stamps;
    Mutex *mutex = nullptr;
    // Number of records made by setup. It does not shrink with job_count, so the logs of lost
    // workers are closed too.
    int32_t record_count = 0;
    double shared_incumbent = 1e100;
    int32_t column_width = 1;
    // Tightest cap handed out so far. It stays at 1e100 in distributed concurrent mode, where no
    // cap is computed.
    double stop_value = 1e100;
    int32_t lost = 0;
    // The last line.
    double line_time = -2e9;
    double line_explored = 0.0;
    double line_open = 0.0;
    double line_incumbent = 1e100;
    double line_bound = -1e100;
    double line_idle = 0.0;
    // Time of the last pass that needed no further line. The far negative start puts the first
    // pass in a different display interval.
    double previous_pass = -2e9;
    double last_call = -1e100;
    double explored_total = 0.0;
    double open_total = 0.0;
};

double elapsed(const RampPhase *p) { return work_counter_elapsed_seconds(p->counter); }

// Removes job i (a lost worker of distributed concurrent mode).
void remove_job(RampPhase *p, int32_t i) {
    // The model is freed before the environment it was created in. Later slots then move down by
    // one, including their error and stamp, so the arrays stay aligned by index.
    DistributedRunState *run = p->run;
    if (run->models[i] != nullptr) KSMfreemodel(run->models[i]);
    if (run->envs[i] != nullptr) KSMfreeenv(run->envs[i]);
    for (int32_t k = i; k + 1 < run->job_count; k++) {
        run->models[k] = run->models[k + 1];
        run->envs[k] = run->envs[k + 1];
        run->errors[k] = run->errors[k + 1];
        p->jobs[k] = p->jobs[k + 1];
        p->stamps[k] = p->stamps[k + 1];
    }
    run->job_count--;
    // The last entries were copied down, so they are cleared here; otherwise two slots would own
    // the same model and environment.
    run->models[run->job_count] = nullptr;
    run->envs[run->job_count] = nullptr;
    p->lost++;
}

// Copies the model into each worker environment and installs the callbacks. On failure the
// caller's cleanup releases what exists so far, which relies on record_count being set early and
// on null entries for models not yet copied.
int setup(RampPhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    const int32_t n = run->job_count;
    KSM_TRY(p->jobs.reserve_zeroed(env, std::max(n, 1)));
    KSM_TRY(p->node_counts.reserve_zeroed(env, std::max(n, 1)));
    KSM_TRY(p->scratch.reserve_zeroed(env, std::max(n, 1)));
    KSM_TRY(p->records.reserve_zeroed(env, std::max(n, 1)));
    p->record_count = n;
    for (int32_t i = 0; i < n; i++) {
        // Zeroed memory is not a valid start state: the defaults include 1e100 and -1e100, which
        // mark unfinished workers and unknown bounds.
        p->jobs[i] = RampJob{};
        p->jobs[i].worker_id = i;
        p->records[i] = DistributedWorkerRecord{};
        p->jobs[i].record = &p->records[i];
    }
    run->best_bound_c = -1e100;
    mip_print_log_header(env);
    for (int32_t i = 0; i < n; i++) {
        const int32_t sense = model->data->model_sense;
        // Workers get a model with sense 1 whatever the host's sense is, so merging can take the
        // largest bound and the smallest incumbent. The host's sense is restored before the result
        // is tested, so that a failed copy does not leave it changed.
        model->data->model_sense = 1;
        const int rc = copy_model_simple(model, run->envs[i], &run->models[i]);
        model->data->model_sense = sense;
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
    }
    KSM_TRY(mutex_create(&p->mutex));
    for (int32_t i = 0; i < n; i++) {
        DistributedWorkerRecord &r = p->records[i];
        r.model = model;
        r.counter = p->counter;
        r.num_vars = model->data->num_vars;
        r.log_count = 0;
        r.logs = nullptr;
        // All records point to the same incumbent, bound and mutex; this is how the workers'
        // callbacks and the driver exchange values during the solve.
        r.shared_incumbent = &p->shared_incumbent;
        r.bound = &run->best_bound_c;
        r.index = i;
        r.job_count = n;
        r.column_width = &p->column_width;
        r.node_offset = 0.0;
        r.explored = p->node_counts.data();
        r.mutex = p->mutex;
        r.log_file = distributed_open_worker_log(env, i, "w", "Begin concurrent phase");
        Model *w = run->models[i];
        KSM_TRY(install_callback(w->env, w, distributed_worker_callback, nullptr, &r, 1,
                                 (1 << CB_WHERE_MIPSOL) | (1 << CB_WHERE_MESSAGE)));
    }
    return 0;
}

// Spreads the host's MIP starts over the workers, each in its own numbered slot. An error is
// stored for the worker concerned and ends the phase before any solve begins.
int deal_starts(RampPhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    const int32_t n = run->job_count;
    const int32_t starts = model->mip_starts.count;
    if (starts < 1 || model->mip_starts.x == nullptr) return 0;
    log_printf(env, "\n");
    log_printf(env, "Distributing %d mipstarts among %d workers\n", starts, n);
    log_printf(env, "\n");
    const int32_t per = distributed_starts_per_worker(starts, n);
    EnvArray<int32_t> plan;
    KSM_TRY(plan.reserve_zeroed(env, static_cast<int64_t>(per) * n));
    distributed_deal_starts(starts, n, plan.data());
    const int32_t nv = model->data->num_vars;
    for (int32_t w = 0; w < n; w++) {
        for (int32_t k = 0; k < per; k++) {
            // The plan holds per entries for each worker in a row: with per = 3, worker 2 owns
            // entries 6 to 8. A negative entry is an unused slot.
            const int32_t s = plan[static_cast<int64_t>(w) * per + k];
            if (s < 0 || model->mip_starts.x[s] == nullptr) continue;
            Model *wm = run->models[w];
            auto give = [&]() -> int {
                // StartNumber chooses the slot that the following write to Start fills, so it must
                // be set first.
                KSM_TRY(KSMsetintparam(wm->env, "StartNumber", k));
                return KSMsetdblattrarray(wm, "Start", 0, nv, model->mip_starts.x[s]);
            };
            const int rc = give();
            if (rc != 0) {
                run->errors[w] = rc;
                return rc;
            }
        }
    }
    return 0;
}

// Hands the host's hints, partition and lazy marks to each worker and stops at the first failure.
// Hint priorities are sent only along with hint values, and lazy marks only in distributed
// concurrent mode.
int copy_element_attrs(RampPhase *p) {
    Model *model = p->model;
    DistributedRunState *run = p->run;
    const ElementAttrs &a = model->elem_attrs;
    const int32_t nv = model->data->num_vars;
    const int32_t nc = model->data->num_constrs;
    for (int32_t i = 0; i < run->job_count; i++) {
        Model *w = run->models[i];
        int rc = 0;
        if (a.var_hint_val != nullptr) rc = KSMsetdblattrarray(w, "VarHintVal", 0, nv, a.var_hint_val);
        if (rc == 0 && a.var_hint_val != nullptr && a.var_hint_pri != nullptr)
            rc = KSMsetintattrarray(w, "VarHintPri", 0, nv, a.var_hint_pri);
        if (rc == 0 && a.partition != nullptr) rc = KSMsetintattrarray(w, "Partition", 0, nv, a.partition);
        if (rc == 0 && !p->distributed && a.lazy != nullptr)
            rc = KSMsetintattrarray(w, "Lazy", 0, nc, a.lazy);
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
    }
    return 0;
}

// Step 1: the polls.  1 when the phase ends for a lost worker.
int poll_status(RampPhase *p, int *rc_out) {
    Env *env = p->model->env;
    DistributedRunState *run = p->run;
    int failures = 0;
    int last_rc = 0;
    const int32_t before = run->job_count;
    for (int32_t i = 0; i < run->job_count; i++) {
        int status = 0;
        const int rc = KSMgetintattr(run->models[i], "Status", &status);
        if (rc == 0) {
            p->jobs[i].status = status;
            continue;
        }
        failures++;
        last_rc = rc;
        p->jobs[i].error = rc;
    }
    if (failures == 0) return 0;
    // In distributed mode the loss of one worker ends the phase; in concurrent mode the rest carry
    // on unless all of them failed in this pass.
    if (failures == before || p->distributed) {
        log_printf(env, "\n");
        log_printf(env, "Lost contact with worker - exiting\n");
        *rc_out = last_rc;
        return 1;
    }
    // The index does not advance after a removal, because the next job has moved into the slot. If
    // job 1 of 0, 1, 2 is lost, the former job 2 is tested next at index 1.
    for (int32_t i = 0; i < run->job_count;) {
        if (p->jobs[i].error == 0) {
            i++;
            continue;
        }
        const int32_t id = p->jobs[i].worker_id;
        remove_job(p, i);
        log_printf(env, "\n");
        log_printf(env, "Warning: lost contact with worker %d - job count now %d\n", id, run->job_count);
        log_printf(env, "\n");
    }
    return 0;
}

// Merges what the workers report into the run: finish times, best bounds and the incumbent found
// by the callbacks. A failed read leaves the former value in place.
void read_progress(RampPhase *p, double now) {
    DistributedRunState *run = p->run;
    double least = 1e100;
    for (int32_t i = 0; i < run->job_count; i++) {
        RampJob &j = p->jobs[i];
        Model *w = run->models[i];
        double vtime = 0.0;
        const bool have_vtime = KSMgetdblattr(w, "RunVTime", &vtime) == 0;
        if (have_vtime) least = std::min(least, vtime);
        const bool running = j.status == KSM_INPROGRESS;
        if (is_limit(j.status)) {
            // The finish is stamped once, at the pass that first sees the worker stopped, so it
            // can lag the real end by a polling interval.
            if (j.finish_time >= 1e100) j.finish_time = now;
        } else if (!running) {
            if (j.finish_time >= 1e100) j.finish_time = now;
            // A worker that ended without a limit decides the run. If several do so in one pass,
            // the highest index is kept.
            run->solved_instance = i;
            run->status = DISTRIBUTED_SOLVED_MARK;
        }
        // A running worker is read on every pass. A finished one is read until its bound has been
        // obtained once, so its last bound is not missed.
        if (running || j.frozen == 0) {
            if (!running && have_vtime) j.finish_work = vtime;
            double v = 0.0;
            const bool bound_c_read = KSMgetdblattr(w, "ObjBoundC", &v) == 0;
            if (bound_c_read) j.obj_bound_c = v;
            bool bound_read = false;
            double b = 0.0;
            if (KSMgetdblattr(w, "ObjBound", &b) == 0) {
                j.obj_bound = b;
                run->best_bound = std::max(run->best_bound, b);
                bound_read = true;
            }
            // The callbacks read the bound and write the incumbent under
            // the mutex.
            mutex_lock(p->mutex);
            if (bound_c_read) run->best_bound_c = std::max(run->best_bound_c, v);
            run->incumbent_obj = std::min(run->incumbent_obj, p->shared_incumbent);
            mutex_unlock(p->mutex);
            if (!running && bound_read) j.frozen = 1;
        }
    }
    // The shared counter advances to the smallest work time reported, so it follows the worker
    // that is furthest behind.
    if (least < 1e100) work_counter_raise(p->counter, least);
}

// Computes the cap from the finishes known so far and sends it to the workers still running. The
// cap only ever tightens. In work mode a worker that ends later may have used less work and so
// lower it; in time mode later finishes are larger and leave the k-th one unchanged.
void apply_stop_value(RampPhase *p) {
    DistributedRunState *run = p->run;
    const int32_t n = run->job_count;
    for (int32_t i = 0; i < n; i++)
        p->scratch[i] = p->time_mode ? p->jobs[i].finish_time : p->jobs[i].finish_work;
    const double v = rampup_stop_value(n, p->time_mode, p->model->env->pv.KEST_PAR_RAMPUPSTOP,
                                       p->scratch.data());
    if (!(v < p->stop_value)) return;
    for (int32_t i = 0; i < n; i++) {
        if (p->jobs[i].finish_time < 1e100) continue;
        // A worker that cannot take the limit runs on to its own end.
        (void)set_dbl_param(run->envs[i], p->time_mode ? "TimeLimit" : "KEST_PAR_VTIMELIMIT", v, 1, 0);
    }
    p->stop_value = v;
}

// The order sets the priority: an interrupt hides a time limit, which hides a closed gap, which
// hides a status set by read_progress. With none of these the former status is returned, so it
// must be 1 when the phase starts or the loop ends on its first pass.
int status_tests(RampPhase *p, double now) {
    Env *env = p->model->env;
    DistributedRunState *run = p->run;
    if (terminate_requested(env)) return KSM_INTERRUPTED;
    if (now > env->pv.TimeLimit) return KSM_TIME_LIMIT;
    if (distributed_gap_reached(p->model, 0.0, 0.0, run->incumbent_obj, run->best_bound) == 2)
        return KSM_OPTIMAL;
    return run->status;
}

void read_statistics(RampPhase *p) {
    DistributedRunState *run = p->run;
    p->explored_total = 0.0;
    p->open_total = 0.0;
    for (int32_t i = 0; i < run->job_count; i++) {
        RampJob &j = p->jobs[i];
        Model *w = run->models[i];
        double v = 0.0;
        // Node and iteration counts never fall, even if a worker reports less than before. The
        // open count may fall, so there the latest nonnegative value is used.
        if (KSMgetdblattr(w, "NodeCount", &v) == 0) j.explored = std::max(j.explored, v);
        if (KSMgetdblattr(w, "OpenNodeCount", &v) == 0 && v >= 0.0) j.open = v;
        if (KSMgetdblattr(w, "IterCount", &v) == 0) j.iterations = std::max(j.iterations, v);
        p->explored_total += j.explored;
        p->open_total += j.open;
    }
}

// Idle seconds averaged over the jobs: with 4 workers, one of which stopped 8 seconds ago, the
// result is 8 / 4 = 2.
double idle_sum(const RampPhase *p, double now) {
    double idle = 0.0;
    const int32_t n = p->run->job_count;
    for (int32_t i = 0; i < n; i++)
        if (p->jobs[i].finish_time < 1e100) idle += (now - p->jobs[i].finish_time) / n;
    return idle;
}

// Prints a node line; false when no worker reported progress (and force
// is not set).
bool print_line(RampPhase *p, double now, bool force) {
    DistributedRunState *run = p->run;
    WorkerProgress pick;
    worker_progress_pick(run->models, run->job_count, p->explored_total, p->stamps.data(), &pick);
    if (pick.state < 0 && !force) return false;
    const double idle = idle_sum(p, now);
    const double span = now - run->last_log_time;
    DistributedLogLine line;
    line.kind = 0;
    line.sense = p->model->data->model_sense;
    line.explored = p->explored_total;
    // Without a picked worker there is no node to show, and the negative column width is passed in
    // place of the open count.
    line.unexplored = pick.state < 0 ? -static_cast<double>(p->column_width) : p->open_total;
    line.state = pick.state;
    line.objective = pick.objective;
    line.depth = pick.depth;
    line.int_inf = pick.int_inf;
    line.incumbent = run->incumbent_obj;
    line.bound = run->best_bound_c;
    // Share of the time since the last line that the workers were busy. If average idle time grew
    // from 1 to 3 seconds over a span of 10, utilization is 1 - 2 / 10 = 0.8. An empty span counts
    // as fully busy.
    line.utilization = span > 0.0 ? 1.0 - (idle - p->line_idle) / span : 1.0;
    line.seconds = now;
    // Worker callbacks share this mutex and a pointer to column_width, so printing and the change
    // of width are kept together under it.
    mutex_lock(p->mutex);
    mip_print_distributed_line(p->model->env, &line);
    p->column_width = distributed_digits(p->open_total);
    mutex_unlock(p->mutex);
    p->line_idle = idle;
    run->last_log_time = now;
    // These values are the reference for line_unchanged and must describe the line just printed.
    p->line_time = now;
    p->line_explored = p->explored_total;
    p->line_open = p->open_total;
    p->line_incumbent = run->incumbent_obj;
    p->line_bound = run->best_bound_c;
    return true;
}

// True when a new line would repeat the last one. Bounds may differ by a relative 1e-6 plus 1e-6,
// about 0.001 at a bound of 1000. After 15 seconds the answer is false even if nothing moved, so a
// quiet run still shows signs of life.
bool line_unchanged(const RampPhase *p, double now) {
    const double b = p->run->best_bound_c;
    return now <= p->line_time + 15.0 && p->explored_total == p->line_explored &&
           p->open_total == p->line_open && p->run->incumbent_obj == p->line_incumbent &&
           std::fabs(b - p->line_bound) <= std::fabs(b) * 1e-6 + 1e-6;
}

// Number of the display interval that holds t. With an interval of 5, 9.95 lies in interval 1 and
// 10.05 in interval 2, so a line is due between them. The lower limit of 1 avoids a division by
// zero.
int64_t tick_of(const Env *env, double t) {
    return static_cast<int64_t>(std::floor(t / std::max(env->pv.DisplayInterval, 1)));
}

// Runs until the run has a final status, all workers have stopped at a limit, contact is lost or
// the host's callback fails. The first two return 0 with all workers waited for; the others return
// an error with workers possibly still running, which the caller's cleanup stops.
int poll_loop(RampPhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    for (;;) {
        const double now = elapsed(p);
        int rc = 0;
        if (poll_status(p, &rc) != 0) return rc;
        read_progress(p, now);
        if (p->distributed) apply_stop_value(p);
        // Counts limit-stopped workers from the front and halts at the first other one, so it
        // equals job_count only when all of them have stopped.
        int32_t leading = 0;
        while (leading < run->job_count && is_limit(p->jobs[leading].status)) leading++;
        run->status = status_tests(p, now);
        const bool tick = tick_of(env, now) != tick_of(env, p->previous_pass);
        bool recorded = true;
        // Node totals are refreshed only at a display tick, at the end, or while no node has been
        // counted. The node limit below is therefore tested against totals that may be up to an
        // interval old.
        if (run->status != 1 || tick || p->explored_total == 0.0) {
            read_statistics(p);
            if (!line_unchanged(p, now)) recorded = print_line(p, now, false);
        }
        // If no worker had progress to show, the time is left alone. The tick then stays due and
        // the next pass tries again.
        if (recorded) p->previous_pass = now;
        if (p->explored_total > env->pv.NodeLimit) run->status = KSM_NODE_LIMIT;
        if (run->status != 1) {
            for (int32_t i = 0; i < run->job_count; i++) (void)KSMterminate(run->models[i]);
            for (int32_t i = 0; i < run->job_count; i++) {
                const int wrc = async_wait(run->models[i]);
                // Keeps an error already stored for the worker and ignores wait errors after an
                // interrupt.
                if (wrc != 0 && run->errors[i] == 0 && run->status != KSM_INTERRUPTED) run->errors[i] = wrc;
            }
            return 0;
        }
        // The normal end of a distributed ramp-up: the status stays 1, so open trees remain to be
        // continued. Wait errors are stored here and returned by phase_end.
        if (leading == run->job_count) {
            for (int32_t i = 0; i < run->job_count; i++) {
                const int wrc = async_wait(run->models[i]);
                if (wrc != 0) run->errors[i] = wrc;
            }
            return 0;
        }
        DistributedSnapshot snap{run->incumbent_obj, run->best_bound, run->best_bound_c,
                                 p->explored_total, p->open_total, 0.0};
        KSM_TRY(distributed_user_callback(model, &snap, now, &p->last_call, p->mutex, p->counter));
        sleep_us(1e5);
    }
}

// Reads the final figures once the workers have stopped, sums up the effort and elects the winner
// if no worker solved the model. It relies on poll_loop having waited for all workers.
int phase_end(RampPhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    const int32_t n = run->job_count;
    const double now = elapsed(p);
    run->sync_time += idle_sum(p, now);
    double least = 1e100;
    EnvArray<double> obj;
    KSM_TRY(obj.reserve_zeroed(env, std::max(n, 1)));
    for (int32_t i = 0; i < n; i++) {
        RampJob &j = p->jobs[i];
        Model *w = run->models[i];
        double vtime = 0.0;
        if (KSMgetdblattr(w, "RunVTime", &vtime) == 0) least = std::min(least, vtime);
        double o = 1e100, b = -1e100, bc = -1e100, gb = -1e100, nodes = 0.0, open = 0.0, it = 0.0;
        int32_t cuts = 0;
        const int rc = mip_get_search_stats(w, nullptr, &o, &b, &bc, &gb, &nodes, &open, &cuts,
                                            nullptr, &it, nullptr, nullptr, nullptr, nullptr, nullptr);
        // A worker without search statistics is no failure; its values from the polls are kept.
        if (rc != 0 && rc != ERR_DATA_NOT_AVAILABLE) {
            run->errors[i] = rc;
            return rc;
        }
        if (rc == 0) {
            run->incumbent_obj = std::min(run->incumbent_obj, o);
            j.obj_bound = b;
            j.obj_bound_c = bc;
            j.open_bound = gb;
            j.explored = std::max(j.explored, nodes);
            j.open = open;
            j.active_cuts = cuts;
            j.iterations = std::max(j.iterations, it);
            run->best_bound = std::max(run->best_bound, b);
            run->best_bound_c = std::max(run->best_bound_c, bc);
        }
    }
    if (least < 1e100) work_counter_raise(p->counter, least);
    double max_nodes = 0.0, max_iters = 0.0;
    for (int32_t i = 0; i < n; i++) {
        max_nodes = std::max(max_nodes, p->jobs[i].explored);
        max_iters = std::max(max_iters, p->jobs[i].iterations);
    }
    run->rampup_nodes = run->rampup_iterations = 0.0;
    for (int32_t i = 0; i < n; i++) {
        // In work mode a worker past the stop value is charged the largest count of all workers.
        // With 100, 250 and 180 nodes and the third one late, the sum is 100 + 250 + 250 = 600.
        // With no cap set, nobody is late.
        const bool late = !p->time_mode && p->jobs[i].finish_work > p->stop_value;
        run->rampup_nodes += late ? max_nodes : p->jobs[i].explored;
        run->rampup_iterations += late ? max_iters : p->jobs[i].iterations;
    }
    if (run->solved_instance < 0) {
        run->winner = -1;
        // The polls can only raise the best bounds, so they are rebuilt from the final value of
        // each remaining job. Bounds contributed by a lost worker drop out here.
        run->best_bound = run->best_bound_c = -1e100;
        for (int32_t i = 0; i < n; i++) {
            run->best_bound = std::max(run->best_bound, p->jobs[i].obj_bound);
            run->best_bound_c = std::max(run->best_bound_c, p->jobs[i].obj_bound_c);
        }
        EnvArray<double> open_bound;
        EnvArray<int32_t> cuts;
        KSM_TRY(open_bound.reserve_zeroed(env, std::max(n, 1)));
        KSM_TRY(cuts.reserve_zeroed(env, std::max(n, 1)));
        for (int32_t i = 0; i < n; i++) {
            p->scratch[i] = p->time_mode ? p->jobs[i].finish_time : p->jobs[i].finish_work;
            open_bound[i] = p->jobs[i].open_bound;
            cuts[i] = p->jobs[i].active_cuts;
        }
        run->winner = rampup_elect_winner(n, run->aggressive_worker, p->stop_value, p->scratch.data(),
                                          open_bound.data(), cuts.data());
        // Adds a closing line if the last one is older than the display interval; it is forced, so
        // it appears even without fresh progress.
        if (now - p->line_time > env->pv.DisplayInterval) {
            read_statistics(p);
            (void)print_line(p, now, true);
        }
    }
    if (p->lost > 0) {
        log_printf(env, "\n");
        log_printf(env, "Warning: one or more worker jobs were lost\n");
        log_printf(env, "\n");
    }
    int rc = 0;
    // There is no early exit, so with several failures the error of the highest index is returned.
    for (int32_t i = 0; i < n; i++)
        if (run->errors[i] != 0) rc = run->errors[i];
    return rc;
}

// Takes the callbacks off before the logs are closed and the mutex is destroyed, because the
// callbacks use both through their records. The workers must have stopped by then. Models and
// environments stay with the run.
void phase_release(RampPhase *p) {
    for (int32_t i = 0; i < p->run->job_count && p->jobs.data() != nullptr; i++) {
        Model *w = p->run->models[i];
        if (w != nullptr) (void)install_callback(w->env, w, nullptr, nullptr, nullptr, 1, 0);
    }
    for (int32_t i = 0; i < p->record_count; i++) {
        if (p->records[i].log_file != nullptr) std::fclose(static_cast<FILE *>(p->records[i].log_file));
        p->records[i].log_file = nullptr;
    }
    (void)unfreeze_error_message(p->model);
    if (p->mutex != nullptr) mutex_destroy(&p->mutex);
}

}  // namespace

int distributed_rampup_phase(Model *model, DistributedRunState *run, int distributed,
                             WorkCounter *counter) {
    Env *env = model->env;
    RampPhase p;
    p.model = model;
    p.run = run;
    p.counter = counter;
    p.distributed = distributed;
    p.time_mode = env->pv.KEST_PAR_DISTRIBUTEDMODE == 1;
    int rc = 0;
    KSM_TRY_GOTO(setup(&p));
    KSM_TRY_GOTO(p.stamps.reserve(env, std::max(run->job_count, 1)));
    // Matches the stamp of -1 that a worker without progress has, so such a worker does not count
    // as newer.
    for (int32_t i = 0; i < run->job_count; i++) p.stamps[i] = -1.0;
    KSM_TRY_GOTO(deal_starts(&p));
    KSM_TRY_GOTO(copy_element_attrs(&p));
    for (int32_t i = 0; i < run->job_count; i++) {
        rc = distributed_start_solve(run->models[i]);
        if (rc != 0) {
            run->errors[i] = rc;
            goto cleanup;
        }
    }
    // The first utilization figure is measured from here, leaving out the time spent on setup.
    run->last_log_time = elapsed(&p);
    KSM_TRY_GOTO(poll_loop(&p));
    // An error from here on needs no cleanup jump, since the workers have already been waited for
    // and only the release remains.
    rc = phase_end(&p);
    phase_release(&p);
    return rc;

cleanup:
    (void)freeze_error_message(model);
    // Some workers may still be solving and calling back into the records of p, so they have to
    // stop before the release and before p leaves scope.
    distributed_stop_all(run);
    phase_release(&p);
    return rc;
}
