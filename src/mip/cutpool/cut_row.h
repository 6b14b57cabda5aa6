// The working record of the cut derivation (cut_derive.h): one row
// sum val[k] x[ind[k]] <= rhs rewritten in place over the given column
// bounds and types, with its cached activities and whether it holds a
// continuous entry.  Every step of the derivation takes this record first;
// a step that changes the row makes both activity caches stale.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/numeric.h"

struct Env;
struct WorkCounter;

// An activity cache that must be recomputed.
constexpr double CUT_ROW_STALE = 1e101;
// Bounds of this magnitude are infinite (as for row_min_activity).
constexpr double CUT_ROW_INF_BOUND = 1e30;
// Coefficients and changes at most this small count as zero.
constexpr double CUT_ROW_ZERO = 1e-10;

struct CutRow {
    int32_t n;
    int32_t *ind;
    double *val;
    double rhs;
    const double *lb;
    const double *ub;
    const char *vtype;
    double feastol;
    double minact;  // CUT_ROW_STALE when it must be recomputed
    double maxact;
    int has_continuous;  // -1 unknown, 0 every entry integral, 1 a continuous entry
    WorkCounter *work;
};

// A fresh record over the caller's arrays: both caches stale, the
// continuous entries not yet looked at.
inline CutRow cut_row_make(double feastol, int32_t n, int32_t *ind, double *val, double rhs,
                           const double *lb, const double *ub, const char *vtype,
                           WorkCounter *work) {
    return CutRow{n, ind, val, rhs, lb, ub, vtype, feastol, CUT_ROW_STALE, CUT_ROW_STALE, -1,
                  work};
}

inline bool cut_row_integral_bound(double b) {
    return std::fabs(b) >= CUT_ROW_INF_BOUND || std::fabs(b - std::round(b)) <= 1e-9;
}

// Integral type and integral bounds: only then is every shifted term an
// integer multiple of its coefficient.  A column of integral type with a
// fractional bound is treated as continuous.
inline bool cut_row_integral_col(const CutRow &c, int32_t j) {
    if (c.vtype == nullptr || c.vtype[j] == 'C') return false;
    return cut_row_integral_bound(c.lb[j]) && cut_row_integral_bound(c.ub[j]);
}

inline void cut_row_make_stale(CutRow &c) {
    c.minact = CUT_ROW_STALE;
    c.maxact = CUT_ROW_STALE;
}

inline double cut_row_max_activity(CutRow &c) {
    if (c.maxact == CUT_ROW_STALE)
        c.maxact = -row_min_activity(c.n, c.ind, c.val, c.lb, c.ub, -1.0, c.work);
    return c.maxact;
}

inline double cut_row_min_activity(CutRow &c) {
    if (c.minact == CUT_ROW_STALE)
        c.minact = row_min_activity(c.n, c.ind, c.val, c.lb, c.ub, 1.0, c.work);
    return c.minact;
}

// The bound at which an entry contributes its smallest term.
inline double cut_row_min_bound(const CutRow &c, double a, int32_t j) {
    return a > 0.0 ? c.lb[j] : c.ub[j];
}

// The fractional part of a non-negative value, an integer within 1e-10
// counting as whole.
inline double cut_row_fraction(double v) {
    return std::fmax(v - std::floor(v + CUT_ROW_ZERO), 0.0);
}

// Whether the row has a continuous entry, scanning when unknown.
bool cut_row_has_continuous(CutRow &c);

// Drops the entries whose coefficient is at most 1e-10 in magnitude,
// order kept; whether any went.
bool cut_row_drop_zeros(CutRow &c);

// The scaled rounding by factor s with the continuous budget cont_budget
// (cut_row_scaled_round in cut_derive.h); whether the row was rewritten.
bool cut_row_round_scaled(CutRow &c, double s, double cont_budget);

// The rounding by the divisor of all coefficients but one; 0 or 10001.
int cut_row_round_divisor(Env *env, CutRow &c, int *changed);

// The subset tightening of small coefficients; whether the row changed.
// Entries set to zero stay in the row.
bool cut_row_tighten_subsets(CutRow &c);

// The knapsack strengthening of a row over binary columns (bounds exactly
// 0 and 1), read as a knapsack after complementing the columns of negative
// entries: rows of at most 10 entries are lifted exactly, longer ones (up
// to the limit of length_class, a mode of derive_cut_from_row) rewritten
// when their sorted weights show cover, clique or cardinality structure.
// *final_row tells that nothing more is to be gained from the row.  A row
// none of whose items fits becomes sum x <= 0 over its packed bounds; no
// row is ever dropped.  0, or 10001 when the work arrays cannot be
// allocated (the row untouched).
int cut_row_strengthen_knapsack(Env *env, CutRow &c, int length_class, int *changed,
                                int *final_row);
