// The background presolve job of a search: the model of what the search
// knows at the root (its columns at the search domain's bounds, its rows
// tightened by the slacks the domain proves) presolved once more,
// aggressively, on a pooled thread while the root is processed.  When the
// result is clearly smaller than the search's model or cuts off the root
// LP point, the search asks for a restart and keeps the presolved model
// for it (restart_model).
//
// The job counts on a copy of the owner's work counter, publishes its work
// through the presolve callback and ends with its final work published.
// The owner takes a result only when the job finished below a work the
// owner waited for, reads the job's record only after the join, and moves
// the copy onto its own environment only then, on its own thread.  So what
// the owner takes at a given point of its work is the same on every run,
// however the threads were timed.
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/helper_searches.h"
#include "mip/search/helper_shared.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/crush.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/threads.h"

namespace {

// The owner reads the job this far behind its own work: a job that ends
// within that margin of the owner's work is taken at a later point.
constexpr double TAKE_MARGIN = 1e5;

BackgroundPresolveJob *presolve_job(MipBackgroundJob *common) {
    // common is the first member of the job's record.
    return reinterpret_cast<BackgroundPresolveJob *>(common);
}

// Publishes the job's work, never lower than before (its presolve's polls
// also raise it, through the environment's work watch).
double publish(BackgroundPresolveJob *job, const WorkCounter *counter) {
    MipBackgroundJob &c = job->common;
    double w = c.work.work;
    if (counter != nullptr && counter->work > w) w = counter->work;
    return raise_f64(c.published_work, w);
}

// The callback of the job's presolve: publishes the work and, once the
// work passes the deadline the owner set, stops the job (what it would
// still find is past that work and never taken).
int job_callback(Model *, void *cbdata, int, void *usrdata) {
    auto *job = static_cast<BackgroundPresolveJob *>(usrdata);
    const double w = publish(job, static_cast<CallbackContext *>(cbdata)->work);
    if (w > load_f64(job->deadline)) store_i32(job->common.terminate, 1);
    return 0;
}

// The presolved model is kept only when it has less than 98% of the rows
// or of the columns of the search's model and no more nonzeros.
bool worth_keeping(const BackgroundPresolveJob *job, const Model *copy) {
    const Model *pre = copy->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return false;
    const ModelData *d = pre->data;
    const bool smaller = d->num_constrs < 0.98 * job->source_rows ||
                         d->num_vars < 0.98 * job->source_cols;
    return smaller && double(d->num_nzs) <= job->source_nonzeros;
}

// The copy and the models presolve made from it move onto env, and the
// copy's own environment is released.  Only after the join, on the owner's
// thread: the owner's environment is used by that thread alone.
void move_onto(Model *copy, Env *env) {
    Env *own = copy->env;
    Model *pre = copy->presolve_link.presolved;
    if (pre != nullptr) {
        if (pre->links.working_copy != nullptr && pre->links.working_copy->env == own)
            pre->links.working_copy->env = env;
        if (pre->env == own) pre->env = env;
    }
    copy->env = env;
    if (copy->owns_env) {
        copy->owns_env = 0;
        env_release(&own);
    }
}

// 1 when the prepared model asks for a restart: it has at most 80% of the
// rows or of the columns of the search's model, or the root LP point is
// missing, cannot be carried into it completely, or violates one of its
// rows by more than 10 times the feasibility tolerance.
int restart_wanted(MipSearch *search, const BackgroundPresolveJob *job, Model *copy,
                   int *wanted, WorkCounter *work) {
    *wanted = 1;
    Model *pre = copy->presolve_link.presolved;
    const ModelData *d = pre->data;
    if (d->num_constrs <= 0.8 * job->source_rows || d->num_vars <= 0.8 * job->source_cols)
        return 0;
    const MipNode *root = search->root.root_node;
    if (root == nullptr || root->record == nullptr || root->record->lp_data == nullptr) return 0;
    const NodeLpData *lp = root->record->lp_data;
    // Before the first root solve the node's values are no LP point.
    if (lp->x == nullptr || lp->status != KSM_OPTIMAL || search->root.root_lp_iterations < 0.0)
        return 0;
    Env *env = search->header.env;
    EnvArray<double> crushed;
    KSM_TRY(crushed.reserve(env, int64_t(d->num_vars) + 1));
    int incomplete = 0;
    KSM_TRY(crush_primal(env, copy->presolve_link.log, search, pre, lp->x, crushed.data(),
                         &incomplete, 0, work));
    if (incomplete != 0) return 0;
    double violation = 0.0;
    KSM_TRY(solution_constr_violation(pre, crushed.data(), 1, &violation, 1e100, 0));
    if (violation > 10.0 * env->pv.FeasibilityTol) return 0;
    *wanted = 0;
    return 0;
}

// Takes the finished job's copy over: it becomes the search's prepared
// restart model and a restart is asked for, or it is destroyed.
int adopt_result(MipSearch *search, BackgroundPresolveJob *job, WorkCounter *work) {
    Model *copy = job->common.copy;
    job->common.copy = nullptr;
    move_onto(copy, search->header.env);
    int wanted = 0;
    const int rc = restart_wanted(search, job, copy, &wanted, work);
    if (rc != 0 || wanted == 0) {
        model_destroy(&copy);
        return rc;
    }
    // A model prepared earlier is superseded: this one knows more.
    model_destroy(&search->restarts.restart_model);
    search->restarts.restart_model = copy;
    mip_request_restart(search, 1);
    return 0;
}

}  // namespace

void background_presolve_thread(void *arg) {
    auto *job = static_cast<BackgroundPresolveJob *>(arg);
    MipBackgroundJob &c = job->common;
    Model *copy = c.copy;
    Env *e = copy->env;
    TerminateFlagNode stop_node{};
    env_push_terminate_flag(e, &stop_node, &c.terminate);
    store_i32(c.started, 1);
    int status = 0;
    // Without the search: presolve would read and write the search's
    // state (its Timers among them), which the owner's thread uses
    // meanwhile.  The copy is a plain model of its own.
    const int rc = presolve_run(copy, 0, nullptr, &c.work, &status);
    env_pop_terminate_flag(e);
    c.status = status;
    c.result = rc;
    job->kept = rc == 0 && status == 0 && worth_keeping(job, copy) ? 1 : 0;
    c.end_work = c.work.work;
    publish(job, nullptr);
    store_i32(c.done, 1);
}

int background_presolve_start(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    MipBackgroundJob *&slot = search->parts.background_jobs[MIP_PRESOLVE_JOB];
    if (slot != nullptr) return 0;
    // Presolve settings of the user's own leave presolve as they ask.
    if (env->pv.Presolve != -1 && env->pv.AggFill != -1) return 0;
    // The prepared model stands in for the restart model, so the job runs
    // only where a restart model can be built.
    if (restart_model_supported(search) == 0) return 0;
    auto *job = env_calloc_n<BackgroundPresolveJob>(env, 1);
    if (job == nullptr) return ERR_OUT_OF_MEMORY;
    MipBackgroundJob &c = job->common;
    const ModelData *d = search->header.model->data;
    c.owner = search;
    c.num_vars = d->num_vars;
    job->source_model = search->header.model;
    job->source_rows = d->num_constrs;
    job->source_cols = d->num_vars;
    job->source_nonzeros = double(d->num_nzs);
    job->deadline = 1e100;
    work_counter_copy(&c.work, work);
    c.start_work = work->work;
    c.published_work = work->work;
    int rc = build_restart_model(search, 0, 0, 1, &c.copy, work);
    if (rc == 0) {
        // An environment of its own, whose parameters the job sets.
        Env *own = nullptr;
        rc = env_copy(c.copy->env, &own, 1);
        if (rc == 0) {
            c.copy->env = own;
            c.copy->owns_env = 1;
            rc = aux_env_make(own, AUX_ENV_QUIET_COPY);
        }
    }
    if (rc == 0) {
        Env *e = c.copy->env;
        RunSettings run = run_settings_keep();
        run.pre.presolve = 2;
        run.pre.agg_fill = 10;
        // The copy is made without the search's lazy rows and cuts: a
        // search that lost lazy rows presolves it without dual arguments.
        if (search->settings.strategy.dual_reductions == 0) run.pre.dual_reductions = 0;
        run.job.threads = 1;
        run_settings_apply(e, &run, nullptr);
        e->callbacks.callback = nullptr;
        e->callbacks.callback_data = nullptr;
        // Presolve passes, which make no callback, publish through it.
        e->stop.work_watch = &c.published_work;
        // Errors inside the job leave no message: the buffer is the
        // owner's, which its own thread writes meanwhile.
        e->shared.error_text = nullptr;
        // The job stops at its own deadline (job_callback) and its
        // terminate flag; no deadline of the owner is read on its thread.
        e->stop.work_deadline_ptr = nullptr;
        e->stop.work_deadline = 1e100;
        rc = install_callback(e, c.copy, job_callback, nullptr, job, 1,
                              (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_PRESOLVE));
    }
    if (rc == 0) {
        c.thread = thread_create(env, background_presolve_thread, job);
        if (c.thread == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    if (rc != 0) {
        MipBackgroundJob *partial = &c;
        background_presolve_free(env, &partial);
        return rc;
    }
    int64_t passes = 0;
    while (load_i32(c.started) == 0 && load_i32(c.done) == 0) spin_backoff(&passes, 1);
    slot = &c;
    return 0;
}

int background_presolve_take(MipSearch *search, int32_t mode, WorkCounter *work) {
    MipBackgroundJob *&slot = search->parts.background_jobs[MIP_PRESOLVE_JOB];
    if (slot == nullptr) return 0;
    Env *env = search->header.env;
    BackgroundPresolveJob *job = presolve_job(slot);
    MipBackgroundJob &c = job->common;
    // Waiting for the end takes the result whenever the job ended.
    const double b = mode == 2 ? 1e100 : work->work - TAKE_MARGIN;
    if (mode == 1 && load_i32(c.done) == 0) store_f64(job->deadline, b);
    int64_t passes = 0;
    while (load_i32(c.done) == 0 && load_f64(c.published_work) < b)
        helper_wait_step(env, &passes);
    if (load_i32(c.done) == 0) {
        // The job's work has passed b: whatever it finds lies beyond it.
        if (mode == 0) return 0;
        store_i32(c.terminate, 1);
        while (load_i32(c.done) == 0) helper_wait_step(env, &passes);
    }
    // A job that ended at or past b is taken by a later call; modes 1 and
    // 2 end it here.
    if (mode == 0 && !(c.end_work < b)) return 0;
    thread_join(env, c.thread);
    c.thread = nullptr;
    int rc = 0;
    if (c.copy != nullptr && job->kept != 0 && c.end_work < b) rc = adopt_result(search, job, work);
    background_presolve_free(env, &slot);
    return rc;
}

int background_presolve_yield_threads(MipSearch *search, Model *lp, int32_t method,
                                      int32_t concurrent_method, WorkCounter *work) {
    if (search->parts.background_jobs[MIP_PRESOLVE_JOB] == nullptr || lp == nullptr ||
        lp->data == nullptr)
        return 0;
    int32_t jobs = 0;
    for (const MipBackgroundJob *job : search->parts.background_jobs)
        if (job != nullptr) jobs++;
    const int32_t free_threads = search->header.thread_count - search->parts.helper_count - jobs;
    // The job's thread counts as free for the question: the LP takes it
    // when it would run more workers than the threads left without it.
    const int wanted = model_hooks()->driver.concurrent_thread_rule(lp->env, free_threads + 1, lp,
                                                                    method, concurrent_method);
    if (wanted <= free_threads) return 0;
    return background_presolve_take(search, 1, work);
}

void background_presolve_free(Env *env, MipBackgroundJob **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    BackgroundPresolveJob *job = presolve_job(*slot);
    MipBackgroundJob &c = job->common;
    if (c.thread != nullptr) {
        store_i32(c.terminate, 1);
        int64_t passes = 0;
        while (load_i32(c.done) == 0) helper_wait_step(env, &passes);
        thread_join(env, c.thread);
        c.thread = nullptr;
    }
    model_destroy(&c.copy);
    env_free(env, job);
    *slot = nullptr;
}
