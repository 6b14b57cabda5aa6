// Rows of the simplex tableau over columns and row slacks, the two
// coefficient functions of Gomory cuts, and the arrays of a node LP they
// are read over, shared by the Gomory separator and the Gomory branching
// scores.
//
// Index space: columns 0 .. n-1, the slack of LP row i at n + i.  The row
// copy handed in is the caller's: for each of the m rows a start into the
// index and value arrays and a length; an inequality row ends with the
// entry (n + i, 1.0) of its slack, so every row reads as an equation.
#pragma once

#include <cstdint>

#include "kestrum_c.h"
#include "runtime/env_array.h"
#include "simplex/basis_inverse.h"

struct Env;
struct Model;
struct WorkCounter;

// A tableau row.  count -1: dense, val holds n + m values indexed by
// column and slack; otherwise count (index, value) pairs in ind and val.
// Both arrays have room for n + m entries (the caller's).  Real is the
// value type of the build that reads the row: double, or long double for
// the extended build of the separator and the scores.
template <typename Real>
struct TableauRowT {
    int32_t count = 0;
    int32_t *ind = nullptr;
    Real *val = nullptr;
};
using TableauRow = TableauRowT<double>;

// The row copy a tableau row is summed over: m rows over n columns, row i
// with len[i] entries from beg[i] in ind and val.
struct TableauRowCopy {
    int32_t m = 0;
    int32_t n = 0;
    const int64_t *beg = nullptr;
    const int32_t *len = nullptr;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
};

// How gomory_tableau_row forms a row:
//   tol     dense y: rows with |y_i| <= tol are skipped; the sparse form
//           returns only positions with |alpha| > tol;
//   dense   nonzero: out gets all n + m values and count -1; zero: out
//           gets the list, accumulated in acc and marks (n + m each; the
//           marks all 0 on entry and again on return);
//   subst   (with subst_on nonzero) per column: -1/-2 none, i >= 0 the
//           column is eliminated through row i (coefficient +1 there),
//           -3 - i through row i (coefficient -1);
//   vub_partner (may be null) per column and slack, -1 none: a column x
//           with partner y is replaced by u_x y - x, u_x = vub_factor[x];
//   min_mult, max_mult (may be null): receive the smallest and largest
//           magnitude of the multipliers of the rows added (1e100 and 0
//           when none).
template <typename Real>
struct TableauRowCallT {
    double tol = 0.0;
    int dense = 0;
    TableauRowCopy rows;
    Real *acc = nullptr;
    int32_t *marks = nullptr;
    const int32_t *subst = nullptr;
    int subst_on = 0;
    const int32_t *vub_partner = nullptr;
    const double *vub_factor = nullptr;
    double *min_mult = nullptr;
    double *max_mult = nullptr;
};
using TableauRowCall = TableauRowCallT<double>;

// The tableau row alpha = sum_i y_i row_i over the call's row copy from
// the row y of the basis inverse (KSMsvec: count >= 0 sparse pairs,
// negative dense with m values), formed as the call says.  The products
// y_i a_ij and their sums are formed in Real (the row copy and the
// multipliers are double); the multiplier magnitudes are compared as
// doubles.  Instantiated for double and long double.
template <typename Real>
void gomory_tableau_row(const TableauRowCallT<Real> *call, const KSMsvec *binv_row,
                        TableauRowT<Real> *out, WorkCounter *work);
// The extended member: the same row from a basis-inverse row whose values
// are extended too (binv_row_i_ext of simplex/basis_inverse.h).
void gomory_tableau_row_ext(const TableauRowCallT<long double> *call,
                            const BinvRowT<long double> *binv_row, TableauRowT<long double> *out,
                            WorkCounter *work);

// Coefficient of the mixed-integer Gomory cut for a scaled tableau value v
// of an integer nonbasic variable, f0 the fractional part of the row's
// right-hand side (0 < f0 < 1): f/f0 for f = frac(v) < f0, else
// (1 - f)/(1 - f0).
double gomory_gmi_coef(double v, double f0);
// The stepped function: f/f0 up to f0, then k = floor(1/f0) groups of
// slope 1/f0 over (f0, 1), each joined to the next by a steep falling
// piece so that the function stays continuous.
double gomory_stepped_coef(double v, double f0);
// The extended members: the same functions on 80-bit values.  The stepped
// function's constant 10000 is its extended value 10000 - 540 2^-50, and
// k (f - f0) / (1 - f0) is formed as ((f - f0) k) (1 / (1 - f0)).
long double gomory_gmi_coef_ext(long double v, long double f0);
long double gomory_stepped_coef_ext(long double v, long double f0);

using GomoryCoefFunction = double (*)(double v, double f0);
using GomoryCoefFunctionExt = long double (*)(long double v, long double f0);
// Index 0 gomory_gmi_coef, 1 gomory_stepped_coef.
extern const GomoryCoefFunction gomory_coef_functions[2];
// Index 0 gomory_gmi_coef_ext, 1 gomory_stepped_coef_ext.
extern const GomoryCoefFunctionExt gomory_coef_functions_ext[2];

// The coefficient functions of the build Real, by index.
template <typename Real>
inline Real gomory_coef(int32_t fn, Real v, Real f0);
template <>
inline double gomory_coef<double>(int32_t fn, double v, double f0) {
    return gomory_coef_functions[fn](v, f0);
}
template <>
inline long double gomory_coef<long double>(int32_t fn, long double v, long double f0) {
    return gomory_coef_functions_ext[fn](v, f0);
}

// Statuses of columns and slacks in TableauLpArrays: a basis position
// (>= 0) or one of these.
constexpr int32_t TABLEAU_AT_LOWER = -1;
constexpr int32_t TABLEAU_AT_UPPER = -2;
constexpr int32_t TABLEAU_FREE = -3;

// The arrays of an LP model in the user's space that tableau rows are
// read over, n columns then m row slacks (A x + s = b: s >= 0 for a '<'
// row, s <= 0 for '>', s = 0 for '=').
struct TableauLpArrays {
    // The row copy: row i has row_len[i] entries from row_beg[i]; an
    // inequality row ends with the entry (n + i, 1.0) of its slack.
    EnvArray<int64_t> row_beg;  // m + 1
    EnvArray<int32_t> row_len;  // m
    EnvArray<int32_t> row_ind;
    EnvArray<double> row_val;
    EnvArray<double> rhs;  // m
    EnvArray<double> lb;   // n + m
    EnvArray<double> ub;
    EnvArray<int32_t> status;  // n + m
    EnvArray<int> vbasis;      // n: the user-space basis
    EnvArray<int> cbasis;      // m
};

// The row copy, right-hand sides and bounds of the LP model, unscaled
// (a_ij / (r_i c_j) with the model's factors), coefficients below zero in
// magnitude set to 0.  0 or 10001.
int tableau_lp_rows(Model *lp, Env *env, double zero, TableauLpArrays *out);
// The statuses from the LP's basis at point x (columns then row slacks,
// after tableau_lp_rows): basic variables within 1e-10 of a bound count
// as nonbasic there, and a nonbasic variable at an infinite bound as
// free.  0, 10001, or the error of reading the basis.
int tableau_lp_status(Model *lp, const double *x, Env *env, TableauLpArrays *out);
