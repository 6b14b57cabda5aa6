// Solves with the basis matrix of the last simplex solve, in the user's
// space: the bodies of the exported basis-inverse functions, also called by
// the library itself (rays, singular vectors, tableau rows).
//
// B is the user-space basis: the column of basis position k is column j of
// the constraint matrix when column j is basic there, and +e_i when the
// slack of row i (variable n + i) is basic there.  Two signs enter the
// tableau bodies: binv_col_j of the slack of a '>' row solves for -e_i,
// and binv_row_i_a at a position whose basic variable the workspace holds
// negated (a column with only an upper bound, the slack of a '>' row) is
// that row of B^-1 [A I] negated.  The workspace factors
// the scaled, sign-adjusted B' = D R B E (D the '>' row signs, R the row
// scales, E per position: nu_j c_j for a basic column, sigma_i / r_i for a
// basic slack); the bodies map their inputs into that space and the results
// back.
//
// Input vectors: count -1 dense (m values), else count sparse entries.
// Result vectors: index and value arrays of m entries (n + m for
// binv_row_i_a); the result is always written sparse.  A result the solve
// produced dense keeps only entries above 1e-13 in magnitude, in index
// order; a sparse one keeps all its entries in the solve's order.
//
// Each body returns 0, 10001, 10003 for a malformed input vector, 10005
// when the workspace holds no factor of the basis, or 10006 for an index
// outside its range.  The bodies change neither the basis nor the factor.
#pragma once

#include "kestrum_c.h"

struct Model;
struct WorkCounter;

// x = B^-1 b (b by row, x by basis position).
int basis_fsolve(Model *model, const KSMsvec *b, KSMsvec *x, WorkCounter *counter);
// y^T = b^T B^-1 (b by basis position, y by row).
int basis_bsolve(Model *model, const KSMsvec *b, KSMsvec *y, WorkCounter *counter);
// x = B^-1 a_j: a_j is column j of A for j < n; for the slack j = n + i,
// -e_i when row i is '>', else +e_i.
int binv_col_j(Model *model, int j, KSMsvec *x, WorkCounter *counter);
// Column j of B^-1 (row j, 0 .. m-1).
int binv_j(Model *model, int j, KSMsvec *x, WorkCounter *counter);
// Row i of B^-1 (basis position i), indexed by row.
int binv_row_i(Model *model, int i, KSMsvec *x, WorkCounter *counter);

// A row of B^-1 with its values in the build's own type (the count and the
// index and value arrays of m entries, written sparse as above).
template <typename Real>
struct BinvRowT {
    int count = 0;
    int *index = nullptr;
    Real *value = nullptr;
};
// binv_row_i of an extended workspace without rounding its values to
// double, for the extended kernels that read tableau rows; 10005 for a
// workspace in the double build.  The caller runs under the extended
// control-word guard (simplex/precision_dispatch.h).
int binv_row_i_ext(Model *model, int i, BinvRowT<long double> *x, WorkCounter *counter);
// Row i of B^-1 [A I], indexed by variable (n + m entries), negated when
// the basic variable at i is held negated.  *structural (may be null)
// receives the number of entries with an index below n.
int binv_row_i_a(Model *model, int i, KSMsvec *x, int *structural, WorkCounter *counter);
