// The LP presolve: its entry and the uncrush of a presolved basis onto the
// model.  The link that holds the results on a model is
// model/presolve_link.h.
#pragma once

#include "presolve/reduction_log.h"

struct ModelData;
struct SimplexWork;
struct WorkCounter;

// Presolves the model for an LP solve (presolve_lp_loop.cpp).  *status
// gets 0 when presolve ended normally (the presolved model and the
// reduction log hang on the model's link; no presolved model when
// everything was removed), otherwise a final status: 3 infeasible, 4
// infeasible or unbounded, 5 unbounded, or a limit 9, 11, 16, 17; or
// PRESOLVE_OUTCOME_NOT_RUN when this build cannot hand a presolved model
// over, which leaves nothing on the link.  deprow_flag narrows the
// dependent-row search when presolve removed almost nothing (the LP path
// sets it for barrier-type methods on large models; other callers pass 0).
// 0 or an error code.
constexpr int PRESOLVE_OUTCOME_NOT_RUN = 1;
int presolve_lp(Model *model, WorkCounter *counter, int *status, int deprow_flag);

// Maps the basis of the presolved model back onto the model by replaying
// the reduction log: fills status (n + m entries; removed columns at -1 or
// -2 by the side of their bound), the full primal point x (n + m) and the
// reduced costs dj (n + m).  child_work may be null (everything removed).
// 0, or 10005 when the log cannot be replayed.
int uncrush_basis_start(Model *model, ModelData *data, SimplexWork *child_work, int m, int n,
                        ReductionLog *log, int *status, double *x, double *dj,
                        ModelData *child_data);
