// Node selection: each worker processes nodes from its dive list, the
// children it just made and the node it took from the queue (or, in a
// parallel phase, from its own node heap).  node_select picks the next
// node by one of ten scoring rules chosen from the worker's node sequence
// number, then prunes the list to the part of the tree near the chosen
// node, sending the rest back to the queue, or in a parallel phase to the
// worker's heap.  Everything is reproducible from the sequence number.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;

// The scoring rules of node_select.
enum NodeSelectRule : int32_t {
    NODE_RULE_DEEPEST = 0,
    NODE_RULE_BEST_ESTIMATE = 1,
    NODE_RULE_DEEPEST_WORST_ESTIMATE = 2,
    NODE_RULE_DEEPEST_UP_FIRST = 3,
    NODE_RULE_DEEPEST_BRANCH_DIR = 4,
    NODE_RULE_INCUMBENT_GUIDED = 5,
    NODE_RULE_PROGRESS = 6,
    NODE_RULE_SUBTREE_SHALLOWEST = 7,
    NODE_RULE_SUBTREE_BEST_ESTIMATE = 8,
    NODE_RULE_RANDOM = 9,
};

// Puts a node into the worker's dive list, or defers it to the worker's
// open-node list when it is held, too deep below the dive start, above the
// target-gap cutoff, or above the aspiration level.  The list grows
// geometrically.  0 or 10001.
int worker_add_to_dive(Env *env, MipWorker *worker, MipNode *node);

// While the dive list is empty, takes the queue's best node into it.
int worker_refill_from_queue(MipSearch *root, MipWorker *worker);

// Takes one node from the top of the worker's node heap into the dive
// list; nothing when the heap is empty.
int worker_refill_from_heap(MipSearch *root, MipWorker *worker);

// The rule node_select uses for sequence number w (after the refill),
// with hint mode as given; rng is the call's random generator (drawn from
// only where the rule needs a random choice).
NodeSelectRule node_select_rule(const MipSearch *search, int32_t w, int hint_mode,
                                uint64_t *rng);

// The worker's next node (null when none) and the pruning of its dive
// list; from_queue refills from the queue, else from the worker's heap.
// 0, or the first error (the chosen node is still returned).
int node_select(MipSearch *search, MipWorker *worker, MipNode **node, int from_queue);

// Lets idle workers find work: moves nodes from the longest dive lists
// into the queue while the queue holds fewer nodes than there are idle
// workers.
int node_queue_balance(MipSearch *search);

// Pushes a node onto the worker's node heap by heap key (growing
// geometrically), after the parent bookkeeping, and lowers the worker's
// best bound to the node's.  0 or 10001.
int worker_heap_push(Env *env, MipWorker *worker, MipNode *node);

// In the parallel phase: a node whose processing was cut short goes onto
// the worker's own heap.  0 or 10001.
int worker_requeue_node(Env *env, MipWorker *worker, MipNode *node);
