// The learned-row cuts of the cut loop (class CUT_INF_PROOF).
#include "cuts/inf_proof_cuts.h"

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/deferred_buffer.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Rows between two tests of the search's limits.
constexpr int32_t ROWS_PER_STATUS_CHECK = 100;

int inf_proof_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_learned_row_cuts(round->node, round->search, round->worker, round->point,
                                     round->found, work);
}

}  // namespace

int separate_learned_row_cuts(MipNode *node, MipSearch *search, const MipWorker *worker,
                              const double *point, int32_t *found, WorkCounter *work) {
    if (node == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    if (worker == nullptr || worker->parts.learned_rows.owner != search) return 0;
    const LearnedRowStore *store = worker->parts.learned_rows.store;
    const int32_t count = learned_rows_count(store);
    if (count <= 0) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;
    double units = 0.0;
    int rc = 0;
    for (int32_t r = 0; r < count && rc == 0; r++) {
        if (r % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) break;
        double rhs = 0.0;
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        if (learned_row_get(store, r, &rhs, &len, &ind, &val, nullptr, nullptr) != 0 || len <= 0)
            continue;
        units += 2.0 * len + 1.0;
        if (row_violation_test(len, ind, val, '<', rhs, ub, lb, point, 1e-4, 1e-6) == 0)
            continue;
        rc = add_cut_to_pool(node, len, ind, val, '<', rhs, CUT_INF_PROOF, work);
        if (rc == 0 && found != nullptr) (*found)++;
    }
    work_counter_charge(work, units);
    return rc;
}

int inf_proof_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, inf_proof_round);
}
