// Binary disjunctions as linear rows of the presolve working model.
//
// A disjunction over a binary column z says: when z = 0 the linear
// expression of side 0 obeys its sense and right-hand side, when z = 1 that
// of side 1 obeys its own.  Each side becomes nothing (it cannot bind), a
// fixing of z (it cannot hold), a plain row (z is fixed to its value),
// big-M rows with z, or, when the big-M would be too large, a row with a
// new slack column tied to z by an SOS1 set.  A classification lets the
// caller ask first what each side would become.
//
// Side outcomes (DISJ_...): 0 the side can never hold (z is fixed to the
// other value); 1 nothing to add; 2 z is fixed to this side's value and the
// side is a plain row; 3 big-M rows whose big-M the bounds from the other
// side tighten by more than 0.01; 4 big-M rows from the plain activity
// bounds; 5 slack column and SOS1 set.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

enum : int32_t {
    DISJ_NEVER_HOLDS = 0,
    DISJ_NOTHING = 1,
    DISJ_PLAIN_ROW = 2,
    DISJ_BIGM_TIGHTENED = 3,
    DISJ_BIGM = 4,
    DISJ_SOS1 = 5,
};

// One side of a disjunction: sum coefs[k] x[cols[k]] (sense) rhs, sense '<'
// or '='.  The arrays are the caller's and are cleaned and sorted in place.
struct DisjunctionSide {
    int32_t n;
    int32_t *cols;
    double *coefs;
    char sense;
    double rhs;
};

// Cleans a linear expression in place.  For sense '=' or a finite range
// bound (range_lo above -1e100 or range_hi below 1e100; either may be
// null): terms of columns whose bounds are within 1e-13 move into the
// right-hand side (and the range bounds) at the midpoint, terms whose
// coefficient is at most 1e-13 and whose effect over the bounds is below
// 1e-9 go the same way, the rest is compacted in order; then, for an
// inequality over integer columns only (types 'I' or 'B'), the expression
// is divided by the gcd d of its coefficients when 0.001 <= d <= 10000,
// with the right-hand side and the range bounds rounded to the integer
// values the division allows.  An inequality without a finite range bound
// is left as it is.  0.
int presolve_clean_linear_expr(Env *env, int32_t *n, int32_t *cols, double *coefs, char sense,
                               double *rhs, double *range_lo, double *range_hi, const double *lb,
                               const double *ub, const char *types, WorkCounter *work);

// Bounds of this side's expression (coefficients c_this over the merged
// columns) that hold whenever the other side (c_other, other_sense,
// other_rhs) holds: the best of the bounds max over the box of
// (c_this - lambda c_other) x + lambda other_rhs for the multipliers lambda
// that make one column's coefficient vanish (lambda >= 0 against a '<'
// side), with a small safety margin.  *hi = 1e100 and *lo = -1e100 when
// none is found.
void presolve_disjunction_bounds(const PresolveModel *pm, double inf, int32_t n,
                                 const int32_t *cols, const double *c_this, const double *c_other,
                                 char other_sense, double other_rhs, double *hi, double *lo,
                                 WorkCounter *work);

// Fixes z to the value 1 - a (a = 1: upper bound 0; a = 0: lower bound 1)
// with the activity data of its rows updated; 3 (infeas.col = z) when its
// bounds then cross by more than 0.5, else 0 with one more bound change.
int presolve_fix_indicator_off(double inf, PresolveModel *pm, int32_t z, int32_t a);

// The rows of one side (z = a enforces it), lo and hi bounding its
// expression while it is not enforced; the expression is cleaned in a copy
// (the caller's arrays are only read).  big_m: the limit of a big-M (below
// 0: PreSOS1BigM when that is 0 or more, else 1000).  With classify_out
// given, only the outcome is written there and nothing changes.  0, 3
// (fixing z made its bounds cross), 10003 for a bad z, or 10001.
int presolve_indicator_side_rows(Env *env, PresolveModel *pm, int32_t z, int32_t a, int32_t n,
                                 const int32_t *cols, const double *coefs, char sense, double rhs,
                                 double lo, double hi, double big_m, int32_t *classify_out,
                                 WorkCounter *work);

// The disjunction of side0 (z = 0) and side1 (z = 1): both expressions are
// cleaned and sorted, merged into merge_cols / merge_c0 / merge_c1 (room
// for side0->n + side1->n entries) to find the bounds each side obeys while
// the other holds, and each side is built.  Modes 1 to 4 classify both
// sides first and leave the disjunction alone when both need rows (mode
// 1), unless both are outcome 3 (mode 2) or either is (mode 3), never for
// that reason (mode 4), and always when either needs the SOS1 form; other
// modes build without asking.  *out_reformulated is 1 when both sides were
// built.  0, 3 (z's bounds crossed), 10003 or 10001.
int presolve_disjunction_to_rows(Env *env, PresolveModel *pm, int32_t z, DisjunctionSide *side0,
                                 DisjunctionSide *side1, int32_t *merge_cols, double *merge_c0,
                                 double *merge_c1, double big_m, int32_t mode,
                                 int32_t *out_reformulated, WorkCounter *work);
