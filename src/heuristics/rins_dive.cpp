// The LP neighbourhood dive.
//
// Everything the dive changes is its own: a node without parent whose
// bounds are a private block, a node relaxation on an environment of its
// own, and a domain over the block.  Each round fixes, with propagation,
// the integer columns whose LP value agrees with the reference point,
// solves the LP again, and fixes the column nearest to an integer; once a
// round fixes nothing (or the LP is integral) the box the domain holds
// goes to the sub-MIP.  Points the sub-MIP queues on the private node
// during a deterministic phase are handed to the calling node at the end.
#include "heuristics/rins_dive.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/heuristic_lp_run.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kAgreeTol = 1e-6;
// The node method under which the node LPs run on the first-order method,
// which leaves no basis to dive from.
constexpr int32_t kFirstOrderNodeMethod = 6;
// The smallest share of a deterministic phase's budget the dive keeps.
constexpr double kMinPhaseShare = 1e7;
// Share of the columns a model with nonlinear constraints must fix.
constexpr double kNonlinearFixedShare = 0.8;

// What one call owns; freed by dive_release on every path.
struct RinsDive {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    const char *types = nullptr;
    const double *reference = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    NodeRelaxation *relaxation = nullptr;
    MipNode *priv = nullptr;
    EnvArray<double> block;  // lower bounds (n + m), then upper bounds (n + m)
    NodeDomain *domain = nullptr;
    Timer timer{};
    int32_t total_fixed = 0;
};

void dive_release(RinsDive *d) {
    node_relaxation_free(d->env, &d->relaxation);
    if (d->priv != nullptr) {
        (void)mip_node_set_lifecycle(d->env, d->priv, nullptr, NODE_LEVEL_DISCARDED);
        d->priv = nullptr;
    }
    domain_free(d->env, &d->domain);
}

// The known point the LP point is compared with: the incumbent, else the
// search's near-feasible point; null when there is neither.
const double *reference_point(const MipSearch *search) {
    const double *x = mip_incumbent_x(search);
    if (x != nullptr) return x;
    return search->near_feasible.near_feasible_point.empty()
               ? nullptr
               : search->near_feasible.near_feasible_point.data();
}

// The dive's budget: the work limit, in a deterministic phase away from
// the root capped at the worker's share of the phase left.
double dive_budget(RinsDive *d, double work_limit, WorkCounter *work) {
    double w = work_limit;
    double p = d->env->pv.KEST_PAR_PREEMPTSUBMIP;
    if (p == 0.0) p = 1.0;
    if (p < 1e100 && d->worker != nullptr && mip_in_parallel_phase(d->search) &&
        d->node != d->search->root.root_node) {
        const double left =
            p * d->worker->phase.work_budget - mip_worker_timer_delta(d->worker, work);
        w = std::min(w, std::max(left, kMinPhaseShare));
    }
    return w;
}

// The block: the calling node's column bounds, then the row slacks of the
// search domain (from the rows' senses while the search has none).
void fill_block(RinsDive *d) {
    fill_heuristic_bound_block(d->search, heur_view_lb(d->node), heur_view_ub(d->node),
                               d->block.data(), d->block.data() + d->n + d->m);
}

// The domain's column bounds become the private node's, and its LP is
// solved again.  *state receives the private node's state.
int resolve(RinsDive *d, int32_t *state, WorkCounter *work) {
    const double *lo = domain_lower_bounds(d->domain);
    const double *up = domain_upper_bounds(d->domain);
    double *lower = d->block.data();
    double *upper = d->block.data() + d->n + d->m;
    for (int32_t j = 0; j < d->n; j++) {
        lower[j] = lo[j];
        upper[j] = up[j];
    }
    KSM_TRY(mip_load_node_lp(d->priv, d->relaxation, work));
    const NodeLpSolve node_lp{
        .node_ref = &d->priv, .worker = d->worker, .relaxation = d->relaxation};
    KSM_TRY(mip_solve_relaxation(&node_lp, work));
    *state = d->priv != nullptr ? d->priv->record->state : NODE_POSTPONED;
    return 0;
}

// The outcome of one probe-fixing.
enum ProbeResult { PROBE_HELD = 0, PROBE_INFEASIBLE = 1, PROBE_LIMIT = 2 };

// Fixes column j at the integer nearest to x within the domain's bounds;
// counts the fixing in *fixed when the column ends fixed.
ProbeResult probe_fix_nearest(RinsDive *d, int32_t j, double x, int32_t *fixed,
                              WorkCounter *work) {
    const double *lo = domain_lower_bounds(d->domain);
    const double *up = domain_upper_bounds(d->domain);
    const double value = std::max(lo[j], std::min(up[j], std::floor(x + 0.5)));
    const int r = domain_probe_fix(d->domain, j, value, work);
    if (domain_limit_reached(d->domain)) return PROBE_LIMIT;
    if (lo[j] == up[j]) (*fixed)++;
    return r != 0 ? PROBE_INFEASIBLE : PROBE_HELD;
}

// How the dive ended.
enum DiveEnd { DIVE_DECIDE = 0, DIVE_STOPPED = 1, DIVE_FINISH = 2 };

// The fractional column of the private node's LP point nearest to an
// integer, the first in the node's fractional list on ties; -1 none.
int32_t least_fractional(const NodeLpData *lp) {
    int32_t best = -1;
    double best_key = 2.0;
    const int32_t *cand = lp->candidates.data();
    for (int32_t k = 0; k < lp->fractional_count && cand != nullptr; k++) {
        const int32_t j = cand[k];
        const double f = lp->x[j] - std::floor(lp->x[j]);
        const double key = std::min(f, 1.0 - f);
        if (key < best_key) {
            best_key = key;
            best = j;
        }
    }
    return best;
}

// The rounds of the dive; *end says where the call goes on.
int dive_rounds(RinsDive *d, double *best, DiveEnd *end, WorkCounter *work) {
    for (;;) {
        poll_user_callback(d->env, d->worker);
        *end = DIVE_FINISH;
        if (timer_limit_reached(&d->timer, work) || d->priv == nullptr) return 0;
        const NodeLpData *lp = d->priv->record->lp_data;
        if (lp == nullptr || lp->x == nullptr) return 0;

        int32_t round_fixed = 0;
        bool infeasible = false;
        const double *lo = domain_lower_bounds(d->domain);
        const double *up = domain_upper_bounds(d->domain);
        for (int32_t j = 0; j < d->n && !infeasible; j++) {
            if (d->types[j] == 'C' || lo[j] == up[j]) continue;
            if (!(std::fabs(lp->x[j] - d->reference[j]) < kAgreeTol)) continue;
            const ProbeResult r = probe_fix_nearest(d, j, lp->x[j], &round_fixed, work);
            if (r == PROBE_LIMIT) return 0;
            infeasible = r == PROBE_INFEASIBLE;
        }
        d->total_fixed += round_fixed;
        if (infeasible) {
            *end = DIVE_STOPPED;
            return 0;
        }
        int32_t state = 0;
        KSM_TRY(resolve(d, &state, work));
        if (state == NODE_INTEGRAL) {
            *end = DIVE_DECIDE;
            return 0;
        }
        lp = d->priv != nullptr ? d->priv->record->lp_data : nullptr;
        const int32_t j = state == NODE_FRACTIONAL && lp != nullptr && lp->x != nullptr
                              ? least_fractional(lp)
                              : -1;
        if (j < 0) {
            *end = DIVE_STOPPED;
            return 0;
        }
        int32_t fixed = 0;
        const ProbeResult r = probe_fix_nearest(d, j, lp->x[j], &fixed, work);
        if (r == PROBE_LIMIT) return 0;
        round_fixed += fixed;
        d->total_fixed += fixed;
        if (r == PROBE_INFEASIBLE) {
            *end = DIVE_STOPPED;
            return 0;
        }
        KSM_TRY(resolve(d, &state, work));
        if (state != NODE_INTEGRAL && state != NODE_FRACTIONAL) {
            *end = DIVE_STOPPED;
            return 0;
        }
        if (state == NODE_FRACTIONAL) {
            double repaired = 1e100;
            NodeLpData *now = d->priv->record->lp_data;
            if (now != nullptr && now->x != nullptr)
                KSM_TRY(run_function_constraint_repair(d->priv, d->worker, now->x, &repaired,
                                                       work));
            *best = std::min(*best, repaired);
        }
        if (round_fixed == 0) {
            *end = DIVE_DECIDE;
            return 0;
        }
    }
}

// The set-up, the dive and the sub-MIP; the caller releases what d holds.
int dive_body(RinsDive *d, double work_limit, double *best, WorkCounter *work) {
    KSM_TRY(node_relaxation_create(d->search, 1, &d->relaxation, 1, work));
    const double w = dive_budget(d, work_limit, work);
    timer_init_start(&d->timer, work, 0);
    timer_set_limit(&d->timer, w);
    mip_lp_lower_cutoff(d->relaxation, current_cutoff(d->worker, d->search));
    mip_lp_lower_cutoff(d->relaxation, mip_target_gap_cutoff(d->search));
    heuristic_lp_iteration_limit(d->relaxation->lp_model->env, d->n, d->m);

    KSM_TRY(mip_node_create(nullptr, d->search, &d->priv));
    d->priv->record->main_thread_mark = d->node->record->main_thread_mark;
    KSM_TRY(d->block.reserve(d->env, 2 * (static_cast<int64_t>(d->n) + d->m) + 1));
    fill_block(d);
    d->priv->record->lower = d->block.data();
    d->priv->record->upper = d->block.data() + d->n + d->m;

    NodeDomainOptions options;
    options.work_limit = w;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = 1;
    KSM_TRY(domain_create(d->env, d->search, d->block.data(), d->block.data() + d->n + d->m,
                          &options, &d->domain, work));
    if (d->domain == nullptr) return ERR_OUT_OF_MEMORY;
    if (domain_is_infeasible(d->domain) || domain_limit_reached(d->domain)) return 0;

    KSM_TRY(mip_load_node_lp(d->priv, d->relaxation, work));
    const MipNodeRecord *from = d->node->record;
    if (!from->basis.empty() || !from->packed_basis.empty()) {
        KSM_TRY(mip_node_copy_basis(d->priv, -1, d->node));
        KSM_TRY(mip_node_pack_basis(d->priv));
    }
    const NodeLpSolve node_lp{
        .node_ref = &d->priv, .worker = d->worker, .relaxation = d->relaxation};
    KSM_TRY(mip_solve_relaxation(&node_lp, work));
    if (d->priv == nullptr) return 0;

    DiveEnd end = DIVE_FINISH;
    KSM_TRY(dive_rounds(d, best, &end, work));
    if (end != DIVE_DECIDE || d->priv == nullptr || domain_is_infeasible(d->domain) ||
        d->total_fixed == 0)
        return 0;
    if (model_has_q_or_nl_constraints(d->search->header.model) &&
        static_cast<double>(domain_fixed_count(d->domain)) < kNonlinearFixedShare * d->n)
        return 0;
    double found = 1e100;
    SubmipBox box;
    box.source = SOL_SRC_RINS_DIVE;
    box.node = d->priv;
    box.worker = d->worker;
    box.lower = domain_lower_bounds(d->domain);
    box.upper = domain_upper_bounds(d->domain);
    KSM_TRY(solve_submip(&box, &found, nullptr, nullptr, nullptr, work));
    *best = std::min(*best, found);
    return 0;
}

// The points queued on the private node go to the calling node in list
// order, each queue entry cleared; the list ends empty.
int hand_over_queued(RinsDive *d, double *best, WorkCounter *work) {
    return submit_queued_points(d->env, d->priv, d->node, d->worker, SOL_SRC_RINS_DIVE, best, work);
}

}  // namespace

int run_rins_dive(MipNode *node, MipWorker *worker, double work_limit, double *best_out,
                  WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    RinsDive d;
    d.search = node->record->search;
    d.env = d.search->header.env;
    d.node = node;
    d.worker = worker;
    if (d.env->pv.NodeMethod == kFirstOrderNodeMethod) return 0;
    const Model *model = d.search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    d.n = model->data->num_vars;
    d.m = model->data->num_constrs;
    d.types = mip_column_types(d.search);
    d.reference = reference_point(d.search);
    if (d.types == nullptr || d.reference == nullptr || heur_view_lb(node) == nullptr ||
        heur_view_ub(node) == nullptr)
        return 0;

    double best = 1e100;
    int rc = 0;
    KSM_TRY_GOTO(dive_body(&d, work_limit, &best, work));
    KSM_TRY_GOTO(hand_over_queued(&d, &best, work));
cleanup:
    dive_release(&d);
    if (best_out != nullptr) *best_out = best;
    return rc;
}
