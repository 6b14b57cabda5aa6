// The method of a relaxation solve, and the adaptive choice between the
// dual and the primal simplex at nodes.
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/method_values.h"

// Picks the node methods as soon as a basis exists to start from, in the node's record or in the
// LP, and the root methods otherwise. The return value repeats *uses_node_methods; it is not an
// error code.
int mip_relaxation_method(MipNode *node, NodeRelaxation *relaxation, int32_t *method,
                          int32_t *concurrent_method, int32_t *uses_node_methods,
                          int *adaptive) {
    const MipNodeRecord *record = node->record;
    const MipSearch *search = relaxation->search;
    const Model *lp = relaxation->lp_model;
    const bool node_basis = record != nullptr && !record->basis.empty();
    const bool lp_basis =
        lp != nullptr && (lp->simplex != nullptr ||
                          (lp->basis != nullptr && lp->basis->status != nullptr && lp->basis->size > 0));
    if (node_basis || lp_basis) {
        *method = relaxation->node_method;
        *concurrent_method = relaxation->node_concurrent_method;
        // A concurrent kind runs at the root node only; PDHG, not one of
        // them, stays the node method.
        const bool concurrent_kind = *method >= METHOD_CONCURRENT &&
                                     *method <= METHOD_DET_CONCURRENT_SIMPLEX;
        // Only *method falls back to the dual here; *concurrent_method keeps the node setting.
        if (concurrent_kind && node != search->root.root_node) *method = METHOD_DUAL;
        *uses_node_methods = 1;
    } else {
        *method = relaxation->root_method;
        *concurrent_method = relaxation->root_concurrent_method;
        *uses_node_methods = 0;
        // The flag is only ever cleared here, so the caller must set it beforehand.
        if (adaptive != nullptr) *adaptive = 0;
    }
    return *uses_node_methods;
}

// Slots 0 and 1 are both the dual simplex and differ in pricing; slot 2 is the primal.
void mip_adaptive_slot_method(int32_t slot, int32_t *method, int32_t *pricing) {
    *method = slot == 2 ? 0 : 1;
    *pricing = slot == 1 ? 2 : -1;
}

void mip_adaptive_choice(const double *statistics, int32_t current_slot, int32_t node_method,
                         int primal_near_root, int32_t *slot, int32_t *plain_slot,
                         double *budget) {
    const double *count = statistics + MIP_STAT_ADAPTIVE_COUNT;
    const double *iterations = statistics + MIP_STAT_ADAPTIVE_ITERATIONS;
    const double *work = statistics + MIP_STAT_ADAPTIVE_WORK;
    *slot = current_slot;
    *plain_slot = -1;
    *budget = 1e100;
    // Until slot 0 has 10 solves averaging 20 iterations, the current slot stays with no budget
    // limit. This also keeps the divisions by count[0] below away from zero.
    if (count[0] < 10 || iterations[0] / count[0] < 20) return;
    const double per_solve = iterations[0] / count[0];
    bool allowed[3];
    allowed[0] = allowed[1] = node_method == -1 || node_method == 1;
    allowed[2] = (node_method == -1 || node_method == 0) && per_solve >= 100 &&
                 (primal_near_root || per_solve >= 3000);
    double best = 1e100;
    for (int32_t k = 0; k < 3; k++) {
        if (!allowed[k]) continue;
        // The added constant favours slots with few solves, so they get tried: 2e6 work over 100
        // solves in slot 0 costs 1e4, while 3e5 over 10 in slot 1 costs 5e3 and wins despite its
        // higher true average.
        double cost = work[k] / ((k == 0 ? 100.0 : 50.0) + count[k]);
        if (k == 2) cost *= 1.2;
        if (cost < best) {
            best = cost;
            *slot = k;
        }
    }
    double best_plain = 1e100;
    for (int32_t k = 0; k < 2; k++) {
        // The plain average has no such constant, so it needs 10 solves to count.
        if (!allowed[k] || count[k] < 10) continue;
        const double average = work[k] / count[k];
        if (average < best_plain) {
            best_plain = average;
            *plain_slot = k;
        }
    }
    // A primal choice is capped at twice the cheaper dual average plus 1e7: an average of 5e6
    // gives 2e7.
    if (*slot == 2 && *plain_slot != 2) {
        const double dual_average = work[0] / count[0];
        const double reference = *plain_slot >= 0 && best_plain < dual_average ? best_plain
                                                                               : dual_average;
        *budget = 2.0 * reference + 1e7;
    }
}
