// The PDHG iteration: the restarted Halpern iteration of the PDHG operator
// with reflection, run by every thread of the team.
//
// One application of the operator maps (x, y) to the output (x+, y+):
//   x+ = clip(x - tau (c - A'y), lower, upper),   xr = 2 x+ - x,
//   y+ = y + sigma (b - A xr), at most 0 on rows whose sense is not '=',
//   yr = 2 y+ - y,
// and the next iterate is w (xr, yr) + (1 - w) anchor with w = (k+1)/(k+2),
// k the steps since the last restart.  tau = eta / omega and sigma =
// eta * omega, eta from an estimate of the largest singular value of A,
// omega the primal weight.  Every row whose sense is not '=' is a '<' row
// (the model data stores '>' rows negated).
//
// Every routine below that takes a thread context is entered by all threads
// of the run together and reaches the same barriers on each.  Errors are not
// returned: a failing step stores its code in the shared error code and the
// loop ends at its next check.  Scalar fields of the state are written by
// thread 0 only, between barriers; vector entries only by the thread that
// owns the row or column slice.
#pragma once

#include <cstdint>

struct Model;
struct PdhgState;
struct PdhgThreadCtx;
struct WorkCounter;

// Restart codes of pdhg_restart_decide (kept in last_restart_code).
enum {
    PDHG_RESTART_NONE = 0,
    PDHG_RESTART_FIRST = 1,       // exactly 100 PDHG iterations done
    PDHG_RESTART_SUFFICIENT = 2,  // residual <= 0.2 * residual at the last restart
    PDHG_RESTART_NECESSARY = 3,   // <= 0.5 * that, and no progress since the last evaluation
    PDHG_RESTART_LONG = 4,        // steps since restart >= 0.36 * PDHG iterations
    PDHG_RESTART_ZERO = 5,        // the residual is exactly 0
    PDHG_RESTART_LONG_RUN = 6,    // the long-run rule past max(50000, m, n) iterations
};

// Iterations between two evaluations of the output point.
constexpr int64_t PDHG_EVALUATION_INTERVAL = 100;

// The loop of one PDHG thread: waits for the start flag, builds the start
// point, runs evaluation, restart, step size and iterations until the
// model status leaves 1 or the shared error is set, and evaluates the last
// output point.  0, or -1 when the run was aborted before the start.
int pdhg_thread_main(PdhgThreadCtx *ctx);

// One PDHG iteration: primal step, dual step, the fixed-point residual at an
// evaluation step (evaluation_step nonzero) or right after a restart
// (restart_code nonzero), the Halpern update and the counters.
void pdhg_iterate(PdhgThreadCtx *ctx, int evaluation_step, int restart_code);

// aty = A'y; x+ on the thread's columns into x_reflected (2 x+ - x), and at
// an evaluation step x+ into x_out and the bound multiplier (x+ - g) / tau.
void pdhg_primal_step(Model *model, PdhgState *state, int evaluation_step, PdhgThreadCtx *ctx,
                      WorkCounter *work);

// ax = A x_reflected; y+ on the thread's rows into y_out and y_reflected.
void pdhg_dual_step(Model *model, PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work);

// The fixed-point residual sqrt(omega |dx|^2 + |dy|^2 / omega + 2 eta <dx,
// A'dy>) of dx = x - x_reflected, dy = y - y_reflected into
// residual_current, and into residual_at_restart when at_restart is set.
void pdhg_fixed_point_residual(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int at_restart,
                               WorkCounter *work);

// x, y = weight_anchor * anchor + weight_reflected * reflected point.
void pdhg_halpern_update(Model *model, PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work);

// Steps since restart = 0 when reset is nonzero, else one more; the
// weights follow them: weight_reflected = (k+1)/(k+2).  Returns 0.
int pdhg_halpern_reset(PdhgState *state, int reset);

// The restart code for the residuals of the last evaluation (the table
// above); n and m are the model's column and row counts.  Returns 0.
int pdhg_restart_decide(PdhgState *state, int n, int m, int *code);

// Updates the primal weight from the distances moved since the anchor and
// the balance of the relative residuals, resets the Halpern weights and
// moves anchor and iterate to the output point.
void pdhg_restart(Model *model, PdhgState *state, PdhgThreadCtx *ctx);

// Estimates the largest singular value of A by power iteration, within a
// budget that depends on the iterations done, and sets eta from it.
void pdhg_step_size(Model *model, PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work);

// Up to *iterations (in: allowed; out: done) power iterations of A A' on
// power_vector, stopping once the residual falls below *tolerance; the
// residual comes back in *tolerance and the estimate of the largest singular
// value in *estimate (1e100 and 1e50 when no iteration ran).
void pdhg_power_iteration(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int *iterations,
                          double *tolerance, double *estimate, WorkCounter *work);
