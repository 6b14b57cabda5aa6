// Congruences modulo a small prime taken from the all-integer equality
// rows of the presolve working model, eliminated over the integers modulo
// k, and what the eliminated system says about single columns and pairs.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Reads every equality row over integer columns with integer coefficients
// (fixed columns move into the right-hand side; a continuous column, a
// fractional or huge coefficient, or a huge right-hand side leaves the row
// out) as sum (a_j mod k) x_j == b (mod k), and eliminates the system
// modulo the prime k (2, 3, 5, 7, 11 or 13; any other k does nothing),
// sparsest rows first, within 100 * rows + 1e7 work units; with limit_flag
// set the elimination also stops at the first row of more than 50 entries.
// Then, row by row:
// - a row reduced to 0 == rho with rho != 0 proves the model infeasible;
// - a row over two columns that each take two consecutive integer values
//   fixes both when one value pair alone satisfies it, and replaces one by
//   +-(the other) + offset when two do;
// - a row over one column restricts it to a residue class (x = k z + d).
// The model changes only through presolve_fix_col_with_q,
// presolve_subst_col_affine_linked and presolve_subst_col_modular, which
// write the reduction records postsolve maps a point back with; a column
// with a nonzero flag word is never replaced or restricted.  0; 3 when a
// congruence proves the model infeasible (infeas.row set; changes made
// before stay); 10001; or the code of a primitive.
int presolve_mod_k_reduction(Env *env, PresolveModel *pm, int32_t limit_flag, int32_t k,
                             WorkCounter *work);
