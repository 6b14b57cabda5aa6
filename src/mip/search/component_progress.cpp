// The progress of the component decomposition's rounds
// (component_progress.h).
#include "mip/search/component_progress.h"

#include <algorithm>
#include <cstdio>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/component_models.h"
#include "mip/search/mip_callback_answers.h"
#include "mip/search/mip_node_line.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// The record that answers for search: its own, else its root's.
const ComponentProgress *active_progress(const MipSearch *search) {
    if (search == nullptr) return nullptr;
    const MipSearch *root = mip_root_search(search);
    for (const MipSearch *s : {search, root}) {
        if (s->parts.components_active != 0 && s->parts.component_progress != nullptr &&
            s->parts.component_progress->running != nullptr)
            return s->parts.component_progress;
    }
    return nullptr;
}

// The live values of a MIP node call of the sub-MIP.
void read_node_values(ComponentProgress *p, void *cbdata) {
    double value = 0.0;
    if (KSMcbget(cbdata, CB_WHERE_MIPNODE, CB_MIPNODE_NODES, &value) == 0)
        p->live.explored = std::max(value, std::max(p->live.explored, 1.0));
    if (KSMcbget(cbdata, CB_WHERE_MIPNODE, CB_MIPNODE_BEST_BOUND, &value) == 0)
        p->live.bound = std::max(p->live.bound, value);
    if (KSMcbget(cbdata, CB_WHERE_MIPNODE, CB_MIPNODE_PLAIN_BOUND, &value) == 0)
        p->live.bound_c = std::max(p->live.bound_c, value);
    int32_t state = 0;
    if (KSMcbget(cbdata, CB_WHERE_MIPNODE, CB_MIPNODE_STATUS, &state) == 0)
        p->live.node_state = state == 1 ? 2 : state;
}

// The live values of a MIP call of the sub-MIP (made for every node it
// retires).
void read_mip_values(ComponentProgress *p, void *cbdata) {
    double value = 0.0;
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_NODES, &value) == 0)
        p->live.explored = std::max(value, std::max(p->live.explored, 1.0));
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_BEST_BOUND, &value) == 0)
        p->live.bound = std::max(p->live.bound, value);
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_PLAIN_BOUND, &value) == 0)
        p->live.bound_c = std::max(p->live.bound_c, value);
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_ITERATIONS, &value) == 0)
        p->live.iterations = std::max(p->live.iterations, value);
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_OPEN_NODES_LOGGED, &value) == 0)
        p->live.open = value;
    int32_t depth = 0;
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_NODE_LEVEL, &depth) == 0) p->live.depth = depth;
    int32_t state = 0;
    if (KSMcbget(cbdata, CB_WHERE_MIP, CB_MIP_NODE_STATUS, &state) == 0)
        p->live.node_state = state == 1 ? 2 : state;
}

// The start vector prepared for the running group goes to its sub-MIP
// once, at the first call that names one of the sub-MIP's nodes: a node
// call, or the MIP call made for each node it retires (a sub-MIP makes no
// node calls of its own), through the same route as a solution posted at
// a node call.  The sub-MIP checks it like any posted point.
int post_start_vector(ComponentProgress *p, void *cbdata) {
    ComponentRecord *c = p->running;
    if (c->start_posted != 0 || c->start_vector.empty()) return 0;
    const auto *ctx = static_cast<const CallbackContext *>(cbdata);
    if (ctx == nullptr || ctx->search == nullptr || ctx->where_data == nullptr) return 0;
    if (static_cast<const MipNode *>(ctx->where_data)->record == nullptr) return 0;
    c->start_posted = 1;
    double objective = 1e101;
    return mip_callback_submit_solution(ctx->search, ctx->where_data, ctx->model,
                                        c->start_vector.data(), &objective, ctx->work);
}

// Solutions the host posted during a forwarded call go to the main
// search's root node, as the node call that would hand them over never
// comes while a sub-MIP runs; the run's end checks them there
// (apply_callback_solutions), so that the next group's run can start from
// the better incumbent.
int hand_host_solutions(ComponentProgress *p) {
    MipSearch *search = p->search;
    Env *env = search->header.env;
    CallbackContext *ctx = env->callbacks.callback_context;
    MipNode *node = search->root.root_node;
    if (ctx == nullptr || ctx->posted_count == 0 || node == nullptr || node->record == nullptr)
        return 0;
    int rc = 0;
    for (int32_t k = 0; k < ctx->posted_count && rc == 0; k++) {
        double objective = 1e101;
        rc = mip_callback_submit_solution(search, node, ctx->model, ctx->posted[k], &objective,
                                          p->work);
    }
    callback_clear_posted(env, ctx);
    return rc;
}

// The others' bounds and the running group's make a bound of the whole
// search once each group has one; the root's node line shows the figures.
void report_node(ComponentProgress *p) {
    MipSearch *search = p->search;
    if (p->others.bound > -1e100 && p->live.bound > -1e100)
        mip_raise_best_bound(mip_root_search(search), p->others.bound + p->live.bound);
    if (p->live.node_state != 0 && search->root.root_node != nullptr)
        mip_print_node_line(search->root.root_node, p->work);
}

}  // namespace

int component_progress_create(MipSearch *search, ComponentProgress **out, double base_objective,
                              WorkCounter *work) {
    *out = nullptr;
    ComponentProgress *p = env_new<ComponentProgress>(search->header.env);
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    p->search = search;
    p->work = work;
    p->base_objective = base_objective;
    *out = p;
    return 0;
}

void component_progress_free(Env *env, ComponentProgress **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_delete(env, *handle);
    *handle = nullptr;
}

void component_progress_aggregate(ComponentProgress *progress, ComponentRecord *const *records,
                                  const int32_t *finished, int32_t count, int32_t running) {
    ComponentProgress *p = progress;
    ComponentProgressSums sums;
    sums.objective = p->base_objective;
    sums.bound = p->base_objective;
    sums.bound_c = p->base_objective;
    for (int32_t g = 0; g < count; g++) {
        const ComponentRecord *c = records[g];
        if (g == running) continue;
        if (c == nullptr) {
            // A group not built yet has neither a solution nor a bound.
            sums.objective = 1e100;
            sums.bound = -1e100;
            sums.bound_c = -1e100;
            continue;
        }
        const ComponentResults &r = c->results;
        sums.objective += r.best_objective;
        if (r.bound_known == 0) {
            sums.bound = -1e100;
            sums.bound_c = -1e100;
        }
        if (sums.bound > -1e100) sums.bound += r.best_bound;
        if (sums.bound_c > -1e100) sums.bound_c += std::max(r.best_bound_c, r.best_bound);
        if (finished[g] == 0) sums.open += r.open_nodes + 1.0;
    }
    sums.objective = std::min(sums.objective, 1e100);
    p->others = sums;
    MipSearch *root = mip_root_search(p->search);
    ComponentRecord *c = records[running];
    p->running = c;
    p->booked_explored = mip_explored_nodes(root);
    p->booked_iterations = mip_total_iterations(root);
    p->run_start_nodes = c->results.nodes;
    p->run_start_iterations = c->results.iterations;
    p->live = ComponentProgressLive{};
    p->live.position = running + 1;
    p->live.explored = c->results.nodes;
    p->live.iterations = c->results.iterations;
    p->live.open = c->results.open_nodes;
    p->live.bound = c->results.bound_known != 0 ? c->results.best_bound : -1e100;
    p->live.bound_c = p->live.bound;
}

int component_progress_figures(const MipSearch *search, double *explored, double *open,
                               double *iterations) {
    const ComponentProgress *p = active_progress(search);
    if (p == nullptr) return 0;
    *explored = p->booked_explored + std::max(0.0, p->live.explored - p->run_start_nodes);
    *iterations = p->booked_iterations + std::max(0.0, p->live.iterations - p->run_start_iterations);
    *open = p->others.open + p->live.open;
    return 1;
}

int component_progress_node(const MipSearch *search, int32_t *state, int32_t *depth) {
    const ComponentProgress *p = active_progress(search);
    if (p == nullptr) return 0;
    *state = p->live.node_state;
    *depth = p->live.depth;
    return 1;
}

void component_progress_values(const MipSearch *search, CallbackMipValues *values) {
    double explored = 0.0, open = 0.0, iterations = 0.0;
    if (component_progress_figures(search, &explored, &open, &iterations) == 0) return;
    values->explored = explored;
    values->iterations = iterations;
    values->open = open;
    values->open_logged = open;
}

int component_progress_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *p = static_cast<ComponentProgress *>(usrdata);
    if (p == nullptr || p->running == nullptr) return 0;
    if (where != CB_WHERE_POLLING && where != CB_WHERE_MIP && where != CB_WHERE_MIPNODE) return 0;
    MipSearch *search = p->search;
    MipSearch *root = mip_root_search(search);
    if (where == CB_WHERE_MIPNODE) {
        KSM_TRY(post_start_vector(p, cbdata));
        read_node_values(p, cbdata);
        report_node(p);
    } else if (where == CB_WHERE_MIP) {
        KSM_TRY(post_start_vector(p, cbdata));
        read_mip_values(p, cbdata);
        report_node(p);
    } else {
        char text[32];
        std::snprintf(text, sizeof(text), "Disc. Comp. %d", p->live.position);
        mip_print_elapsed_time(search, 0, text, p->work);
    }
    // The host's callback sees the main search, with the combined figures.
    KSM_TRY(invoke_user_callback(search->header.env, search, where, search->root.root_node,
                                 p->work));
    KSM_TRY(hand_host_solutions(p));
    // A limit of the main search, an interruption or the memory limit ends
    // the sub-MIP and sets the search's status; any other stopping result
    // (or a restart forced from the callback) only ends the sub-MIP, whose
    // group stays open.
    int32_t status = mip_check_status(search, p->work);
    if (status == 1 && root->restarts.forced_restart != 0) status = KSM_NODE_LIMIT;
    if (status == 1) return 0;
    if ((status == KSM_TIME_LIMIT || status == KSM_INTERRUPTED || status == KSM_MEM_LIMIT ||
         status == KSM_WORK_LIMIT) &&
        root->header.status == 1)
        root->header.status = status;
    p->running->stopped = 1;
    component_end_run(p->running);
    return 0;
}
