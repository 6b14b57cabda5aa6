// Solves with the supernodal L D L^T factor: the forward solve with L, the
// backward solve with L^T, the product-form sweeps of the dense-column
// updates, and x = (L D L^T)^-1 b.
//
// All vectors are in factor positions and have dim entries.  The solves run
// over the factor's task list: a task covering several panels pushes each
// panel's contribution to the rows below it inside the task; a task of one
// panel gathers the contributions of its descendants itself, so every entry
// of x is written by the task owning it.  A dropped pivot (D and its
// reciprocal both 0) gives a zero solution component.
#pragma once

#include <cstdint>

struct Model;
struct CholeskyFactor;
struct FactorThreadWork;

// x = (L D L^T)^-1 b: b copied to x unless they are the same array, the
// forward solve, the scaling by diag_inv (the block-diagonal solve with D
// for a pivoting factor), the backward solve.  No work is
// counted.  0; 10002 for a missing factor, model, vector or factor array.
int cholesky_solve(Model *model, CholeskyFactor *factor, const double *b, double *x);

// In-place solves with L and with L^T over all dim positions.  0, or 10002
// as above.
int cholesky_forward_solve(Model *model, CholeskyFactor *factor, double *x);
int cholesky_backward_solve(Model *model, CholeskyFactor *factor, double *x);

// The stored product-form updates (pf_count of them), forward in update
// order and backward in reverse order; nothing when pf_count is 0.
void product_form_forward(const CholeskyFactor *factor, double *x);
void product_form_backward(const CholeskyFactor *factor, double *x);

// One task [start, end) of the forward or the backward solve, in the
// factor's precision; start and end are panel boundaries (as every task of
// the symbolic analysis).  Waits on panel_state for the panels it depends on
// outside the task; panel_state must have been reset to -3 by the caller
// before the pass.
void forward_solve_task(CholeskyFactor *factor, int32_t start, int32_t end, double *x);
void backward_solve_task(CholeskyFactor *factor, int32_t start, int32_t end, double *x);

// Thread bodies (arg: a FactorThreadWork whose vector is set): claim tasks
// under the factor's lock, increasing for the forward solve, decreasing
// for the backward solve, until none is left.
void forward_solve_worker(void *arg);
void backward_solve_worker(void *arg);
