// Retirement of a processed node until node processing retires nodes
// itself: only the lifecycle step, which keeps a node with live children
// at level 3 for their paths and discards the others.
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_search.h"

int mip_node_retire(MipSearch *search, MipWorker *worker, MipNode *node, int) {
    if (node == nullptr || node->record == nullptr) return 0;
    node->record->unlisted_children = 0;
    MipNode *handle = node;
    KSM_TRY(mip_node_finish(&handle, search, worker));
    if (handle == nullptr) return 0;
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    NodeQueue *queue = root->parts.node_queue;
    Env *env = search->header.env;
    if (mip_node_live_children(node) > 0) {
        KSM_TRY(mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_BRANCHED));
        if (queue != nullptr) {
            queue->inner_memory += static_cast<double>(mip_node_memory_size(node));
            queue->inner_node_count++;
        }
        return 0;
    }
    return mip_node_set_lifecycle(env, node, queue, NODE_LEVEL_DISCARDED);
}
