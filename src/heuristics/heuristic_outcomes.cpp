// Outcome recording of the large-neighbourhood strategies and the folding
// of the recorded outcomes into the search's RINS fixing fraction,
// improvement factor and RINS work budgets.
#include "heuristics/heuristic_outcomes.h"

#include <cmath>

#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"

namespace {

// Natural logarithms of the per-result factors of the improvement method.
constexpr double LOG_0_95 = -0.05129329438755058;
constexpr double LOG_0_98 = -0.020202707317519466;
constexpr double LOG_1_02 = 0.01980262729617973;
constexpr double LOG_1_2 = 0.1823215567939546;

// Nodes the root search must have explored past the node of its best
// solution before the first RINS budget is set without RINS asked for.
constexpr double RINS_BUDGET_NODE_GAP = 12357.0;

bool settled_status(int32_t status) {
    return status == KSM_OPTIMAL || status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD ||
           status == KSM_CUTOFF;
}

// The logarithm of the factor by which one improvement result moves the
// improvement factor.
double improvement_log_factor(int32_t status, double nodes, double objective) {
    const bool found = objective < 1e100;
    const bool quick = nodes <= 1.0;
    const bool limit = status == KSM_TIME_LIMIT || status == KSM_WORK_LIMIT;
    if (found) {
        if (quick) return LOG_0_95;
        if (status == KSM_OPTIMAL || status == KSM_CUTOFF) return 0.0;
        if (status == KSM_NODE_LIMIT) return LOG_0_98;
        if (limit) return LOG_1_02;
        return 0.0;
    }
    if (status == KSM_NODE_LIMIT) return LOG_0_95;
    if (limit) return LOG_1_2;
    if (quick && status >= 0 && status <= KSM_CUTOFF)
        return status == KSM_UNBOUNDED ? LOG_1_02 : LOG_0_95;
    return LOG_1_02;
}

}  // namespace

void record_rins_outcome(int32_t *rins_adjust, int32_t status, double nodes, double objective) {
    if (rins_adjust == nullptr || status == KSM_LOADED || objective < 1e100) return;
    if (status == KSM_NODE_LIMIT) {
        *rins_adjust = *rins_adjust < 0 ? *rins_adjust + 1 : 1;
    } else if (settled_status(status) && nodes <= 1.0) {
        *rins_adjust = *rins_adjust > 0 ? *rins_adjust - 1 : -1;
    }
}

void record_improvement_outcome(int32_t *improve_runs, double *improve_log_sum, int32_t status,
                                double nodes, double objective) {
    if (improve_runs == nullptr || improve_log_sum == nullptr || status == KSM_LOADED) return;
    *improve_runs += 1;
    *improve_log_sum += improvement_log_factor(status, nodes, objective);
}

void adapt_heuristic_frequency(MipSearch *search, int32_t rins_adjust, int32_t improve_runs,
                               double improve_log_sum) {
    if (search == nullptr) return;
    MipHeuristicState &h = search->heuristics;
    double &fraction = h.heuristic_frequency[0];
    double &factor = h.heuristic_frequency[1];
    if (rins_adjust != 0) {
        const double x = fraction + 0.01 * rins_adjust;
        fraction = rins_adjust > 0 ? std::fmin(0.99, x) : std::fmax(0.1, x);
    }
    if (improve_runs > 0) {
        const double y = factor * std::exp(improve_log_sum / improve_runs);
        // A value that is not a number takes the upper end, as a large one.
        factor = y < 0.99 ? std::fmax(y, 0.01) : 0.99;
    }
    const Model *model = search->header.model;
    if (model != nullptr && model_has_q_or_nl_constraints(model)) {
        fraction = std::fmax(fraction, 0.8);
        factor = std::fmax(factor, 0.8);
    }

    const Env *env = search->header.env;
    if (env == nullptr) return;
    const double level = search->settings.heuristic.heuristics;
    const double total = search->timing.timer_total;
    if (env->pv.MIPFocus == 4) {
        h.rins_budgets[0] = 0.8 * level * total;
        h.rins_budgets[1] = 0.1 * level * total;
        return;
    }
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const double best_node = mip_best_solution_node_safe(root);
    if (mip_explored_nodes(root) - RINS_BUDGET_NODE_GAP > best_node || env->pv.RINS > 0)
        h.rins_budgets[0] = 0.1 * level * total;
}
