// Reduced-cost fixing at the root node.  The root's bounds are those of
// the whole tree, so what the fixing of a fractional node derives from the
// root LP against the incumbent (the LP reduced costs, the implications of
// non-binary columns, the singleton rows and the improved reduced costs of
// the single-row dual ratio tests) holds in every node: besides the root
// node and its relaxation, the search domain takes each new bound as a
// change valid in the whole tree.  The conditional objective bounds and
// objective rates that the root records and the dual penalties keep are
// applied against the incumbent with them.
#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/lp_tightening.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_timers.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The fixing needs an incumbent the root LP lies below, reduced costs at
// the node and its own bound arrays.
bool fixing_applies(MipSearch *search, const MipNode *node) {
    if (node == nullptr || node->record == nullptr) return false;
    const MipNodeRecord *rec = node->record;
    if (rec->lp_data == nullptr || rec->lp_data->reduced_costs == nullptr ||
        rec->lp_data->x == nullptr || rec->lower == nullptr || rec->upper == nullptr)
        return false;
    if (rec->state != NODE_FRACTIONAL && rec->state != NODE_INTEGRAL) return false;
    if (search->header.env->pv.KEST_PAR_RCFIX == 0) return false;
    const double incumbent = mip_incumbent_obj(search);
    return incumbent < 1e100 && incumbent - 1e-10 > rec->lp_objective;
}

// The fixing of the node, timed as reduced-cost fixing; the columns whose
// node bounds it tightened go to the search domain as changes valid in the
// whole tree, propagated by one flush.
int fix_root(MipSearch *search, MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    Env *env = search->header.env;
    MipNodeRecord *rec = node->record;
    const int32_t n = search->header.model->data->num_vars;
    if (n <= 0) return 0;
    EnvArray<double> before;
    KSM_TRY(before.reserve(env, 2 * static_cast<int64_t>(n)));
    std::memcpy(before.data(), rec->lower, sizeof(double) * n);
    std::memcpy(before.data() + n, rec->upper, sizeof(double) * n);
    work_counter_charge(work, 2.0 * n);

    int cutoff = 0;
    int32_t changes = 0;
    Timer *t = mip_timer_at(search, MIP_TIMER_RC_FIXING);
    const bool own_timer = t != nullptr && !t->running;
    if (own_timer) timer_start(t, work);
    const int rc = node_reduced_cost_fixing(node, nullptr, relaxation, &cutoff, &changes, work);
    if (own_timer) timer_stop(t, work);
    KSM_TRY(rc);
    if (changes > 0) {
        int32_t moved = 0;
        for (int32_t j = 0; j < n; j++) {
            if (rec->lower[j] > before[j]) {
                KSM_TRY(change_node_bound(search, j, '>', rec->lower[j], work));
                moved++;
            }
            if (rec->upper[j] < before[n + j]) {
                KSM_TRY(change_node_bound(search, j, '<', rec->upper[j], work));
                moved++;
            }
        }
        work_counter_charge(work, 4.0 * n);
        if (moved > 0) KSM_TRY(flush_node_bound_changes(search, work));
    }
    return apply_objective_bound_fixings(search, work);
}

}  // namespace

int mip_reduced_cost_fixing(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work) {
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    // Fixing against the incumbent drops solutions as good as it: a dual
    // reduction, off when the search allows none (lazy rows among them).
    if (search->settings.strategy.dual_reductions == 0) return 0;
    MipNode *node = search->root.root_node;
    if (!fixing_applies(search, node)) return 0;
    return fix_root(search, node, relaxation, work);
}

int node_reduced_cost_fixing_restart(MipNode *node, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr || node != search->root.root_node || !fixing_applies(search, node))
        return 0;
    return fix_root(search, node, nullptr, work);
}
