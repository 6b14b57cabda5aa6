// The precision dispatchers of the simplex family.  A model's simplex
// workspace is either in the double build or in the 80-bit extended build
// (its `extended` flag); every call that enters the family from outside
// goes through a dispatcher here, which reads the flag at the time of the
// call and forwards to the double-build body or to its extended twin.
//
// The extended dual simplex runs under a guard of the x87 control word;
// members whose extended twin is not built answer 10024 through
// simplex_extended_missing, naming what is missing.
#pragma once

#include <cstdint>

#include "kestrum_c.h"
#include "model/simplex_codes.h"

struct Model;
struct SimplexWork;
struct WorkCounter;

// Double-build bodies of the two simplex methods.  Each runs on the
// model's loaded simplex workspace and returns 0 or the first error code
// of a step (10001 and up); how the run ended goes to *outcome: with
// SIMPLEX_RUN_NONE the workspace's `status` holds it, with
// SIMPLEX_RUN_FINAL_STATUS a step ended the run with the final status in
// *final_status (12, a limit status, or a user callback's result of 2 to
// 19), the others ask the simplex driver for a restart or hand the refusal
// of the starting basis on (model/simplex_codes.h).
int dual_simplex(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                 int *final_status);
int primal_simplex(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                   int *final_status);

// Dispatchers of the two methods: extended flag set -> the extended twin
// (not available: 10024), else the double-build body.
int dual_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                          int *final_status);
int primal_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                            int *final_status);
// The primal simplex of an LP with piecewise-linear objective terms
// (simplex/pwl_primal.h), dispatched like the two methods: the extended
// build runs pwl_primal_simplex_ext under the x87 guard.  The dual
// simplex takes columns with pieces itself, in either build.
int pwl_primal_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                                int *final_status);

// Dispatcher of sifting (sifting_solve of simplex/sifting.h): extended flag set -> the
// extended twin under the x87 guard (10024 only where the extended build
// cannot run), else the double-build body.
int sifting_dispatch(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                     SimplexRunOutcome *outcome, int *final_status);

// Dispatcher of the QP simplex (simplex/qp_simplex.h) on the model's
// loaded KKT workspace: extended flag set -> qp_simplex_ext under the x87
// guard (10024 only where the extended build cannot run), else
// qp_simplex.  `restart` is 1 when the caller re-enters after switching to
// the extended build.  Outcome as for the two methods above.
int qp_simplex_dispatch(Model *model, int restart, WorkCounter *counter,
                        SimplexRunOutcome *outcome, int *final_status);

// Row `position` of the basis inverse (binv_row_i of simplex/basis_inverse.h,
// whose bodies serve both builds; the extended one runs under the guard
// below) and the dual penalties of a basic column (lp_dual_penalties of
// simplex/lp_analysis.h, 10024 in the extended build).  The penalties are
// both 0 without a workspace.
int binv_row_i_dispatch(Model *model, int position, KSMsvec *out, WorkCounter *counter);
// Row `position` of the basis inverse times [A I] (binv_row_i_a of
// simplex/basis_inverse.h), over the user's variables then constraints,
// dispatched like binv_row_i_dispatch; *structural as there.
int binv_row_i_a_dispatch(Model *model, int position, KSMsvec *out, int *structural,
                          WorkCounter *counter);
int lp_dual_penalties_dispatch(Model *model, int j, double value, double down, double up,
                               double *down_penalty, double *up_penalty, WorkCounter *counter);

// The answer of a dispatcher whose extended twin does not exist yet: sets
// "Extended-precision simplex is not supported" on the model's environment
// and returns 10024.
int simplex_extended_unavailable(Model *model);

// The answer of a dispatcher whose extended twin is not built: sets
// "Extended precision is not supported for <member>" and returns 10024.
int simplex_extended_missing(Model *model, const char *member);

// The x87 control word around an extended run: the entry sets the
// precision control to the 64-bit significand (a host that set it to 53
// bits would have every long double rounded to double) and the leave puts
// the host's word back.  Every way out of an extended run leaves.
struct ExtendedGuard {
    unsigned host_word;  // the host's control word at the entry
    int changed;         // 1 when the entry changed the word
};
void extended_guard_enter(ExtendedGuard *guard);
void extended_guard_leave(ExtendedGuard *guard);

// Runs body(Real{}) once for the build of the workspace read at the call:
// body(0.0L) under the x87 guard when its `extended` flag is set (10024
// when the extended build cannot run here), else body(0.0).  A body that
// the workspace switches while it runs finishes in the build it started
// in.  Used by the analysis entries (lp_analysis.h) and the crossover.
template <typename Body>
int simplex_in_build(Model *model, const SimplexWork *work, Body body);

// Whether the extended build can run here: long double is the x87 format
// and the canary 1 + 2^-60 != 1 holds under the guard.  When it cannot, a
// load with Quad 1 answers 10024 and the automatic escalation (Quad -1)
// never switches: a rung of a recovery ladder that would hand the run
// over (status SIMPLEX_STATUS_EXTENDED) is skipped and the ladder goes on
// to its next rung.
bool simplex_extended_available();

// Whether the automatic escalation of a run in numerical trouble may hand
// it to the extended build: the build is available, the run is in the
// double build, and Quad leaves the choice to the library (-1).  QPs and
// LPs with piecewise-linear costs switch like any LP.
bool simplex_extended_escalation(const SimplexWork *work);

// Readers of the active factor (double slot first, then extended):
// the basis header (null without workspace or factor), the updates since
// the last refactorization (-1 without factor), the factor's sharing mode
// (0 without factor) and the slack-basis flag (-1 without factor).
int32_t *simplex_basis_header(const SimplexWork *work);
int factor_update_count(const SimplexWork *work);
int factor_mode(const SimplexWork *work);
int factor_is_slack_basis(const SimplexWork *work);
// Marks the active factor as holding the all-slack basis (a restart).
void factor_mark_slack_basis(SimplexWork *work);

// ---- Template bodies ----

bool simplex_work_extended(const SimplexWork *work);

template <typename Body>
int simplex_in_build(Model *model, const SimplexWork *work, Body body) {
    if (!simplex_work_extended(work)) return body(0.0);
    if (!simplex_extended_available()) return simplex_extended_unavailable(model);
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = body(0.0L);
    extended_guard_leave(&guard);
    return rc;
}
