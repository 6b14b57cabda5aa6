// How the steps of a simplex method hand the end of a run on.  A step
// returns 0 or an error code; when it ends the run with a final status
// (a limit or a numerical failure met by a factorization, or the result a
// user callback returned) or refuses the starting basis, it writes a
// SimplexRunOutcome (model/simplex_codes.h) and, with
// SIMPLEX_RUN_FINAL_STATUS, the status to the out-parameters it is given.
// The run routines (dual_simplex_run, primal_simplex_run) start both at
// SIMPLEX_RUN_NONE and 0, stop at the first step that set them and hand
// them to the simplex driver.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct Env;
struct WorkCounter;

// Calls the user callback of env at the simplex's where point, when one
// is set.  A result of 2 to 19 is the final status the run ends with: it
// goes to *final_status, with SIMPLEX_RUN_FINAL_STATUS in *outcome, and 0
// is returned.  Any other non-zero result is returned as the error it is;
// a result of 0 leaves both out-parameters alone.
int simplex_user_callback(Env *env, WorkCounter *counter, SimplexRunOutcome *outcome,
                          int *final_status);
// The same split of a result the caller got from invoke_user_callback: 0
// with a result of 2 to 19 in *final_status (0 there for a result of 0),
// or the other non-zero result as the error.
int simplex_callback_result(int result, int *final_status);

// Hands an outcome of basis installation other than BASIS_INSTALL_DONE
// on as the end of the run: a starting basis refused to end the solve as
// SIMPLEX_RUN_BASIS_REFUSED, one refused to restart from the slack basis
// as SIMPLEX_RUN_RESTART_SLACK, a numerical failure or the limit status
// that stopped the factorization as SIMPLEX_RUN_FINAL_STATUS with that
// status in *final_status.
void simplex_install_end(int32_t installed, SimplexRunOutcome *outcome, int *final_status);
