// Probing on binary columns with implications, a pass of the main
// presolve loop's round tail.  Each binary column j (type other than 'C'
// with bounds exactly [0, 1]) is fixed tentatively at 0 and at 1 in two
// probe domains, and each choice is propagated through j's rows on the
// domains' private bounds.  Then:
// - a value that is infeasible (a row that cannot be met, or an objective
//   bound above the cutoff) fixes j at the other value;
// - a bound that both values imply becomes a global bound;
// - a '<' row that one value makes slack by e has j's coefficient moved
//   by e (and, for the value 0, its right-hand side lowered by e), which
//   keeps every feasible point and cuts off fractional ones; an equality
//   row that one value cannot meet fixes j at the other;
// - a column that the two values force to opposite bounds becomes
//   lb + (ub - lb) j or ub + (lb - ub) j (or is fixed when its range is
//   tiny).
// Rows whose propagation would dominate the effort are masked out by a
// budget on their weight (length times binary entries), columns are
// probed shortest unmasked rows first, and the pass stops on its own timer,
// the work allowance and the stop test.
//
// Activities in the probes are summed afresh from the domains' bounds; a
// verdict that rests on such a sum (infeasible, slack, a derived bound)
// allows for its rounding error, 1e-12 times the sum of the magnitudes of
// its terms (when that exceeds 1e-9), on top of the fixed tolerances, so
// that large coefficients cannot turn rounding noise into a wrong fixing.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct PresolveNode;
struct ProbeDomain;
struct Timer;

// The pass.  level is the presolve's probing effort level (2 and above
// widen the row budget tenfold); timer may be null (no limit).  0, 10001
// when memory runs out, or the first nonzero code of a fixing, a
// substitution, presolve_log_progress or presolve_check_stop (3 when a
// fixing proves the model infeasible).
int presolve_probe_binaries(PresolveModel *pm, Env *env, Timer *timer, int level);

// One probe: fixes j at value (0 or 1) in the domain and sweeps j's
// unmasked rows twice, propagating each '<' side whose minimum activity
// is finite and, for an equality row, its '>' side too.  With
// use_objective, the probe is also infeasible when the objective bound
// (objective_bound raised by the domain's changes of columns with cost)
// exceeds the working model's cutoff.  1 when the probe is infeasible,
// else 0.
int probe_state_fix_and_propagate(PresolveModel *pm, ProbeDomain *state, int32_t j,
                                  const int32_t *row_mask, int value, int use_objective,
                                  double objective_bound);

// Propagates the row of entry in direction +1 (its '<' side) or -1 (the
// '>' side of an equality row) over the domain's bounds, tightening the
// other columns' local bounds (integral for non-continuous columns).  1
// when the row proves the probe infeasible, else 0.
int probe_state_propagate_row(PresolveModel *pm, ProbeDomain *state, const PresolveNode *entry,
                              int direction);

// The consequences of two feasible probes of j: states[0] holds j = 0,
// states[1] j = 1.  node_buffer holds one node pointer per row (for the
// substitution), scratch_map one entry per column, all -1 (left so).  0 or
// the first nonzero code of a fixing or a substitution.
int presolve_probe_implications(PresolveModel *pm, Env *env, PresolveNode **node_buffer,
                                ProbeDomain *states, int32_t j, const int32_t *row_mask,
                                int32_t *scratch_map);
