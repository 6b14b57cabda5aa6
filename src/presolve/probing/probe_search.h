// The probing search of presolve: each candidate binary column is fixed
// tentatively at 0 and at 1, each fixing is propagated (probe_propagate.h),
// and what holds in every feasible outcome is kept in the workspace:
// tighter bounds, columns that follow the binary affinely (links),
// implications between binaries (fixing-literal records) and row slacks
// implied by a literal.  A candidate whose two fixings both fail leaves
// lb = 1 > ub = 0 on itself, which is how the search reports an
// infeasible model.  GUB row candidates are set to their minimising
// bounds; a row that cannot take them all becomes an equality.
#pragma once

#include <cstdint>

struct PresolveModel;
struct ProbeWorkspace;
struct WorkCounter;

// Runs the search over the n candidates (re-ordered in place by
// descending score unless keep_order is set and the PresolveModel has no
// scratch.probe_rank): a code below n_cols_total is a column, a code c at or above
// it the GUB row c - n_cols_total.  Works on any worker's workspace copy;
// only worker 0 prints progress and runs the presolve stop test.  Resets
// found.tightened, found.tightened_bin and found.gub_eq at entry.  0; 10001; the
// non-zero code of presolve_log_progress or presolve_check_stop.  Reaching
// the work budget or a limit ends the search with 0 (stopped set for the
// budget).
int presolve_probe_search(PresolveModel *pm, ProbeWorkspace *ws, int32_t *cands, int32_t n,
                          WorkCounter *counter);

// The objective offset plus, for every column with a non-zero cost c, c lb
// (c > 0) or c ub (c < 0), rounded downwards.  -1e100 with *usable = 0 as
// soon as a needed bound is infinite; the offset with *usable = 0 when
// dual reductions are off, the objective has quadratic or piecewise-linear
// terms or the cutoff is at least 5e99.  Otherwise *usable is 1 exactly
// when some cost is non-zero.
double presolve_obj_lower_bound(const PresolveModel *pm, int dual_reductions, const double *lb,
                                const double *ub, const double *obj, int *usable);
// base plus the rise of the objective bound that the slot's changed
// columns (those below n_cols) give over the global bounds lb/ub, rounded
// downwards.
double presolve_probe_obj_bound(int32_t n_cols, const double *lb, const double *ub,
                                const double *obj, const int32_t *changed, int32_t n_changed,
                                const double *slot_lb, const double *slot_ub, double base);
