// Reductions of the working model that exploit the quadratic part of its
// objective 1/2 x'Hx (qobj: the diagonal and, per column, the off-diagonal
// entries of both triangles).  Each works on the linked form, fixes and
// substitutes through the kernel's primitives (which write the reduction
// records) and keeps no state between its calls.
#pragma once

struct Env;
struct PresolveModel;
struct WorkCounter;

// Fixes every column that has no rows, no off-diagonal quadratic entry and
// no structure flag besides COLFLAG_QOBJ at the minimiser of its own
// objective c x + q/2 x^2 over its bounds (integer columns at a bound or at
// the integers beside the stationary point), through presolve_fix_col on
// the array form and presolve_fix_col_with_q on the linked form.  Drops
// diagonal values of magnitude 1e-13 or less (and the flag of a column left
// without quadratic terms).  In the main presolve with KEST_PAR_QPREDUCE
// on, folds the diagonal of a binary column without off-diagonal entries
// into its cost (x^2 = x), counting qobj_changes.  A column whose best
// value would be an infinite bound is left alone and the pass ends with 4
// (infeasible or unbounded): its objective falls without bound, but whether
// the rest of the model is feasible is not known here.  0, 4, or the code
// of the fixing primitive.
int presolve_qobj_fix_separable_cols(Env *env, PresolveModel *pm);

// Sweeps until nothing changes: fixes a column whose only flag is
// COLFLAG_QOBJ at a bound when the objective's gradient with respect to it
// has one sign over the box and its rows (no equality row among them) allow
// the move; else, when a binary quadratic neighbour decides the sign of the
// gradient, substitutes the column by the affine image of that binary.  0,
// 10001, or the code of a fixing or substitution primitive.
int presolve_qobj_dual_fix(Env *env, PresolveModel *pm);

// For pairs of binary columns without rows, coupled in the quadratic
// objective, with a common binary neighbour: proves from bounds on the
// objective change that one equals the other or its complement at an
// optimum and substitutes it out.  Bounded by a work budget of 1e6 + 1e4
// units per column beyond the counter's value on entry.  0, 10001, or the
// code of presolve_substitute.
int presolve_qobj_probe(Env *env, PresolveModel *pm);

// Turns a bounded column (range at most 1e6) without rows, without a
// diagonal quadratic term and without structure flags besides COLFLAG_QOBJ
// into a binary column by x = lb + (ub - lb) x': the objective is linear in
// it once the others are fixed, so an optimum puts it at a bound.  Runs
// only with DualReductions on.  0 or the code of
// presolve_shift_or_complement_col.
int presolve_qobj_binarize_free_cols(Env *env, PresolveModel *pm, WorkCounter *work);
