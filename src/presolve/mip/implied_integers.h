// Implied-integer scaling of the main presolve loop: continuous columns
// whose values are integer multiples of a step in every feasible solution
// (or, with dual reductions, in some optimal one) are rewritten in units of
// that step.
#pragma once

struct Env;
struct PresolveModel;

// Steps: 1 for an integer column; an equality row whose other columns
// all have steps gives its one continuous column the common divisor of
// their scaled coefficients and of its right-hand side, relative to the
// column's own coefficient.  With DualReductions, a continuous column
// that its cost and its inequality rows let move to a grid gets that grid.
// A step above 1000 is divided by 10 until it is at most 1000; a step of
// 0.001 or less is none.  Each column with a step s other than 1 becomes
// x = s y (a REDREC_COL_AFFINE record, its coefficients, cost and finite
// bounds scaled; its type unchanged), and then each row whose columns all
// have steps is divided by the common divisor of its coefficients and
// right-hand side, unless a divisor below 1 would take its largest
// coefficient above 1e6.  0, 10001 (nothing changed), or the code of the record
// writer (the columns before it scaled, no row divided).
int presolve_implied_int_scaling(PresolveModel *pm, Env *env);
