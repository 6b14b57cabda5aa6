// The LP presolve: its entry and the uncrush of a presolved basis onto the
// model.  The link that holds the results on a model is
// model/presolve_link.h.
#pragma once

#include "presolve/kernel/presolve_outcomes.h"
#include "presolve/postsolve/reduction_log.h"

struct ModelData;
struct SimplexWork;
struct WorkCounter;

// Presolves the model for an LP solve (presolve_lp_loop.cpp).  *status
// gets 0 when presolve ended normally (the presolved model and the
// reduction log hang on the model's link; no presolved model when
// everything was removed), otherwise a final status: 3 infeasible, 4
// infeasible or unbounded, 5 unbounded, or a limit 9, 11, 16, 17; or one
// of presolve's own outcomes (presolve_outcomes.h), PRESOLVE_OUTCOME_NOT_RUN
// or PRESOLVE_OUTCOME_STOOD_ASIDE, which leave nothing on the link.
// settings.deprow_flag narrows the dependent-row search when presolve removed almost nothing (the LP path
// sets it for barrier-type methods on large models; other callers pass 0).
// 0 or an error code.
int presolve_lp(Model *model, WorkCounter *counter, int *status, int deprow_flag);

// Maps the basis of the presolved model back onto the model by replaying
// the reduction log (postsolve_lp.h): fills status (n + m entries, columns
// then rows: a basic variable's value is the original row whose basis slot
// it holds, else -1 at lower, -2 at upper, -3 superbasic, -4 a basic slot
// still to be given), the primal point x (columns then slacks, n + m) and
// dj (reduced costs then row duals, n + m, minimization form).  data is
// the model data of the model (m rows, n columns); child_work the presolved
// model's workspace, null when presolve removed everything; child_data the
// presolved model data (its negated columns).  0, 10001, or 10005 when the
// log cannot be replayed onto an n by m model.
int uncrush_basis_start(Model *model, ModelData *data, SimplexWork *child_work, int m, int n,
                        ReductionLog *log, int *status, double *x, double *dj,
                        ModelData *child_data);
