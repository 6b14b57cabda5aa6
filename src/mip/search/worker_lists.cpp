// A worker's open-node and finished-node lists, which defer its changes to
// the shared node queue until the main loop merges them in worker order.
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "runtime/errors.h"

namespace {

// A list never holds more nodes than an i32 count can say with room.
constexpr int64_t NODE_LIST_LIMIT = 2000000000;

NodeQueue *worker_queue(const MipWorker *worker) {
    const MipSearch *search = worker->thread.search;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return root->parts.node_queue;
}

bool is_search_root(const MipNode *node) {
    const MipNodeRecord *record = node->record;
    return record != nullptr && record->search != nullptr &&
           record->search->root.root_node == node;
}

// Puts a listed node back into the queue, a node past the requeued level
// brought back to it first.
int requeue_node(Env *env, MipNode *node, NodeQueue *queue) {
    if (node->record->lifecycle > NODE_LEVEL_REQUEUED)
        KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_REQUEUED));
    return node_queue_push(queue, node);
}

// Moves the entries from `from` on to the front of the list and sets the
// count, for a flush that stopped at an error.
void keep_from(MipNodeList *list, int32_t from) {
    MipNode **slots = list->nodes.data();
    int32_t kept = 0;
    for (int32_t i = from; i < list->count; i++) slots[kept++] = slots[i];
    list->count = kept;
}

}  // namespace

int mip_node_list_append(Env *env, MipNodeList *list, MipNode *node) {
    if (list->count >= NODE_LIST_LIMIT - 1) return ERR_OUT_OF_MEMORY;
    if (list->count >= list->nodes.capacity()) {
        const int64_t needed = static_cast<int64_t>(list->count) + 1;
        int64_t capacity = env_array_grown_capacity<MipNode *>(list->nodes.capacity(), needed);
        if (capacity > NODE_LIST_LIMIT) capacity = NODE_LIST_LIMIT;
        if (capacity < needed) return ERR_OUT_OF_MEMORY;
        KSM_TRY(list->nodes.resize(env, capacity));
    }
    list->nodes[list->count++] = node;
    return 0;
}

void node_release_parent_ref(Env *, MipNode *node) {
    MipNodeRecord *record = node->record;
    if (record == nullptr || is_search_root(node)) return;
    record->unlisted_children = record->pending_children;
    MipNode *parent = node->parent;
    MipNodeRecord *up = parent != nullptr ? parent->record : nullptr;
    if (up == nullptr || up->unlisted_children <= 0) return;
    if (--up->unlisted_children > 0) return;
    // No child of the parent waits in a worker any more: its own bounds
    // are not needed to make theirs.
    up->bound_block.reset();
    up->lower = nullptr;
    up->upper = nullptr;
}

int worker_defer_open_node(MipWorker *worker, MipNode *node) {
    if (worker == nullptr || node == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = worker->thread.search->header.env;
    KSM_TRY(mip_node_list_append(env, &worker->nodes.open_nodes, node));
    node_release_parent_ref(env, node);
    return 0;
}

int worker_defer_finished_node(MipWorker *worker, MipNode *node) {
    if (worker == nullptr || node == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = worker->thread.search->header.env;
    KSM_TRY(mip_node_list_append(env, &worker->nodes.finished_nodes, node));
    node_release_parent_ref(env, node);
    return 0;
}

int worker_flush_open_nodes(MipWorker *worker) {
    MipNodeList *list = &worker->nodes.open_nodes;
    if (list->count == 0) return 0;
    MipSearch *search = worker->thread.search;
    NodeQueue *queue = worker_queue(worker);
    if (queue == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const double cutoff = mip_incumbent_obj(search);
    for (int32_t i = 0; i < list->count; i++) {
        MipNode *node = list->nodes[i];
        MipNodeRecord *record = node->record;
        record->unlisted_children = 0;
        const int rc = cutoff > record->lower_bound
                           ? requeue_node(env, node, queue)
                           : mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED);
        if (rc != 0) {
            // The node that failed and the ones after it stay listed.
            keep_from(list, i);
            return rc;
        }
    }
    list->count = 0;
    return 0;
}

int worker_flush_finished_nodes(MipWorker *worker) {
    MipNodeList *list = &worker->nodes.finished_nodes;
    MipSearch *search = worker->thread.search;
    for (int32_t i = 0; i < list->count; i++) {
        MipNode *node = list->nodes[i];
        list->nodes[i] = nullptr;
        // The full retirement: the node's callbacks, deferred buffer,
        // counts and log line, as the single worker retires its nodes.
        const int rc = mip_node_retire(search, worker, &node, 1);
        if (rc != 0) {
            // A node whose retirement failed is still the list's: it stays
            // listed with the ones after it, to be retired or freed later.
            list->nodes[i] = node;
            keep_from(list, node != nullptr ? i : i + 1);
            return rc;
        }
    }
    list->count = 0;
    return 0;
}

int worker_requeue_all_nodes(MipWorker *worker) {
    MipWorkerNodes &nodes = worker->nodes;
    MipNodeList *sources[2] = {&nodes.node_heap, &nodes.dive_list};
    for (MipNodeList *source : sources) {
        while (source->count > 0) {
            KSM_TRY(worker_defer_open_node(worker, source->nodes[source->count - 1]));
            source->count--;
        }
    }
    nodes.best_bound = 1e100;
    nodes.held_bound = 1e100;
    return worker_flush_open_nodes(worker);
}
