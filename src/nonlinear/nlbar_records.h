// The records that the nonlinear barrier's routines pass between them for
// one run: the input problem as read from the model (NLBarInput), the
// function values and derivatives carried between the input space and the
// reduced problem (NLBarEval), and the state of the iterations
// (NLBarIterate).
//
// Every array is owned by its record (EnvArray, from the environment's
// allocator, so that MemLimit holds) and freed with it; an array of no
// length stays empty (data() is null).  The records themselves come from
// env_new through their make routines and go through their free routines.
//
// Rows of the input problem are counted in one fixed order, used by every
// routine that touches them: the linear rows, then one row per second-order
// cone, the quadratic rows, the product-term rows, and one row per
// nonlinear function constraint.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;

// Bounds of this magnitude or more are infinite.
constexpr double NLBAR_INFINITY = 1e30;
// Start value of a loop mark that is not set (ls_trouble_iter, tol_met_iter).
constexpr int32_t NLBAR_NO_ITER = 2000000000;

// The problem as read from the model.
struct NLBarInput {
    int32_t num_vars = 0;  // model columns n
    int32_t num_rows = 0;  // rows m in the order above
    int64_t jac_nnz = 0;   // Jacobian entries
    int64_t hess_nnz = 0;  // Hessian-of-the-Lagrangian entries (one triangle; a pair may repeat)
    EnvArray<double> lb, ub;          // column bounds (n); a defined variable gets -1e30, 1e30
    EnvArray<double> row_lb, row_ub;  // row bounds (m); +-1e30 stand for no bound
    EnvArray<double> x0;              // start point (n)
    int32_t num_defined = 0;          // defined variables of the plan (0 without a plan)
    int32_t num_levels = 0;           // levels of the plan
    EnvArray<int32_t> level_start;    // the plan's level starts (levels + 1)
    EnvArray<int32_t> defined_var;    // the plan's defined columns, level order
    EnvArray<int32_t> defining_row;   // row (order above) of the constraint defining each
    double obj_sense = 1.0;           // +1 minimise, -1 maximise
};

// Function values and derivatives between the input space and the reduced
// problem.
struct NLBarEval {
    int32_t num_cols = 0;  // columns of the input problem
    int32_t num_rows = 0;  // rows of the input problem (= M)
    // Input-space scratch (max(columns, rows) each): a point, a gradient or
    // row values, multipliers or a product.
    EnvArray<double> work_x, work_a, work_b;
    double f = 0.0;          // objective at the current point, times obj_scale
    EnvArray<double> grad;   // objective gradient of the barrier variables (columns)
    EnvArray<double> c;      // constraint values at the current point, barrier row order (rows)
    double trial_f = 0.0;    // objective at the trial point
    EnvArray<double> trial_c;    // constraint values at the trial point (rows)
    EnvArray<double> deriv_buf;  // input-space derivative values (max(Jacobian, Hessian entries))
    int64_t jac_count = 0;       // Jacobian triplets held
    EnvArray<int32_t> jac_row, jac_col;
    EnvArray<double> jac_val;
    int64_t hess_count = 0;      // Hessian triplets held (lower triangle: row >= column)
    EnvArray<int32_t> hess_row, hess_col;
    EnvArray<double> hess_val;   // Hessian of the Lagrangian
};

// Norms and residual measures of the current iterate (written by
// nlbar_measures), with the values the log and the callback show.
struct NLBarMeasures {
    double norm_x = 0.0, norm_pn = 0.0, norm_y = 0.0, norm_z = 0.0;  // 2-norms
    double compl_avg = 0.0;  // average complementarity product: log "Compl", callback 11005
    double compl_max = 0.0, compl_min = 0.0;
    double primal_res_inf = 0.0, primal_res_2 = 0.0;  // primal residual block
    double dual_res_inf = 0.0;  // dual residual block: log "Dual", callback 11004
    double dual_res_2 = 0.0;
    double compl_err_inf = 0.0;  // largest absolute complementarity residual
    double primal_inf = 0.0;     // c(x) + s - rhs without p, n: log "Primal", callback 11003
    double max_viol = 0.0;       // largest row violation in the model's units
    double prev_primal_res_inf = 1e100;  // primal_res_inf of the previous iteration
    double display_obj = 0.0;    // objective as logged; callback 11002
    // The last ten primal_inf, oldest first.
    double primal_hist[10] = {1e100, 1e100, 1e100, 1e100, 1e100,
                              1e100, 1e100, 1e100, 1e100, 1e100};
};

// What the steps of the last iterations leave for the next ones.
struct NLBarStepHistory {
    // Larger of the primal and dual step lengths of the last four
    // iterations, newest first; -1 where no step was taken yet.
    double step_hist[4] = {-1.0, -1.0, -1.0, -1.0};
    double step_min = -1.0, step_max = -1.0;  // smallest and largest of the four
    // First iteration of the current run of line searches that needed five
    // or more halvings; NLBAR_NO_ITER when none.
    int32_t ls_trouble_iter = NLBAR_NO_ITER;
    // Row-block error of the last Newton solve (sum of |residual| over the
    // primal rows), which the line search allows on the violation.
    double solve_inexactness = 0.0;
};

// The best feasible point found so far.
struct NLBarBest {
    double obj = 1e100;
    EnvArray<double> primal, dual;  // copies of the primal (P) and dual (D) vectors
    int32_t iter = -1;              // loop pass at which it was stored
    double viol = 1e100, primal_res_2 = 0.0, dual_res_2 = 0.0;
};

// State of the feasibility restoration phase.
struct NLBarRestoration {
    EnvArray<double> ref_point;   // reference point xR (N)
    EnvArray<double> ref_weight;  // DR^2 = 1 / xR^2 where |xR| > 1, else 1 (N)
    double zeta = 0.0;            // weight of the proximity term: sqrt(mu) in restoration
    double prox_value = 0.0, trial_prox_value = 0.0;  // proximity at the current / trial point
    EnvArray<double> prox_grad;   // zeta DR^2 (x - xR), zero on the defined variables (N)
    double saved_mu = 0.0, saved_primal_inf = 0.0;  // when restoration was entered
};

// Work vectors of the Newton step.
struct NLBarNewtonWork {
    EnvArray<double> prod_tmp_a, prod_tmp_b;         // products in the residual (N + M each)
    EnvArray<double> corr_primal, corr_dual;         // refinement correction (P, D)
    EnvArray<double> saved_primal_step, saved_dual_step;  // step before the last correction
    EnvArray<double> newton_residual;                // residual of the full system (R)
    EnvArray<double> kkt_rhs, kkt_sol, kkt_residual; // of the reduced KKT system (N + M each)
};

// The iteration record of one barrier run, with N barrier variables, M
// rows, primal length P = N + 3M ([x, s, p, n]), dual length D = M + 2N
// ([y, zL, zU]) and right-hand-side length R = 3N + 4M.
struct NLBarIterate {
    int32_t mode = 0;             // 0 normal phase, 1 feasibility restoration
    int32_t restore_request = 0;  // nonzero asks the loop to enter restoration
    double rho = 1000.0;          // penalty weight of p and n in restoration
    int32_t iter_count = 0;       // iterations completed; callback 11001
    double mu = 0.0;              // barrier parameter
    double damping = 0.0;         // linear damping of lower-bounded-only variables
    int32_t tol_met_iter = NLBAR_NO_ITER;  // first iteration of the run meeting all tolerances
    int32_t near_count = 0;       // iterations counted towards a forced decrease of mu

    EnvArray<double> jt_y;                       // J^T y (N)
    EnvArray<double> primal, trial_primal;       // [x, s, p, n] (P each)
    EnvArray<double> dual;                       // [y, zL, zU] (D)
    EnvArray<double> rhs;                        // right-hand side of the Newton system (R)
    EnvArray<double> primal_step, dual_step;     // Newton step (P, D)

    NLBarMeasures measures;
    NLBarStepHistory steps;
    NLBarBest best;
    NLBarRestoration resto;
    NLBarNewtonWork newton;
};

// An input record with its arrays for n columns, m rows, num_defined
// defined variables in num_levels levels, the counts set, every value zero
// (bounds, start and sense to be filled by the reader).  0, or 10001 with
// *out null and nothing left allocated; 10003 for a negative count.
int nlbar_input_make(Env *env, int32_t n, int32_t m, int32_t num_defined, int32_t num_levels,
                     NLBarInput **out);
// Frees the record and its arrays and nulls *input; null is ignored.
void nlbar_input_free(Env *env, NLBarInput **input);

// An evaluation record for the input problem's counts (columns, rows,
// Jacobian and Hessian entries), arrays zero.  0, or 10001 with *out null
// after freeing everything allocated so far; 10003 for a negative count.
int nlbar_eval_create(Env *env, int32_t columns, int32_t rows, int64_t jac_entries,
                      int64_t hess_entries, NLBarEval **out);
// Frees each array and the record and nulls *eval; null pointers are
// ignored.
void nlbar_eval_free(Env *env, NLBarEval **eval);

// An iteration record, zeroed and at its start values, with every array
// for n barrier variables and m rows (lengths in the comments above).  0,
// or 10001 with *out null and nothing left allocated; 10003 for a
// negative count.
int nlbar_iterate_create(Env *env, int32_t n, int32_t m, NLBarIterate **out);
// Frees every array of the record, then the record, and nulls *iterate; a
// null record is ignored.
void nlbar_iterate_free(Env *env, NLBarIterate **iterate);
