// Bound tightening of short all-integer equality rows.  The row is read
// as sum_q m_q s_q = P with its columns grouped into classes q of equal
// coefficient magnitude m_q and s_q the signed sum of a class's columns;
// with two to four classes the integer structure of that small equation
// bounds the classes that hold one column more tightly than activity
// propagation does.
#pragma once

#include <cstdint>

struct PresolveModel;

enum { EQCLASS_MAX = 5 };

// One examined row.  The integer equality pass fills it with
// eqclass_start and eqclass_add_entry, divides the magnitudes and P by
// their gcd, and runs eqclass_tighten_bounds and eqclass_apply_bounds.
struct EqClassRecord {
    int32_t valid;          // 1 while the row qualifies
    int32_t num_classes;    // at most EQCLASS_MAX
    int32_t num_single;     // classes of exactly one column
    int32_t num_tightened;  // entries of tightened
    int32_t infeasible;     // set when the analysis proves the row infeasible
    int32_t tightened[EQCLASS_MAX];  // classes whose range was tightened, in order found
    double tol;             // the model's settings.int_feas_tol
    double rhs;             // P
    double mag[EQCLASS_MAX];         // class magnitude m_q
    double lo[EQCLASS_MAX];          // range [lo, hi] of s_q
    double hi[EQCLASS_MAX];
    char neg[EQCLASS_MAX];           // 1 when the class's first coefficient was negative
    int32_t count[EQCLASS_MAX];      // columns in the class
    int32_t member[EQCLASS_MAX];     // the class's first column
    int32_t order[EQCLASS_MAX];      // class indices by magnitude, largest first
};

// A valid record with no classes, tolerance tol and right-hand side rhs.
void eqclass_start(EqClassRecord *rec, double tol, double rhs);

// Adds entry (col, coefficient a) of a column of type `type` with bounds
// [lb, ub].  Infinite or crossed bounds, a continuous column, a magnitude
// outside [0.001, 2e9] or a sixth distinct magnitude make the record
// invalid.
void eqclass_add_entry(EqClassRecord *rec, int32_t col, char type, double a, double lb,
                       double ub);

// Tightens the ranges of the single-column classes of a valid record of
// two, three or four classes (num_tightened 0 otherwise).  The magnitudes,
// P and the magnitude sums must be integers below 2e9 (the record is left
// alone otherwise).  Always 0.
int eqclass_tighten_bounds(EqClassRecord *rec);

// Writes the tightened ranges back: with the infeasible flag set,
// infeas.row = row, infeas.col = -1 and 3.  Otherwise each tightened
// class's column gets [lo, hi] (or [-hi, -lo] for a negative class), with
// the activity data of its rows kept right, and is marked changed.  0 or 3.
int eqclass_apply_bounds(EqClassRecord *rec, int32_t row, PresolveModel *pm, double infbound);

// One side of class q of a four-class row (side 0 the lower bound, 1 the
// upper); o1, o2, o3 the other classes.  *changed is 1 when q's bound on
// that side moved (or the row was found infeasible).
void eqclass_tighten_one(EqClassRecord *rec, int side, int q, int o1, int o2, int o3,
                         int *changed);

// The value of m_i s_i + m_j s_j over integers s_i, s_j in their ranges
// nearest to target on the given side: side 0 the largest value not above
// it, side 1 the smallest not below it.  *fail is 1 when there is none
// (*value is then the extreme corner).  A search too long to finish gives
// a value between the target and the true one, which only weakens what is
// derived from it.
void eqclass_closest_pair_value(int i, int j, int side, const EqClassRecord *rec,
                                double target, double *value, int *fail);
