// The nonlinear barrier's KKT system and Newton step.
//
// The full Newton system of the perturbed optimality conditions, for the
// step (dx, ds, dp, dn, dy, dzL, dzU) and the seven right-hand-side blocks
// r1 .. r7 (nlbar_residuals.h):
//   1. (H + dw I' + zeta W) dx + J^T dy - dzL + dzU = r1   (I' skips the defined variables)
//   2. J dx + ds - dp + dn - dc dy = r2
//   3. y ds + s dy = r3           (inequality rows)
//   4. (x - lb) dzL + zL dx = r4  (j < nB)
//   5. (ub - x) dzU - zU dx = r5  (nL <= j < nB)
//   6. (rho - y) dp - p dy = r6   (restoration, rows >= nDef)
//   7. (rho + y) dn + n dy = r7   (restoration, equality rows >= nDef)
// Eliminating blocks 3 to 7 leaves the symmetric indefinite KKT system
//   [ H + Sx + dw I' + zeta W   J^T          ] [dx]   [b1]
//   [ J                         -(Ss + dc I) ] [dy] = [b2]
// of dimension N + M, factorized as LDL^T by the factor service under an
// inertia correction: the primal regularization dw and the dual dc grow
// until the factor has N positive pivots (and no zero or perturbed one).
//
// The matrix keeps one structure for the whole run: it is stored symmetric
// in full by columns (each off-diagonal entry in both its columns, the
// diagonal apart), assembled from the evaluation record's triplets, and
// analysed (ordered) once by the driver; afterwards only values change,
// and the regularization enters as increments of the diagonal.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct Model;
struct CholeskyFactor;
struct NLBarProblem;
struct NLBarLayout;
struct NLBarEval;
struct NLBarIterate;
struct WorkCounter;

// Constants of the inertia correction.
constexpr double NLBAR_KKT_FIRST_DELTA_W = 1e-4;
constexpr double NLBAR_KKT_DELTA_C_BASE = 1e-8;  // dc = 1e-8 mu^0.25
constexpr double NLBAR_KKT_MIN_DELTA_W = 1e-16;
constexpr double NLBAR_KKT_MAX_DELTA_W = 1e16;
constexpr double NLBAR_KKT_DECREASE = 0.349827387321423;
constexpr double NLBAR_KKT_INCREASE = 8.289367458238745;
constexpr double NLBAR_KKT_ALWAYS_DC_SHARE = 0.8;
constexpr int32_t NLBAR_KKT_MAX_TRIES = 100;

// Result of a forced increase of the regularization while the inertia
// correction is off; it never leaves the barrier's local solve.
constexpr int NLBAR_RESULT_NO_RETRY = 11000;

struct NLBarKKT {
    int32_t n = 0;             // N
    int32_t m = 0;             // M
    int32_t num_defined = 0;   // nDef
    int64_t nz_capacity = 0;   // 2 (Hessian + Jacobian entries)
    EnvArray<int64_t> col_start;  // N + M + 1 column starts of the off-diagonal entries
    EnvArray<int32_t> row_index;  // row of each stored entry (capacity)
    EnvArray<double> value;       // value of each stored entry (capacity)
    EnvArray<double> hess_diag;   // diagonal of H (plus the proximity term), last assembly (N)
    // Diagonal handed to the factor: its first N entries diag_x, its last M
    // diag_y.
    EnvArray<double> diag;
    CholeskyFactor *factor = nullptr;  // dimension N + M
    double delta_w = 0.0;      // primal regularization now in diag_x
    double delta_c = 0.0;      // dual regularization now subtracted in diag_y
    int32_t always_delta_c = 0;  // every fresh factorization starts with dc
    int32_t factor_count = 0;    // accepted factorizations since the last reset
    int32_t delta_c_count = 0;   // of them with dc > 0
    double last_delta_w = 0.0;   // dw of the last accepted factorization
};

// The record for N variables, M rows, nDef defined variables and room for
// `capacity` stored off-diagonal entries, with its factor (dimension N +
// M).  0, 10001, or the factor service's code; on failure nothing stays
// allocated and *out is null.
int nlbar_kkt_create(Model *model, int32_t n, int32_t m, int32_t num_defined, int64_t capacity,
                     NLBarKKT **out);
// Frees the arrays, the factor and the record and nulls *kkt; null is
// ignored.
void nlbar_kkt_free(Env *env, NLBarKKT **kkt);

// Fills structure and values from the Jacobian triplets (rows 0..M-1,
// variable columns) and the Hessian triplets (each pair once, lower
// triangle, diagonal included); with zeta nonzero adds zeta weights_j to
// the Hessian diagonal (the proximity term of restoration).  diag_x gets
// the Hessian diagonal, diag_y zero.  0, or 10003 for an entry outside the
// matrix or more entries than the capacity.
int nlbar_kkt_assemble(NLBarKKT *kkt, int64_t jac_nnz, const int32_t *jac_rows,
                       const int32_t *jac_cols, const double *jac_vals, int64_t hess_nnz,
                       const int32_t *hess_rows, const int32_t *hess_cols,
                       const double *hess_vals, double zeta, const double *weights,
                       WorkCounter *counter);

// Builds the diagonal from the current point and factorizes with inertia
// correction (KEST_PAR_NLBARIC).  retry 0: a fresh factorization; retry 1:
// the same point with more regularization.  *failed_out becomes 1 when no
// acceptable factorization was found.  0 (also when a limit stops the
// factorization: the model's status holds it), NLBAR_RESULT_NO_RETRY for a
// retry while the inertia correction is off, or the factor service's code.
int nlbar_kkt_factor(Model *model, const NLBarProblem *problem, NLBarKKT *kkt,
                     const NLBarLayout *layout, int32_t mode, int32_t retry, const double *primal,
                     const double *dual, double mu, double rho, int32_t *failed_out,
                     WorkCounter *counter);

// sol = K^-1 rhs with the factor, and residual = rhs - K sol.
int nlbar_kkt_solve(Model *model, NLBarKKT *kkt, const double *rhs, double *sol, double *residual,
                    WorkCounter *counter);

// One solve of the full Newton system for the right-hand side rhs (3N + 4M)
// into primal_step and dual_step.  0 or the code of the solve; when a
// limit stops the solve the step is left as it was.
int nlbar_newton_reduce(Model *model, const NLBarProblem *problem, const NLBarLayout *layout,
                        NLBarIterate *iterate, NLBarKKT *kkt, const double *primal,
                        const double *dual, const double *rhs, double *primal_step,
                        double *dual_step, WorkCounter *counter);

// residual = rhs - (full system) step, with abs = the largest infinity norm
// of its seven blocks, rel = abs / ||rhs||inf and rowsum = sum over the
// primal rows of |residual - dc dy|.
void nlbar_newton_residual(const NLBarProblem *problem, const NLBarEval *eval,
                           const NLBarLayout *layout, NLBarIterate *iterate, const NLBarKKT *kkt,
                           const double *primal, const double *dual, const double *rhs,
                           const double *primal_step, const double *dual_step, double *residual,
                           double *abs_out, double *rel_out, double *rowsum_out,
                           WorkCounter *counter);

// The Newton step for rhs with iterative refinement (at most five
// corrections; a correction that makes the residual grow is undone).
// Sets the iterate's solve_inexactness; *inaccurate_out becomes 1 when the
// step is not accurate enough (abs > 0.1 and rel > 0.01).
int nlbar_newton_solve(Model *model, const NLBarProblem *problem, const NLBarEval *eval,
                       const NLBarLayout *layout, NLBarIterate *iterate, NLBarKKT *kkt,
                       const double *primal, const double *dual, const double *rhs,
                       double *primal_step, double *dual_step, int32_t *inaccurate_out,
                       WorkCounter *counter);
