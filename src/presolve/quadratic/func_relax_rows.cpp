// The relaxation blocks of univariate function constraints (stub until the
// envelopes land).
#include "presolve/quadratic/func_relax_rows.h"

int nlfunc_add_relax_rows(Model *, WorkCounter *) { return 0; }
