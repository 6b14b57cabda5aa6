// The settings of one solve applied to an environment (run_settings.h).
#include "runtime/run_settings.h"

#include "runtime/env.h"
#include "runtime/params.h"

namespace {

void apply_int(int value, int *slot, int *previous) {
    if (value == RUN_KEEP) return;
    if (previous != nullptr) *previous = *slot;
    *slot = value;
}

void apply_dbl(double value, double *slot, double *previous) {
    if (value == RUN_KEEP_DBL) return;
    if (previous != nullptr) *previous = *slot;
    *slot = value;
}

}  // namespace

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
    s.cutoff = RUN_KEEP_DBL;
    s.cutoff_pivots = RUN_KEEP_DBL;
    s.iteration_limit = RUN_KEEP_DBL;
    s.vtime_limit = RUN_KEEP_DBL;
    s.feasibility_tol = RUN_KEEP_DBL;
    s.optimality_tol = RUN_KEEP_DBL;
    s.markowitz_tol = RUN_KEEP_DBL;
    s.heuristics = RUN_KEEP_DBL;
    s.symmetry = RUN_KEEP;
    s.pre_crush = RUN_KEEP;
    s.qcp_dual = RUN_KEEP;
    s.lp_warm_start = RUN_KEEP;
    s.solution_target = RUN_KEEP;
    s.lp_stats = RUN_KEEP;
    s.pre_inf_bound = RUN_KEEP_DBL;
    s.fix_tol = RUN_KEEP_DBL;
    s.bar_conv_tol = RUN_KEEP_DBL;
    s.inf_unbd_info = RUN_KEEP;
    s.crossover_deterministic = RUN_KEEP;
    s.early_quit = RUN_KEEP;
    s.prim_dual_switch = RUN_KEEP;
    s.exact_norm = RUN_KEEP;
    s.pdhg_save_matrix = RUN_KEEP;
    s.bar_save_matrix = RUN_KEEP;
    s.pdhg_early_crossover = RUN_KEEP_DBL;
    s.lp_disconnected = RUN_KEEP;
    s.concurrent_mip = RUN_KEEP;
    s.force_mip = RUN_KEEP;
    s.pre_restart = RUN_KEEP;
    s.optimality_target = RUN_KEEP;
    s.ml_alg_selection = RUN_KEEP;
    s.best_obj_stop = RUN_KEEP_DBL;
    s.best_bd_stop = RUN_KEEP_DBL;
    s.concurrent_jobs = RUN_KEEP;
    s.distributed_mip_jobs = RUN_KEEP;
    s.concurrent_logs = RUN_KEEP;
    s.rins = RUN_KEEP;
    s.no_rel_tree_heur = RUN_KEEP;
    s.cut_agg_passes = RUN_KEEP;
    s.gomory_passes = RUN_KEEP;
    s.feas_jump = RUN_KEEP;
    s.root_probe = RUN_KEEP;
    s.node_probe = RUN_KEEP;
    s.update_mode = RUN_KEEP;
    s.miqcp_method = RUN_KEEP;
    s.dynamic_heur_fac = RUN_KEEP_DBL;
    s.cut_orth_tol = RUN_KEEP_DBL;
    s.root_qc_cut_thr = RUN_KEEP_DBL;
    s.aspire = RUN_KEEP_DBL;
    s.obj_scale = RUN_KEEP_DBL;
    s.agg_mult_limit = RUN_KEEP_DBL;
    s.seed = RUN_KEEP;
    s.lift_project_cuts = RUN_KEEP;
    s.mip_sep_cuts = RUN_KEEP;
    s.solution_limit = RUN_KEEP;
    s.vtime_soft_limit = RUN_KEEP_DBL;
    // The simplex, PDHG, presolve and model folders.
    s.force_qp = RUN_KEEP;
    s.pre_dep_row = RUN_KEEP;
    s.agg_fill = RUN_KEEP;
    s.qpsd_check = RUN_KEEP;
    s.mip_cleanup = RUN_KEEP;
    s.pre_probe = RUN_KEEP;
    s.inf_proof = RUN_KEEP;
    s.pre_qsubst = RUN_KEEP;
    s.ageq = RUN_KEEP;
    s.pre_preheur = RUN_KEEP;
    s.perturb_value = RUN_KEEP_DBL;
    s.mip_gap = RUN_KEEP_DBL;
    s.mip_gap_abs = RUN_KEEP_DBL;
    s.mip_lim = RUN_KEEP_DBL;
    s.soft_mem_limit = RUN_KEEP_DBL;
    return s;
}

void run_settings_apply(Env *env, const RunSettings *s, RunSettings *previous) {
    if (env == nullptr || s == nullptr) return;
    if (previous != nullptr) *previous = run_settings_keep();
    ParamValues &pv = env->pv;
    RunSettings scratch = run_settings_keep();
    RunSettings *p = previous != nullptr ? previous : &scratch;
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
    apply_dbl(s->cutoff, &pv.Cutoff, &p->cutoff);
    apply_dbl(s->cutoff_pivots, &pv.KEST_PAR_CUTOFFPIVOTS, &p->cutoff_pivots);
    apply_dbl(s->iteration_limit, &pv.IterationLimit, &p->iteration_limit);
    apply_dbl(s->vtime_limit, &pv.KEST_PAR_VTIMELIMIT, &p->vtime_limit);
    apply_dbl(s->feasibility_tol, &pv.FeasibilityTol, &p->feasibility_tol);
    apply_dbl(s->optimality_tol, &pv.OptimalityTol, &p->optimality_tol);
    apply_dbl(s->markowitz_tol, &pv.MarkowitzTol, &p->markowitz_tol);
    apply_dbl(s->heuristics, &pv.Heuristics, &p->heuristics);
    apply_int(s->symmetry, &pv.Symmetry, &p->symmetry);
    apply_int(s->pre_crush, &pv.PreCrush, &p->pre_crush);
    apply_int(s->qcp_dual, &pv.QCPDual, &p->qcp_dual);
    apply_int(s->lp_warm_start, &pv.LPWarmStart, &p->lp_warm_start);
    apply_int(s->solution_target, &pv.SolutionTarget, &p->solution_target);
    apply_int(s->lp_stats, &pv.KEST_PAR_LPSTATS, &p->lp_stats);
    apply_dbl(s->pre_inf_bound, &pv.KEST_PAR_PREINFBND, &p->pre_inf_bound);
    apply_dbl(s->fix_tol, &pv.KEST_PAR_FIXTOL, &p->fix_tol);
    apply_dbl(s->bar_conv_tol, &pv.BarConvTol, &p->bar_conv_tol);
    apply_int(s->inf_unbd_info, &pv.InfUnbdInfo, &p->inf_unbd_info);
    apply_int(s->crossover_deterministic, &pv.KEST_PAR_CROSSOVERDETERMINISTIC,
              &p->crossover_deterministic);
    apply_int(s->early_quit, &pv.KEST_PAR_EARLYQUIT, &p->early_quit);
    apply_int(s->prim_dual_switch, &pv.KEST_PAR_PRIMDUALSWITCH, &p->prim_dual_switch);
    apply_int(s->exact_norm, &pv.KEST_PAR_EXACTNORM, &p->exact_norm);
    apply_int(s->pdhg_save_matrix, &pv.KEST_PAR_PDHGSAVEMATRIX, &p->pdhg_save_matrix);
    apply_int(s->bar_save_matrix, &pv.KEST_PAR_BARSAVEMATRIX, &p->bar_save_matrix);
    apply_dbl(s->pdhg_early_crossover, &pv.PDHGEarlyCrossover, &p->pdhg_early_crossover);
    apply_int(s->lp_disconnected, &pv.KEST_PAR_LPDISCONNECTED, &p->lp_disconnected);
    apply_int(s->concurrent_mip, &pv.ConcurrentMIP, &p->concurrent_mip);
    apply_int(s->force_mip, &pv.KEST_PAR_FORCEMIP, &p->force_mip);
    apply_int(s->pre_restart, &pv.KEST_PAR_PRERESTART, &p->pre_restart);
    apply_int(s->optimality_target, &pv.OptimalityTarget, &p->optimality_target);
    apply_int(s->ml_alg_selection, &pv.KEST_PAR_MLALGSELECTION, &p->ml_alg_selection);
    apply_dbl(s->best_obj_stop, &pv.BestObjStop, &p->best_obj_stop);
    apply_dbl(s->best_bd_stop, &pv.BestBdStop, &p->best_bd_stop);
    apply_int(s->concurrent_jobs, &pv.ConcurrentJobs, &p->concurrent_jobs);
    apply_int(s->distributed_mip_jobs, &pv.DistributedMIPJobs, &p->distributed_mip_jobs);
    apply_int(s->concurrent_logs, &pv.KEST_PAR_CONCURRENTLOGS, &p->concurrent_logs);
    apply_int(s->rins, &pv.RINS, &p->rins);
    apply_int(s->no_rel_tree_heur, &pv.NoRelTreeHeur, &p->no_rel_tree_heur);
    apply_int(s->cut_agg_passes, &pv.CutAggPasses, &p->cut_agg_passes);
    apply_int(s->gomory_passes, &pv.GomoryPasses, &p->gomory_passes);
    apply_int(s->feas_jump, &pv.KEST_PAR_FEASJUMP, &p->feas_jump);
    apply_int(s->root_probe, &pv.KEST_PAR_ROOTPROBE, &p->root_probe);
    apply_int(s->node_probe, &pv.KEST_PAR_NODEPROBE, &p->node_probe);
    apply_int(s->update_mode, &pv.UpdateMode, &p->update_mode);
    apply_int(s->miqcp_method, &pv.MIQCPMethod, &p->miqcp_method);
    apply_dbl(s->dynamic_heur_fac, &pv.KEST_PAR_DYNAMICHEURFAC, &p->dynamic_heur_fac);
    apply_dbl(s->cut_orth_tol, &pv.KEST_PAR_CUTORTHTOL, &p->cut_orth_tol);
    apply_dbl(s->root_qc_cut_thr, &pv.KEST_PAR_ROOTQCCUTTHR, &p->root_qc_cut_thr);
    apply_dbl(s->aspire, &pv.KEST_PAR_ASPIRE, &p->aspire);
    apply_dbl(s->obj_scale, &pv.ObjScale, &p->obj_scale);
    apply_dbl(s->agg_mult_limit, &pv.KEST_PAR_AGGMULTLIMIT, &p->agg_mult_limit);
    apply_int(s->seed, &pv.Seed, &p->seed);
    apply_int(s->lift_project_cuts, &pv.LiftProjectCuts, &p->lift_project_cuts);
    apply_int(s->mip_sep_cuts, &pv.MIPSepCuts, &p->mip_sep_cuts);
    apply_int(s->solution_limit, &pv.SolutionLimit, &p->solution_limit);
    apply_dbl(s->vtime_soft_limit, &pv.KEST_PAR_VTIMESOFTLIMIT, &p->vtime_soft_limit);
    // The simplex, PDHG, presolve and model folders.
    apply_int(s->force_qp, &pv.KEST_PAR_FORCEQP, &p->force_qp);
    apply_int(s->pre_dep_row, &pv.PreDepRow, &p->pre_dep_row);
    apply_int(s->agg_fill, &pv.AggFill, &p->agg_fill);
    apply_int(s->qpsd_check, &pv.KEST_PAR_QPSDCHECK, &p->qpsd_check);
    apply_int(s->mip_cleanup, &pv.KEST_PAR_MIPCLEANUP, &p->mip_cleanup);
    apply_int(s->pre_probe, &pv.KEST_PAR_PREPROBE, &p->pre_probe);
    apply_int(s->inf_proof, &pv.KEST_PAR_INFPROOF, &p->inf_proof);
    apply_int(s->pre_qsubst, &pv.KEST_PAR_PREQSUBST, &p->pre_qsubst);
    apply_int(s->ageq, &pv.KEST_PAR_AGEQ, &p->ageq);
    apply_int(s->pre_preheur, &pv.KEST_PAR_PREPREHEUR, &p->pre_preheur);
    apply_dbl(s->perturb_value, &pv.PerturbValue, &p->perturb_value);
    apply_dbl(s->mip_gap, &pv.MIPGap, &p->mip_gap);
    apply_dbl(s->mip_gap_abs, &pv.MIPGapAbs, &p->mip_gap_abs);
    apply_dbl(s->mip_lim, &pv.KEST_PAR_MIPLIM, &p->mip_lim);
    apply_dbl(s->soft_mem_limit, &pv.SoftMemLimit, &p->soft_mem_limit);
}
