// LP sub-problems of the heuristics and the parked sub-problems of a
// worker.
//
// A box that leaves no integrality free is solved as an LP on a temporary
// node of the search with its node-relaxation machinery.  In a
// deterministic parallel phase an LP or a sub-MIP gets a soft work
// deadline, a share of the worker's work budget for the phase; one that
// stops there is parked in the worker instead of thrown away and resumed
// by the worker's next heuristic call in a later phase, at most once per
// phase.  A parked sub-problem that a better known objective has made
// pointless, a finished one, a freed worker and a restart discard it.
#include "heuristics/pending_subproblems.h"

#include <algorithm>

#include "heuristics/heuristic_lp_run.h"
#include "heuristics/heuristic_outcomes.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/method_values.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kTol = 1e-10;

bool is_root_node(const MipSearch *search, const MipNode *node) {
    return search != nullptr && node != nullptr && search->root.root_node == node;
}

// A box frees more columns than a worker that already holds a parked
// sub-problem may take on: 0.2 n + 100.
bool frees_too_many(const double *lower, const double *upper, int32_t n) {
    int32_t free_count = 0;
    for (int32_t j = 0; j < n; j++)
        if (upper[j] - lower[j] > kTol) free_count++;
    return static_cast<double>(free_count) > 0.2 * static_cast<double>(n) + 100.0;
}

// The worker's statistics block: its phase copy when it has one, else the
// search's own.
double *worker_stats(MipWorker *worker) {
    if (!worker->phase.stats.empty()) return worker->phase.stats.data();
    return worker->thread.search != nullptr ? worker->thread.search->stats : nullptr;
}

void count_success(MipWorker *worker, int32_t source) {
    double *stats = worker_stats(worker);
    if (stats != nullptr && source >= 0 && source < MIP_HEURISTIC_TIMERS)
        stats[mip_stat_heur_successes(source)] += 1.0;
}

Timer *worker_timer(MipWorker *worker, int32_t source) {
    if (source < 0 || source >= MIP_HEURISTIC_TIMERS) return nullptr;
    return &worker->work.timers.heuristic[source];
}

// A parked sub-problem's work deadline moves by the work done since it was
// parked, never beyond the deadline of the environment that resumes it.
void shift_deadline(Env *resumer, Env *parked, double work_at_park, const WorkCounter *work) {
    if (resumer->pv.KEST_PAR_VTIMELIMIT >= 1e100 && parked->pv.KEST_PAR_VTIMELIMIT >= 1e100)
        return;
    const double moved = parked->pv.KEST_PAR_VTIMELIMIT + (work->work - work_at_park);
    RunSettings run = run_settings_keep();
    run.limit.vtime_limit = std::min(moved, resumer->pv.KEST_PAR_VTIMELIMIT);
    run_settings_apply(parked, &run, nullptr);
}

// A parked model must not forward to a node or an environment that may be
// gone by the time it is resumed: it keeps a callback context without a
// function.
int install_plain_context(Model *model) {
    if (model == nullptr || model->env == nullptr) return 0;
    return install_callback(model->env, model, nullptr, nullptr, nullptr, 1, 0);
}

void discard_temp_node(Env *env, MipNode **node) {
    if (*node == nullptr) return;
    (void)mip_node_set_lifecycle(env, *node, nullptr, NODE_LEVEL_DISCARDED);
    *node = nullptr;
}

// Gives the temporary node its own column bound arrays, the box.
int set_node_box(Env *env, MipNode *temp, const double *lower, const double *upper, int32_t n) {
    MipNodeRecord *rec = temp->record;
    KSM_TRY(rec->bound_block.reserve(env, n > 0 ? 2 * static_cast<int64_t>(n) : 2));
    rec->lower = rec->bound_block.data();
    rec->upper = rec->bound_block.data() + n;
    for (int32_t j = 0; j < n; j++) {
        rec->lower[j] = lower[j];
        rec->upper[j] = upper[j];
    }
    return 0;
}

// The LP's settings for one sub-problem: methods, iteration limit,
// sub-problem level, norms and the work deadline of its budget.
void set_lp_settings(NodeRelaxation *relaxation, const MipSearch *search, int32_t restricted,
                     int32_t retry, double budget, const WorkCounter *work) {
    Env *lenv = relaxation->lp_model->env;
    const ModelData *data = search->header.model->data;
    // PDHG leaves no basis to continue from: the sub-problem takes the
    // dual simplex instead.  A second attempt after numerical trouble
    // takes the barrier at the root and at nodes, which the simplex's
    // trouble does not touch.
    if (relaxation->root_method == METHOD_PDHG) relaxation->root_method = METHOD_DUAL;
    if (relaxation->node_method == METHOD_PDHG) relaxation->node_method = METHOD_DUAL;
    heuristic_lp_iteration_limit(lenv, data->num_vars, data->num_constrs);
    lenv->context.sub_solve_level = restricted != 0 ? 2 : 1;
    RunSettings run = run_settings_keep();
    run.lp.exact_norm = -1;
    run_settings_apply(lenv, &run, nullptr);
    if (retry != 0) {
        relaxation->root_method = METHOD_BARRIER;
        relaxation->node_method = METHOD_BARRIER;
    }
    if (budget < 1e100) env_set_work_deadline(lenv, budget, work);
}

// The threads of an LP sub-problem at the search's root outside the
// parallel phase: full is the search's thread count, else the threads the
// other searches of the run leave, at least 1.
void set_root_lp_threads(MipSearch *search, const MipNode *node, Env *lenv, int full) {
    if (!is_root_node(search, node) || mip_in_parallel_phase(search)) return;
    const int threads = get_thread_count(relaxation_search_env(search));
    const int active = active_search_threads(search);
    RunSettings run = run_settings_keep();
    run.job.threads = full != 0 ? threads : threads > active ? threads - active : 1;
    run_settings_apply(lenv, &run, nullptr);
}

// One solve of the relaxation's LP model before the node solve, with the
// method given (-1: the model's own); *solved is 1 when it ends optimal.
int presolve_lp(NodeRelaxation *relaxation, int32_t method, int32_t *solved, WorkCounter *work) {
    *solved = 0;
    Model *lp = relaxation->lp_model;
    RunSettings run = run_settings_keep();
    if (method >= 0) run.lp.method = method;
    KSM_TRY(heuristic_lp_solve(lp, &run, work));
    int status = 0;
    if (KSMgetintattr(lp, "Status", &status) == 0 && status == KSM_OPTIMAL) *solved = 1;
    return 0;
}

}  // namespace

double submip_soft_deadline(const MipSearch *search, const MipWorker *worker,
                            const MipNode *node, int32_t half, double hard_deadline,
                            const WorkCounter *work) {
    if (search == nullptr || worker == nullptr || work == nullptr) return 1e100;
    double share = search->header.env->pv.KEST_PAR_PREEMPTSUBMIP;
    if (share == 0.0) share = 1.0;
    if (share >= 1e100 || !mip_in_parallel_phase(search) || is_root_node(search, node))
        return 1e100;
    double left = share * worker->phase.work_budget -
                  mip_worker_timer_delta(const_cast<MipWorker *>(worker),
                                         const_cast<WorkCounter *>(work));
    if (half != 0) left *= 0.5;
    const double deadline = std::max(left, 1e7) + work->work;
    return deadline >= hard_deadline ? 1e100 : deadline;
}

int run_lp_subproblem(int32_t source, MipNode *node, MipWorker *worker, MipNode **temp_node,
                      NodeRelaxation *relaxation, double *best_out, int32_t *status_out,
                      int32_t *park_out, WorkCounter *work) {
    double best = 1e100;
    if (best_out != nullptr) *best_out = best;
    if (park_out != nullptr) *park_out = 0;
    if (node == nullptr || temp_node == nullptr || *temp_node == nullptr || relaxation == nullptr ||
        relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Model *lp = relaxation->lp_model;
    Env *lenv = lp->env;
    double soft = 1e100;
    if (park_out != nullptr && lp_subproblem_method(*temp_node, relaxation) <= METHOD_DUAL) {
        // Only a simplex solve continues from where it stopped; one with
        // another method runs to its end.
        soft = submip_soft_deadline(search, worker, node, 0, lenv->pv.KEST_PAR_VTIMELIMIT, work);
        heuristic_soft_deadline(lenv, soft);
    }
    int rc = 0;
    const NodeLpSolve node_lp{.node_ref = temp_node, .worker = worker, .relaxation = relaxation};
    if (node->record->main_thread_mark != 0)
        KSM_TRY_GOTO(callback_forward_polling(search->header.model, lp));
    KSM_TRY_GOTO(mip_solve_relaxation(&node_lp, work));
    if (*temp_node != nullptr) {
        const MipNodeRecord *rec = (*temp_node)->record;
        int32_t status = -1;
        switch (rec->state) {
            case NODE_INTEGRAL:
            case NODE_FRACTIONAL: status = KSM_OPTIMAL; break;
            case NODE_POSTPONED: status = KSM_NUMERIC; break;
            case NODE_INFEASIBLE:
            case NODE_CUTOFF:
            case NODE_INF_OR_UNBD: status = KSM_INFEASIBLE; break;
            case NODE_INTERRUPTED:
            case NODE_LIMIT_HIT: {
                status = KSM_TIME_LIMIT;
                int lp_status = 0;
                if (park_out != nullptr && soft < 1e100 &&
                    KSMgetintattr(lp, "Status", &lp_status) == 0 && lp_status == KSM_TIME_LIMIT &&
                    work->work >= soft && work->work < lenv->pv.KEST_PAR_VTIMELIMIT)
                    *park_out = 1;
                break;
            }
            default: break;
        }
        if (status >= 0 && status_out != nullptr) *status_out = status;
        if (rec->state == NODE_INTEGRAL && rec->lp_data != nullptr && rec->lp_data->x != nullptr) {
            double submitted = 1e100;
            rc = submit_heuristic_solution(node, worker, rec->lp_data->x, rec->lp_objective, source,
                                           &submitted, work);
            best = std::min(best, submitted);
        }
    }
cleanup:
    // The soft deadline goes whatever the solve returned.
    heuristic_soft_deadline(lenv, 1e100);
    if (best_out != nullptr) *best_out = best;
    return rc;
}

int32_t lp_subproblem_method(MipNode *temp_node, NodeRelaxation *relaxation) {
    int32_t method = -1, concurrent = -1, uses_node_methods = 0;
    (void)mip_relaxation_method(temp_node, relaxation, &method, &concurrent, &uses_node_methods,
                                nullptr);
    return method;
}

int32_t lp_subproblem_start_kind(int32_t node_has_basis, int32_t fixed, int32_t columns,
                                 int32_t first_method, int32_t rows) {
    if (node_has_basis != 0 && static_cast<double>(fixed) < 0.75 * static_cast<double>(columns))
        return LP_START_NODE_BASIS;
    if (node_has_basis == 0 && first_method >= METHOD_BARRIER) return LP_START_CONCURRENT_SOLVE;
    if (rows > 10000) return LP_START_PLAIN_SOLVE;
    return LP_START_COLD;
}

int prepare_lp_subproblem(MipNode *node, const double *lower, const double *upper,
                          int32_t restricted, double budget, int32_t retry,
                          NodeRelaxation **relaxation_out, MipNode **temp_out,
                          WorkCounter *work) {
    *relaxation_out = nullptr;
    *temp_out = nullptr;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    MipNode *temp = nullptr;
    NodeRelaxation *relaxation = nullptr;
    int32_t solved = 1;
    Env *lenv = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(mip_node_create(nullptr, search, &temp));
    KSM_TRY_GOTO(set_node_box(env, temp, lower, upper, n));
    KSM_TRY_GOTO(node_relaxation_create(search, 1, &relaxation, 1, work));
    lenv = relaxation->lp_model->env;
    set_lp_settings(relaxation, search, restricted, retry, budget, work);
    set_root_lp_threads(search, node, lenv, 0);
    mip_lp_lower_cutoff(relaxation, mip_target_gap_cutoff(search));
    KSM_TRY_GOTO(mip_load_node_lp(temp, relaxation, work));
    {
        const bool has_basis =
            !node->record->basis.empty() || !node->record->packed_basis.empty();
        int32_t fixed = 0;
        for (int32_t j = 0; j < n; j++)
            if (upper[j] - lower[j] <= kTol) fixed++;
        switch (lp_subproblem_start_kind(has_basis ? 1 : 0, fixed, n, relaxation->root_method,
                                         data->num_constrs)) {
            case LP_START_NODE_BASIS:
                KSM_TRY_GOTO(mip_node_copy_basis(temp, -1, node));
                rc = mip_node_pack_basis(temp);
                break;
            case LP_START_CONCURRENT_SOLVE:
                rc = presolve_lp(relaxation, METHOD_DET_CONCURRENT, &solved, work);
                break;
            case LP_START_PLAIN_SOLVE:
                rc = presolve_lp(relaxation, -1, &solved, work);
                // The node solve that follows continues from this basis,
                // which the heuristic node's solve is taken to have left.
                if (rc == 0) relaxation->loaded_marks[1] = node->number;
                break;
            default: break;
        }
    }
    if (rc == 0 && solved != 0) {
        set_root_lp_threads(search, node, lenv, 1);
        *relaxation_out = relaxation;
        *temp_out = temp;
        return 0;
    }
    // An error, or a first solve that did not end optimal: nothing to
    // continue from, nothing left behind.
cleanup:
    node_relaxation_free(env, &relaxation);
    discard_temp_node(env, &temp);
    return rc;
}

int solve_lp_subproblem(const SubmipBox *box, int32_t retry, double *best_out,
                        int32_t *status_out, WorkCounter *work) {
    const int32_t source = box->source;
    MipNode *node = box->node;
    MipWorker *worker = box->worker;
    const double *lower = box->lower;
    const double *upper = box->upper;
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    const double best_known = node_best_known_obj(node);
    const bool holds_lp = worker != nullptr && worker->parts.pending_lp.relaxation != nullptr;
    const bool can_park = worker != nullptr && !holds_lp;
    if (holds_lp && frees_too_many(lower, upper, n)) return 0;

    MipNode *temp = nullptr;
    NodeRelaxation *relaxation = nullptr;
    int32_t park = 0;
    int rc = prepare_lp_subproblem(node, lower, upper, box->restricted, box->budget, retry,
                                   &relaxation, &temp, work);
    if (rc != 0 || relaxation == nullptr) return rc;
    rc = run_lp_subproblem(source, node, worker, &temp, relaxation, best_out, status_out,
                           can_park ? &park : nullptr, work);
    if (rc == 0 && park != 0 && temp != nullptr) {
        rc = install_plain_context(relaxation->lp_model);
        if (rc == 0) {
            PendingLp &pl = worker->parts.pending_lp;
            pl.relaxation = relaxation;
            pl.node = temp;
            pl.source = source;
            pl.best_known = best_known;
            pl.work_at_park = work != nullptr ? work->work : 0.0;
            pl.resume = 0;
            return 0;
        }
    }
    node_relaxation_free(env, &relaxation);
    discard_temp_node(env, &temp);
    return rc;
}

int resume_pending_lp(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work) {
    if (worker == nullptr || node == nullptr) return 0;
    PendingLp &pl = worker->parts.pending_lp;
    if (pl.relaxation == nullptr || pl.resume == 0) return 0;
    if (node_best_known_obj(node) < pl.best_known - 1e-6) {
        discard_pending_lp(env, worker);
        return 0;
    }
    if (pl.relaxation->lp_model != nullptr)
        shift_deadline(env, pl.relaxation->lp_model->env, pl.work_at_park, work);
    Timer *timer = worker_timer(worker, pl.source);
    if (timer != nullptr) timer_start(timer, work);
    double best = 1e100;
    int32_t status = 0;
    int32_t park = 0;
    int rc = run_lp_subproblem(pl.source, node, worker, &pl.node, pl.relaxation, &best, &status,
                               &park, work);
    if (timer != nullptr) timer_stop(timer, work);
    if (best < 1e100) count_success(worker, pl.source);
    if (rc == 0 && park != 0 && pl.node != nullptr) {
        pl.resume = 0;
        pl.work_at_park = work != nullptr ? work->work : 0.0;
        rc = install_plain_context(pl.relaxation->lp_model);
        if (rc == 0) return 0;
    }
    discard_pending_lp(env, worker);
    return rc;
}

int resume_pending_submip(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work) {
    if (worker == nullptr || node == nullptr || node->record == nullptr) return 0;
    PendingSubMip &ps = worker->parts.pending_submip;
    if (ps.model == nullptr || ps.resume == 0) return 0;
    MipSearch *search = node->record->search;
    if (is_root_node(search, node)) return 0;
    if (node_best_known_obj(node) < ps.best_known - 1e-6) {
        discard_pending_submip(env, worker);
        return 0;
    }
    if (ps.model->env != nullptr) shift_deadline(env, ps.model->env, ps.work_at_park, work);
    Timer *timer = worker_timer(worker, ps.source);
    if (timer != nullptr) timer_start(timer, work);
    double best = 1e100;
    int32_t status = 0;
    double nodes = 0.0;
    int32_t park = 0;
    SubmipModelCall call;
    call.source = ps.source;
    call.search = search;
    call.worker = worker;
    call.restricted = ps.restricted;
    call.sub = ps.model;
    call.column_map = ps.column_map.empty() ? nullptr : ps.column_map.data();
    call.fixed = ps.fixed.empty() ? nullptr : ps.fixed.data();
    call.node = node;
    int rc = run_submip_model(&call, &best, &status, &nodes, nullptr, &park, work);
    if (timer != nullptr) timer_stop(timer, work);
    if (best < 1e100) count_success(worker, ps.source);
    if (rc == 0 && park != 0) {
        ps.resume = 0;
        ps.work_at_park = work != nullptr ? work->work : 0.0;
        rc = install_plain_context(ps.model);
        if (rc == 0) return 0;
    }
    if (rc == 0) {
        if (ps.source == SOL_SRC_RINS || ps.source == SOL_SRC_AGREEMENT_FIX)
            record_rins_outcome(&worker->phase.heuristic_counts[0], status, nodes, best);
        else if (ps.source == SOL_SRC_IMPROVEMENT)
            record_improvement_outcome(&worker->phase.heuristic_counts[1],
                                       &worker->phase.heuristic_figures[0], status, nodes, best);
    }
    discard_pending_submip(env, worker);
    return rc;
}

void discard_pending_lp(Env *env, MipWorker *worker) {
    if (worker == nullptr) return;
    PendingLp &pl = worker->parts.pending_lp;
    node_relaxation_free(env, &pl.relaxation);
    discard_temp_node(env, &pl.node);
    pl.source = 0;
    pl.best_known = 1e100;
    pl.work_at_park = 0.0;
    pl.resume = 0;
}

void discard_pending_submip(Env *, MipWorker *worker) {
    if (worker == nullptr) return;
    PendingSubMip &ps = worker->parts.pending_submip;
    if (ps.model != nullptr) model_destroy(&ps.model);
    ps.model = nullptr;
    ps.column_map.reset();
    ps.fixed.reset();
    ps.source = 0;
    ps.restricted = 0;
    ps.best_known = 1e100;
    ps.work_at_park = 0.0;
    ps.resume = 0;
}
