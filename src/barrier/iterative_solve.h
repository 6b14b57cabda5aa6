// The iterative solve of the barrier's normal equations: the conjugate
// residual method with a diagonal (Jacobi) preconditioner on the factor's
// number of threads, used in place of the Cholesky factor when the barrier
// asks for it (BarrierWork::iterative_solve).
//
// With Theta the barrier's scaling of the n + m primal entries (the cone
// operator on the first cone_cols columns, multiplication by theta
// elsewhere) and K = A Theta_x A^T + diag(theta_{n+i} of the inequality
// rows) the normal matrix, the solve finds dy with
//     K dy = [A I_s] Theta r_d + r_p
// and returns dx = Theta ([A I_s]^T dy - r_d).  K is never formed: each
// product with it is one pass over the columns of A and one over the rows
// (or a scatter into per-thread accumulators).  Every vector operation is
// split into per-thread slices, the threads meet at one SyncBarrier, and the
// reductions sum the per-thread partial sums in thread order, so the result
// depends on the thread count but never on timing.
#pragma once

#include <cstdint>

struct Model;
struct BarrierWork;
struct CholeskyFactor;
struct SyncBarrier;
struct WorkCounter;

// Solves the normal equations as above on factor->threads threads (thread 0
// is the caller).  r_d has n + m entries, r_p m; out dx (n + m) and dy (m).
// The start point is drawn from the model's random state, the tolerance
// follows the barrier's iteration counter and residual norm, and at most
// min(100 m, 10 iter_solve.estimate) iterations run (100 m without an estimate,
// iter_solve.estimate negative); their number is added to bw->iter_budget (the
// count the iterative-mode decision reads and clears; a negative value
// counts as 0) and to bw->iter_total (the run's total), and a cap of 0
// makes both the largest 64-bit value.  A limit or an interrupt found during the iterations stops
// every thread; the limit is then the model's status, dx and dy are zero and
// 0 is returned.  0; 10001 when memory runs out or a thread cannot be
// started (nothing kept, every started thread returned); 10002 for a
// missing argument or array; 10003 for sizes or cone data that do not fit.
int barrier_iterative_solve(Model *model, BarrierWork *bw, const CholeskyFactor *factor,
                            double *dx, double *dy, const double *r_d, const double *r_p,
                            WorkCounter *counter);

// P_i = 1 / (sum_j A_ij^2 theta_j + theta_{n+i} for an inequality row), or 1
// when that sum is below 1e-30 (m entries).
void iterative_jacobi_diag(const Model *model, const BarrierWork *bw, double *P);

// Splits the rows and the columns into T ranges of about equal nonzero
// counts (T + 1 bounds each, first 0, last m or n); rows and columns are
// never split and the columns of one cone stay in one range, so a range can
// be empty.  *largest: the most nonzeros of any row or column range.
void iterative_partition(const Model *model, const BarrierWork *bw, int32_t T,
                         int32_t *row_bounds, int32_t *col_bounds, double *largest);

// y = K v, computed by the T threads together (every thread calls it with
// its index t).  Mode 1 scatters the columns of each thread's column range
// into a private accumulator (acc: T - 1 vectors of m doubles, zero between
// calls) and adds these up; mode 2 (no cones) gathers by rows.  scratch has
// n doubles at least.
void normal_matvec(const Model *model, int32_t mode, const BarrierWork *bw, const double *v,
                   double *y, int32_t t, int32_t T, const int32_t *row_bounds,
                   const int32_t *col_bounds, SyncBarrier *barrier, double *acc, double *scratch);

// sum_i v_i w_i (times weight_i when weights are given) over length
// entries, each thread summing its slice into partial[t]; every thread
// returns the same total, the partials summed in thread order.  The threads
// meet once, after writing their partials: a thread may still be reading
// them when another one returns, so two calls in a row take two different
// partial arrays, and an array comes back only after another call's meeting.
double parallel_dot(int32_t length, const double *v, const double *w, const double *weights,
                    int32_t t, int32_t T, SyncBarrier *barrier, double *partial);

// The body every thread of the solve runs (arg: its per-thread record).
void iterative_worker(void *arg);
