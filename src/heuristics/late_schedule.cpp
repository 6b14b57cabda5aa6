// The second half of a dispatcher call: the fixed sequence of gated
// heuristics after the cost-ordered loop, the LP-point fixing and the
// restricted nonlinear run outside the heuristic Timer, the RINS family
// and the improvement heuristic, NoRel at the root and the partition
// heuristics.
#include <cmath>

#include "heuristics/binary_local_search.h"
#include "heuristics/set_partition_search.h"
#include "heuristics/dispatch_context.h"
#include "heuristics/greedy_fixing.h"
#include "heuristics/feasibility_jump.h"
#include "heuristics/feasibility_pump.h"
#include "heuristics/fixed_charge_network.h"
#include "heuristics/root_bound_submip.h"
#include "heuristics/guided_fixing.h"
#include "heuristics/hailmary.h"
#include "heuristics/hint_fixing.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/inf_improve.h"
#include "heuristics/int2bin.h"
#include "heuristics/local_improvement.h"
#include "heuristics/lp_fixing.h"
#include "heuristics/nonlinear_cover.h"
#include "heuristics/partition_heuristics.h"
#include "heuristics/lp_point_fixing.h"
#include "heuristics/lurking_bound.h"
#include "heuristics/minrel.h"
#include "heuristics/zero_objective.h"
#include "heuristics/slam.h"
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

constexpr int32_t kTimer4 = MIP_TIMER_NO_INCUMBENT_HEUR;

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

// The zero-objective heuristic of steps 1 and 14.  *ended 1 when the call
// ends; 1 returned when it failed.
int zero_objective_run(DispatchCall *c, double budget, int32_t mode, int *ended) {
    int32_t infeasible = 0;
    if (dispatch_charged(c, SOL_SRC_ZERO_OBJ, -1, [&](double *best) {
            return run_zero_obj_heuristic(c->node, c->worker, &infeasible, budget, best, mode,
                                          c->work);
        })) {
        *ended = 1;
        return 1;
    }
    if (infeasible != 0 && claim_infeasible(c)) *ended = 1;
    return 0;
}

int restarted(const DispatchCall *c) { return c->root_search->restarts.restart_count > 0; }

// Step 17.  1 when the call ends.
int minrel_step(DispatchCall *c) {
    const int32_t m = c->env->pv.MinRelNodes;
    MipHeuristicState *state = &c->root_search->heuristics;
    int32_t node_count = 0;
    // The copy's MIPFocus: its default unless MinRel was granted before.
    int32_t focus = -1;
    if (m > 0) {
        if (c->level != 0 || !c->root || c->final_root_call == 0 ||
            c->root_search->nodes.explored_nodes != 0.0 || dispatch_cutoff(c) < 5e99)
            return 0;
        node_count = m;
    } else if (m == -1 && state->minrel_requests > 0) {
        // The request and granted counts are search-wide: only the main
        // thread outside a deterministic phase takes a request up.  The
        // node count and focus go to the heuristic's own run; the
        // environment's parameters stay as the user set them.
        if (!dispatch_main_worker(c) || mip_in_parallel_phase(c->search)) return 0;
        node_count = state->minrel_requests;
        if (state->minrel_granted > 0) focus = 1;
        state->minrel_granted += node_count;
        state->minrel_requests = 0;
    } else {
        return 0;
    }
    int32_t infeasible = 0;
    if (dispatch_charged(c, SOL_SRC_MINREL, -1, [&](double *best) {
            return run_minrel_heuristic(c->node, c->worker, &infeasible, 1e100, node_count, focus,
                                        best, c->work);
        }))
        return 1;
    if (infeasible != 0 && claim_infeasible(c)) return 1;
    return dispatch_stop(c);
}

// Steps 1 to 22 under Timer 4.  1 when the call ends.
int fixed_steps(DispatchCall *c) {
    const Env *env = c->env;
    const ParamValues &pv = env->pv;
    MipSearch *s = c->search;
    const Model *model = s->header.model;
    const double tH = c->t * c->H;
    const int no_cutoff = dispatch_cutoff(c) >= 5e99;
    // The search's own dual-reductions setting.
    const bool dual = s->settings.strategy.dual_reductions != 0;
    int ended = 0;
    // 1.
    const NodeLpData *lp = c->node->record->lp_data;
    if (model_is_qp(model) && dual && c->level == 0 && pv.ZeroObjNodes > 0 &&
        c->root && s->heuristics.zero_obj_runs == 0 && lp != nullptr &&
        lp->reduced_costs != nullptr) {
        if (zero_objective_run(c, 4.0 * tH, 1, &ended) || ended) return 1;
        s->heuristics.zero_obj_runs += 1;
        if (dispatch_stop(c)) return 1;
    }
    // 2.
    if (dispatch_stop(c)) return 1;
    if (c->root && pv.KEST_PAR_FORCEHEUR != 0) {
        double best = 1e100;
        const int rc = run_forced_heuristics(c->node, c->worker, c->relaxation,
                                             pv.KEST_PAR_FORCEHEUR, c->heuristic_timers,
                                             c->counters, &best, c->work);
        if (rc != 0) {
            c->rc = rc;
            return 1;
        }
        if (dispatch_stop(c)) return 1;
    }
    // 3.
    if (pv.KEST_PAR_BINHEUR >= 2) {
        if (dispatch_charged(c, SOL_SRC_BIN_LOCAL_SEARCH, -1, [&](double *best) {
                return run_binary_local_search(c->node, c->worker, pv.KEST_PAR_BINHEUR, best,
                                               c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 4.
    if (c->root_final) {
        if (dispatch_charged(c, SOL_SRC_ESTIMATE_FIX, -1, [&](double *best) {
                return run_estimate_rounding_fixing(c->node, c->worker, 0.9, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 5.
    const int32_t k = pv.KEST_PAR_GREEDYHEUR;
    if (k > 0 && (c->root || c->n % static_cast<uint64_t>(k) == 0)) {
        if (dispatch_charged(c, SOL_SRC_GREEDY_FIXING, -1, [&](double *best) {
                return run_greedy_fixing(c->node, c->worker, 0, 1e100, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 6 and 7: no stop test after them.
    const int hints = pv.KEST_PAR_IGNOREHINTS == 0 && !s->takeovers.hint_values.empty();
    if (hints && c->final_root_call != 0 &&
        dispatch_charged(c, SOL_SRC_HINT_FIXING, -1, [&](double *best) {
            return run_root_hint_dive(c->node, c->worker, c->rng, best, c->work);
        }))
        return 1;
    if (hints && (c->root || c->n % 89 == 0) && pv.KEST_PAR_UNITCOMMITMENT == 0 &&
        dispatch_charged(c, SOL_SRC_HINT_FIXING, -1, [&](double *best) {
            return run_hint_fixing_heuristic(c->node, c->worker, c->rng, c->final_root_call, best,
                                             c->work);
        }))
        return 1;
    // 8.
    if (pv.KEST_PAR_FIXEDCHARGE != 0 && s->heuristics.fixed_charge != 0 && !c->root &&
        ((c->nodes <= 600.0 && c->n % 2 == 0) || (c->nodes <= 5000.0 && c->n % 29 == 0) ||
         (c->nodes > 5000.0 && c->n % 1231 == 0))) {
        if (dispatch_charged(c, SOL_SRC_FIXED_CHARGE, -1, [&](double *) {
                return run_fixed_charge_heuristic(c->node, c->worker, c->nodes, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 9.
    if (c->root_final && dual && pv.KEST_PAR_HAILMARY != 0 && no_cutoff) {
        if (dispatch_charged(c, SOL_SRC_HAILMARY, -1, [&](double *best) {
                return run_hailmary_heuristic(c->node, c->worker, c->rng, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 10.
    if (c->root_final && dual && dispatch_cutoff(c) >= 5e99) {
        if (dispatch_charged(c, SOL_SRC_LP_INTEGRAL_FIX, -1, [&](double *best) {
                return run_lp_integral_fixing(c->node, c->worker, 0.8, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 11.
    if (c->root_final && dual && c->level == 0 &&
        pv.KEST_PAR_INT2BINNODES != 0) {
        if (dispatch_charged(c, SOL_SRC_INT2BIN, -1, [&](double *) {
                return run_int2bin_heuristic(c->node, c->worker, 3.0 * tH, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 12.
    if (c->root_final && pv.KEST_PAR_LURKBDHEUR != 0) {
        if (dispatch_charged(c, SOL_SRC_LURKING_BOUND, -1, [&](double *best) {
                return run_lurking_bound_heuristic(c->node, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 13.
    if (c->root_final && pv.KEST_PAR_FEASJUMP == 1 && c->level == 0 &&
        c->root_search->nodes.explored_nodes == 0.0 && !relaxation_in_helper_search(s) &&
        pv.KEST_PAR_FEASHELPER >= -1) {
        if (dispatch_charged(c, SOL_SRC_FEAS_JUMP, -1, [&](double *best) {
                return run_feasibility_jump(c->node, c->worker, c->rng,
                                            &c->heuristic_timers[SOL_SRC_FEAS_JUMP], 10.0 * tH,
                                            best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 14.
    if (s->objective.objective_step >= 0.0 && c->root_final && dual &&
        mip_target_gap_cutoff(s) >= 5e99 && dispatch_cutoff(c) >= 5e99) {
        const double f = c->level != 0 ? 1.0 : (restarted(c) ? 30.0 : 4.0);
        if (zero_objective_run(c, f * tH, 0, &ended) || ended) return 1;
        if (dispatch_stop(c)) return 1;
    }
    // 15: no stop test after it.
    if (c->root_final && !restarted(c) && c->level == 0 && pv.PumpPasses != 0 &&
        c->root_search->heuristics.pump_runs == 0) {
        const int failed = dispatch_charged(c, SOL_SRC_PUMP, -1, [&](double *) {
            return run_feasibility_pump(c->node, c->relaxation, c->work);
        });
        c->root_search->heuristics.pump_runs += 1;
        if (failed) return 1;
    }
    // 16.
    if (c->root_final && c->root_search->nodes.explored_nodes == 0.0 && c->level == 0 &&
        pv.KEST_PAR_SLAMHEUR == 1) {
        if (dispatch_charged(c, SOL_SRC_PUMP, -1, [&](double *) {
                return run_slam_heuristic(c->node, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 17.
    if (minrel_step(c)) return 1;
    // 18.
    if (s->objective.objective_step >= 0.0 && c->root_final &&
        std::fabs(s->root.root_lp_first - s->root.root_lp_last) < 1e-10) {
        if (dispatch_charged(c, SOL_SRC_ROOT_BOUND_SUBMIP, -1, [&](double *best) {
                return run_root_bound_submip_heuristic(c->node, c->worker, 2.0 * c->t, best,
                                                       c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 19.
    const int32_t v = pv.KEST_PAR_INFIMPROVEHEUR;
    if (v != 0 && !c->root && c->level == 0 && !relaxation_in_helper_search(s) &&
        !dispatch_has_incumbent(c) &&
        (v > 1 || (restarted(c) && s->objective.objective_step != -1e100)) &&
        dispatch_spent(c, SOL_SRC_SUBMIP_HEUR) < 0.05 * s->timing.timer_total) {
        if (dispatch_charged(c, SOL_SRC_SUBMIP_HEUR, -1, [&](double *best) {
                return run_inf_improve_heuristic(c->node, c->worker, c->rng, s->root.root_work,
                                                 best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 20.
    const double room45 = 0.5 * c->t - dispatch_spent(c, SOL_SRC_SET_PARTITION);
    if (c->worker != nullptr && c->root_search->nodes.explored_nodes >= 100.0 &&
        pv.KEST_PAR_BINHEUR > 0 && s->root.set_partitioning != 0 && room45 >= 1e8) {
        if (dispatch_charged(c, SOL_SRC_SET_PARTITION, -1, [&](double *best) {
                return run_set_partition_search(c->node, c->worker, std::fmin(room45, 1e9), best,
                                                c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 21.
    const double room51 = 4.0 * tH - dispatch_spent(c, SOL_SRC_NONLINEAR_COVER);
    if (c->root_final && pv.KEST_PAR_UNDERCOVERHEUR != 0 && model_has_q_or_nl_constraints(model) &&
        room51 >= 0.0) {
        if (dispatch_charged(c, SOL_SRC_NONLINEAR_COVER, -1, [&](double *best) {
                return run_nonlinear_cover(c->node, c->worker, c->relaxation, room51 + 1e6, best,
                                           c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    return 0;
}

// The local repair of steps 22 and 34 (as step 16 of the first half).
int local_repair(DispatchCall *c, int use_timer4) {
    if (!dispatch_has_incumbent(c) || !dispatch_main_worker(c)) return 0;
    if (use_timer4 ? !(dispatch_search_timer(c, kTimer4) < c->B)
                   : !(dispatch_spent(c, SOL_SRC_LOCAL_REPAIR) < 0.2 * c->B))
        return 0;
    return dispatch_charged(c, SOL_SRC_LOCAL_REPAIR, -1, [&](double *best) {
        return run_local_repair_heuristic(c->node, c->worker, c->heuristic_timers, c->counters,
                                          best, c->work);
    });
}

}  // namespace

// Step 23 outside Timer 4.  1 when the heuristic failed.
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

namespace {

// The larger of the root work and a Timer's work.
double root_work_or(const DispatchCall *c, double spent) {
    return std::fmax(c->search->root.root_work, spent);
}

// Steps 26 to 32.  1 when the call ends.
int rins_family(DispatchCall *c) {
    MipSearch *s = c->search;
    const ParamValues &pv = c->env->pv;
    const MipNodeCounts &marks = c->root_search->nodes;
    if (dispatch_has_point(c) && pv.RINS != 0) {
        // 26.
        const double spent5 = dispatch_search_timer(c, MIP_TIMER_RINS);
        const int when1 = c->root ? s->root.root_round % 2 == 0
                                  : (c->nodes - marks.event_node_stamps[1] >= 54.0 ||
                                     (c->nodes <= 5000.0 &&
                                      c->iterations - marks.event_iteration_stamps[1] >= 540.0));
        if (spent5 < c->E23 && c->heur_enable[1] != 0 && when1) {
            if (dispatch_charged(c, SOL_SRC_RINS, MIP_TIMER_RINS, [&](double *best) {
                    return run_rins_heuristic(c->node, c->worker, c->rng, 0.0, 1,
                                              root_work_or(c, spent5), c->rins_adjust, best,
                                              c->work);
                }) ||
                dispatch_stop(c))
                return 1;
        }
        // 27.
        const double spent5b = dispatch_search_timer(c, MIP_TIMER_RINS);
        if (spent5b < 0.7333333333333335 * c->E && c->heur_enable[0] != 0) {
            const double d = c->nodes - marks.event_node_stamps[0];
            const double e = c->iterations - marks.event_iteration_stamps[0];
            double fraction = -1.0;
            if (c->root) {
                if ((c->root_final && c->level == 0) || c->data->num_vars < 101) fraction = 0.75;
            } else if (c->H >= 0.5 && (d >= 202.0 || (c->nodes <= 5000.0 && e >= 2020.0))) {
                fraction = 0.01;
            } else if (c->nodes <= 10000.0 &&
                       (d >= 1968.0 || (c->nodes <= 5000.0 && e >= 19680.0))) {
                fraction = 0.75;
            } else if (d >= 10142.0 || (c->nodes <= 5000.0 && e >= 101420.0)) {
                fraction = 0.01;
            }
            if (fraction < 0.0) {
                timer_start(&c->search_timers[MIP_TIMER_RINS], c->work);
                timer_stop(&c->search_timers[MIP_TIMER_RINS], c->work);
            } else if (dispatch_charged(c, SOL_SRC_RINS, MIP_TIMER_RINS, [&](double *best) {
                           return run_rins_heuristic(c->node, c->worker, c->rng, fraction, 0,
                                                     root_work_or(c, spent5b), nullptr, best,
                                                     c->work);
                       })) {
                return 1;
            }
            if (dispatch_stop(c)) return 1;
        }
        // 28.
        const double spent6 = dispatch_search_timer(c, MIP_TIMER_AGREEMENT_FIX);
        if (!c->root && spent6 < s->heuristics.rins_budgets[0]) {
            if (dispatch_charged(c, SOL_SRC_AGREEMENT_FIX, MIP_TIMER_AGREEMENT_FIX, [&](double *best) {
                    return run_agreement_fixing(c->node, c->worker, c->rng,
                                                root_work_or(c, spent6), c->rins_adjust, best,
                                                c->work);
                }) ||
                dispatch_stop(c))
                return 1;
        }
        // 29.
        const double spent7 = dispatch_search_timer(c, MIP_TIMER_RINS_PERTURBED);
        if (!c->root && spent7 < s->heuristics.rins_budgets[1]) {
            if (dispatch_charged(c, SOL_SRC_RINS_PERTURBED, MIP_TIMER_RINS_PERTURBED, [&](double *best) {
                    return run_rins_heuristic(c->node, c->worker, c->rng, 0.01, 2,
                                              root_work_or(c, spent7), nullptr, best, c->work);
                }) ||
                dispatch_stop(c))
                return 1;
        }
    }
    // 30.
    MipWorker *w = c->worker;
    const double best_node = mip_best_solution_node(s);
    if (w != nullptr && !c->root && c->level == 0 &&
        dispatch_search_timer(c, MIP_TIMER_POOL_AVERAGE_FIX) < 0.05 * s->timing.timer_total && mip_solution_count(s) >= 3 &&
        c->root_search->nodes.explored_nodes >= best_node + 1000.0 &&
        best_node > w->heuristics.last_pool_node) {
        const int failed = dispatch_charged(c, SOL_SRC_POOL_AVERAGE_FIX, MIP_TIMER_POOL_AVERAGE_FIX, [&](double *best) {
            return run_pool_average_fixing(c->node, w, c->rng, s->root.root_work, best, c->work);
        });
        w->heuristics.last_pool_node = best_node;
        if (failed || dispatch_stop(c)) return 1;
    }
    // 31.
    const int32_t r = pv.RINS;
    if (dispatch_has_point(c) && r > 0 && c->level == 0) {
        double multiplier = 0.0;
        if (c->root_final)
            multiplier = 2.0;
        else if (!c->root && c->n % static_cast<uint64_t>(r) == 0)
            multiplier = c->nodes < 2.0 * r ? 0.7 : 0.8;
        const double spent5 = dispatch_search_timer(c, MIP_TIMER_RINS);
        if (multiplier > 0.0 && spent5 <= 0.9 * s->timing.timer_total) {
            if (dispatch_charged(c, SOL_SRC_RINS, MIP_TIMER_RINS, [&](double *best) {
                    return run_rins_heuristic(c->node, c->worker, c->rng, 0.01, 0,
                                              root_work_or(c, spent5) * multiplier, nullptr, best,
                                              c->work);
                }) ||
                dispatch_stop(c))
                return 1;
        }
    }
    // 32.
    const double spent9 = dispatch_search_timer(c, MIP_TIMER_IMPROVEMENT);
    if (dispatch_has_point(c) && pv.RINS != 0 && spent9 < c->E3 && c->heur_enable[3] != 0) {
        const int when = c->root ? s->root.root_round % 2 == 1 && s->root.root_round > 0
                                 : (c->nodes - marks.event_node_stamps[3] >= 52.0 ||
                                    (c->nodes <= 5000.0 &&
                                     c->iterations - marks.event_iteration_stamps[3] >= 520.0));
        if (when) {
            if (dispatch_improvement_run(c, root_work_or(c, spent9), MIP_TIMER_IMPROVEMENT) || dispatch_stop(c))
                return 1;
        }
    }
    return 0;
}

// Step 33 at the root.  1 when the call ends.
int root_norel_step(DispatchCall *c) {
    const ParamValues &pv = c->env->pv;
    MipHeuristicState *root_state = &c->root_search->heuristics;
    if (!c->root || c->root_search->nodes.explored_nodes != 0.0 || c->level != 0) return 0;
    if (pv.KEST_PAR_NORELHEURSTAGE == 2 &&
        (pv.NoRelHeurTime != 0.0 || pv.NoRelHeurWork != 0.0 || pv.NoRelHeurSolutions > 0) &&
        c->final_root_call != 0 && root_state->norel_done == 0) {
        Model *model = c->relaxation != nullptr ? c->relaxation->lp_model : nullptr;
        const int rc = run_norel_timed(c->search, model, c->heuristic_timers, c->counters, 2,
                                       1e100, 0, nullptr, c->work);
        root_state->norel_done = 1;
        if (rc != 0) {
            c->rc = rc;
            return 1;
        }
    } else if (!mip_in_parallel_phase(c->search) && dispatch_has_incumbent(c)) {
        const int rc = run_norel_node_heuristic(c->env, c->search, 1, c->work);
        if (rc != 0) {
            c->rc = rc;
            return 1;
        }
    }
    return 0;
}

// Steps 34 to 39 under Timer 4 again.  1 when the call ends.
int partition_steps(DispatchCall *c) {
    MipSearch *s = c->search;
    const ParamValues &pv = c->env->pv;
    const int partitions = !s->takeovers.partition.empty();
    if (local_repair(c, 0) || dispatch_stop(c)) return 1;
    // 35.
    const double spent53 = dispatch_spent(c, SOL_SRC_PARTITION);
    if (dispatch_has_point(c) && pv.RINS != 0 && partitions && !c->root && spent53 < 0.1 * c->t &&
        c->worker != nullptr && c->worker->progress.node_seq > s->header.thread_count &&
        (pv.PartitionPlace & 2) != 0) {
        if (dispatch_charged(c, SOL_SRC_PARTITION, -1, [&](double *best) {
                return run_partition_fixing_heuristic(c->node, c->worker, c->rng,
                                                      root_work_or(c, spent53), best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 36.
    const int32_t v = pv.KEST_PAR_PARTRELAXANDFIXHEUR;
    if (partitions && v != 0 && c->root && c->final_root_call != 0 && c->level == 0 &&
        !restarted(c)) {
        for (const int32_t direction : {1, -1}) {
            if ((v & (direction == 1 ? 1 : 2)) == 0) continue;
            if (dispatch_charged(c, SOL_SRC_RELAX_AND_FIX, -1, [&](double *best) {
                    return run_relax_and_fix_heuristic(c->node, c->worker, direction, best,
                                                       c->work);
                }) ||
                dispatch_stop(c))
                return 1;
        }
    }
    // 37.
    if (pv.MIPFocus == 1 && c->final_root_call != 0 && c->level == 0) {
        if (dispatch_charged(c, SOL_SRC_LP_INTEGRAL_FIX, -1, [&](double *best) {
                return run_lp_bound_fixing(c->node, c->worker, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 38.
    if (!mip_in_parallel_phase(s) && partitions && dispatch_has_incumbent(c) && !restarted(c) &&
        c->root &&
        ((s->root.root_round == 1 && (pv.PartitionPlace & 8) != 0) ||
         (c->root_final && (pv.PartitionPlace & 4) != 0))) {
        if (dispatch_charged(c, SOL_SRC_PARTITION, -1, [&](double *best) {
                return run_partition_heuristic(c->node, 0, best, c->work);
            }) ||
            dispatch_stop(c))
            return 1;
    }
    // 39.
    if (local_repair(c, 1)) return 1;
    return 0;
}

}  // namespace

int run_late_schedule(DispatchCall *c) {
    Timer *timer4 = &c->search_timers[kTimer4];
    if (fixed_steps(c)) return 1;
    // 22.
    if (local_repair(c, 0) || dispatch_stop(c)) return 1;
    timer_stop(timer4, c->work);
    // 23.
    if (lp_point_fixing_step(c)) return 1;
    // 24.
    const ParamValues &pv = c->env->pv;
    MipSearch *s = c->search;
    if (c->level == 0 && c->root && c->root_search->nodes.explored_nodes == 0.0 &&
        pv.KEST_PAR_RESTRICTION != 0 && c->H > 0.0 && model_has_nl_constraints(s->header.model) &&
        pv.MIPFocus == 1 && !relaxation_in_helper_search(s) && pv.KEST_PAR_FEASHELPER >= -1) {
        // The root search's unpresolved model: the one its presolved
        // model was built from.
        Model *solved = c->root_search->header.model;
        Model *unpresolved = solved->links.original != nullptr ? solved->links.original : solved;
        const int rc = run_restricted_nl_timed(c->node, c->worker, unpresolved,
                                               s->timing.timers.heuristic, s->stats, 1e100,
                                               nullptr, c->work);
        if (rc != 0) {
            c->rc = rc;
            return 1;
        }
    }
    // 25.
    if (dispatch_stop(c)) return 1;
    if (rins_family(c)) return 1;
    if (root_norel_step(c)) return 1;
    // 34.
    timer_start(timer4, c->work);
    if (partition_steps(c)) return 1;
    (void)dispatch_stop(c);
    return 0;
}
