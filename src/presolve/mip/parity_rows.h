// Parity row families of the main presolve loop: three or four 0/1
// columns whose parity is stated by listing every forbidden assignment as
// an inequality row.
#pragma once

struct Env;
struct PresolveModel;

// Looks at the pending inequality rows of three or four 0/1 columns with
// right-hand side 2 (even template: coefficients +-1, for four columns
// three of them positive) or -1 (odd template: all coefficients -1).  The
// output of such a row is a column of cost 0 and flag word 0; the rows
// over the same columns that forbid one assignment of the wrong parity
// form its family.  When the output lies in the family rows only, the
// family and the output go (the output is recomputed from the parity of
// the others by its REDREC_XOR record) and the other columns that are
// left without entries are fixed at the bound their cost prefers; when
// all its other rows push the output one way, only the family rows that
// bound it from that side go.  A continuous column of the template must be
// its output, else the family bound an integrality the rows alone carry.
// Runs only with DualReductions and more than two binary columns.  0,
// 10001 (nothing of that family removed), or the code of
// presolve_fix_col_with_q.
int presolve_xor_rows(Env *env, PresolveModel *pm);
