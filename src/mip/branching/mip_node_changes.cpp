// Bound changes of search nodes: change lists, the filtered runs, and
// recording changes on a node's handle.
#include "mip/branching/mip_node.h"

void mip_node_apply_branch_bounds(const MipNode *, double *, double *, WorkCounter *) {}

int mip_node_take_bounds(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }

int bound_change_list_add(MipNode *, BoundChangeList **, int32_t, const int32_t *, const double *,
                          const char *, int, WorkCounter *) {
    return 0;
}

int bound_change_list_apply(MipNode *, NodeRelaxation *, BoundChangeList *, WorkCounter *) {
    return 0;
}

void bound_change_list_free(Env *, BoundChangeList **) {}

int mip_node_apply_bound_changes(MipNode *, NodeRelaxation *, int32_t, const int32_t *,
                                 const double *, const char *, int, WorkCounter *) {
    return 0;
}

int mip_node_record_bound_changes(MipNode *, NodeRelaxation *, int32_t, const int32_t *,
                                  const double *, const char *, WorkCounter *) {
    return 0;
}
