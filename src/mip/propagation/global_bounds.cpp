// Global bound changes on the search domain: a change tightens the domain
// and the global bounds at once and is propagated over the rows, and a
// flush propagates the changes queued by change_node_bound.
#include "mip/propagation/global_bounds.h"

#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"

namespace {

ImplicationStore *search_store(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->store : nullptr;
}

}  // namespace

int apply_global_bound_change(MipSearch *search, int32_t column, char sense, double value,
                              WorkCounter *work) {
    KSM_TRY(change_node_bound(search, column, sense, value, work));
    return flush_node_bound_changes(search, work);
}

int flush_node_bound_changes(MipSearch *search, WorkCounter *work) {
    ImplicationStore *store = search_store(search);
    if (store == nullptr) return 0;
    // An infeasible domain is reported through domain_is_infeasible, not
    // as an error.
    (void)flush_node_bound_changes(store, work);
    return 0;
}
