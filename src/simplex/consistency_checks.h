// Consistency checks of a simplex workspace: diagnostic recomputations of
// the factor, the basic values, the reduced costs, the duals and the row
// residuals from scratch, compared with what the workspace holds.  No
// solver path calls them; the tests do, and a developer may from a
// debugger.  Each deviation is written to the simplex's debug channel,
// which prints nothing (beqlu writes its line to standard output), and
// counted in the report the caller reads.
//
// The checks read the published solution of the last solve (X, Slack, RC
// and Pi as lp_access.h publishes them, mapped back into the workspace's
// scaled, sign-adjusted space) and the factor of the workspace's build;
// recomputed values, stored values and their differences are in that
// build's arithmetic, the tolerances are double.
#pragma once

#include <cstdint>

struct Model;
struct SimplexWork;
struct WorkCounter;

// What the checks found: deviations of each kind, the largest difference
// seen by each (in the workspace's space) and the number of values checked.
struct ConsistencyReport {
    int32_t factor_positions;  // beqlu: basis positions whose solve is not the unit vector
    int32_t basic_values;      // dckrhs: values that differ from the recomputed ones
    int32_t reduced_costs;     // dckrdc: reduced costs and duals that differ
    int32_t row_residuals;     // cksol: rows whose residual exceeds 1000 feasibility tolerances
    int32_t duals;             // ckdualeud: stored duals that differ from the recomputed ones
    int32_t updated_costs;     // ckrdcupd: stored reduced costs that differ from the recomputed
    int32_t pieces;            // pwdcheck: columns off their piece, or wrongly at a piece's end
    double worst_factor;
    double worst_value;
    double worst_cost;
    double worst_residual;
    double worst_dual;
    double worst_updated_cost;
    // Not counted as deviations: the largest entry of B x - a_q of the
    // entering column's FTRAN x (check_ftran_residual), and the largest
    // difference between the positions' solves through the factor and
    // through its U rebuilt row-wise (check_factor_rows).
    double ftran_residual;
    double factor_rows_residual;
    int64_t checked;
};

// The deviations of the report, summed.
int32_t consistency_deviations(const ConsistencyReport *report);

// For every basis position i, the FTRAN of its basic column must be e_i
// within 1e-4 in every entry.  Returns 1 at the first failing position
// ("Warning in beqlu: i=%d, o=%d, j=%d" on standard output), 0 when all
// pass, or 10001.
template <typename Real>
int beqlu(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// Basic values from the right-hand sides minus the nonbasic columns at
// their bounds through one FTRAN, compared with the published values:
// a difference above 0.001 and above 0.001 (|recomputed| + 0.01) counts.
template <typename Real>
int dckrhs(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// Duals from a BTRAN of the basic costs, every reduced cost c_j - y^T a_j
// and -y_i of the slacks, compared with the published reduced costs and
// duals of the nonbasic variables that are not fixed: a difference above
// 0.01 + 0.01 |stored| counts.
template <typename Real>
int dckrdc(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// The published point's row residuals (A x + s - b in the workspace's
// space): a residual above 1000 times the feasibility tolerance counts,
// and the routine returns 1 then (0 otherwise, or 10001).
template <typename Real>
int cksol(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// The duals.  While the dual simplex owns the workspace (its pricing
// record present): nothing for a primal-infeasible basis, else dckrdc.
// Otherwise the phase costs of the basic variables (the objective, plus or
// minus the phase-one weight at positions above or below their bounds)
// through one BTRAN, compared with the primal record's duals while they are
// current, else with the published duals: a difference above
// 1e-6 max |stored| + 1e-6 counts ("Warning in ckdualeud: diff = %e,
// Dual=%e").  0, 10005 without duals to compare, or 10001.
template <typename Real>
int ckdualeud(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// The primal's reduced costs: the duals recomputed by a full BTRAN of the
// phase costs, then c_j - y^T a_j of the nonbasic columns and -y_i of the
// nonbasic slacks that are not fixed (0 for the others).  While the stored
// reduced costs are current they are compared, a difference above 0.001
// and above 0.001 |recomputed| counting ("Warning in ckrdcupd: Cbar1=%f,
// Cbar=%f, diff=%f"); then the recomputed values are stored and the duals
// are current.  0, 10005 without the primal's pricing record.
template <typename Real>
int ckrdcupd(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// The piecewise-linear columns (nothing without them): the first column
// whose bounds and cost are not those of its current piece counts and
// ends the check with 1; a column at the lower end of a piece other than
// the first, at its lower bound, whose reduced cost measured against the
// previous piece's slope exceeds 1e-4 counts ("Warning in pwdcheck: j=%d,
// Cbar=%13.7e").  0, 1, or 10001.
template <typename Real>
int pwdcheck(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// B x - a_q for the entering variable q (basis enter_var) and its FTRAN x
// (the build's ftran_col, by position): the largest entry into
// report->ftran_residual.  0, 10005 without an entering variable or its
// column, or 10001.
template <typename Real>
int check_ftran_residual(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);
int check_ftran_residual_ext(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// Rebuilds the factor's U row-wise from its column-wise copy and, for every
// basis position p, solves U x = e_p through the rebuilt rows and through
// the factor's own rows; the largest difference goes into
// report->factor_rows_residual.  0, 10005 without a fresh factor (one with
// updates or without its column-wise U), or 10001.
template <typename Real>
int check_factor_rows(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);
int check_factor_rows_ext(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter);

// A place for a developer's own temporary check; does nothing.
template <typename Real>
void simplex_diag_hook(SimplexWork *work);
void simplex_diag_hook_ext(SimplexWork *work);

// All four checks on the model's workspace, in the build it is in: 0 with
// the report, 10005 without a published solution and a factor of its
// basis, or 10001.
int simplex_consistency_check(Model *model, ConsistencyReport *report, WorkCounter *counter);
