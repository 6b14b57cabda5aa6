// The substitution of columns that a quadratic constraint with one linear
// and one product term defines, run on the presolve working model just
// before the presolved model is built, and the refresh of the column flag
// bits that describe the model's quadratic parts.
#pragma once

struct Env;
struct PresolveModel;
struct WorkCounter;

// Every quadratic constraint a x + q y z (sense) rhs whose bounds, sense
// and the direction x may move in let it define the continuous column x
// (x in no product, no objective Q term, in no other constraint's linear
// part; y and z not binary) is solved for x = rhs/a - (q/a) y z: each live
// row that holds a defined column becomes a new quadratic constraint (the
// row is removed), the objective coefficient of x becomes a product term of
// the objective, the defining constraint is emptied and dropped, and a
// REDREC_SUBST_BILINEAR record lets postsolve recompute x.  0, or 10001
// (the working model may then be partly rewritten).
int presolve_qconstr_product_subst(Env *env, PresolveModel *pm, WorkCounter *work);

// Sets COLFLAG_QOBJ from the objective's Q arrays (when they exist) and
// COLFLAG_QC_QUAD / COLFLAG_QC_LIN from the quadratic constraints afresh.
void presolve_refresh_q_col_marks(PresolveModel *pm, WorkCounter *work);
