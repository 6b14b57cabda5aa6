// The choice of the concrete solver of one dispatch: from the run class,
// the method and crossover parameters, the model's shape and the cached
// coefficient statistics to one solver entry, the method it runs with, the
// parameter values for the run, the positive-semidefiniteness decision and
// the warnings to log.  Pure: it reads only its input record.
#pragma once

#include <cstdint>

#include "model/coef_stats.h"

// Run classes.  A local nonlinear solve (the flag `local`) runs in either
// class: as MIP-like when the MIP path performs it, else as continuous.
enum {
    DISPATCH_CLASS_CONTINUOUS = 0,
    DISPATCH_CLASS_MIP = 1,
};

// Solver entries (optimize/solver_entries.h).
enum DispatchSolver {
    DISPATCH_SOLVER_MIP_PATH = 0,            // mip_optimize_path
    DISPATCH_SOLVER_CONCURRENT_MIP,          // concurrent_mip_optimize
    DISPATCH_SOLVER_DISTRIBUTED_CONC_MIP,    // distributed_concurrent_mip_optimize
    DISPATCH_SOLVER_DISTRIBUTED_MIP,         // distributed_mip_optimize
    DISPATCH_SOLVER_DISTRIBUTED_CONCURRENT,  // distributed_concurrent_optimize
    DISPATCH_SOLVER_CONCURRENT,              // concurrent_optimize
    DISPATCH_SOLVER_LP,                      // lp_optimize with Method = method
    DISPATCH_SOLVER_BARRIER,                 // barrier_optimize
    DISPATCH_SOLVER_PDHG,                    // pdhg_optimize
    DISPATCH_SOLVER_CONTINUOUS,              // continuous_optimize (NL barrier)
};

// What to do about the positive-semidefiniteness of a quadratic objective.
enum {
    DISPATCH_PSD_NONE = 0,
    DISPATCH_PSD_CHECK_PLAIN = 1,     // check now, no adjustment asked
    DISPATCH_PSD_CHECK_ADJUST = 2,    // check now, with the diagonal adjustment
    DISPATCH_PSD_DEFERRED = 3,        // check after a numeric failure of the solve
};

// Warnings, logged in this order by dispatch_log_warnings.
enum : uint32_t {
    DISPATCH_WARN_METHOD5 = 1u << 0,              // deprecated Method 5
    DISPATCH_WARN_IGNORE_CONC_METHOD = 1u << 1,   // non-default ConcurrentMethod with Method 5
    DISPATCH_WARN_QP_CONCURRENT = 1u << 2,        // concurrent asked for a QP
    DISPATCH_WARN_QP_PWL_BARRIER = 1u << 3,       // QP with a piecewise-linear objective
    DISPATCH_WARN_QP_PDHG = 1u << 4,              // PDHG asked for a QP
    DISPATCH_WARN_SOCP_BARRIER = 1u << 5,         // another method asked for an SOCP
    DISPATCH_WARN_CROSSOVER_TARGET = 1u << 6,     // Crossover 0 over SolutionTarget 0
    DISPATCH_WARN_CROSSOVER_TARGET_NL = 1u << 7,  // the same before an NL barrier solve
};

struct DispatchChoiceInput {
    int run_class;
    int local;        // solved by local nonlinear optimization (NL barrier)
    int distributed;  // the flag D
    int is_qp;
    int is_pure_qcp;
    int has_q_or_nl_constraints;
    // Parameters, as they stand when the choice starts.
    int method;
    int crossover;
    int solution_target;
    int concurrent_method;
    int lp_warm_start;
    int ml_alg_selection;
    int presolve;
    int network_alg;
    int psd_check;       // KEST_PAR_QPSDCHECK
    int nonconvex;       // NonConvex as saved on entry
    int cont_opt;        // KEST_PAR_CONTOPT
    int plp_concurrent;  // KEST_PAR_PLPCONCURRENT
    int concurrent_jobs;
    int distributed_mip_jobs;
    int thread_count;
    // Model shape.
    int32_t num_vars;
    int64_t num_nzs;
    int32_t convex_pwl_vars;
    int64_t pwl_points;
    int has_basis_info;
    int warm_start_full;
    int has_concurrent_envs;
    const CoefStats *stats;  // null when not computed
    // The barrier has no solver in this build: the automatic LP choice
    // takes the simplex or the concurrent solve where it would take it.
    int barrier_missing;
};

struct DispatchChoice {
    DispatchSolver solver;
    int method;       // m: the method the solver runs with
    int crossover;    // c: the working crossover value
    int auto_method;  // a: the automatic LP choice, -1 when none was made
    // Parameter values for the run.
    int method_param;
    int concurrent_method;
    int lp_warm_start;
    int ml_alg_selection;
    int solution_target;
    int psd;                // DISPATCH_PSD_*
    int free_basis;         // NetworkAlg: drop the stored basis
    int reset_win_method;   // the automatic choice resets ConcurrentWinMethod
    int crossover_mark;     // NL barrier turned into an LP solve by crossover
    uint32_t warnings;      // DISPATCH_WARN_*
};

// Fills out from in.  Never fails.
void dispatch_choose(const DispatchChoiceInput *in, DispatchChoice *out);
