// The record of the QP simplex and the KKT system it pivots on.
//
// A convex quadratic program with n variables x (bounds l, u, linear costs
// c, symmetric quadratic part Q) and m linear rows (A x ? b) is solved on
// the linear system of its optimality conditions, loaded into the model's
// SimplexWork as an LP of N = n + m columns and N rows:
//
//   columns 0 .. n-1      x, with the model's bounds
//   columns n .. N-1      y_k, one multiplier per row: free (+-inf_bound)
//                         for an equality row, upper bound 0 otherwise
//   rows 0 .. n-1         stationarity: -w Q in the x columns (each
//                         diagonal entry of Q, half of each off-diagonal
//                         term in both rows it touches), A^T in the y
//                         columns, right-hand side w c, sense '='
//   rows n .. N-1         the rows of the program: A in the x columns,
//                         right-hand side b, the row's own sense
//
// The slack of KKT row r is variable N + r: slacks N .. N+n-1 are the
// reduced costs d (free), slacks N+n .. 2N-1 the row slacks s.  Each of
// the 2N variables has a complement: j + N for a column, j - N for a
// slack, so x_i pairs with d_i and y_k with s_k.  x and s are the primal
// variables, y and d the dual ones.  Row i reads
// d_i = w c_i + w (Q x)_i - (A^T y)_i.  w, the objective factor (kept in
// lp.obj_scale), is 1 unless the program's largest cost or quadratic
// coefficient is below 1; then it is the power of two that brings that
// coefficient near 1, so that the dual side, which the same tolerances as
// the primal side measure, is measured against the objective's own scale.
// The program's duals and reduced costs are y / w and d / w.
//
// Statuses (SimplexWork basis.status, 2N entries): >= 0 the basis
// position; -1 at lower, -2 at upper, -3 free (at zero), -4 fixed (bound
// gap within the fix tolerance); -5, which loaded statuses may carry,
// reads as at upper.  Complementarity: at most one basic member per pair;
// d_i >= 0 when x_i is at its lower bound, <= 0 at its upper bound, 0 when
// x_i is free, any sign when fixed or basic; y_k within its bounds.
//
// Where the QP simplex keeps its state in the SimplexWork (the workspace
// records of simplex_work.h):
//   position flag per basis position   pricing.row_state (N bytes; QP_POS_*)
//   change list (var, amount, count)   basis.superbasic_idx / superbasic_val /
//                                      superbasic_count (room for N entries,
//                                      made by the QP start)
//   exclusion list                     basis.parked_list / parked_count (the
//                                      basis installation parks there after
//                                      an undo; capacity basis.stmp_fixes)
//   objective correction               run.shift_offset
//   objective, scale, constant         run.objective, lp.obj_scale, lp.obj_con
//   stall test: best objective         ratio.objective_mark (-1e100 none)
//   degenerate steps and snapshots     ratio.degen_count, ratio.degen_mark,
//                                      ratio.degen_mark_iter (iterations)
//   perturbation size                  run.perturb_scaled (PerturbValue at load)
//   phase-switch count                 run.primdual_switch
//                                      (KEST_PAR_PRIMDUALSWITCH at load)
//   factorization count                factor.factor_count
//   numeric-trouble count              factor.numeric_trouble
//   cycle count                        run.cycle_count
//   run flags (bits 1, 2, 4)           basis.start_flags
//   working FeasibilityTol / user's    run.feas_tol / run.user_feas_tol
//   working MarkowitzTol               factor.markowitz_tol
//   entering, leaving, sign flag       basis.enter_var, basis.leave_pos,
//                                      basis.leave_var, basis.enter_dir,
//                                      ratio.pivot_elem
//   infeasibility sums for the log     pricing.primal_infeas_sum /
//                                      pricing.dual_infeas_sum
//   the program's own c, l, u          model->data (lin.obj, lin.lb, lin.ub;
//                                      the costs times lp.obj_scale in lp.rhs)
//   the KKT model data                 model->workspace_data (simplex_resolve)
//
// Names of the basis backtrack and the fields they stand for here:
//   hist_cap -> history_capacity, hist_len -> history_count,
//   hist_var -> history_entering, hist_other -> history_leaving,
//   hist_code -> history_status, hist_since_factor -> incremental,
//   qp_state -> driving, pair_both_basic -> driving, qp_last -> target,
//   qp_step_pair -> entering_value / entering_slope,
//   qp_mark -> change_slot, qp_vars -> cols, qp_aux_count -> rows,
//   superbasic list -> the change list (basis.superbasic_idx, _count),
//   shift_offset -> run.shift_offset (objective correction),
//   enter_prev_status -> QpWork::entering_status,
//   cols (the workspace's n) -> N = lp.num_cols; partner j +- N.
#pragma once

#include <cstdint>

struct SimplexWork;

// Position flags (pricing.row_state of the KKT workspace).
enum QpPositionFlag : uint8_t {
    QP_POS_VIOLATED = 0,       // violates its condition, not listed
    QP_POS_LISTED = 1,         // violates and stands in the violation list
    QP_POS_OTHER_MET = 2,      // the other side, condition met (or kept out of the next choice)
    QP_POS_LISTED_MET = 3,     // was listed and now meets its condition
    QP_POS_BLOCKING = 4,       // the side the mode keeps feasible: may block a step
    QP_POS_NEVER_BLOCKS = 8,   // both bounds infinite, or its pair is fixed
};

struct QpWork {
    int32_t rows;                 // m, rows of the quadratic program
    int32_t cols;                 // n, variables of the quadratic program
    int32_t driving;              // driving variable of the current sequence, -1 none
    int32_t driving_at_start;     // `driving` when the current iteration began
    int32_t rollback_allowed;     // undo control, -1 at start
    int32_t rollbacks;            // undo count, 0 at start
    int32_t last_direction;       // 1 when the last leaving variable moved down, else 0
    int32_t accuracy_interval;    // updates between accuracy checks: 50 at start, at most 50
    int32_t target;               // variable being worked off from the change list, -1 none
    double primal_shifts;         // bound shifts and perturbations in force
    double dual_shifts;           // cost shifts and perturbations in force
    int32_t incremental;          // pivots since the last full computation; 0 asks for one
    int32_t phase;                // 1 or 2; see qp_dual_mode
    int32_t history_capacity;     // max(100, 2N)
    int32_t history_count;        // entries in the pivot history
    int32_t *history_entering;    // entering variable of each pivot
    int32_t *history_leaving;     // leaving variable, -1 for a bound flip
    int32_t *history_status;      // entering variable's previous status, coded (+20, +200, +2000)
    int32_t *change_slot;         // 2N: slot of each variable in the change list, -1 none
    double *pricing_weights;      // N: weight per basis position, 1.0 at start
    int32_t *violation_list;      // N: basis positions that violate their condition
    double *violation;            // N: violation per basis position
    int32_t violation_count;      // entries in violation_list
    double violation_threshold;   // least violation kept in the list
    int32_t list_limit;           // 20 at start
    int32_t violations_found;     // positions found violated in the last classification
    double avg_column_count;      // running mean of the entering column's nonzeros
    double entering_value;        // driving quantity of the entering variable after the last step
    double entering_slope;        // objective slope along the last step
    double target_change;         // amount still to work off for `target` (1e-50: zero)
    double error_estimate;        // error of the basic values since the last full computation
    double residual;              // relative residual of the last full computation, >= 1e-12
    double entering_gap;          // how far the entering variable is from its target
    double hessian_max;           // largest entry of -w Q in the stationarity rows, set by the start
    int32_t marked_count;         // entries of `marked`
    int32_t marked_capacity;      // 2N
    int32_t *marked;              // variables whose complements' positions are always excluded
    double marked_weight;         // 1.0 when `marked` is made

    // Kept here rather than on the SimplexWork, which has no field for them.
    int32_t dual_start;           // 1: a cold start takes the separable start (set by simplex_resolve)
    int32_t warm;                 // 1: keep the statuses of an optimal previous run (cleared by the start)
    int32_t objective_valid;      // 1 valid, -1 known invalid, 0 not decided
    int32_t perturb_count;        // perturbations made in this run
    int32_t entering_status;      // the entering variable's status before the pending pivot
};

// --- KKT numbering --------------------------------------------------------
// N is the KKT size n + m (the workspace's lp.num_cols and lp.num_rows).

// Complement of variable j: j + N for a column, j - N for a slack.
inline int32_t qp_complement(int32_t N, int32_t j) { return j < N ? j + N : j - N; }
inline bool qp_is_x(int32_t n, int32_t j) { return j >= 0 && j < n; }
inline bool qp_is_y(int32_t n, int32_t N, int32_t j) { return j >= n && j < N; }
inline bool qp_is_d(int32_t n, int32_t N, int32_t j) { return j >= N && j < N + n; }
inline bool qp_is_s(int32_t n, int32_t N, int32_t j) { return j >= N + n && j < 2 * N; }
// x and s are primal; y and d are dual.
inline bool qp_is_primal(int32_t n, int32_t N, int32_t j) { return j < n || j >= N + n; }
inline bool qp_is_dual(int32_t n, int32_t N, int32_t j) { return !qp_is_primal(n, N, j); }
// Variables of x_i, d_i (i < n), y_k, s_k (k < m).
inline int32_t qp_var_x(int32_t i) { return i; }
inline int32_t qp_var_y(int32_t n, int32_t k) { return n + k; }
inline int32_t qp_var_d(int32_t N, int32_t i) { return N + i; }
inline int32_t qp_var_s(int32_t n, int32_t N, int32_t k) { return N + n + k; }
// The primal member of j's pair (x_i for x_i or d_i, s_k for y_k or s_k)
// and its dual member (d_i, y_k).
inline int32_t qp_primal_member(int32_t n, int32_t N, int32_t j) {
    return qp_is_primal(n, N, j) ? j : qp_complement(N, j);
}
inline int32_t qp_dual_member(int32_t n, int32_t N, int32_t j) {
    return qp_is_dual(n, N, j) ? j : qp_complement(N, j);
}
// The mode: dual when (phase == 1) differs from the dual-start flag.
inline bool qp_dual_mode(const QpWork *qp) { return (qp->phase == 1) != (qp->dual_start != 0); }

// The objective factor w of the KKT data from the workspace's lp.obj_scale
// (a workspace without one reads 1).
inline double qp_objective_factor(double obj_scale) { return obj_scale > 0.0 ? obj_scale : 1.0; }

// Allocates a zero-filled QpWork and links it into work->qp_work (nothing
// when one is linked already).  The arrays are made by the QP start.
// 0, or 10001 with the workspace unchanged.
int qp_work_alloc(SimplexWork *work);

// Frees every array of the workspace's QpWork and the record, and clears
// the pointer; nothing without one.  Called by simplex_work_free.
void qp_work_free(SimplexWork *work);
