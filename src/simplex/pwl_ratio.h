// The breakpoint ratio test of the piecewise-linear primal simplex.
//
// Along the ray of the entering column every basic value moves as
// x(t) = x - t * alpha.  The objective of the composite problem (costs of
// the current pieces plus the infeasibility weight times the distance of
// each basic value beyond its bounds) is, as a function of the step t, a
// convex piecewise-linear function: its slope at 0 is the entering
// column's reduced cost minus the weight times the slope of the
// infeasibility, and it rises at every bound a basic value reaches (by
// weight * |alpha|) and at every breakpoint a basic piecewise-linear
// column crosses (by the slope jump times |alpha|).  The step goes to the
// minimizer of that function, not to the first breakpoint; the leaving
// variable is the one that reaches a bound or a breakpoint at that step
// with the largest |alpha|.
#pragma once

#include <cstdint>

struct Env;
struct PwlWork;
struct WorkCounter;

// Results of pwl_locate_step besides a breakpoint index (relative to the
// column's first piece; -1 the left end of its first piece).
constexpr int32_t PWL_LOCATE_BETWEEN = -2;  // strictly between breakpoints, or past the far end
constexpr int32_t PWL_LOCATE_SHORT = -3;    // short of the near end

// Value of breakpoint b of column j: b = -1 the column's lower bound
// (model_lb), else the right end of piece b.
double pwl_breakpoint(const PwlWork *pwl, int32_t j, int32_t b);

// Where column j with value x lands after a step t along -alpha
// (x' = x - t * alpha), looking at its breakpoints from near_end (the first
// one it meets in the direction of motion) to far_end (the last one).
// With the tolerance (|t * alpha| + |x| + 1) * rel_tol: the breakpoint x'
// lies on, PWL_LOCATE_BETWEEN when it lies between two of them or past the
// far one, PWL_LOCATE_SHORT when it has not reached the near one.
template <typename Real>
int32_t pwl_locate_step(const PwlWork *pwl, int32_t j, Real x, Real t, Real alpha,
                        int32_t near_end, int32_t far_end, double rel_tol);

// One step at which the slope of the objective along the ray rises.
struct PwlRatioCandidate {
    double ratio;  // step length
    double rise;   // increase of the slope there (>= 0 for convex terms)
};

// Minimizer of the convex piecewise-linear function of t >= 0 whose slope
// is slope0 just after 0 and rises by candidate[i].rise at
// candidate[i].ratio (candidates within the step tolerance of each other
// count as one).  A bracketing search: the first trial is a candidate
// drawn at random (generator seeded with seed), later trials the ones
// nearest the middle of the bracket; no full sort.  The candidate array is
// reordered.  *step: the minimizer, or 1e100 when the slope stays negative
// past every candidate.  Charges 3 per candidate per trial.
void pwl_bracket_minimizer(double slope0, PwlRatioCandidate *candidate, int32_t count,
                           double feas_tol, uint64_t seed, WorkCounter *counter,
                           double *step);

// The entries of the entering column and what the ratio test needs of the
// basic variables they touch.  Arrays by entry (index 0..count-1).
template <typename Real>
struct PwlRatioColumn {
    int32_t count;
    const Real *alpha;     // x(t) = x - t * alpha
    const Real *value;     // current basic values
    const int32_t *col;    // column of the basic variable
    const char *code;      // bound-status code ('A','B','L','U','X','N','F')
    const double *lb;      // bounds by column (the working arrays)
    const double *ub;
    double threshold;      // |alpha| at most this is ignored
    double weight;         // infeasibility weight
    // Slope of the composite objective just after step 0: the entering
    // column's reduced cost in its direction of motion with the phase
    // costs (+-weight for basic values above / below their bounds) in it.
    double reduced_cost;
    double own_range;      // the entering column's own range (inf_bound or more: none)
    // A piecewise-linear entering column (-1: none): it takes part in the
    // search with its own breakpoints instead of own_range.
    int32_t entering_col;
    Real entering_value;
    int32_t entering_dir;  // +1 it increases, -1 it decreases
    double feas_tol;
    double inf_bound;
};

// Result of the ratio test.
struct PwlRatioResult {
    double step;           // chosen step; inf_bound when the ray is unbounded
    int32_t leaving;       // entry that leaves, -1 none (own move or no step)
    int32_t target_piece;  // breakpoint the leaving PWL column lands on, PWL_TARGET_NONE
    int32_t own_move;      // 1: the entering column moves over its own range
    int32_t unbounded;     // 1: no bound blocks the ray
};

// The ratio test on the entries of the entering column.  Entries whose
// column is a PWL column with further pieces in its direction of motion
// enter the bracketing search with every breakpoint they can cross; the
// others give ordinary ratios to the bounds they move to.  The search's
// first trial is drawn from a local stream seeded with the number of PWL
// columns in it (not the clock, nor the model's stream), the same in both
// builds.  0, or 10001 when memory runs out (result then step 0, leaving
// -1).
template <typename Real>
int pwl_ratio_test(Env *env, const PwlWork *pwl, const PwlRatioColumn<Real> *column,
                   WorkCounter *counter, PwlRatioResult *result);
