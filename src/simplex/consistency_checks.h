// Consistency checks of a simplex workspace: diagnostic recomputations of
// the factor, the basic values, the reduced costs, the duals and the row
// residuals from scratch, compared with what the workspace holds.  No
// solver path calls them; the tests do, and a developer may from a
// debugger.  Each deviation is written to the simplex's debug channel,
// which prints nothing, and counted in the report the caller reads.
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
    double worst_factor;
    double worst_value;
    double worst_cost;
    double worst_residual;
    int64_t checked;
};

// The deviations of the report, summed.
int32_t consistency_deviations(const ConsistencyReport *report);

// For every basis position i, the FTRAN of its basic column must be e_i
// within 1e-4 in every entry.  Returns 1 at the first failing position
// ("Warning in beqlu: i=%d, o=%d, j=%d" on the debug channel), 0 when all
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

// All four checks on the model's workspace, in the build it is in: 0 with
// the report, 10005 without a published solution and a factor of its
// basis, or 10001.
int simplex_consistency_check(Model *model, ConsistencyReport *report, WorkCounter *counter);
