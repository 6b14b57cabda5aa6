// The settings of one solve that a solver chooses for an environment it
// owns (a node LP, a strong-branching probe, a sub-MIP, an auxiliary model):
// one record of named fields applied in one call, instead of parameter
// writes spread around the call.
#pragma once

#include <climits>

struct Env;

// A field at RUN_KEEP (integers) or RUN_KEEP_DBL (doubles) leaves the
// environment's value as it is.  No parameter takes either value.
constexpr int RUN_KEEP = INT_MIN;
constexpr double RUN_KEEP_DBL = -1.0e308;

// The choices a solver makes for the environment of a sub-search or of a
// relaxation it owns: node method and focus, the cut and basis switches of
// sub-MIPs and relaxation LPs, and the internal switches of a scenario
// sub-model.
struct RunSubSettings {
    int node_method;  // NodeMethod
    int mip_focus;  // MIPFocus
    int restriction;  // KEST_PAR_RESTRICTION
    int sub_mip_cuts;  // SubMIPCuts
    int cut_basis;  // KEST_PAR_CUTBASIS
    int node_pre;  // KEST_PAR_NODEPRE
    int oa_cuts;  // OACuts
    int dual_degen_moves;  // KEST_PAR_DUALDEGENMOVES
    double single_scenario;  // KEST_PAR_SINGLESCENARIO
    int int_basis;  // KEST_PAR_INTBASIS
    int adapt_cons_bas;  // KEST_PAR_ADAPTCONSBAS
    int adapt_cons;  // KEST_PAR_ADAPTCONS
    int concurrent_bias;  // KEST_PAR_CONCURRENTBIAS
    double concurrent_vt_scale;  // KEST_PAR_CONCURRENTVTSCALE
    double concurrent_vt_ofs;  // KEST_PAR_CONCURRENTVTOFS
};

// The method and its steps: simplex, barrier, PDHG, crossover and the quadratic solves.
struct RunLpSettings {
    int method;  // Method
    int concurrent_method;  // ConcurrentMethod
    int crossover;  // Crossover
    int pricing;  // SimplexPricing
    int bar_homogeneous;  // BarHomogeneous
    int sifting;  // Sifting
    int scale_flag;  // ScaleFlag
    int quad;  // Quad
    int non_convex;  // NonConvex
    int simplex_end_fac;  // KEST_PAR_SIMPLEXENDFAC
    int warm_basis;  // KEST_PAR_WARMBASIS
    int rc_fix;  // KEST_PAR_RCFIX
    int unscaled_vio;  // KEST_PAR_UNSCALEDVIO
    double cutoff_pivots;  // KEST_PAR_CUTOFFPIVOTS
    double markowitz_tol;  // MarkowitzTol
    int qcp_dual;  // QCPDual
    int lp_warm_start;  // LPWarmStart
    int lp_stats;  // KEST_PAR_LPSTATS
    double bar_conv_tol;  // BarConvTol
    int inf_unbd_info;  // InfUnbdInfo
    int crossover_deterministic;  // KEST_PAR_CROSSOVERDETERMINISTIC
    int early_quit;  // KEST_PAR_EARLYQUIT
    int prim_dual_switch;  // KEST_PAR_PRIMDUALSWITCH
    int exact_norm;  // KEST_PAR_EXACTNORM
    int pdhg_save_matrix;  // KEST_PAR_PDHGSAVEMATRIX
    int bar_save_matrix;  // KEST_PAR_BARSAVEMATRIX
    double pdhg_early_crossover;  // PDHGEarlyCrossover
    int lp_disconnected;  // KEST_PAR_LPDISCONNECTED
    int optimality_target;  // OptimalityTarget
    int update_mode;  // UpdateMode
    double obj_scale;  // ObjScale
    int force_qp;  // KEST_PAR_FORCEQP
    int qpsd_check;  // KEST_PAR_QPSDCHECK
    double perturb_value;  // PerturbValue
    int nlp_alg;  // KEST_PAR_NLPALG
    int numeric_focus;  // NumericFocus
    int cont_opt;  // KEST_PAR_CONTOPT
    int func_nonlinear;  // FuncNonlinear
    int nl_bar_disagg;  // KEST_PAR_NLBARDISAGG
    int spx_start_use;  // KEST_PAR_SPXSTARTUSE
};

// Presolve and symmetry.
struct RunPresolveSettings {
    int presolve;  // Presolve
    int pre_dual;  // PreDual
    int dual_reductions;  // DualReductions
    int presymm_passes;  // KEST_PAR_PRESYMMPASSES
    int symmetry;  // Symmetry
    int pre_crush;  // PreCrush
    double pre_inf_bound;  // KEST_PAR_PREINFBND
    double fix_tol;  // KEST_PAR_FIXTOL
    int pre_restart;  // KEST_PAR_PRERESTART
    double agg_mult_limit;  // KEST_PAR_AGGMULTLIMIT
    int pre_dep_row;  // PreDepRow
    int agg_fill;  // AggFill
    int pre_probe;  // KEST_PAR_PREPROBE
    int pre_qsubst;  // KEST_PAR_PREQSUBST
    int ageq;  // KEST_PAR_AGEQ
    int pre_preheur;  // KEST_PAR_PREPREHEUR
    int pre_q_linearize;  // PreQLinearize
    int pre_q_to_convex;  // KEST_PAR_PREQTOCONVEX
};

// The MIP search: cuts, branching, heuristics and its other steps.
struct RunMipSettings {
    int cuts;  // Cuts
    int cut_passes;  // CutPasses
    int var_branch;  // VarBranch
    int degen_moves;  // DegenMoves
    double heuristics;  // Heuristics
    int solution_target;  // SolutionTarget
    int concurrent_mip;  // ConcurrentMIP
    int force_mip;  // KEST_PAR_FORCEMIP
    int rins;  // RINS
    int no_rel_tree_heur;  // NoRelTreeHeur
    int cut_agg_passes;  // CutAggPasses
    int gomory_passes;  // GomoryPasses
    int feas_jump;  // KEST_PAR_FEASJUMP
    int root_probe;  // KEST_PAR_ROOTPROBE
    int node_probe;  // KEST_PAR_NODEPROBE
    int miqcp_method;  // MIQCPMethod
    double dynamic_heur_fac;  // KEST_PAR_DYNAMICHEURFAC
    double cut_orth_tol;  // KEST_PAR_CUTORTHTOL
    double root_qc_cut_thr;  // KEST_PAR_ROOTQCCUTTHR
    double aspire;  // KEST_PAR_ASPIRE
    int lift_project_cuts;  // LiftProjectCuts
    int mip_sep_cuts;  // MIPSepCuts
    int mip_cleanup;  // KEST_PAR_MIPCLEANUP
    int inf_proof;  // KEST_PAR_INFPROOF
    int blind_heur;  // KEST_PAR_BLINDHEUR
    int slam_heur;  // KEST_PAR_SLAMHEUR
    int feas_helper;  // KEST_PAR_FEASHELPER
    int disconnected;  // Disconnected
};

// Threads, output, seeds and the jobs of a run.
struct RunJobSettings {
    int threads;  // Threads
    int output_flag;  // OutputFlag
    int dump;  // KEST_PAR_DUMP
    int ml_alg_selection;  // KEST_PAR_MLALGSELECTION
    int concurrent_jobs;  // ConcurrentJobs
    int distributed_mip_jobs;  // DistributedMIPJobs
    int concurrent_logs;  // KEST_PAR_CONCURRENTLOGS
    int seed;  // Seed
};

// Limits, stopping rules and tolerances.
struct RunLimitSettings {
    double cutoff;  // Cutoff
    double iteration_limit;  // IterationLimit
    double vtime_limit;  // KEST_PAR_VTIMELIMIT
    double feasibility_tol;  // FeasibilityTol
    double optimality_tol;  // OptimalityTol
    double best_obj_stop;  // BestObjStop
    double best_bd_stop;  // BestBdStop
    int solution_limit;  // SolutionLimit
    double vtime_soft_limit;  // KEST_PAR_VTIMESOFTLIMIT
    double mip_gap;  // MIPGap
    double mip_gap_abs;  // MIPGapAbs
    double mip_lim;  // KEST_PAR_MIPLIM
    double soft_mem_limit;  // SoftMemLimit
    double time_limit;  // TimeLimit
    double node_limit;  // NodeLimit
    int nl_bar_iter_limit;  // NLBarIterLimit
    double work_limit;  // WorkLimit
    double int_feas_tol;  // IntFeasTol
};
// The working values of a multi-objective pass on its own environment.
struct RunPassSettings {
    int concurrent_mode;  // KEST_PAR_CONCURRENTMODE
    int force_start;  // KEST_PAR_FORCESTART
    int pool_search_mode;  // PoolSearchMode
    int start_number;  // StartNumber
    double improve_start_time;  // ImproveStartTime
    double improve_start_work;  // ImproveStartWork
};
// The record a solver fills for one solve, in groups of fields.
struct RunSettings {
    RunSubSettings sub;  // sub-search and relaxation switches
    RunLpSettings lp;  // the method and its steps
    RunPresolveSettings pre;  // presolve and symmetry
    RunMipSettings mip;  // the MIP search
    RunJobSettings job;  // threads, output and jobs
    RunLimitSettings limit;  // limits and tolerances
    // multi-objective passes
    RunPassSettings pass;  // the passes' own working values
};

// A record that keeps every value.
RunSettings run_settings_keep();

// Writes the fields of s that are not at their keep value into env's
// parameter slots, directly (no range check, no "Set parameter" line).
// When previous is not null it receives, for exactly those fields, the
// values they replaced (every other field at its keep value), so that
// applying *previous afterwards puts them back.
void run_settings_apply(Env *env, const RunSettings *s, RunSettings *previous);
