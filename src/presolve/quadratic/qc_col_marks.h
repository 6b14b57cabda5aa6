// The two column flag bits that say where a column occurs in the quadratic
// constraints (COLFLAG_QC_QUAD: in a product, COLFLAG_QC_LIN: in a linear
// part), and the clean-up that takes fixed columns out of the quadratic
// constraints.  A pass that rewrites the constraint storage clears the bits
// of every column and sets them again from the storage afterwards.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Clears COLFLAG_QC_QUAD and COLFLAG_QC_LIN on every column; other bits
// stay.  One unit per column.
void presolve_clear_qc_col_marks(PresolveModel *pm, WorkCounter *work);

// Sets COLFLAG_QC_QUAD on both columns of every product and COLFLAG_QC_LIN
// on the column of every linear term of the quadratic constraints (4 units
// per product, 2 per linear term, 4 per constraint).  Returns the number
// of quadratic constraints.
int32_t presolve_mark_qc_cols(PresolveModel *pm, WorkCounter *work);

// Takes the fixed columns (upper minus lower bound below 1e-13) out of
// every quadratic constraint: a product with one fixed factor becomes a
// linear term of the other factor, merged with that column's linear term;
// a fixed linear term and a product of two fixed factors move into the
// right-hand side; merged coefficients of magnitude 1e-10 or less are
// dropped.  The columns taken out lose both bits (a column that receives a
// linear term gets COLFLAG_QC_LIN) and, unless no_mark is set, are queued
// in the worklist.  A constraint left without terms must hold as 0 <= rhs
// (0 = rhs for an equality) within max(FeasibilityTol, 1e-13 |rhs|); its
// right-hand side becomes 0.  0; 3 (infeasible) at the first emptied
// constraint that is violated, the constraints before it cleaned and the
// rest untouched; 10001 (or 10025 past the 32-bit term space) when a
// constraint's linear part cannot grow, the constraint then as it was.
// Of the dimension scratch it uses only dim_zero_f64 (zero again on
// return) and dim_i32: the caller's bound copies in dim_f64 and dim_values
// stay.
int presolve_qc_remove_fixed_cols(Env *env, PresolveModel *pm, int no_mark);
