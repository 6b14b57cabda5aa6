// Choosing a worker's next node from its dive list, and keeping the dive
// list and the worker's node heap.
#include "mip/branching/node_select.h"

int worker_add_to_dive(Env *, MipWorker *, MipNode *) { return 0; }

int worker_refill_from_queue(MipSearch *, MipWorker *) { return 0; }

int worker_refill_from_heap(MipSearch *, MipWorker *) { return 0; }

NodeSelectRule node_select_rule(const MipSearch *, int32_t, int, double) {
    return NODE_RULE_DEEPEST;
}

int node_select(MipSearch *, MipWorker *, MipNode **node, int) {
    *node = nullptr;
    return 0;
}

int node_queue_balance(MipSearch *) { return 0; }

int worker_heap_push(Env *, MipWorker *, MipNode *) { return 0; }

int worker_requeue_node(Env *, MipWorker *, MipNode *) { return 0; }
