// The bracket of every run the user can observe.  Between optimize_begin
// and optimize_end the model counts as optimizing and the user's Cutoff is
// replaced by a slightly looser value; optimize_end puts the user's value
// back bit for bit and records the run's time and work.
#include <cmath>

#include "model/callbacks.h"
#include "model/model.h"
#include "optimize/optimize.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// One unit in the last place below and above 1.
constexpr double ULP_BELOW_ONE = 0.9999999999999998;
constexpr double ULP_ABOVE_ONE = 1.0000000000000002;

// The Cutoff an algorithm sees: moved away from the optimum by a relative
// and absolute 1e-10 and one more unit in the last place, so that a
// solution whose objective equals the user's cutoff is not cut off by
// rounding.  Infinite cutoffs stay as they are.
double optimize_loosened_cutoff(double cutoff, int model_sense) {
    if (!(std::fabs(cutoff) < 1e100)) return cutoff;
    double t = std::fabs(cutoff) * 1e-10 + 1e-10;
    if (model_sense < 1) {
        double v = cutoff - t;
        return v < 0 ? v * ULP_ABOVE_ONE : v * ULP_BELOW_ONE;
    }
    double v = cutoff + t;
    return v > 0 ? v * ULP_ABOVE_ONE : v * ULP_BELOW_ONE;
}

}  // namespace

void optimize_begin(Model *model, WorkCounter *counter) {
    // The counter will also start the clock of a resumable MIP search once
    // the search keeps one.
    (void)counter;
    Env *env = model->env;
    model->optimize.active = 1;
    limits_begin_optimization(env);  // clears the soft-memory-limit flag
    model->run.runtime = 0.0;
    model->run.work = 0.0;
    model->run.run_vtime = 0.0;

    if (env->callbacks.callback_context != nullptr) {
        env->callbacks.callback_context->start_time = wall_clock();
        env->callbacks.callback_context->work_seen = 0.0;
    }

    env->run.saved_cutoff = env->pv.Cutoff;
    env->run.cutoff_saved = 1;
    int sense = model->data != nullptr ? model->data->model_sense : 1;
    env->pv.Cutoff = optimize_loosened_cutoff(env->pv.Cutoff, sense);

    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    if (master->owner.mem_count_lock == nullptr && env->pv.MemLimit < 1e100)
        log_printf(env, "Warning: memory counting is disabled - MemLimit parameter ineffective\n");

    // Make the memory figures current before the run starts.
    mem_flush_thread_delta(env, current_worker_record(env));
}

void optimize_end(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    // Pool tasks are joined by the code that started them, so none is left
    // pending here.
    limits_begin_optimization(env);  // clears the soft-memory-limit flag
    if (env->run.cutoff_saved) env->pv.Cutoff = env->run.saved_cutoff;
    env->run.cutoff_saved = 0;
    env->run.saved_cutoff = 0.0;

    double now = wall_clock();
    model->run.runtime = (counter != nullptr && counter->start_time >= 0) ? now - counter->start_time
                                                                      : 0.0;
    model->run.work = counter != nullptr ? counter->work * 1e-9 : 0.0;
    model->run.run_vtime = counter != nullptr ? counter->work : 0.0;

    mem_flush_thread_delta(env, current_worker_record(env));
    model->optimize.active = 0;
}
