// Integer structure of equality rows: entries of fixed columns moved into
// the right-hand side, a lone continuous column rewritten as an integer
// multiple of a step, all-integer rows divided by the gcd of their
// coefficients (a right-hand side that is no multiple proves the row
// infeasible).
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Works on the pending equality rows of the current list set.  0; 3 when
// infeasibility was proved (infeas.row or infeas.col set; the rows already
// handled stay changed); 10001 when a reduction record could not be
// stored.
int presolve_integer_equalities(PresolveModel *pm, Env *env);
