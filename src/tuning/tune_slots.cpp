// Tuning runs and job slots: the one local slot (a copy of the tuning
// environment) or the distributed slots on remote workers, the preparation
// and start of a run on a slot, the callback that collects the run's log
// and stops runs that run too long, a run's outcome, lost workers and the
// worker-start thread of distributed tuning.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/warm_start.h"
#include "optimize/optimize.h"
#include "remote/remote.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/tune_params.h"
#include "runtime/work.h"
#include "tuning/tune_internal.h"

namespace {

// Slots with this lifetime are never retired for their age: distributed_slots only looks at
// lifetimes below it.
constexpr double UNLIMITED_LIFETIME = 2000000000;

// Returns 0 on every path, so a failed query or a log that cannot grow does not disturb the run.
// The request arrives as usrdata; without one there is nothing to collect or to stop.
int run_callback(Model *model, void *cbdata, int where, void *usrdata) {
    TuneRunRequest *q = static_cast<TuneRunRequest *>(usrdata);
    if (q == nullptr) return 0;
    if (q->best_time == nullptr) poll_user_callback(q->env, nullptr);
    if (where == CB_WHERE_MESSAGE) {
        char *message = nullptr;
        if (KSMcbget(cbdata, where, 6001, &message) != 0 || message == nullptr) return 0;
        // prepare_run sets OutputFlag after this callback is installed; messages that begin with
        // that name are kept out of both the echo and the collected log.
        if (strncmp(message, "OutputFlag", 10) == 0) return 0;
        if (q->echo == 1) log_printf(q->env, "%s", message);
        if (q->log != nullptr) (void)text_buffer_append(q->log, message);
    }
    // best_time is a pointer read anew at each call, so a limit that shrinks while the run is
    // under way still applies. The terminated mark keeps KSMterminate from being called twice for
    // one request.
    if (cbdata != nullptr && !q->terminated && q->best_time != nullptr) {
        double x = *q->best_time;
        // A run may take a quarter longer than the best time plus five seconds: a best time of 10
        // gives floor(12.5) + 5 = 17, a best time of 0.4 gives 5. The constant part keeps very
        // short best times from stopping everything at once. TUNE_INF, no best time yet, is left
        // unscaled.
        if (x < TUNE_INF) x = std::floor(1.25 * x) + 5;
        double runtime = 0;
        if (KSMcbget(cbdata, where, 6002, &runtime) == 0 && x < runtime) {
            KSMterminate(model);
            q->terminated = 1;
        }
    }
    return 0;
}

// Carries the integer and double parameters the user has set from env to target. Text parameters
// are passed over, as are table entries without a stored value and those excluded from tuning.
// tune_job_slot_init handles the complement, the parameters the user did not set.
int set_user_params_on(Env *env, Env *target) {
    const ParamTable *table = env->shared.param_table;
    for (int p = 0; p < table->count; p++) {
        const ParamEntry &entry = table->entries[p];
        if (entry.value_offset == 0 || !param_flags_user_set(env->param_flags[p])) continue;
        if (tune_param_excluded(env, p)) continue;
        if (entry.type == PARAM_TYPE_INT)
            KSM_TRY(KSMsetintparam(target, entry.name, *static_cast<const int *>(param_slot(env, &entry))));
        else if (entry.type == PARAM_TYPE_DBL)
            KSM_TRY(KSMsetdblparam(target, entry.name,
                                   *static_cast<const double *>(param_slot(env, &entry))));
    }
    return 0;
}

// The copy of model m on the slot, made when missing.
int slot_model_copy(TuneContext *ctx, TuneJobSlot *slot, int m) {
    // A copy is made at the first run of model m on this slot and reused by later runs, so
    // prepare_run has to clear what the previous run left in it.
    if (slot->copies[m] != nullptr) return 0;
    Model *source = ctx->models[m];
    Model *copy = nullptr;
    KSM_TRY(copy_model_simple(source, slot->worker, &copy));
    // Stored before the starts and priorities are added, so that the slot owns the copy and
    // tune_slot_free_copies can destroy it even when a later step fails.
    slot->copies[m] = copy;
    if (ctx->mip_start && source->mip_starts.count > 0 && copy->mip_starts.count == 0) {
        // A copy without the starts takes them as new starts of its own.
        KSM_TRY(set_int_param(copy->env, "StartNumber", -1, 1, 0));
        const int n = source->data->num_vars;
        for (int s = 0; s < source->mip_starts.count; s++)
            KSM_TRY(mip_start_set(copy, 0, n, nullptr, source->mip_starts.x[s], 0));
    }
    if (source->elem_attrs.branch_priority != nullptr && source->data != nullptr &&
        source->data->num_vars > 0)
        KSM_TRY(KSMsetintattrarray(copy, "BranchPriority", 0, source->data->num_vars,
                                   source->elem_attrs.branch_priority));
    return 0;
}

// Steps 2 to 8 of a run start: the copy prepared for request q.
int prepare_run(Env *env, TuneContext *ctx, TuneJobSlot *slot, TuneRunRequest *q) {
    const int m = q->model;
    ParamSet *P = ctx->sets.kept[q->set];
    KSM_TRY(slot_model_copy(ctx, slot, m));
    Model *copy = slot->copies[m];
    Env *cenv = copy->env;
    // Installed before anything is logged for this run, so that messages raised by the steps below
    // reach q. The copy may have served another request before.
    KSM_TRY(install_callback(cenv, copy, run_callback, nullptr, q, 0, 65));
    KSM_TRY(model_reset(copy, 1));
    // Everything set on the copy below starts from defaults; without this a value from the
    // previous parameter set would remain wherever the new one does not mention it. From here on
    // the later setting wins: user values, then the set's values, then the time limit.
    KSM_TRY(KSMresetparams(cenv));
    KSM_TRY(set_int_param(cenv, "OutputFlag", 0, 1, 0));
    KSM_TRY(remote_log_message(cenv, "%s", TUNE_RUN_SEPARATOR));
    KSM_TRY(tune_run_log(cenv, "Solving model %s\n\n", ctx->names[m]));
    Model *source = ctx->models[m];
    if (ctx->multiobj) {
        for (int i = 0; i < source->child_envs.num_multiobj; i++) {
            Env *objenv = source->child_envs.multiobj[i];
            if (objenv == nullptr) continue;
            Env *target = KSMgetmultiobjenv(copy, i);
            // A missing environment for an objective is reported as lack of memory, since the
            // source model does have one for the same index.
            if (target == nullptr) return ERR_OUT_OF_MEMORY;
            KSM_TRY(KSMresetparams(target));
            KSM_TRY(params_copy_changed(objenv, target));
            KSM_TRY(tune_run_log(cenv, "Loaded multi-objective setting %d\n", i));
        }
        KSM_TRY(tune_run_log(cenv, "\n"));
    }
    // Sets are counted from 0 inside and from 1 in the log: number 0 is shown as "Parameter set
    // 1". The number is the set's own and need not equal its index q->set among the kept ones.
    KSM_TRY(tune_run_log(cenv, "Parameter set %d\n", P->number + 1));
    // The seed depends on the trial alone, so different parameter sets meet the same seeds and
    // their times can be compared.
    KSM_TRY(KSMsetintparam(cenv, "Seed", ctx->seeds[q->trial]));
    KSM_TRY(set_user_params_on(env, cenv));
    const TunableList *list = ctx->list;
    for (int k = 0; k < list->count; k++) {
        const TunableEntry &e = list->entries[k];
        // Values of both types are held as doubles; an integer parameter gets the value cut to
        // int, so 2.0 becomes 2.
        if (e.type == PARAM_TYPE_INT)
            KSM_TRY(KSMsetintparam(cenv, e.name, int(P->values[k])));
        else
            KSM_TRY(KSMsetdblparam(cenv, e.name, P->values[k]));
    }
    // Set last, so that it replaces a TimeLimit coming from the user's parameters or from the set
    // itself.
    KSM_TRY(KSMsetdblparam(cenv, "TimeLimit", tune_run_time_limit(env, ctx, P)));
    KSM_TRY(tune_run_log(cenv, "\n"));
    if (!ctx->quiet && env->pv.TuneOutput >= 2) {
        // The header belongs to the first trial of the first model in the order. With 2 models and
        // 3 trials a set has 6 runs, and only one of them meets this condition.
        if (q->trial == 0 && m == ctx->order[0]) KSM_TRY(tune_print_testing_header(env, ctx, P));
        if (env->pv.TuneOutput >= 3) {
            log_printf(env, "%s", TUNE_RUN_SEPARATOR);
            log_printf(env, "Solving %s (%s) with random seed #%d ...\n", ctx->names[m],
                       ctx->senses[m] == -1 ? "Max" : "Min", q->trial + 1);
            q->echo = 1;
        }
    }
    // A stop that ended the previous run on this copy would otherwise still be pending and could
    // end the new run at once.
    env_terminate_reset(cenv);
    return 0;
}

void release_worker(Env **worker) { env_release(worker); }

// A worker for slot i of distributed tuning, or none (*worker null).
int acquire_worker(Env *env, TuneContext *ctx, Env **worker) {
    *worker = nullptr;
    TuneWorkerStarter *W = ctx->jobs.starter;
    // The acquire load pairs with the release store in tune_worker_starter: once ready reads 1,
    // the pointer in W->worker is visible too. A worker already started is taken before a new one
    // is asked for directly.
    if (W != nullptr && W->ready.load(std::memory_order_acquire) == 1) {
        *worker = W->worker;
        // Ownership passes to the caller. The pointer is cleared before ready goes back to 0,
        // because from then on the start thread may write a new worker there.
        W->worker = nullptr;
        W->ready.store(0, std::memory_order_release);
        return 0;
    }
    Env *started = nullptr;
    const int rc = env_create_worker(env, &started, 0, 0, env->pv.KEST_PAR_CSSUBGROUP,
                                     env->pv.KEST_PAR_CSWORKERBUILD, 1);
    if (rc == 0) {
        *worker = started;
        return 0;
    }
    env_release(&started);
    // No worker free is no error: the start thread is asked for one.  After
    // a worker was lost, a pool that cannot be reached any more ends the
    // work that is left instead of tuning.
    if (rc == ERR_CSWORKER) return 0;
    if (rc == ERR_NETWORK && ctx->jobs.lost > 0) {
        ctx->jobs.unreachable = 1;
        return 0;
    }
    return rc;
}

// Below the permanent number of jobs the user's priority holds; beyond it each further active
// worker lowers the priority by one from -50, down to -100. With 4 permanent jobs, 3 active give
// CSPriority, 4 give -50, 14 give -60 and 60 give -100 instead of -106.
int wanted_priority(Env *env, int active, int permanent) {
    if (active - permanent < 0) return env->pv.CSPriority;
    const int p = -(active - permanent) - 50;
    return p > -100 ? p : -100;
}

// Retires aged dynamic slots, then either fills inactive slots or, while the start thread is still
// busy with a request, only adjusts that request. Returning 0 does not mean that a worker was
// found.
int distributed_slots(Env *env, TuneContext *ctx) {
    TuneJobs &jobs = ctx->jobs;
    const int J = env->pv.TuneJobs;
    TuneWorkerStarter *W = jobs.starter;
    const double now = wall_clock();
    // Slots from J on are the dynamic ones; the first J keep their workers whatever their age. A
    // slot with a request is left alone until its run is over.
    for (int i = J; i < jobs.used; i++) {
        TuneJobSlot *slot = jobs.slots[i];
        if (!slot->active || slot->request != nullptr || !(slot->lifetime < UNLIMITED_LIFETIME))
            continue;
        const double age = now - slot->start_time;
        const double average = slot->runs_started > 0 ? age / slot->runs_started : 0;
        // Long lifetimes also look ahead by one average run. With a lifetime of 100 and an age of
        // 96, four runs average 24 and 120 stays within 125, so the slot is kept; three runs
        // average 32 and 128 exceeds 125, so it is retired before another run starts.
        if (age > slot->lifetime ||
            (slot->lifetime > 60 && age + average > 1.25 * slot->lifetime))
            tune_slot_retire(env, ctx, slot);
    }
    // With no runs left to start, a worker that arrived in the meantime is given back rather than
    // put on a slot. It is released while ready is still 1, since the thread does not touch
    // W->worker until ready is 0.
    if (ctx->generation_stop && tune_queue_empty(ctx->runs.pending)) {
        if (W != nullptr && W->ready.load(std::memory_order_acquire) == 1) {
            release_worker(&W->worker);
            W->ready.store(0, std::memory_order_release);
        }
        return 0;
    }
    int A = 0;
    for (int i = 0; i < jobs.allocated; i++) A += jobs.slots[i]->active;
    // The start thread clears request only after setting ready, so a request of 0 also covers a
    // delivered worker, which acquire_worker then picks up.
    if (W == nullptr || W->request.load(std::memory_order_acquire) == 0) {
        if (A == jobs.allocated) KSM_TRY(tune_job_slots_grow(env, ctx));
        if (jobs.allocated == 0) return 0;
        bool all = true;
        for (int i = 0; i < jobs.allocated; i++) {
            TuneJobSlot *slot = jobs.slots[i];
            if (slot->active) continue;
            Env *worker = nullptr;
            KSM_TRY(acquire_worker(env, ctx, &worker));
            if (worker == nullptr) {
                // Slots are filled in index order, so all those before i are active here and used
                // can be raised to i. It is an upper end for scans, not a count of active slots.
                if (jobs.used < i) jobs.used = i;
                if (W != nullptr) {
                    // The priority is written first: the release store of request makes it visible
                    // to the thread that sees the request.
                    W->priority.store(wanted_priority(env, A, J), std::memory_order_relaxed);
                    W->request.store(1, std::memory_order_release);
                }
                all = false;
                break;
            }
            double lifetime = UNLIMITED_LIFETIME;
            const int dynamic_life = env->pv.KEST_PAR_TUNEDYNAMICJOBLIFETIME;
            // The random factor spreads the ends of the dynamic slots, so that workers started
            // together do not all retire together. A lifetime setting of 1000 and a draw of 0.4
            // give 1100.
            if (i >= J && dynamic_life <= 1999999999)
                lifetime = (random_double(&ctx->rng) * 0.25 + 1) * dynamic_life;
            KSM_TRY(tune_job_slot_init(env, slot, worker, lifetime));
            A++;
            if (jobs.used < i + 1) jobs.used = i + 1;
        }
        if (all && jobs.used < jobs.allocated) jobs.used = jobs.allocated;
        return 0;
    }
    const int p = wanted_priority(env, A, J);
    // A start waiting with a lower priority is stopped, so that the thread
    // starts again with the higher one.
    if (W->priority.load(std::memory_order_relaxed) < p) {
        // The new priority has to be in place before the abort. A failed start leaves request at
        // 1, so the thread tries again and reads the priority then.
        W->priority.store(p, std::memory_order_relaxed);
        tune_worker_abort_start(W);
    }
    const int status = W->status.load(std::memory_order_acquire);
    // Reported only while no slot has been used yet and the last start failed, and at most once in
    // ten seconds, as this function is called repeatedly while waiting.
    if (jobs.used == 0 && status != 0 && now - jobs.last_no_nodes >= 10) {
        jobs.last_no_nodes = now;
        if (env->pv.TuneOutput >= 1) {
            const char *sub = env->pv.KEST_PAR_CSSUBGROUP;
            const char *group = env->pv.CSGroup;
            if (sub != nullptr && sub[0] != '\0')
                log_printf(env, "No nodes available for group '%s' (%d)\n", sub, status);
            else if (group != nullptr && group[0] != '\0')
                log_printf(env, "No nodes available for group '%s' (%d)\n", group, status);
            else
                log_printf(env, "No nodes available (%d)\n", status);
        }
    }
    return 0;
}

}  // namespace

// The text is formatted once and handed on through "%s", so a percent sign in a model name is not
// taken as a format. Anything beyond 1023 characters is cut off.
int tune_run_log(Env *env, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log_printf(env, "%s", text);
    return remote_log_message(env, "%s", text);
}

// Adds inactive slots without workers. Local tuning gets exactly one. Distributed tuning adds one
// per model and trial up to the job limit: 3 models with 5 trials ask for 15, but 4 jobs plus 2
// dynamic ones stop at 6. A TuneDynamicJobs of -1 means no limit.
int tune_job_slots_grow(Env *env, TuneContext *ctx) {
    TuneJobs &jobs = ctx->jobs;
    int target;
    if (!ctx->distributed) {
        if (jobs.allocated > 0) return 0;
        target = 1;
    } else {
        target = jobs.allocated + ctx->num_models * ctx->trials;
        if (env->pv.TuneDynamicJobs != -1) {
            const int64_t limit = int64_t(env->pv.TuneJobs) + env->pv.TuneDynamicJobs;
            if (jobs.allocated >= limit) return 0;
            if (target > limit) target = int(limit);
        }
    }
    TuneJobSlot **grown = static_cast<TuneJobSlot **>(
        env_realloc(env, jobs.slots, sizeof(TuneJobSlot *) * size_t(target)));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    // Stored at once, because the old array is gone after a successful reallocation. The slots are
    // separate blocks, so pointers to them stay valid when the array moves.
    jobs.slots = grown;
    while (jobs.allocated < target) {
        TuneJobSlot *slot = static_cast<TuneJobSlot *>(env_calloc(env, 1, sizeof(TuneJobSlot)));
        if (slot == nullptr) return ERR_OUT_OF_MEMORY;
        slot->copies = static_cast<Model **>(env_calloc(env, size_t(ctx->num_models), sizeof(Model *)));
        if (slot->copies == nullptr) {
            env_free(env, slot);
            return ERR_OUT_OF_MEMORY;
        }
        slot->number = jobs.allocated;
        // Counted only when complete, so after a failure each slot below allocated still has its
        // array of copies.
        jobs.slots[jobs.allocated++] = slot;
    }
    return 0;
}

// Takes over the worker: on failure it is released here and the slot stays inactive, so the caller
// must not release it again.
int tune_job_slot_init(Env *env, TuneJobSlot *slot, Env *worker, double lifetime) {
    slot->error = 0;
    const ParamTable *table = env->shared.param_table;
    int rc = 0;
    for (int p = 0; p < table->count; p++) {
        const ParamEntry &entry = table->entries[p];
        if (entry.value_offset == 0 || param_flags_user_set(env->param_flags[p])) continue;
        if (tune_param_excluded(env, p)) continue;
        if (entry.type == PARAM_TYPE_INT)
            KSM_TRY_GOTO(set_int_param(worker, entry.name, int(entry.default_value), 1, 0));
        else if (entry.type == PARAM_TYPE_DBL)
            KSM_TRY_GOTO(set_dbl_param(worker, entry.name, entry.default_value, 1, 0));
        else if (entry.type == PARAM_TYPE_STR)
            KSM_TRY_GOTO(set_str_param(worker, entry.name,
                                       entry.default_text != nullptr ? entry.default_text : "", 1, 0));
    }
    // Set after the loop, which could otherwise write the defaults over these zeros.
    KSM_TRY_GOTO(set_int_param(worker, "ConcurrentJobs", 0, 1, 0));
    KSM_TRY_GOTO(set_int_param(worker, "DistributedMIPJobs", 0, 1, 0));
    slot->active = 1;
    slot->runs_started = 0;
    slot->start_time = wall_clock();
    slot->lifetime = lifetime;
    slot->worker = worker;
    return 0;
cleanup:
    env_release(&worker);
    return rc;
}

int tune_slots_prepare(Env *env, TuneContext *ctx) {
    if (ctx->distributed) return distributed_slots(env, ctx);
    if (ctx->jobs.allocated > 0) return 0;
    KSM_TRY(tune_job_slots_grow(env, ctx));
    Env *copy = nullptr;
    KSM_TRY(env_copy(env, &copy, 0));
    copy->context.api_type = -1;
    KSM_TRY(tune_job_slot_init(env, ctx->jobs.slots[0], copy, UNLIMITED_LIFETIME));
    ctx->jobs.used = 1;
    return 0;
}

int tune_slot_start_run(Env *env, TuneContext *ctx, TuneJobSlot *slot) {
    TuneRunRequest *q = tune_queue_pop(ctx->runs.pending);
    if (q == nullptr) return 0;
    // The slot holds the request before the preparation starts, so that tune_slot_release_request
    // can recycle it even if prepare_run fails halfway.
    slot->request = q;
    slot->error = 0;
    slot->status = 0;
    slot->runs_started++;
    KSM_TRY(prepare_run(env, ctx, slot, q));
    Model *copy = slot->copies[q->model];
    if (ctx->distributed) {
        // A failed start is kept as the slot's error instead of being returned; tune_slot_outcome
        // then reports this run as done with that code, and the other slots go on.
        slot->error = KSMoptimizeasync(copy);
        return 0;
    }
    Env *signal_env = ctx->signal->env;
    // During the run a stop signal must reach the copy that is being solved. tune_stop_requested
    // is asked after this switch, so a stop that came just before it is noticed as well.
    env_set_terminate_target(signal_env, &copy->env->stop.terminate_flag);
    print_version_banner(copy->env, 0);
    int rc = 0;
    if (!tune_stop_requested(ctx)) rc = optimize_run(copy);
    env_set_terminate_target(signal_env, &signal_env->stop.terminate_flag);
    // A stop that went to the copy's flag is passed on, so that it ends the whole tuning and not
    // just this run.
    if (terminate_flag_read(&copy->env->stop.terminate_flag) == 1)
        terminate_flag_write(&signal_env->stop.terminate_flag, 1);
    // These two failures count against the run alone and are left in the slot; any other code is
    // returned to the caller.
    if (rc == ERR_OUT_OF_MEMORY || rc == ERR_NUMERIC) {
        slot->error = rc;
        return 0;
    }
    return rc;
}

int tune_slot_outcome(TuneJobSlot *slot, int *done, int *e) {
    *done = 1;
    *e = slot->error;
    // A run with a recorded error counts as done, and its model is not queried.
    if (slot->error != 0) return 0;
    Model *copy = slot->copies[slot->request->model];
    if (copy == nullptr) return 0;
    int status = 0;
    const int rc = KSMgetintattr(copy, "Status", &status);
    if (rc != 0) {
        slot->error = rc;
        *e = rc;
        // The only path that returns 1: the status itself could not be read. The code is in both
        // the slot and *e.
        return 1;
    }
    slot->status = status;
    if (status == KSM_INPROGRESS) {
        *done = 0;
        return 0;
    }
    // The end of an asynchronous run: its thread joined and the model
    // synchronous again, with the run's code.
    *e = copy->optimize.async_state != 0 ? KSMsync(copy) : 0;
    return 0;
}

void tune_slot_release_request(TuneContext *ctx, TuneJobSlot *slot) {
    TuneRunRequest *q = slot->request;
    if (q == nullptr) return;
    slot->request = nullptr;
    Model *copy = q->model >= 0 && slot->copies != nullptr ? slot->copies[q->model] : nullptr;
    if (copy != nullptr) {
        // The run's end is waited for; a failure seen before stays the
        // slot's error (a lost worker is told by it).
        if (copy->optimize.async_state != 0) slot->error = first_error(slot->error, KSMsync(copy));
        (void)install_callback(copy->env, copy, nullptr, nullptr, nullptr, 0, 0);
    }
    // The request is reused only after the run has been waited for and the callback removed;
    // before that, run_callback could still write to its log.
    tune_run_request_reset(q);
    tune_queue_push(ctx->runs.free_requests, q);
}

void tune_slot_free_copies(Env *env, TuneContext *ctx, TuneJobSlot *slot) {
    (void)env;
    if (slot->copies == nullptr) return;
    for (int m = 0; m < ctx->num_models; m++) model_destroy(&slot->copies[m]);
}

void tune_slot_retire(Env *env, TuneContext *ctx, TuneJobSlot *slot) {
    // The copies were created on the worker's environment, so they go first. The array that held
    // them stays with the slot for its next worker.
    tune_slot_free_copies(env, ctx, slot);
    slot->active = 0;
    env_release(&slot->worker);
}

void tune_slot_lost_worker(Env *env, TuneContext *ctx, TuneJobSlot *slot) {
    if (env->pv.TuneOutput >= 1) {
        log_printf(env, "\n");
        log_printf(env, "%s", TUNE_DASHED_LINE);
        log_printf(env, "Warning: lost contact with worker %d\n", slot->number);
    }
    // Before the retirement, because releasing the request still needs the copy to wait for the
    // run. The interrupted run is not queued again here.
    tune_slot_release_request(ctx, slot);
    tune_slot_retire(env, ctx, slot);
    ctx->jobs.lost++;
}

// The thread clears W->starting under the same lock before it releases or hands over the
// environment, so the pointer used here still belongs to a start in progress.
void tune_worker_abort_start(TuneWorkerStarter *W) {
    mutex_lock(W->lock);
    if (W->starting != nullptr) KSMabortstartenv(W->starting);
    mutex_unlock(W->lock);
}

// Serves one request at a time until stop is set. The thread owns W->worker while ready is 0, the
// tuning thread while it is 1.
void tune_worker_starter(void *data) {
    TuneWorkerStarter *W = static_cast<TuneWorkerStarter *>(data);
    Env *env = W->env;
    while (W->stop.load(std::memory_order_acquire) == 0) {
        if (W->request.load(std::memory_order_acquire) == 1 &&
            W->ready.load(std::memory_order_acquire) == 0) {
            Env *worker = nullptr;
            int rc = env_create_worker(env, &worker, 1,
                                       W->priority.load(std::memory_order_relaxed),
                                       env->pv.KEST_PAR_CSSUBGROUP,
                                       env->pv.KEST_PAR_CSWORKERBUILD, 0);
            if (rc == 0) {
                mutex_lock(W->lock);
                W->starting = worker;
                mutex_unlock(W->lock);
                // A stop asked for meanwhile ends this start at once.
                if (W->stop.load(std::memory_order_acquire) != 0) KSMabortstartenv(worker);
                rc = env_start(worker, env, 1, 0);
                mutex_lock(W->lock);
                W->starting = nullptr;
                mutex_unlock(W->lock);
            }
            W->status.store(rc, std::memory_order_release);
            // After a failure request stays 1, so the start is tried again after the pause below;
            // status keeps the code for the message in distributed_slots.
            if (rc != 0) {
                env_release(&worker);
            } else {
                W->worker = worker;
                // The order matters: the pointer, then ready, then request. Were request cleared
                // first, the tuning thread could find neither a worker nor an open request and ask
                // for a second one.
                W->ready.store(1, std::memory_order_release);
                W->request.store(0, std::memory_order_release);
            }
        }
        // Pauses for about a second in steps of a millisecond, so that a stop is noticed quickly
        // instead of after the full pause.
        for (int i = 0; i < 1001 && W->stop.load(std::memory_order_acquire) == 0; i++)
            sleep_us(1000);
    }
}
