// One run of the PDHG method (pdhg_run.h): the model-level work around the
// iterations of pdhg_thread_main (pdhg_iterate.h) — symmetry reduction,
// scaling, the run state, bound strengthening, the thread team, the
// solution, the summary lines, the clean-up and the map back.
#include "pdhg/pdhg_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/presolve_link.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "pdhg/gpu.h"
#include "pdhg/lp_symmetry.h"
#include "pdhg/pdhg_crossover.h"
#include "pdhg/pdhg_iterate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/run_settings.h"
#include "runtime/sync_barrier.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

// Bounds at or beyond this magnitude are clamped by bound strengthening.
constexpr double CLAMP_BOUND = 1e100;
// Entries below this magnitude tighten no bound.
constexpr double STRENGTHEN_TINY = 1e-8;

// lp_symmetry_reduce hands back limit statuses and error codes through one int. This test splits
// them, so a limit ends the run with a status on the model instead of as an error.
bool is_limit_status(int r) {
    return r == KSM_TIME_LIMIT || r == KSM_INTERRUPTED || r == KSM_WORK_LIMIT ||
           r == KSM_MEM_LIMIT;
}

// The symmetry reduction and the presolve of the reduced model.
// *stop is set when the model's status is final (a limit of the detection
// or a presolve verdict).  0 or an error code.
int symmetry_step(Model *model, bool *stop, WorkCounter *counter) {
    int count = 0;
    const int r = lp_symmetry_reduce(model, &count, counter);
    // A limit counts as a finished call: the status goes on the model, *stop is set and 0 is
    // returned. Other nonzero values go to the caller as errors below.
    if (is_limit_status(r)) {
        model_set_result_status(model, r);
        *stop = true;
        return 0;
    }
    if (r != 0) return r;
    // A reduced model may be present although the detection reports no reduction. It is dropped
    // here because choose_target takes any model left in sym.model as the one to solve.
    if (count <= 0 && model->sym.model != nullptr) lp_symmetry_drop(model);
    // With Presolve at 0 the reduced model is kept and solved as it is; only its presolve is left
    // out.
    if (model->sym.model == nullptr || model->env->pv.Presolve == 0) return 0;
    int pstatus = 0;
    KSM_TRY(lp_symmetry_presolve_reduced(model, 1, 1, &pstatus, counter));
    // A nonzero presolve status settles the model, so the reduced model has no further use.
    // Dropping it here also means that pdhg_run finds nothing left to drop.
    if (pstatus != 0) {
        model_set_result_status(model, pstatus);
        lp_symmetry_drop(model);
        *stop = true;
    }
    return 0;
}

// The model the run solves, with the start vectors carried onto it.
int choose_target(Model *model, Model **target) {
    *target = model;
    Model *sym = model->sym.model;
    if (sym == nullptr) return 0;
    const PdhgHooks &hooks = model_hooks()->pdhg;
    // The start vectors travel the same way as the model: first from the original onto the
    // symmetry-reduced model, then, if that was presolved, from there onto the presolved one. The
    // second step reads what the first one wrote, so the order is fixed.
    KSM_TRY(hooks.warmstart_symmetry_aggregate(model, sym));
    Model *pre = sym->presolve_link.presolved;
    if (pre != nullptr) {
        KSM_TRY(hooks.warmstart_crush_start_vectors(sym, pre));
        *target = pre;
    } else {
        *target = sym;
    }
    // The run goes on with the reduced model, which is not reduced again.
    RunSettings reduced = run_settings_keep();
    // This changes the environment's own setting, not just this call's. pdhg_run notes the old
    // value before run_body and applies it again afterwards, on error returns too.
    reduced.pre.presymm_passes = 0;
    run_settings_apply(model->env, &reduced, nullptr);
    return 0;
}

// Scaling, with the saved copy of the unscaled data when asked.
int scale_target(Model *target, double **saved) {
    ModelData *d = target->data;
    // A model that already carries scale factors is used as it stands. No copy is made then, so
    // *saved stays null and the later restore does nothing.
    if (d->scaling.col_scale != nullptr) return 0;
    const ParamValues &pv = target->env->pv;
    // An explicit ScaleFlag goes straight to the scaling, also without a saved copy. The copy and
    // the choice between modes 4 and 5 belong to the automatic setting -1.
    if (pv.ScaleFlag != -1) return model_scale(target, pv.ScaleFlag);
    const int save = pv.KEST_PAR_PDHGSAVEMATRIX;
    const bool mark = target->optimize.active != 0;
    // A setting of 1 always asks for the copy, and -1 asks for it only while optimize.active is
    // set. Any other value makes none, and then the last line picks mode 5 if the mark is set and
    // mode 4 if not.
    if (save == 1 || (save == -1 && mark)) {
        const int32_t n = d->num_vars, m = d->num_constrs;
        const int64_t nz = d->num_nzs;
        // One block holds the matrix values, then lb, ub and obj with n entries each, then rhs
        // with m. With nz = 5, n = 2 and m = 3 that is 14 doubles, and the vectors start at 5, 7,
        // 9 and 11. pdhg_restore_saved_data reads the same layout, so the two must change
        // together.
        const size_t len = size_t(nz + 3 * int64_t(n) + m);
        double *copy = static_cast<double *>(env_malloc(target->env, sizeof(double) * (len > 0 ? len : 1)));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        // The matrix values column by column in their storage order.
        int64_t k = 0;
        for (int32_t j = 0; j < n; j++) {
            const int64_t b = d->matrix.col_beg[j];
            for (int32_t e = 0; e < d->matrix.col_len[j]; e++) copy[k++] = d->matrix.coef[b + e];
        }
        // From here k is the number of matrix values written, and the offsets of the four vectors
        // count from it.
        std::memcpy(copy + k, d->lin.lb, sizeof(double) * size_t(n));
        std::memcpy(copy + k + n, d->lin.ub, sizeof(double) * size_t(n));
        std::memcpy(copy + k + 2 * int64_t(n), d->lin.obj, sizeof(double) * size_t(n));
        std::memcpy(copy + k + 3 * int64_t(n), d->lin.rhs, sizeof(double) * size_t(m));
        *saved = copy;
        // The copy has to be complete before this call, which changes the data in place. *saved is
        // already set, so if the scaling fails the clean-up in run_body still restores the data
        // and frees the block.
        return model_scale(target, 4);
    }
    return model_scale(target, save != 1 && save != -1 && mark ? 5 : 4);
}

// The device check.  *device is set when the device path is taken
// (never in this build).  0 or 10033.
int device_decide(Env *env, bool *device) {
    const ParamValues &pv = env->pv;
    *device = false;
    const char *reason = nullptr;
    if (pv.PDHGGPU == 1) {
        // The reason depends on whether the run can go on without a device: it is the tail of a
        // message for the two checks below. The automatic case leaves it null.
        reason = pv.KEST_PAR_REQUIREGPU == 1 ? "but KEST_PAR_REQUIREGPU is 1. Stopping."
                                             : "running on CPU instead";
    } else if (!(pv.PDHGGPU == -1 && pv.KEST_PAR_CLOUDWORKER != 0)) {
        // The checks are made for PDHGGPU at 1, or for -1 on a cloud worker. Every other
        // combination stays on the CPU without an error, even with KEST_PAR_REQUIREGPU at 1.
        return 0;
    }
    *device = gpu_build_check(env, reason) != 0 && gpu_supported_check(env, reason) != 0;
    // In the automatic setting -1 a failed check is no error, whatever KEST_PAR_REQUIREGPU says;
    // only an explicit request can end the run here.
    if (!*device && pv.PDHGGPU != -1 && pv.KEST_PAR_REQUIREGPU == 1) return ERR_DEVICE_UNAVAILABLE;
    return 0;
}

template <class T>
int alloc_array(Env *env, T **out, int64_t count, bool zero) {
    // At least one element is requested, so a model without rows or columns still gets non-null
    // arrays and a null result can only mean that the allocation failed.
    const size_t n = size_t(count > 0 ? count : 1);
    *out = static_cast<T *>(zero ? env_calloc(env, n, sizeof(T)) : env_malloc(env, sizeof(T) * n));
    return *out != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The vectors of the state.
int state_allocate(Model *target, PdhgState *st) {
    Env *env = target->env;
    const ModelData *d = target->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    // An early return leaves the arrays made so far in the state. The caller starts from a zeroed
    // PdhgState and calls state_free on its clean-up path, so nothing is released here.
    KSM_TRY(alloc_array(env, &st->lower, n, false));
    KSM_TRY(alloc_array(env, &st->upper, n, false));
    KSM_TRY(alloc_array(env, &st->column_weight, n, false));
    KSM_TRY(alloc_array(env, &st->row_weight, m, false));
    KSM_TRY(alloc_array(env, &st->work_vector, int64_t(n) + m, false));
    KSM_TRY(alloc_array(env, &st->halpern, 1, true));
    KSM_TRY(alloc_array(env, &st->x, n, false));
    KSM_TRY(alloc_array(env, &st->x_out, n, false));
    KSM_TRY(alloc_array(env, &st->x_reflected, n, false));
    KSM_TRY(alloc_array(env, &st->x_anchor, n, true));
    KSM_TRY(alloc_array(env, &st->bound_multiplier, n, true));
    KSM_TRY(alloc_array(env, &st->aty, n, false));
    KSM_TRY(alloc_array(env, &st->y, m, false));
    KSM_TRY(alloc_array(env, &st->y_out, m, false));
    KSM_TRY(alloc_array(env, &st->y_reflected, m, false));
    KSM_TRY(alloc_array(env, &st->y_anchor, m, true));
    KSM_TRY(alloc_array(env, &st->ax, m, false));
    KSM_TRY(alloc_array(env, &st->power_vector, m, false));
    KSM_TRY(alloc_array(env, &st->device_estimate, 1, true));
    // The run works on its own bound copies. Strengthening tightens these, and the bounds in the
    // model data stay as they are.
    std::memcpy(st->lower, d->lin.lb, sizeof(double) * size_t(n));
    std::memcpy(st->upper, d->lin.ub, sizeof(double) * size_t(n));
    const double *cs = d->scaling.col_scale, *rs = d->scaling.row_scale;
    // The weights are the reciprocals of the scale factors, or 1 for an unscaled model. A column
    // factor of 4 gives the weight 0.25, for example.
    for (int32_t j = 0; j < n; j++) st->column_weight[j] = cs != nullptr ? 1.0 / cs[j] : 1.0;
    for (int32_t i = 0; i < m; i++) st->row_weight[i] = rs != nullptr ? 1.0 / rs[i] : 1.0;
    return 0;
}

// This also runs after a partly failed state_allocate, when the later pointers are still null from
// the initialisation of the state. A new vector of doubles has to be added to this list as well as
// to state_allocate; the two records of other types are released separately below.
void state_free(Env *env, PdhgState *st) {
    double **arrays[] = {&st->lower,       &st->upper,  &st->column_weight, &st->row_weight,
                         &st->work_vector, &st->x,      &st->x_out,         &st->x_reflected,
                         &st->x_anchor,    &st->bound_multiplier, &st->aty, &st->y,
                         &st->y_out,       &st->y_reflected,      &st->y_anchor, &st->ax,
                         &st->power_vector};
    for (double **a : arrays) env_free_clear(env, *a);
    env_free_clear(env, st->halpern);
    env_free_clear(env, st->device_estimate);
}

// Norms, weights and counters.
void state_initialize(Model *target, PdhgState *st, WorkCounter *counter) {
    const ModelData *d = target->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    double obj = 0.0, rhs = 0.0;
    for (int32_t j = 0; j < n; j++) {
        // The weight takes the scale factor back out of the stored coefficient, so both norms
        // refer to the unscaled data.
        const double v = d->lin.obj[j] * st->column_weight[j];
        obj += v * v;
    }
    // A row without a finite side binds nothing: its dual stays 0, and its
    // right-hand side would make the norm, and with it the step sizes and
    // the relative tolerances, meaningless.
    for (int32_t i = 0; i < m; i++) {
        const double v = d->lin.rhs[i] * st->row_weight[i];
        // The weighted value is passed along with the row index because the test looks at both
        // this value and the stored right-hand side.
        if (pdhg_row_without_finite_side(d, i, v)) continue;
        rhs += v * v;
    }
    st->objective_norm = std::sqrt(obj);
    st->rhs_norm = std::sqrt(rhs);
    // The count reads the state's bound copies, which at this point are not yet strengthened,
    // since run_body makes the strengthening passes after this function.
    st->pair_count = pdhg_count_complementarity_pairs(target, st);
    // The weight balances the two norms: an objective norm of 5 and a right-hand-side norm of 2
    // give 2.5. If either norm is 0 the quotient would be 0 or undefined, so the weight is 1. The
    // same value is kept as the fallback that pdhg_restart returns to when its controller cannot
    // use the distances.
    st->primal_weight =
        st->objective_norm > 0.0 && st->rhs_norm > 0.0 ? st->objective_norm / st->rhs_norm : 1.0;
    st->fallback_weight = st->primal_weight;
    st->power_tolerance = 1e-4;
    const bool both = m > 0 && n > 0;
    // Without rows or without columns there is no matrix whose norm could be estimated, so the
    // residual starts at 0 and eta at 1. Otherwise the residual starts huge and eta at 0.
    st->power_residual = both ? 1e100 : 0.0;
    st->eta = both ? 0.0 : 1.0;
    st->last_log_time = -1e100;
    st->last_restart_code = 0;
    st->halpern->steps_since_restart = 0;
    // These are the values pdhg_halpern_reset gives for zero steps: 1/2 for the reflected point
    // and 1 - 1/2 for the anchor.
    st->halpern->weight_reflected = 0.5;
    st->halpern->weight_anchor = 0.5;
    pdhg_device_memory_estimate(m, n, d->num_nzs, st->device_estimate);
    work_counter_charge(counter, 5.0 * m + 9.0 * n + double(d->num_nzs));
    // The parameter is widened with its sign before the conversion to unsigned, so a negative Seed
    // wraps modulo 2^64 in a defined way.
    st->seed = uint64_t(target->run.seed) + uint64_t(int64_t(target->env->pv.Seed));
}

void pdhg_thread_entry(void *arg) { pdhg_thread_main(static_cast<PdhgThreadCtx *>(arg)); }

// The team of a run: what the set-up of the threads makes and the clean-up
// releases.
struct Team {
    Mutex *mutex = nullptr;
    SyncBarrier *barrier = nullptr;
    double *scratch = nullptr;
    PdhgThreadCtx *ctx = nullptr;
    PdhgKernelPlan *plan = nullptr;
    // The node lives in this struct and the environment is given its address, so the flag has to
    // be popped before the Team goes out of scope. The member pushed tells the clean-up whether
    // there is anything to pop.
    TerminateFlagNode node{};
    bool pushed = false;
    int threads = 1;
};

// Mutex, terminate flag, concurrent crossover, barrier, scratch,
// kernel plan and the thread contexts.
int team_build(Model *target, PdhgState *st, Team *team, bool saved_data, int *result,
               WorkCounter *counter) {
    Env *env = target->env;
    const ModelData *d = target->data;
    // The mutex comes first because the crossover set-up below is given it.
    KSM_TRY(mutex_create(&team->mutex));
    env_push_terminate_flag(env, &team->node, &st->stop);
    team->pushed = true;
    // The thread count goes in through the state, and the crossover set-up may change it. It is
    // read back afterwards, and only then are the barrier, scratch, plan and contexts sized.
    // Sizing them earlier could leave the barrier waiting for a different number of threads than
    // the team has.
    st->threads = team->threads;
    KSM_TRY(pdhg_early_crossover_setup(st, target, saved_data ? 1 : 0, team->mutex));
    team->threads = st->threads;
    const int T = team->threads;
    KSM_TRY(sync_barrier_create(env, T, &team->barrier));
    KSM_TRY(alloc_array(env, &team->scratch, T, true));
    // The plan is zeroed before it is built, and the clean-up frees its contents even if the build
    // stops half-way.
    KSM_TRY(alloc_array(env, &team->plan, 1, true));
    KSM_TRY(pdhg_kernel_plan_build(team->plan, target, team->barrier, T));
    st->kernel_plan = team->plan;
    KSM_TRY(alloc_array(env, &team->ctx, T, true));
    const int32_t n = d->num_vars, m = d->num_constrs;
    for (int t = 0; t < T; t++) {
        PdhgThreadCtx &c = team->ctx[t];
        c.model = target;
        c.state = st;
        // The null marks a thread that was not started; team_run joins only those with a task.
        c.task = nullptr;
        c.barrier = team->barrier;
        c.scratch = team->scratch;
        c.work = counter;
        c.thread_index = t;
        c.thread_count = T;
        // All contexts point to the same result, so an error of any thread ends up in the value
        // that run_body tests after the join.
        c.error = result;
        // Each thread's range ends where the next one starts, so rows and columns are covered
        // without gap or overlap. Ten rows on four threads start at 0, 2, 5 and 7 and have 2, 3, 2
        // and 3 rows. With fewer rows than threads some ranges are empty. The product is formed in
        // 64 bits, as t * m may exceed 32 bits.
        c.row_first = int32_t(int64_t(t) * m / T);
        c.row_count = int32_t(int64_t(t + 1) * m / T) - c.row_first;
        c.column_first = int32_t(int64_t(t) * n / T);
        c.column_count = int32_t(int64_t(t + 1) * n / T) - c.column_first;
    }
    return 0;
}

// The start line, the threads, thread 0 on the caller, the join.
void team_run(Model *target, PdhgState *st, Team *team, int *result) {
    Env *env = target->env;
    const int T = team->threads;
    log_printf(env, "Start PDHG using %d threads", T);
    if (st->crossover_model != nullptr) {
        const int extra = st->slot_count - 1;
        log_printf(env,
                   env->pv.KEST_PAR_CROSSOVERDETERMINISTIC == 1
                       ? " with up to %d threads for deterministic concurrent crossover"
                       : " with up to %d threads for concurrent crossover",
                   extra);
    }
    log_printf(env, "\n");
    // Thread 0 is the caller itself, so only the others are created and a team of one creates
    // none.
    for (int t = 1; t < T; t++) {
        team->ctx[t].task = thread_create(env, pdhg_thread_entry, &team->ctx[t]);
        if (team->ctx[t].task == nullptr) {
            *result = ERR_OUT_OF_MEMORY;
            break;
        }
    }
    // The start flag is stored once it is known whether the whole team exists. The barrier counts
    // T threads, so a partial team could not get past it; in that case the abort value goes out
    // and the caller skips its own part as well.
    if (*result == 0) {
        pdhg_start_flag_store(st, PDHG_START_GO);
        pdhg_thread_main(&team->ctx[0]);
    } else {
        pdhg_start_flag_store(st, PDHG_START_ABORT);
    }
    for (int t = 1; t < T; t++)
        if (team->ctx[t].task != nullptr) thread_join(env, team->ctx[t].task);
}

// Solution, crossover finish and the summary lines.
int report_results(Model *target, PdhgState *st, double **saved, WorkCounter *counter) {
    Env *env = target->env;
    // The solution is stored before the crossover finish, which may replace it. The status and the
    // vectors are therefore read only after both calls.
    KSM_TRY(pdhg_build_solution(target, st));
    KSM_TRY(pdhg_crossover_finish(st, target, 0, counter));
    const int s = target->status;
    const double secs = work_counter_elapsed_seconds(counter);
    const double units = counter->work / WORK_UNITS_PER_REPORTED;
    SolutionVectors *sv = target->solution_vectors;
    log_printf(env, "\n");
    // Without SolutionVectors a crossover result replaced them: the count
    // is the one it left in the SolutionInfo.
    const double iterations = target->solution_info != nullptr
                                  ? target->solution_info->pdhg_iter_count
                                  : double(st->power_iterations + st->pdhg_iterations);
    if (s == KSM_OPTIMAL && sv != nullptr) {
        log_printf(env, "PDHG solved model in %.0f iterations and %.2f seconds (%.2f work units)\n",
                   sv->pdhg_iter_count, secs, units);
        log_printf(env, "Optimal objective %.8e\n", sv->obj_val);
    } else if (s == KSM_OPTIMAL) {
        log_printf(env,
                   "PDHG with crossover solved model in %.0f iterations and %.2f seconds (%.2f "
                   "work units)\n",
                   iterations, secs, units);
        log_printf(env, "Optimal objective %.8e\n",
                   target->solution_info != nullptr ? target->solution_info->obj_val : 0.0);
    } else if (sv != nullptr) {
        log_printf(env, "PDHG performed %.0f iterations in %.2f seconds (%.2f work units)\n",
                   sv->pdhg_iter_count, secs, units);
    } else {
        log_printf(env,
                   "PDHG performed %.0f iterations in %.2f seconds (%.2f work units) before "
                   "crossover\n",
                   iterations, secs, units);
    }
    if (s != KSM_LOADED) {
        // The status in the vectors was copied when the solution was built, and the crossover
        // finish may have changed the model's status since.
        if (sv != nullptr) sv->status = s;
        switch (s) {
        case KSM_ITERATION_LIMIT: log_printf(env, "Iteration limit reached\n"); break;
        case KSM_TIME_LIMIT:
            // The line is left out if the run's stop flag is set.
            if (pdhg_stop_read(st) == 0) log_printf(env, "Time limit reached\n");
            break;
        case KSM_NUMERIC: log_printf(env, "Numerical trouble encountered\n"); break;
        case KSM_WORK_LIMIT: log_printf(env, "Work limit reached\n"); break;
        case KSM_MEM_LIMIT: log_printf(env, "Memory limit reached\n"); break;
        default: break;
        }
        log_printf(env, "\n");
        // This frees the copy and nulls the pointer, so the second call in the clean-up does
        // nothing. With the status still KSM_LOADED this point is not reached and the clean-up
        // does the restoring.
        pdhg_restore_saved_data(target, saved);
    }
    return 0;
}

// The reduced model's solution mapped back to the model.
int map_back(Model *model, WorkCounter *counter) {
    Model *sym = model->sym.model;
    // Without a presolved model the solution already belongs to the symmetry-reduced model and one
    // step back is enough. Otherwise it has to be uncrushed onto the reduced model first and then
    // lifted to the original.
    if (sym->presolve_link.presolved == nullptr) return lp_symmetry_map_back(model, counter);
    // The new record is made before the old one is freed, so a failed allocation leaves the
    // reduced model with its old vectors.
    SolutionVectors *fresh = solution_vectors_new(sym->env);
    if (fresh == nullptr) return ERR_OUT_OF_MEMORY;
    solution_vectors_free(sym);
    sym->solution_vectors = fresh;
    KSM_TRY(uncrush_lp_solution(sym, 0, counter));
    if (sym->solution_vectors->x != nullptr) return lp_symmetry_map_back(model, counter);
    // The run ended without vectors: only its figures go to the model.
    const SolutionVectors *rs = sym->solution_vectors;
    if (model->solution_vectors == nullptr) {
        model->solution_vectors = solution_vectors_new(model->env);
        if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    SolutionVectors *sv = model->solution_vectors;
    // lp_symmetry_map_back is not called on this path, so the figures and the status are copied by
    // hand and the attributes bound here. The reduced model stays attached, and pdhg_run drops it.
    sv->status = rs->status;
    sv->pdhg_iter_count = rs->pdhg_iter_count;
    sv->bar_iter_count = rs->bar_iter_count;
    sv->obj_val = rs->obj_val;
    sv->dual_obj_val = rs->dual_obj_val;
    sv->obj_bound = rs->obj_bound;
    sv->primal_inf = rs->primal_inf;
    sv->dual_inf = rs->dual_inf;
    sv->extra_count = rs->extra_count;
    sv->kind = SOLUTION_KIND_PDHG;
    model->status = rs->status;
    attr_bind_solution_vectors(model);
    return 0;
}

int run_body(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    // Either the parameter or a request on the model itself starts the reduction; a request below
    // -2 blocks it even when the parameter asks for passes.
    if (((pv.KEST_PAR_PRESYMMPASSES > 0 || model->sym.request != 0) && model->sym.request >= -2)) {
        bool stop = false;
        KSM_TRY(symmetry_step(model, &stop, counter));
        if (stop) return 0;
    }
    Model *target = model;
    KSM_TRY(choose_target(model, &target));
    if (target->solution_vectors != nullptr)
        solution_vectors_reset(target->env, target->solution_vectors);

    // Everything the clean-up looks at is declared here with empty values, ahead of the first
    // jump. A failure at any later step can then go to the same label, and C++ does not allow a
    // jump into the scope of an initialised variable anyway.
    PdhgState st{};
    Team team;
    double *saved = nullptr;
    bool device = false, row_matrix = false;
    int result = 0, rc = 0;
    target->status = KSM_LOADED;
    const ModelData *d = target->data;

    KSM_TRY_GOTO(scale_target(target, &saved));
    // The row-wise copy is built after the scaling so that it holds the scaled values, which the
    // strengthening and the threads then work with.
    KSM_TRY_GOTO(build_row_matrix(target));
    // Set only after a successful build, so the clean-up frees the row copy only if this run has
    // made it.
    row_matrix = true;
    KSM_TRY_GOTO(device_decide(env, &device));
    st.objective_sign = double(d->model_sense);
    if (env->context.root_relaxation_sense == -1) st.objective_sign = -st.objective_sign;
    // At 150000 nonzeros the run has one thread; from 150001 on it takes the environment's count.
    team.threads = d->num_nzs < PDHG_SINGLE_THREAD_NONZEROS ? 1 : get_thread_count(env);
    KSM_TRY_GOTO(state_allocate(target, &st));
    state_initialize(target, &st, counter);
    {
        // A negative setting means two passes and 0 means none. A second pass can gain from bounds
        // that later rows tightened in the first. The braces keep this variable out of the scope
        // that the jumps to the clean-up enter.
        const int passes = pv.KEST_PAR_PDHGBNDSTRENGTH < 0 ? 2 : pv.KEST_PAR_PDHGBNDSTRENGTH;
        for (int p = 0; p < passes; p++) pdhg_strengthen_bounds(target, &st, counter);
    }
    KSM_TRY_GOTO(team_build(target, &st, &team, saved != nullptr, &result, counter));
    team_run(target, &st, &team, &result);
    if (result == 0) result = report_results(target, &st, &saved, counter);
    rc = result;

cleanup:
    // The order below follows the dependencies: the crossover is finished and released while the
    // state and the mutex it was given still exist, and the kernel plan goes before the barrier it
    // was built with.
    if (team.pushed) env_pop_terminate_flag(env);
    // On the normal path report_results has already called this once. Here it also covers runs
    // that failed earlier: it is given the code so far, and its return value replaces it.
    rc = pdhg_crossover_finish(&st, target, rc, counter);
    if (team.plan != nullptr) pdhg_kernel_plan_free(team.plan);
    env_free_clear(env, team.plan);
    st.kernel_plan = nullptr;
    pdhg_early_crossover_release(&st);
    state_free(env, &st);
    sync_barrier_destroy(env, &team.barrier);
    mutex_destroy(&team.mutex);
    pdhg_restore_saved_data(target, &saved);
    if (row_matrix) free_row_matrix(target);
    env_free_clear(env, team.scratch);
    env_free_clear(env, team.ctx);
    // The mapping comes last, when the target has its data back, and only after success. After an
    // error the reduced model is left for pdhg_run to drop.
    if (rc == 0 && model->sym.model != nullptr) rc = map_back(model, counter);
    return rc;
}

}  // namespace

int pdhg_run(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr || counter == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    // The method reads the linear objective only: pieces left on the model
    // (no presolve expanded them into columns) would be solved as the
    // wrong objective.
    if (d->num_pwl_obj_vars > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "PDHG is not available for a piecewise-linear objective that presolve "
                        "did not expand");
        return ERR_NOT_SUPPORTED;
    }
    int kind = -1;
    double factor = WORK_NOTHING_SAVED;
    // The old kind and factor are kept in the two locals and put back after the run. The sizes are
    // those of the original model, since no reduction has been made yet. The returns above come
    // before this call and have nothing to put back.
    work_counter_set_kind(env, counter, WORK_KIND_PDHG, d->num_vars, d->num_constrs, d->num_nzs,
                          &kind, &factor);
    // The symmetry passes as they are now, which the run may switch off.
    RunSettings held = run_settings_keep();
    held.pre.presymm_passes = env->pv.KEST_PAR_PRESYMMPASSES;
    const int rc = run_body(model, counter);
    run_settings_apply(env, &held, nullptr);
    // A reduced model that was not mapped back is dropped.
    if (model->sym.model != nullptr) lp_symmetry_drop(model);
    work_counter_restore_kind(counter, &kind, &factor);
    return rc;
}

void pdhg_restore_saved_data(Model *model, double **saved) {
    if (saved == nullptr || *saved == nullptr) return;
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    // An unscaled model without rows and columns has nothing to restore; its copy is only freed.
    if (d->scaling.col_scale != nullptr || n > 0 || m > 0) {
        // The factors are kept aside by the unscale and adopted again by the
        // scale, rounded to powers of two so that the round trip is exact.
        model_unscale(model, 1);
        const double *copy = *saved;
        int64_t k = 0;
        for (int32_t j = 0; j < n; j++) {
            // The values are written back by position, so the columns must have the same lengths
            // and order as when scale_target made the copy.
            const int64_t b = d->matrix.col_beg[j];
            for (int32_t e = 0; e < d->matrix.col_len[j]; e++) d->matrix.coef[b + e] = copy[k++];
        }
        // The saved values overwrite the result of the unscaling, which removes the rounding
        // errors that scaling and unscaling by arbitrary factors leave behind.
        std::memcpy(d->lin.lb, copy + k, sizeof(double) * size_t(n));
        std::memcpy(d->lin.ub, copy + k + n, sizeof(double) * size_t(n));
        std::memcpy(d->lin.obj, copy + k + 2 * int64_t(n), sizeof(double) * size_t(n));
        std::memcpy(d->lin.rhs, copy + k + 3 * int64_t(n), sizeof(double) * size_t(m));
        // The saved factors are stored with the n column factors first and the m row factors after
        // them. A shorter array is not rounded.
        if (d->scaling.saved != nullptr && d->scaling.saved_len >= n + m)
            scale_round_pow2(m, n, d->scaling.saved + n, d->scaling.saved);
        // 10001 leaves the data unscaled, which is a valid state.
        (void)model_scale(model, -1);
    }
    env_free(env, *saved);
    *saved = nullptr;
}

void pdhg_strengthen_bounds(Model *model, PdhgState *state, WorkCounter *counter) {
    const ModelData *d = model->data;
    const double B = model->env->pv.KEST_PAR_INFBOUND;
    double *lo = state->lower, *up = state->upper;
    const int64_t *rb = d->matrix.row_beg, *re = d->matrix.row_end;
    const int32_t *rc = d->matrix.row_col;
    const double *rv = d->matrix.row_coef;
    // The pass needs the row-wise copy and leaves the bounds alone without it.
    if (rb == nullptr) return;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const int32_t len = int32_t(re[i] - rb[i]);
        const int32_t *cols = rc + rb[i];
        const double *vals = rv + rb[i];
        const double b = d->lin.rhs[i];
        const int directions = d->lin.sense[i] == '=' ? 2 : 1;
        for (int pass = 0; pass < directions; pass++) {
            // An equality row is taken as a >= row first, then as a <= row.
            const double dir = directions == 2 && pass == 0 ? -1.0 : 1.0;
            int32_t k = 0;
            // L is the smallest activity of the row in direction dir, and k tells how many entries
            // were left out of it for lack of a finite bound. It is computed from the current
            // bounds, so a row profits from what earlier rows tightened.
            const double L = row_min_activity_partial(len, cols, vals, lo, up, dir, &k, counter);
            // For the row dir * a x <= dir * b, -g is the room left above the smallest activity.
            // Capping g at 0 means that a row which cannot be met moves a bound at most onto the
            // opposite one, not past it.
            const double g = std::min(L - dir * b, 0.0);
            for (int32_t e = 0; e < len; e++) {
                const int32_t j = cols[e];
                const double h = dir * vals[e];
                if (k == 0) {
                    // For 2x + 3y <= 12 with both lower bounds 0, L = 0 and g = -12, which gives x
                    // <= 6 and y <= 4. A positive entry changes the upper bound while L was built
                    // from the lower one, and the reverse holds for a negative entry, so L stays
                    // valid through the row.
                    if (h > STRENGTHEN_TINY)
                        up[j] = std::min(up[j], lo[j] - g / h);
                    else if (h < -STRENGTHEN_TINY)
                        lo[j] = std::max(lo[j], up[j] - g / h);
                } else if (k == 1) {
                    // With one entry left out, only that entry can be bounded, because L already
                    // covers all the others. For x - y <= 4 with x unbounded below and y in [0,
                    // 2], L = -2 and x <= (4 + 2) / 1 = 6. With two or more left out the row
                    // implies no bound, and only the clamp below applies.
                    if (h > STRENGTHEN_TINY && lo[j] <= -B)
                        up[j] = std::min(up[j], (dir * b - L) / h);
                    else if (h < -STRENGTHEN_TINY && up[j] >= B)
                        lo[j] = std::max(lo[j], (dir * b - L) / h);
                }
                // The clamp is applied to every column of the row, whichever branch was taken, so
                // infinite bounds become finite numbers of magnitude 1e100.
                lo[j] = std::max(lo[j], -CLAMP_BOUND);
                up[j] = std::min(up[j], CLAMP_BOUND);
            }
        }
    }
}

void pdhg_device_memory_estimate(int32_t m, int32_t n, int64_t nz, PdhgDeviceEstimate *out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    // The sizes are widened first because 41 * m alone passes the 32-bit range from about 52
    // million rows. For m = 2, n = 3 and nz = 4 the results are 124, 120, 144 and 82.
    const int64_t mm = m, nn = n;
    out->sizes[0] = 8 * mm + 12 * nz + 20 * nn;
    out->sizes[1] = 12 * nz + 24 * mm + 8 * nn;
    out->sizes[2] = 48 * nn;
    out->sizes[3] = 41 * mm;
}
