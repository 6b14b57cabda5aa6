// The equation aggregator of the main presolve loop: equality rows of two
// shapes removed by expressing columns through other columns.
//
// - Doubletons a_y y + a_x x = b: one column (the eliminated one) becomes
//   an affine function of the other (the kept one), whose bounds first take
//   over what the eliminated column's bounds imply; when that fixes the
//   kept column, the eliminated one is fixed instead of substituted.
// - Switching rows: the right-hand side lies in the middle of the row's
//   activity range and a binary z has half that range as its coefficient;
//   then every other column sits at one of its bounds, chosen by z, and
//   becomes lb + (ub - lb) z or ub + (lb - ub) z.  The row goes once all
//   its other columns are expressed.
//
// A call scans the rows first, recording x_j = offset + mult x_rep in an
// aggregation map (chains resolved as they are met) and removing the rows
// it handled; then it applies the whole map through the column
// substitution (column_substitution.h) and carries it into the quadratic
// parts (quadratic_substitution.h).
//
// mode says which column roles may be eliminated: 0 none (any flag bit
// forbids), 1 a column in the linear part of a quadratic constraint, 2 or
// more also quadratic objective and quadratic-constraint columns; it is 0
// whenever KEST_PAR_PREQSUBST is 0.  While KEST_PAR_PREQSUBST is at most 1
// a quadratic-constraint column is eliminated only with a zero constant.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Runs over rows[0 .. count - 1] (rows null: rows 0 .. count - 1).  *out
// receives 0, or 3 when the model was proved infeasible (infeas.row or
// infeas.col names the place).  0; 10001 before anything changed when the
// working arrays cannot be had; a code of presolve_log_progress,
// presolve_check_stop or a callee.  A stop or a callback's code met during
// the scan ends the scan, but the substitutions recorded so far are still
// applied before it is returned, so that no removed row is lost.
int presolve_aggregate_equation_map(PresolveModel *pm, Env *env, int mode, int32_t count,
                                    const int32_t *rows, int *out);

// The same over the pending rows of the worklist's current list set.
int presolve_aggregate_pending_equalities(PresolveModel *pm, Env *env, int mode, int *out);

// The equation x = k x + c of column col, met when both sides of a row
// resolve to one column: x is fixed at c / (1 - k) (rounded for an integer
// column), the row is found redundant, or the routine gives up (a value of
// magnitude below 1e-6 or above 1e6, or 1 - k = 0 with |c| below 1e-6).
// *out 3 (infeas.col col) when no value of x fits; *resolved 1 when x was
// fixed or the row is redundant; *gave_up 1 when nothing could be said.
// 0 or the code of the fixing.
int presolve_resolve_self_subst(PresolveModel *pm, Env *env, int32_t col, double k, double c,
                                int *out, int *resolved, int *gave_up);
