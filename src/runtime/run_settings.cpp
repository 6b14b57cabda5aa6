// The settings of one solve applied to an environment (run_settings.h).
#include "runtime/run_settings.h"

#include "runtime/env.h"
#include "runtime/params.h"

namespace {

// Replaces one slot and records what it held. The old value has to be read before the write, or
// previous would receive the new one.
void apply_int(int value, int *slot, int *previous) {
    // A kept field leaves previous untouched too, so it still holds the keep value set beforehand
    // and a later restore skips this slot.
    if (value == RUN_KEEP) return;
    if (previous != nullptr) *previous = *slot;
    *slot = value;
}

void apply_dbl(double value, double *slot, double *previous) {
    // Exact comparison works because the marker is assigned as a constant and not computed.
    // Ordinary values such as 0 or -1 are not markers and are written.
    if (value == RUN_KEEP_DBL) return;
    if (previous != nullptr) *previous = *slot;
    *slot = value;
}

}  // namespace

// The record starts uninitialised, so a field has a defined value only through its assignment
// here. A solver starts from this record and then sets the few fields it wants to change.
RunSettings run_settings_keep() {
    RunSettings s;
    s.method = RUN_KEEP;
    s.concurrent_method = RUN_KEEP;
    s.presolve = RUN_KEEP;
    s.crossover = RUN_KEEP;
    s.pricing = RUN_KEEP;
    s.bar_homogeneous = RUN_KEEP;
    s.sifting = RUN_KEEP;
    s.pre_dual = RUN_KEEP;
    s.dual_reductions = RUN_KEEP;
    s.scale_flag = RUN_KEEP;
    s.quad = RUN_KEEP;
    s.non_convex = RUN_KEEP;
    s.presymm_passes = RUN_KEEP;
    s.simplex_end_fac = RUN_KEEP;
    s.warm_basis = RUN_KEEP;
    s.rc_fix = RUN_KEEP;
    s.unscaled_vio = RUN_KEEP;
    s.cuts = RUN_KEEP;
    s.cut_passes = RUN_KEEP;
    s.var_branch = RUN_KEEP;
    s.degen_moves = RUN_KEEP;
    s.threads = RUN_KEEP;
    s.output_flag = RUN_KEEP;
    s.dump = RUN_KEEP;
    // Double fields need the double marker. RUN_KEEP would convert to -2147483648.0, which
    // apply_dbl does not recognise and would write as a real limit.
    s.cutoff = RUN_KEEP_DBL;
    s.cutoff_pivots = RUN_KEEP_DBL;
    s.iteration_limit = RUN_KEEP_DBL;
    s.vtime_limit = RUN_KEEP_DBL;
    s.feasibility_tol = RUN_KEEP_DBL;
    s.optimality_tol = RUN_KEEP_DBL;
    s.markowitz_tol = RUN_KEEP_DBL;
    s.heuristics = RUN_KEEP_DBL;
    s.seed = RUN_KEEP;
    s.agg_eq = RUN_KEEP;
    s.nlp_alg = RUN_KEEP;
    s.blind_heur = RUN_KEEP;
    s.slam_heur = RUN_KEEP;
    s.mip_cleanup = RUN_KEEP;
    // Limits that count things, such as node_limit, are doubles as well, so the marker follows the
    // field's type and not its meaning.
    s.time_limit = RUN_KEEP_DBL;
    s.node_limit = RUN_KEEP_DBL;
    s.aspire = RUN_KEEP_DBL;
    s.pre_q_linearize = RUN_KEEP;
    s.agg_fill = RUN_KEEP;
    s.miqcp_method = RUN_KEEP;
    s.numeric_focus = RUN_KEEP;
    s.feas_helper = RUN_KEEP;
    s.mip_gap = RUN_KEEP_DBL;
    s.best_obj_stop = RUN_KEEP_DBL;
    s.best_bd_stop = RUN_KEEP_DBL;
    s.cont_opt = RUN_KEEP;
    s.func_nonlinear = RUN_KEEP;
    s.optimality_target = RUN_KEEP;
    s.nl_bar_disagg = RUN_KEEP;
    s.nl_bar_iter_limit = RUN_KEEP;
    s.disconnected = RUN_KEEP;
    s.work_limit = RUN_KEEP_DBL;
    s.int_feas_tol = RUN_KEEP_DBL;
    return s;
}

// Swaps settings in and notes how to swap them back. If Threads is 8 and s->threads is 1, the slot
// becomes 1 and previous->threads becomes 8; applying previous later writes 8 again. Nested
// changes have to be undone in reverse order, since each record holds only the values it replaced.
void run_settings_apply(Env *env, const RunSettings *s, RunSettings *previous) {
    if (env == nullptr || s == nullptr) return;
    // This reset comes before s is read, so previous must be a different record from s; otherwise
    // the requested values would be wiped and nothing applied.
    if (previous != nullptr) *previous = run_settings_keep();
    ParamValues &pv = env->pv;
    // The scratch record gives p a valid target when the caller wants no old values, so the lines
    // below need no null test of their own.
    RunSettings scratch = run_settings_keep();
    RunSettings *p = previous != nullptr ? previous : &scratch;
    // Each line names the same field in s and in p. A mismatch would store the old value under
    // another field, and a restore would then write it to the wrong slot.
    apply_int(s->method, &pv.Method, &p->method);
    apply_int(s->concurrent_method, &pv.ConcurrentMethod, &p->concurrent_method);
    apply_int(s->presolve, &pv.Presolve, &p->presolve);
    apply_int(s->crossover, &pv.Crossover, &p->crossover);
    apply_int(s->pricing, &pv.SimplexPricing, &p->pricing);
    apply_int(s->bar_homogeneous, &pv.BarHomogeneous, &p->bar_homogeneous);
    apply_int(s->sifting, &pv.Sifting, &p->sifting);
    apply_int(s->pre_dual, &pv.PreDual, &p->pre_dual);
    apply_int(s->dual_reductions, &pv.DualReductions, &p->dual_reductions);
    apply_int(s->scale_flag, &pv.ScaleFlag, &p->scale_flag);
    apply_int(s->quad, &pv.Quad, &p->quad);
    apply_int(s->non_convex, &pv.NonConvex, &p->non_convex);
    // Field and slot names do not always match, so the pairing on these lines is the one to
    // follow.
    apply_int(s->presymm_passes, &pv.KEST_PAR_PRESYMMPASSES, &p->presymm_passes);
    apply_int(s->simplex_end_fac, &pv.KEST_PAR_SIMPLEXENDFAC, &p->simplex_end_fac);
    apply_int(s->warm_basis, &pv.KEST_PAR_WARMBASIS, &p->warm_basis);
    apply_int(s->rc_fix, &pv.KEST_PAR_RCFIX, &p->rc_fix);
    apply_int(s->unscaled_vio, &pv.KEST_PAR_UNSCALEDVIO, &p->unscaled_vio);
    apply_int(s->cuts, &pv.Cuts, &p->cuts);
    apply_int(s->cut_passes, &pv.CutPasses, &p->cut_passes);
    apply_int(s->var_branch, &pv.VarBranch, &p->var_branch);
    apply_int(s->degen_moves, &pv.DegenMoves, &p->degen_moves);
    apply_int(s->threads, &pv.Threads, &p->threads);
    apply_int(s->output_flag, &pv.OutputFlag, &p->output_flag);
    apply_int(s->dump, &pv.KEST_PAR_DUMP, &p->dump);
    // The helper must suit the slot's type, as each takes a pointer to the slot and tests its own
    // marker.
    apply_dbl(s->cutoff, &pv.Cutoff, &p->cutoff);
    apply_dbl(s->cutoff_pivots, &pv.KEST_PAR_CUTOFFPIVOTS, &p->cutoff_pivots);
    apply_dbl(s->iteration_limit, &pv.IterationLimit, &p->iteration_limit);
    apply_dbl(s->vtime_limit, &pv.KEST_PAR_VTIMELIMIT, &p->vtime_limit);
    apply_dbl(s->feasibility_tol, &pv.FeasibilityTol, &p->feasibility_tol);
    apply_dbl(s->optimality_tol, &pv.OptimalityTol, &p->optimality_tol);
    apply_dbl(s->markowitz_tol, &pv.MarkowitzTol, &p->markowitz_tol);
    apply_dbl(s->heuristics, &pv.Heuristics, &p->heuristics);
    apply_int(s->seed, &pv.Seed, &p->seed);
    apply_int(s->agg_eq, &pv.KEST_PAR_AGEQ, &p->agg_eq);
    apply_int(s->nlp_alg, &pv.KEST_PAR_NLPALG, &p->nlp_alg);
    apply_int(s->blind_heur, &pv.KEST_PAR_BLINDHEUR, &p->blind_heur);
    apply_int(s->slam_heur, &pv.KEST_PAR_SLAMHEUR, &p->slam_heur);
    apply_int(s->mip_cleanup, &pv.KEST_PAR_MIPCLEANUP, &p->mip_cleanup);
    apply_dbl(s->time_limit, &pv.TimeLimit, &p->time_limit);
    apply_dbl(s->node_limit, &pv.NodeLimit, &p->node_limit);
    apply_dbl(s->aspire, &pv.KEST_PAR_ASPIRE, &p->aspire);
    apply_int(s->pre_q_linearize, &pv.PreQLinearize, &p->pre_q_linearize);
    apply_int(s->agg_fill, &pv.AggFill, &p->agg_fill);
    apply_int(s->miqcp_method, &pv.MIQCPMethod, &p->miqcp_method);
    apply_int(s->numeric_focus, &pv.NumericFocus, &p->numeric_focus);
    apply_int(s->feas_helper, &pv.KEST_PAR_FEASHELPER, &p->feas_helper);
    apply_dbl(s->mip_gap, &pv.MIPGap, &p->mip_gap);
    apply_dbl(s->best_obj_stop, &pv.BestObjStop, &p->best_obj_stop);
    apply_dbl(s->best_bd_stop, &pv.BestBdStop, &p->best_bd_stop);
    apply_int(s->cont_opt, &pv.KEST_PAR_CONTOPT, &p->cont_opt);
    apply_int(s->func_nonlinear, &pv.FuncNonlinear, &p->func_nonlinear);
    apply_int(s->optimality_target, &pv.OptimalityTarget, &p->optimality_target);
    apply_int(s->nl_bar_disagg, &pv.KEST_PAR_NLBARDISAGG, &p->nl_bar_disagg);
    apply_int(s->nl_bar_iter_limit, &pv.NLBarIterLimit, &p->nl_bar_iter_limit);
    apply_int(s->disconnected, &pv.Disconnected, &p->disconnected);
    apply_dbl(s->work_limit, &pv.WorkLimit, &p->work_limit);
    // The writes go straight into env through the reference pv, so they are in force on return,
    // and there is no status to check.
    apply_dbl(s->int_feas_tol, &pv.IntFeasTol, &p->int_feas_tol);
}
