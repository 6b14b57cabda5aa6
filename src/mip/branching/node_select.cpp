// Choosing a worker's next node from its dive list, pruning the list to
// the part of the tree near the chosen node, and keeping the worker's
// node heap.
#include "mip/branching/node_select.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Feeds a worker its next node and keeps its dive list small. node_select refills an empty list
// from the queue or the worker's heap, picks a rule from the resulting sequence number, scores the
// list, takes the winner out and sends away nodes outside the subtree around it. The refills hand
// nodes to worker_add_to_dive, which may defer them instead, so a refill can leave the list empty.
// The worker's best bound is lowered as nodes enter its list or heap, and node_queue_balance has
// it recomputed after moving nodes away.
int32_t model_columns(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

// Missing model data or a missing type array with at least one column counts as not all integer. A
// model with no columns passes.
bool all_columns_integer(const MipSearch *search) {
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return false;
    const int32_t n = model->data->num_vars;
    const char *types = model->data->lin.vtype;
    for (int32_t j = 0; j < n; j++)
        if (types == nullptr || types[j] == 'C') return false;
    return true;
}

MipNode *innermost_root_node(MipSearch *root) {
    MipSearch *active = root->links.active != nullptr ? root->links.active : root;
    return active->root.root_node;
}

// Removes the top of a worker heap.
MipNode *heap_pop(MipNodeList *heap) {
    // The heap must not be empty. The last entry fills the hole at the top and sinks to its place,
    // which keeps the array dense.
    MipNode **slots = heap->nodes.data();
    MipNode *top = slots[0];
    heap->count--;
    if (heap->count > 0) {
        slots[0] = slots[heap->count];
        node_heap_sift_down(slots, heap->count, 0);
    }
    return top;
}

// Files a node in a worker heap by heap key and lowers the worker's best
// bound to its bound.
int heap_insert(Env *env, MipWorker *worker, MipNode *node) {
    MipNodeList *heap = &worker->nodes.node_heap;
    // The node has to be at the end of the array before it can rise from there. A failed append
    // returns before the best bound changes, and the parent reference is left to the caller.
    KSM_TRY(mip_node_list_append(env, heap, node));
    node_heap_sift_up(heap->nodes.data(), heap->count - 1);
    if (node->record->lower_bound < worker->nodes.best_bound)
        worker->nodes.best_bound = node->record->lower_bound;
    return 0;
}

// A view into the list's own array, so it holds only until that list grows or is reordered.
// node_select is done with it before it removes the chosen node.
struct DiveScan {
    MipNode **nodes;
    int32_t count;
    double min_estimate;  // R: the smallest estimate of the list
};

// The sense is used as its character code, '<' being 60 and '>' 62, so an up branch scores 2 more
// than a down branch.
double branch_dir(const MipNodeRecord *r) { return static_cast<double>(r->branch_sense); }

// The score of a node under a rule that ranks every candidate; the
// subtree rules and Random are handled apart.
double rule_score(NodeSelectRule rule, const MipNodeRecord *r, double min_estimate,
                  int32_t branch_dir_param) {
    // The tie term is zero for the smallest estimate and slightly negative for the others: with a
    // minimum of 100, an estimate of 300 gives -2e-6. Adding it favours small estimates at equal
    // depth, subtracting it favours large ones.
    const double tie = 1e-8 * (min_estimate - r->estimate);
    switch (rule) {
        case NODE_RULE_BEST_ESTIMATE:
        case NODE_RULE_SUBTREE_BEST_ESTIMATE: return -r->estimate;
        case NODE_RULE_DEEPEST_WORST_ESTIMATE: return r->depth - tie;
        // The factor 10 keeps depth ahead of direction: depth 5 scores 112 up and 110 down, but
        // depth 6 down already scores 120.
        case NODE_RULE_DEEPEST_UP_FIRST: return 10.0 * r->depth + branch_dir(r) + tie;
        case NODE_RULE_DEEPEST_BRANCH_DIR:
            if (branch_dir_param == -1) return 10.0 * r->depth - branch_dir(r) + tie;
            return 10.0 * r->depth + branch_dir(r) + tie;
        case NODE_RULE_PROGRESS: return r->progress_score;
        case NODE_RULE_SUBTREE_SHALLOWEST: return -r->depth + tie;
        case NODE_RULE_DEEPEST:
        default: return r->depth + tie;
    }
}

// These weights set the work charged per list entry and have no influence on which node is chosen.
double rule_unit_work(NodeSelectRule rule) {
    switch (rule) {
        case NODE_RULE_DEEPEST:
        case NODE_RULE_DEEPEST_WORST_ESTIMATE: return 4.0;
        case NODE_RULE_BEST_ESTIMATE:
        case NODE_RULE_PROGRESS: return 3.0;
        case NODE_RULE_INCUMBENT_GUIDED: return 7.0;
        case NODE_RULE_DEEPEST_UP_FIRST:
        case NODE_RULE_DEEPEST_BRANCH_DIR: return 5.0;
        case NODE_RULE_SUBTREE_SHALLOWEST: return 4.0;
        case NODE_RULE_SUBTREE_BEST_ESTIMATE: return 3.0;
        case NODE_RULE_RANDOM:
        default: return 0.0;
    }
}

// The list position the rule picks; 0 when no node qualifies.
int32_t choose_position(const MipSearch *search, NodeSelectRule rule, const DiveScan &scan,
                        uint64_t *rng, WorkCounter *work) {
    const int32_t n = scan.count;
    if (rule == NODE_RULE_RANDOM) {
        // The walk starts at a random place and wraps round, so it meets each entry once: with n =
        // 5 and start 3 it visits 3, 4, 0, 1, 2. The list must not be empty, as n is the divisor.
        const int32_t start = random_int(rng) % n;
        for (int32_t k = 0; k < n; k++) {
            const int32_t i = (start + k) % n;
            if (!scan.nodes[i]->record->dive_stop) return i;
        }
        return 0;
    }
    const int32_t branch_dir_param = search->header.env->pv.BranchDir;
    const bool subtree =
        rule == NODE_RULE_SUBTREE_SHALLOWEST || rule == NODE_RULE_SUBTREE_BEST_ESTIMATE;
    MipNode *subtree_top = nullptr;
    int32_t subtree_depth = -1;
    if (subtree) {
        // D: the deepest free node; the subtree hangs below the ancestor at
        // D - 2 of the first free node of that depth.
        int32_t deepest = -1;
        MipNode *first = nullptr;
        for (int32_t i = 0; i < n; i++) {
            const MipNodeRecord *r = scan.nodes[i]->record;
            if (r->dive_stop) continue;
            // The strict comparison keeps the first node of the greatest depth, so the subtree
            // depends on list order when several are equally deep.
            if (r->depth > deepest) {
                deepest = r->depth;
                first = scan.nodes[i];
            }
        }
        work_counter_charge(work, 3.0 * n);
        // With a deepest free node at depth 8, the candidates are those sharing its ancestor at
        // depth 6.
        subtree_depth = deepest - 2;
        subtree_top = first != nullptr ? mip_node_ancestor(first, subtree_depth) : nullptr;
    }
    const double *x = rule == NODE_RULE_INCUMBENT_GUIDED ? mip_incumbent_x(search) : nullptr;
    double best = -1e100;
    int32_t chosen = -1;
    for (int32_t i = 0; i < n; i++) {
        MipNode *node = scan.nodes[i];
        const MipNodeRecord *r = node->record;
        if (r->dive_stop) continue;
        if (subtree && mip_node_ancestor(node, subtree_depth) != subtree_top) continue;
        double score = 0.0;
        if (rule == NODE_RULE_INCUMBENT_GUIDED) {
            const int32_t j = r->branch_column;
            // Without a branching column or an incumbent the node gets no score. If that holds for
            // the whole list, the choice falls back to position 0.
            if (j < 0 || x == nullptr) continue;
            // This is the bound the branch imposed: a value of 2.4 gives 2 for '<' and 3 for '>'.
            // With an incumbent value of 3 the up branch loses nothing and the down branch 0.01,
            // so one level of depth outweighs a distance below 100.
            const double b =
                r->branch_sense == '<' ? std::floor(r->branch_value) : std::ceil(r->branch_value);
            score = r->depth - 0.01 * std::fabs(x[j] - b);
        } else {
            score = rule_score(rule, r, scan.min_estimate, branch_dir_param);
        }
        // Equal scores keep the earlier entry, which makes the result depend on list order but not
        // on chance.
        if (score > best) {
            best = score;
            chosen = i;
        }
    }
    work_counter_charge(work, rule_unit_work(rule) * n);
    // Position 0 may hold a node marked dive_stop. node_select allows for that by clearing the
    // rest of the list after such a choice.
    return chosen >= 0 ? chosen : 0;
}

// The redirect of hint mode: a node that branched away from the hint
// gives way to its first sibling in the list.
int32_t hint_redirect(const MipSearch *search, const DiveScan &scan, int32_t chosen,
                      WorkCounter *work) {
    const MipNode *node = scan.nodes[chosen];
    const MipNodeRecord *r = node->record;
    const int32_t j = r->branch_column;
    if (j < 0) return chosen;
    const double h = search->takeovers.hint_values[j];
    // A hint of exactly 1e101 leaves the choice unchanged.
    if (h == 1e101) return chosen;
    // With a hint of 1, a '<' branch at 0.4 points away from it, and so does a '>' branch at 1.5.
    const bool away = (r->branch_sense == '>' && r->branch_value > h) ||
                      (r->branch_sense == '<' && h > r->branch_value);
    if (!away) return chosen;
    for (int32_t i = 0; i < scan.count; i++) {
        work_counter_charge(work, 3.0);
        // Siblings are recognised by their shared parent pointer. If none is left in the list, the
        // original choice stands.
        if (i != chosen && scan.nodes[i]->parent == node->parent) return i;
    }
    return chosen;
}

// The depth above the chosen node at which the dive list is cut.
int32_t cut_depth(const MipSearch *search, int32_t w, int32_t d) {
    const MipSearch *root = mip_root_search(search);
    const NodeQueue *queue = root->parts.node_queue;
    // The tests run in order and the first match decides. A larger step up keeps a larger subtree
    // in the dive list, and a smaller one sends more nodes away.
    if (w <= search->header.workers_in_use) return d - 2;
    if (search->settings.strategy.mip_focus == 4) return d - 3;
    if (queue != nullptr && queue->file_node_count > 0 && queue->main_heap.count >= 10000 &&
        w >= 1000)
        return d - 10;
    if (w % 23 == 7) return d - 6;
    // The step grows slowly with depth and stays between 3 and 10: depth 100 gives log2(21), about
    // 4.39, so the cut is at 96, while depth 20 gives 2.3, raised to 3, and a cut at 17.
    int32_t k = static_cast<int32_t>(std::log2(0.2 * d + 1.0));
    if (k < 3) k = 3;
    if (k > 10) k = 10;
    return d - k;
}

// Sends a node that leaves the dive list on: to the worker's heap in a
// parallel phase, to the queue while its bound is below the cutoff, else
// it is released.
int send_back(MipSearch *search, MipWorker *worker, MipNode *node, double cutoff) {
    Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = root->parts.node_queue;
    // This test comes first, so in a parallel phase the node goes to the worker's heap whatever
    // its bound, and the cutoff is not consulted.
    if (mip_in_parallel_phase(search)) return worker_heap_push(env, worker, node);
    if (node->record->lower_bound < cutoff && queue != nullptr) {
        // The lifecycle step comes before the push, so the node is already at its requeued level
        // when the queue receives it.
        KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_REQUEUED));
        return node_queue_push(queue, node);
    }
    return mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED);
}

}  // namespace

int worker_add_to_dive(Env *env, MipWorker *worker, MipNode *node) {
    const MipNodeRecord *r = node->record;
    const MipSearch *search = r->search;
    if (r->state == NODE_HELD) return worker_defer_open_node(worker, node);
    // Depth is limited relative to where the dive began, at ten levels per column: 30 columns and
    // a start at 12 allow depth 312. The sum is formed in 64 bits and capped at 2000000000.
    const int64_t start = r->dive_start_depth;
    int64_t room = 10 * static_cast<int64_t>(model_columns(search));
    if (room > 2000000000 - start) room = 2000000000 - start;
    if (r->depth > start + room) return worker_defer_open_node(worker, node);
    if (r->lower_bound > mip_target_gap_cutoff(search))
        return worker_defer_open_node(worker, node);
    const double aspire = search->header.env->pv.KEST_PAR_ASPIRE;
    if (aspire < 1.0) {
        const double p = mip_pool_best_obj(search);
        const double b = mip_objective_bound(search, 2);
        const double bw = worker->nodes.best_bound;
        // The aspiration test applies only while a real gap remains between p and b. It places a
        // level between the worker's best bound and p: with bw = 80, p = 100 and aspire = 0.5,
        // nodes with a bound above 90 are deferred.
        if (p - b > 1e-6 * std::fabs(p) + 1e-6 && r->lower_bound > bw + aspire * (p - bw))
            return worker_defer_open_node(worker, node);
    }
    KSM_TRY(mip_node_list_append(env, &worker->nodes.dive_list, node));
    // Only a node that really joined the list lowers the best bound here; the deferring paths
    // above return earlier.
    if (r->lower_bound < worker->nodes.best_bound) worker->nodes.best_bound = r->lower_bound;
    return 0;
}

int worker_refill_from_queue(MipSearch *root, MipWorker *worker) {
    NodeQueue *queue = root->parts.node_queue;
    if (queue == nullptr) return 0;
    Env *env = root->header.env;
    // A loop is needed because worker_add_to_dive may defer the node and leave the list empty. It
    // ends when a node stays or the queue has none to give.
    while (worker->nodes.dive_list.count == 0) {
        MipNode *node = nullptr;
        KSM_TRY(node_queue_take(queue, &worker->nodes, 1, &node));
        if (node == nullptr) return 0;
        if (node != innermost_root_node(root)) node->record->dive_flag = 1;
        // The depth is read before the node is handed on, so the progress fields do not depend on
        // where it ends up.
        const int32_t depth = node->record->depth;
        KSM_TRY(worker_add_to_dive(env, worker, node));
        root->nodes.nodes_dealt++;
        // The running count of dealt nodes becomes the worker's sequence number, from which
        // node_select derives its rule. Deferred nodes are counted too.
        worker->progress.node_seq = root->nodes.nodes_dealt;
        worker->progress.node_depth = depth;
    }
    return 0;
}

int worker_refill_from_heap(MipSearch *root, MipWorker *worker) {
    MipNodeList *heap = &worker->nodes.node_heap;
    if (heap->count == 0) return 0;
    // Unlike the refill from the queue, this makes a single attempt. If the node is deferred, the
    // dive list stays empty and node_select returns no node.
    MipNode *node = heap_pop(heap);
    worker->nodes.heap_taken++;
    if (node != innermost_root_node(root)) node->record->dive_flag = 1;
    const int32_t depth = node->record->depth;
    KSM_TRY(worker_add_to_dive(root->header.env, worker, node));
    // Adding the worker's own takings to the dealt count moves the sequence number on with each
    // node taken, even while nodes_dealt stands still.
    worker->progress.node_seq = worker->nodes.heap_taken + root->nodes.nodes_dealt;
    worker->progress.node_depth = depth;
    return 0;
}

NodeSelectRule node_select_rule(const MipSearch *search, int32_t w, int hint_mode,
                                uint64_t *rng) {
    const MipSearch *root = mip_root_search(search);
    NodeSelectRule rule = NODE_RULE_DEEPEST;
    bool general = false;
    // An objective step other than -1e100 is tested first, so such a model does not get the
    // progress rule even if its columns are all integer. Without a step, all-integer columns take
    // precedence over hint mode.
    if (root->objective.objective_step != -1e100) {
        if (hint_mode) rule = NODE_RULE_DEEPEST;
        else general = true;
    } else if (all_columns_integer(search)) {
        rule = NODE_RULE_PROGRESS;
    } else if (hint_mode) {
        rule = NODE_RULE_DEEPEST;
    } else {
        general = true;
    }
    if (general) {
        const NodeSelectRule early = root->restarts.tree_restarts == 0
                                         ? NODE_RULE_SUBTREE_BEST_ESTIMATE
                                         : NODE_RULE_SUBTREE_SHALLOWEST;
        // The first matching test wins, so overlaps matter: 22 is a multiple of 11 and takes best
        // estimate, and 52 is 9 modulo 43 but goes to Random as a multiple of 13. 138 passes the
        // earlier tests and reaches the up-first rule. The generator is used only for odd numbers
        // that get past all of these.
        if (search->heuristics.quick_dive) rule = NODE_RULE_SUBTREE_BEST_ESTIMATE;
        else if (search->header.env->pv.BranchDir != 0) rule = NODE_RULE_DEEPEST_BRANCH_DIR;
        else if (w < 9) rule = early;
        else if (w < 17 || mip_solution_count(search) == 0 || w % 11 == 0) rule = NODE_RULE_BEST_ESTIMATE;
        else if (w % 7 == 0)
            rule = mip_has_incumbent(search) ? NODE_RULE_INCUMBENT_GUIDED
                                                  : NODE_RULE_BEST_ESTIMATE;
        else if (w % 13 == 0) rule = NODE_RULE_RANDOM;
        else if (w % 19 == 0) rule = early;
        else if (w % 43 == 9) rule = NODE_RULE_DEEPEST_UP_FIRST;
        else if (w % 2 == 1)
            rule = random_double(rng) >= 0.9 ? NODE_RULE_DEEPEST_WORST_ESTIMATE : NODE_RULE_DEEPEST;
        else rule = NODE_RULE_DEEPEST;
    }
    // This focus overrides whatever was chosen above, hint mode included.
    if (search->settings.strategy.mip_focus == 4) rule = NODE_RULE_RANDOM;
    return rule;
}

int node_select(MipSearch *search, MipWorker *worker, MipNode **out, int from_queue) {
    *out = nullptr;
    MipSearch *root = mip_root_search(search);
    WorkCounter *work = worker->work.work;
    // The number before the refill seeds the generator and decides hint mode. The refill may
    // change node_seq, so it is read again afterwards for the rule and the cut depth.
    const int32_t w0 = worker->progress.node_seq;
    // The seed depends only on the sequence number and the worker's selection seed, so equal
    // values repeat the same draws.
    uint64_t rng = static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<double>(w0) + worker->progress.selection_seed));
    const int hint_mode = search->header.env->pv.KEST_PAR_IGNOREHINTS == 0 &&
                          !search->takeovers.hint_values.empty() && w0 < 10;
    MipNodeList *list = &worker->nodes.dive_list;
    if (list->count == 0)
        KSM_TRY(from_queue ? worker_refill_from_queue(root, worker)
                           : worker_refill_from_heap(root, worker));
    if (list->count == 0) return 0;
    const int32_t w = worker->progress.node_seq;
    const NodeSelectRule rule = node_select_rule(search, w, hint_mode, &rng);

    DiveScan scan{list->nodes.data(), list->count, 1e100};
    for (int32_t i = 0; i < scan.count; i++)
        if (scan.nodes[i]->record->estimate < scan.min_estimate)
            scan.min_estimate = scan.nodes[i]->record->estimate;
    work_counter_charge(work, 3.0 * scan.count);
    int32_t chosen = choose_position(search, rule, scan, &rng, work);
    if (hint_mode) chosen = hint_redirect(search, scan, chosen, work);

    MipNode *node = list->nodes[chosen];
    // The last entry fills the gap, so removal is cheap but changes the order that later ties
    // depend on. The node is handed out before pruning starts, so a later error cannot lose it.
    list->nodes[chosen] = list->nodes[list->count - 1];
    list->count--;
    *out = node;

    const MipNodeRecord *r = node->record;
    const int32_t f = cut_depth(search, w, r->depth);
    MipNode *top = mip_node_ancestor(node, f);
    // Without an ancestor at the cut depth there is no subtree to compare with, and the list stays
    // whole.
    if (top == nullptr) return 0;
    double limit = 1e100;
    if (root->settings.strategy.pool_search_mode > 0 || search->scenarios.scenario_count > 0) {
        const double p = mip_pool_best_obj(search);
        const double b = mip_objective_bound(search, 2);
        // With a solution pool or scenarios, being near is not enough: if b is 90 and p is 100, a
        // node in the same subtree with bound 105 is sent back as well. Otherwise the limit of
        // 1e100 leaves the decision to the subtree test.
        limit = b - 1e-10 < p ? std::fmin(p, 1e100) : 1e100;
    }
    // A chosen node marked dive_stop ends the dive: the limit drops so low that nodes with
    // ordinary bounds all leave the list.
    if (r->dive_stop) limit = -1e100;

    const double cutoff = mip_incumbent_obj(search);
    int32_t kept = 0;
    int rc = 0;
    int32_t i = 0;
    for (; i < list->count; i++) {
        MipNode *other = list->nodes[i];
        work_counter_charge(work, 4.0);
        if (mip_node_ancestor(other, f) == top && other->record->lower_bound <= limit) {
            // Kept nodes are packed towards the front in the same array. kept never passes i, so
            // no unread entry is overwritten.
            list->nodes[kept++] = other;
            continue;
        }
        rc = send_back(search, worker, other, cutoff);
        if (rc != 0) break;
    }
    // After an error the nodes not yet visited stay in the list, behind
    // the kept ones (the one that failed among them).
    for (; i < list->count; i++) list->nodes[kept++] = list->nodes[i];
    list->count = kept;
    return rc;
}

int node_queue_balance(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = root->parts.node_queue;
    if (queue == nullptr) return 0;
    const int32_t slots = root->header.worker_slots;
    int32_t idle = 0;
    for (int32_t k = 0; k < slots; k++) {
        const MipWorker &worker = root->header.workers[k];
        // A worker counts as idle when it is active and its dive list is empty. The number is
        // taken once and not updated while nodes move.
        if (worker.thread.active && worker.nodes.dive_list.count == 0) idle++;
    }
    while (queue->main_heap.count < idle) {
        MipWorker *longest = nullptr;
        for (int32_t k = 0; k < slots; k++) {
            MipWorker *worker = &root->header.workers[k];
            if (!worker->thread.active) continue;
            if (longest == nullptr ||
                worker->nodes.dive_list.count > longest->nodes.dive_list.count)
                longest = worker;
        }
        // A list with one node is not touched, since taking that node would just make another
        // worker idle. The target may then be missed, and the result is still 0.
        if (longest == nullptr || longest->nodes.dive_list.count < 2) return 0;
        MipNodeList *list = &longest->nodes.dive_list;
        // The node is first recorded in the worker's open list and only then dropped from the dive
        // list, so a failed deferral leaves it where it was. The flush that follows passes it on,
        // and the loop reads the heap count again.
        KSM_TRY(worker_defer_open_node(longest, list->nodes[list->count - 1]));
        list->nodes[list->count - 1] = nullptr;
        list->count--;
        KSM_TRY(worker_flush_open_nodes(longest));
        // The worker's bounds cover only what it still holds.
        worker_refresh_bounds(&longest->nodes);
    }
    return 0;
}

int worker_heap_push(Env *env, MipWorker *worker, MipNode *node) {
    // Room first, so that a failed growth leaves the bookkeeping untouched.
    MipNodeList *heap = &worker->nodes.node_heap;
    if (heap->count >= heap->nodes.capacity())
        KSM_TRY(heap->nodes.grow(env, static_cast<int64_t>(heap->count) + 1));
    // The parent reference is released once the room is certain, and the append in heap_insert
    // then finds its slot ready.
    node_release_parent_ref(env, node);
    return heap_insert(env, worker, node);
}

int worker_requeue_node(Env *env, MipWorker *worker, MipNode *node) {
    if (worker == nullptr) return ERR_NULL_ARGUMENT;
    // Unlike worker_heap_push, this does not release the parent reference, so the two calls are
    // not interchangeable.
    return heap_insert(env, worker, node);
}
