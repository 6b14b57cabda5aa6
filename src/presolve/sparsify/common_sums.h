// Common signed sums: a sum s_1 x_1 + ... + s_L x_L (signs +1 or -1, three
// or more columns) that occurs, each time times some scale, in many long
// rows is given a column of its own.  For each profitable sum the pass adds
// a continuous column y and the equality row s_1 x_1 + ... + s_L x_L - y = 0,
// and replaces the L entries of the sum in every row where it occurs by one
// entry of y.  The member columns stay; every rewritten row is equivalent to
// the old one through the new equality row, so no reduction record is
// written (postsolve drops the appended column).
//
// A sum of L columns found in n rows saves (L - 1) n - L - 1 nonzeros.  The
// sums are looked for in the core of the matrix (columns of at least 4 and
// rows of at least 33 entries): runs of three or more entries of one
// magnitude in a row, each run a pattern of signed columns.  The patterns
// seen in many rows are extended to the other rows that hold them, and the
// best are applied.  Rows left with one entry then become bounds, equality
// rows left with two are handed to the equation aggregator.
#pragma once

struct Env;
struct PresolveModel;
struct Timer;

// timer is the pass's own timer (running around the call; may be null):
// when it runs out at one of the pass's checkpoints the pass ends with 0,
// keeping what it did.  0; 10001 when memory runs out (a pattern is then
// either applied in full or not at all); 3 when the rows left with one
// entry, or the aggregation of the equality rows left with two, prove the
// model infeasible; or the code of presolve_check_stop or of a callee.
int presolve_extract_common_sums(Env *env, PresolveModel *pm, Timer *timer);
