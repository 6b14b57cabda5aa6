// The background feasibility job of a search: a copy of the search's model
// without its objective, solved with small limits on a pooled thread while
// the root is processed.  The job counts on a copy of the owner's work
// counter and publishes its work as it goes; the owner takes its outcome
// only when the job ended at or below the owner's present work, and drops
// a job that is still running past that work once it no longer waits for
// it.  No deadline is ever written while the job runs, so what the owner
// takes at a given point of its work is the same on every run.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/helper_searches.h"
#include "mip/search/helper_shared.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/threads.h"

namespace {


// Publishes the job's work, never lower than before.
void publish(MipBackgroundJob *job, const WorkCounter *counter) {
    double w = job->published_work;  // only the job's thread writes it
    if (counter != nullptr && counter->work > w) w = counter->work;
    if (job->work.work > w) w = job->work.work;
    store_f64(job->published_work, w);
}

int job_callback(Model *, void *cbdata, int, void *usrdata) {
    publish(static_cast<MipBackgroundJob *>(usrdata), static_cast<CallbackContext *>(cbdata)->work);
    return 0;
}

// Solves the job's copy under the job's stop flag and reads its status.
int job_solve(MipBackgroundJob *job) {
    Model *copy = job->copy;
    TerminateFlagNode stop_node{};
    env_push_terminate_flag(copy->env, &stop_node, &job->terminate);
    store_i32(job->started, 1);
    const int rc = model_hooks()->driver.optimize_internal(copy, &job->work);
    // The flag goes also after a failed solve.
    env_pop_terminate_flag(copy->env);
    KSM_TRY(rc);
    return KSMgetintattr(copy, "Status", &job->status);
}

void job_thread(void *arg) {
    auto *job = static_cast<MipBackgroundJob *>(arg);
    Model *copy = job->copy;
    const int rc = job_solve(job);
    int count = 0;
    if (rc == 0 && KSMgetintattr(copy, "SolCount", &count) == 0 && count > 0 &&
        job->num_vars > 0 &&
        KSMgetdblattrarray(copy, "X", 0, job->num_vars, job->point) == 0)
        job->has_point = 1;
    job->end_work = job->work.work;
    publish(job, nullptr);
    job->result = rc;
    store_i32(job->done, 1);
}

// Stops the job when it runs, joins it and frees it with its copy.
void job_free(Env *env, MipBackgroundJob **slot) {
    MipBackgroundJob *job = *slot;
    if (job == nullptr) return;
    if (job->thread != nullptr) {
        store_i32(job->terminate, 1);
        int64_t passes = 0;
        while (load_i32(job->done) == 0) helper_wait_step(env, &passes);
        thread_join(env, job->thread);
    }
    env_free(env, job->point);
    model_destroy(&job->copy);
    env_free(env, job);
    *slot = nullptr;
}

// The parameters of the job's solve: the environment of a feasibility
// job (defaults, a quiet single thread, a small node budget, no cutoff),
// then the owner's seed shifted, its time limit and a few of its settings,
// the method and iteration budget for the copy's shape, and a looser
// feasibility tolerance (its point is checked against the search's model
// before use).
int job_settings(MipBackgroundJob *job, const Env *user) {
    Env *e = job->copy->env;
    const ModelData *d = job->copy->data;
    KSM_TRY(aux_env_make(e, AUX_ENV_FEASIBILITY_JOB));
    RunSettings run = run_settings_keep();
    run.job.seed = int32_t((int64_t(user->pv.Seed) + 22) % 2000000000LL);
    run.limit.time_limit = user->pv.TimeLimit;
    run.lp.nlp_alg = user->pv.KEST_PAR_NLPALG;
    run.lp.rc_fix = user->pv.KEST_PAR_RCFIX;
    run.mip.blind_heur = user->pv.KEST_PAR_BLINDHEUR;
    run.lp.method = d->num_vars > 3.0 * d->num_constrs ? 1 : 0;
    if (e->pv.KEST_PAR_SLAMHEUR == -1 && d->num_bin_vars == d->num_vars) run.mip.slam_heur = 1;
    run.limit.feasibility_tol = std::min(1e-2, 10.0 * user->pv.FeasibilityTol);
    run.limit.iteration_limit = 2.0 * d->num_constrs + d->num_vars;
    run_settings_apply(e, &run, nullptr);
    return 0;
}

// Waits until the job's thread has started or ended.
void wait_started(const MipBackgroundJob *job) {
    int64_t passes = 0;
    while (load_i32(job->started) == 0 && load_i32(job->done) == 0) spin_backoff(&passes, 1);
}

// The outcome of a job that ended at or below the owner's work a: its
// point goes through the search's candidate check once it satisfies the
// search's model; a proof of infeasibility settles a search without
// solutions.
int take_outcome(MipSearch *search, MipBackgroundJob *job, WorkCounter *work) {
    if (job->result != 0) return job->result;
    Env *env = search->header.env;
    Model *model = search->header.model;
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    if (job->status == KSM_INFEASIBLE) {
        if (mip_solution_count(search) == 0) root->header.status = KSM_INFEASIBLE;
        return 0;
    }
    if (job->has_point == 0 || search->header.status == KSM_INFEASIBLE ||
        search->header.status == KSM_CUTOFF)
        return 0;
    double constr_vio = 0.0, var_vio = 0.0;
    KSM_TRY(solution_violations(model, job->point, 1, &constr_vio, &var_vio, 0));
    if (constr_vio >= env->pv.FeasibilityTol * 1.000001 ||
        var_vio >= env->pv.IntFeasTol * 1.000001)
        return 0;
    int status = 0;
    return check_candidate_solution(search, search->root.root_node, job->point, 0,
                                    SOL_SRC_SUBMODEL, 1, &status, work);
}

}  // namespace

int background_feasibility_skips(const Model *model) {
    const ModelData *d = model->data;
    if (d->num_sos > 0) return 0;
    if (d->num_int_vars == 0 && d->num_bilinear == 0 && d->num_func_constrs == 0) return 1;
    if (d->num_int_vars == d->num_vars || model_has_q_or_nl_constraints(model) != 0) return 0;
    const LinearMatrix &a = d->matrix;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (d->lin.vtype[j] == 'C') continue;
        int sign = 0;
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
            const char sense = d->lin.sense[a.row_ind[k]];
            if (sense == '=') return 0;
            // The sign in the row's '<' form.
            const double c = sense == '>' && d->rows_negated == 0 ? -a.coef[k] : a.coef[k];
            const int s = c > 0.0 ? 1 : c < 0.0 ? -1 : 0;
            if (s == 0) continue;
            if (sign != 0 && s != sign) return 0;
            sign = s;
        }
    }
    return 1;
}

int background_feasibility_start(MipSearch *search, Model *relaxation_model, WorkCounter *work) {
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (search->parts.background_jobs[MIP_FEASIBILITY_JOB] != nullptr) return 0;
    if (env->pv.MIPFocus != 1 && background_feasibility_skips(model) != 0) return 0;
    // A model without objective terms is prepared by fixings first; that
    // preparation is not part of this job, which then does not start.
    if (search->objective.objective_step < 0.0) return 0;
    auto *job = env_calloc_n<MipBackgroundJob>(env, 1);
    if (job == nullptr) return ERR_OUT_OF_MEMORY;
    job->owner = search;
    job->num_vars = model->data->num_vars;
    work_counter_copy(&job->work, work);
    job->start_work = work->work;
    job->published_work = work->work;
    int rc = 0;
    if (job->num_vars > 0) {
        job->point = env_calloc_n<double>(env, job->num_vars);
        if (job->point == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    }
    KSM_TRY_GOTO(copy_model_no_objective(model, &job->copy));
    rc = setup_submip_env(job->copy->env, env, 0, 100, 1e100, 1e100, work);
    // Errors inside the job leave no message in the owner's buffer.
    job->copy->env->shared.error_text = nullptr;
    job->copy->env->stop.work_deadline_ptr = nullptr;
    job->copy->env->stop.work_deadline = 1e100;
    KSM_TRY_GOTO(rc);
    KSM_TRY_GOTO(job_settings(job, env));
    KSM_TRY_GOTO(install_callback(job->copy->env, job->copy, job_callback, nullptr, job, 1,
                                  HELPER_JOB_CALLBACK_MASK));
    job->thread = thread_create(env, job_thread, job);
    if (job->thread == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    wait_started(job);
    search->parts.background_jobs[MIP_FEASIBILITY_JOB] = job;
    if (relaxation_model != nullptr) KSM_TRY(mip_sub_threads(search, relaxation_model));
    return 0;

cleanup:
    job_free(env, &job);
    return rc;
}

int helper_improve_candidate(MipSearch *search, Model *relaxation_model, const double *candidate,
                             int wait, WorkCounter *work) {
    (void)candidate;
    MipBackgroundJob *&slot = search->parts.background_jobs[MIP_FEASIBILITY_JOB];
    if (slot == nullptr) return 0;
    Env *env = search->header.env;
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    int rc = 0;
    if (root->restarts.restart_level != 0) {
        job_free(env, &slot);
    } else {
        MipBackgroundJob *job = slot;
        const double a = work->work;
        int64_t passes = 0;
        while (load_i32(job->done) == 0 && load_f64(job->published_work) <= a)
            helper_wait_step(env, &passes);
        const bool ended_in_time = load_i32(job->done) != 0 && job->end_work <= a;
        if (ended_in_time) {
            thread_join(env, job->thread);
            job->thread = nullptr;
            rc = take_outcome(search, job, work);
            job_free(env, &slot);
        } else if (wait != 0 || mip_solution_count(search) > 0 || search->header.status != 1) {
            // The owner no longer waits for the job: what it would find
            // past this work is never used.
            job_free(env, &slot);
        }
    }
    // The relaxation's threads are set also after a failure; the first code stays.
    if (relaxation_model != nullptr) rc = first_error(rc, mip_sub_threads(search, relaxation_model));
    return rc;
}

void background_feasibility_free(Env *env, MipBackgroundJob **slot) { job_free(env, slot); }
