// The node queue: its two node heaps, pruning at a cutoff and the search's
// best bound.
#include "mip/branching/node_queue.h"

#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/node_file.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Has to stay above 0: the main heap grows by doubling, and doubling 0 would never make room. The
// held heap may start at 1 because its growth adds 100 each time.
constexpr int64_t MAIN_HEAP_FIRST_CAPACITY = 50;
constexpr int64_t HELD_HEAP_FIRST_CAPACITY = 1;
// Bounds at or below this mark a cutoff that leaves no held node alive.
constexpr double HELD_CUTOFF_FLOOR = -5e99;

// The key alone decides a node's place in a heap; pruning and the published bounds read
// lower_bound instead. Both helpers follow node->record without a test, so a filed node must keep
// its record.
inline double node_key(const MipNode *node) { return node->record->heap_key; }
inline double node_bound(const MipNode *node) { return node->record->lower_bound; }

uint64_t node_memory(const NodeQueue *queue, const MipNode *node) {
    if (queue->ops.memory_size == nullptr) return 0;
    return queue->ops.memory_size(queue->ops.context, node);
}

// The entry at slot i moves up past every parent of larger key; a parent
// of equal key stays above it.
}  // namespace

// Carries the moving node in a local and shifts parents down into the gap, storing it once at the
// end. With keys 2, 5, 3 and a new 1 in slot 3, the 5 drops to slot 3, the 2 to slot 1, and the 1
// lands in slot 0.
void node_heap_sift_up(MipNode **slots, int32_t i) {
    MipNode *moving = slots[i];
    const double key = node_key(moving);
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        // The negated test stops on equal keys, and also on a NaN key, which compares false with
        // everything.
        if (!(key < node_key(slots[parent]))) break;
        slots[i] = slots[parent];
        i = parent;
    }
    slots[i] = moving;
}

// The entry at slot i moves down below every smaller child; between two
// children of equal key the right one moves up.
void node_heap_sift_down(MipNode **slots, int32_t count, int32_t i) {
    MipNode *moving = slots[i];
    const double key = node_key(moving);
    for (;;) {
        const int32_t left = 2 * i + 1;
        const int32_t right = left + 1;
        if (right < count) {
            // The <= sends ties to the right child; changing it to < would change the order in
            // which equal keys are handed out.
            const int32_t child = node_key(slots[right]) <= node_key(slots[left]) ? right : left;
            if (!(key > node_key(slots[child]))) break;
            slots[i] = slots[child];
            i = child;
        } else {
            // With no right child, a left child is the last slot in use and so has no children
            // itself. One comparison settles it and the loop can end.
            if (left < count && key > node_key(slots[left])) {
                slots[i] = slots[left];
                i = left;
            }
            break;
        }
    }
    slots[i] = moving;
}

namespace {

void heap_heapify(NodeQueueHeap *heap) {
    MipNode **slots = heap->nodes.data();
    // Going from the last slot to the first means both subtrees of slot i are already heaps when
    // it is sifted down. Leaves pass through unchanged.
    for (int32_t i = heap->count - 1; i >= 0; i--) node_heap_sift_down(slots, heap->count, i);
}

// Gives the bound of the entry with the smallest key: if key 1 with bound 8 sits above key 2 with
// bound 5, the result is 8.
double heap_top_bound_of(const NodeQueueHeap *heap) {
    return heap->count > 0 ? node_bound(heap->nodes[0]) : 1e100;
}

// Room for one more node: the capacity that grow_to gives from the current
// one.  The heap is unchanged on failure.
int heap_reserve_one(Env *env, NodeQueueHeap *heap, bool held) {
    const int64_t capacity = heap->nodes.capacity();
    if (heap->count < capacity) return 0;
    if (heap->count == INT32_MAX) return ERR_OUT_OF_MEMORY;
    // A held heap goes from 1 slot to 1 + 100 = 101, then to 121 + 100 = 221; the main heap goes
    // from 50 to 100 to 200.
    int64_t grown = held ? static_cast<int64_t>(static_cast<double>(capacity) * 1.2) + 100
                         : 2 * capacity;
    // Slots are counted in int32_t, so capacity is capped there; a heap already holding that many
    // nodes was refused above.
    if (grown > INT32_MAX) grown = INT32_MAX;
    return heap->nodes.resize(env, grown);
}

// Keeps, in slot order, the nodes for which keep says so and hands every
// other to the release routine, then restores the heap.
template <typename Keep>
void heap_filter(NodeQueue *queue, NodeQueueHeap *heap, Keep keep) {
    // Compacts in place: kept never runs ahead of i, so no unread slot is overwritten.
    MipNode **slots = heap->nodes.data();
    int32_t kept = 0;
    for (int32_t i = 0; i < heap->count; i++) {
        MipNode *node = slots[i];
        if (keep(node)) {
            slots[kept++] = node;
        } else {
            // The node is measured before it is released, since it may no longer exist afterwards.
            queue->open_memory -= static_cast<double>(node_memory(queue, node));
            queue->ops.release(queue->ops.context, node);
        }
    }
    heap->count = kept;
    heap_heapify(heap);
}

void heap_release_all(NodeQueue *queue, NodeQueueHeap *heap) {
    MipNode **slots = heap->nodes.data();
    for (int32_t i = heap->count - 1; i >= 0; i--) {
        queue->open_memory -= static_cast<double>(node_memory(queue, slots[i]));
        queue->ops.release(queue->ops.context, slots[i]);
    }
    heap->count = 0;
}

// Returns a when b is NaN, because the comparison is then false.
inline double min2(double a, double b) { return b < a ? b : a; }

}  // namespace

double node_queue_trivial_bound(int32_t n, const double *obj, const double *lb, const double *ub,
                                double obj_constant, int64_t q_count, const int32_t *q_row,
                                const int32_t *q_col, const double *q_val, double inf_bound) {
    double bound = obj_constant;
    for (int32_t j = 0; j < n; j++) {
        const double c = obj[j];
        if (c > 0.0) {
            // Only the bound that minimises the term is tested, so a column with positive cost may
            // have an infinite upper bound. Columns with zero cost are not tested here at all.
            if (lb[j] <= -inf_bound) return -1e100;
            bound += c * lb[j];
        } else if (c < 0.0) {
            if (ub[j] >= inf_bound) return -1e100;
            bound += c * ub[j];
        }
    }
    for (int64_t k = 0; k < q_count; k++) {
        const int32_t i = q_row[k];
        const int32_t j = q_col[k];
        if (lb[i] <= -inf_bound || lb[j] <= -inf_bound || ub[i] >= inf_bound ||
            ub[j] >= inf_bound)
            return -1e100;
        const double q = q_val[k];
        // A product of two boxed variables takes its minimum at a corner of the box. For q = 2, i
        // in [-1, 3] and j in [0, 2], the corners give 0, -4, 0 and 12, so the term adds 0.5 * -4
        // = -2.
        double smallest = q * lb[i] * lb[j];
        smallest = min2(smallest, q * lb[i] * ub[j]);
        smallest = min2(smallest, q * ub[i] * lb[j]);
        smallest = min2(smallest, q * ub[i] * ub[j]);
        bound += 0.5 * smallest;
    }
    return bound;
}

int node_queue_create(Env *env, double trivial_bound, uint32_t num_scenarios,
                      const NodeQueueNodeOps *ops, NodeQueue **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (ops == nullptr || ops->release == nullptr) return ERR_NULL_ARGUMENT;
    NodeQueue *queue = env_new<NodeQueue>(env);
    if (queue == nullptr) return ERR_OUT_OF_MEMORY;
    queue->env = env;
    // The table is copied, so the caller's struct may go away, but what its context points to must
    // last as long as the queue uses it.
    queue->ops = *ops;
    queue->best_bound = trivial_bound;
    queue->num_scenarios = num_scenarios;
    int rc = 0;
    KSM_TRY_GOTO(queue->main_heap.nodes.resize(env, MAIN_HEAP_FIRST_CAPACITY));
    KSM_TRY_GOTO(queue->held_heap.nodes.resize(env, HELD_HEAP_FIRST_CAPACITY));
    if (num_scenarios > 0) {
        KSM_TRY_GOTO(queue->scenario_bounds.resize(env, num_scenarios));
        for (uint32_t s = 0; s < num_scenarios; s++) queue->scenario_bounds[s] = trivial_bound;
    }
    node_file_store_open(queue, env);
    *out = queue;
    return 0;
// Failures after the allocation end here; *out is still null, as it is set only on success.
cleanup:
    env_delete(env, queue);
    return rc;
}

void node_queue_free(NodeQueue **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    NodeQueue *queue = *handle;
    // Both heaps are emptied while the queue still exists, because releasing a node needs its ops.
    heap_release_all(queue, &queue->main_heap);
    heap_release_all(queue, &queue->held_heap);
    node_file_store_close(queue);
    // Read out first, since the pointer lives inside the queue about to be deleted.
    Env *env = queue->env;
    env_delete(env, queue);
    *handle = nullptr;
}

int node_queue_push(NodeQueue *queue, MipNode *node) {
    const bool held = node->record->state == NODE_HELD;
    NodeQueueHeap *heap = held ? &queue->held_heap : &queue->main_heap;
    // The one step that can fail comes before any change, which leaves the queue untouched on
    // error.
    KSM_TRY(heap_reserve_one(queue->env, heap, held));
    heap->nodes[heap->count] = node;
    heap->count++;
    node_heap_sift_up(heap->nodes.data(), heap->count - 1);
    queue->open_memory += static_cast<double>(node_memory(queue, node));
    if (held)
        queue->held_bound = heap_top_bound_of(heap);
    else
        queue->heap_top_bound = heap_top_bound_of(heap);
    return 0;
}

int node_queue_take(NodeQueue *queue, MipWorkerNodes *worker_nodes, int take, MipNode **out) {
    *out = nullptr;
    // Runs before take is looked at, so even a mere look can bring a batch in. An empty heap has
    // top bound 1e100, so any batch with a smaller bound is loaded before the empty test below.
    if (queue->heap_top_bound > queue->batch_top_bound) KSM_TRY(node_file_load_top_batch(queue));
    NodeQueueHeap *heap = &queue->main_heap;
    if (heap->count == 0) {
        queue->heap_top_bound = 1e100;
        return 0;
    }
    MipNode **slots = heap->nodes.data();
    MipNode *node = slots[0];
    if (!take) {
        queue->heap_top_bound = node_bound(node);
        *out = node;
        return 0;
    }
    // The last entry fills the hole at slot 0 and sinks to its place; when the removed node was
    // the only one, there is nothing to move.
    heap->count--;
    if (heap->count > 0) {
        slots[0] = slots[heap->count];
        node_heap_sift_down(slots, heap->count, 0);
    }
    queue->open_memory -= static_cast<double>(node_memory(queue, node));
    node->record->dive_start_depth = node->record->depth;
    node->record->cut_flag = 1;  // a node handed out starts with the cut loop on
    // The bound passes to the worker as the node leaves the heap, so the global bound still
    // accounts for it. With null worker_nodes the caller has to keep track of it.
    if (worker_nodes != nullptr && node_bound(node) < worker_nodes->best_bound)
        worker_nodes->best_bound = node_bound(node);
    queue->heap_top_bound = heap_top_bound_of(heap);
    *out = node;
    return 0;
}

void node_queue_prune(NodeQueue *queue, double cutoff) {
    heap_filter(queue, &queue->main_heap,
                [cutoff](const MipNode *node) { return node_bound(node) < cutoff; });
    queue->heap_top_bound = heap_top_bound_of(&queue->main_heap);
    // With a cutoff of -5e99, a held node of bound -1e100 would pass the plain comparison; this
    // flag drops it, while a main-heap node of that bound stays.
    const bool keep_held = cutoff > HELD_CUTOFF_FLOOR;
    heap_filter(queue, &queue->held_heap, [cutoff, keep_held](const MipNode *node) {
        return keep_held && node_bound(node) < cutoff;
    });
    queue->held_bound = heap_top_bound_of(&queue->held_heap);
    node_file_prune_batches(queue, cutoff);
}

void node_queue_heapify(NodeQueue *queue) { heap_heapify(&queue->main_heap); }

// Unlike best_bound, the result has no memory of earlier values and can come out lower than a
// previous call's.
double node_queue_global_bound(const NodeQueue *queue, const MipWorker *workers,
                               int32_t worker_count) {
    double bound = min2(queue->heap_top_bound, queue->batch_top_bound);
    bound = min2(bound, queue->held_bound);
    for (int32_t w = 0; w < worker_count; w++) {
        bound = min2(bound, workers[w].nodes.best_bound);
        bound = min2(bound, workers[w].nodes.held_bound);
    }
    return bound;
}

void worker_refresh_bounds(MipWorkerNodes *worker_nodes) {
    double best = 1e100;
    double held = 1e100;
    MipNodeList *sorted_lists[2] = {&worker_nodes->open_nodes, &worker_nodes->finished_nodes};
    for (MipNodeList *list : sorted_lists) {
        MipNode **slots = list->nodes.data();
        for (int32_t i = 0; i < list->count; i++) {
            const MipNode *node = slots[i];
            // Entries without a record are skipped as well, as they have no bound to read.
            if (node == nullptr || node->record == nullptr) continue;
            if (node->record->state == NODE_HELD)
                held = min2(held, node_bound(node));
            else
                best = min2(best, node_bound(node));
        }
    }
    // State is not examined in these two lists: whatever they hold counts towards best_bound.
    MipNodeList *open_lists[2] = {&worker_nodes->node_heap, &worker_nodes->dive_list};
    for (MipNodeList *list : open_lists) {
        MipNode **slots = list->nodes.data();
        for (int32_t i = 0; i < list->count; i++) {
            const MipNode *node = slots[i];
            if (node == nullptr || node->record == nullptr) continue;
            best = min2(best, node_bound(node));
        }
    }
    worker_nodes->best_bound = best;
    worker_nodes->held_bound = held;
}

void node_queue_update_bound(NodeQueue *queue, MipWorkerNodes *refresh, const MipWorker *workers,
                             int32_t worker_count, int32_t search_status) {
    // An unbounded search keeps the bound it was settled with.
    if (search_status == KSM_UNBOUNDED) return;
    // Has to precede the loop below, which may read these same bounds through workers.
    if (refresh != nullptr) worker_refresh_bounds(refresh);
    double open = min2(queue->heap_top_bound, queue->batch_top_bound);
    double held = queue->held_bound;
    for (int32_t w = 0; w < worker_count; w++) {
        open = min2(open, workers[w].nodes.best_bound);
        held = min2(held, workers[w].nodes.held_bound);
    }
    queue->open_bound = open;
    // Overwrites the heap's own value with one that includes the workers; the next held push or
    // prune sets it from the held heap's top again.
    queue->held_bound = held;
    const double reached = min2(open, held);
    // With best_bound 10, open 12 and held 11 it rises to 11; if open later falls to 9, it stays
    // at 11. With no nodes left anywhere, reached is 1e100 and best_bound follows.
    if (reached > queue->best_bound) queue->best_bound = reached;
}
