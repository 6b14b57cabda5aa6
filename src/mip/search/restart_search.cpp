// Restarts of a MIP search: the requests made while the search runs, the
// tests that decide whether the node loop restarts, and the restart
// itself, which drops every open node, presolves the model of what the
// search knows (mip_restart.h, build_restart_model) once more and goes on
// in a nested search on it.  The solution pool, held by the root search,
// keeps the incumbent through every restart.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/nonbasic_strong_branch.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_components.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_upper_services.h"
#include "mip/search/restart_cut_settings.h"
#include "mip/search/mip_worker.h"
#include "mip/search/root_driver.h"
#include "mip/search/scoped_settings.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/candidate_check.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "model/presolve_link.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"

// The restart's presolve, as the next presolve reads it: one that changed
// the model starts a new count of restarts without reductions.
void mip_count_restart_presolve(MipSearch *search, const ReductionLog *log) {
    MipRestartState &r = mip_root_search(search)->restarts;
    if (log != nullptr && log->model_changed != 0) {
        r.presolve_restarts_found += 1;
        r.presolve_restarts_since = 0;
        r.presolve_restarts_stopped = 0;
        return;
    }
    r.presolve_restarts_since += 1;
    if (log != nullptr && log->early_stop != 0) r.presolve_restarts_stopped += 1;
}

namespace {

// Source of a point that the presolve of a restart model settled: a point
// of a sub-model around the search's solutions.
constexpr int32_t kSourceRestartPresolve = 0x2001;

// The probing level of the restart model's presolve; after the switch to
// quadratic node relaxations (qcp_switched) the deep levels are left out.
int restart_probe_level(const Env *env, const MipSearch *search, double tree_nodes,
                        int qcp_switched) {
    const int32_t probe = env->pv.KEST_PAR_PREPROBE;
    if (probe != 1) return probe;
    const int32_t presolve = env->pv.Presolve;
    if (presolve == 2 && !qcp_switched) return 4;
    if (presolve == -1 && !qcp_switched && tree_nodes > 0.0) return 4;
    if (presolve == 1) return 1;
    return search->restarts.restart_level == 2 ? 3 : 1;
}

// Every worker of the root search gives its nodes back and the open
// nodes are counted (all of them and as the node log shows them).
int requeue_and_count(MipSearch *search, double *open, double *log_open) {
    MipSearch *root = mip_root_search(search);
    MipSearchHeader &header = root->header;
    const int64_t slots = std::min<int64_t>(header.worker_slots, header.workers.count());
    for (int64_t k = 0; k < slots; k++) KSM_TRY(worker_requeue_all_nodes(&header.workers[k]));
    *open = mip_open_nodes(root);
    *log_open = mip_log_open_nodes(root);
    return 0;
}

// Every open node is dropped and the workers start afresh: what they kept
// (relaxations, parked sub-problems, node-presolve caches, pseudocost
// copies) belongs to the model being left.
int drop_tree_and_workers(MipSearch *search, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    MipSearchHeader &header = root->header;
    mip_refresh_node_sample(root);
    KSM_TRY(prune_open_nodes(root, -1e100));
    const int64_t slots = std::min<int64_t>(header.worker_slots, header.workers.count());
    for (int64_t k = slots - 1; k >= 0; k--) {
        node_relaxation_free(header.env, &header.workers[k].parts.relaxation);
        mip_worker_free(&header.workers[k]);
    }
    for (int64_t k = 0; k < slots; k++)
        KSM_TRY(mip_worker_create(root, static_cast<int32_t>(k), &header.workers[k], work));
    return 0;
}

// The counts of a restart that goes ahead.
void count_restart(MipSearch *search, int forced, double tree_nodes) {
    MipSearch *root = mip_root_search(search);
    MipRestartState &r = root->restarts;
    r.restart_count += 1;
    if (forced) {
        r.requested_restart_count += 1;
        r.nodes_at_requested_restart = root->nodes.explored_nodes;
    }
    if (tree_nodes > 0.0) {
        r.root_restart_count = 0;
        r.marked_restart_count = 0;
        r.requested_restart_count = 0;
        r.root_helpers_started = 0;
        r.tree_restarts += 1;
    } else {
        r.root_restart_count += 1;
        // Root restarts after a presolve that changed the current
        // search's model are the ones that announce the next presolve.
        const ReductionLog *log = search->header.presolve_link;
        if (log != nullptr && log->model_changed != 0) r.marked_restart_count += 1;
    }
    r.restart_max_tree_nodes = std::max(r.restart_max_tree_nodes, tree_nodes);
    r.nodes_at_restart = root->nodes.explored_nodes;
    root->nodes.tree_nodes = 0.0;
    root->nodes.children_mean = 0.0;
    root->nodes.nodes_dealt = 0;
}

// A restart model that presolve settled completely: its point, mapped
// back into the search's model, goes through the candidate check when it
// beats the search's cutoff (the incumbent, or the Cutoff parameter while
// there is none).  The check pools a point of this force even when it is
// no better, so a point the Cutoff excludes would have been kept as a
// solution.
int submit_presolve_point(MipSearch *search, Model *restart, WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t n = restart->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n + 1));
    const double none[1] = {0.0};
    KSM_TRY(uncrush_primal(env, restart->presolve_link.log, none, x.data(), n));
    double v = 1e100;
    KSM_TRY(solution_objective_value(search->header.model, x.data(), &v));
    if (!(v < mip_incumbent_obj(search))) return 0;
    int status = 0;
    return check_candidate_solution(search, nullptr, x.data(), 3, kSourceRestartPresolve, 1,
                                    &status, work);
}

// Frees what presolve left in the restart model's presolve slot.
void drop_presolve_slot(Model *restart) {
    model_destroy(&restart->presolve_link.presolved);
    reduction_log_free(restart->env, &restart->presolve_link);
}

// The PreQLinearize of the restart model's presolve: the search's
// setting, with its automatic value -1 turned into -2 (linearize the
// quadratic objective) for a QUBO of at most 9,999 objective terms after a
// tree restart.
int32_t restart_q_linearize(const MipSearch *search, const Model *model, double tree_nodes) {
    const int32_t own = search->settings.relaxation.pre_q_linearize;
    if (own != -1) return own;
    if (tree_nodes > 0.0 && model_is_qubo(model) != 0 && model->data->num_qnzs <= 9999)
        return -2;
    return own;
}

// The presolve of the restart model with the search's PreQLinearize and
// dual-reductions setting (off once a search of the run lost lazy rows:
// the restart model may lack them too) and, when it reports infeasible or
// unbounded under dual reductions, once more without them: only the
// second run tells an infeasible model.  A verdict of unbounded, or still
// of infeasible or unbounded, decides nothing: the restart model holds
// only points better than the incumbent (its objective row, and
// presolve's own cutoff), so it may have none as well as be unbounded.
// Its root relaxation and search tell the two apart, so it is then taken
// without reductions (Presolve 0 for a last run).  The environment's
// PreQLinearize, DualReductions and Presolve get their values back.  A
// restart model built on the search's environment (the user's) has these
// values changed there while it is presolved, which a callback of the
// user's during that presolve sees.
int presolve_restart_model(MipSearch *search, Model *model, int probe_level, double tree_nodes,
                           int *status, WorkCounter *work) {
    Env *menv = model->env;
    RunSettings run = run_settings_keep();
    run.pre.pre_q_linearize = restart_q_linearize(search, model, tree_nodes);
    const int32_t dual =
        search->settings.strategy.dual_reductions != 0 ? menv->pv.DualReductions : 0;
    run.pre.dual_reductions = dual;
    // Presolve, which the last run turns off, is put back with the others.
    run.pre.presolve = menv->pv.Presolve;
    return mip_run_with_settings(menv, &run, [&] {
        KSM_TRY(presolve_run(model, probe_level, search, work, status));
        if (*status == KSM_INF_OR_UNBD && dual != 0) {
            drop_presolve_slot(model);
            RunSettings without_dual = run_settings_keep();
            without_dual.pre.dual_reductions = 0;
            run_settings_apply(menv, &without_dual, nullptr);
            KSM_TRY(presolve_run(model, probe_level, search, work, status));
        }
        if (*status == KSM_INF_OR_UNBD || *status == KSM_UNBOUNDED) {
            drop_presolve_slot(model);
            RunSettings last = run_settings_keep();
            last.pre.presolve = 0;
            run_settings_apply(menv, &last, nullptr);
            KSM_TRY(presolve_run(model, probe_level, search, work, status));
        }
        return 0;
    });
}

// Builds and presolves the restart model.  *restart is the model (null
// when the search ends here), *bound the bound the queue takes when the
// restart model needs no search (1e100), else unchanged.  After the
// switch to quadratic node relaxations (qcp_switched) the cut pools, whose
// outer-approximation cuts the nested search has no use for, stay out of
// the model.
int prepare_restart_model(MipSearch *search, int forced, double tree_nodes, int qcp_switched,
                          Model **restart, double *bound, WorkCounter *work) {
    Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    *restart = nullptr;
    // A model the background presolve job prepared for this search is
    // taken as it is: it was presolved on the job's thread already.  Only
    // the search's own field is read: the prepared model's reduction log
    // maps the model of the search that ran the job.
    if (search->restarts.restart_model != nullptr) {
        Model *prepared = search->restarts.restart_model;
        search->restarts.restart_model = nullptr;
        // The rows that bound tightening rewrote for the restart are rows
        // of the search's model; the prepared model has rows of its own,
        // and no later restart's model has these rows either.
        product_relax_free(env, &root->parts.product_relaxation);
        if (forced) {
            log_printf(env, env->pv.Presolve == 0 ? "Restarting search from root node...\n"
                                                  : "Restarting search with another presolve...\n");
            log_printf(env, "\n");
        }
        Model *pre = prepared->presolve_link.presolved;
        if (pre == nullptr || pre->data == nullptr || pre->data->num_vars == 0) {
            const int rc = prepared->presolve_link.log != nullptr
                               ? submit_presolve_point(search, prepared, work)
                               : 0;
            *bound = 1e100;
            drop_presolve_slot(prepared);
            model_destroy(&prepared);
            return rc;
        }
        pre->links.original = search->header.model->links.original;
        mip_count_restart_presolve(search, prepared->presolve_link.log);
        *restart = prepared;
        return 0;
    }
    Model *model = nullptr;
    int rc = build_restart_model(search, 0, 1, qcp_switched, &model, work);
    if (rc != 0) {
        model_destroy(&model);
        return rc;
    }
    // A restart's presolve that is not announced runs silent: the user's
    // environment has OutputFlag -1 meanwhile, which a callback of the
    // user's during that presolve sees.
    RunSettings quiet = run_settings_keep();
    if (forced) {
        log_printf(env, env->pv.Presolve == 0 ? "Restarting search from root node...\n"
                                              : "Restarting search with another presolve...\n");
        log_printf(env, "\n");
    } else if (root->restarts.tree_restarts == 0 &&
               root->restarts.root_restart_count == root->restarts.marked_restart_count) {
        log_printf(env, "Performing another presolve...\n");
    } else {
        quiet.job.output_flag = -1;
    }
    int status = 0;
    rc = mip_run_with_settings(env, &quiet, [&] {
        return presolve_restart_model(search, model,
                                      restart_probe_level(env, search, tree_nodes, qcp_switched),
                                      tree_nodes, &status, work);
    });
    if (rc != 0) {
        drop_presolve_slot(model);
        model_destroy(&model);
        return rc;
    }
    if (status == 9 || status == 11 || status == 16 || status == 17) {
        if (root->header.status == 1) root->header.status = status;
        if (status == 17) limits_mark_soft_mem(env);
        drop_presolve_slot(model);
        model_destroy(&model);
        return 0;
    }
    if (status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) {
        // Nothing better than the incumbent is left.
        *bound = 1e100;
        drop_presolve_slot(model);
        model_destroy(&model);
        return 0;
    }
    Model *presolved = model->presolve_link.presolved;
    if (status != 0 || presolved == nullptr || presolved->data == nullptr ||
        presolved->data->num_vars == 0) {
        rc = status == 0 && model->presolve_link.log != nullptr
                 ? submit_presolve_point(search, model, work)
                 : 0;
        if (status == 0) *bound = 1e100;
        drop_presolve_slot(model);
        model_destroy(&model);
        return rc;
    }
    // The restart model is freed once the nested search has taken its
    // presolved model: the presolved model links to the model the whole
    // chain serves instead.
    presolved->links.original = search->header.model->links.original;
    mip_count_restart_presolve(search, model->presolve_link.log);
    *restart = model;
    return 0;
}

// The restart's tree limit, as the restart rules read it: reached when
// five sub-model tests have run and the nearest restarted search of the
// chain was restarted after at least 50 sqrt(W) KEST_PAR_MIPLIM tree
// nodes, W the root search's workers.
int tree_limit_reached(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    if (root->restarts.submodel.test_count < 5) return 0;
    const double workers = std::max<int32_t>(1, root->header.worker_slots);
    const double limit = 50.0 * std::sqrt(workers) * search->header.env->pv.KEST_PAR_MIPLIM;
    for (MipSearch *s = search; s != nullptr; s = s->links.parent) {
        const double at = s->restarts.rules.restart_at_nodes;
        if (at > 0.0) return at >= limit ? 1 : 0;
    }
    return 0;
}

// The root relaxation solved once more over the root node's bounds, its
// bound raised into the queue and its basis packed for the new root.
// Cuts local to a subtree the root is not in leave the relaxation first,
// so that the bound holds in the whole tree.  *status is the search's
// termination test afterwards.
int resolve_root(MipSearch *search, NodeRelaxation *relaxation, int32_t *status,
                 WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    MipNode *node = search->root.root_node;
    *status = 1;
    if (relaxation == nullptr || node == nullptr || node->record == nullptr ||
        node->record->lp_data == nullptr || node->record->lower == nullptr ||
        node->record->upper == nullptr || relaxation->search != search)
        return 0;
    const uint64_t size_before = mip_node_memory_size(node);
    KSM_TRY(cut_manager_leave_subtrees(node, relaxation, nullptr, work));
    KSM_TRY(mip_load_node_lp(node, relaxation, work));
    Env *lp_env = relaxation->lp_model->env;
    RunSettings run = run_settings_keep();
    if (lp_env->pv.KEST_PAR_SIMPLEXENDFAC < 1) run.lp.simplex_end_fac = 1;
    MipNode *solved = node;
    KSM_TRY(mip_run_with_settings(lp_env, &run, [&] {
        const NodeLpSolve node_lp{
            .node_ref = &solved, .relaxation = relaxation, .statistics = search->stats};
        return mip_solve_relaxation(&node_lp, work);
    }));
    if (solved != nullptr && solved->record != nullptr) {
        const int32_t state = solved->record->state;
        if (state == NODE_FRACTIONAL || state == NODE_INTEGRAL)
            mip_raise_best_bound(search, solved->record->lp_objective);
        KSM_TRY(mip_node_pack_basis(solved));
        NodeQueue *queue = root->parts.node_queue;
        if (queue != nullptr && solved == node)
            queue->inner_memory += static_cast<double>(mip_node_memory_size(node)) -
                                   static_cast<double>(size_before);
    }
    *status = mip_check_status(search, work);
    return 0;
}

// Solves the relaxation lp with its quadratic rows by the barrier; *value
// is its optimal objective, minimised, and stays when it is not optimal.
int qcp_relaxation_value(MipSearch *search, Model *lp, double bnd, double *value,
                         WorkCounter *work) {
    const MipSearch *root = mip_root_search(search);
    const double rb = search->root.root_bound;
    Env *lenv = lp->env;
    RunSettings run = run_settings_keep();
    run.limit.cutoff = 1e100;
    run.lp.method = 2;
    run_settings_apply(lenv, &run, nullptr);
    lenv->context.lp_cutoff = 1e100;
    mip_remaining_threads(lenv, search);
    const double total = search->timing.timer_total;
    const double x = bnd - rb < 0.001 * std::fabs(rb) + 1e-10 ? 0.05 * total : 0.0;
    env_set_work_deadline(lenv, std::max(2.0 * root->root.total_work_copy, x) + 1e10, work);
    KSM_TRY(model_hooks()->driver.optimize_internal(lp, work));
    int status = 0;
    KSM_TRY(KSMgetintattr(lp, "Status", &status));
    if (status != KSM_OPTIMAL) return 0;
    int sense = 1;
    KSM_TRY(KSMgetdblattr(lp, "ObjVal", value));
    KSM_TRY(KSMgetintattr(lp, "ModelSense", &sense));
    // The search's bound and incumbent are of the minimised objective.
    if (sense < 0) *value = -*value;
    return 0;
}

}  // namespace

int restart_qcp_switch(MipSearch *search, int32_t *switched, WorkCounter *work) {
    *switched = 0;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t rows = d->num_qconstrs;
    if (rows <= 0 || rows < 2 * static_cast<int64_t>(search->settings.relaxation.qc_row_count))
        return 0;
    if (env->pv.MIQCPMethod != -1 || root->settings.relaxation.miqcp_method == 0) return 0;
    const double rb = search->root.root_bound;
    const double inc = mip_pool_best_obj(search);
    if (!(rb > -1e100) || !(inc < 1e100)) return 0;
    const double bnd = mip_objective_bound(search, 1);
    // The relaxation with its quadratic rows: under outer approximation
    // the search's relaxation model leaves them out.
    MipRelaxationSettings &own = search->settings.relaxation;
    const int32_t saved_method = own.miqcp_method;
    own.miqcp_method = 0;
    Model *lp = nullptr;
    const int built = mip_build_relaxation_model(search, 0, 0, &lp);
    own.miqcp_method = saved_method;
    double value = -1e100;
    // The relaxation model goes also after a failure.
    const int rc = built != 0 ? built : qcp_relaxation_value(search, lp, bnd, &value, work);
    model_destroy(&lp);
    KSM_TRY(rc);
    if (mip_gap(1, bnd, inc) >= 1.5 * mip_gap(1, value, inc)) {
        root->settings.relaxation.miqcp_method = 0;
        *switched = 1;
    }
    return 0;
}

int restart_root_heuristics(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work) {
    MipNode *node = search->root.root_node;
    if (relaxation == nullptr || node == nullptr || node->record == nullptr ||
        node->record->lp_data == nullptr || node->record->state != NODE_FRACTIONAL ||
        mip_has_any_point(search) == 0)
        return 0;
    Env *env = search->header.env;
    Timer *timer = &search->timing.timers.phase[MIP_TIMER_NO_INCUMBENT_HEUR];
    const bool own_timer = !timer->running;
    if (own_timer) timer_start(timer, work);
    HeuristicCall call = heuristic_call_at(search, nullptr, node, HEUR_POINT_RESTART);
    call.work_limit = 0.05 * search->timing.timer_total;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    int rc = mip_run_heuristics(&search->plugins, &call, &outcome, work);
    if (own_timer) timer_stop(timer, work);
    KSM_TRY(rc);
    int32_t activated = 0;
    int32_t added = 0;
    KSM_TRY(apply_node_deferred_buffer(node, &activated, &added, 0, work));
    return implication_table_sort_chains(env, search, work);
}

namespace {

// Nonbasic strong branching on the re-solved root relaxation: integer
// columns nonbasic at a bound are pushed off it and fixed there when the
// pushed LP reaches the cutoff; with implicit also the columns and rows
// no LP point can move.  The fixings go into the search domain as global
// bound changes.  Run when KEST_PAR_SBFIX is 1 and either
// KEST_PAR_IMPLICITEQ asks for it (positive, or automatic on a long tree,
// or a shorter one without solution and without bound progress) or the
// tree has an incumbent.  The probes compare the LP's own objective with
// the cutoff in minimisation form: a maximised relaxation is left out.
int restart_nonbasic_fixing(MipSearch *search, NodeRelaxation *relaxation, double tree_nodes,
                            double previous_root_bound, WorkCounter *work) {
    const Env *env = search->header.env;
    if (env->pv.KEST_PAR_SBFIX != 1 || relaxation == nullptr || relaxation->search != search ||
        relaxation->lp_model == nullptr || relaxation->lp_model->data == nullptr ||
        relaxation->lp_model->data->model_sense < 0)
        return 0;
    // The probes read a linear relaxation: a relaxation with a quadratic
    // objective or with quadratic rows only is left alone.
    if (model_is_qp(relaxation->lp_model) != 0 || model_is_pure_qcp(relaxation->lp_model) != 0)
        return 0;
    const int32_t implicit_eq = env->pv.KEST_PAR_IMPLICITEQ;
    const double pool_best = mip_pool_best_obj(search);
    const bool forced =
        implicit_eq > 0 || (implicit_eq == -1 && tree_nodes > 10000.0) ||
        (implicit_eq == -1 && tree_nodes > 1000.0 && pool_best > 1e97 &&
         mip_objective_bound(search, 1) < previous_root_bound + 1e-10);
    if (!forced && !(tree_nodes > 0.0 && mip_has_incumbent(search))) return 0;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const int32_t total = n + d->num_constrs;
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (dlb == nullptr || dub == nullptr || types == nullptr ||
        relaxation->lp_model->data->num_vars != n)
        return 0;
    Env *senv = search->header.env;
    EnvArray<double> lb;
    EnvArray<double> ub;
    KSM_TRY(lb.reserve(senv, total + 1));
    KSM_TRY(ub.reserve(senv, total + 1));
    for (int32_t j = 0; j < total; j++) {
        lb[j] = dlb[j];
        ub[j] = dub[j];
    }
    Timer *timer = &search->timing.timers.phase[MIP_TIMER_BRANCHING];
    const bool own_timer = !timer->running;
    if (own_timer) timer_start(timer, work);
    int32_t fixed = 0;
    const int rc = nonbasic_strong_branch_dispatch(forced ? 1 : 0, search, relaxation->lp_model,
                                                   mip_pool_cutoff(search), types, lb.data(),
                                                   ub.data(), &fixed,
                                                   0.1 * search->timing.timer_total, work);
    if (own_timer) timer_stop(timer, work);
    KSM_TRY(rc);
    if (fixed == 0) return 0;
    for (int32_t j = 0; j < n; j++) {
        if (lb[j] > dlb[j]) KSM_TRY(change_node_bound(search, j, '>', lb[j], work));
        if (ub[j] < dub[j]) KSM_TRY(change_node_bound(search, j, '<', ub[j], work));
    }
    return flush_node_bound_changes(search, work);
}

// What a tree restart writes on the searches before the nested one is
// made: the marks of the tree left behind, the restart's node counts and
// figures, and the cut settings the restart rules keep.
void record_tree_state(MipSearch *search, int forced, double tree_nodes, double open,
                       double log_open, double bound) {
    MipSearch *root = mip_root_search(search);
    MipRestartState &r = root->restarts;
    const Env *env = search->header.env;
    if (tree_nodes > 0.0) {
        search->symmetry.symmetry_restart_flag = 0;
        // The bound-tightening marks came from the parent's tree.
        search->ranges.obbt_lower_marks.reset();
        search->ranges.obbt_upper_marks.reset();
    }
    r.nodes_at_restart = root->nodes.explored_nodes;
    if (forced) {
        r.nodes_at_requested_restart = root->nodes.explored_nodes;
        r.restart_open_nodes = 0.0;
    } else {
        r.restart_open_nodes = log_open;
    }
    // What the root processing of the searches so far has left to the
    // tree: the restart's bound over this search's root bound, added up
    // along the chain.  A restarted root reads its parent's sum to judge
    // whether its own root closed enough to restart once more.
    const double rb = search->root.root_bound;
    const MipSearch *parent = search->links.parent;
    search->root.gap_closed = (rb > -1e100 && bound > -1e100 && bound < 1e100 ? bound - rb : 0.0) +
                              (parent != nullptr ? parent->root.gap_closed : 0.0);
    MipRestartRules &own = search->restarts.rules;
    own.restart_at_nodes = tree_nodes;
    own.restart_at_open = open;
    own.restart_at_bound = bound;
    search->settings.strategy.var_branch = env->pv.VarBranch;
    if (r.submodel.test_count >= 5 && tree_limit_reached(search) == 0)
        copy_cut_settings(search, root);
}

// 1 when the restart's presolve made the quadratic objective linear
// because of the search's own setting: the original model is a QP, the
// presolved restart model is not, and the search's PreQLinearize differs
// from the user's.
int32_t objective_linearized(const MipSearch *search, Model *restart) {
    const Model *original = search->header.model->links.original;
    if (original == nullptr) original = mip_root_search(search)->header.model;
    const Model *presolved = restart->presolve_link.presolved;
    if (original == nullptr || presolved == nullptr || model_is_qp(original) == 0 ||
        model_is_qp(presolved) != 0)
        return 0;
    return search->settings.relaxation.pre_q_linearize != search->header.env->pv.PreQLinearize
               ? 1
               : 0;
}

// The figures the choice of the nested search's cut settings reads.
void cut_figures(MipSearch *search, NodeRelaxation *relaxation, double bound,
                 RestartCutFigures *f) {
    MipSearch *root = mip_root_search(search);
    f->postponed = root->nodes.troubled_node_lps >
                           std::max(10.0, 0.1 * root->nodes.explored_nodes)
                       ? 1
                       : 0;
    f->tree_limit_reached = tree_limit_reached(search);
    const double root_gain = root->root.root_lp_last - root->root.root_lp_first;
    const double own_gain = search->root.root_lp_last - search->root.root_lp_first;
    f->root_gain = std::max(root_gain, own_gain);
    if (!(f->root_gain > -1e100)) f->root_gain = 0.0;
    f->bound_gain = f->root_gain;
    if (search->symmetry.symmetry_restart_flag != 0 && search->root.root_bound > -1e100)
        f->bound_gain = std::max(f->bound_gain, bound - search->root.root_bound);
    f->lp_growth = relaxation != nullptr ? relaxation_growth(search, relaxation) : 0.0;
    f->fractional = search->root.root_fractional < 2000000000 ? search->root.root_fractional : 0.0;
}

}  // namespace

int restart_search(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    MipRestartState &r = root->restarts;
    Env *env = search->header.env;
    // Sub-models kept by the component decomposition describe the model
    // before the restart.
    components_discard_stored(search);
    restart_rules_on_restart(search);
    const int forced = r.external_restart != 0 ? 1 : 0;
    r.external_restart = 0;
    // A forced restart counts as one at the root.
    const double tree_nodes = forced ? 0.0 : root->nodes.tree_nodes;
    {
        MipSearchHeader &header = root->header;
        const int64_t slots = std::min<int64_t>(header.worker_slots, header.workers.count());
        for (int64_t k = 0; k < slots; k++)
            mip_upper_services()->discard_pending(env, &header.workers[k]);
    }
    int32_t qcp_switched = 0;
    KSM_TRY(restart_qcp_switch(search, &qcp_switched, work));
    int32_t status = 1;
    const double previous_root_bound = search->root.root_bound;
    KSM_TRY(resolve_root(search, relaxation, &status, work));
    if (status == 1 && tree_nodes > 0.0 && search->settings.heuristic.requested > 0.0)
        KSM_TRY(restart_root_heuristics(search, relaxation, work));
    if (status == 1) {
        KSM_TRY(domain_propagate_objective(search, work));
        KSM_TRY(restart_nonbasic_fixing(search, relaxation, tree_nodes, previous_root_bound,
                                        work));
        status = mip_check_status(search, work);
    }
    if (status != 1) {
        if (root->header.status == 1) root->header.status = status;
        search->restarts.restart_level = 0;
        root->restarts.restart_level = 0;
        return 0;
    }
    count_restart(search, forced, tree_nodes);
    const double bound_before = mip_objective_bound(search, 1);
    Model *restart = nullptr;
    double bound = bound_before;
    int rc = 0;
    rc = prepare_restart_model(search, forced, tree_nodes, qcp_switched, &restart, &bound, work);
    search->restarts.restart_level = 0;
    root->restarts.restart_level = 0;
    KSM_TRY(rc);
    double open = 0.0;
    double log_open = 0.0;
    rc = requeue_and_count(search, &open, &log_open);
    if (rc == 0) {
        const double step = search->objective.objective_step;
        const double rb = search->root.root_bound;
        if (step != 0.0 && rb > -1e100 && mip_cutoff_objective(search, 0) - (rb + step) <= 1e-6)
            r.rules.granularity_restart_done = 1;
        // The figures of the tree are read before its relaxation goes.
        RestartCutFigures figures;
        if (restart != nullptr) {
            cut_figures(search, relaxation, bound, &figures);
            figures.qcp_switched = qcp_switched;
            figures.linearized = objective_linearized(search, restart);
        }
        rc = drop_tree_and_workers(search, work);
        NodeQueue *queue = root->parts.node_queue;
        if (rc == 0 && queue != nullptr) queue->best_bound = bound;
        if (rc == 0 && restart != nullptr) {
            record_tree_state(search, forced, tree_nodes, open, log_open, bound);
            const int inherit = restart_choose_cut_settings(env, search, &figures);
            // The presolved summary follows the presolve line: only
            // while every restart so far announced its presolve.
            if (r.restart_count == r.marked_restart_count)
                mip_print_presolved_stats(env, restart);
            if (forced) r.forced_restart = 0;
            // The nested search takes the restart model's lazy rows out of
            // its model: no reduction of it, nor of a later search of the
            // run, may rest on dual arguments over the rows left.  The
            // nested search's creation turns them off in its settings; the
            // searches it descends from follow, in theirs.
            if (model_has_lazy_rows(restart))
                for (MipSearch *s = search; s != nullptr; s = s->links.parent)
                    s->settings.strategy.dual_reductions = 0;
            // The nested search takes its settings from this one: after
            // the switch it relaxes the quadratic rows at its nodes.
            if (qcp_switched) search->settings.relaxation.miqcp_method = 0;
            MipSearch *nested = nullptr;
            rc = mip_create_search(restart, search, inherit, 1, &nested, work);
            if (rc == 0) {
                // The old search stays as the parent; its NoRel state is
                // of no use.
                if (search != root) mip_free_norel_data(env, search);
                if (root->nodes.explored_nodes == 0.0)
                    root->root.root_lp_iterations_total = mip_total_iterations(root);
                if (tree_nodes > 0.0 && nested->parts.pseudocosts[0] != nullptr)
                    pseudocost_set_reliability(nested->parts.pseudocosts[0], -10);
            }
        }
    }
    if (restart != nullptr) {
        drop_presolve_slot(restart);
        model_destroy(&restart);
    }
    return rc;
}
