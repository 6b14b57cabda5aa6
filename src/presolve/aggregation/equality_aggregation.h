// Aggregation of equality rows whose column keeps its bounds as rows.
//
// Where the aggregator (aggregator.h) substitutes only free or implied-free
// columns and limits the fill-in, this pass also takes bounded columns out
// through equality rows of up to 1000 entries: with x_j = (b_r - sum_k
// a_rk x_k) / a_rj, every finite bound of x_j becomes a new '<' row over
// the row's other columns (the upper-bound row first).  The postsolve
// record is the aggregator's.
#pragma once

struct Env;
struct PresolveModel;

// One sweep over the changed (or pending, two steps wide) columns of the
// linked form.  *aggregated is 0 at entry and 1 when a column was
// substituted.  0, 10001 when memory runs out, or a code of check_limits,
// presolve_log_progress or the growth of the rows and nonzeros, unchanged
// (substitutions and rows made so far stay).
int presolve_aggregate_equalities(PresolveModel *pm, Env *env, int *aggregated);
