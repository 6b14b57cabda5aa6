// Named codes of the simplex workspace: the internal run statuses that the
// simplex methods and the LP driver pass to each other through a status
// field, the nonbasic codes of a variable's status, and the reasons of a
// pending refactorization.  None of them reaches the caller of the library;
// the public statuses (KSM_OPTIMAL ...) are those of include/kestrum_c.h.
// The model update reads the workspace statuses as well, hence this folder.
#pragma once

#include <cstdint>

#include "kestrum_c.h"

// Internal run statuses, below every public status.  A method that sets one
// returns to the simplex driver (or the LP driver), which acts on it; every
// status below SIMPLEX_STATUS_REQUEST_BOUND is such a request.
enum SimplexRunStatus : int32_t {
    // The run ends at the next refactorization instead of refactorizing
    // (KEST_PAR_REFACTORQUIT, or a factor that shares its arrays with a
    // strong-branching copy).  The driver makes it status 12.
    SIMPLEX_STATUS_QUIT_AT_REFACTOR = -1000,
    // The release of temporarily fixed variables cannot go on (the factor
    // shares its arrays).  The driver treats it as the quit above: no
    // further release, status 12 at the end.
    SIMPLEX_STATUS_RELEASE_FAILED = -1008,
    // The search for an integral basis stops (its count of fractional
    // basic variables no longer improves).
    SIMPLEX_STATUS_INTBASIS_STOP = -1001,
    // Numerical trouble: restore a basis and go on (the recovery ladder).
    SIMPLEX_STATUS_RESTORE = -1002,
    // The dual simplex hands the run to sifting.
    SIMPLEX_STATUS_SIFTING = -1003,
    // Hand the run to the other simplex method.
    SIMPLEX_STATUS_SWITCH_METHOD = -1004,
    // Numerical trouble: go on in extended precision.
    SIMPLEX_STATUS_EXTENDED = -1005,
    // Model status after crossover gave up (KEST_PAR_EARLYQUIT) without
    // solving.
    SIMPLEX_STATUS_CROSSOVER_GAVE_UP = -1006,
    // Status of a concurrent worker that stopped itself to let another
    // finish; it never wins and is never reported.  The same value as the
    // crossover's give-up above: a concurrent worker whose crossover gave
    // up reads as waiting.
    SIMPLEX_STATUS_CONCURRENT_WAIT = -1006,
    // Numerical trouble that ends the run at once, before the driver's
    // release of temporarily fixed variables and its unscaled re-solve.
    // The driver makes it status 12.
    SIMPLEX_STATUS_NUMERIC_END = -1007,
    // Every status below this bound is one of the requests above.
    SIMPLEX_STATUS_REQUEST_BOUND = -999,
};

// Codes of a starting basis refused before the first iteration (a singular
// warm basis under KEST_PAR_WARMBASIS): the values of the install outcomes
// BASIS_INSTALL_REFUSED_END and _SLACK below.  The simplex methods hand a
// refusal to the simplex driver as SIMPLEX_RUN_BASIS_REFUSED or
// SIMPLEX_RUN_RESTART_SLACK; the driver restarts from the slack basis on
// the second, and on the first ends the solve, which simplex_solve reports
// through its refused flag (the LP driver then solves again without the
// warm basis).  Only a caller of simplex_solve without that flag, and the
// crossover pushes, which hand install outcomes on as their code, see
// these values as codes; they lie above every error code.
enum SimplexRefusalCode : int {
    SIMPLEX_CODE_BASIS_REFUSED = 100001,
    SIMPLEX_CODE_RESTART_SLACK = 100002,
};

// Code with which a factorization, the dual pricing refresh or the primal
// basic values give up when the values blow up (a pivot or a basic value
// beyond its growth limit).  It is in the range of the error codes and
// passes up like one; the simplex run turns it into SIMPLEX_RUN_OVERFLOW
// (simplex_run_end), on which the simplex driver restarts once from the
// slack basis.  Outside the simplex it reads as a solver's numerical
// trouble (continuous_finish_code makes it status 12).
constexpr int SIMPLEX_CODE_OVERFLOW = 10034;

// How a run of a simplex method ended, beside its return code of 0 or an
// error; the simplex driver acts on it.  With SIMPLEX_RUN_NONE the outcome
// is the workspace's status.  The steps of a run write it (with the final
// status beside it) to the out-parameters they are given, see
// simplex/run_outcome.h; only the overflow comes up as a code.
enum SimplexRunOutcome : int32_t {
    // The workspace's status holds the outcome (a final status, 1 when
    // undecided, or a request of SimplexRunStatus).
    SIMPLEX_RUN_NONE = 0,
    // A step ended the run with a final status (2 to 19: a numerical
    // failure or a limit met by a factorization, or the result a user
    // callback returned, simplex_user_callback), given beside the outcome;
    // it replaces the workspace's status.
    SIMPLEX_RUN_FINAL_STATUS = 1,
    // The values blew up (SIMPLEX_CODE_OVERFLOW): restart from the slack
    // basis, once.
    SIMPLEX_RUN_OVERFLOW = 2,
    // A singular starting basis was refused: restart from the slack basis.
    SIMPLEX_RUN_RESTART_SLACK = 3,
    // A singular starting basis was refused: the solve ends, and the LP
    // driver solves again without the warm basis.
    SIMPLEX_RUN_BASIS_REFUSED = 4,
};

// Outcome of bringing the basis factor in line with the basis header
// (basis_install, and lu_update for a single pivot), passed in an
// out-parameter beside their return code of 0 or an error.  Besides the
// values below it may be the limit status (KSM_TIME_LIMIT, KSM_INTERRUPTED,
// ...) that stopped the factorization.  The simplex methods hand a limit
// status or a refusal on to the simplex driver as a SimplexRunOutcome
// (simplex_install_end of simplex/run_outcome.h); a numerical failure too
// in the dual simplex, while the primal simplex leaves it in its status.
enum BasisInstallOutcome : int32_t {
    // The factor matches the header; the workspace status may hold a
    // request (SIMPLEX_STATUS_QUIT_AT_REFACTOR, _RESTORE, _SWITCH_METHOD,
    // _EXTENDED).
    BASIS_INSTALL_DONE = 0,
    // The update asked for a refactorization (refactor_request is set):
    // call again.
    BASIS_INSTALL_AGAIN = 1,
    // Numerical failure: the basis cannot be repaired or updated.
    BASIS_INSTALL_NUMERIC = KSM_NUMERIC,
    // A singular starting basis was refused before the first iteration:
    // the solve ends, or restarts from the slack basis.
    BASIS_INSTALL_REFUSED_END = SIMPLEX_CODE_BASIS_REFUSED,
    BASIS_INSTALL_REFUSED_SLACK = SIMPLEX_CODE_RESTART_SLACK,
};

// Status of variable j in the workspace (var_status, basis_status,
// saved_status and the basis records built from them): >= 0 is the basis
// position of a basic variable; a nonbasic variable has one of the codes
// below.
enum NonbasicStatus : int32_t {
    NONBASIC_AT_LOWER = -1,
    NONBASIC_AT_UPPER = -2,
    NONBASIC_FREE = -3,  // free, or superbasic (between its bounds)
    // The variants of the three above for variables kept out of the
    // row-wise copy of the nonbasic columns: ranges wider than range_limit,
    // fixed variables (bound gap at most fix_tol) and variables fixed for a
    // while (parked) at their bound.  The code of the plain status minus
    // NONBASIC_WIDE_SHIFT.
    NONBASIC_WIDE_LOWER = -4,
    NONBASIC_WIDE_UPPER = -5,
    NONBASIC_WIDE_FREE = -6,
    // The variants of the first three for candidates set aside for a while
    // (rejected by the ratio test, or marked before they become
    // superbasic): the code of the plain status minus NONBASIC_ASIDE_SHIFT.
    NONBASIC_ASIDE_LOWER = -7,
    NONBASIC_ASIDE_UPPER = -8,
    NONBASIC_ASIDE_FREE = -9,
};
// Distances of the wide and the set-aside codes from their plain codes.
constexpr int32_t NONBASIC_WIDE_SHIFT = 3;
constexpr int32_t NONBASIC_ASIDE_SHIFT = 6;

// Reasons stored in SimplexWork::refactor_request (0: none).
enum RefactorReason : int32_t {
    REFACTOR_NONE = 0,
    REFACTOR_FIRST = 1,        // first factorization of a run
    REFACTOR_LIMIT = 2,        // update limit reached (and other driver checks)
    REFACTOR_PARTIAL = 3,      // partial pricing exhausted (dual)
    REFACTOR_OPTIMAL = 4,      // confirm optimality
    REFACTOR_RAY = 5,          // verify a dual ray / restart phase 1
    REFACTOR_NUMERIC = 6,      // numerical trouble
    REFACTOR_UNBOUNDED = 7,    // unbounded ray seen on an updated factor (primal)
    REFACTOR_CHECK = 8,        // let the next recompute run the accuracy check
    REFACTOR_RECOMPUTE = 9,    // recompute (primal)
    REFACTOR_CHEAPER = 10,     // refactorizing is cheaper than more updates
    REFACTOR_FACT_SPACE = 11,  // fact space ran out during an update
    REFACTOR_QP = 12,          // set by the QP simplex
};
