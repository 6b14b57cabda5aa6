// The node log line of a retired node.
#include "mip/search/mip_node_line.h"

#include <algorithm>

#include "mip/branching/mip_node.h"
#include "mip/search/component_progress.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/work.h"

namespace {

// The sum of the node's fractionality counts (each -1 while unknown).
int32_t fractionality(const NodeLpData *lp) {
    if (lp == nullptr) return 0;
    return std::max(lp->fractional_count, 0) + std::max(lp->sos_candidate_count, 0) +
           std::max(lp->bilinear_candidate_count, 0) + std::max(lp->nlfunc_candidate_count, 0);
}

}  // namespace

void mip_print_node_line(MipNode *node, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    if (rec == nullptr || rec->search == nullptr) return;
    MipSearch *search = rec->search;
    MipSearch *root = mip_root_search(search);
    const SolutionPool *pool = root->parts.solution_pool;

    MipNodeLineChoice choice;
    // The pool keeps the number of the node whose own relaxation solution
    // it took last: that node's line is the incumbent line.
    choice.new_incumbent = pool != nullptr && pool->lp_solution_node == node->number &&
                           rec->state == NODE_INTEGRAL;
    choice.completing = root->log.completing;
    choice.is_root_node = search->root.root_node == node;
    choice.explored = mip_explored_nodes(root);
    choice.resume_nodes = root->nodes.resume_nodes;
    choice.nodes_at_requested_restart = root->restarts.nodes_at_requested_restart;
    choice.due = mip_node_log_due(search, work, 0);
    choice.always_test = search->parts.components_active != 0 || root->parts.components_active != 0;
    const int kind = mip_node_line_kind(&choice);
    if (kind == MIP_LOG_LINE_NONE) return;

    // The figures every line shows come from the search; the node adds its
    // state, objective, depth and fractionality.
    MipNodeLine line;
    mip_node_line_from_search(search, work, &line);
    line.state = rec->state;
    line.objective = mip_log_node_objective(rec->lp_objective, line.root_bound,
                                            root->restarts.requested_restart_count,
                                            line.explored, choice.nodes_at_requested_restart);
    line.depth = rec->depth + search->links.depth_offset;
    line.int_inf = fractionality(rec->lp_data);
    if (mip_log_concurrent_member(search)) {
        mip_log_concurrent_progress(search, &line);
        return;
    }
    // While a piece of the component decomposition runs, the line shows
    // its sub-MIP's node.
    int32_t state = 0;
    int32_t depth = 0;
    if (component_progress_node(search, &state, &depth) != 0) {
        if (state != 0) line.state = state;
        if (depth >= 0) line.depth = depth;
    }
    mip_log_node_line(search, &line, kind);
}
