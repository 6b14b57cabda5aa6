// Basis installation: the one entry through which every simplex method
// brings the basis factor of a workspace in line with its basis header.
// With refactor_request 0 the pending pivot (leave_pos, enter_var) is
// applied as a Forrest-Tomlin update; otherwise the header is factorized
// afresh, a singular basis is repaired with slack columns (parking the
// variables that keep it singular), and the positions are renumbered into
// the pivot order of the fresh factor.
#pragma once

#include <cstdint>

struct Env;
struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct BasisFactorT;

// Results of basis_install besides 0, 1 and the error codes.
enum {
    BASIS_INSTALL_AGAIN = 1,             // call again (update path asked to refactorize)
    BASIS_INSTALL_NUMERIC = 12,          // the basis cannot be repaired
    BASIS_INSTALL_REFUSED_END = 100001,  // starting basis refused; the solve ends
    BASIS_INSTALL_REFUSED_SLACK = 100002,  // starting basis refused; restart from slacks
};

// Brings the factor of the build given by Real in line with the header.
// 0 done (status may hold a request: SIMPLEX_STATUS_QUIT_AT_REFACTOR,
// _RESTORE, _SWITCH_METHOD or _EXTENDED), 1 call again, 12 numerical
// failure, 100001 / 100002 starting basis refused, 10001 out of memory, or
// an error of the factorization or of the limits.
template <typename Real>
int basis_install(SimplexWork *sw, WorkCounter *wc);
// The same for the workspace's active build.
int basis_install_dispatch(SimplexWork *sw, WorkCounter *wc);
// basis_install repeated while it asks to be called again; 0 or its other
// result.
template <typename Real>
inline int basis_install_repeat(SimplexWork *sw, WorkCounter *wc) {
    int rc;
    do {
        rc = basis_install<Real>(sw, wc);
    } while (rc == BASIS_INSTALL_AGAIN);
    return rc;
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

// History backtrack of the QP simplex after a singular repair; the QP
// simplex is not part of this build, so this reports "not available" (0).
int qp_basis_backtrack(SimplexWork *sw);
