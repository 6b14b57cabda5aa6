// Four kernels of the QP simplex on the KKT workspace (qp_work.h): the
// exact objective of the current KKT point, the test whether that
// objective means anything while a complementary sequence is under way,
// the removal of the shifts of the current mode (which switches the mode),
// and the random perturbation against stalling.
//
// Values of the KKT variables: the bound for statuses -1, -2 (and -5) and
// -4, the basic value when basic, zero for -3; a nonbasic variable with a
// live change-list entry stands at the entry's amount.  Basic values are read from
// the build's xb (simplex_arrays<Real>), right-hand sides from lp.rhs (c in
// the n stationarity rows, b in the m program rows), bounds from lp.lb /
// lp.ub (2N entries), the program's own costs and bounds from model->data.
//
// Templates over the scalar type of the basic values, instantiated for
// double (and long double, for the extended build).
#pragma once

#include <cstdint>

struct SimplexWork;

// The objective of the current KKT point:
// (0.5 * (c'x + x'd + sum_k (b_k - s_k) y_k + change-list terms)
//  + objective correction) / objective scale + objective constant.
template <typename Real>
double qp_objective(SimplexWork *work);

// 1 when the objective of the current point is meaningful, 0 when the
// driving pair shows a bound violation whose dual member has the wrong
// sign.  Called only while both members of the driving pair are basic.
template <typename Real>
int qp_objective_valid(SimplexWork *work);

// Removes the shifts of the current mode (cost shifts in dual mode, bound
// shifts in primal mode), recording the differences in the change list,
// and switches the mode (phase 1 <-> 2).  May set the workspace status to
// KSM_NUMERIC when the phase-switch count is already above 49.
template <typename Real>
void qp_unshift(SimplexWork *work);

// Random perturbation of the side the mode keeps feasible: right-hand
// sides under the dual basic variables in dual mode, bounds of the basic
// primal variables in primal mode; then grows the perturbation size or the
// working feasibility tolerance.
template <typename Real>
void qp_perturb(SimplexWork *work);
