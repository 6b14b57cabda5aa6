// The processing of one node by a worker: its bounds, the quick
// infeasibility test, the load of its relaxation, the relaxation loop and
// what the node's result teaches the search (pseudocosts, value ranges),
// the pruning of local changes and, outside a parallel phase, the merge of
// its deferred buffer.
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_codes.h"
#include "mip/search/node_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/fixed_charge_arcs.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/lp_infeasibility_proof.h"
#include "mip/propagation/lp_settled_components.h"
#include "mip/propagation/lp_workspace_fixings.h"
#include "mip/propagation/node_dual_tightening.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/node_lp_probing.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/cut_stats.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/symmetry/orbital_fixing.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// A proof row the node's bounds violate by less than this (the largest
// double below 1e-4) is not worth learning.
constexpr double kProofEfficacy = 9.999999999999999e-05;
// Node dual tightening keeps running on a worker after this many calls
// only when one of them changed a bound.
constexpr int32_t kDualTightenTrial = 1000;

// The round number the cut loop gets at a node (below 100: the root).
constexpr int32_t kNodeCutRound = 100;

// The relaxation loop ends after this many rounds at the latest.
constexpr int32_t kMaxRelaxationRounds = 100;

int32_t model_columns(const MipSearch *search) {
    const Model *m = search->header.model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

// The bounds a node starts from without a parent's arrays: the search
// domain's, or the model's while the search keeps no domain.
void start_bounds(MipSearch *search, const double **lower, const double **upper) {
    *lower = mip_domain_lb(search);
    *upper = mip_domain_ub(search);
    if (*lower == nullptr || *upper == nullptr) {
        *lower = search->header.model->data->lin.lb;
        *upper = search->header.model->data->lin.ub;
    }
}

// The relaxation as node processing reads and changes it; a node settled
// before any relaxation exists has none.
double relaxation_loaded(const NodeRelaxation *relaxation) {
    return relaxation != nullptr ? relaxation->loaded_marks[0] : -1.0;
}
int32_t relaxation_state(const NodeRelaxation *relaxation) {
    return relaxation != nullptr && relaxation->lp_model != nullptr
               ? relaxation->lp_model->status
               : 0;
}
int lp_change_bound(MipNode *node, NodeRelaxation *relaxation, int32_t column, char sense,
                    double value, WorkCounter *work) {
    if (relaxation == nullptr) return 0;
    return mip_lp_change_bounds(node, relaxation, 1, &column, &sense, &value, work);
}
// The node's three iteration statistics moved aside and added back.
void save_iterations(const NodeLpData *lp, double saved[3]) {
    saved[0] = saved[1] = saved[2] = 0.0;
    if (lp == nullptr) return;
    saved[0] = lp->simplex_iterations;
    saved[1] = lp->barrier_iterations;
    saved[2] = lp->pdhg_iterations;
}
void add_iterations(NodeLpData *lp, const double saved[3]) {
    if (lp == nullptr) return;
    lp->simplex_iterations += saved[0];
    lp->barrier_iterations += saved[1];
    lp->pdhg_iterations += saved[2];
}

// Whether the node's relaxation point violates a row the relaxation left
// out of its solves by more than the feasibility tolerance.
bool violates_excluded_rows(const MipNode *node, NodeRelaxation *relaxation) {
    const MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    if (mip_lp_excluded_count(relaxation->lp_model) == 0 || lp == nullptr ||
        lp->status != KSM_OPTIMAL || lp->slack == nullptr)
        return false;
    MipSearch *search = rec->search;
    return mip_lp_excluded_violation(search->header.model, relaxation->lp_model, lp->slack) >
           search->header.env->pv.FeasibilityTol;
}

// One solve of the node's relaxation, classified into the node's state,
// charged to the Timers and statistics of the worker's phase.  Rows left
// out of the relaxation cannot bind at the node that excluded them and
// its subtree; a node elsewhere may need them: when its relaxation point
// violates one, every excluded row comes back and the node is solved
// again, its iterations counted over both solves.
int solve_relaxation(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                     int32_t degenerate_moves, int use_cutoff_pivots, WorkCounter *work) {
    if (relaxation == nullptr) return 0;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    MipSearchTimerGroup *timers = mip_in_parallel_phase(search) ? &worker->work.timers
                                                                : &search->timing.timers;
    MipNode *handle = node;
    const NodeLpSolve node_lp{.node_ref = &handle,
                              .worker = worker,
                              .relaxation = relaxation,
                              .degenerate_moves = degenerate_moves,
                              .use_cutoff_pivots = use_cutoff_pivots,
                              .timers = timers->phase,
                              .cut_timers = timers->cut,
                              .statistics = mip_node_stats_block(worker)};
    KSM_TRY(mip_solve_relaxation(&node_lp, work));
    if (!violates_excluded_rows(node, relaxation)) return 0;
    double saved[3];
    save_iterations(rec->lp_data, saved);
    KSM_TRY(mip_lp_release_rows(relaxation, work));
    KSM_TRY(mip_solve_relaxation(&node_lp, work));
    add_iterations(rec->lp_data, saved);
    return 0;
}

Timer *phase_timer(MipWorker *worker, MipSearch *search, int32_t slot) {
    if (mip_in_parallel_phase(search)) return &worker->work.timers.phase[slot];
    return &search->timing.timers.phase[slot];
}

double *stats_block(MipWorker *worker) { return mip_node_stats_block(worker); }

// Orbital fixing at the node while the search holds a record with orbit
// generators and the node's symmetry is valid.  The node keeps its orbit
// array only while the call finds symmetry.  *worthwhile is set when the
// node's symmetry is handled by a fresh detection and the call found
// symmetry: symmetric probing then runs at the node whatever its yield.
// *status is the call's change count, -1 without symmetry at the node.
int node_orbital_fixing(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        bool *worthwhile, int32_t *status, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    *worthwhile = false;
    *status = -1;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (symmetry == nullptr || symmetry->orbit_generator_count <= 0 || rec->orbital_mode == 0)
        return 0;
    *worthwhile = orbital_fixing_redetect_check(search, node) != 0;
    const int32_t n = model_columns(search);
    if (n <= 0) {
        rec->orbit_fixings.reset();
        return 0;
    }
    KSM_TRY(rec->orbit_fixings.resize(search->header.env, n));
    int32_t changes = -1;
    Timer *t = phase_timer(worker, search, MIP_TIMER_SYMMETRY);
    timer_start(t, work);
    const int rc = orbital_fixing(node, relaxation, rec->orbit_fixings.data(), &changes, work);
    timer_stop(t, work);
    KSM_TRY(rc);
    *status = changes;
    if (changes < 0) {
        rec->orbit_fixings.reset();
        *worthwhile = false;
    }
    return 0;
}

// The test made in place of bound propagation: the first column whose
// tracked bounds, intersected with the domain's, cross by more than the
// feasibility tolerance makes the node infeasible.  Work 2 per column
// tested.
void quick_infeasibility_test(MipNode *node, MipSearch *search, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    const double tol = search->header.env->pv.FeasibilityTol;
    const double *dlo = nullptr;
    const double *dup = nullptr;
    start_bounds(search, &dlo, &dup);
    const int32_t n = model_columns(search);
    int32_t tested = 0;
    for (int32_t j = 0; j < n; j++) {
        tested++;
        const double hi = std::min(rec->upper[j], dup[j]);
        const double lo = std::max(rec->lower[j], dlo[j]);
        if (hi - lo < -tol) {
            mip_node_set_state(node, NODE_INFEASIBLE);
            break;
        }
    }
    work_counter_charge(work, 2.0 * tested);
}

// Bound propagation at the node under its Timer, counted in the worker's
// statistics; the watermarks hold the change counts already propagated.
int propagate_node(MipNode *node, MipSearch *search, MipWorker *worker,
                   NodeRelaxation *relaxation, int32_t marks[3], WorkCounter *work) {
    Timer *t = phase_timer(worker, search, MIP_TIMER_NODE_PROPAGATION);
    timer_start(t, work);
    const int rc =
        node_propagate(node, worker, relaxation, &marks[0], &marks[1], &marks[2], work);
    timer_stop(t, work);
    KSM_TRY(rc);
    double *stats = stats_block(worker);
    stats[MIP_STAT_PROPAGATIONS] += 1.0;
    if (node->record->state == NODE_INFEASIBLE) stats[MIP_STAT_PROPAGATION_INFEASIBLE] += 1.0;
    return 0;
}

// Loads the node into the relaxation: nothing when it holds the node
// already, only the node's own changes when it holds the parent (or the
// node is a root and the relaxation holds nothing), else everything.
int load_relaxation(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    if (relaxation == nullptr) return 0;  // a node settled without a relaxation
    const double loaded = relaxation_loaded(relaxation);
    MipNodeRecord *rec = node->record;
    if (loaded == node->number) return 0;
    const bool holds_parent = node->parent != nullptr && node->parent->record != nullptr &&
                              loaded == node->parent->number;
    if (holds_parent || (node->parent == nullptr && loaded == -1.0))
        return mip_node_push_own_bounds(node, relaxation, rec->lower, rec->upper, work);
    return mip_load_node_lp(node, relaxation, work);
}

// Tightens the node's bounds to the search domain's where the domain is
// tighter by more than 1e-6, and sends those bounds to the relaxation.
int sync_with_domain(MipNode *node, MipSearch *search, NodeRelaxation *relaxation,
                     WorkCounter *work) {
    const double *dlo = mip_domain_lb(search);
    const double *dup = mip_domain_ub(search);
    if (dlo == nullptr || dup == nullptr) return 0;
    MipNodeRecord *rec = node->record;
    const int32_t n = model_columns(search);
    for (int32_t j = 0; j < n; j++) {
        if (dlo[j] > rec->lower[j] + 1e-6) {
            rec->lower[j] = dlo[j];
            KSM_TRY(lp_change_bound(node, relaxation, j, '>', dlo[j], work));
        }
        if (rec->upper[j] > dup[j] + 1e-6) {
            rec->upper[j] = dup[j];
            KSM_TRY(lp_change_bound(node, relaxation, j, '<', dup[j], work));
        }
    }
    work_counter_charge(work, 4.0 * n);
    return 0;
}

void zero_iterations(NodeLpData *lp) {
    lp->simplex_iterations = 0.0;
    lp->barrier_iterations = 0.0;
    lp->pdhg_iterations = 0.0;
}

// Probing on the LP candidates of a fractional node other than the
// search's root, once its LP solution has two fractional columns and the
// root search has restarted at least once.  The worker's record of
// earlier calls decides how far: the first calls probe the fractional
// columns; a step that keeps paying for its share of the node work probes
// every integer column once it has run 100 times; one that never finds
// anything in 1000 calls, or whose yield falls behind its share of the
// work, is skipped.  *orbit_status is the node's orbital
// fixing status, which the call's orbit phase updates.  *progress is set
// when the call found something; a node proved infeasible takes its
// state, and one whose bounds changed, or at which orbital fixing fixed
// columns again, is to be solved again.
int probe_lp_candidates(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        bool *orbital_worthwhile, int32_t *orbit_status, bool *progress,
                        WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const Env *env = search->header.env;
    if (env->pv.KEST_PAR_NODEPROBE == 0 || env->pv.KEST_PAR_NODEPRE == 0) return 0;
    const ModelData *data = search->header.model->data;
    if (data->num_nzs > 2000000000 || search->root.root_node == node) return 0;
    if (mip_root_search(search)->restarts.restart_count <= 0) return 0;
    if (rec->state != NODE_FRACTIONAL || rec->lp_data == nullptr || rec->lp_data->x == nullptr ||
        rec->lp_data->fractional_count < 2 || rec->lower == nullptr)
        return 0;
    double *stats = stats_block(worker);
    const double calls = stats[MIP_STAT_SYMMETRIC_PROBES];
    const double found = stats[MIP_STAT_SYMMETRIC_PROBE_FOUND];
    int32_t mode = 1;
    if (calls >= 2) {
        if (calls > 1000 && found == 0) return 0;
        MipSearchTimerGroup *timers = mip_in_parallel_phase(search) ? &worker->work.timers
                                                                    : &search->timing.timers;
        double node_work = 0.0;
        for (int32_t k = 0; k < MIP_PHASE_TIMERS; k++) node_work += timers->phase[k].value;
        const double share =
            node_work > 0.0 ? timers->phase[MIP_TIMER_NODE_PROBING].value / node_work : 0.0;
        const double yield = found / calls;
        const double propagations = stats[MIP_STAT_PROPAGATIONS];
        const double infeasible_rate =
            propagations > 0 ? stats[MIP_STAT_PROPAGATION_INFEASIBLE] / propagations : 0.0;
        if (share < 0.005 || yield > 10.0 * share)
            mode = calls >= 100 ? 2 : 1;
        else if (!(yield > 2.0 * share || share < infeasible_rate || *orbital_worthwhile)) {
            *orbital_worthwhile = false;
            return 0;
        }
    }
    int32_t outcome = 0;
    int32_t changes = 0;
    Timer *t = phase_timer(worker, search, MIP_TIMER_NODE_PROBING);
    timer_start(t, work);
    const int rc = node_probe_candidates(node, worker, relaxation, &outcome, &changes,
                                         orbit_status, mode >= 2 ? 1 : 0, work);
    timer_stop(t, work);
    KSM_TRY(rc);
    if (*orbit_status < 0) *orbital_worthwhile = false;
    stats[MIP_STAT_SYMMETRIC_PROBES] += 1.0;
    if (outcome != NODE_PROBE_NOTHING) {
        stats[MIP_STAT_SYMMETRIC_PROBE_FOUND] += 1.0;
        *progress = true;
    }
    if (outcome == NODE_PROBE_INFEASIBLE)
        mip_node_set_state(node, NODE_INFEASIBLE);
    else if (changes > 0 || *orbit_status > 0)
        mip_node_set_state(node, NODE_PENDING);
    // The columns fixed are in the node now: later rounds see only that
    // its symmetry is in use.
    if (*orbit_status > 0) *orbit_status = 0;
    return 0;
}

// The soft work limit of a node relaxation solve in a parallel phase: a
// solve may run a little past what is left of the worker's phase budget
// (the factor KEST_PAR_PREEMPTNODELP, 1.1 when 0, plus the offset
// KEST_PAR_PREEMPTNODELPOFS, which is also the least it gets), so that one
// long solve does not hold up every worker at the phase's end; a solve
// that reaches the limit leaves the node to be solved again in a later
// phase.  Only simplex solves of nodes other than the search's root are
// limited; 1e100 means no limit.
double preemption_limit(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        WorkCounter *work) {
    MipSearch *search = node->record->search;
    const Env *env = search->header.env;
    const double factor =
        env->pv.KEST_PAR_PREEMPTNODELP == 0.0 ? 1.1 : env->pv.KEST_PAR_PREEMPTNODELP;
    if (!(factor < 1e100) || !mip_in_parallel_phase(search) || search->root.root_node == node ||
        relaxation == nullptr || relaxation->lp_model == nullptr)
        return 1e100;
    int32_t method = 0;
    int32_t concurrent = 0;
    int32_t node_methods = 0;
    mip_relaxation_method(node, relaxation, &method, &concurrent, &node_methods, nullptr);
    if (method != 0 && method != 1) return 1e100;
    const double offset = env->pv.KEST_PAR_PREEMPTNODELPOFS;
    const double left =
        worker->phase.work_budget * factor - mip_worker_timer_delta(worker, work) + offset;
    return std::min(std::max(left, offset) + work->work, env->pv.KEST_PAR_VTIMESOFTLIMIT);
}

// The relaxation loop: solves the node's relaxation, and again after every
// step that tightened the node, until the node is settled, a round made no
// progress, or the round limit is reached.  *stop is set when the
// termination test says stop.
int relaxation_loop(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                    int use_cutoff_pivots, int32_t marks[3], bool *orbital_worthwhile,
                    int32_t *orbit_status, int *stop) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    WorkCounter *work = worker->work.work;
    const int32_t degen = search->header.env->pv.DegenMoves < 0
                              ? 3
                              : static_cast<int32_t>(search->header.env->pv.DegenMoves);
    int32_t round = 0;
    bool last = false;
    *stop = 0;
    do {
        double saved[3];
        save_iterations(rec->lp_data, saved);
        // The relaxation's own soft limit, lowered for this solve in a
        // parallel phase and put back after it.
        double *soft_limit = relaxation != nullptr && relaxation->lp_model != nullptr
                                 ? &relaxation->lp_model->env->pv.KEST_PAR_VTIMESOFTLIMIT
                                 : nullptr;
        const double saved_limit = soft_limit != nullptr ? *soft_limit : 1e100;
        const double limit = preemption_limit(node, worker, relaxation, work);
        if (soft_limit != nullptr && limit < 1e100) {
            const double lowered = std::min(saved_limit, limit);
            *soft_limit = lowered < relaxation->lp_model->env->pv.KEST_PAR_VTIMELIMIT ? lowered
                                                                                      : 1e100;
        }
        Timer *t = phase_timer(worker, search, MIP_TIMER_NODE_LP);
        timer_start(t, work);
        const int rc = solve_relaxation(node, worker, relaxation, last ? degen : 0,
                                        use_cutoff_pivots, work);
        timer_stop(t, work);
        if (soft_limit != nullptr) *soft_limit = saved_limit;
        KSM_TRY(rc);
        if (search->root.root_node == node) {
            if (mip_in_parallel_phase(search))
                rec->root_bound_deferred = std::max(rec->root_bound_deferred, rec->lower_bound);
            else
                mip_raise_best_bound(search, rec->lower_bound);
        }
        if (mip_check_status(search, work) != 1) {
            *stop = 1;
            return 0;
        }
        // An integral node's LP solution may settle whole groups of the
        // model; the root node does this also inside the parallel phase.
        const Env *search_env = search->header.env;
        if ((search->root.root_node == node || !mip_in_parallel_phase(search)) &&
            search_env->pv.Disconnected != 0 && search_env->context.sub_solve_level == 0 &&
            rec->state == NODE_INTEGRAL && rec->lp_data->x != nullptr &&
            rec->lp_data->reduced_costs != nullptr)
            KSM_TRY(node_dual_reductions(node, relaxation->lp_model, rec->lp_data->x,
                                         rec->lp_data->reduced_costs, work));
        add_iterations(rec->lp_data, saved);
        if (last) break;
        bool no_progress = true;
        // Scenarios whose incumbents the node's bound reached are closed
        // at the node; a relaxation point that used one is solved again.
        if (search->scenarios.scenario_count > 0 &&
            (rec->state == NODE_FRACTIONAL || rec->state == NODE_INTEGRAL)) {
            int affected = 0;
            int32_t fixed = 0;
            KSM_TRY(scenario_node_prune(node, relaxation, &affected, &fixed, work));
            if (rec->state == NODE_CUTOFF) break;
            if (affected != 0) {
                no_progress = false;
                mip_node_set_state(node, NODE_PENDING);
                continue;
            }
        }
        // Reduced-cost fixing at a fractional node once a solution exists;
        // changed bounds send the node back to propagation and a new solve.
        if (rec->state == NODE_FRACTIONAL && mip_solution_count(search) > 0) {
            int cutoff = 0;
            int32_t changes = 0;
            Timer *t = phase_timer(worker, search, MIP_TIMER_RC_FIXING);
            timer_start(t, work);
            const int rc =
                node_reduced_cost_fixing(node, worker, relaxation, &cutoff, &changes, work);
            timer_stop(t, work);
            KSM_TRY(rc);
            if (cutoff != 0) no_progress = false;
            if (changes > 0) {
                mip_node_set_state(node, NODE_PENDING);
                if (search->header.env->pv.KEST_PAR_NODEPRE != 0)
                    KSM_TRY(propagate_node(node, search, worker, relaxation, marks, work));
            }
        }
        // Probing on the LP candidates of a fractional node.
        bool probed = false;
        KSM_TRY(probe_lp_candidates(node, worker, relaxation, orbital_worthwhile, orbit_status,
                                    &probed, work));
        if (probed) no_progress = false;
        last = round >= kMaxRelaxationRounds || no_progress;
        round++;
    } while (rec->state == NODE_PENDING);
    return 0;
}

// The pseudocost observation of the branching that made the node.
void pseudocost_from_branching(MipNode *node, MipWorker *worker) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const int32_t j = rec->branch_column;
    if (node->parent == nullptr || j < 0) return;
    if (rec->state == NODE_INTERRUPTED || rec->state == NODE_LIMIT_HIT) return;
    if (rec->parent_objective <= -1e100) return;
    const double incumbent = mip_pool_best_obj(search);
    const double e = incumbent < 5e99 ? 0.1 : 0.2;
    const double w = std::pow(0.8 / (rec->depth + 1.0), e);
    const bool continuous = search->copies.col_types.empty() || search->copies.col_types[j] == 'C';
    const double v = rec->branch_value;
    double change;
    if (rec->branch_sense == '<')
        change = continuous ? -0.5 : std::floor(v) - v;
    else
        change = continuous ? 0.5 : std::ceil(v) - v;
    double gain;
    if (rec->state == NODE_INTEGRAL || rec->state == NODE_FRACTIONAL) {
        gain = (rec->lp_objective - rec->parent_objective) * w;
    } else if ((rec->state == NODE_INFEASIBLE || rec->state == NODE_CUTOFF) && incumbent < 5e99) {
        gain = (incumbent - rec->parent_objective) * w;
    } else {
        return;
    }
    PseudocostTable *table =
        mip_in_parallel_phase(search) ? worker->parts.pseudocosts : search->parts.pseudocosts[0];
    if (table != nullptr) update_pseudocost(table, j, change, gain);
}

// Reduced-cost observations of a fractional node with a basis: a column at
// its upper bound is a down observation, at its lower bound an up one,
// while the direction has few observations.  Work 5 per column.
void pseudocost_from_reduced_costs(MipNode *node, MipWorker *worker) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    if (rec->state != NODE_FRACTIONAL || rec->basis.empty() || rec->lp_data == nullptr ||
        rec->lp_data->reduced_costs == nullptr || search->copies.col_types.empty())
        return;
    PseudocostTable *table = mip_in_parallel_phase(search) ? worker->parts.rc_pseudocosts
                                                           : search->parts.pseudocosts[1];
    if (table == nullptr || table->count_down.empty()) return;
    const int32_t n = model_columns(search);
    const double *d = rec->lp_data->reduced_costs;
    for (int32_t j = 0; j < n; j++) {
        if (search->copies.col_types[j] == 'C' || !(rec->upper[j] > rec->lower[j])) continue;
        const int32_t status = rec->basis[j];
        if (status == -2 && table->count_down[j] <= 4)
            update_pseudocost(table, j, -1.0, std::max(-d[j], 0.0));
        else if (status == -1 && table->count_up[j] <= 4)
            update_pseudocost(table, j, 1.0, std::max(d[j], 0.0));
    }
    work_counter_charge(worker->work.work, 5.0 * n);
}

// The node keeps its cut flag only when it is fractional, not the root,
// and its relaxation did not move far from the parent's.
void settle_cut_flag(MipNode *node, MipWorker *worker) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    bool keep = rec->cut_flag != 0 && rec->state == NODE_FRACTIONAL &&
                search->root.root_node != node;
    // No cut pool is kept yet, so none is at its limit.
    if (keep) {
        const double cutoff = current_cutoff(worker, search);
        const double z = rec->lp_objective;
        const double p = rec->parent_objective;
        if (cutoff > 5e99)
            keep = z <= p + 1e-6 + 1e-6 * std::fabs(p);
        else
            keep = 10.0 * (z - p) <= cutoff - p;
    }
    if (!keep) rec->cut_flag = 0;
}

}  // namespace

int mip_node_pull_lp_bounds(double number, NodeRelaxation *relaxation, double *lower,
                            double *upper, WorkCounter *work) {
    if (relaxation == nullptr || relaxation_loaded(relaxation) != number) return 0;
    if (relaxation_state(relaxation) == 6) return 0;
    const Model *model = relaxation->lp_model;
    if (model == nullptr) return 0;
    NodeLpBounds lp;
    lp.n = relaxation->search->header.model->data->num_vars;
    lp.lb = model->data->lin.lb;
    lp.ub = model->data->lin.ub;
    lp.col_scale = model->data->scaling.col_scale;
    lp.flipped = model->data->cols_flipped;
    lp.flags = model->data->lin.inf_flags;
    node_bounds_tighten_from_lp(&lp, lower, upper, work);
    return 0;
}

int mip_node_compute_bounds(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    const int32_t n = model_columns(search);
    if (rec->bound_block.capacity() < 2 * static_cast<int64_t>(n) || rec->bound_block.empty())
        KSM_TRY(rec->bound_block.resize(env, n > 0 ? 2 * static_cast<int64_t>(n) : 2));
    rec->lower = rec->bound_block.data();
    rec->upper = rec->bound_block.data() + n;
    const MipNodeRecord *parent =
        node->parent != nullptr ? node->parent->record : nullptr;
    const size_t bytes = sizeof(double) * static_cast<size_t>(n);
    if (parent != nullptr && parent->lower != nullptr && parent->upper != nullptr) {
        std::memcpy(rec->lower, parent->lower, bytes);
        std::memcpy(rec->upper, parent->upper, bytes);
        KSM_TRY(mip_node_pull_lp_bounds(node->parent->number, relaxation, rec->lower, rec->upper,
                                        work));
        mip_node_apply_branch_bounds(node, rec->lower, rec->upper, work);
        KSM_TRY(mip_node_pull_lp_bounds(node->number, relaxation, rec->lower, rec->upper, work));
        work_counter_charge(work, 4.0 * n);
        return 0;
    }
    // Walk the path from the search's root down to the node.
    EnvArray<MipNode *> path;
    int32_t depth = 0;
    for (MipNode *p = node; p != nullptr; p = p->parent) depth++;
    KSM_TRY(path.resize(env, depth));
    int32_t k = depth;
    for (MipNode *p = node; p != nullptr; p = p->parent) path[--k] = p;
    const double *lo = nullptr;
    const double *up = nullptr;
    start_bounds(search, &lo, &up);
    std::memcpy(rec->lower, lo, bytes);
    std::memcpy(rec->upper, up, bytes);
    for (int32_t i = 0; i < depth; i++) {
        mip_node_apply_branch_bounds(path[i], rec->lower, rec->upper, work);
        KSM_TRY(mip_node_pull_lp_bounds(path[i]->number, relaxation, rec->lower, rec->upper,
                                        work));
    }
    work_counter_charge(work, 4.0 * n + depth);
    return 0;
}

int mip_node_push_own_bounds(MipNode *node, NodeRelaxation *relaxation, const double *lower,
                             const double *upper, WorkCounter *work) {
    for (int32_t k = 0; k < node->change_count; k++) {
        const NodeBoundChange &c = node->changes[k];
        const double value = c.sense == '<' ? upper[c.column] : lower[c.column];
        KSM_TRY(lp_change_bound(node, relaxation, c.column, c.sense, value, work));
    }
    const int32_t *zeros = mip_node_zero_columns(node);
    for (int32_t k = 0; k < node->zero_count; k++)
        KSM_TRY(lp_change_bound(node, relaxation, zeros[k], '<', upper[zeros[k]], work));
    const int32_t *ones = mip_node_one_columns(node);
    for (int32_t k = 0; k < node->one_count; k++)
        KSM_TRY(lp_change_bound(node, relaxation, ones[k], '>', lower[ones[k]], work));
    return 0;
}

int mip_node_resolve_lp(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                        WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    double saved[3];
    save_iterations(rec->lp_data, saved);
    if (rec->lp_data != nullptr) zero_iterations(rec->lp_data);
    KSM_TRY(mip_node_pack_basis(node));
    KSM_TRY(solve_relaxation(node, worker, relaxation, 0, 0, work));
    add_iterations(rec->lp_data, saved);
    return 0;
}

int mip_node_test_cuts(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                       WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return 0;
    if (model_is_qp(search->header.model)) return 0;
    // (The relaxation's own state, which would also stop the test, rises
    // only when a relaxation is rebuilt after outer approximation of
    // quadratic rows, which these searches never use.)
    if (rec->row_basis == nullptr) return 0;
    const double first = search->root.root_lp_first;
    if (search->root.root_lp_last - first <= 1e-5 * (1.0 + std::fabs(first))) return 0;
    const NodeLpData *lp_data = rec->lp_data;
    if (lp_data == nullptr || lp_data->x == nullptr) return 0;
    Model *lp = relaxation->lp_model;
    Env *env = search->header.env;
    KSM_TRY(model_update_apply(lp));
    const int32_t n = lp->data->num_vars;
    const int32_t first_row = lp->data->num_constrs;

    // 1. The node's own cuts, all of them.  2. Stored cuts since the
    // pool's mark that are not rows of the relaxation, hold at the node and
    // that the node's point violates clearly.
    CutPool *deferred = rec->deferred != nullptr ? &rec->deferred->cuts : nullptr;
    const int32_t deferred_count = deferred != nullptr ? deferred->list.count : 0;
    CutPool *stored = search->parts.cut_manager != nullptr
                          ? &search->parts.cut_manager->stored
                          : nullptr;
    EnvArray<int32_t> pool_rows;  // stored-pool positions of the rows added after the node's
    int32_t pool_added = 0;
    for (int32_t k = 0; k < deferred_count; k++) {
        const PoolCut *cut = deferred->list.cuts[k];
        KSM_TRY(KSMaddconstr(lp, cut->len, cut->ind.data(), cut->val.data(), cut->sense,
                             cut->rhs, nullptr));
    }
    work_counter_charge(work, 6.0 * deferred_count);
    if (stored != nullptr && stored->list.first_unmerged < stored->list.count) {
        const int32_t from = stored->list.first_unmerged;
        KSM_TRY(pool_rows.reserve(env, stored->list.count - from));
        for (int32_t p = from; p < stored->list.count; p++) {
            const PoolCut *cut = stored->list.cuts[p];
            if (cut->lp_row >= 0 || !node_in_cut_subtree(node, cut->valid_node) ||
                pool_cut_violation(cut, lp_data->x) <= 0.001)
                continue;
            KSM_TRY(KSMaddconstr(lp, cut->len, cut->ind.data(), cut->val.data(), cut->sense,
                                 cut->rhs, nullptr));
            pool_rows[pool_added++] = p;
        }
        work_counter_charge(work, 7.0 * (stored->list.count - from));
    }
    const int32_t added = deferred_count + pool_added;
    if (added == 0) return 0;

    // 3. The relaxation with the new rows, from the node's basis with those
    // rows basic: the cuts count only when they raise the bound clearly.
    KSM_TRY(model_update_apply(lp));
    const int32_t rows = lp->data->num_constrs;
    EnvArray<int32_t> statuses;
    KSM_TRY(statuses.reserve_zeroed(env, static_cast<int64_t>(n) + rows + 1));
    for (int32_t j = 0; j < n; j++) statuses[j] = rec->basis[j];
    const int32_t kept_rows = std::min(rec->basis_rows, first_row);
    for (int32_t i = 0; i < kept_rows; i++) statuses[n + i] = rec->row_basis[i];
    int32_t refused = 0;
    KSM_TRY(mip_lp_simplex_solve(lp, -1, statuses.data(), statuses.data() + n, work, &refused));
    const int32_t status = lp->status;
    const double z = rec->lp_objective;
    double tested = z;
    if (status == KSM_OPTIMAL) {
        double obj = 0.0;
        KSM_TRY(KSMgetdblattr(lp, "ObjVal", &obj));
        tested = lp->data->model_sense < 0 ? -obj : obj;
    } else if (status == KSM_INFEASIBLE || status == KSM_CUTOFF) {
        tested = 1e100;
    }
    const double incumbent = mip_incumbent_obj(search);
    const double needed = std::min(1e-6 + 1e-6 * std::fabs(z), 1e-4 * (incumbent - z));
    if (tested < z + needed) {
        rec->cut_flag = 0;
        if (deferred != nullptr) cut_pool_clear(env, deferred);
    } else if (status != KSM_INFEASIBLE) {
        const int rc = KSMgetintattrarray(lp, "CBasis", 0, rows, statuses.data() + n);
        if (rc != 0 && rc != ERR_DATA_NOT_AVAILABLE) return rc;
        if (rc == 0) {
            // Cuts whose rows stay basic do not bind: the node's own go,
            // the stored pool's are listed for the merge, whose activation
            // passes them over.
            int32_t kept = 0;
            for (int32_t k = 0; k < deferred_count; k++) {
                PoolCut *cut = deferred->list.cuts[k];
                if (statuses[n + first_row + k] == 0) {
                    deferred->list.nonzeros -= cut->len;
                    pool_cut_free(env, &deferred->list.cuts[k]);
                } else {
                    deferred->list.cuts[kept++] = cut;
                }
            }
            for (int32_t k = kept; k < deferred_count; k++) deferred->list.cuts[k] = nullptr;
            deferred->list.count = kept;
            deferred->list.first_unmerged = std::min(deferred->list.first_unmerged, kept);
            if (deferred_count > 0) cut_pool_drop_index(env, deferred);
            NodeDeferredBuffer *buffer = rec->deferred;
            for (int32_t k = 0; k < pool_added; k++) {
                if (statuses[n + first_row + deferred_count + k] != 0) continue;
                KSM_TRY(buffer->activate_list.grow(env, buffer->activate_count + 1));
                buffer->activate_list[buffer->activate_count++] = pool_rows[k];
            }
        }
    }

    // 4. The rows go again, one by one, and the node's relaxation is solved
    // as it was.
    for (int32_t k = added - 1; k >= 0; k--) {
        const int row = first_row + k;
        KSM_TRY(KSMdelconstrs(lp, 1, &row));
    }
    KSM_TRY(model_update_apply(lp));
    KSM_TRY(mip_node_resolve_lp(node, relaxation, worker, work));
    if (rec->lp_data != nullptr && rec->lp_data->status == KSM_OPTIMAL)
        mip_record_lp_value_ranges(node, worker);
    return 0;
}

namespace {

// Adds to the ascending list rows[0 .. *count) the basic inequality rows
// of the model that no solution better than the incumbent can violate by
// the node LP's reduced costs (row_violation_cost_exceeds_gap), with
// DualReductions on and an incumbent.  senses are the stored senses.
int add_rows_beyond_gap(Env *env, MipNode *node, const char *senses, int32_t m, int32_t *rows,
                        int32_t *count, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const ModelData *data = search->header.model->data;
    const NodeLpData *lp = rec->lp_data;
    const double incumbent = mip_incumbent_obj(search);
    const MipModelCopies &copies = search->copies;
    const char *types = copies.var_types_override.data() != nullptr
                            ? copies.var_types_override.data()
                            : copies.var_types.data();
    if (search->settings.strategy.dual_reductions == 0 || !(incumbent < 1e100) || lp == nullptr ||
        lp->reduced_costs == nullptr || types == nullptr || data->matrix.row_beg == nullptr ||
        data->cols_flipped == 1)
        return 0;
    const double gap = incumbent - rec->lp_objective;
    if (!(gap >= 0.0)) return 0;
    const int32_t n = data->num_vars;
    const double sense = data->model_sense < 0 ? -1.0 : 1.0;
    EnvArray<uint8_t> listed;
    EnvArray<double> d;
    EnvArray<double> coefs;
    KSM_TRY(listed.reserve_zeroed(env, m));
    KSM_TRY(d.reserve(env, n + 1));
    KSM_TRY(coefs.reserve(env, n + 1));
    for (int32_t k = 0; k < *count; k++) listed[rows[k]] = 1;
    for (int32_t j = 0; j < n; j++) d[j] = sense * lp->reduced_costs[j];
    int32_t added = 0;
    for (int32_t i = 0; i < m; i++) {
        if (listed[i] != 0 || rec->row_basis[i] != 0 || senses[i] == '=') continue;
        const int64_t beg = data->matrix.row_beg[i];
        const int32_t len = static_cast<int32_t>(data->matrix.row_end[i] - beg);
        // The row in '<' form.
        const double sign = senses[i] == '>' ? -1.0 : 1.0;
        for (int32_t k = 0; k < len; k++) coefs[k] = sign * data->matrix.row_coef[beg + k];
        if (row_violation_cost_exceeds_gap(len, data->matrix.row_col + beg, coefs.data(),
                                           sign * data->lin.rhs[i], types, rec->lower,
                                           rec->upper, d.data(), gap, work)) {
            listed[i] = 1;
            added++;
        }
    }
    if (added == 0) return 0;
    int32_t at = 0;
    for (int32_t i = 0; i < m; i++)
        if (listed[i] != 0) rows[at++] = i;
    *count = at;
    return 0;
}

}  // namespace

int mip_node_exclude_rows(Env *env, MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                          WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const ModelData *data = search->header.model->data;
    // Rows whose coefficients follow the node's bounds are not the model's
    // rows in the node LP: the test of the model's rows does not apply.
    if (data->num_qnzs > 0 || data->num_qconstrs > 0 || relaxation->product_relax != nullptr)
        return 0;
    // (As in mip_node_test_cuts, the relaxation's own state never stops
    // the step here.)
    // The test reads the model's rows as they are; a scaled model is left
    // alone rather than unscaled here.
    if (data->scaling.col_scale != nullptr || rec->row_basis == nullptr) return 0;
    const int32_t n = data->num_vars;
    const int32_t m = std::min(data->num_constrs, rec->basis_rows);
    if (m <= 0) return 0;
    // A '>' row stored negated reads as a '<' row.
    EnvArray<char> senses;
    KSM_TRY(senses.resize(env, m));
    for (int32_t i = 0; i < m; i++)
        senses[i] = model_row_stored_sense(data, i);
    EnvArray<double> scratch;
    EnvArray<int32_t> rows;
    KSM_TRY(scratch.resize(env, 4 * static_cast<int64_t>(m)));
    KSM_TRY(rows.resize(env, m));
    const BoundedRowSystem system{.n = n,
                                  .m = m,
                                  .col_beg = data->matrix.col_beg,
                                  .col_len = data->matrix.col_len,
                                  .row_ind = data->matrix.row_ind,
                                  .coef = data->matrix.coef,
                                  .sense = senses.data(),
                                  .rhs = data->lin.rhs,
                                  .lower = rec->lower,
                                  .upper = rec->upper,
                                  .row_basis = rec->row_basis};
    const int32_t count = node_redundant_rows(&system, 0.1 * env->pv.FeasibilityTol, scratch.data(),
                                              rows.data(), work);
    int32_t total = count;
    KSM_TRY(add_rows_beyond_gap(env, node, senses.data(), m, rows.data(), &total, work));
    // The exclusion of slack cuts of the active pool joins with the cut
    // loop.
    if (total == 0) return 0;
    int32_t excluded = 0;
    KSM_TRY(mip_lp_exclude_rows(relaxation, total, rows.data(), &excluded, work));
    if (excluded == 0) return 0;
    const double iterations = rec->lp_data != nullptr ? rec->lp_data->simplex_iterations : 0.0;
    KSM_TRY(mip_node_resolve_lp(node, relaxation, worker, work));
    if (rec->lp_data != nullptr && rec->lp_data->simplex_iterations > iterations &&
        rec->lp_data->status == 2 && relaxation_state(relaxation) == 2)
        mip_record_lp_value_ranges(node, worker);
    return 0;
}

namespace {

// The proof row of the node's infeasible relaxation, when it is violated
// clearly by the node's bounds: pushed off the branching bounds, then
// handed to the worker's learned rows.
int learn_from_proof(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                     WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    NodeLpData *lp_data = rec->lp_data;
    if (lp_data->proof_length < 0 || lp_data->proof_values.empty() ||
        !(lp_data->proof_aux >= kProofEfficacy) || relaxation == nullptr)
        return 0;
    if (env->pv.KEST_PAR_INFPROOFPUSH != 0) {
        Timer *t = phase_timer(worker, search, MIP_TIMER_PROOF_PUSH);
        timer_start(t, work);
        const int rc = push_infeasibility_proof(relaxation, node, work);
        timer_stop(t, work);
        KSM_TRY(rc);
    }
    ConflictGlobals globals;
    globals.env = env;
    globals.lb = mip_domain_lb(search);
    globals.ub = mip_domain_ub(search);
    globals.types = !search->copies.var_types.empty() ? search->copies.var_types.data()
                                                      : search->header.model->data->lin.vtype;
    if (globals.lb == nullptr || globals.ub == nullptr) return 0;
    int added = 0;
    int32_t nchanged = 0;
    MipSearchTimerGroup *group =
        mip_in_parallel_phase(search) ? &worker->work.timers : &search->timing.timers;
    Timer *t = &group->activity[MIP_TIMER_INFPROOF - MIP_PHASE_TIMERS];
    timer_start(t, work);
    const NodeProof proof{.vec = lp_data->proof_values.data(),
                          .rhs = lp_data->proof_rhs,
                          .scale = lp_data->proof_scale < 0 ? -1.0 : 1.0,
                          .tag = lp_data->proof_tag + 1};
    const int rc = learned_rows_extract_at_node(&worker->parts.learned_rows, search, node,
                                                &globals, &proof, &added, &nchanged, work);
    timer_stop(t, work);
    return rc;
}

// The cuts the separator row of node proofs derives from the proof row of
// the node's infeasible relaxation, while the LP has room for more cuts.
int cuts_from_proof(MipNode *node, MipWorker *worker, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const CutManager *cm = search->parts.cut_manager;
    if (rec->lp_data->proof_length < 0 || cm == nullptr ||
        cm->active.list.count >= cm->row_limit || search->settings.cuts.gomory_passes == 0)
        return 0;
    SeparatorPlugin *row = mip_separator_of_type(&search->plugins, SEPARATOR_NODE_INF_PROOF);
    if (row == nullptr || row->exec == nullptr) return 0;
    SeparatorCall call{};
    call.site.search = search;
    call.site.worker = worker;
    call.site.depth = rec->depth;
    call.round = 100;
    call.proof_node = node;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return row->exec(row, &call, &outcome, work);
}

// Step 15: probing of the binary and general columns of a fractional node
// (the search's root node is probed by the root driver).  What it proves
// is recorded on the node; a node whose bounds moved solves its relaxation
// again.
int probe_fractional_node(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                          WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    if (!(rec->state == NODE_FRACTIONAL && search->root.root_node != node &&
          rec->lp_data != nullptr && rec->lower != nullptr && relaxation != nullptr &&
          env->pv.KEST_PAR_ROOTPROBE != 0 && search->header.model->data->num_nzs <= 2000000000))
        return 0;
    const int64_t before = int64_t(node->change_count) + node->zero_count + node->one_count;
    KSM_TRY(node_probe_binaries(node, worker, work));
    if (rec->state == NODE_FRACTIONAL && env->pv.KEST_PAR_ROOTPROBE >= 2 &&
        env->context.sub_solve_level == 0)
        KSM_TRY(node_probe_general(node, worker, work));
    const int64_t after = int64_t(node->change_count) + node->zero_count + node->one_count;
    if (rec->state == NODE_FRACTIONAL && after != before) {
        KSM_TRY(mip_node_push_own_bounds(node, relaxation, rec->lower, rec->upper, work));
        KSM_TRY(mip_node_resolve_lp(node, relaxation, worker, work));
        if (rec->state == NODE_INTEGRAL || rec->state == NODE_FRACTIONAL)
            mip_record_lp_value_ranges(node, worker);
    }
    return 0;
}

// Step 16: dual tightening of the fractional columns; a node whose bounds
// it changed solves its relaxation again, so that what follows reads a
// relaxation of the node as it now is.
int dual_tighten_node(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                      WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    if (!(rec->state == NODE_FRACTIONAL && rec->lp_data != nullptr && relaxation != nullptr &&
          search->settings.strategy.dual_reductions != 0 &&
          (worker->progress.dual_tighten_calls < kDualTightenTrial ||
           worker->progress.dual_tighten_successes > 0)))
        return 0;
    int changed = 0;
    KSM_TRY(node_dual_tighten_fractional(node, relaxation, &changed, work));
    worker->progress.dual_tighten_calls++;
    if (changed != 0) {
        worker->progress.dual_tighten_successes++;
        KSM_TRY(mip_node_resolve_lp(node, relaxation, worker, work));
        if (rec->state == NODE_INTEGRAL || rec->state == NODE_FRACTIONAL)
            mip_record_lp_value_ranges(node, worker);
    }
    return 0;
}

// Step 17: node cuts, then, once the root search has restarted, the test
// of the cuts the node holds.
int node_cuts(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const bool in_phase = mip_in_parallel_phase(search) != 0;
    MipSearchTimerGroup *timers = in_phase ? &worker->work.timers : &search->timing.timers;
    int32_t cuts_added = 0;
    Timer *t = phase_timer(worker, search, MIP_TIMER_CUT_LOOP);
    timer_start(t, work);
    CutStats cut_stats = cut_stats_of_block(stats_block(worker));
    const int rc = cut_loop(node, relaxation, worker, kNodeCutRound, &cuts_added, timers->cut,
                            &cut_stats, work);
    timer_stop(t, work);
    KSM_TRY(rc);
    if (mip_root_search(search)->restarts.restart_count > 0)
        KSM_TRY(mip_node_test_cuts(node, relaxation, worker, work));
    return 0;
}

}  // namespace

int mip_process_node(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    WorkCounter *work = worker->work.work;
    const bool in_phase = mip_in_parallel_phase(search) != 0;

    // 1. Set-up.
    if (relaxation_state(relaxation) == 1) mip_node_set_state(node, NODE_PENDING);
    node->flags = (node->flags & ~NODE_FLAG_WORKER_MASK) |
                  (static_cast<uint32_t>(worker->thread.index) & NODE_FLAG_WORKER_MASK);
    node->stamp = worker->phase.node_count;
    worker->phase.node_count += 1.0;
    const int32_t first_change = node->change_count;

    // 2. Bounds.  3. Orbital fixing from the search's symmetry record.
    KSM_TRY(mip_node_compute_bounds(node, relaxation, work));
    bool orbital_worthwhile = false;
    int32_t orbit_status = -1;
    KSM_TRY(node_orbital_fixing(node, worker, relaxation, &orbital_worthwhile, &orbit_status,
                                work));
    // Its changes are in the node before the first relaxation solve.
    orbit_status = std::min(orbit_status, 0);

    // 4. Propagation, or the quick test alone.
    int32_t marks[3] = {-1, -1, -1};
    if (rec->state != NODE_INFEASIBLE) {
        if (env->pv.KEST_PAR_NODEPRE != 0) {
            KSM_TRY(propagate_node(node, search, worker, relaxation, marks, work));
            // The open arcs of a fixed-charge network form a forest in some
            // optimal point: the node's open arcs may prune it or close
            // further arcs.
            if (rec->state != NODE_INFEASIBLE && search->fixed_charge_arcs.candidate_count > 0)
                KSM_TRY(node_fixed_charge_dominance(node, relaxation, work));
        } else {
            quick_infeasibility_test(node, search, work);
        }
    }

    // 5.-7. The relaxation, without the local cuts of subtrees the node is
    // not in (the search's cut manager changes only outside a phase).
    if (!in_phase) KSM_TRY(cut_manager_leave_subtrees(node, relaxation, nullptr, work));
    KSM_TRY(load_relaxation(node, relaxation, work));
    KSM_TRY(sync_with_domain(node, search, relaxation, work));
    if (relaxation != nullptr) relaxation->loaded_marks[0] = node->number;
    if (rec->lp_data != nullptr) zero_iterations(rec->lp_data);
    const int use_cutoff_pivots =
        env->context.sub_solve_level == 0 && search->header.infproof_level > 0;
    // 8. Rows excluded at an earlier node of this depth come back.
    if (env->pv.KEST_PAR_DYNAMICROWS != 0 && rec->depth == worker->phase.dynamic_rows_depth)
        KSM_TRY(mip_lp_release_rows(relaxation, work));

    // 9. The relaxation loop.
    if (rec->state == NODE_PENDING) {
        int stop = 0;
        KSM_TRY(relaxation_loop(node, worker, relaxation, use_cutoff_pivots, marks,
                                &orbital_worthwhile, &orbit_status, &stop));
        if (stop) return 0;
    }

    // 10.-11. What the result teaches.
    pseudocost_from_branching(node, worker);
    if (rec->state == NODE_INTEGRAL || rec->state == NODE_FRACTIONAL)
        mip_record_lp_value_ranges(node, worker);

    // 12. Termination test.
    if (mip_check_status(search, work) != 1) return 0;

    // 13.-14.
    pseudocost_from_reduced_costs(node, worker);
    settle_cut_flag(node, worker);
    // 15.-17.
    KSM_TRY(probe_fractional_node(node, worker, relaxation, work));
    KSM_TRY(dual_tighten_node(node, worker, relaxation, work));
    if (rec->cut_flag != 0 && relaxation != nullptr)
        KSM_TRY(node_cuts(node, worker, relaxation, work));
    // 18. Dynamic rows.
    if (env->pv.KEST_PAR_DYNAMICROWS != 0 && rec->depth == worker->phase.dynamic_rows_depth &&
        rec->state == NODE_FRACTIONAL && rec->row_basis != nullptr && rec->lp_data != nullptr)
        KSM_TRY(mip_node_exclude_rows(env, node, relaxation, worker, work));
    // 19. The proof row of an infeasible relaxation gives cuts valid in
    // the whole tree, then, pushed off the branching bounds, becomes a
    // learned row.
    if (rec->lp_data != nullptr && rec->lp_data->status == KSM_INFEASIBLE) {
        KSM_TRY(cuts_from_proof(node, worker, work));
        KSM_TRY(learn_from_proof(node, worker, relaxation, work));
    }

    // 20.-21.
    if (rec->state == NODE_FRACTIONAL)
        KSM_TRY(mip_node_prune_local_changes(node, first_change, work));
    if (mip_root_search(search)->restarts.restart_count == 0 &&
        (rec->state == NODE_INTEGRAL || rec->state == NODE_INFEASIBLE ||
         rec->state == NODE_CUTOFF) &&
        !search->copies.col_types.empty())
        mip_node_fixing_statistics(model_columns(search), search->copies.col_types.data(),
                                   rec->lower, rec->upper, worker);

    // 22. Outside a parallel phase the node's findings join the search at
    // once.
    if (!in_phase) {
        int32_t activated = 0;
        int32_t cuts_added = 0;
        KSM_TRY(apply_node_deferred_buffer(node, &activated, &cuts_added, 0, work));
        if (activated > 0 || cuts_added > 0) KSM_TRY(cut_manager_upkeep(search, work));
        // Binaries whose implications the search's bounds now contradict
        // are fixed; an infeasible domain keeps its flag.
        if (search->parts.implications != nullptr && search->parts.implications->store != nullptr)
            fix_binaries_from_implications(search->parts.implications->store, work);
    }

    // 23. The buffer's cut pool holds nothing yet to reset.
    if (rec->lp_data != nullptr) worker->progress.lp_iterations += rec->lp_data->simplex_iterations;
    return 0;
}
