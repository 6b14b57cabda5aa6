// Node propagation before the propagators exist: only the quick test that
// node processing makes when propagation is switched off.  The first
// column whose bounds in the search domain cross by more than the
// feasibility tolerance, or a domain proven infeasible, makes the node
// infeasible; nothing is derived.
#include "mip/propagation/node_propagation.h"

#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"
#include "runtime/work.h"

int node_propagate(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                   int32_t *general_mark, int32_t *zero_mark, int32_t *one_mark,
                   WorkCounter *work) {
    (void)worker;
    (void)relaxation;
    if (general_mark != nullptr && *general_mark < 0) *general_mark = node->change_count;
    if (zero_mark != nullptr && *zero_mark < 0) *zero_mark = node->zero_count;
    if (one_mark != nullptr && *one_mark < 0) *one_mark = node->one_count;
    MipSearch *search = node->record != nullptr ? node->record->search : nullptr;
    if (search == nullptr) return 0;
    ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->domain == nullptr) return 0;
    NodeDomain *domain = table->domain;
    const double *lower = domain_lower_bounds(domain);
    const double *upper = domain_upper_bounds(domain);
    const double tol = search->header.env->pv.FeasibilityTol;
    const int32_t n = domain->counts.num_cols;
    int32_t tested = 0;
    // The domain refuses a change that would make bounds cross and marks
    // itself infeasible instead.
    if (domain_is_infeasible(domain)) mip_node_set_state(node, NODE_INFEASIBLE);
    for (int32_t j = 0; j < n && !domain_is_infeasible(domain); j++) {
        tested++;
        if (upper[j] - lower[j] < -tol) {
            mip_node_set_state(node, NODE_INFEASIBLE);
            break;
        }
    }
    work_counter_charge(work, 2.0 * tested);
    return 0;
}
