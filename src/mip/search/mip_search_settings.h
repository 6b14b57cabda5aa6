// The settings a MIP search fixes for itself when it is made: a root
// search derives them from the parameters of the creating model's
// environment (resolving the automatic -1 of each cut class against Cuts),
// a nested search copies its parent's, so that what the root chose and the
// restarts adjusted carries over.  The cut loop, branching, propagation,
// symmetry handling and the relaxation read them from here for the rest of
// the search, never from the parameters, and what the search decides for
// itself later (the levels set by restarts, the marks of presolve) goes
// here too.
#pragma once

#include <cstdint>

// The level of each cut class: 0 off, 1 at the root only, 2 at every node.
struct MipCutSettings {
    int32_t cover_cuts;
    int32_t clique_cuts;
    int32_t implied_cuts;
    int32_t proj_implied_cuts;
    int32_t mir_cuts;
    int32_t flow_cover_cuts;
    int32_t flow_path_cuts;
    int32_t gub_cover_cuts;
    int32_t mipsep_cuts;
    int32_t gomory_passes;  // -3 and -1 are automatic settings of different strength
    int32_t cut_agg_passes;
    int32_t mixing_cuts;
    int32_t master_knapsack_cuts;
    int32_t ksmcut1_cuts;
    int32_t submip_cuts;
    int32_t rel_submip_cuts;
    int32_t zero_half_cuts;
    int32_t mod_k_cuts;
    int32_t network_cuts;
    int32_t symm_cuts;
    int32_t weak_symm_cuts;
    int32_t pair_var_cuts;
    int32_t wide_split_cuts;
    int32_t cut_lift;
    int32_t inf_proof_cuts;
    int32_t strong_cg_cuts;
    int32_t rlt_cuts;
    int32_t relax_lift_cuts;
    int32_t bqp_cuts;
    int32_t psd_cuts;
    int32_t oa_cuts;
    int32_t dual_implied_cuts;
    int32_t lift_project_cuts;
    // CutPasses (-1 automatic): the limit of the root's cut rounds; the
    // root processing may set it for the search.
    int32_t cut_passes;
};

// Branching, symmetry and the marks that restarts and presolve leave for
// the search's own Parts.
struct MipStrategySettings {
    int32_t var_branch;
    int32_t sb_max_iters;
    int32_t symmetry;           // 0 without DualReductions; restarts may set -2
    // DualReductions; 0 in a search whose model, or an outer search's,
    // lost lazy rows: its rows then no longer show every constraint.
    int32_t dual_reductions = 1;
    int32_t sol_reduction;
    int32_t presymm_passes;     // 0 in a sub-MIP environment
    int32_t infproof_level;     // -1 automatic
    int32_t root_cuts_done;     // the root's cut rounds are over; cleared by restarts
    int32_t obbt_level;         // set by restarts
    int32_t obbt_runs;          // runs of the LP-based bound tightening
    int32_t disagg_lp;
    int32_t presolve_symmetry_mark;  // 1 or -1 set by presolve; not copied to a nested search
    int32_t pool_search_mode;
    int32_t symmetry_state;     // set by a restart, cleared by presolve
    double deal_factor = 50.0;  // nodes dealt per worker in a phase
    // Pseudocosts: MIPFocus, read by the automatic strong-branching
    // iteration setting.
    int32_t mip_focus;
};

// The relaxation and the quadratic and nonlinear parts of the model.
struct MipRelaxationSettings {
    int32_t pre_q_linearize;
    int32_t q_obj_to_constr;
    int32_t q_adjusted;     // presolve here or further out made the quadratic objective PSD
    int32_t quad;           // precision of the relaxation's simplex
    double feasibility_tol;
    double optimality_tol;
    double markowitz_tol;
    int32_t miqcp_method;   // 1 outer approximation of quadratic rows, 0 quadratic relaxations
    int32_t miqcp_by_size;  // miqcp_method became 0 for the number of quadratic rows; not copied
    int32_t qc_row_count;
    int32_t fix_qcp_pretrans_lp;
};

// The heuristic levels the search's own heuristics read: the search keeps
// the scaled Heuristics level and the PDHG-based heuristic's switch here
// instead of writing them into an environment's parameters.
struct MipHeuristicSettings {
    double heuristics = 0.05;  // Heuristics after the dynamic factor, at most 1
    double requested = 0.05;   // Heuristics of the search's own environment, unscaled
    int32_t pdhgmip_off = 0;   // 1 when the model rules the PDHG-based heuristic out
};

struct MipSearchSettings {
    MipCutSettings cuts;
    MipStrategySettings strategy;
    MipRelaxationSettings relaxation;
    MipHeuristicSettings heuristic;
};
