// The quadratic parts of the presolve working model carried through a
// batch of affine column substitutions x_j = offset[j] + mult[j] * x_r.
//
// The linear part of the model is rewritten by whoever substitutes (the
// column substitution of column_substitution.h); these two routines then
// rewrite the quadratic objective and the quadratic (and bilinear)
// constraints once for the whole batch.  The map gives, for column j,
// r = map[j] - base as its representative when r >= 0 (base 0 for a map
// holding -1 for none, base 1 for one holding representative + 1); mult
// and offset are given together or both null (multiplier 1, offset 0).
// Only the columns of the map that were really substituted may be mapped.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The quadratic objective 1/2 x'Hx: a diagonal q_diag[j] of a substituted
// column moves to its representative (m^2 q_diag[j]) with its linear and
// constant parts (q m o into the cost of r, 1/2 q o^2 into the constant);
// every off-diagonal entry is re-indexed, its offset parts going into the
// costs and the constant, entries that meet are summed (a pair meeting on
// one column becomes part of its diagonal), sums of magnitude at most 1e-13
// are dropped, and the off-diagonal lists are rebuilt.  COLFLAG_QOBJ
// follows the terms each column keeps; a column whose flags changed is
// marked.  counts.q_subst_obj becomes 1 when a term moved.  0, or 10001 with
// nothing changed.
int presolve_substitute_qobj(PresolveModel *pm, Env *env, int32_t base, const int32_t *map,
                             const double *mult, const double *offset);

// Every quadratic constraint: linear terms re-indexed (offsets into the
// right-hand side), quadratic terms re-indexed in place (the offset parts of
// a product become linear terms, the constant goes into the right-hand
// side), both parts merged by column (sums of magnitude at most 1e-13
// dropped), each term's smaller column first.  The linear parts are laid
// out anew with room behind each for as many terms as its quadratic part
// keeps.  COLFLAG_QC_QUAD and COLFLAG_QC_LIN are set afresh from the terms.
// counts.q_subst_qc is raised to 1 when a term was re-indexed and to 2 when a
// constant moved or a linear term was created.  0, or 10001 with nothing
// changed.
int presolve_substitute_qconstrs(PresolveModel *pm, Env *env, int32_t base, const int32_t *map,
                                 const double *mult, const double *offset);
