// Basis installation: the one entry through which every simplex method
// brings the basis factor of a workspace in line with its basis header.
// With refactor_request 0 the pending pivot (leave_pos, enter_var) is
// applied as a Forrest-Tomlin update; otherwise the header is factorized
// afresh, a singular basis is repaired with slack columns (parking the
// variables that keep it singular), and the positions are renumbered into
// the pivot order of the fresh factor.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"
#include "runtime/errors.h"

struct Env;
struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct BasisFactorT;

// Brings the factor of the build given by Real in line with the header.
// Returns 0 or an error code (10001 out of memory, an error of the
// factorization); what was done goes to *outcome, a BasisInstallOutcome of
// model/simplex_codes.h or the limit status that stopped the factorization.
template <typename Real>
int basis_install(SimplexWork *sw, WorkCounter *wc, int32_t *outcome);
// The same for the workspace's active build.
int basis_install_dispatch(SimplexWork *sw, WorkCounter *wc, int32_t *outcome);
// basis_install repeated while it asks to be called again; *outcome is
// never BASIS_INSTALL_AGAIN on a return of 0.
template <typename Real>
inline int basis_install_repeat(SimplexWork *sw, WorkCounter *wc, int32_t *outcome) {
    do {
        KSM_TRY(basis_install<Real>(sw, wc, outcome));
    } while (*outcome == BASIS_INSTALL_AGAIN);
    return 0;
}

// Gives a factor that shares its arrays with another factor (mode 1 or 2)
// arrays of its own; with with_fact_space 1 also a fact space of fact_cap
// entries.  0 or 10001.
template <typename Real>
int factor_own_storage(Env *env, int32_t m, BasisFactorT<Real> *factor, int32_t with_fact_space);

// Renumber the basis positions into the pivot order of a fresh
// factorization, so that position k is elimination step k.  The dual
// member also moves the dual pricing weights, the primal member the
// position-indexed arrays of the primal simplex.
template <typename Real>
void basis_reorder(SimplexWork *sw);
template <typename Real>
void basis_reorder_dual(SimplexWork *sw, WorkCounter *wc);
template <typename Real>
void basis_reorder_primal(SimplexWork *sw);

// History backtrack of the QP simplex after a singular repair
// (qp_backtrack.cpp): undoes the pivots of the QP record's history down to
// a restart point chosen by score, drops the shifts of the QP simplex and
// rebuilds the basis header from the statuses.  1 when the restored basis
// is complete (one basic variable per position), 0 when no restart point
// exists (a history of fewer than five entries or so), the pending pivot
// cannot be undone, the parked list is full or the header is incomplete.
int qp_basis_backtrack(SimplexWork *sw);
