// Actions a user callback takes on the run in progress: parameter changes,
// posted solutions, user cuts, lazy constraints and the request to end the
// phase in progress.  The exported KSMcb* functions (include/kestrum_c.h)
// check the context and the where point and end in these routines.
#pragma once

#include <cstdint>

struct CallbackContext;
struct Env;
struct Model;

// Row types handed on to the search: a user cut and a lazy constraint.
constexpr int32_t CB_ROW_USER_CUT = 0;
constexpr int32_t CB_ROW_LAZY = 16;

// Whether the callback in progress may change the named parameter of env:
// 10011 at where POLLING, MESSAGE and IIS, 10007 for an unknown name, 10011
// for a parameter without the callback-settable flag, and 10011 for a
// multi-objective model held by a remote session; otherwise 0.  Messages
// (forced) go to env.
int callback_param_check(CallbackContext *ctx, Env *env, const char *name);

// Appends a copy of solution (one value per variable of the context's user
// model; no copy for a model without variables) to the context's posted
// solutions.  0, 10002 for a missing vector, 10001 (nothing posted).
int callback_post_solution(Env *env, CallbackContext *ctx, const double *solution);

// The common part of KSMcbcut and KSMcblazy: counts the row in the call's
// cuts_added (also when it is refused), checks its indices against the
// model being solved (10011 "Unknown variable") and hands it to the search.
// 0, 20000 when the row cannot be stated in the presolved model, or an
// error code.
int callback_add_row(CallbackContext *ctx, int32_t type, int nz, const int *ind,
                     const double *val, char sense, double rhs);

// Asks the phase in progress of model's run to end: sets the proceed flag
// of its environment.  10003 for a model that fails its check.
int callback_set_proceed(Model *model);
