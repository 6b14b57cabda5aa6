// Clique extension: set-packing rows over binary columns (at most one, or
// for an equality exactly one, of their literals is 1) are rewritten with
// coefficients +1 and -1, and each small one, R, looks for literals that
// conflict with every member of R.  The conflicts come from other clique
// rows and from knapsack-like rows whose two largest binary coefficients
// cannot both be active.  For an equality R every such literal is 0 and
// its column is fixed; an inequality R takes the literals in (those of one
// other clique row first), every inequality clique row R now contains is
// deleted, and R itself goes when another clique row contains it.
//
// Literals: for n columns, literal l < n is x_l and l >= n is 1 - x_(l-n).
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;

// The pass over the pending rows.  mode 2 takes seeds of up to 3200
// entries over columns of any length, other modes seeds of up to 32
// entries over columns no longer than a bound that grows with the model.
// 0; 3 when a column must be both 0 and 1 (infeas.col holds it); 10001;
// or the code of a called routine.
int presolve_clique_extend(PresolveModel *pm, Env *env, Timer *timer, int mode);

// Rewrites a clique row with coefficients +1 (for a positive coefficient)
// and -1: the right-hand side becomes 1 minus the number of -1 entries,
// and the activity data those of the new row.
void presolve_clique_row_normalize(PresolveModel *pm, int32_t row);

// Relinks the row so that its binary entries come first by decreasing
// magnitude, the other live entries after them in their former order, and
// the deleted entries (which a purge unlinks later) last.  0 or 10001 (the
// row as it was).
int presolve_sort_row_binaries(Env *env, PresolveModel *pm, int32_t row);
