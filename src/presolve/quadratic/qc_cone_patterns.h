// Quadratic-constraint patterns that modelling tools produce around
// products with binary on-off columns, rewritten into simpler forms.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// q x^2 + p y z <= 0 (q > 0, no linear terms, side 0), where y and z
// occur only here and in one equation each, y = 1 + x or y = x + u (u
// binary) and z = (q / p)(r - x) with r >= 0 continuous and a bound row
// r - M s <= 0 on a binary s (s = u in the second form): the constraint
// becomes x r + r - x <= 0 (or = 0 for y = 1 + x), and y and z leave the
// model through their equations.  The second form needs x >= 0 and an
// inequality (at u = 0 the original reads 0 <= 0 and the new one -x <= 0);
// the bounds of y and z stay in force, as bounds of x or as new rows.
// Linked form.  0; 3 (infeas.col x) when y's bounds leave x empty; 10001.
int presolve_qc_cone_collapse(Env *env, PresolveModel *pm);

// b u - a u + a b <= 0 with u binary, a >= 0, b <= 1 and a bound row
// b <= v u (v > 0, lb(b) in [0, v]) becomes t1^2 + 3 t2^2 - 4 t3^2 <= 0
// through three new columns t1 = 2u - a + b, t2 = a + b (both free) and
// t3 = u + a - b (>= 0 on every point the bound row and bounds allow),
// each defined by a new equality row: t1^2 + 3 t2^2 - 4 t3^2 is
// 12 (b u - a u + a b).  Linked form.  0, 10001, or the code of the
// primitives that add columns, rows and entries (what was added stays).
int presolve_qc_diagonalize(Env *env, PresolveModel *pm);
