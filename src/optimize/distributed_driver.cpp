// The distributed MIP optimizer: one MIP solved by remote workers.  Every
// worker solves the whole model with a seed of its own in the ramp-up
// phase; in distributed mode the open nodes of the best ramp-up instance
// are then spread over all workers, which explore them in synchronised
// cycles (distributed_phase.cpp).  Distributed concurrent mode ends after
// the ramp-up with the first worker that finishes.
#include "optimize/distributed_mip.h"
#include "optimize/distributed_internal.h"

#include <algorithm>

#include "kestrum_c.h"
#include "mip/branching/node_exchange.h"
#include "mip/solutions/model_solution_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "optimize/mip_path.h"
#include "remote/remote_distributed.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"

namespace {

// Runs a MIP on remote workers, either as a race between them or as a race followed by a shared
// tree search. distributed_mip_run checks the model, starts and configures the workers and calls
// the ramp-up phase. If that leaves a winner with the search still open, the winner's nodes are
// pulled into a NodeTransfer and passed to the tree phase. DistributedRunState carries the
// workers, error slots, bounds and status through all steps. Once the workers are being set up,
// failures jump to one cleanup label, where finish_run stops the jobs, fills the MIP result and
// frees models and environments. The distributed flag can be cleared on the way, which turns the
// rest of the run into the concurrent mode.
constexpr int64_t kSeedStride = 19760722;
constexpr int64_t kSeedModulus = 2000000001;

// Node transfer arrays between the phases: one packed node per entry.
struct NodeTransfer {
    EnvArray<uint64_t> bytes;
    EnvArray<uint8_t *> buffers;
    EnvArray<double> bounds;
    // Entries below count hold buffers that still have to be freed or handed on. capacity is the
    // allocated length of all three arrays.
    int32_t count = 0;
    int32_t capacity = 0;
};

int transfer_grow(Env *env, NodeTransfer *t) {
    const int32_t old = t->capacity;
    // Capacity goes 1000, 2000, 4000 and so on. It is recorded last, so a failed reserve leaves
    // the old value in force.
    const int32_t capacity = old == 0 ? 1000 : 2 * old;
    KSM_TRY(t->bytes.reserve_zeroed(env, capacity));
    KSM_TRY(t->buffers.reserve_zeroed(env, capacity));
    KSM_TRY(t->bounds.reserve(env, capacity));
    for (int32_t i = old; i < capacity; i++) t->bounds[i] = -1e100;
    t->capacity = capacity;
    return 0;
}

// The environment passed in must be the one that made the buffers, which is the winner's and not
// the driver's. The count is cleared so that a second call frees nothing.
void transfer_free(Env *buffers_env, NodeTransfer *t) {
    for (int32_t i = 0; i < t->count; i++) env_free(buffers_env, t->buffers[i]);
    t->count = 0;
}

// The winner's open nodes, one packed node per entry: the arrays on env
// (the driver's), each buffer on the winner's environment, which made it.
int take_winner_nodes(Env *env, Model *winner, NodeTransfer *t) {
    for (;;) {
        if (t->count == t->capacity) KSM_TRY(transfer_grow(env, t));
        int32_t count = 1;
        uint64_t bytes = 0;
        uint8_t *buffer = nullptr;
        double best = -1e100;
        // Asks for a single node per call until no buffer comes back. On an error, the nodes taken
        // so far stay counted in t, so the caller can still free them.
        KSM_TRY(node_queue_export_nodes(winner, &count, &bytes, &buffer, &best));
        if (buffer == nullptr) return 0;
        t->bytes[t->count] = bytes;
        t->buffers[t->count] = buffer;
        t->bounds[t->count] = best;
        t->count++;
    }
}

void log_fallback(Env *env, Model *model) {
    log_printf(env, "\n");
    // The caller gets here just for models with one of the three kinds, so the last branch means
    // quadratic. A model with several kinds is warned about the first match.
    if (model_has_nl_constraints(model))
        log_printf(env, "Warning: Distributed MIP does not support nonlinear constraints.\n");
    else if (model->data->num_norm2_constrs > 0)
        log_printf(env, "Warning: Distributed MIP does not support 2-norm constraints.\n");
    else
        log_printf(env, "Warning: Distributed MIP does not support quadratic constraints.\n");
    log_printf(env, "         Falling back to distributed concurrent MIP.\n");
}

// Worker i of the run: its settings by mode, concurrent environment and
// position.
int prepare_worker(Model *model, DistributedRunState *run, int32_t i, int distributed) {
    Env *menv = model->env;
    Env *wenv = run->envs[i];
    ModelChildEnvs &ce = model->child_envs;
    // A user-supplied environment counts in concurrent mode alone. This path returns before a seed
    // is derived, so the Seed from the copied settings stays.
    if (!distributed && ce.num_concurrent > 0 && i < ce.num_concurrent && ce.concurrent[i] != nullptr) {
        KSM_TRY(distributed_copy_job_settings(menv, ce.concurrent[i], wenv));
        return distributed_worker_settings(wenv);
    }
    // From six jobs on, the last worker searches aggressively: with 8 jobs it is worker 7. Those
    // settings come last because they override the common ones, and the index is kept so that the
    // tree phase can start with plain settings.
    if (run->job_count >= 6 && i == run->job_count - 1) {
        KSM_TRY(params_copy_changed(menv, wenv));
        KSM_TRY(distributed_worker_settings(wenv));
        KSM_TRY(set_int_param(wenv, "Seed", distributed_worker_seed(menv->pv.Seed, i), 0, 0));
        if (distributed) KSM_TRY(set_int_param(wenv, "KEST_PAR_DISTRIBUTED", 1, 1, 0));
        KSM_TRY(distributed_aggressive_settings(wenv, distributed));
        run->aggressive_worker = i;
        return 0;
    }
    return distributed_worker_setup(wenv, menv, i, distributed);
}

// The sums of the worker results when the distributed phase did not run.
int accumulate_worker_results(Model *model, DistributedRunState *run) {
    MipResult *r = model->mip_result;
    int first = 0;
    // A failed read counts as zero and the summing goes on. The first error code is kept and
    // returned at the end.
    auto read_dbl = [&](Model *w, const char *name) {
        double v = 0.0;
        const int rc = KSMgetdblattr(w, name, &v);
        if (rc != 0) {
            if (first == 0) first = rc;
            return 0.0;
        }
        return v;
    };
    auto read_int = [&](Model *w, const char *name) {
        int v = 0;
        const int rc = KSMgetintattr(w, name, &v);
        if (rc != 0) {
            if (first == 0) first = rc;
            return 0;
        }
        return v;
    };
    r->node_count = r->open_node_count = r->t_open = r->iter_count = r->pdhg_iter_count = 0.0;
    r->bar_iter_count = 0;
    for (int32_t i = 0; i < run->job_count; i++) {
        Model *w = run->models[i];
        if (w == nullptr) continue;
        r->node_count += read_dbl(w, "NodeCount");
        r->open_node_count += read_dbl(w, "OpenNodeCount");
        r->t_open += read_dbl(w, "TOpen");
        r->iter_count += read_dbl(w, "IterCount");
        r->bar_iter_count += read_int(w, "BarIterCount");
        r->pdhg_iter_count += read_dbl(w, "PDHGIterCount");
        // Not reset above, so the minimum also takes in the value already in the result.
        r->first_sol_node = std::min(r->first_sol_node, read_dbl(w, "FirstSolNode"));
        r->is_convex = read_int(w, "IsConvex");
    }
    return first;
}

bool is_limit_status(int status) {
    return status == KSM_NODE_LIMIT || status == KSM_TIME_LIMIT || status == KSM_INTERRUPTED ||
           status == KSM_WORK_LIMIT;
}

// Finish of every path once the arrays exist.
int finish_run(Model *model, DistributedRunState *run, int rc, int distributed, int tree_ran,
               double **solution) {
    Env *env = model->env;
    MipResult *r = model->mip_result;
    if (rc != 0) {
        (void)freeze_error_message(model);
        // The mark of a solved worker is no status: after an error the
        // worker's own status is not read, and the run reads as stopped.
        if (run->status == 1 || run->status == DISTRIBUTED_SOLVED_MARK)
            run->status = KSM_INTERRUPTED;
    }
    // Stop requests go to all workers before the first wait, so the waits overlap.
    for (int32_t i = 0; i < run->job_count; i++)
        if (run->models[i] != nullptr) (void)KSMterminate(run->models[i]);
    for (int32_t i = 0; i < run->job_count; i++)
        if (run->models[i] != nullptr && distributed_async_active(run->models[i]))
            (void)KSMsync(run->models[i]);
    // Left out once the tree phase was entered, because accumulate_worker_results zeroes the
    // counters first and would wipe what is already there.
    if (!tree_ran && rc == 0) {
        rc = accumulate_worker_results(model, run);
        // A limit status describes the whole run and is kept. Otherwise the status comes from the
        // solved instance, or from worker 0 if there is none.
        if (!is_limit_status(run->status) && run->status != KSM_WORK_LIMIT) {
            const int32_t from = run->solved_instance >= 0 ? run->solved_instance : 0;
            int status = run->status;
            if (from < run->job_count && run->models[from] != nullptr) {
                // A worker that cannot tell its status any more (lost at
                // the end) leaves the run without one: the failure is the
                // run's code and the run reads as stopped.
                const int src = KSMgetintattr(run->models[from], "Status", &status);
                rc = first_error(rc, src);
                if (src != 0) status = KSM_INTERRUPTED;
                run->status = status;
            }
        }
        // Placed after the choice of status, so a closed gap turns even a limit status into
        // optimal.
        if (run->best_bound < 1e100 &&
            distributed_gap_reached(model, 0.0, 0.0, run->incumbent_obj, run->best_bound) == 2)
            run->status = KSM_OPTIMAL;
        if (run->solved_instance >= 0) {
            log_printf(env, "\n");
            if (run->status >= KSM_OPTIMAL && run->status <= KSM_CUTOFF) {
                log_printf(env, "Instance %d was solved\n", run->solved_instance);
                r->extra_states[MIP_RESULT_STATE_WINNER] = run->solved_instance;
            } else {
                log_printf(env, "Instance %d stopped\n", run->solved_instance);
            }
        }
    }
    const double sense = model->data->model_sense;
    r->status = run->status;
    // Inside the run, values are in minimization form, and the factor turns them back. With sense
    // -1, an incumbent of -42 is reported as 42. With no incumbent the objective is -1e100, and
    // with no bound the bound is 1e100.
    r->obj_val = run->incumbent_obj < 1e100 ? run->incumbent_obj * sense : sense * 1e100;
    r->obj_bound = run->best_bound > -1e100 ? run->best_bound * sense : -sense * 1e100;
    r->pool_obj_bound = r->obj_bound;
    r->obj_bound_c = run->best_bound_c > -1e100 ? run->best_bound_c * sense : -sense * 1e100;
    const int32_t stored = model_solution_store_count(model);
    r->sol_count = stored;
    // After a fallback the flag is 0, so the jobs are counted as concurrent ones.
    if (distributed)
        r->distributed_mip_jobs = run->job_count;
    else
        r->concurrent_mip_jobs = run->job_count;
    // The buffer changes owner: the result's old point is freed, the new one takes its place, and
    // the caller's pointer is cleared so that it does not free the point now in use.
    if (stored > 0 && *solution != nullptr) {
        const double *best = model_solution_store_point(model, 0);
        std::copy(best, best + model->data->num_vars, *solution);
        env_free(env, r->x);
        r->x = *solution;
        *solution = nullptr;
    }
    // Models are freed before the environments they were created on.
    for (int32_t i = 0; i < run->job_count; i++) {
        if (run->models[i] != nullptr) KSMfreemodel(run->models[i]);
        run->models[i] = nullptr;
    }
    for (int32_t i = 0; i < run->job_count; i++) {
        if (run->envs[i] != nullptr) KSMfreeenv(run->envs[i]);
        run->envs[i] = nullptr;
    }
    (void)unfreeze_error_message(model);
    return rc;
}

// The last non-zero error slot of the workers, else rc.
int worker_slot_error(const DistributedRunState *run, int rc) {
    // An error already in hand wins over the slots.
    if (rc != 0) return rc;
    for (int32_t i = 0; i < run->job_count; i++)
        if (run->errors[i] != 0) rc = run->errors[i];
    return rc;
}

}  // namespace

int32_t distributed_worker_seed(int64_t seed, int64_t index) {
    // Both factors are small enough for the product to fit 64 bits. Seed 0 gives 19760722 for
    // index 1 and 15593643 for index 102, after one wrap. A negative remainder is shifted up, so
    // seed -5 with index 0 gives 1999999996. The result lies between 0 and 2000000000 and fits an
    // int32_t.
    const int64_t value = (seed % kSeedModulus + (kSeedStride * (index % kSeedModulus)) % kSeedModulus) %
                          kSeedModulus;
    return static_cast<int32_t>(value < 0 ? value + kSeedModulus : value);
}

// Has to follow the parameter copy, since it overrides copied values: the job counts become 0 so
// that a worker does not distribute again, and the copied limits are lifted to 1e100.
int distributed_worker_settings(Env *env) {
    KSM_TRY(set_int_param(env, "DistributedMIPJobs", 0, 1, 0));
    KSM_TRY(set_int_param(env, "ConcurrentJobs", 0, 1, 0));
    KSM_TRY(set_int_param(env, "PoolSearchMode", 0, 1, 0));
    KSM_TRY(set_dbl_param(env, "TimeLimit", 1e100, 1, 0));
    KSM_TRY(set_dbl_param(env, "WorkLimit", 1e100, 1, 0));
    KSM_TRY(set_dbl_param(env, "NodeLimit", 1e100, 1, 0));
    KSM_TRY(set_dbl_param(env, "IterationLimit", 1e100, 1, 0));
    KSM_TRY(set_dbl_param(env, "NodefileStart", 1e100, 1, 0));
    return set_int_param(env, "OutputFlag", 0, 1, 0);
}

int distributed_worker_setup(Env *worker, Env *model_env, int index, int mark) {
    KSM_TRY(params_copy_changed(model_env, worker));
    KSM_TRY(distributed_worker_settings(worker));
    KSM_TRY(set_int_param(worker, "Seed", distributed_worker_seed(model_env->pv.Seed, index), 0, 0));
    if (mark != 0) KSM_TRY(set_int_param(worker, "KEST_PAR_DISTRIBUTED", 1, 1, 0));
    return 0;
}

int distributed_aggressive_settings(Env *env, int distributed) {
    KSM_TRY(set_int_param(env, "Cuts", 2, 1, 0));
    KSM_TRY(set_int_param(env, "CutPasses", 20, 1, 0));
    KSM_TRY(set_int_param(env, "Presolve", 2, 1, 0));
    KSM_TRY(set_int_param(env, "VarBranch", 1, 1, 0));
    // Must come after distributed_worker_settings, which sets NodeLimit to 1e100. The 300-node cap
    // holds for the ramp-up, and the setup call ahead of the tree phase lifts it again.
    if (distributed) KSM_TRY(set_dbl_param(env, "NodeLimit", 300.0, 1, 0));
    return 0;
}

int32_t distributed_starts_per_worker(int32_t starts, int32_t n) {
    if (n <= 0) return 1;
    // Division rounded up, with a minimum of one: 7 starts on 3 workers give 3 each, and 0 starts
    // still give 1.
    return std::max<int32_t>((starts + n - 1) / n, 1);
}

// start_of needs per * n entries, with worker w owning the block from w * per and -1 marking an
// empty slot. Dealing 7 starts to 3 workers gives worker 0 the starts 0, 3 and 6, worker 1 gets 1
// and 4, and worker 2 gets 2 and 5.
void distributed_deal_starts(int32_t starts, int32_t n, int32_t *start_of) {
    const int32_t per = distributed_starts_per_worker(starts, n);
    for (int64_t k = 0; k < static_cast<int64_t>(per) * n; k++) start_of[k] = -1;
    for (int32_t r = 0; r < starts; r++) start_of[(r % n) * per + r / n] = r;
    // Spare workers repeat the starts, with one turn in each cycle left without any. For 2 starts
    // and 5 workers, worker 2 has none, worker 3 repeats start 0 and worker 4 repeats start 1.
    if (starts + 1 < n) {
        for (int32_t w = starts + 1; w < n; w++) {
            const int32_t s = w % (starts + 1);
            if (s != starts) start_of[w * per] = s;
        }
    }
}

int distributed_mip_optimize(Model *model, WorkCounter *counter) {
    // A failed run returns here, without mip_result_finish.
    KSM_TRY(distributed_mip_run(model, counter, 1));
    return mip_result_finish(model, counter);
}

int distributed_mip_run(Model *model, WorkCounter *counter, int distributed) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    int rc = 0;
    int tree_ran = 0;
    double *solution = nullptr;
    DistributedRunState run;
    EnvArray<Env *> envs;
    EnvArray<Model *> models;
    EnvArray<int32_t> errors;
    NodeTransfer transfer;
    int32_t requested = 0;

    // finish_run writes into this result without testing it for null.
    if (model->mip_result == nullptr) KSM_TRY(mip_result_set(model, nullptr));
    if (model->data->num_vars > 0) {
        solution = static_cast<double *>(env_malloc(env, sizeof(double) * model->data->num_vars));
        if (solution == nullptr) return ERR_OUT_OF_MEMORY;
    }
    // The count is fixed before the fallback test below, so a run that falls back keeps the number
    // from DistributedMIPJobs.
    if (distributed) {
        requested = pv.DistributedMIPJobs;
    } else {
        requested = pv.ConcurrentJobs;
        if (model->child_envs.num_concurrent > 0)
            requested = std::min(requested, model->child_envs.num_concurrent);
    }
    if (distributed && (model_has_q_or_nl_constraints(model) || model->data->num_norm2_constrs > 0)) {
        log_fallback(env, model);
        distributed = 0;
    }
    if (model_is_multi_scenario(model)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        distributed ? "Distributed MIP with multiple scenarios not supported"
                                    : "Distributed concurrent MIP with multiple scenarios not supported");
        // This exit does not pass the cleanup label, so the solution buffer is freed by hand.
        env_free(env, solution);
        return ERR_NOT_SUPPORTED;
    }
    if (pv.PoolSearchMode != 0) {
        log_printf(env, "\n");
        log_printf(env, distributed ? "Warning: Distributed MIP only supports the default search mode.\n"
                                    : "Warning: Distributed concurrent MIP only supports the default search mode.\n");
        // Nothing is changed here; distributed_worker_settings sets the mode to 0 in each worker.
        log_printf(env, "         Ignoring PoolSearchMode setting.\n");
    }

    run.job_count = std::max(requested, 0);
    KSM_TRY_GOTO(envs.reserve_zeroed(env, std::max(run.job_count, 1)));
    KSM_TRY_GOTO(models.reserve_zeroed(env, std::max(run.job_count, 1)));
    KSM_TRY_GOTO(errors.reserve_zeroed(env, std::max(run.job_count, 1)));
    run.envs = envs.data();
    run.models = models.data();
    run.errors = errors.data();
    // May lower job_count to the workers that started, so the loops below use that count and not
    // the requested one.
    KSM_TRY_GOTO(distributed_start_workers(model, run.envs, &run.job_count));

    for (int32_t i = 0; i < run.job_count; i++) {
        run.errors[i] = prepare_worker(model, &run, i, distributed);
        if (run.errors[i] != 0) {
            rc = run.errors[i];
            goto cleanup;
        }
    }
    if (const char *shared = distributed_shared_server(run.job_count, run.envs)) {
        log_printf(env, "\n");
        log_printf(env, "NOTE: some servers received more than one job (e.g., '%s')\n", shared);
    }
    log_printf(env, "\n");
    log_printf(env, distributed ? "Distributed MIP job count: %d\n" : "Concurrent MIP job count: %d\n",
               run.job_count);
    if (run.job_count < pv.DistributedMIPJobs)
        log_printf(env, "Job count limited by machine availability\n");

    KSM_TRY_GOTO(model_solution_store_reset(model));
    KSM_TRY_GOTO(distributed_rampup_phase(model, &run, distributed, counter));
    // Errors recorded per worker end the run even if the phase itself returned 0.
    KSM_TRY_GOTO(worker_slot_error(&run, 0));

    if (distributed && run.status == 1 && run.winner >= 0) {
        Model *winner = run.models[run.winner];
        rc = take_winner_nodes(env, winner, &transfer);
        if (rc != 0) {
            run.errors[run.winner] = rc;
            goto cleanup;
        }
        // The status value is not used. The read tests that each worker still answers before the
        // tree phase depends on it.
        for (int32_t i = 0; i < run.job_count; i++) {
            int status = 0;
            KSM_TRY_GOTO(KSMgetintattr(run.models[i], "Status", &status));
        }
        if (run.aggressive_worker >= 0)
            KSM_TRY_GOTO(distributed_worker_setup(run.envs[run.aggressive_worker], env,
                                                  run.aggressive_worker, 1));
        log_printf(env, "\n");
        log_printf(env, "Ramp-up phase complete - continuing with instance %d (best bd %g)\n",
                   run.winner, run.best_bound_c * model->data->model_sense);
        log_printf(env, "\n");
        // Set before the call, so that finish_run leaves out the ramp-up sums even if the tree
        // phase fails.
        tree_ran = 1;
        rc = distributed_tree_phase(model, &run, transfer.count, transfer.bytes.data(),
                                    transfer.buffers.data(), counter);
        // The phase hands every buffer on and frees it.
        transfer.count = 0;
        rc = worker_slot_error(&run, rc);
    }

cleanup:
    // Has to precede finish_run, which frees the winner's environment that the buffers belong to.
    // A non-zero count implies that a winner was chosen.
    if (transfer.count > 0) transfer_free(run.envs[run.winner], &transfer);
    rc = finish_run(model, &run, rc, distributed, tree_ran, &solution);
    env_free(env, solution);
    return rc;
}
