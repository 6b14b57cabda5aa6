// Vector computations of the nonlinear barrier's iterations: the right-hand
// side of the Newton system (the residuals of the perturbed optimality
// conditions), the validity check of an iterate, the measures that drive
// the barrier parameter, the log and the termination tests, the proximity
// term of the restoration phase, and the small kernels J^T y, a symmetric
// product and vector norms.
//
// Notation: N variables, M rows, nL lower-bounded-only variables, nLU
// two-sided ones, nB = nL + nLU, mE equality rows of which the first nDef
// define the defined variables; primal [x, s, p, n], dual [y, zL, zU].
// The right-hand side has seven blocks at the layout's offsets: 1 dual
// residual (N), 2 primal residual (M), 3 slack complementarity (M,
// inequality rows), 4 lower-bound complementarity (N, j < nB), 5
// upper-bound complementarity (N, nL <= j < nB), 6 p complementarity (M,
// restoration, rows >= nDef), 7 n complementarity (M, restoration,
// equality rows >= nDef).  The multiplier of p_i is rho - y_i, that of
// n_i is rho + y_i.
//
// Each routine takes the WorkCounter last (null is accepted) and charges
// its fixed counts; vector_norm charges nothing.
#pragma once

#include <cstdint>

struct NLBarProblem;
struct NLBarLayout;
struct NLBarEval;
struct NLBarIterate;
struct WorkCounter;

// 1.2 times the double-precision epsilon: a distance to a bound at most
// this relative to the bound counts as none.
constexpr double NLBAR_BOUND_EPS = 2.6645352591003756e-16;

// Fills rhs (3N + 4M) from the current point: g is the eval's gradient in
// the normal phase and the proximity gradient in restoration; c the eval's
// constraint values.
void nlbar_residuals(const NLBarProblem *problem, const NLBarEval *eval, const NLBarLayout *layout,
                     const NLBarIterate *iterate, const double *jt_y, const double *primal,
                     const double *dual, double *rhs, WorkCounter *counter);

// The number of invalid entries of the vectors (any may be null and is
// then skipped): non-finite values, points on or outside their bounds,
// broken structural zeros.
int32_t nlbar_check_point(const NLBarProblem *problem, const NLBarLayout *layout, int32_t mode,
                          double rho, const double *primal, const double *dual, const double *rhs,
                          WorkCounter *counter);

// Norms, violations and complementarity statistics of the iterate into
// iterate->measures; c are the constraint values.
void nlbar_measures(const NLBarProblem *problem, const NLBarLayout *layout, const double *primal,
                    const double *dual, const double *rhs, const double *c,
                    NLBarIterate *iterate, WorkCounter *counter);

// 0.5 zeta sum over the first N - nDef variables of DR^2 (x - xR)^2.
double nlbar_proximity_value(const NLBarProblem *problem, const NLBarIterate *iterate,
                             const double *primal, WorkCounter *counter);

// out (ncols) = J^T y for J given as triplets.
void nlbar_jt_mult(int32_t ncols, int64_t nnz, const int32_t *rows, const int32_t *cols,
                   const double *vals, const double *y, double *out, WorkCounter *counter);

// out (n) = A x for a symmetric A given by one triangle as triplets.
void nlbar_sym_mult(int32_t n, int64_t nnz, const int32_t *rows, const int32_t *cols,
                    const double *vals, const double *x, double *out, WorkCounter *counter);

// p = 1: sum |v_i|; p = 2: the Euclidean norm; p >= 1e100: max |v_i|; any
// other p, or n < 1: 0.
double vector_norm(int64_t n, const double *v, double p);
