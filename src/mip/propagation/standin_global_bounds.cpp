// Global bound changes on the search domain before bound propagation
// exists: a change tightens the domain at once, and a flush has nothing
// to propagate.
#include "mip/propagation/global_bounds.h"

#include "mip/propagation/search_domain.h"

int apply_global_bound_change(MipSearch *search, int32_t column, char sense, double value,
                              WorkCounter *work) {
    return change_node_bound(search, column, sense, value, work);
}

int flush_node_bound_changes(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}
