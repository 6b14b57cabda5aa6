// Making, numbering, releasing and settling search nodes.
#include "mip/branching/mip_node.h"

int mip_node_create(MipNode *, MipSearch *, MipNode **out) {
    *out = nullptr;
    return 0;
}

int mip_node_set_lifecycle(Env *, MipNode *, NodeQueue *, int32_t) { return 0; }

void mip_node_release(Env *, MipNode *, int32_t) {}

uint64_t mip_node_memory_size(const MipNode *) { return 0; }

void mip_node_queue_ops(MipSearch *, NodeQueueNodeOps *) {}

void mip_node_set_state(MipNode *node, int32_t state) {
    if (node != nullptr && node->record != nullptr) node->record->state = state;
}

int mip_node_finish(MipNode **, MipSearch *, MipWorker *) { return 0; }

MipNode *mip_node_ancestor(MipNode *, int32_t) { return nullptr; }

int mip_node_needs_branching(const MipNode *) { return 0; }

double mip_node_estimate(MipNode *node) { return node->record->estimate; }

const double *heur_view_lb(const MipNode *) { return nullptr; }
const double *heur_view_ub(const MipNode *) { return nullptr; }

void mip_node_parent_bounds(const MipNode *, const double **lower, const double **upper) {
    *lower = nullptr;
    *upper = nullptr;
}

void mip_node_tighten_from_domain(MipNode *, int32_t *count) {
    if (count != nullptr) *count = 0;
}
