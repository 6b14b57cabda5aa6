// The nonlinear step of the main presolve loop: the expression-graph
// passes, bound propagation through the univariate function constraints,
// and the rewrites of the function-constraint list: powers with exponent
// 0, 1, 2 or -1 become bounds, rows or quadratic constraints; sine, cosine
// and tangent arguments over many periods are split into a reduced column
// and an integer multiple of the period; constraints the bounds already
// satisfy go; and every '>' row and quadratic constraint is put in '<' form.
//
// Statuses: 0, 3 (infeasible; infeas.col names the column that proved it)
// or an error code (10001 when an allocation fails; rows, columns and
// constraints added before the failure stay).  Every routine charges fixed
// work counts per item it looks at.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// The whole step in its fixed order.  since and found are the restart
// counts of the search (0 without one); propagate 0 skips the bound
// propagation of the function constraints and of the graph.  With
// KEST_PAR_PREBOUND 0 or Presolve 0 only the graph build and the graph
// passes run.
int presolve_nl_passes(Env *env, PresolveModel *pm, int32_t since, int32_t found, int propagate,
                       WorkCounter *work);

// Power constraints y <sense> x^e with e 0, 1 or 2, or -1 (only without
// restarts and with x within [0, 1e20] or [-1e20, 0]): y = 1 (y <= 1 or
// y >= 1 for the other senses), the row y - x <sense> 0, the quadratic
// constraint y - x x <sense> 0, and x y <sense> 1 (the sense reversed for
// an inequality over a nonpositive x; an inequality over an x of both
// signs stays).
int presolve_nl_pow_convert(Env *env, PresolveModel *pm, int32_t since, int32_t found,
                            WorkCounter *work);

// Sine and cosine constraints whose argument reaches beyond 20 pi, and
// tangent constraints beyond 5 pi, read a reduced column x_r with
// x_r + period * k - x = 0 (k integral); constraints on the same argument
// and period share one split.
int presolve_nl_big_trig_args(Env *env, PresolveModel *pm, WorkCounter *work);

// Removes the univariate function constraints that hold for every point
// within the current bounds.
void presolve_nl_drop_redundant(Env *env, PresolveModel *pm, WorkCounter *work);

// Every '>' row and quadratic constraint negated into '<' form.
void presolve_normalize_ge_rows(Env *env, PresolveModel *pm, WorkCounter *work);
