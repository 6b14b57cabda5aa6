// The hand-out of open nodes to the workers before a deterministic phase.
#include "mip/branching/node_distribution.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// The workers that take part in the phases: the leading ones whose alive
// word is set (every thread start runs workers 0 .. h-1).
int32_t distributed_workers(const MipSearch *root) {
    const int64_t count = root->header.workers.count();
    int32_t h = 0;
    while (h < count && root->header.workers[h].thread.active != 0) h++;
    return h;
}

// The heap key of a source's top node, 1e100 when it has none.  Source h
// is the queue; a look at it may load a node-file batch.
int source_key(MipSearch *root, int32_t source, int32_t h, double *key) {
    *key = 1e100;
    if (source < h) {
        const MipNodeList &heap = root->header.workers[source].nodes.node_heap;
        if (heap.count > 0) *key = heap.nodes[0]->record->heap_key;
        return 0;
    }
    NodeQueue *queue = root->parts.node_queue;
    if (queue == nullptr) return 0;
    MipNode *top = nullptr;
    KSM_TRY(node_queue_take(queue, nullptr, 0, &top));
    if (top != nullptr) *key = top->record->heap_key;
    return 0;
}

// Removes the top node of a source.
int source_take(MipSearch *root, int32_t source, int32_t h, MipNode **out) {
    *out = nullptr;
    if (source < h) {
        MipNodeList &heap = root->header.workers[source].nodes.node_heap;
        MipNode **slots = heap.nodes.data();
        *out = slots[0];
        heap.count--;
        if (heap.count > 0) {
            slots[0] = slots[heap.count];
            node_heap_sift_down(slots, heap.count, 0);
        }
        slots[heap.count] = nullptr;
        return 0;
    }
    return node_queue_take(root->parts.node_queue, nullptr, 1, out);
}

// Nodes among the first 20 of the dive list whose bound is at most b.
int32_t near_best_in_dive(const MipWorker &worker, double b) {
    const MipNodeList &dive = worker.nodes.dive_list;
    const int32_t n = dive.count < 20 ? dive.count : 20;
    int32_t c = 0;
    for (int32_t i = 0; i < n; i++)
        if (dive.nodes[i] != nullptr && dive.nodes[i]->record->lower_bound <= b) c++;
    return c;
}

// The scratch of one hand-out, released on every way out.
struct Distribution {
    Env *env = nullptr;
    double *keys = nullptr;     // h + 1 source keys, then h worker keys
    int32_t *order = nullptr;   // h + 1 sources, then h workers
    int32_t *counts = nullptr;  // near-best count per worker
    MipNode **taken = nullptr;
    int32_t taken_count = 0;
    int32_t dealt = 0;  // nodes of taken already handed out
};

void distribution_end(Distribution *d, NodeQueue *queue, int failed) {
    if (failed) {
        for (int32_t k = d->dealt; k < d->taken_count; k++)
            if (d->taken[k] != nullptr)
                mip_node_set_lifecycle(d->env, d->taken[k], queue, NODE_LEVEL_DISCARDED);
    }
    env_free(d->env, d->keys);
    env_free(d->env, d->order);
    env_free(d->env, d->counts);
    env_free(d->env, d->taken);
}

// Steps 1 to 3 of the hand-out: the threshold b and the merge of the
// sources by key into d->taken.
int take_best_nodes(MipSearch *root, int32_t h, int32_t m, Distribution *d, double *b) {
    NodeQueue *queue = root->parts.node_queue;
    double f = queue != nullptr ? std::fmin(queue->heap_top_bound, queue->batch_top_bound) : 1e100;
    double g = queue != nullptr ? queue->held_bound : 1e100;
    for (int32_t i = 0; i < h; i++) {
        f = std::fmin(f, root->header.workers[i].nodes.best_bound);
        g = std::fmin(g, root->header.workers[i].nodes.held_bound);
    }
    const double low = std::fmin(f, g);
    *b = low + 1e-10 + 1e-4 * std::fabs(low);

    double *keys = d->keys;
    int32_t *order = d->order;
    for (int32_t s = 0; s <= h; s++) {
        order[s] = s;
        KSM_TRY(source_key(root, s, h, &keys[s]));
    }
    sort_dbl_asc_int(h + 1, keys, order);
    while (d->taken_count < m && keys[0] < 1e100) {
        const int32_t source = order[0];
        MipNode *node = nullptr;
        KSM_TRY(source_take(root, source, h, &node));
        if (node == nullptr) break;
        d->taken[d->taken_count++] = node;
        double key = 0.0;
        KSM_TRY(source_key(root, source, h, &key));
        // Re-insert the source in front of the first entry whose key is
        // not smaller.
        int32_t at = 0;
        while (at < h && keys[at + 1] < key) {
            keys[at] = keys[at + 1];
            order[at] = order[at + 1];
            at++;
        }
        keys[at] = key;
        order[at] = source;
    }
    return 0;
}

// The best nodes taken into d->taken, then every worker's heap returned
// to the queue.
int take_and_return(MipSearch *root, int32_t h, int32_t m, Distribution *d, double *b) {
    KSM_TRY(take_best_nodes(root, h, m, d, b));
    return worker_heaps_return(root);
}

}  // namespace

int node_queue_distribute(MipSearch *search, int32_t *min_best_count) {
    MipSearch *root = mip_root_search(search);
    Env *env = root->header.env;
    const int32_t h = distributed_workers(root);
    *min_best_count = 2000000000;
    if (h == 0) return 0;
    double factor = root->settings.strategy.deal_factor;
    const int32_t m = static_cast<int32_t>(factor * h);
    Distribution d;
    d.env = env;
    d.keys = env_calloc_n<double>(env, 2 * h + 1);
    d.order = env_calloc_n<int32_t>(env, 2 * h + 1);
    d.counts = env_calloc_n<int32_t>(env, h);
    d.taken = env_calloc_n<MipNode *>(env, m > 0 ? m : 1);
    NodeQueue *queue = root->parts.node_queue;
    if (d.keys == nullptr || d.order == nullptr || d.counts == nullptr || d.taken == nullptr) {
        distribution_end(&d, queue, 1);
        return ERR_OUT_OF_MEMORY;
    }
    double b = 0.0;
    int rc = take_and_return(root, h, m, &d, &b);
    if (rc != 0) {
        distribution_end(&d, queue, 1);
        return rc;
    }
    // Fewest nodes first, then fewest near-best nodes, then lower index.
    double *wkeys = d.keys + h + 1;
    int32_t *worder = d.order + h + 1;
    for (int32_t i = 0; i < h; i++) {
        const MipWorker &w = root->header.workers[i];
        d.counts[i] = near_best_in_dive(w, b);
        wkeys[i] = w.nodes.dive_list.count + d.counts[i] / 21.0 + i / (21.0 * h);
        worder[i] = i;
    }
    sort_dbl_asc_int(h, wkeys, worder);
    for (; d.dealt < d.taken_count; d.dealt++) {
        MipNode *node = d.taken[d.dealt];
        const int32_t i = worder[d.dealt % h];
        rc = worker_heap_push(env, &root->header.workers[i], node);
        if (rc != 0) {
            distribution_end(&d, queue, 1);
            return rc;
        }
        if (node->record->lower_bound <= b) d.counts[i]++;
    }
    int32_t smallest = d.counts[0];
    for (int32_t i = 1; i < h; i++)
        if (d.counts[i] < smallest) smallest = d.counts[i];
    *min_best_count = smallest;
    distribution_end(&d, queue, 0);
    return 0;
}

int worker_heaps_return(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    Env *env = root->header.env;
    NodeQueue *queue = root->parts.node_queue;
    const double cutoff = mip_incumbent_obj(root);
    for (int64_t i = 0; i < root->header.workers.count(); i++) {
        MipWorker &w = root->header.workers[i];
        MipNodeList &heap = w.nodes.node_heap;
        while (heap.count > 0) {
            MipNode *node = heap.nodes[heap.count - 1];
            MipNodeRecord *rec = node->record;
            rec->pending_children = 0;
            if (queue != nullptr && rec->lower_bound < cutoff) {
                if (rec->lifecycle > NODE_LEVEL_REQUEUED)
                    KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_REQUEUED));
                KSM_TRY(node_queue_push(queue, node));
            } else {
                KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED));
            }
            heap.nodes[--heap.count] = nullptr;
        }
        root->nodes.nodes_dealt += w.nodes.heap_taken;
        w.nodes.heap_taken = 0;
        worker_refresh_bounds(&w.nodes);
    }
    return 0;
}
