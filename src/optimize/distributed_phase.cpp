// The distributed phase of a distributed MIP run: the ramp-up winner's
// search model, cuts, pseudocosts and reduction logs go to every worker,
// its open nodes are dealt round-robin, and the workers explore them in
// synchronised cycles.  Between cycles the driver merges the results,
// adapts the cycle length, balances the open nodes and lowers the
// workers' cutoff to the best incumbent.
#include "optimize/distributed_mip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/node_exchange.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_exchange.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_timers.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/distributed_internal.h"
#include "optimize/optimize.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "remote/remote_derived.h"
#include "remote/remote_distributed.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

// The relative test comes first, then the absolute one; a tolerance of 0 switches its test off,
// and both comparisons are strict.
int distributed_gap_reached(Model *model, double granularity, double offset, double objective,
                            double bound) {
    // A bound of 1e100 would make the difference in the absolute test hugely negative and pass it,
    // so it is turned away first.
    if (bound >= 1e100) return 0;
    double rounded = bound;
    // Objective values lie on the grid offset + k * granularity, so the bound may move up to the
    // next grid point: granularity 0.5, offset 0.25 and bound 10.30 give 20.1 steps, hence 21 and
    // 10.75. The 1e-9 keeps a bound that sits on a grid point but for rounding noise from jumping
    // a whole step. A bound of -1e100 stands for none and stays as it is.
    if (granularity > 0.0 && bound > -1e100)
        rounded = offset + std::ceil((bound - offset) / granularity - 1e-9) * granularity;
    const ParamValues &pv = model->env->pv;
    // The divisor is held at 1e-6 or more, so an objective of 0 does not divide by zero. Without
    // an incumbent (1e100) the relative gap is not tested.
    if (pv.MIPGap > 0.0 && objective < 1e100 &&
        std::fabs(objective - rounded) / std::max(std::fabs(objective), 1e-6) < pv.MIPGap)
        return 2;
    // The difference is signed here: a rounded bound above the objective also counts as closed.
    if (pv.MIPGapAbs > 0.0 && objective - rounded < pv.MIPGapAbs) return 2;
    return 0;
}

double distributed_cycle_length(double length, int time_mode, int32_t dry, int32_t n,
                                double previous_target, double smallest_open,
                                double total_work, double explored) {
    double L = length;
    // With no explored nodes there is no work per node to divide by, and the length is merely held
    // to the minimum at the end.
    if (explored != 0.0) {
        if (dry > 0) {
            // Dry workers mean the cycle outlasted their nodes, so it shrinks, and harder when
            // more than a third ran dry. With n = 8, 2 dry workers halve the length (6 > 8 fails)
            // and 3 quarter it (9 > 8).
            L *= 3 * dry > n ? 0.25 : 0.5;
        } else {
            // Growth is slower when a worker came close to running out: a previous target of 1000
            // against a smallest count of 400 gives 1.5, against 600 it gives 2.
            L *= previous_target > 2.0 * smallest_open ? 1.5 : 2.0;
            // Average work per node, summed over the workers, so L / c estimates the nodes one
            // worker explores in a cycle.
            const double c = total_work / explored;
            const double big = time_mode ? 10.0 : 1e10;
            const double small = time_mode ? 1.0 : 1e9;
            if (c > 0.0) {
                // Long cycles are capped by node count so that balancing still happens often
                // enough. In time mode L = 20 and c = 0.001 would mean 20000 nodes, so L becomes
                // max(5, 10) = 10; the next test then sees 10000 nodes and leaves it.
                if (L > big && L / c > 5000.0) L = std::max(5000.0 * c, big);
                if (L > small && L / c > 1e5) L = std::max(1e5 * c, small);
            }
        }
    }
    // The floor keeps repeated halving from driving the cycle towards zero, where exchange would
    // outweigh solving.
    return std::max(L, time_mode ? 0.1 : 1e8);
}

// Explored nodes and iterations can only rise here, while work, open nodes and bound are
// overwritten with the worker's latest values. A failing read returns at once, with the outputs
// before it already updated.
int worker_cycle_stats(Model *worker, double *explored, double *run_vtime, double *open,
                       double *iterations, double *bound_c, double *incumbent, double *cutoff,
                       int *changed) {
    double v = 0.0;
    KSM_TRY(KSMgetdblattr(worker, "NodeCount", &v));
    *explored = std::max(*explored, v);
    KSM_TRY(KSMgetdblattr(worker, "RunVTime", run_vtime));
    KSM_TRY(KSMgetdblattr(worker, "TOpen", open));
    KSM_TRY(KSMgetdblattr(worker, "IterCount", &v));
    *iterations = std::max(*iterations, v);
    KSM_TRY(KSMgetdblattr(worker, "ObjBoundC", bound_c));
    const int rc = KSMgetdblattr(worker, "ObjVal", &v);
    // A worker without a solution is normal, so the missing ObjVal ends the call with success and
    // leaves incumbent and cutoff alone.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    // The margin of 1e-10 keeps equal objectives from counting as improvements. The cutoff is
    // compared on its own because it may start below the incumbent: with incumbent 1e100 and
    // cutoff 50, a solution of 60 becomes the incumbent but leaves the cutoff at 50.
    if (v < *incumbent - 1e-10) {
        *incumbent = v;
        if (v < *cutoff) {
            *cutoff = v;
            *changed = 1;
        }
    }
    return 0;
}

Model *distributed_search_stage(Model *model, int which) {
    if (model == nullptr || which <= 0) return model;
    Model *pre = model->presolve_link.presolved;
    Model *stage = pre != nullptr ? pre : model;
    if (which == 1) return stage;
    // The search may hang on the model itself or on its presolved model; the model's own takes
    // precedence.
    MipSearch *search = model->mip_search != nullptr ? model->mip_search : stage->mip_search;
    if (search == nullptr) return stage;
    MipSearch *root = mip_root_search(search);
    // Starting from the root search makes the result the same whichever search of the chain was
    // found first; without an active one the search found is used.
    MipSearch *inner = root->links.active != nullptr ? root->links.active : search;
    return inner->header.model != nullptr ? inner->header.model : stage;
}

namespace {

// These statuses mean the worker stopped with its search unfinished. start_cycle counts a worker
// with any other status as dry, and cycles() ends the run when no worker has one of them.
bool limit_status(int s) {
    return s == KSM_NODE_LIMIT || s == KSM_TIME_LIMIT || s == KSM_WORK_LIMIT;
}

// A positive remote_id marks a model held by a remote worker, reached through the remote client;
// otherwise the in-process function does the same job. The helpers below branch the same way.
int count_below(Model *m, double value, double *count) {
    if (m->remote_id > 0) return remote_worker_count_nodes_below(m, value, count);
    return node_queue_count_below(m, value, count);
}

int offer_solution(Model *m, int32_t n, const double *x) {
    if (m->remote_id > 0) return remote_worker_send_solution(m, n, x);
    return retained_search_add_solution(m, x);
}

// Pseudocosts of the winner's search, read once and written to each worker. Both arrays hold 2 * n
// entries for n search columns; have stays false when the winner had none, and write_pseudocosts
// then does nothing.
struct Pseudocosts {
    int32_t reliability = 0;
    int32_t mode = 0;
    double iterations = 0.0;
    EnvArray<int32_t> counts;
    EnvArray<double> sums;
    bool have = false;
};

int read_pseudocosts(Model *m, int32_t n, Pseudocosts *pc) {
    KSM_TRY(pc->counts.reserve_zeroed(m->env, std::max(2 * n, 1)));
    KSM_TRY(pc->sums.reserve_zeroed(m->env, std::max(2 * n, 1)));
    const int rc = m->remote_id > 0
                       ? remote_worker_get_var_stats(m, n, &pc->reliability, &pc->mode, &pc->iterations,
                                                     pc->counts.data(), pc->sums.data())
                       : pseudocost_export(m, &pc->reliability, &pc->mode, &pc->iterations,
                                           pc->counts.data(), pc->sums.data());
    // Missing data is no failure: the phase goes on and the workers start without pseudocosts.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    pc->have = true;
    return 0;
}

int write_pseudocosts(Model *m, int32_t n, const Pseudocosts *pc) {
    if (!pc->have) return 0;
    if (m->remote_id > 0)
        return remote_worker_set_var_stats(m, n, pc->reliability, pc->mode, pc->iterations,
                                           pc->counts.data(), pc->sums.data());
    return pseudocost_import(m, n, pc->reliability, pc->mode, pc->iterations, pc->counts.data(),
                             pc->sums.data());
}

// What the driver last learned of one worker. It is written by the driver's loop, not by the
// callbacks, so it needs no lock.
struct TreeWorker {
    int32_t error = 0;
    int32_t status = 1;
    double run_vtime = 0.0;
    double open = 0.0;
    double iterations = 0.0;
    double bound_c = -1e100;
    // When the driver saw the worker finish in this cycle; 1e100 while it runs and between cycles,
    // which is how idle_now tells waiting workers apart.
    double finish_time = 1e100;
    uint64_t good = 0;
    double last_stamp = -1.0;
};

// The whole state of the phase, living on the stack of distributed_tree_phase. The worker records
// point into it (explored, shared_incumbent, column_width), so it must stay in place and the
// callbacks must be removed before it goes; phase_end does that.
struct TreePhase {
    Model *model = nullptr;
    DistributedRunState *run = nullptr;
    WorkCounter *counter = nullptr;
    int time_mode = 0;
    int32_t n = 0;
    EnvArray<TreeWorker> w;
    EnvArray<double> explored;  // shared with the callbacks
    EnvArray<double> open;
    EnvArray<double> bounds;
    EnvArray<uint64_t> good;
    EnvArray<double> stamps;
    EnvArray<DistributedWorkerRecord> records;
    EnvArray<int32_t> cut_counts;
    Mutex *mutex = nullptr;
    // Taken from the winner.
    int32_t search_vars = 0;
    int32_t var_branch = -1;
    double granularity = 0.0;
    double offset = 0.0;
    double pacing = 0.0;
    double timers[SEARCH_STAT_TIMERS] = {};
    Pseudocosts pseudocosts;
    Model *search_model = nullptr;
    CutRowsOut cuts;
    int32_t log_count = 0;
    // Owned by the phase and lent to the worker records, so they are freed after the callbacks are
    // gone.
    ReductionLog **logs = nullptr;
    EnvArray<double> start;
    bool have_start = false;
    // Phase-wide values.
    double cutoff = 1e100;
    // Set when a new solution lowers the cutoff and cleared by start_cycle once the workers have
    // it, so the parameter is sent out again only after a change.
    int cutoff_changed = 0;
    double shared_incumbent = 1e100;
    int32_t column_width = 1;
    double length = 1.0;
    double previous_target = 1000.0;
    double comm_time = 0.0;
    double sync_time = 0.0;
    // Start of the interval being measured: the hand-over in setup, then the solving part of each
    // cycle, from which time mode derives its total work.
    double reference = 0.0;
    double util_reference = 0.0;
    // Figures of the last printed line, compared in log_line. The far-off starting values make the
    // first pass count as a change.
    double line_time = -2e9, line_explored = -1e100, line_open = -1e100, line_incumbent = -1e100,
           line_bound = -1e100, line_comm = 0.0, line_idle = 0.0;
    // Far in the past, so the first polling pass falls in a new display tick and reads the
    // workers.
    double previous_pass = -2e9;
    double last_call = -1e100;
    double explored_total = 0.0;
    double open_total = 0.0;
    double iteration_total = 0.0;
};

double now_of(const TreePhase *p) { return work_counter_elapsed_seconds(p->counter); }

// Both branches copy stage 2, the innermost search model, because the winner's nodes and cuts name
// its columns; a copy of the original model would not match them.
int copy_search_model(Model *winner, Env *env, Model **out) {
    if (winner->remote_id > 0) return remote_copy_model_local(winner, env, out, 2);
    return copy_model_simple(distributed_search_stage(winner, 2), env, out);
}

int take_from_winner(TreePhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    Model *winner = p->run->models[p->run->winner];
    double restart = 0.0;
    KSM_TRY(mip_get_search_stats(winner, &p->search_vars, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &restart, nullptr, nullptr, &p->var_branch,
                                 &p->granularity, &p->offset, p->timers));
    p->pacing = restart;
    KSM_TRY(read_pseudocosts(winner, std::max(p->search_vars, 0), &p->pseudocosts));
    KSM_TRY(copy_search_model(winner, env, &p->search_model));
    // A negative count is replaced by the column count of the copied model.
    if (p->search_vars < 0) p->search_vars = p->search_model->data->num_vars;
    const int crc = cut_pool_export(env, winner, nullptr, 0, 0, &p->cuts);
    if (crc != 0 && crc != ERR_DATA_NOT_AVAILABLE) return crc;
    KSM_TRY(p->cut_counts.reserve_zeroed(env, MIP_CUT_TYPE_SLOTS));
    // Counts per cut type feed the statistics phase_end prints. Cuts without type data count as
    // type 0, and types outside the table are skipped.
    for (int32_t k = 0; k < p->cuts.count; k++) {
        const int32_t t = p->cuts.types != nullptr ? p->cuts.types[k] : 0;
        if (t >= 0 && t < MIP_CUT_TYPE_SLOTS) p->cut_counts[t]++;
    }
    return mip_export_reduction_logs(winner, &p->log_count, &p->logs);
}

// A start for the workers: the first stored solution that maps into the
// search model and stays feasible there.
int crush_start(TreePhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    const int32_t stored = model_solution_store_count(model);
    // With no stored solution or no reduction log there is nothing to map; have_start stays false
    // and the workers begin without a start.
    if (stored == 0 || p->log_count == 0) return 0;
    const int32_t sn = p->search_model->data->num_vars;
    // The two buffers are swapped after each log, so either may hold the point at any stage and
    // both need the widest column count that occurs.
    int64_t width = std::max(model->data->num_vars, sn);
    for (int32_t k = 0; k < p->log_count; k++)
        width = std::max<int64_t>({width, p->logs[k]->orig_num_vars, p->logs[k]->presolved_num_cols});
    EnvArray<double> a, b;
    KSM_TRY(a.reserve_zeroed(env, width));
    KSM_TRY(b.reserve_zeroed(env, width));
    KSM_TRY(p->start.reserve_zeroed(env, std::max(sn, 1)));
    for (int32_t s = 0; s < stored; s++) {
        const double *x = model_solution_store_point(model, s);
        std::copy(x, x + model->data->num_vars, a.data());
        bool failed = false;
        // The logs run from the search model outward, so going inward means last to first: with
        // two logs k = 1 is applied, then k = 0, which alone also gets the search model. After
        // each swap a holds the newest point.
        for (int32_t k = p->log_count - 1; k >= 0 && !failed; k--) {
            int incomplete = 0;
            KSM_TRY(crush_primal(env, p->logs[k], nullptr, k == 0 ? p->search_model : nullptr,
                                 a.data(), b.data(), &incomplete, 0, p->counter));
            // A point the reductions cannot represent is no start.
            if (incomplete != 0) failed = true;
            std::swap(a, b);
        }
        if (failed) continue;
        double constr_vio = 0.0, bound_vio = 0.0;
        KSM_TRY(solution_violations(p->search_model, a.data(), 0, &constr_vio, &bound_vio, 0));
        // The mapped point may violate constraints and bounds by ten times FeasibilityTol, which
        // leaves room for rounding in the mapping: 1e-6 allows 1e-5.
        const double tol = 10.0 * env->pv.FeasibilityTol;
        if (constr_vio > tol || bound_vio > tol) continue;
        std::copy(a.data(), a.data() + sn, p->start.data());
        p->have_start = true;
        return 0;
    }
    return 0;
}

// The result is dropped on purpose: a setting a worker does not accept must not end the run.
void quiet_int(Env *env, const char *name, int v) { (void)set_int_param(env, name, v, 1, 0); }
void quiet_dbl(Env *env, const char *name, double v) { (void)set_dbl_param(env, name, v, 1, 0); }

// Order matters here: read everything from the winner, replace the worker models, run a short
// solve that builds each search, then hand over nodes, pseudocosts, start and statistics. An early
// return leaves cleanup to phase_end and the remaining node buffers to distributed_tree_phase.
int setup(TreePhase *p, int32_t node_count, uint64_t *node_bytes, unsigned char **node_buffers) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    const int32_t n = p->n;
    KSM_TRY(p->w.reserve_zeroed(env, n));
    KSM_TRY(p->explored.reserve_zeroed(env, n));
    KSM_TRY(p->open.reserve_zeroed(env, n));
    KSM_TRY(p->bounds.reserve_zeroed(env, n));
    KSM_TRY(p->good.reserve_zeroed(env, n));
    KSM_TRY(p->stamps.reserve(env, n));
    KSM_TRY(p->records.reserve_zeroed(env, n));
    // Zeroed memory is not the default state: bound_c and the bounds must start at -1e100 and
    // finish_time at 1e100, so the entries are assigned one by one.
    for (int32_t i = 0; i < n; i++) {
        p->w[i] = TreeWorker{};
        p->bounds[i] = -1e100;
        p->stamps[i] = -1.0;
    }
    const double phase_start = now_of(p);
    // Must come before the loop below, which frees every worker's ramp-up model, the winner's
    // included.
    KSM_TRY(take_from_winner(p));
    KSM_TRY(crush_start(p));
    for (int32_t i = 0; i < n; i++) {
        if (run->models[i] != nullptr) KSMfreemodel(run->models[i]);
        // Cleared before the copy, so that a failing copy does not leave a pointer to the freed
        // model for phase_end to use.
        run->models[i] = nullptr;
        const int rc = copy_model_simple(p->search_model, run->envs[i], &run->models[i]);
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
        Model *wm = run->models[i];
        if (p->cuts.count > 0)
            KSM_TRY(cut_pool_import(wm, p->cuts.count, p->cuts.begins, p->cuts.ind, p->cuts.val,
                                    p->cuts.senses, p->cuts.rhs, p->cuts.types, p->cuts.ranks, 0));
        Env *we = wm->env;
        // One node is enough for the setup solve; the limit is lifted to 1e100 after the
        // hand-over.
        quiet_dbl(we, "NodeLimit", 1.0);
        quiet_dbl(we, "Cutoff", p->cutoff);
        // A worker knows only its share of the tree, so the gap is judged by the driver in
        // cycles(), with the parent's tolerances against the bound over all workers.
        quiet_dbl(we, "MIPGap", 0.0);
        quiet_dbl(we, "MIPGapAbs", 0.0);
        quiet_int(we, "OutputFlag", 0);
        quiet_int(we, "Cuts", 0);
        // Every worker gets the parent's Seed here, unlike distributed_worker_setup, which spreads
        // the seeds.
        quiet_int(we, "Seed", env->pv.Seed);
        if (p->var_branch >= -1) quiet_int(we, "VarBranch", p->var_branch);
        quiet_dbl(we, "KEST_PAR_MIPLIM", 1e100);
        quiet_dbl(we, "KEST_PAR_VTIMELIMIT", 1e100);
        quiet_int(we, "KEST_PAR_DISTRIBUTED", 2);
    }
    // Read before the model is destroyed; the copies on the workers are finished, so the local one
    // is no longer needed.
    const int32_t search_vars = p->search_model->data->num_vars;
    model_destroy(&p->search_model);
    // Has to exist before the records are filled, since they copy the pointer.
    KSM_TRY(mutex_create(&p->mutex));
    for (int32_t i = 0; i < n; i++) {
        DistributedWorkerRecord &r = p->records[i];
        r.model = model;
        r.counter = p->counter;
        r.num_vars = search_vars;
        r.log_count = p->log_count;
        r.logs = p->logs;
        r.shared_incumbent = &p->shared_incumbent;
        r.bound = &run->best_bound_c;
        r.index = i;
        r.job_count = n;
        r.column_width = &p->column_width;
        r.node_offset = run->rampup_nodes;
        r.explored = p->explored.data();
        r.mutex = p->mutex;
        r.log_file = distributed_open_worker_log(env, i, "a", "Setup distributed phase");
        Model *wm = run->models[i];
        KSM_TRY(install_callback(wm->env, wm, distributed_worker_callback, nullptr, &r, 1,
                                 (1 << CB_WHERE_MIPSOL) | (1 << CB_WHERE_MESSAGE)));
    }
    // The setup solve builds each worker's search on its model.
    for (int32_t i = 0; i < n; i++) {
        // All solves are started before the first wait, so the workers build their searches in
        // parallel.
        const int rc = distributed_start_solve(run->models[i]);
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
    }
    p->cutoff_changed = 0;
    for (int32_t i = 0; i < n; i++) {
        const int rc = async_wait(run->models[i]);
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        TreeWorker &t = p->w[i];
        int status = 0;
        KSM_TRY(KSMgetintattr(run->models[i], "Status", &status));
        t.status = status;
        // A solution found in the setup solve already lowers incumbent and cutoff; the first
        // start_cycle then sends the new cutoff out.
        KSM_TRY(worker_cycle_stats(run->models[i], &p->explored[i], &t.run_vtime, &p->open[i],
                                   &t.iterations, &t.bound_c, &run->incumbent_obj, &p->cutoff,
                                   &p->cutoff_changed));
    }
    // Everything up to here, the setup solve included, counts as communication time. The reference
    // restarts so that the hand-over below can be added separately.
    p->comm_time = now_of(p) - phase_start;
    p->reference = now_of(p);
    // Node hand-over, round-robin: each worker's share goes over in one
    // packed batch, in the order of the winner's nodes, so that each queue
    // receives the same nodes in the same order as node by node.
    for (int32_t i = 0; i < n; i++) KSM_TRY(node_queue_clear(run->models[i]));
    // The nodes of the setup solve were just dropped, so the open counts read after it no longer
    // hold; they are rebuilt from the nodes handed over.
    for (int32_t i = 0; i < n; i++) p->open[i] = 0.0;
    // The buffers were made on the winner's environment.
    Env *buffers_env = run->envs[run->winner];
    EnvArray<uint8_t> batch;
    // With 10 nodes and 4 workers, worker 0 takes nodes 0, 4 and 8, worker 1 takes 1, 5 and 9,
    // worker 2 takes 2 and 6, worker 3 takes 3 and 7. With fewer nodes than workers the later ones
    // receive no batch.
    for (int32_t i = 0; i < n && i < node_count; i++) {
        uint64_t bytes = 0;
        int32_t count = 0;
        for (int32_t j = 0; j < node_count; j++) {
            if (distributed_node_owner(j, n) != i) continue;
            bytes += node_bytes[j];
            count++;
        }
        KSM_TRY(batch.reserve(env, static_cast<int64_t>(std::max<uint64_t>(bytes, 1))));
        uint64_t at = 0;
        for (int32_t j = 0; j < node_count; j++) {
            if (distributed_node_owner(j, n) != i) continue;
            if (node_bytes[j] > 0) std::memcpy(batch.data() + at, node_buffers[j], node_bytes[j]);
            at += node_bytes[j];
            env_free(buffers_env, node_buffers[j]);
            // Nulled so that the sweep in distributed_tree_phase does not free the buffer a second
            // time.
            node_buffers[j] = nullptr;
        }
        const int rc = node_queue_import_nodes(run->models[i], bytes, batch.data());
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
        p->open[i] += count;
    }
    batch.reset();
    for (int32_t i = 0; i < n; i++) {
        Model *wm = run->models[i];
        KSM_TRY(write_pseudocosts(wm, search_vars, &p->pseudocosts));
        if (p->have_start) KSM_TRY(offer_solution(wm, search_vars, p->start.data()));
        // Each worker's statistics start from the ramp-up's nodes and iterations; later totals
        // subtract the ramp-up iterations again per worker.
        KSM_TRY(mip_set_search_stats(wm, run->rampup_nodes, p->pacing, run->rampup_iterations, p->timers));
        quiet_dbl(wm->env, "NodeLimit", 1e100);
    }
    p->start.reset();
    p->comm_time += now_of(p) - p->reference;
    for (int32_t i = 0; i < n; i++)
        distributed_worker_log_banner(p->records[i].log_file, "Begin distributed phase");
    return 0;
}

// Average waiting time per worker in seconds: the finished cycles' share plus that of workers
// already done in this one. With n = 4 and two workers done 2 seconds ago, 1 second is added.
double idle_now(const TreePhase *p, double now) {
    double idle = p->sync_time;
    for (int32_t i = 0; i < p->n; i++)
        if (p->w[i].finish_time < 1e100) idle += (now - p->w[i].finish_time) / p->n;
    return idle;
}

// Runs with all workers at rest: it sets the new length from the last cycle's figures, balances
// the open nodes, sends out a changed cutoff and then starts every worker.
int start_cycle(TreePhase *p) {
    Model *model = p->model;
    DistributedRunState *run = p->run;
    const double cycle_start = now_of(p);
    const int32_t n = p->n;
    double explored = run->rampup_nodes;
    double smallest_open = 1e100;
    double total_work = 0.0;
    double largest_work = 0.0;
    int32_t dry = 0;
    for (int32_t i = 0; i < n; i++) {
        explored += p->explored[i];
        smallest_open = std::min(smallest_open, p->open[i]);
        total_work += p->w[i].run_vtime;
        largest_work = std::max(largest_work, p->w[i].run_vtime);
        if (!limit_status(p->w[i].status)) dry++;
    }
    // The workers run side by side, so the parent's counter follows the busiest one and not the
    // sum.
    work_counter_raise(p->counter, largest_work);
    double explored_here = explored;
    // In time mode work is measured as wall seconds since the reference times the number of
    // workers, the unit distributed_cycle_length expects.
    if (p->time_mode) total_work = (cycle_start - p->reference) * n;
    p->length = distributed_cycle_length(p->length, p->time_mode, dry, n, p->previous_target,
                                         smallest_open, total_work, explored_here);
    if (run->incumbent_obj < 1e100) {
        // Nodes in the lowest tenth of the gap count as good: bound 100 and incumbent 200 give a
        // target of 110. If a count fails, the worker keeps its previous one; without an incumbent
        // no counts are taken.
        const double target = run->best_bound_c + (run->incumbent_obj - run->best_bound_c) * 0.1;
        for (int32_t i = 0; i < n; i++) {
            double c = 0.0;
            if (count_below(run->models[i], target, &c) == 0) p->good[i] = static_cast<uint64_t>(std::max(c, 0.0));
        }
    }
    // Nodes one worker should get through in the coming cycle: length 2, 10000 nodes explored and
    // total work 40 give 500. Without measured work 1000 is assumed.
    const double node_target = total_work > 0.0 ? p->length * explored_here / total_work : 1000.0;
    p->previous_target = node_target;
    for (int32_t i = 0; i < n; i++) p->bounds[i] = p->w[i].bound_c;
    // The target is limited to 2e9 before the cast, so it fits in 32 bits.
    KSM_TRY(worker_balance_nodes(model, n, run->models, p->open.data(), p->good.data(), p->bounds.data(),
                                 static_cast<int32_t>(std::min(node_target, 2e9))));
    // A receiver comes back with -1e100, since its old bound does not cover the nodes it was
    // given; the global bound cannot rise on it until the worker reports again.
    for (int32_t i = 0; i < n; i++) p->w[i].bound_c = p->bounds[i];
    if (p->cutoff_changed) {
        for (int32_t i = 0; i < n; i++) quiet_dbl(run->models[i]->env, "Cutoff", p->cutoff);
        p->cutoff_changed = 0;
    }
    // Solving starts here, so the time spent on balancing and settings goes to communication.
    p->reference = now_of(p);
    p->comm_time += p->reference - cycle_start;
    for (int32_t i = 0; i < n; i++) {
        Model *wm = run->models[i];
        quiet_dbl(wm->env, p->time_mode ? "KEST_PAR_TIMESOFTLIMIT" : "KEST_PAR_VTIMESOFTLIMIT", p->length);
        const int rc = distributed_start_solve(wm);
        if (rc != 0) {
            run->errors[i] = rc;
            return rc;
        }
        p->w[i].status = KSM_INPROGRESS;
    }
    return 0;
}

// Refreshes the totals for a log line, possibly while workers run. Unlike worker_cycle_stats it
// ignores failing reads and keeps the last known value, so a busy worker cannot end the run.
void read_line_stats(TreePhase *p) {
    DistributedRunState *run = p->run;
    double smallest = 1e100;
    p->explored_total = run->rampup_nodes;
    p->open_total = 0.0;
    p->iteration_total = run->rampup_iterations;
    for (int32_t i = 0; i < p->n; i++) {
        Model *wm = run->models[i];
        TreeWorker &t = p->w[i];
        double v = 0.0;
        int s = 0;
        // A running worker's status is left alone: cycles() must see the change itself, because it
        // also joins the run and records the finish time.
        if (t.status != KSM_INPROGRESS && KSMgetintattr(wm, "Status", &s) == 0) t.status = s;
        if (KSMgetdblattr(wm, "NodeCount", &v) == 0) {
            mutex_lock(p->mutex);
            p->explored[i] = std::max(p->explored[i], v);
            mutex_unlock(p->mutex);
        }
        if (KSMgetdblattr(wm, "OpenNodeCount", &v) == 0 && v >= 0.0) p->open[i] = v;
        if (KSMgetdblattr(wm, "IterCount", &v) == 0) t.iterations = std::max(t.iterations, v);
        if (KSMgetdblattr(wm, "ObjVal", &v) == 0 && v < run->incumbent_obj - 1e-10) {
            run->incumbent_obj = v;
            // A cutoff lowered in mid-cycle reaches the workers at the next start_cycle.
            if (v < p->cutoff) {
                p->cutoff = v;
                p->cutoff_changed = 1;
            }
        }
        if (KSMgetdblattr(wm, "ObjBoundC", &v) == 0 && v > run->best_bound_c) t.bound_c = v;
        smallest = std::min(smallest, t.bound_c);
        mutex_lock(p->mutex);
        p->explored_total += p->explored[i];
        mutex_unlock(p->mutex);
        p->open_total += p->open[i];
        // Each worker's count includes the ramp-up iterations it was given, so they are taken off
        // to count them once: 1000 from the ramp-up and workers at 1300 and 1200 make 1500.
        p->iteration_total += std::max(t.iterations - run->rampup_iterations, 0.0);
    }
    mutex_lock(p->mutex);
    // The bound over all workers is the weakest of theirs; it does not fall below the earlier one
    // unless the incumbent caps it. Bound 100, workers at 104 and 107 and incumbent 103 give 103.
    run->best_bound_c = std::min(std::max(run->best_bound_c, smallest), run->incumbent_obj);
    mutex_unlock(p->mutex);
}

// Returns whether the pass counts as the previous pass.
bool log_line(TreePhase *p, double now) {
    DistributedRunState *run = p->run;
    const double b = run->best_bound_c;
    // Nothing new within 15 seconds of the last line: no line is printed, but the pass counts, so
    // the next look waits for the next display tick.
    if (p->line_time + 15.0 >= now && p->explored_total == p->line_explored &&
        p->open_total == p->line_open && run->incumbent_obj == p->line_incumbent &&
        std::fabs(b - p->line_bound) <= std::fabs(b) * 1e-6 + 1e-6)
        return true;
    WorkerProgress pick;
    worker_progress_pick(run->models, p->n, p->explored_total, p->stamps.data(), &pick);
    // With no worker progress to show, the line is put off for up to 30 seconds. Returning false
    // leaves previous_pass alone, so the next polling pass tries again.
    if (pick.state < 0 && now - p->line_time < 30.0) return false;
    const double idle = idle_now(p, now);
    const double span = now - p->util_reference;
    DistributedLogLine line;
    line.sense = p->model->data->model_sense;
    line.explored = p->explored_total;
    line.unexplored = p->open_total;
    line.state = pick.state;
    line.objective = pick.objective;
    line.depth = pick.depth;
    line.int_inf = pick.int_inf;
    line.incumbent = run->incumbent_obj;
    line.bound = run->best_bound_c;
    // Share of the time since the last line that went into solving: over 10 seconds, 0.5 more of
    // communication and 1.5 more of idling give 0.8.
    line.utilization = span > 0.0 ? 1.0 - ((p->comm_time - p->line_comm) + (idle - p->line_idle)) / span : 1.0;
    line.seconds = now;
    // The workers' callbacks hold the same mutex and a pointer to column_width, so the line and
    // the new width are written under it.
    mutex_lock(p->mutex);
    mip_print_distributed_line(p->model->env, &line);
    p->column_width = distributed_digits(p->open_total);
    mutex_unlock(p->mutex);
    p->line_time = now;
    p->line_explored = p->explored_total;
    p->line_open = p->open_total;
    p->line_incumbent = run->incumbent_obj;
    p->line_bound = run->best_bound_c;
    p->line_comm = p->comm_time;
    p->line_idle = idle;
    p->util_reference = now;
    return true;
}

int64_t tick_of(const Env *env, double t) {
    return static_cast<int64_t>(std::floor(t / std::max(env->pv.DisplayInterval, 1)));
}

// The outer loop runs one cycle per pass; the inner one polls the workers until all have stopped
// or the run gets a final status.
int cycles(TreePhase *p) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    while (run->status == 1) {
        KSM_TRY(start_cycle(p));
        for (;;) {
            const double now = now_of(p);
            bool running = false;
            for (int32_t i = 0; i < p->n; i++) {
                TreeWorker &t = p->w[i];
                if (t.status != KSM_INPROGRESS) continue;
                int s = 0;
                KSM_TRY(KSMgetintattr(run->models[i], "Status", &s));
                if (s == KSM_INPROGRESS) {
                    running = true;
                    continue;
                }
                t.status = s;
                t.finish_time = now;
                // The asynchronous run has to be joined before its final figures are read.
                const int wrc = async_wait(run->models[i]);
                if (wrc != 0) {
                    run->errors[i] = wrc;
                    return wrc;
                }
                // The explored count is shared with the callbacks: read
                // into a copy, stored under the mutex.
                double explored = p->explored[i];
                KSM_TRY(worker_cycle_stats(run->models[i], &explored, &t.run_vtime, &p->open[i],
                                           &t.iterations, &t.bound_c, &run->incumbent_obj, &p->cutoff,
                                           &p->cutoff_changed));
                mutex_lock(p->mutex);
                p->explored[i] = explored;
                mutex_unlock(p->mutex);
            }
            if (!running) {
                double smallest = 1e100;
                for (int32_t i = 0; i < p->n; i++) {
                    // Waiting time is booked once per cycle, and finish_time is then reset so that
                    // idle_now does not count it again.
                    if (p->w[i].finish_time < 1e100) p->sync_time += (now - p->w[i].finish_time) / p->n;
                    p->w[i].finish_time = 1e100;
                    smallest = std::min(smallest, p->w[i].bound_c);
                }
                mutex_lock(p->mutex);
                // The global bound is raised at most, never lowered, and what is offered to it is
                // capped by the incumbent.
                run->best_bound_c = std::max(run->best_bound_c, std::min(run->incumbent_obj, smallest));
                mutex_unlock(p->mutex);
                bool any_left = false;
                for (int32_t i = 0; i < p->n; i++)
                    if (limit_status(p->w[i].status)) any_left = true;
                // No worker stopped at a limit, so no open nodes are left to deal out. The status
                // marks the tree as finished; phase_end decides whether that means optimal, cut
                // off or infeasible.
                if (!any_left) run->status = KSM_OPTIMAL;
            }
            // These tests run on every pass, also while workers are solving, and replace a status
            // set just above.
            if (terminate_requested(env)) run->status = KSM_INTERRUPTED;
            else if (now > env->pv.TimeLimit) run->status = KSM_TIME_LIMIT;
            else if (distributed_gap_reached(model, p->granularity, p->offset, run->incumbent_obj,
                                             run->best_bound_c) == 2)
                run->status = KSM_OPTIMAL;
            bool recorded = true;
            // A final status forces one more reading and line, so the log ends with current
            // totals.
            if (run->status != 1 || tick_of(env, now) != tick_of(env, p->previous_pass)) {
                read_line_stats(p);
                recorded = log_line(p, now);
            }
            if (recorded) p->previous_pass = now;
            // explored_total changes when read_line_stats runs, so the node limit takes effect at
            // display ticks and not on every poll.
            if (p->explored_total > env->pv.NodeLimit) run->status = KSM_NODE_LIMIT;
            if (run->status != 1) {
                // The workers are merely asked to stop; phase_end waits for them.
                for (int32_t i = 0; i < p->n; i++) (void)KSMterminate(run->models[i]);
                return 0;
            }
            DistributedSnapshot snap{run->incumbent_obj, run->best_bound_c, run->best_bound_c,
                                     p->explored_total, p->open_total, p->iteration_total};
            KSM_TRY(distributed_user_callback(model, &snap, now, &p->last_call, p->mutex, p->counter));
            // Polls ten times a second, which is also the precision of the finish times.
            sleep_us(1e5);
            if (!running) break;
        }
    }
    return 0;
}

// Runs after success and failure alike, at whatever point setup stopped, hence the null checks.
// The workers are stopped first, so that their final figures hold still while they are read.
void phase_end(TreePhase *p, int rc) {
    Model *model = p->model;
    Env *env = model->env;
    DistributedRunState *run = p->run;
    distributed_stop_all(run);
    if (rc == 0) {
        // Totals are rebuilt from the ramp-up's figures instead of added to the last line's, so
        // nothing is counted twice.
        double explored = run->rampup_nodes, iterations = run->rampup_iterations;
        double largest = 0.0, bound = 1e100, bound_c = 1e100;
        for (int32_t i = 0; i < p->n; i++) {
            Model *wm = run->models[i];
            if (wm == nullptr) continue;
            double v = 0.0;
            if (KSMgetdblattr(wm, "NodeCount", &v) == 0) explored += v;
            if (KSMgetdblattr(wm, "RunVTime", &v) == 0) largest = std::max(largest, v);
            if (KSMgetdblattr(wm, "IterCount", &v) == 0) iterations += std::max(v - run->rampup_iterations, 0.0);
            if (KSMgetdblattr(wm, "ObjVal", &v) == 0 && v < run->incumbent_obj - 1e-10) run->incumbent_obj = v;
            if (KSMgetdblattr(wm, "ObjBound", &v) == 0) bound = std::min(bound, v);
            if (KSMgetdblattr(wm, "ObjBoundC", &v) == 0) bound_c = std::min(bound_c, v);
        }
        work_counter_raise(p->counter, largest);
        p->explored_total = explored;
        p->iteration_total = iterations;
        run->best_bound_c = std::min(std::max(run->best_bound_c, bound_c), run->incumbent_obj);
        run->best_bound = std::min(std::max(run->best_bound, bound), run->incumbent_obj);
    }
    // An error that came before any final status is reported as an interruption.
    if (rc != 0 && run->status == 1) run->status = KSM_INTERRUPTED;
    const int s = run->status;
    // Without a limit or interruption the tree is exhausted, and the incumbent decides. If there
    // is none, a finite Cutoff gives KSM_CUTOFF, because solutions worse than it may still exist;
    // only without one is the model infeasible.
    if (s != KSM_NODE_LIMIT && s != KSM_TIME_LIMIT && s != KSM_INTERRUPTED && s != KSM_WORK_LIMIT) {
        if (run->incumbent_obj < 1e100)
            run->status = KSM_OPTIMAL;
        else
            run->status = env->pv.Cutoff < 1e100 ? KSM_CUTOFF : KSM_INFEASIBLE;
    }
    run->best_bound = std::max(run->best_bound, run->best_bound_c);
    model->mip_result->node_count = p->explored_total;
    model->mip_result->iter_count = p->iteration_total;
    if (p->cut_counts.data() != nullptr) mip_print_cut_stats(env, p->cut_counts.data());
    const double total = now_of(p);
    // Each share is cut to what is left of the total, so the three add up to it and the active
    // time cannot go negative.
    const double sync = std::min(p->sync_time, total);
    const double comm = std::min(p->comm_time, total - sync);
    const double active = total - sync - comm;
    const double scale = total > 0.0 ? 100.0 / total : 0.0;
    log_printf(env, "\n");
    log_printf(env, "Runtime breakdown:\n");
    log_printf(env, "  Active: %6.2fs (%.0f%%)\n", active, active * scale);
    log_printf(env, "  Sync:   %6.2fs (%.0f%%)\n", sync, sync * scale);
    log_printf(env, "  Comm:   %6.2fs (%.0f%%)\n", comm, comm * scale);
    distributed_stop_all(run);
    for (int32_t i = 0; i < p->n; i++) {
        Model *wm = run->models[i];
        // The callbacks point at records, logs and mutex, so they are removed before any of these
        // are released below.
        if (wm != nullptr) (void)install_callback(wm->env, wm, nullptr, nullptr, nullptr, 1, 0);
    }
    if (p->mutex != nullptr) mutex_destroy(&p->mutex);
    if (p->logs != nullptr) mip_free_reduction_logs(model, p->log_count, p->logs);
    p->logs = nullptr;
    if (p->search_model != nullptr) model_destroy(&p->search_model);
    cut_rows_out_free(env, &p->cuts);
    for (int32_t i = 0; i < p->n && p->records.data() != nullptr; i++)
        if (p->records[i].log_file != nullptr) std::fclose(static_cast<FILE *>(p->records[i].log_file));
    (void)unfreeze_error_message(model);
}

}  // namespace

int distributed_tree_phase(Model *model, DistributedRunState *run, int32_t node_count,
                           uint64_t *node_bytes, unsigned char **node_buffers,
                           WorkCounter *counter) {
    // Lives until this function returns; setup hands out pointers into it.
    TreePhase p;
    p.model = model;
    p.run = run;
    p.counter = counter;
    p.n = run->job_count;
    p.time_mode = model->env->pv.KEST_PAR_DISTRIBUTEDMODE == 1;
    // Starting value only: start_cycle adapts the length before the first cycle uses it.
    p.length = p.time_mode ? 1.0 : 1e9;
    // The user's Cutoff applies as well when it is tighter than the ramp-up's incumbent.
    p.cutoff = std::min(run->incumbent_obj, model->env->pv.Cutoff);
    p.shared_incumbent = run->incumbent_obj;
    p.sync_time = run->sync_time;
    p.util_reference = run->last_log_time;
    // The ramp-up's waiting time was shown on its own lines.
    p.line_idle = run->sync_time;
    int rc = setup(&p, node_count, node_bytes, node_buffers);
    // Buffers the hand-over did not reach are freed here, on the winner's
    // environment that made them.
    for (int32_t j = 0; j < node_count; j++) {
        env_free(run->envs[run->winner], node_buffers[j]);
        node_buffers[j] = nullptr;
    }
    rc = rc != 0 ? rc : cycles(&p);
    // The cleanup in phase_end makes further calls that could replace the message of the first
    // error; phase_end lifts the freeze at its end.
    if (rc != 0) (void)freeze_error_message(model);
    phase_end(&p, rc);
    return rc;
}
