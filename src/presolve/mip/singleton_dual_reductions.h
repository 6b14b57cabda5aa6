// Dual reductions on singleton columns (columns of one entry and no flag
// bits): in a row whose slack the more profitable singletons can fill on
// their own, the less profitable ones are fixed where they take nothing
// from it; and an integer singleton with unit coefficient and a cost is
// restricted to the residue class of the bound its cost prefers modulo a
// divisor that the rest of its row and the right-hand side share.  Both
// keep some optimal solution, not every feasible one: they run only under
// DualReductions.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Over the pending rows (both orientations of an equality row): when at
// least two singletons compete for what the row leaves them, with every
// other entry at its smallest contribution, and together they can take
// more, the least profitable ones (by cost per unit of the row they use)
// whose whole range the others can replace are fixed at the bound where
// they contribute least.  Either all counted singletons are continuous,
// or all are integer with unit coefficient in a row whose other entries
// and right-hand side are integral.  Nothing is done without
// DualReductions or with piecewise-linear costs.  0, or the code of the
// fixing routine (10001).
int presolve_stuff_singleton_cols(PresolveModel *pm, Env *env);

// For every row: the first singleton with unit coefficient and a cost of
// each direction (cost and coefficient of one sign, or of opposite signs)
// is shifted to the bound its cost prefers; when the other entries are
// integer and their coefficients and the shifted right-hand side share an
// integral divisor m in [2, 1e6], each of those (at most two) integer
// singletons is substituted as m y + its preferred bound's residue.  A row
// with another continuous column is left.  0, or the code of the
// substitution (10001, or 3 when the new bounds cross).
int presolve_singleton_congruence(PresolveModel *pm, Env *env);
