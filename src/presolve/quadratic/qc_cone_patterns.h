// Quadratic-constraint patterns that modelling tools produce around
// products with binary on-off columns, rewritten into simpler forms.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// b u - a u + a b <= 0 with u binary, a >= 0, b <= 1 and a bound row
// b <= v u (v > 0, lb(b) in [0, v]) becomes t1^2 + 3 t2^2 - 4 t3^2 <= 0
// through three new columns t1 = 2u - a + b, t2 = a + b (both free) and
// t3 = u + a - b (>= 0 on every point the bound row and bounds allow),
// each defined by a new equality row: t1^2 + 3 t2^2 - 4 t3^2 is
// 12 (b u - a u + a b).  Linked form.  0, 10001, or the code of the
// primitives that add columns, rows and entries (what was added stays).
int presolve_qc_diagonalize(Env *env, PresolveModel *pm);
