// Cliques of switching binaries from fixed-charge columns that cancel each
// other, added to the search table when a search is made.
#pragma once

struct MipSearch;
struct WorkCounter;

// For every two fixed-charge columns p, q (paired with their switching
// binaries y_p, y_q by fixed_charge_pairs) of equal type whose columns
// cancel exactly outside their linking rows, with non-negative cost
// c_p + c_q, adds the clique y_p + y_q <= 1 to the search table, provided
// each binary has a non-negative cost and no row but its linking row keeps
// it from going down to 0.  The cliques keep an optimal solution, not every
// feasible one: nothing is added unless DualReductions is 1,
// LazyConstraints is 0, no row of the model (or of the lazy pool) is lazy
// and PoolSearchMode is not 2.  Linear models only.  0, 10001, or the
// first error of add_clique.
int clique_opposite_fixed_charge(MipSearch *search, WorkCounter *work);
