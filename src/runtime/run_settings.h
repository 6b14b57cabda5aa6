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

struct RunSettings {
    // The method and its steps.
    int method;             // Method
    int concurrent_method;  // ConcurrentMethod
    int presolve;           // Presolve
    int crossover;          // Crossover
    int pricing;            // SimplexPricing
    int bar_homogeneous;    // BarHomogeneous
    int sifting;            // Sifting
    int pre_dual;           // PreDual
    int dual_reductions;    // DualReductions
    int scale_flag;         // ScaleFlag
    int quad;               // Quad
    int non_convex;         // NonConvex
    int presymm_passes;     // KEST_PAR_PRESYMMPASSES
    int simplex_end_fac;    // KEST_PAR_SIMPLEXENDFAC
    int warm_basis;         // KEST_PAR_WARMBASIS
    int rc_fix;             // KEST_PAR_RCFIX
    int unscaled_vio;       // KEST_PAR_UNSCALEDVIO

    // The MIP steps.
    int cuts;          // Cuts
    int cut_passes;    // CutPasses
    int var_branch;    // VarBranch
    int degen_moves;   // DegenMoves

    // Threads and output.
    int threads;      // Threads
    int output_flag;  // OutputFlag
    int dump;         // KEST_PAR_DUMP

    // Limits and tolerances.
    double cutoff;           // Cutoff
    double cutoff_pivots;    // KEST_PAR_CUTOFFPIVOTS
    double iteration_limit;  // IterationLimit
    double vtime_limit;      // KEST_PAR_VTIMELIMIT
    double feasibility_tol;  // FeasibilityTol
    double optimality_tol;   // OptimalityTol
    double markowitz_tol;    // MarkowitzTol
    double heuristics;       // Heuristics

    // mip/search: the sub-solves of the MIP search (helper searches,
    // background jobs, component sub-models, restarts, repairs).
    int seed;             // Seed
    int agg_eq;           // KEST_PAR_AGEQ
    int nlp_alg;          // KEST_PAR_NLPALG
    int blind_heur;       // KEST_PAR_BLINDHEUR
    int slam_heur;        // KEST_PAR_SLAMHEUR
    int mip_cleanup;      // KEST_PAR_MIPCLEANUP
    double time_limit;    // TimeLimit
    double node_limit;    // NodeLimit
    double aspire;        // KEST_PAR_ASPIRE
    int pre_q_linearize;  // PreQLinearize
    int agg_fill;         // AggFill
    int miqcp_method;     // MIQCPMethod
    int numeric_focus;    // NumericFocus
    int feas_helper;      // KEST_PAR_FEASHELPER
    double mip_gap;       // MIPGap
    double best_obj_stop; // BestObjStop
    double best_bd_stop;  // BestBdStop
    int cont_opt;         // KEST_PAR_CONTOPT
    int func_nonlinear;   // FuncNonlinear
    int optimality_target;  // OptimalityTarget
    int nl_bar_disagg;    // KEST_PAR_NLBARDISAGG
    int nl_bar_iter_limit;  // NLBarIterLimit
    int disconnected;     // Disconnected
    double work_limit;    // WorkLimit
    double int_feas_tol;  // IntFeasTol
};

// A record that keeps every value.
RunSettings run_settings_keep();

// Writes the fields of s that are not at their keep value into env's
// parameter slots, directly (no range check, no "Set parameter" line).
// When previous is not null it receives, for exactly those fields, the
// values they replaced (every other field at its keep value), so that
// applying *previous afterwards puts them back.
void run_settings_apply(Env *env, const RunSettings *s, RunSettings *previous);
