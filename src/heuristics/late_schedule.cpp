// The late rows of the heuristic table: the runs and tests of the gated
// heuristics after the cost-ordered step, the LP-point fixing and the
// restricted nonlinear run outside the no-incumbent Timer, the RINS family
// and the improvement heuristic, NoRel at the root and the partition
// heuristics.  The dispatcher asks them at its three late call points in
// the order of their priorities; their schedules and the rows themselves
// are in heuristic_rows.cpp.
#include "heuristics/late_schedule.h"

#include <cmath>

#include "heuristics/binary_local_search.h"
#include "heuristics/dispatch_context.h"
#include "heuristics/feasibility_jump.h"
#include "heuristics/feasibility_pump.h"
#include "heuristics/fixed_charge_network.h"
#include "heuristics/greedy_fixing.h"
#include "heuristics/guided_fixing.h"
#include "heuristics/hailmary.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_rows.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/hint_fixing.h"
#include "heuristics/inf_improve.h"
#include "heuristics/int2bin.h"
#include "heuristics/local_improvement.h"
#include "heuristics/lp_fixing.h"
#include "heuristics/lp_point_fixing.h"
#include "heuristics/lurking_bound.h"
#include "heuristics/minrel.h"
#include "heuristics/nonlinear_cover.h"
#include "heuristics/partition_heuristics.h"
#include "heuristics/root_bound_submip.h"
#include "heuristics/set_partition_search.h"
#include "heuristics/slam.h"
#include "heuristics/zero_objective.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_helpers.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"

namespace {

// The dispatcher's call record of a row's run; null (and the row not run)
// when the table is asked outside the dispatcher.
DispatchCall *late_call(const HeuristicCall *call, PluginOutcome *outcome) {
    *outcome = PLUGIN_DID_NOT_RUN;
    return call->dispatch;
}

const ParamValues &params(const DispatchCall *c) { return c->env->pv; }

// The search's own dual-reductions setting.
bool dual_reductions(const DispatchCall *c) {
    return c->search->settings.strategy.dual_reductions != 0;
}

// The call's work scale: the main Timers' sum times the heuristic level.
double scaled_work(const DispatchCall *c) { return c->t * c->H; }

int no_cutoff(const DispatchCall *c) { return dispatch_cutoff(c) >= 5e99; }

int restarted(const DispatchCall *c) { return c->root_search->restarts.restart_count > 0; }

int nothing_explored(const DispatchCall *c) {
    return c->root_search->nodes.explored_nodes == 0.0;
}

// A heuristic's proof of infeasibility ends the search as infeasible only
// when nothing it relied on came from a solution: no incumbent, and no
// cutoff handed to the heuristic's sub-model.  Otherwise its sub-model
// was restricted by the cutoff and it merely found nothing better.  1
// when the search was marked infeasible.
int claim_infeasible(DispatchCall *c) {
    if (!heuristic_infeasibility_sound(c->search, c->worker) ||
        mip_has_incumbent(c->root_search))
        return 0;
    // Inside a phase the worker carries the status to the merge: a write
    // of the search's status here would stop the other workers at
    // whatever point of their phase they read it.
    if (c->worker != nullptr && mip_in_parallel_phase(c->search)) {
        if (c->worker->thread.status == KSM_LOADED) c->worker->thread.status = KSM_INFEASIBLE;
        return 1;
    }
    // A status the search has already settled on stays.
    if (c->root_search->header.status != KSM_LOADED) return 1;
    c->root_search->header.status = KSM_INFEASIBLE;
    return 1;
}

// The outcome of a run that may have proved the model infeasible: a
// cutoff, which ends the call, when the search was marked so.
int ran_or_infeasible(int rc, DispatchCall *c, int32_t infeasible, const HeuristicCall *call,
                      PluginOutcome *outcome) {
    heuristic_row_ran(rc, call, outcome);
    if (rc == 0 && infeasible != 0 && claim_infeasible(c)) *outcome = PLUGIN_CUTOFF;
    return rc;
}

// The larger of the root work and a Timer's work.
double root_work_or(const DispatchCall *c, double spent) {
    return std::fmax(c->search->root.root_timer_sum, spent);
}

}  // namespace

// The zero-objective heuristic at the root of a QP, once.

int zero_obj_first_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const NodeLpData *lp = c->node->record->lp_data;
    return model_is_qp(c->search->header.model) && dual_reductions(c) && c->level == 0 &&
           params(c).ZeroObjNodes > 0 && c->search->heuristics.zero_obj_runs == 0 &&
           lp != nullptr && lp->reduced_costs != nullptr;
}

int zero_obj_first_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    int32_t infeasible = 0;
    const int rc = run_zero_obj_heuristic(c->node, c->worker, &infeasible,
                                          4.0 * scaled_work(c), call->best, 1, work);
    ran_or_infeasible(rc, c, infeasible, call, outcome);
    if (rc == 0 && *outcome != PLUGIN_CUTOFF) c->search->heuristics.zero_obj_runs += 1;
    return rc;
}

// The forced heuristics charge the sources they run themselves.

int forced_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    return params(call->dispatch).KEST_PAR_FORCEHEUR != 0;
}

int forced_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    double best = 1e100;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_forced_heuristics(c->node, c->worker, c->relaxation, params(c).KEST_PAR_FORCEHEUR,
                                 c->heuristic_timers, c->counters, &best, work);
}

int bin_local_search_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    return params(call->dispatch).KEST_PAR_BINHEUR >= 2;
}

int bin_local_search_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_binary_local_search(c->node, c->worker, params(c).KEST_PAR_BINHEUR,
                                            call->best, work),
                    call, outcome);
}

int estimate_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_estimate_rounding_fixing(c->node, c->worker, 0.9, call->best, work), call,
                    outcome);
}

// The greedy fixing at every k-th node count, k its parameter.
int greedy_late_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const int32_t k = params(c).KEST_PAR_GREEDYHEUR;
    return k > 0 && (c->root || c->n % static_cast<uint64_t>(k) == 0);
}

// The hint fixing, while the search has hints it does not ignore.

static int hints_in_use(const DispatchCall *c) {
    return params(c).KEST_PAR_IGNOREHINTS == 0 && !c->search->takeovers.hint_values.empty();
}

int hint_dive_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return hints_in_use(c) && c->final_root_call != 0;
}

int hint_dive_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_root_hint_dive(c->node, c->worker, c->rng, call->best, work), call,
                    outcome);
}

int hint_fixing_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return hints_in_use(c) && params(c).KEST_PAR_UNITCOMMITMENT == 0;
}

int hint_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_hint_fixing_heuristic(c->node, c->worker, c->rng, c->final_root_call,
                                              call->best, work),
                    call, outcome);
}

int fixed_charge_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return params(c).KEST_PAR_FIXEDCHARGE != 0 && c->search->heuristics.fixed_charge != 0;
}

int fixed_charge_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_fixed_charge_heuristic(c->node, c->worker, c->nodes, work), call, outcome);
}

// The hail-mary run reads the cutoff as the late steps began.
int hailmary_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return dual_reductions(c) && params(c).KEST_PAR_HAILMARY != 0 && c->cutoff_at_late >= 5e99;
}

int hailmary_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_hailmary_heuristic(c->node, c->worker, c->rng, call->best, work), call,
                    outcome);
}

int lp_integral_fix_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return dual_reductions(c) && no_cutoff(c);
}

int lp_integral_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_lp_integral_fixing(c->node, c->worker, 0.8, call->best, work), call,
                    outcome);
}

int int2bin_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return dual_reductions(c) && c->level == 0 && params(c).KEST_PAR_INT2BINNODES != 0;
}

int int2bin_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                 WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_int2bin_heuristic(c->node, c->worker, 3.0 * scaled_work(c), work), call,
                    outcome);
}

int lurking_bound_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    return params(call->dispatch).KEST_PAR_LURKBDHEUR != 0;
}

int lurking_bound_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_lurking_bound_heuristic(c->node, call->best, work), call, outcome);
}

int feas_jump_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const ParamValues &pv = params(c);
    return pv.KEST_PAR_FEASJUMP == 1 && c->level == 0 && nothing_explored(c) &&
           !relaxation_in_helper_search(c->search) && pv.KEST_PAR_FEASHELPER >= -1;
}

int feas_jump_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_feasibility_jump(c->node, c->worker, c->rng,
                                         &c->heuristic_timers[self->source],
                                         10.0 * scaled_work(c), call->best, work),
                    call, outcome);
}

// The zero-objective heuristic at the root's last call, while neither a
// target gap nor a solution gives a cutoff.
int zero_obj_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return c->search->objective.objective_step >= 0.0 && dual_reductions(c) &&
           mip_target_gap_cutoff(c->search) >= 5e99 && no_cutoff(c);
}

int zero_obj_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    const double f = c->level != 0 ? 1.0 : (restarted(c) ? 30.0 : 4.0);
    int32_t infeasible = 0;
    const int rc = run_zero_obj_heuristic(c->node, c->worker, &infeasible, f * scaled_work(c),
                                          call->best, 0, work);
    return ran_or_infeasible(rc, c, infeasible, call, outcome);
}

// The feasibility pump, once, before any restart.
int pump_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return !restarted(c) && c->level == 0 && params(c).PumpPasses != 0 &&
           c->root_search->heuristics.pump_runs == 0;
}

int pump_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
              WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    const int rc = run_feasibility_pump(c->node, c->relaxation, work);
    c->root_search->heuristics.pump_runs += 1;
    return heuristic_row_ran(rc, call, outcome);
}

// The slam's switch (1) is set only by the background feasibility job in
// the environment of its own solve, which runs at sub-solve level 1; the
// sub-MIPs of that solve reset their parameters and so never see it.  The
// switch alone thus marks the job's own search, and no level is asked.
int slam_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return nothing_explored(c) && params(c).KEST_PAR_SLAMHEUR == 1;
}

int slam_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
              WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_slam_heuristic(c->node, work), call, outcome);
}

// MinRel: with MinRelNodes > 0 once at the root's last call without a
// cutoff; with -1 on the requests the search made, taken up by the main
// thread outside a deterministic phase.
int minrel_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const int32_t m = params(c).MinRelNodes;
    if (m > 0)
        return c->level == 0 && c->root && c->final_root_call != 0 && nothing_explored(c) &&
               no_cutoff(c);
    return m == -1 && c->root_search->heuristics.minrel_requests > 0 && dispatch_main_worker(c) &&
           !mip_in_parallel_phase(c->search);
}

int minrel_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    const int32_t m = params(c).MinRelNodes;
    MipHeuristicState *state = &c->root_search->heuristics;
    int32_t node_count = m;
    // The copy's MIPFocus: its default unless MinRel was granted before.
    int32_t focus = -1;
    if (m <= 0) {
        // The request and granted counts are search-wide.  The node count
        // and focus go to the heuristic's own run; the environment's
        // parameters stay as the user set them.
        node_count = state->minrel_requests;
        if (state->minrel_granted > 0) focus = 1;
        state->minrel_granted += node_count;
        state->minrel_requests = 0;
    }
    int32_t infeasible = 0;
    const int rc = run_minrel_heuristic(c->node, c->worker, &infeasible, 1e100, node_count, focus,
                                        call->best, work);
    return ran_or_infeasible(rc, c, infeasible, call, outcome);
}

// The sub-MIP around the root bound, while the root's cutting left the
// bound where it was.
int root_bound_submip_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const MipSearch *s = call->dispatch->search;
    return s->objective.objective_step >= 0.0 &&
           std::fabs(s->root.root_lp_first - s->root.root_lp_last) < 1e-10;
}

int root_bound_submip_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                           WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_root_bound_submip_heuristic(c->node, c->worker, 2.0 * c->t, call->best,
                                                    work),
                    call, outcome);
}

// The improvement of an infeasible point in the top search while no
// incumbent is known, within a twentieth of the search's work.
int inf_improve_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const MipSearch *s = c->search;
    const int32_t v = params(c).KEST_PAR_INFIMPROVEHEUR;
    return v != 0 && c->level == 0 && !relaxation_in_helper_search(s) &&
           !dispatch_has_incumbent(c) &&
           (v > 1 || (restarted(c) && s->objective.objective_step != -1e100)) &&
           dispatch_spent(c, self->source) < 0.05 * s->timing.timer_total;
}

int inf_improve_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_inf_improve_heuristic(c->node, c->worker, c->rng,
                                              c->search->root.root_timer_sum, call->best, work),
                    call, outcome);
}

// The set-partition search once a hundred nodes were explored, while half
// the call's work scale leaves room of 1e8 for it.

static double set_partition_room(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return 0.5 * c->t - dispatch_spent(c, self->source);
}

int set_partition_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return c->worker != nullptr && c->root_search->nodes.explored_nodes >= 100.0 &&
           params(c).KEST_PAR_BINHEUR > 0 && c->search->root.set_partitioning != 0 &&
           set_partition_room(self, call) >= 1e8;
}

double set_partition_limit(const HeuristicPlugin *self, const HeuristicCall *call) {
    return std::fmin(set_partition_room(self, call), 1e9);
}

int set_partition_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_set_partition_search(c->node, c->worker, call->work_limit, call->best,
                                             work),
                    call, outcome);
}

// The nonlinear cover on models with quadratic or nonlinear constraints,
// within four times the call's work scale.

static double nonlinear_cover_room(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return 4.0 * scaled_work(c) - dispatch_spent(c, self->source);
}

int nonlinear_cover_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return params(c).KEST_PAR_UNDERCOVERHEUR != 0 &&
           model_has_q_or_nl_constraints(c->search->header.model) &&
           nonlinear_cover_room(self, call) >= 0.0;
}

double nonlinear_cover_limit(const HeuristicPlugin *self, const HeuristicCall *call) {
    return nonlinear_cover_room(self, call) + 1e6;
}

int nonlinear_cover_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_nonlinear_cover(c->node, c->worker, c->relaxation, call->work_limit,
                                        call->best, work),
                    call, outcome);
}

// Outside the no-incumbent Timer.

// The LP-point fixing chooses its source by where the call is and
// charges it itself.
int lp_point_fixing_step(DispatchCall *c) {
    const int32_t v = c->env->pv.NLPHeur;
    const ModelData *d = c->data;
    const int nl_structure =
        d->num_bilinear > 0 || model_has_nl_constraints(c->search->header.model);
    if (v == 0 || c->level != 0 || !(c->H > 0.0) || !nl_structure) return 0;
    const int32_t L = v < 0 ? 3 : v;
    const double state = c->counters[MIP_STAT_LP_POINT_FIXING_STATE];
    const double s = dispatch_search_timer(c, MIP_TIMER_LP_POINT_FIXING);
    const MipNodeRecord *rec = c->node->record;
    int32_t id = 0;
    if (state == 0.0 && rec->depth == 0) {
        id = SOL_SRC_LP_POINT_ROOT;
    } else if (c->final_root_call != 0) {
        id = SOL_SRC_LP_POINT_FINAL;
    } else if (L < 2 || state >= 2e9) {
        return 0;
    } else {
        const NodeLpData *lp = rec->lp_data;
        const int integral = lp != nullptr && lp->fractional_count == 0 &&
                             lp->sos_candidate_count <= 0;
        if (d->num_int_vars > 0 && integral) {
            if (!(2.0 * c->B > s)) return 0;
            id = SOL_SRC_LP_POINT_INTEGRAL;
        } else if (L != 2 && c->B > s && c->worker != nullptr &&
                   rec->depth > rec->heuristic_depth_mark * c->worker->heuristics.depth_growth) {
            id = SOL_SRC_LP_POINT_DEEP;
        } else {
            return 0;
        }
    }
    return dispatch_charged(c, id, MIP_TIMER_LP_POINT_FIXING, [&](double *best) {
        return run_lp_point_fixing_heuristic(id, c->node, c->worker, c->relaxation,
                                             c->counters + MIP_STAT_LP_POINT_FIXING_STATE, best,
                                             c->work);
    });
}

int lp_point_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    return lp_point_fixing_step(c) ? c->rc : 0;
}

// The restricted nonlinear run at the root of a nonlinear model under
// MIPFocus 1, outside helper searches; it charges its own Timer.
int restricted_nl_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const ParamValues &pv = params(c);
    return c->level == 0 && nothing_explored(c) && pv.KEST_PAR_RESTRICTION != 0 && c->H > 0.0 &&
           model_has_nl_constraints(c->search->header.model) && pv.MIPFocus == 1 &&
           !relaxation_in_helper_search(c->search) && pv.KEST_PAR_FEASHELPER >= -1;
}

int restricted_nl_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    MipSearch *s = c->search;
    // The root search's unpresolved model: the one its presolved model
    // was built from.
    Model *solved = c->root_search->header.model;
    Model *unpresolved = solved->links.original != nullptr ? solved->links.original : solved;
    *outcome = PLUGIN_FOUND_NOTHING;
    return run_restricted_nl_timed(c->node, c->worker, unpresolved, s->timing.timers.heuristic,
                                   s->stats, 1e100, nullptr, work);
}

// The RINS family: while the search has a point and RINS is on.

static int rins_on(const DispatchCall *c) { return dispatch_has_point(c) && params(c).RINS != 0; }

// The spent work of the row's main Timer.
static double main_timer_spent(const HeuristicPlugin *self, const HeuristicCall *call) {
    return dispatch_search_timer(call->dispatch, self->search_timer);
}

// The limit of the RINS rows: the root work, or more when the row's main
// Timer spent more.
double rins_limit(const HeuristicPlugin *self, const HeuristicCall *call) {
    return root_work_or(call->dispatch, main_timer_spent(self, call));
}

// RINS mode 1: at even root rounds, and at nodes once 54 nodes (or 540
// iterations below 5000 nodes) passed its event.
int rins_event_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const MipNodeCounts &marks = c->root_search->nodes;
    const int when = c->root ? c->search->root.root_round % 2 == 0
                             : (c->nodes - marks.event_node_stamps[1] >= 54.0 ||
                                (c->nodes <= 5000.0 &&
                                 c->iterations - marks.event_iteration_stamps[1] >= 540.0));
    return rins_on(c) && main_timer_spent(self, call) < c->E23 && c->heur_enable[1] != 0 && when;
}

int rins_event_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_rins_heuristic(c->node, c->worker, c->rng, 0.0, 1, call->work_limit,
                                       c->rins_adjust, call->best, work),
                    call, outcome);
}

// RINS mode 0 by the node and iteration stamps of its event: the fixing
// fraction of the run, or -1 when none is due.
static double rins_stamp_fraction(const DispatchCall *c) {
    const MipNodeCounts &marks = c->root_search->nodes;
    const double d = c->nodes - marks.event_node_stamps[0];
    const double e = c->iterations - marks.event_iteration_stamps[0];
    if (c->root) return (c->root_final && c->level == 0) || c->data->num_vars < 101 ? 0.75 : -1.0;
    if (c->H >= 0.5 && (d >= 202.0 || (c->nodes <= 5000.0 && e >= 2020.0))) return 0.01;
    if (c->nodes <= 10000.0 && (d >= 1968.0 || (c->nodes <= 5000.0 && e >= 19680.0)))
        return 0.75;
    if (d >= 10142.0 || (c->nodes <= 5000.0 && e >= 101420.0)) return 0.01;
    return -1.0;
}

// The root's last call, before any restart, of a search whose integer
// columns are fewer than 1% of its columns, where the extended budget is 0
// until nodes are dealt: RINS still runs there once, around the incumbent
// and the root point.  A search without integer columns has no integer
// share to count and keeps the rule of the others.
static int rins_root_final_few_integers(const DispatchCall *c) {
    return c->root_final && c->level == 0 && !restarted(c) && c->data->num_int_vars > 0 &&
           c->data->num_int_vars < 0.01 * c->data->num_vars;
}

// That run's share of the integer columns to fix, and its budget in
// multiples of its row's limit or of the search's work so far.  On such
// a model the root LP and the first incumbent agree on almost every
// integer column, so the neighbourhood is cut by reduced cost alone; a
// slightly larger one, given the work to solve it, holds much better
// solutions (facility location: the optimum at the root instead of deep
// in the tree).
constexpr double kRootShareFraction = 0.7;
constexpr double kRootShareBudget = 3.0;

int rins_stamp_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return rins_on(c) && c->heur_enable[0] != 0 &&
           (main_timer_spent(self, call) < 0.7333333333333335 * c->E ||
            rins_root_final_few_integers(c));
}

// Asked while its share of the budget lasts; when no run is due its main
// Timer is still started and stopped, which counts in the Timer's value.
int rins_stamp_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    const double fraction = rins_stamp_fraction(c);
    if (fraction < 0.0) {
        timer_start(&c->search_timers[self->search_timer], work);
        timer_stop(&c->search_timers[self->search_timer], work);
        return 0;
    }
    // The root's one run on a search with few integer columns measures its
    // share in integer columns and may spend three times its row's limit or
    // what the search has spent so far.
    const bool integer_share = rins_root_final_few_integers(c) != 0;
    const double limit =
        integer_share
            ? kRootShareBudget * std::fmax(call->work_limit, c->search->timing.timer_total)
            : call->work_limit;
    if (dispatch_charged(c, self->source, self->search_timer, [&](double *best) {
            return integer_share
                       ? run_rins_integer_share(c->node, c->worker, c->rng, kRootShareFraction,
                                                limit, best, work)
                       : run_rins_heuristic(c->node, c->worker, c->rng, fraction, 0, limit,
                                            nullptr, best, work);
        }))
        return c->rc;
    return 0;
}

int agreement_fix_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return rins_on(c) && main_timer_spent(self, call) < c->search->heuristics.rins_budgets[0];
}

int agreement_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_agreement_fixing(c->node, c->worker, c->rng, call->work_limit,
                                         c->rins_adjust, call->best, work),
                    call, outcome);
}

int rins_perturbed_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return rins_on(c) && main_timer_spent(self, call) < c->search->heuristics.rins_budgets[1];
}

int rins_perturbed_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_rins_heuristic(c->node, c->worker, c->rng, 0.01, 2, call->work_limit,
                                       nullptr, call->best, work),
                    call, outcome);
}

// The fixing by the pool's average: a thousand nodes after the best
// solution was found, with three solutions, once per best solution.
int pool_average_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const MipSearch *s = c->search;
    const MipWorker *w = c->worker;
    const double best_node = mip_best_solution_node(s);
    return w != nullptr && c->level == 0 &&
           main_timer_spent(self, call) < 0.05 * s->timing.timer_total &&
           mip_solution_count(s) >= 3 &&
           c->root_search->nodes.explored_nodes >= best_node + 1000.0 &&
           best_node > w->heuristics.last_pool_node;
}

int pool_average_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    MipSearch *s = c->search;
    const double best_node = mip_best_solution_node(s);
    const int rc = run_pool_average_fixing(c->node, c->worker, c->rng, s->root.root_timer_sum,
                                           call->best, work);
    c->worker->heuristics.last_pool_node = best_node;
    return heuristic_row_ran(rc, call, outcome);
}

// RINS at the root's last call and at every r-th node count, r the RINS
// parameter: its work multiplier, 0 when it is not due.
static double rins_period_multiplier(const DispatchCall *c) {
    const int32_t r = params(c).RINS;
    if (c->root_final) return 2.0;
    if (!c->root && c->n % static_cast<uint64_t>(r) == 0) return c->nodes < 2.0 * r ? 0.7 : 0.8;
    return 0.0;
}

int rins_period_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return dispatch_has_point(c) && params(c).RINS > 0 && c->level == 0 &&
           rins_period_multiplier(c) > 0.0 &&
           main_timer_spent(self, call) <= 0.9 * c->search->timing.timer_total;
}

double rins_period_limit(const HeuristicPlugin *self, const HeuristicCall *call) {
    return rins_limit(self, call) * rins_period_multiplier(call->dispatch);
}

int rins_period_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_rins_heuristic(c->node, c->worker, c->rng, 0.01, 0, call->work_limit,
                                       nullptr, call->best, work),
                    call, outcome);
}

// The improvement heuristic: at odd positive root rounds, and at nodes
// once 52 nodes (or 520 iterations below 5000 nodes) passed its event.
int improvement_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const MipSearch *s = c->search;
    const MipNodeCounts &marks = c->root_search->nodes;
    if (!rins_on(c) || !(main_timer_spent(self, call) < c->E3) || c->heur_enable[3] == 0)
        return 0;
    return c->root ? s->root.root_round % 2 == 1 && s->root.root_round > 0
                   : (c->nodes - marks.event_node_stamps[3] >= 52.0 ||
                      (c->nodes <= 5000.0 &&
                       c->iterations - marks.event_iteration_stamps[3] >= 520.0));
}

// Charged by its arm's choice, under its main Timer.
int improvement_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    return dispatch_improvement_run(c, call->work_limit, self->search_timer) ? c->rc : 0;
}

// NoRel at the root before any node: its timed run at the root's last
// call when its stage asks for it there, else its node heuristic around
// the incumbent outside a deterministic phase.  It charges itself.

static int root_norel_staged(const DispatchCall *c) {
    const ParamValues &pv = params(c);
    return pv.KEST_PAR_NORELHEURSTAGE == 2 &&
           (pv.NoRelHeurTime != 0.0 || pv.NoRelHeurWork != 0.0 || pv.NoRelHeurSolutions > 0) &&
           c->final_root_call != 0 && c->root_search->heuristics.norel_done == 0;
}

int root_norel_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    if (!nothing_explored(c) || c->level != 0) return 0;
    return root_norel_staged(c) ||
           (!mip_in_parallel_phase(c->search) && dispatch_has_incumbent(c));
}

int root_norel_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    if (!root_norel_staged(c)) return run_norel_node_heuristic(c->env, c->search, 1, work);
    Model *model = c->relaxation != nullptr ? c->relaxation->lp_model : nullptr;
    const int rc = run_norel_timed(c->search, model, c->heuristic_timers, c->counters, 2, 1e100,
                                   0, nullptr, work);
    c->root_search->heuristics.norel_done = 1;
    return rc;
}

// Under the no-incumbent Timer again: the partition heuristics.

static int has_partitions(const DispatchCall *c) { return !c->search->takeovers.partition.empty(); }

double partition_fixing_limit(const HeuristicPlugin *self, const HeuristicCall *call) {
    return root_work_or(call->dispatch, dispatch_spent(call->dispatch, self->source));
}

int partition_fixing_applies(const HeuristicPlugin *self, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const ParamValues &pv = params(c);
    return rins_on(c) && has_partitions(c) && dispatch_spent(c, self->source) < 0.1 * c->t &&
           c->worker != nullptr && c->worker->progress.node_seq > c->search->header.thread_count &&
           (pv.PartitionPlace & 2) != 0;
}

int partition_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_partition_fixing_heuristic(c->node, c->worker, c->rng, call->work_limit,
                                                   call->best, work),
                    call, outcome);
}

// Relax-and-fix over the partitions at the root's last call before any
// restart, upward (bit 1 of its parameter) then downward (bit 2).

static int relax_and_fix_applies(const DispatchCall *c, int32_t bit) {
    return has_partitions(c) && (params(c).KEST_PAR_PARTRELAXANDFIXHEUR & bit) != 0 &&
           c->final_root_call != 0 && c->level == 0 && !restarted(c);
}

int relax_and_fix_up_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    return relax_and_fix_applies(call->dispatch, 1);
}

int relax_and_fix_down_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    return relax_and_fix_applies(call->dispatch, 2);
}

static int relax_and_fix_run(const HeuristicCall *call, int32_t direction, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_relax_and_fix_heuristic(c->node, c->worker, direction, call->best, work),
                    call, outcome);
}

int relax_and_fix_up_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *work) {
    return relax_and_fix_run(call, 1, outcome, work);
}

int relax_and_fix_down_exec(HeuristicPlugin *, const HeuristicCall *call,
                            PluginOutcome *outcome, WorkCounter *work) {
    return relax_and_fix_run(call, -1, outcome, work);
}

int lp_bound_fix_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    return params(c).MIPFocus == 1 && c->final_root_call != 0 && c->level == 0;
}

int lp_bound_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_lp_bound_fixing(c->node, c->worker, call->best, work), call, outcome);
}

// The partition heuristic around the incumbent at the root's first round
// or its last call, as PartitionPlace asks, before any restart.
int partition_applies(const HeuristicPlugin *, const HeuristicCall *call) {
    const DispatchCall *c = call->dispatch;
    const int32_t place = params(c).PartitionPlace;
    return !mip_in_parallel_phase(c->search) && has_partitions(c) && dispatch_has_incumbent(c) &&
           !restarted(c) &&
           ((c->search->root.root_round == 1 && (place & 8) != 0) ||
            (c->root_final && (place & 4) != 0));
}

int partition_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work) {
    DispatchCall *c = late_call(call, outcome);
    if (c == nullptr) return 0;
    return heuristic_row_ran(run_partition_heuristic(c->node, 0, call->best, work), call, outcome);
}

int run_late_schedule(DispatchCall *c) {
    Timer *no_incumbent = &c->search_timers[MIP_TIMER_NO_INCUMBENT_HEUR];
    c->cutoff_at_late = dispatch_cutoff(c);
    if (dispatch_fixed_order(c, HEUR_POINT_LATE)) return 1;
    timer_stop(no_incumbent, c->work);
    if (dispatch_fixed_order(c, HEUR_POINT_LATE_OWN_TIMERS)) return 1;
    timer_start(no_incumbent, c->work);
    if (dispatch_fixed_order(c, HEUR_POINT_LAST)) return 1;
    (void)dispatch_stop(c);
    return 0;
}
