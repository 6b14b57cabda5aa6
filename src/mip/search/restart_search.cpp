// Restarts of a MIP search: the requests made while the search runs, the
// tests that decide whether the node loop restarts, and the restart
// itself, which drops every open node, presolves the model of what the
// search knows (mip_restart.h, build_restart_model) once more and goes on
// in a nested search on it.  The solution pool, held by the root search,
// keeps the incumbent through every restart.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/search/root_driver.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

namespace {

// Source of a point that the presolve of a restart model settled: a point
// of a sub-model around the search's solutions.
constexpr int32_t kSourceRestartPresolve = 0x2001;

// The probing level of the restart model's presolve.
int restart_probe_level(const Env *env, const MipSearch *search, double tree_nodes) {
    const int32_t probe = env->pv.KEST_PAR_PREPROBE;
    if (probe != 1) return probe;
    const int32_t presolve = env->pv.Presolve;
    if (presolve == 2) return 4;
    if (presolve == -1 && tree_nodes > 0.0) return 4;
    if (presolve == 1) return 1;
    return search->restarts.restart_level == 2 ? 3 : 1;
}

// Every worker of the root search gives its nodes back, every open node
// is dropped and the workers start afresh: what they kept (relaxations,
// parked sub-problems, node-presolve caches, pseudocost copies) belongs
// to the model being left.
int drop_tree_and_workers(MipSearch *search, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    MipSearchHeader &header = root->header;
    const int64_t slots = std::min<int64_t>(header.worker_slots, header.workers.count());
    for (int64_t k = 0; k < slots; k++) KSM_TRY(worker_requeue_all_nodes(&header.workers[k]));
    KSM_TRY(prune_open_nodes(root, -1e100));
    for (int64_t k = slots - 1; k >= 0; k--) mip_worker_free(&header.workers[k]);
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
        r.tree_restarts += 1;
    } else {
        r.root_restart_count += 1;
    }
    r.restart_max_tree_nodes = std::max(r.restart_max_tree_nodes, tree_nodes);
    r.nodes_at_restart = root->nodes.explored_nodes;
    root->nodes.tree_nodes = 0.0;
    root->nodes.children_mean = 0.0;
    root->nodes.nodes_dealt = 0;
}

// A restart model that presolve settled completely: its point, mapped
// back into the search's model, goes through the candidate check.
int submit_presolve_point(MipSearch *search, Model *restart, WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t n = restart->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n + 1));
    const double none[1] = {0.0};
    KSM_TRY(uncrush_primal(env, restart->presolve_link.log, none, x.data(), n));
    int status = 0;
    return check_candidate_solution(search, nullptr, x.data(), 3, kSourceRestartPresolve, 1,
                                    &status, work);
}

// Frees what presolve left in the restart model's presolve slot.
void drop_presolve_slot(Model *restart) {
    model_destroy(&restart->presolve_link.presolved);
    reduction_log_free(restart->env, &restart->presolve_link);
}

// Builds and presolves the restart model.  *restart is the model (null
// when the search ends here), *bound the bound the queue takes when the
// restart model needs no search (1e100), else unchanged.
int prepare_restart_model(MipSearch *search, int forced, double tree_nodes, Model **restart,
                          double *bound, WorkCounter *work) {
    Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    *restart = nullptr;
    Model *model = nullptr;
    int rc = build_restart_model(search, 0, 1, 0, &model, work);
    if (rc != 0) {
        model_destroy(&model);
        return rc;
    }
    const int32_t saved_output = env->pv.OutputFlag;
    if (forced) {
        log_printf(env, env->pv.Presolve == 0 ? "Restarting search from root node...\n"
                                              : "Restarting search with another presolve...\n");
        log_printf(env, "\n");
    } else if (root->restarts.tree_restarts == 0 &&
               root->restarts.root_restart_count == root->restarts.marked_restart_count) {
        log_printf(env, "Performing another presolve...\n");
    } else {
        env->pv.OutputFlag = -1;
    }
    int status = 0;
    rc = presolve_run(model, restart_probe_level(env, search, tree_nodes), search, work, &status);
    env->pv.OutputFlag = saved_output;
    if (rc != 0) {
        drop_presolve_slot(model);
        model_destroy(&model);
        return rc;
    }
    if (status == 9 || status == 11 || status == 16 || status == 17) {
        if (root->header.status == 1) root->header.status = status;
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
    *restart = model;
    return 0;
}

}  // namespace

int restart_search(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work) {
    (void)relaxation;
    MipSearch *root = mip_root_search(search);
    MipRestartState &r = root->restarts;
    const int forced = r.external_restart != 0 ? 1 : 0;
    r.external_restart = 0;
    // A forced restart counts as one at the root.
    const double tree_nodes = forced ? 0.0 : root->nodes.tree_nodes;
    int32_t status = mip_check_status(search, work);
    if (status != 1) {
        if (root->header.status == 1) root->header.status = status;
        search->restarts.restart_level = 0;
        root->restarts.restart_level = 0;
        return 0;
    }
    count_restart(search, forced, tree_nodes);
    Model *restart = nullptr;
    double bound = -1e100;
    int rc = prepare_restart_model(search, forced, tree_nodes, &restart, &bound, work);
    search->restarts.restart_level = 0;
    root->restarts.restart_level = 0;
    KSM_TRY(rc);
    KSM_TRY(drop_tree_and_workers(search, work));
    NodeQueue *queue = root->parts.node_queue;
    if (restart == nullptr) {
        if (queue != nullptr && bound >= 1e100) queue->best_bound = 1e100;
        return 0;
    }
    MipSearch *nested = nullptr;
    rc = mip_create_search(restart, search, 1, 1, &nested, work);
    drop_presolve_slot(restart);
    model_destroy(&restart);
    KSM_TRY(rc);
    // The old search stays as the parent; its NoRel state is of no use.
    if (search != root) mip_free_norel_data(search->header.env, search);
    return 0;
}
