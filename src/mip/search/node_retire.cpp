// The retirement of a processed node on the main thread: what the node
// found becomes part of the search (its deferred buffer, its counts, its
// pseudocost observation), and the node either stays as the parent of
// live children or goes.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_node_line.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/callbacks.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

bool solved_state(int32_t state) { return state == NODE_INTEGRAL || state == NODE_FRACTIONAL; }

}  // namespace

int mip_node_retire(MipSearch *search, MipWorker *worker, MipNode **handle, int print) {
    MipNode *node = *handle;
    MipNodeRecord *rec = node->record;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    WorkCounter *work = worker != nullptr ? worker->work.work : nullptr;

    KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIP, node, work));
    if (env->context.sub_solve_level == 0)
        KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIPNODE, node, work));

    // A node whose bound an incumbent found elsewhere has passed is cut
    // off; the node that found the incumbent itself is not.
    const SolutionPool *pool = root->parts.solution_pool;
    const double incumbent = mip_incumbent_obj(root);
    if (solved_state(rec->state) && rec->lower_bound > incumbent &&
        (pool == nullptr || node->number != pool->lp_solution_node))
        mip_node_set_state(node, NODE_CUTOFF);

    {
        int32_t activated = 0;
        int32_t cuts_added = 0;
        KSM_TRY(apply_node_deferred_buffer(node, &activated, &cuts_added, 0, work));
    }
    mip_node_apply_deferred_root(node);

    MipSearch *owner = rec->search != nullptr ? rec->search : search;
    if (rec->lp_data != nullptr) {
        owner->nodes.node_lp_iterations[0] += rec->lp_data->simplex_iterations;
        owner->nodes.node_lp_iterations[1] += rec->lp_data->barrier_iterations;
        owner->nodes.node_lp_iterations[2] += rec->lp_data->pdhg_iterations;
    }
    // A node that its merge sends back to be solved again (its integral
    // point was rejected, say for a quadratic row that the new cuts now
    // hold) is in no list while it is retired: the tree's bound, which
    // never falls, is taken only once the node is back in the queue.
    NodeQueue *queue = root->parts.node_queue;
    const bool goes_back = mip_node_goes_back(node);
    if (queue != nullptr && !goes_back)
        node_queue_update_bound(queue, worker != nullptr ? &worker->nodes : nullptr,
                                root->header.workers.data(),
                                static_cast<int32_t>(root->header.workers.count()),
                                root->header.status);
    if (print) mip_print_node_line(node, work);
    if (rec->deferred != nullptr) {
        // The heuristics that ran at the node stamp their event markers;
        // the worker's enable flag of each such event closes until its next
        // phase.
        for (int32_t k = 0; k < 4; k++) {
            if (rec->deferred->heuristic_events[k] == 0) continue;
            root->nodes.event_node_stamps[k] = root->nodes.explored_nodes;
            root->nodes.event_iteration_stamps[k] = mip_total_iterations(root);
            if (worker != nullptr) worker->phase.heuristic_events[k] = 0;
        }
    }

    root->nodes.explored_nodes += 1.0;
    if (rec->lower_bound > mip_incumbent_obj(root)) mip_node_set_state(node, NODE_CUTOFF);

    const int32_t state = rec->state;
    // A node closed by its own relaxation point leaves its subtree's bound
    // behind when an interior solve's point lay above the bound it proved.
    if (state == NODE_INTEGRAL && queue != nullptr && rec->lp_data != nullptr &&
        rec->lower_bound < rec->lp_data->point_objective)
        queue->closed_bound = std::min(queue->closed_bound, rec->lower_bound);
    const bool has_branching = node->parent != nullptr && rec->branch_column >= 0;
    if (has_branching && state != NODE_EXPLODED && rec->parent_objective > -1e100 &&
        (state == NODE_INFEASIBLE || state == NODE_CUTOFF ||
         (solved_state(state) && rec->lp_objective - rec->parent_objective > 1e-10)))
        if (owner->parts.pseudocosts[0] != nullptr)
            pseudocost_decay_path(node, owner->parts.pseudocosts[0]);

    // The nodes with and without gain over their parent, which the
    // restart predictor reads; on the main thread in worker order, also
    // in parallel phases.
    if (solved_state(state) && rec->parent_objective > -1e100) {
        MipSearch *active = search->links.active != nullptr ? search->links.active : search;
        const double gain = rec->lp_objective - rec->parent_objective;
        if (gain > 1e-8 * std::fabs(rec->parent_objective) + 1e-10)
            active->stats[MIP_STAT_BOUND_IMPROVED] += 1.0;
        else
            active->stats[MIP_STAT_BOUND_KEPT] += 1.0;
    }

    // The running mean of children per retired node since the last
    // restart, with a step that shrinks as the count grows but stays at
    // least 1/500 once it has grown.
    root->nodes.tree_nodes += 1.0;
    const double n = root->nodes.tree_nodes;
    const double step = 1.0 / std::min(n, std::max(0.1 * n, 500.0));
    const double children = static_cast<double>(mip_node_live_children(node)) - 1.0;
    root->nodes.children_mean += step * (children - root->nodes.children_mean);

    rec->unlisted_children = 0;
    KSM_TRY(mip_node_finish(handle, search, worker));
    if (queue != nullptr && goes_back)
        node_queue_update_bound(queue, worker != nullptr ? &worker->nodes : nullptr,
                                root->header.workers.data(),
                                static_cast<int32_t>(root->header.workers.count()),
                                root->header.status);
    node = *handle;
    if (node == nullptr) return 0;
    if (mip_node_live_children(node) > 0) {
        KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_BRANCHED));
        if (queue != nullptr) {
            queue->inner_memory += static_cast<double>(mip_node_memory_size(node));
            queue->inner_node_count += 1;
        }
        *handle = nullptr;
        return 0;
    }
    *handle = nullptr;
    return mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED);
}
