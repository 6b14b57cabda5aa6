// The measures of a PDHG output point and what the run decides from them:
// the evaluation of the point (x_out, y_out) of a PdhgState (objectives,
// residuals, complementarity and the relative measures, all in unscaled
// units), the termination test with a tolerance scale, the progress line
// and the answers to a user callback's queries at where code 10 (PDHG).
#pragma once

struct Model;
struct PdhgState;
struct PdhgThreadCtx;
struct WorkCounter;

// What codes a callback at where code 10 can ask for; every answer is a
// double.
enum {
    PDHG_CB_ITERATIONS = 10001,    // total_iterations
    PDHG_CB_PRIMAL_OBJ = 10002,    // primal objective, in the user's sense
    PDHG_CB_DUAL_OBJ = 10003,      // dual objective, in the user's sense
    PDHG_CB_PRIMAL_RES = 10004,    // 2-norm of the primal residual
    PDHG_CB_DUAL_RES = 10005,      // 2-norm of the dual residual
    PDHG_CB_COMPL = 10006,         // mean complementarity violation
};

// Evaluates the output point of the state.  Entered by every PDHG thread of
// the run together (it contains barriers); each thread works on its own row
// and column slices, the partial sums and maxima are combined in thread
// order, and thread 0 alone writes the scalar measures of the state.
// ax and aty receive A x_out and A^T y_out.  rc_form 1 measures the dual
// side by the reduced costs c - A^T y_out (first and final evaluation),
// 0 by the bound multipliers of the last primal step.  Errors go to the
// shared error code of the thread context (the host path has none).
void pdhg_evaluate(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int rc_form,
                   WorkCounter *work);

// The optimization status the measures of the last evaluation give (thread
// 0): the model's status when it is not 1; 2 when the absolute or the
// relative tolerances, each times h, are met; 7 at the iteration limit; the
// status of check_limits; 12 when an objective or the complementarity
// exceeds 1e100 in magnitude; otherwise 1.
int pdhg_check_convergence(Model *model, PdhgState *state, double h, WorkCounter *work);

// Logs the progress line of the last evaluation (thread 0): at most one per
// DisplayInterval seconds while the run goes on, always with force or once
// the model's status is not 1.
void pdhg_log_line(Model *model, PdhgState *state, int force, WorkCounter *work);

// The header lines above the progress lines (thread 0, once before the
// loop).
void pdhg_log_header(Model *model);

// Whether a point of the model (x, one value per column; pi, the duals of
// the rows in minimization form) meets the PDHG tolerances as the run's
// final evaluation measures its own point: primal residuals of the rows and
// of the bounds, dual residuals of the reduced costs c - A^T pi and of the
// signs of pi, the relative gap of the two objectives; the absolute or the
// relative test, each with the gap test.  The model data must be unscaled
// and its columns not negated.  *meets is set to 1 or 0; 0, 10001 or 10002.
int pdhg_point_meets_tolerances(Model *model, const double *x, const double *pi, int *meets);

// The answer to what code `what` of a callback at where code 10, from the
// state the loop handed over as the callback's data: 0 with *value set, or
// 10011 for any other code (or a null state), *value untouched.
int pdhg_callback_query(const PdhgState *state, int what, double *value);
