// Columns defined by a quadratic constraint with one linear and one
// product term substituted away (qc_product_subst.h).
#include "presolve/quadratic/qc_product_subst.h"

int presolve_qconstr_product_subst(Env *, PresolveModel *, WorkCounter *) { return 0; }

void presolve_refresh_q_col_marks(PresolveModel *, WorkCounter *) {}
