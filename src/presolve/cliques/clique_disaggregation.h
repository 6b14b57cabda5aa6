// Disaggregation of switch rows whose switches are bound together by a
// clique row.
//
// A switch row is an inequality row in which one binary column (the
// switch) uses up the whole slack of the row: when it leaves the bound at
// which it contributes least, every other column of the row must sit at
// its least-contributing bound, and when it stays there the row cannot be
// violated.  When the switches of several such rows are members of a
// clique row (a row in which at most one of them can leave its base value)
// and a column x occurs with the same sign in many of those rows, x is
// taken out of them and one new row ties x to all their switches:
//     x + d * (sum of the forcing switches) <= ub_x      (d = ub_x - lb_x)
// (the mirror image for x at its upper bound).  The new row is tighter in
// the relaxation than the rows it replaces and, with them, leaves the set
// of integer points unchanged, so the pass writes no reduction record.
#pragma once

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// The pass.  The threshold of shared occurrences is
// KEST_PAR_PRESMARTDISAGG.  Rows added by the pass are neither examined
// nor changed again in the same call.  0, 10001 when memory runs out (rows
// already disaggregated stay changed; a row is only emptied of x once its
// switch is in the new row, so the model stays equivalent), or the code of
// the progress line or the stop test.
int presolve_clique_disaggregate(PresolveModel *pm, Env *env);
