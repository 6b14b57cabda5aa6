// Concurrent crossover beside a PDHG run (pdhg_crossover.h).
//
// Every task works on a model copy with an environment of its own: the
// copy's parameters (Threads 1, silent log, its own work deadline) change
// without touching the solved model's.  An environment copy watches the
// terminate flags of its source, among them the run's stop flag, so that
// the tasks end once a result has been reported in non-deterministic mode.
// Crossover itself belongs to the optimize layer and is reached through
// the PDHG hook table.
#include "pdhg/pdhg_crossover.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "pdhg/pdhg_state.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// The work of no result.
constexpr double XOVER_NO_WORK = 1e100;

// A result candidate at the finish.
struct XoverChoice {
    int32_t index;  // a slot, slot_count for the main thread, -1 none
    int32_t klass;  // PDHG_XOVER_CLASS_*
    double work;
};

// Stores an environment's work deadline; the tasks read deadlines through
// check_limits meanwhile, so every write goes through the atomic view.
void store_vtime_limit(Env *env, double value) {
    std::atomic_ref<double>(env->pv.KEST_PAR_VTIMELIMIT).store(value, std::memory_order_relaxed);
}

// Gives `to` the scale factors `block` (n + m doubles: columns then rows),
// the objective factor and the method as factors set aside for its next
// scaling.  0 or 10001 (to unchanged).
int give_stored_factors(Model *to, const double *block, int64_t total, double obj_scale,
                        int32_t method) {
    ModelData *d = to->data;
    double *copy = static_cast<double *>(env_malloc(to->env, sizeof(double) * size_t(total + 1)));
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(copy, block, sizeof(double) * size_t(total));
    env_free(to->env, d->scaling.saved);
    d->scaling.saved = copy;
    d->scaling.saved_len = int32_t(total);
    d->scaling.saved_obj_scale = obj_scale;
    d->scaling.method = method;
    return 0;
}

// The thread function of a task.
void crossover_task_thread(void *arg) {
    (void)pdhg_early_crossover_task(static_cast<CrossoverSlot *>(arg));
}

// The number of slots for T threads, or 0 when concurrent crossover is off.
int slot_count_for(const Env *env, int T, int pdhg_threads, int device) {
    const int asked = env->pv.KEST_PAR_CROSSOVERTHREADS;
    if (asked >= 2) return T < asked ? T : asked;
    if (device) return T < PDHG_CROSSOVER_SLOTS ? T : PDHG_CROSSOVER_SLOTS;
    if (T <= 3) return T - pdhg_threads > 0 ? T - pdhg_threads + 1 : 0;
    return T <= 8 ? 3 : 5;
}

}  // namespace

int pdhg_crossover_status_class(int status) {
    if (status == KSM_OPTIMAL) return PDHG_XOVER_CLASS_OPTIMAL;
    if (status >= KSM_INFEASIBLE && status <= KSM_CUTOFF) return PDHG_XOVER_CLASS_DEFINITE;
    if (status == KSM_ITERATION_LIMIT || status == KSM_TIME_LIMIT || status == KSM_WORK_LIMIT ||
        status == KSM_MEM_LIMIT)
        return PDHG_XOVER_CLASS_LIMIT;
    return PDHG_XOVER_CLASS_NONE;
}

int pdhg_crossover_reportable(int status, int concurrent_mode) {
    if (status == KSM_OPTIMAL) return 1;
    return concurrent_mode != 1 && pdhg_crossover_status_class(status) != PDHG_XOVER_CLASS_NONE;
}

int pdhg_early_crossover_setup(PdhgState *state, Model *model, int solution_on_model,
                               Mutex *mutex) {
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    state->saved_vtime_limit = env_vtime_limit(env);
    state->crossover_scale = std::pow(10.0, pv.PDHGEarlyCrossover);
    state->launched = 0;
    pdhg_stop_write(state, 0);
    state->winner = -1;
    state->solution_on_model = solution_on_model;
    state->crossover_model = nullptr;
    state->slot_count = 0;

    const int T = get_thread_count(env);
    if (T < 2 || pv.SolutionTarget > 0 || !(pv.PDHGEarlyCrossover > 0.0) ||
        pv.KEST_PAR_CROSSOVERTHREADS == 1 || !model_hooks()->pdhg.crossover_will_run(model))
        return 0;
    const int S = slot_count_for(env, T, state->threads, state->device_flag);
    if (S < 2) return 0;
    if (state->threads > T - S + 1) state->threads = T - S + 1;

    Model *copy = nullptr;
    KSM_TRY(copy_model_own_env(model, &copy));
    const ModelData *d = model->data;
    if (d->scaling.col_scale != nullptr) {
        const int64_t total = int64_t(d->num_vars) + d->num_constrs;
        const double w = d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
        const int rc = give_stored_factors(copy, d->scaling.col_scale, total, w, d->scaling.method);
        if (rc != 0) {
            model_destroy(&copy);
            return rc;
        }
        // The run that keeps the unscaled data rescales the model by its
        // factors rounded to powers of two before crossover; the copies
        // take the same rounded factors.
        double *s = copy->data->scaling.saved;
        if (solution_on_model) scale_round_pow2(d->num_constrs, d->num_vars, s + d->num_vars, s);
    }
    state->slot_count = S;
    std::memset(static_cast<void *>(state->slots), 0, sizeof state->slots);
    for (int i = 0; i < PDHG_CROSSOVER_SLOTS; i++) {
        state->slots[i].index = i;
        state->slots[i].mutex = mutex;
    }
    state->crossover_model = copy;
    return 0;
}

namespace {

// The settings, scaling and point of the crossover copy of launch index
// (its log file number): its own log or silence, one thread, the stored
// factors of the solved model, and the current point.
int crossover_copy_prepare(Model *model, PdhgState *state, Model *copy, int index) {
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    Env *cenv = copy->env;
    // The copy is silenced before it is scaled, so that scaling prints
    // nothing to the solved model's outputs.
    int opened = 0;
    RunSettings run = run_settings_keep();
    if (pv.KEST_PAR_CONCURRENTLOGS == 1 && pv.OutputFlag > 0) {
        opened = open_worker_log(env, cenv, pv.LogFile, index, "concurrent crossover");
    } else {
        run.job.output_flag = -1;
        run.job.concurrent_logs = 0;
    }
    run.job.threads = 1;
    run_settings_apply(cenv, &run, nullptr);
    KSM_TRY(opened);
    const ModelData *src = state->crossover_model->data;
    if (src->scaling.saved != nullptr) {
        KSM_TRY(give_stored_factors(copy, src->scaling.saved, src->scaling.saved_len,
                                    src->scaling.saved_obj_scale, src->scaling.method));
        KSM_TRY(model_scale(copy, -1));
    }
    if (!state->solution_on_model) return pdhg_build_solution(copy, state);
    // The solved model's own factors take the point to user space.
    KSM_TRY(pdhg_build_solution(model, state));
    SolutionVectors *v = model->solution_vectors;
    model->solution_vectors = copy->solution_vectors;
    copy->solution_vectors = v;
    attr_bind_solution_vectors(model);
    attr_bind_solution_vectors(copy);
    return 0;
}

}  // namespace

int pdhg_early_crossover_launch(Model *model, PdhgState *state, WorkCounter *work) {
    if (state->crossover_model == nullptr || state->launched >= state->slot_count - 1) return 0;
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    const int i = state->launched;
    CrossoverSlot *slot = &state->slots[i];
    slot->total_iterations = state->total_iterations;
    slot->stop = &state->stop;
    slot->winner = &state->winner;

    Model *copy = nullptr;
    KSM_TRY(copy_model_own_env(state->crossover_model, &copy));
    Env *cenv = copy->env;
    const int rc = crossover_copy_prepare(model, state, copy, i + 1);
    if (rc != 0) {
        model_destroy(&copy);
        return rc;
    }

    slot->first = &state->slots[0];
    slot->slot_count = state->slot_count;
    slot->solved = model;
    slot->result = 0;
    work_counter_copy(&slot->work, work);
    mutex_lock(slot->mutex);
    store_vtime_limit(cenv, env_vtime_limit(env));
    crossover_slot_copy_store(slot, copy);
    slot->task = thread_create(env, crossover_task_thread, slot);
    state->launched++;
    mutex_unlock(slot->mutex);
    if (slot->task == nullptr) return ERR_OUT_OF_MEMORY;

    // The next launch asks for a point about ten times closer than this one.
    double a = std::max({state->primal_residual_max / pv.PDHGAbsTol,
                         state->dual_residual_max / pv.PDHGAbsTol,
                         state->relative_gap / pv.PDHGConvTol});
    if (pv.PDHGRelTol > 0.0)
        a = std::min(a, std::max({state->relative_primal_residual / pv.PDHGRelTol,
                                  state->relative_dual_residual / pv.PDHGRelTol,
                                  state->relative_gap / pv.PDHGConvTol}));
    state->crossover_scale = 0.1 * std::max(state->crossover_scale, a);
    return 0;
}

int pdhg_early_crossover_task(CrossoverSlot *slot) {
    Model *copy = crossover_slot_copy_load(slot);
    const Model *solved = slot->solved;
    if (terminate_flag_read(slot->stop) == 0 && slot->work.work <= env_vtime_limit(solved->env)) {
        const int rc = model_hooks()->pdhg.crossover_optimize(copy, &slot->work);
        if (rc != 0) {
            slot->result = rc;
            return rc;
        }
        if (pdhg_crossover_reportable(copy->status, copy->env->pv.KEST_PAR_CONCURRENTMODE))
            pdhg_crossover_report(slot->first, slot->index, 0, &slot->work);
    }
    slot->result = 0;
    return 0;
}

void pdhg_crossover_report(CrossoverSlot *first, int index, int force, WorkCounter *work) {
    if (first == nullptr || first->solved == nullptr) return;
    Env *env = first->solved->env;
    mutex_lock(first->mutex);
    if (env->pv.KEST_PAR_CROSSOVERDETERMINISTIC < 1 || force) {
        terminate_flag_write(first->stop, 1);
        if (*first->winner == -1) *first->winner = index;
    } else {
        // Every other computation stops (status 9 of check_limits) once it
        // has used more work than this one.
        const double d = work->work;
        for (int k = 0; k < first->slot_count; k++) {
            Model *copy = crossover_slot_copy_load(&first[k]);
            if (copy != nullptr) env_lower_vtime_limit(copy->env, d);
        }
        env_lower_vtime_limit(env, d);
    }
    mutex_unlock(first->mutex);
}

namespace {

// Whether the candidate (its class and work) takes the place of the
// current choice, by the rule of the settings.
bool candidate_wins(const Env *env, const XoverChoice &choice, int index, int klass,
                    double work, int winner) {
    if (env->pv.KEST_PAR_CROSSOVERDETERMINISTIC == 1)
        return (work < choice.work && klass <= choice.klass) ||
               (work == choice.work && klass < choice.klass);
    if (env->pv.KEST_PAR_CONCURRENTMODE == 1) return index == winner || klass < choice.klass;
    return index == winner;
}

// Joins every task still in a slot; the first nonzero task result becomes
// *err when that is 0.
void join_tasks(Env *env, PdhgState *state, int *err) {
    for (int k = 0; k < PDHG_CROSSOVER_SLOTS; k++) {
        CrossoverSlot *slot = &state->slots[k];
        if (slot->task == nullptr) continue;
        thread_join(env, slot->task);
        slot->task = nullptr;
        if (slot->result != 0 && *err == 0) *err = slot->result;
    }
}

// Destroys every slot's copy.
void destroy_copies(PdhgState *state) {
    for (int k = 0; k < PDHG_CROSSOVER_SLOTS; k++) {
        Model *copy = crossover_slot_copy_load(&state->slots[k]);
        crossover_slot_copy_store(&state->slots[k], nullptr);
        model_destroy(&copy);
    }
}

}  // namespace

int pdhg_crossover_finish(PdhgState *state, Model *model, int err, WorkCounter *work) {
    if (state->crossover_model == nullptr) return err;
    Env *env = model->env;
    // The threads as they are now: the main thread's crossover takes those
    // the tasks leave, and the end puts them back.  They are the model's
    // own environment's: a user's callback during the crossover sees them.
    RunSettings held = run_settings_keep();
    held.job.threads = env->pv.Threads;
    const int S = state->slot_count;
    const int mode = env->pv.KEST_PAR_CONCURRENTMODE;
    XoverChoice choice{-1, PDHG_XOVER_CLASS_NONE, XOVER_NO_WORK};

    // The main thread's crossover on the final point.
    const int s0 = model->status;
    if (pdhg_stop_read(state) == 0 && work->work <= env_vtime_limit(env) && err == 0 &&
        s0 != KSM_TIME_LIMIT && s0 != KSM_INTERRUPTED && s0 != KSM_WORK_LIMIT) {
        RunSettings main_run = run_settings_keep();
        main_run.job.threads = get_thread_count(env) - state->launched;
        run_settings_apply(env, &main_run, nullptr);
        const int rc = model_hooks()->pdhg.crossover_optimize(model, work);
        if (rc != 0) {
            err = rc;
        } else {
            if (model->solution_info != nullptr) model->solution_info->bar_status = s0;
            if (pdhg_crossover_reportable(model->status, mode))
                choice = XoverChoice{S, pdhg_crossover_status_class(model->status), work->work};
        }
    }
    pdhg_crossover_report(&state->slots[0], S, err != 0, work);

    // Every task ends here: none outlives the run.
    join_tasks(env, state, &err);
    if (err == 0) {
        for (int k = 0; k < S; k++) {
            const CrossoverSlot *slot = &state->slots[k];
            const Model *copy = crossover_slot_copy_load(slot);
            if (copy == nullptr || !pdhg_crossover_reportable(copy->status, mode)) continue;
            const int klass = pdhg_crossover_status_class(copy->status);
            if (candidate_wins(env, choice, k, klass, slot->work.work, state->winner))
                choice = XoverChoice{k, klass, slot->work.work};
        }
    }

    if (err == 0 && choice.index >= 0 && choice.index < S) {
        CrossoverSlot *slot = &state->slots[choice.index];
        Model *copy = crossover_slot_copy_load(slot);
        solution_vectors_free(model);
        // The status first: the exchange binds the result attributes by it.
        model->status = copy->status;
        model_hooks()->pdhg.take_crossover_result(model, copy);
        if (model->solution_vectors != nullptr)
            model->solution_vectors->pdhg_iter_count = double(slot->total_iterations);
        if (model->solution_info != nullptr)
            model->solution_info->pdhg_iter_count = double(slot->total_iterations);
        work_counter_copy(work, &slot->work);
    }
    // Crossover leaves the objective value in the user's sense.  Only a
    // run whose values are reported with the opposite sign (a root
    // relaxation: objective_sign is then the negated ModelSense) takes it
    // negated; a maximization model keeps its value.
    if (model->solution_info != nullptr && model->data != nullptr &&
        state->objective_sign != double(model->data->model_sense < 0 ? -1 : 1))
        model->solution_info->obj_val = -model->solution_info->obj_val;

    destroy_copies(state);
    if (err == 0 && choice.index == S)
        log_printf(env, "Crossover completed on main thread after %lld PDHG iterations\n",
                   static_cast<long long>(state->total_iterations));
    else if (err == 0 && choice.index >= 0)
        log_printf(env, "Crossover completed on thread %d after %lld PDHG iterations\n",
                   choice.index, static_cast<long long>(state->slots[choice.index].total_iterations));

    model_destroy(&state->crossover_model);
    store_vtime_limit(env, state->saved_vtime_limit);
    run_settings_apply(env, &held, nullptr);
    return err;
}

void pdhg_early_crossover_release(PdhgState *state) {
    // The finish joins every task and destroys the copies.  A run that
    // ends without it stops its tasks here (each copy's deadline drops to
    // 0, so its crossover ends at its next limit check) and joins them, so
    // that no task outlives the state.
    Env *env = nullptr;
    for (int k = 0; k < PDHG_CROSSOVER_SLOTS; k++) {
        CrossoverSlot *slot = &state->slots[k];
        if (slot->task == nullptr) continue;
        env = slot->solved->env;
        mutex_lock(slot->mutex);
        pdhg_stop_write(state, 1);
        Model *copy = crossover_slot_copy_load(slot);
        if (copy != nullptr) env_lower_vtime_limit(copy->env, 0.0);
        mutex_unlock(slot->mutex);
    }
    if (env != nullptr) {
        int err = 0;
        join_tasks(env, state, &err);
        store_vtime_limit(env, state->saved_vtime_limit);
    }
    destroy_copies(state);
    model_destroy(&state->crossover_model);
}
