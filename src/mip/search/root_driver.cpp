// The root node driver: the start, the rounds of the root LP with their
// heuristics, cuts and branching rounds, the steps after the rounds, the
// final re-solve and the first branching, and the ending that always runs.
#include "mip/search/root_driver.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/propagation/lp_tightening.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/product_relations.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/cut_stats.h"
#include "mip/search/helper_handover.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_symmetry.h"
#include "mip/search/symmetry_orbits.h"
#include "mip/symmetry/orbit_propagation.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip/search/mip_termination.h"
#include "mip/search/root_pending.h"
#include "mip/search/root_resolve.h"
#include "mip/search/root_round_weights.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

MipWorker *worker_zero(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    if (root->header.worker_slots <= 0 || root->header.workers.count() <= 0) return nullptr;
    return &root->header.workers[0];
}

int32_t node_state(const MipNode *node) { return node->record->state; }

// The search's heuristic rows of one of the root processing's call points
// on the root node, by worker 0.
int root_heuristic_point(MipNode *node, uint32_t point, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const HeuristicCall call = heuristic_call_at(search, worker_zero(search), node, point);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return mip_run_heuristics(&search->plugins, &call, &outcome, work);
}

// Whether the search runs inside a helper search, whose root leaves some
// steps to its owner.
bool inside_helper(const MipSearch *search) { return helper_link_of_search(search) != nullptr; }

bool restart_requested(MipSearch *search) {
    return mip_root_search(search)->restarts.restart_level != 0;
}

// An objective that cuts the relaxation off: the incumbent's, or Cutoff
// before any solution.
bool has_cutoff(MipSearch *search) { return mip_incumbent_obj(search) < 1e100; }

bool domain_infeasible(const MipSearch *search) {
    const ImplicationTable *table = search->parts.implications;
    return table != nullptr && table->domain != nullptr && domain_is_infeasible(table->domain) != 0;
}

// Cuts in the active pool of the search's cut manager.
int32_t active_count(const MipSearch *search) {
    const CutManager *manager = search->parts.cut_manager;
    return manager != nullptr ? manager->active.list.count : 0;
}

// Cuts the search's cut manager keeps in its stored and lazy pools: what
// separators, buffers and callbacks added.
int32_t kept_count(const MipSearch *search) {
    const CutManager *manager = search->parts.cut_manager;
    return manager != nullptr ? manager->stored.list.count + manager->lazy.list.count : 0;
}

// The iteration figure of the strong-branching mode at the root: a third
// of the root relaxation's iterations plus two thirds of the figure kept
// after round 0.
int32_t sb_mode_iterations(const MipSearch *search, double first_iterations) {
    return static_cast<int32_t>(std::trunc(search->root.root_lp_iterations / 3.0 +
                                           std::trunc(2.0 * first_iterations / 3.0)));
}

void refresh_total(MipSearch *search) {
    search->root.total_work_copy = mip_timer_refresh_total(search);
}

// The rows of one of the root processing's call points under main Timer
// index.
int timed_root_point(MipNode *node, const HeuristicCall *call, int32_t index,
                     WorkCounter *work) {
    MipSearch *search = node->record->search;
    Timer *t = mip_timer_at(search, index);
    timer_start(t, work);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    const int rc = mip_run_heuristics(&search->plugins, call, &outcome, work);
    timer_stop(t, work);
    return rc;
}

// The heuristics that look for a first incumbent, at one of the root's
// points, under their Timer; full and final as the sequence takes them.
int no_incumbent_heuristics(MipNode *node, MipWorker *worker, uint32_t point, int32_t full,
                            int32_t final, WorkCounter *work) {
    const HeurNoIncumbentArgs args = {full, final};
    HeuristicCall call = heuristic_call_at(node->record->search, worker, node, point);
    call.no_incumbent = &args;
    return timed_root_point(node, &call, MIP_TIMER_NO_INCUMBENT_HEUR, work);
}

// Whether the LP-point fixing heuristic may run at the root: asked for,
// heuristics on, not in a sub-MIP, and product-term rows or nonlinear
// function constraints in the model.
bool lp_point_fixing_wanted(const MipSearch *search) {
    const Env *env = search->header.env;
    const Model *model = search->header.model;
    return env->pv.NLPHeur != 0 && env->context.sub_solve_level == 0 &&
           search->settings.heuristic.requested > 0.0 &&
           (model->data->num_bilinear > 0 || model_has_nl_constraints(model) != 0);
}

// The LP-point fixing heuristic on the root under its Timer.
int root_lp_point_fixing(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    MipSearch *search = node->record->search;
    HeuristicCall call =
        heuristic_call_at(search, worker_zero(search), node, HEUR_POINT_ROOT_LP_POINT);
    call.relaxation = relaxation;
    return timed_root_point(node, &call, MIP_TIMER_LP_POINT_FIXING, work);
}

// The node heuristics on the root, with the frequencies adapted from what
// they report.
int root_node_heuristics(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                         int32_t root_flag, WorkCounter *work) {
    MipSearch *search = node->record->search;
    // Every heuristic event is open at the root; the outcome values start
    // at zero for each call.
    const int32_t events[4] = {1, 1, 1, 1};
    HeurFrequencyArgs outcomes;
    HeurNodeArgs args;
    args.nodes = mip_explored_nodes(search);
    args.iterations = mip_total_iterations(search);
    args.rins_adjust = &outcomes.rins_adjust;
    args.heur_enable = events;
    args.improve_runs = &outcomes.improve_runs;
    args.improve_log_sum = &outcomes.improve_log_sum;
    args.search_timers = search->timing.timers.phase;
    args.heuristic_timers = search->timing.timers.heuristic;
    args.stats = search->stats;
    HeuristicCall call = heuristic_call_at(search, worker, node, HEUR_POINT_NODE);
    call.relaxation = relaxation;
    call.final_root_call = root_flag;
    call.node_heuristics = &args;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    KSM_TRY(mip_run_heuristics(&search->plugins, &call, &outcome, work));
    HeuristicCall adapt = heuristic_call_at(search, worker, node, HEUR_POINT_FREQUENCY);
    adapt.frequency = &outcomes;
    return mip_run_heuristics(&search->plugins, &adapt, &outcome, work);
}

// The domain infeasible: the node line, and the root infeasible.
void settle_if_domain_infeasible(MipNode *node, WorkCounter *work) {
    if (!domain_infeasible(node->record->search)) return;
    root_print_node_line(node, work);
    mip_node_set_state(node, NODE_INFEASIBLE);
}

// The round state of one call of the driver.
struct RootRounds {
    int32_t round = 0;
    int32_t round_limit = 0;
    int32_t stall = 0;
    double prev_obj = -1e100;
    int32_t prev_frac = 0;
    double rel_improve = 0.0;
    int32_t drop_allowance = 3;
    double growth_term = 0.0;
    double progress_factor = 1.0;
    double improve_factor = 0.01;
    double outside_bound = -1e100;
    double first_iterations = 0.0;
    int symmetry_done = 0;
    RootProgressWeights weights;
};

// The progress weights of the tailing-off test, measured against the
// search before a tree restart when this search follows one.
void progress_weights(const MipSearch *search, RootRounds *rr, int32_t *cut_pass_limit) {
    root_progress_weights(search, &rr->weights, cut_pass_limit);
    rr->progress_factor = rr->weights.progress_factor;
    rr->improve_factor = rr->weights.improve_factor;
    rr->outside_bound = rr->weights.outside_bound;
}

// Cuts of the active pool that are not rows of the relaxation's LP.
int32_t active_cuts_outside_lp(const MipSearch *search, const NodeRelaxation *relaxation) {
    const int32_t rows = search->header.model->data->num_constrs;
    const int32_t extra = root_relaxation_rows(relaxation) - rows;
    return active_count(search) - (extra > 0 ? extra : 0);
}

// Step 34: the stored cuts the root's point violates go into the LP, and
// the root is re-solved while that raises its bound enough; then while the
// active pool holds cuts the LP lacks, as long as each re-solve takes some
// of them in.  *stopped when the status test ends the root processing.
int activate_stored_cuts(MipNode **handle, NodeRelaxation *relaxation, const RootRounds *rr,
                         int32_t allowance, int *stopped, WorkCounter *work) {
    MipSearch *search = (*handle)->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    *stopped = 0;
    bool activate = rr->round >= 1 || active_count(search) > 0;
    bool first = true;
    double thr = 0.0;
    for (;;) {
        const double x0 = (*handle)->record->lower_bound;
        int32_t moved = 0;
        if (activate)
            KSM_TRY(cut_manager_activate_violated(*handle, 0, nullptr, &moved, nullptr, work));
        const int32_t outside = active_cuts_outside_lp(search, relaxation);
        if (moved == 0 && outside <= 0) break;
        KSM_TRY(root_resolve(handle, relaxation, 0, rr->round, 0, 0, allowance, work));
        KSM_TRY(root_apply_callback_solutions(*handle, work));
        if (root_status_test(search, 0, work) != 1) {
            *stopped = 1;
            return 0;
        }
        if (first) {
            const double w = rr->growth_term + 0.1;
            thr = 0.1 * std::max({(std::fabs(x0) + 1.0) * 1e-5 * w,
                                  (x0 - search->root.root_lp_obj) * rr->improve_factor * w,
                                  0.05 * root->root.gap_closed});
            if (thr <= 100.0 * env->pv.OptimalityTol) moved = 0;
            first = false;
        }
        if ((*handle)->record->lp_data->status != KSM_OPTIMAL || restart_requested(search)) break;
        const bool nonlinear = data->num_qconstrs > 0 || data->num_nl_constrs > 0;
        if (moved > 0 && !nonlinear && (*handle)->record->lower_bound - x0 >= thr) {
            activate = true;
            continue;
        }
        activate = false;
        // A re-solve that took none of the missing cuts in would repeat
        // for ever.
        const int32_t left = active_cuts_outside_lp(search, relaxation);
        if (left <= 0 || (moved == 0 && left >= outside)) break;
    }
    return 0;
}

// Step 28 of a round: the symmetry detection in rounds 1 and 3 while it
// has not run, for a top-level search with symmetry and dual reductions
// on.
int round_symmetry(MipNode **handle, RootRounds *rr, WorkCounter *work) {
    MipSearch *search = (*handle)->record->search;
    const MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    if (rr->symmetry_done == 0 && !restart_requested(search) &&
        search->settings.strategy.symmetry != 0 && search->settings.strategy.dual_reductions != 0 &&
        data->num_nzs <= 1999999999 && env->context.sub_solve_level == 0 &&
        (rr->round == 1 || rr->round == 3)) {
        const int allow = search->settings.cuts.symm_cuts >= 1 && root->restarts.tree_restarts > 0
                              ? 0
                              : (env->pv.Symmetry < 2 ? 1 : 0);
        int done = 0;
        KSM_TRY(root_detect_symmetry(env, search, handle, allow, &done, work));
        rr->symmetry_done = 1;
    }
    return 0;
}

// Steps 29-30 of a round, the tailing-off test: the round's relative
// improvement (and its first iterations, its growth term and the
// fractional count it compares with) into rr, the stall count the round
// ends with into *next_stall.  True when the rounds have tailed off and
// end here.
bool rounds_tailed_off(const MipNode *node, NodeRelaxation *relaxation, RootRounds *rr,
                       int32_t *next_stall) {
    MipSearch *search = node->record->search;
    const MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const double obj = node->record->lower_bound;
    const int32_t frac = node->record->lp_data->fractional_count;
    rr->outside_bound = root_round_outside_bound(search, rr->outside_bound);
    if (rr->prev_frac > data->num_vars) rr->prev_frac = frac;
    const double diff = obj - rr->prev_obj;
    const double denom = std::fabs(rr->prev_obj) + 1.0;
    rr->rel_improve = diff / denom;
    if (rr->round == 0) {
        rr->first_iterations = std::trunc(search->root.root_lp_iterations);
        return false;
    }
    if (search->settings.cuts.cut_passes != -1) return false;
    const double growth = relaxation_growth(search, relaxation);
    rr->growth_term = rr->progress_factor * growth;
    const double w = rr->growth_term + 0.1;
    const double span = std::max(obj, rr->outside_bound) - search->root.root_lp_obj;
    const double gap_part =
        data->num_qconstrs > 0 || data->num_nl_constrs > 0 ? 0.0 : 0.05 * root->root.gap_closed;
    // A helper search without cuts that is ahead of the rounds' bound
    // makes a round without a lead over it no progress.
    const double lead = root_no_cut_lead(search, obj, rr->round, search->root.total_work_copy);
    if (diff > denom * 2e-5 * w && diff > span * rr->improve_factor * w && diff > gap_part &&
        lead >= -1e-6 * denom) {
        rr->prev_frac = frac;
        *next_stall = 0;
    } else if (root->restarts.restart_with_cuts != 0 && rr->rel_improve > 1e-13) {
        rr->prev_frac = frac;
        *next_stall = 0;
    } else if (frac < 0.9 * rr->prev_frac) {
        rr->prev_frac = frac;
    } else {
        const int32_t min_rounds = env->pv.KEST_PAR_MINROOTCUTPASSES == -1
                                       ? 2
                                       : env->pv.KEST_PAR_MINROOTCUTPASSES + 1;
        if (rr->round >= min_rounds) {
            *next_stall = rr->stall + 1;
            const double reach = root->restarts.tree_restarts > 0 ? 10.0 : 5.0;
            // No quadratic constraints: no outer approximation to go on
            // with once the rounds tailed off.
            if (rr->stall >= root->restarts.tree_restarts &&
                (rr->stall + 1) * ((rr->round / 10 + 1) + 10.0 * rr->growth_term) >= reach)
                return true;
        }
    }
    return false;
}

// Step 31 of a round: how many rounds without improvement the cuts
// activated in this round may drop.
int32_t round_drop_allowance(const MipSearch *search, const RootRounds *rr) {
    const MipSearch *root = mip_root_search(search);
    if (root->restarts.restart_with_cuts == 0 && search->header.env->pv.Cuts < 2)
        return rr->drop_allowance;
    if (rr->rel_improve >= 1e-10) return 3;
    const double g = search->objective.objective_step;
    return g > 0.0 && std::fabs(g - std::round(g)) <= 1e-10 ? 0
                                                           : std::max(1, rr->drop_allowance - 1);
}

// Step 32 of a round: branching rounds inside the loop on a model of
// binary and other columns, within a tenth of the search's work; frac the
// node's fractional count at the tailing-off test.  *stop when the search
// stopped after them.
int round_branching(MipNode **handle, MipWorker *worker, NodeRelaxation *relaxation,
                    const RootRounds *rr, int32_t allowance, int32_t frac, int *stop,
                    WorkCounter *work) {
    MipSearch *search = (*handle)->record->search;
    const Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const bool mixed = data->num_bin_vars > 0 && data->num_bin_vars < data->num_vars;
    if (env->pv.KEST_PAR_SBMAXCANDS >= 0 || restart_requested(search) || rr->round < 1 ||
        !mixed || mip_node_needs_branching(*handle) == 0 || inside_helper(search) ||
        env->context.sub_solve_level != 0)
        return 0;
    const double left = root_branching_work_left(search, work);
    if (left < 0.0) return 0;
    pseudocost_set_sb_mode(search, search->parts.pseudocosts[0],
                           sb_mode_iterations(search, rr->first_iterations), data->num_constrs,
                           frac);
    KSM_TRY(root_repeat_branching(handle, worker, relaxation, allowance, rr->round, rr->round + 1,
                                  left, work));
    if (root_status_test(search, 0, work) != 1) *stop = 1;
    return 0;
}

// Steps 36-38 of a round: the cut loop and what it left to apply; *leave
// when it added no cut (the rounds end).
int round_cut_loop(MipNode *node, NodeRelaxation *relaxation, const RootRounds *rr, int *leave,
                   WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const int32_t active_before = active_count(search);
    const int32_t new_before = kept_count(search);
    if (!restart_requested(search)) {
        Timer *t = mip_timer_at(search, MIP_TIMER_CUT_LOOP);
        timer_start(t, work);
        int32_t added = 0;
        CutStats cut_stats = cut_stats_of_block(search->stats);
        const int rc = cut_loop(node, relaxation, nullptr, rr->round, &added,
                                search->timing.timers.cut, &cut_stats, work);
        timer_stop(t, work);
        KSM_TRY(rc);
    }
    KSM_TRY(collect_helper_results(search, work));
    int32_t activated = 0;
    int32_t buffered = 0;
    double oa_violation = 0.0;
    KSM_TRY(root_apply_deferred_buffer(node, &activated, &buffered, &oa_violation, work));
    KSM_TRY(implication_table_sort_chains(env, search, work));
    KSM_TRY(cut_manager_upkeep(search, work));
    refresh_total(search);
    if (activated == 0 && buffered == 0 && active_count(search) <= active_before &&
        kept_count(search) <= new_before)
        *leave = 1;
    return 0;
}

// Step 39 of a round: a restart the fixings warrant, the form check of a
// presolved model, the background presolve's result and the helpers'
// candidate.
int round_end(MipNode *node, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    if (!restart_requested(search) && root_fixings_restart_open(search) &&
        mip_fixings_warrant_restart(env, search))
        mip_request_restart(search, 1);
    if (env->pv.Presolve != 0 || inside_helper(search))
        KSM_TRY(root_miqcp_form_check(node->record->lp_data->x, node->record->lower_bound, search,
                                      work));
    KSM_TRY(background_presolve_take(search, 0, work));
    return helper_improve_candidate(search, nullptr, nullptr, 0, work);
}

// Steps 23 to 39: one round of the root LP.  *leave ends the rounds.
int root_round(MipNode **handle, NodeRelaxation *relaxation, RootRounds *rr, int *leave,
               int *stop, WorkCounter *work) {
    MipNode *node = *handle;
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    MipWorker *worker = worker_zero(search);
    *leave = 0;
    *stop = 0;

    // 23-25.
    if (root_status_test(search, 1, work) != 1) {
        *stop = 1;
        return 0;
    }
    if (restart_requested(search)) {
        *leave = 1;
        return 0;
    }
    refresh_total(search);
    root_sub_threads(search, relaxation);
    KSM_TRY(cut_manager_merge_new_cuts(search, nullptr, work));
    const int32_t degen = env->pv.DegenMoves == -1 ? 3 : env->pv.DegenMoves;
    const int32_t moves =
        rr->round == 0 || search->settings.cuts.gomory_passes == -3 || rr->rel_improve <= 1e-10
            ? degen
            : 0;
    KSM_TRY(root_resolve(handle, relaxation, moves, rr->round, 0, env->pv.KEST_PAR_ROOTHELPER,
                         rr->drop_allowance, work));
    node = *handle;
    KSM_TRY(root_apply_callback_solutions(node, work));
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 26.
    search->root.root_round = rr->round + 1;
    if (node_state(node) != NODE_FRACTIONAL) {
        *leave = 1;
        return 0;
    }
    // 27.
    const double heuristics = search->settings.heuristic.heuristics;
    if (rr->round == 0 && heuristics >= 0.025) {
        KSM_TRY(no_incumbent_heuristics(node, worker, HEUR_POINT_ROOT_ROUNDS, 1,
                                        root->restarts.restart_count == 0 ? 1 : 0, work));
    } else if (rr->round > 0 && mip_incumbent_obj(search) > 5e99 && heuristics >= 0.1) {
        KSM_TRY(no_incumbent_heuristics(node, worker, HEUR_POINT_ROOT_ROUNDS, 0, 0, work));
    }
    if (node_state(node) != NODE_FRACTIONAL) {
        *leave = 1;
        return 0;
    }
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 28.
    KSM_TRY(round_symmetry(handle, rr, work));
    node = *handle;
    // 29-30.
    const int32_t frac = node->record->lp_data->fractional_count;
    int32_t next_stall = rr->stall;
    if (rounds_tailed_off(node, relaxation, rr, &next_stall)) {
        *leave = 1;
        return 0;
    }
    // 31.
    const int32_t allowance = round_drop_allowance(search, rr);
    // 32.
    KSM_TRY(round_branching(handle, worker, relaxation, rr, allowance, frac, stop, work));
    if (*stop != 0) return 0;
    node = *handle;
    // 33.
    refresh_total(search);
    KSM_TRY(cut_manager_merge_new_cuts(search, nullptr, work));
    rr->prev_obj = node->record->lower_bound;
    KSM_TRY(mip_store_rounded_lp_point(env, node, work));
    KSM_TRY(root_node_heuristics(node, worker, relaxation, 0, work));
    settle_if_domain_infeasible(node, work);
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 34.
    if (!restart_requested(search)) {
        int stopped = 0;
        KSM_TRY(activate_stored_cuts(handle, relaxation, rr, allowance, &stopped, work));
        node = *handle;
        if (stopped != 0) {
            *stop = 1;
            return 0;
        }
    }
    // 35.
    if (node_state(node) != NODE_FRACTIONAL) {
        *leave = 1;
        return 0;
    }
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // No RLT or BQP product data without product terms.
    // 36-38.
    KSM_TRY(round_cut_loop(node, relaxation, rr, leave, work));
    // 39.
    KSM_TRY(round_end(node, work));
    rr->drop_allowance = allowance;
    rr->round++;
    rr->stall = next_stall;
    return 0;
}

// Step 45 after the rounds, the ill-conditioning guard: under the default
// Markowitz tolerance, a postponed root, or a fractional one whose bounds
// and relaxation's condition are large, raises the search's own
// tolerance.
int ill_conditioning_guard(MipNode *node, NodeRelaxation *relaxation) {
    MipSearch *search = node->record->search;
    const Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    if (env->context.sub_solve_level > 1 || restart_requested(search) ||
        env->pv.MarkowitzTol != 0.0078125)
        return 0;
    double candidate = 0.0;
    if (node_state(node) == NODE_POSTPONED) {
        candidate = 0.5;
    } else if (node_state(node) == NODE_FRACTIONAL) {
        double big = 0.0;
        for (int32_t j = 0; j < data->num_vars; j++) {
            if (data->lin.lb[j] > -1e30) big = std::max(big, -data->lin.lb[j]);
            if (data->lin.ub[j] < 1e30) big = std::max(big, data->lin.ub[j]);
        }
        if (big > 100000.00000000001) {
            double kappa = 1.0;
            KSM_TRY(root_relaxation_kappa(relaxation, &kappa));
            const double p = big * kappa;
            candidate = p > 1e18 ? 0.5 : (p > 1e15 ? 0.1 : 0.0);
        }
    }
    double &tol = search->settings.relaxation.markowitz_tol;
    tol = std::max(candidate, tol);
    return 0;
}

// Step 46 after the rounds: the symmetry detection when no round ran it
// (a top-level search only), and the restart its fixings warrant.
int final_symmetry(MipNode **handle, const RootRounds *rr, WorkCounter *work) {
    MipSearch *search = (*handle)->record->search;
    const MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    if (rr->symmetry_done != 0 || search->settings.strategy.symmetry == 0 ||
        search->settings.strategy.dual_reductions == 0 || data->num_nzs > 1999999999 ||
        root->restarts.restart_level == 3)
        return 0;
    if (env->context.sub_solve_level == 0) {
        int done = 0;
        KSM_TRY(root_detect_symmetry(env, search, handle, 0, &done, work));
    }
    if (!restart_requested(search) && root_fixings_restart_open(search) &&
        mip_fixings_warrant_restart(env, search))
        mip_request_restart(search, 1);
    return 0;
}

// Step 47 after the rounds: the final branching rounds on a root that
// needs branching, their pseudocosts shared over the symmetry's orbits.
int final_branching_rounds(MipNode **handle, MipWorker *worker, NodeRelaxation *relaxation,
                           const RootRounds *rr, WorkCounter *work) {
    MipNode *node = *handle;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    if (mip_root_search(search)->header.status != 1 || restart_requested(search) ||
        mip_node_needs_branching(node) == 0)
        return 0;
    root_choose_var_branch(search->header.model, search, node->record->lp_data->reduced_costs);
    pseudocost_set_sb_mode(search, search->parts.pseudocosts[0],
                           sb_mode_iterations(search, rr->first_iterations), data->num_constrs,
                           node->record->lp_data->fractional_count);
    KSM_TRY(root_repeat_branching(handle, worker, relaxation, rr->drop_allowance, rr->round_limit,
                                  100, 1e100, work));
    // Orbit fixings would come first; the pseudocosts are shared over the
    // orbits of the search's symmetry record.
    if (mip_symmetry_orbit_count(search->symmetry.symmetry, data->num_vars) > 0)
        KSM_TRY(pseudocost_share_orbits(env, search, search->parts.pseudocosts[0]));
    return 0;
}

// Step 49 after the rounds: bound tightening by LP under its Timer, when
// OBBT asks for it (or, automatic, after a tree restart) on a top-level
// search of a model that is not a pure QCP; a change asks for a restart.
int lp_bound_tightening_step(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                             WorkCounter *work) {
    MipSearch *search = node->record->search;
    const Env *env = search->header.env;
    const int32_t tree_restarts = mip_root_search(search)->restarts.tree_restarts;
    if (!((env->pv.OBBT > 0 || (env->pv.OBBT < 0 && tree_restarts > 0)) &&
          model_is_pure_qcp(relaxation->lp_model) == 0 && env->context.sub_solve_level == 0 &&
          env->pv.KEST_PAR_FEASHELPER != -2 && !restart_requested(search) &&
          !inside_helper(search)))
        return 0;
    Timer *t = mip_timer_at(search, MIP_TIMER_LP_BOUND_TIGHTENING);
    timer_start(t, work);
    int restart = 0;
    const int rc = bound_tightening_by_lp(node, worker, relaxation, &restart, work);
    timer_stop(t, work);
    KSM_TRY(rc);
    if (restart != 0) mip_request_restart(search, 1);
    return 0;
}

// Step 53 after the rounds, the last heuristics.  A settled root (states
// 4, 5, 7, 9) runs none; a fractional one the node heuristics; NoRel at
// stage 2 only when its parameters ask for it; a postponed root the
// LP-point fixing when it has not run.
int last_heuristics(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                    WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const int32_t s = node_state(node);
    if (s == NODE_FRACTIONAL) {
        KSM_TRY(root_node_heuristics(node, worker, relaxation, 1, work));
    } else if (((688 >> s) & 1) == 0 && env->pv.KEST_PAR_NORELHEURSTAGE == 2 &&
               (env->pv.NoRelHeurTime != 0.0 || env->pv.NoRelHeurWork != 0.0 ||
                env->pv.NoRelHeurSolutions > 0) &&
               root->nodes.explored_nodes == 0.0 && root->heuristics.norel_done == 0 &&
               env->context.sub_solve_level == 0) {
        root->heuristics.norel_done = 1;
        KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_NOREL_AFTER_ROUNDS, work));
    }
    if (s == NODE_POSTPONED && search->stats[MIP_STAT_LP_POINT_FIXING_STATE] == 0.0 &&
        lp_point_fixing_wanted(search))
        KSM_TRY(root_lp_point_fixing(node, relaxation, work));
    return 0;
}

// Step 55 after the rounds, the final relaxation solve: re-solved while
// an integral point is rejected and the domain or the merged cuts moved,
// reduced-cost fixing after each solve; the node's bound raises the
// search's.
int final_relaxation_solve(MipNode **handle, MipWorker *worker, NodeRelaxation *relaxation,
                           WorkCounter *work) {
    MipSearch *search = (*handle)->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const int32_t moves = env->pv.DegenMoves == -1 ? 3 : env->pv.DegenMoves;
    KSM_TRY(root_pending_calls()->solve_relaxation(handle, relaxation, 0, -1, moves, work));
    MipNode *node = *handle;
    for (;;) {
        root_update_bounds(node, search->root.root_round, nullptr);
        int32_t s = node_state(node);
        if (s == NODE_INTEGRAL || s == NODE_FRACTIONAL)
            KSM_TRY(mip_reduced_cost_fixing(search, relaxation, work));
        if (node_state(node) != NODE_INTEGRAL) break;
        const NodeLpData *lp = node->record->lp_data;
        KSM_TRY(root_pending_calls()->submit_node_lp_solution(node, worker, lp->x,
                                                              node->record->lp_objective, work));
        s = node_state(node);
        if (s == NODE_INTEGRAL_REJECTED) {
            int32_t merged = 0;
            KSM_TRY(cut_manager_merge_new_cuts(search, &merged, work));
            int32_t moved = 0;
            mip_node_tighten_from_domain(node, &moved);
            if (moved > 0) {
                KSM_TRY(root_load_node_lp(node, relaxation, work));
            } else if (merged == 0) {
                break;
            }
            KSM_TRY(root_pending_calls()->solve_relaxation(handle, relaxation, 0, -1, moves, work));
            node = *handle;
        } else if (s == NODE_HELD) {
            mip_node_set_state(node, NODE_INTEGRAL_REJECTED);
            // No outer approximation to switch to without quadratic
            // constraints.
            root->header.status = KSM_SUBOPTIMAL;
            break;
        } else {
            mip_raise_best_bound(search, node->record->lp_objective);
            root_print_node_line(node, work);
            break;
        }
    }
    return 0;
}

// Steps 40 to 55, after the rounds.  *stop when the status test ended the
// root processing.
int after_rounds(MipNode **handle, NodeRelaxation *relaxation, RootRounds *rr, int *stop,
                 WorkCounter *work) {
    MipNode *node = *handle;
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    MipWorker *worker = worker_zero(search);
    const int submip = env->context.sub_solve_level;
    *stop = 0;

    // 40: root probing.
    root_sub_threads(search, relaxation);
    if (env->pv.KEST_PAR_ROOTPROBE != 0 && !restart_requested(search) &&
        node_state(node) == NODE_FRACTIONAL) {
        KSM_TRY(root_probing_run(node, worker, submip == 0, work));
        // What probing proved for one column holds over its orbit.
        const MipSymmetry *symmetry = search->symmetry.symmetry;
        if (symmetry != nullptr && symmetry->orbit_generator_count > 0)
            KSM_TRY(symm_orbit_propagate_bounds(search, symmetry, work));
    }
    // 41.
    KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_PROBED, work));
    // 42.
    KSM_TRY(collect_helper_results(search, work));
    KSM_TRY(stop_helper_searches(search, nullptr, 0));
    KSM_TRY(background_presolve_take(search, env->pv.KEST_PAR_PARPRE < 3 ? 1 : 2, work));
    KSM_TRY(helper_improve_candidate(search, nullptr, nullptr, 1, work));
    // 43: the review after a tree restart.
    RootProgressWeights review = rr->weights;
    review.outside_bound = rr->outside_bound;
    root_review_after_restart(search, &review);
    // 44.
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    if (submip != 0 && env->pv.NodeLimit <= 1) {
        root->header.status = KSM_NODE_LIMIT;
        *stop = 1;
        return 0;
    }
    // 45.
    KSM_TRY(ill_conditioning_guard(node, relaxation));
    // 46.
    KSM_TRY(final_symmetry(handle, rr, work));
    node = *handle;
    // 47.
    KSM_TRY(final_branching_rounds(handle, worker, relaxation, rr, work));
    node = *handle;
    // 48: the final re-solve.
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    const int32_t final_moves = env->pv.DegenMoves == -1 ? 5 : env->pv.DegenMoves;
    KSM_TRY(root_resolve(handle, relaxation, final_moves, search->root.root_round, 1, 0, 1, work));
    node = *handle;
    KSM_TRY(root_apply_callback_solutions(node, work));
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 49.
    KSM_TRY(lp_bound_tightening_step(node, worker, relaxation, work));
    // 50.
    if (env->pv.Presolve != 0 || inside_helper(search))
        KSM_TRY(root_miqcp_form_check(node->record->lp_data->x, node->record->lower_bound, search,
                                      work));
    KSM_TRY(root_apply_callback_solutions(node, work));
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 51: the first branching.
    if (node_state(node) == NODE_FRACTIONAL && !restart_requested(search)) {
        Timer *t = mip_timer_at(search, MIP_TIMER_BRANCHING);
        timer_start(t, work);
        const int rc = root_pending_calls()->branch_node(handle, worker, relaxation, 1e100, work);
        timer_stop(t, work);
        KSM_TRY(rc);
        node = *handle;
    }
    // 52.
    KSM_TRY(root_progress_callbacks(search, 1, work));
    KSM_TRY(root_apply_callback_solutions(node, work));
    refresh_total(search);
    KSM_TRY(mip_store_rounded_lp_point(env, node, work));
    // 53: a helper search leaves its root's last heuristics to the owner.
    if (!restart_requested(search) && !inside_helper(search))
        KSM_TRY(last_heuristics(node, worker, relaxation, work));
    // 54.
    settle_if_domain_infeasible(node, work);
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    KSM_TRY(root_progress_callbacks(search, 0, work));
    KSM_TRY(root_apply_callback_solutions(node, work));
    KSM_TRY(root_load_node_lp(node, relaxation, work));
    // 55.
    return final_relaxation_solve(handle, worker, relaxation, work);
}

// The root relaxation's optimal point, columns then the model rows'
// slacks, kept for the cuts that node infeasibility proofs give.  Nothing
// is kept (and an older point goes) when the root ends without one.
int keep_root_lp_point(MipNode *node) {
    MipSearch *search = node->record->search;
    const NodeLpData *lp = node->record->lp_data;
    const ModelData *data = search->header.model->data;
    EnvArray<double> &kept = search->root.root_lp_point;
    kept.reset();
    if (lp == nullptr || lp->status != KSM_OPTIMAL || lp->x == nullptr || lp->slack == nullptr)
        return 0;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    if (n == 0 || lp->row_count < m) return 0;
    KSM_TRY(kept.reserve(search->header.env, int64_t(n) + m));
    for (int32_t j = 0; j < n; j++) kept[j] = lp->x[j];
    for (int32_t i = 0; i < m; i++) kept[n + i] = lp->slack[i];
    return 0;
}

// Steps 56 to 62: what the root records of itself.
int record_root(MipNode *node, NodeRelaxation *relaxation, int *stop, WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    *stop = 0;
    // 56.
    search->root.root_lp_iterations_total = search->root.root_lp_totals[0];
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 57: MinRel needs product-term or function constraints.
    // 58.
    settle_if_domain_infeasible(node, work);
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 59.
    search->root.root_bound = node->record->lp_objective;
    search->root.root_bound_copy = node->record->lp_objective;
    KSM_TRY(keep_root_lp_point(node));
    mip_node_tighten_from_domain(node, nullptr);
    search->root.set_partitioning = mip_is_set_partitioning(search) ? 1 : 0;
    KSM_TRY(root_load_node_lp(node, relaxation, work));
    KSM_TRY(mip_node_pack_basis(node));
    // 60.
    if (!restart_requested(search) && root_fixings_restart_open(search) &&
        mip_fixings_warrant_restart(env, search))
        mip_request_restart(search, 1);
    if (search == root && env->context.sub_solve_level == 0 && env->pv.KEST_PAR_IMPLICITEQ >= 2)
        mip_request_restart(search, 1);
    // 61: no product terms to map.  The root callback once more, after
    // which the remote work sync starts afresh with its first call.
    if (!restart_requested(search) && root->restarts.tree_restarts == 0) {
        callback_reset_work_mark(env);
        KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIP, node, work));
    }
    // 62.
    KSM_TRY(implication_drop_redundant(search, work));
    search->root.root_done = 1;
    return 0;
}

// The product relations of the root, read by the RLT, BQP and PSD cuts:
// built once per search when one of the three classes runs at all (level
// 1 runs it in the root rounds), so that the searches that do not read
// them pay nothing.  Without them the RLT separator sees no product of a
// binary and another column it could replace exactly.
int root_product_relations(MipSearch *search, WorkCounter *work) {
    const MipCutSettings &c = search->settings.cuts;
    if (search->parts.product_relations != nullptr ||
        (c.rlt_cuts < 1 && c.bqp_cuts < 1 && c.psd_cuts < 1))
        return 0;
    return build_product_relations(&search->parts.product_relations, search, work);
}

// Steps 1 to 22: the start, before the rounds.  *stop ends the root
// processing.
int root_start(MipNode *node, NodeRelaxation **relaxation, RootRounds *rr, int *stop,
               WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    const int submip = env->context.sub_solve_level;
    *stop = 0;
    // 1.
    if (env->pv.KEST_PAR_PARPRE >= 1 && submip == 0 && search == root &&
        !restart_requested(search) && search->header.thread_count >= 2)
        KSM_TRY(background_presolve_start(search, work));
    // 2.
    KSM_TRY(mip_node_set_lifecycle(env, node, root->parts.node_queue, NODE_LEVEL_READY));
    // Without relaxation results there is nothing the root can be solved
    // into: it stays a node still to be processed.
    if (node->record->lp_data == nullptr) {
        *stop = 1;
        return 0;
    }
    node->record->main_thread_mark = 1;
    node->flags = (node->flags & ~NODE_FLAG_WORKER_MASK);
    // 3.
    KSM_TRY(root_objective_bound_probing(node, work));
    KSM_TRY(root_product_relations(search, work));
    // 4: no presolved kind code 9 is written yet.
    // 5-6.
    const int32_t cut_passes = search->settings.cuts.cut_passes;
    int32_t cut_pass_limit = cut_passes == -1 ? 100 : cut_passes;
    progress_weights(search, rr, &cut_pass_limit);
    rr->round = search->root.root_round;
    rr->round_limit = std::max(rr->round, cut_pass_limit);
    rr->prev_frac = search->header.model->data->num_vars + 1;
    // 7: no product terms to prepare.
    KSM_TRY(root_relaxation_create(search, relaxation, work));
    root_sub_threads(search, *relaxation);
    // 8.
    if (root->restarts.tree_restarts > 0 && root->restarts.forced_restart == 0) {
        root->restarts.restart_open_nodes += 1.0;
        root->nodes.explored_nodes += 1.0;
    }
    // 9.
    KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIP, node, work));
    root_log_progress(search, work);
    KSM_TRY(mip_node_set_lifecycle(env, node, root->parts.node_queue, NODE_LEVEL_READY));
    // 10.
    if (has_cutoff(search)) root_lp_lower_cutoff(*relaxation, mip_incumbent_obj(search));
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 11-15.
    if ((env->pv.PartitionPlace & 16) != 0)
        KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_PARTITION, work));
    if (search->settings.heuristic.heuristics >= 0.025)
        KSM_TRY(no_incumbent_heuristics(node, worker_zero(search), HEUR_POINT_ROOT_FIRST, 1, 1,
                                        work));
    KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_IMPROVE, work));
    // The restriction heuristic needs a nonlinear source model, which a
    // search does not take yet.
    // 16.
    if (root_status_test(search, 0, work) != 1) {
        *stop = 1;
        return 0;
    }
    // 17.  Its sub-MIPs keep no cuts of their own in this build, so the
    // cut pools need no follow-up.
    if (lp_point_fixing_wanted(search)) KSM_TRY(root_lp_point_fixing(node, *relaxation, work));
    // 18.
    KSM_TRY(background_presolve_take(search, 0, work));
    if (search == root && search->restarts.restart_level == 1) {
        *stop = 1;
        return 0;
    }
    // 19: NoRel before the root LP, with the feasibility helper.
    const bool norel_now = env->pv.KEST_PAR_NORELHEURSTAGE < 1 &&
                           (env->pv.NoRelHeurTime != 0.0 || env->pv.NoRelHeurWork != 0.0 ||
                            env->pv.NoRelHeurSolutions > 0) &&
                           root->nodes.explored_nodes == 0.0 && root->heuristics.norel_done == 0 &&
                           submip == 0;
    if (env->pv.KEST_PAR_FEASHELPER > 0 || !norel_now) {
        KSM_TRY(root_start_feasibility_helper(search, *relaxation, stop, work));
        if (*stop != 0) return 0;
    }
    // 20.
    KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_BEFORE_LP, work));
    if (norel_now) {
        KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_NOREL_BEFORE_LP, work));
        root->heuristics.norel_done = 1;
        KSM_TRY(root_heuristic_point(node, HEUR_POINT_ROOT_IMPROVE, work));
        if (env->pv.KEST_PAR_FEASHELPER == -1) {
            KSM_TRY(root_start_feasibility_helper(search, *relaxation, stop, work));
            if (*stop != 0) return 0;
        }
    }
    // 21: helper searches at the root.  The one for models with quadratic
    // or nonlinear constraints and no integer columns (kind 11) does not
    // apply to a MIP search without such constraints.
    if (env->pv.KEST_PAR_ROOTHELPER == -1 && mip_free_helper_threads(search, *relaxation) > 0 &&
        !inside_helper(search) && search->header.thread_count >= 4 &&
        env->pv.KEST_PAR_DISTRIBUTED != 2 && submip == 0) {
        const bool hints = env->pv.KEST_PAR_UNITCOMMITMENT != 0 &&
                           search->takeovers.hint_values.data() != nullptr &&
                           env->pv.KEST_PAR_IGNOREHINTS == 0;
        if (hints || model_is_qp(search->header.model) != 0)
            KSM_TRY(start_helper_searches(search, nullptr, 8, 1, work));
        if (env->pv.KEST_PAR_FEASJUMPGPU == 1 && mip_free_helper_threads(search, *relaxation) > 0 &&
            root->restarts.tree_restarts == 0 &&
            root->restarts.restart_count == root->restarts.root_restart_count)
            KSM_TRY(start_helper_searches(search, nullptr, 12, 1, work));
    }
    // 22: no piecewise-linear terms to tighten.
    return 0;
}

// Steps 63 and 64: the ending, which always runs.
int root_ending(MipNode **handle, NodeRelaxation **relaxation, int rc, WorkCounter *work) {
    MipNode *node = *handle;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    // Every closing step runs, also after a failure; the first code wins.
    symmetry_list_free(env, &search->symmetry.symmetry_list);
    const int stop_rc = stop_helper_searches(search, nullptr, 0);
    // A helper search of kind 1 is there for its root only: a search still
    // running ends as interrupted.
    const HelperSearch *link = helper_link_of_search(search);
    MipSearch *root = mip_root_search(search);
    if (link != nullptr && link->kind == 1 && root->header.status == KSM_LOADED)
        root->header.status = KSM_INTERRUPTED;
    refresh_total(search);
    const int feas_rc = helper_improve_candidate(search, nullptr, nullptr, 1, work);
    const int pre_rc =
        background_presolve_take(search, env->pv.KEST_PAR_PARPRE < 3 ? 1 : 2, work);
    root_relaxation_free(env, relaxation);
    rc = rc != 0 ? rc : stop_rc != 0 ? stop_rc : feas_rc != 0 ? feas_rc : pre_rc;
    if (rc == 0) {
        search->scenarios.open_scenarios = scenario_count_open(search);
        if (*handle != nullptr) rc = root_apply_callback_solutions(*handle, work);
    }
    refresh_total(search);
    search->root.root_timer_sum = mip_timer_sum(search, -1, work);
    return rc;
}

}  // namespace

namespace {

int probing_steps(MipNode *node, MipWorker *worker, bool general, WorkCounter *work) {
    MipSearch *search = node->record->search;
    KSM_TRY(node_probe_binaries(node, nullptr, work));
    KSM_TRY(implication_table_sort_chains(search->header.env, search, work));
    if (general) KSM_TRY(node_probe_general(node, worker, work));
    return 0;
}

}  // namespace

int root_probing_run(MipNode *node, MipWorker *worker, bool general, WorkCounter *work) {
    Timer *t = mip_timer_at(node->record->search, MIP_TIMER_ROOT_PROBING);
    timer_start(t, work);
    const int rc = probing_steps(node, worker, general, work);
    timer_stop(t, work);
    return rc;
}

double root_branching_work_left(const MipSearch *search, const WorkCounter *work) {
    const Timer &branching = search->timing.timers.phase[MIP_TIMER_BRANCHING];
    return 0.1 * search->timing.timer_total + 1e7 - timer_elapsed(&branching, work);
}

int root_status_test(MipSearch *search, int soft, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    root->header.status = mip_check_status(search, work);
    root->header.status = mip_check_improve_start(search, work);
    if (soft != 0) root->header.status = mip_check_soft_limits(search, work);
    return root->header.status;
}

int root_node_driver(MipNode **handle, WorkCounter *work) {
    MipNode *node = handle != nullptr ? *handle : nullptr;
    // A search without a root node record has nothing to process.
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    MipSearch *search = node->record->search;
    if (search->header.model == nullptr || search->header.model->data == nullptr) return 0;
    NodeRelaxation *relaxation = nullptr;
    RootRounds rr;
    int stop = 0;
    int rc = root_start(node, &relaxation, &rr, &stop, work);
    while (rc == 0 && stop == 0 && rr.round != rr.round_limit) {
        int leave = 0;
        rc = root_round(handle, relaxation, &rr, &leave, &stop, work);
        if (leave != 0) rr.round_limit = rr.round;
    }
    if (rc == 0 && stop == 0) rc = after_rounds(handle, relaxation, &rr, &stop, work);
    if (rc == 0 && stop == 0) rc = record_root(*handle, relaxation, &stop, work);
    return root_ending(handle, &relaxation, rc, work);
}
