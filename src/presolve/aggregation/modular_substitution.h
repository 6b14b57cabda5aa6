// Substitution of an integer column through a congruence, and the pass
// that derives congruences from all-integer equality rows.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Rewrites integer column col, which must satisfy a x == c (mod b) with
// b > 0 the modulus and a prime to b, as x = b y + d with y integer and
// the residue d fixed: the column keeps its index and becomes y, its
// entries and cost are scaled by b, the offset d moves into the
// right-hand sides and the objective constant, its bounds are mapped to
// y and a REDREC_COL_AFFINE record (col, d, b) lets postsolve recover x.
// *changed is 0 first and 1 after a substitution that did not prove
// infeasibility.  Nothing is done (0, *changed 0) for a column with
// quadratic terms, for a and b not coprime or when the offset would not be
// exact in a double.  Returns 0; 10001 when the record could not be stored
// (nothing changed); 3 when the new bounds of y cross by more than
// FeasibilityTol (infeas.col = col, the substitution made); 10003 for a bad
// column or modulus; or the code of presolve_fix_col_with_q when y's bounds
// meet.
int presolve_subst_col_modular(PresolveModel *pm, Env *env, int32_t col, int32_t a, int32_t b,
                               int32_t c, int32_t *changed);

// For every equality row of three or more integer columns whose scaled
// coefficients (divided by their gcd g) are not all equal in magnitude:
// every column whose coefficient a_k is not a multiple of the gcd G_k of
// the others satisfies a_k x_k == rhs/g (mod G_k) and is substituted.
// 0 or the first nonzero code of a call it makes.
int presolve_integer_equality_congruences(PresolveModel *pm, Env *env);
