// The node queue as the search reaches it: pruning at a new cutoff, a
// random open node, the count of open nodes below a value and the
// memory diagnostic of the main heap.
#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "remote/remote_distributed.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"

namespace {

// Answers questions about the open nodes and prunes them, working on the queue of the root search,
// whichever search of the tree the caller holds. Counting adds the workers' dive lists to the main
// heap, while the random pick and the size report start from the main heap alone. Apart from
// pruning, these calls leave the queue as it is, though the random pick advances the seed in the
// model's run data. A node without a record gets the bound -1e100, so it counts as below any
// ordinary value.
double node_bound(const MipNode *node) {
    return node->record != nullptr ? node->record->lower_bound : -1e100;
}

// The search whose queue answers for the model: the one kept on the model,
// else the one kept on its presolved model.
MipSearch *search_of(Model *model) {
    if (model->mip_search != nullptr) return model->mip_search;
    Model *pre = model->presolve_link.presolved;
    return pre != nullptr ? pre->mip_search : nullptr;
}

}  // namespace

// The result is 0 with or without a queue, so it does not tell the caller whether anything was
// pruned.
int prune_open_nodes(MipSearch *search, double cutoff) {
    if (search == nullptr) return 0;
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    if (queue != nullptr) node_queue_prune(queue, cutoff);
    return 0;
}

MipNode *node_queue_random_node(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = root->parts.node_queue;
    Model *model = search->header.model;
    // The heap count is the divisor of the draw below, so an empty heap has to leave here.
    if (queue == nullptr || queue->main_heap.count <= 0 || model == nullptr) return nullptr;
    uint64_t state = static_cast<uint64_t>(model->run.seed);
    const int32_t slot = random_int(&state) % queue->main_heap.count;
    // Storing the advanced state makes the next call continue the sequence instead of repeating
    // this draw. The node returned stays in the heap.
    model->run.seed = static_cast<int64_t>(state);
    return queue->main_heap.nodes[slot];
}

int node_queue_count_below(Model *model, double x, double *count) {
    *count = 0.0;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (model->remote_id > 0) return remote_worker_count_nodes_below(model, x, count);
    MipSearch *search = search_of(model);
    if (search == nullptr) return ERR_DATA_NOT_AVAILABLE;
    MipSearch *root = mip_root_search(search);
    uint64_t below = 0;
    MipSearchHeader &header = root->header;
    for (int32_t w = 0; w < header.worker_slots && w < header.workers.count(); w++) {
        const MipNodeList &dive = header.workers[w].nodes.dive_list;
        // Dive lists are not in heap order, so one entry says nothing about the next and each has
        // to be tested.
        for (int32_t i = 0; i < dive.count; i++)
            if (dive.nodes[i] != nullptr && node_bound(dive.nodes[i]) < x) below++;
    }
    const NodeQueue *queue = root->parts.node_queue;
    if (queue != nullptr && queue->main_heap.count > 0) {
        // Pre-order from slot 0; the subtree of a slot is entered only when
        // the slot itself is below x.
        const int32_t n = queue->main_heap.count;
        EnvArray<int32_t> stack;
        // A slot is pushed at most once, by its one parent, so n entries suffice and the pushes
        // need no range check. If the reserve fails, *count stays 0.
        KSM_TRY(stack.reserve(header.env != nullptr ? header.env : model->env, n));
        int32_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const int32_t slot = stack[--top];
            // Skipping a slot skips its whole subtree, which is right as long as no child has a
            // smaller bound than its parent.
            if (!(node_bound(queue->main_heap.nodes[slot]) < x)) continue;
            below++;
            const int32_t left = 2 * slot + 1;
            // The right child goes on first so that the left one is popped first. With n = 4, slot
            // 1 has left child 3, and 4 fails the test, so one child is pushed.
            if (left + 1 < n) stack[top++] = left + 1;
            if (left < n) stack[top++] = left;
        }
    }
    *count = static_cast<double>(below);
    return 0;
}

int node_queue_print_heap_sizes(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = root->parts.node_queue;
    Env *env = root->header.env;
    double sums[5] = {};
    if (queue != nullptr && queue->main_heap.count > 0) {
        // Every heap node and its ancestors, each counted once.
        int64_t total = 0;
        // This pass counts shared ancestors once per path: two heap nodes under one parentless
        // parent give 4 entries for 3 nodes. The second pass walks the same paths, so the total is
        // exactly the room it needs.
        for (int32_t i = 0; i < queue->main_heap.count; i++)
            for (const MipNode *p = queue->main_heap.nodes[i]; p != nullptr; p = p->parent) total++;
        EnvArray<const MipNode *> seen;
        KSM_TRY(seen.reserve(env, total));
        int64_t k = 0;
        for (int32_t i = 0; i < queue->main_heap.count; i++)
            for (const MipNode *p = queue->main_heap.nodes[i]; p != nullptr; p = p->parent)
                seen[k++] = p;
        const MipNode **first = seen.data();
        // Sorting by number puts the repeats of a node side by side, so comparing with the
        // previous entry is enough to skip them.
        std::sort(first, first + k, [](const MipNode *a, const MipNode *b) {
            return a->number < b->number;
        });
        for (int64_t i = 0; i < k; i++) {
            if (i > 0 && seen[i]->number == seen[i - 1]->number) continue;
            const MipNode *node = seen[i];
            // A node without a record is booked under level 1, and one whose level lies outside 1
            // to 5 is left out of the sums.
            const int32_t level = node->record != nullptr ? node->record->lifecycle : 1;
            if (level >= 1 && level <= 5)
                sums[level - 1] += static_cast<double>(mip_node_memory_size(node));
        }
    }
    log_printf(env, "Heap sizes: %.2f %.2f %.2f %.2f %.2f  %s\n", sums[0] / 1e6, sums[1] / 1e6,
               sums[2] / 1e6, sums[3] / 1e6, sums[4] / 1e6, "MB");
    return 0;
}
