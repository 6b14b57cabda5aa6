// The weighted violation walk: a randomised repair of the linear rows of a
// model from a point within the bounds.  It moves one column at a time to
// repair violated rows, accepts moves that lower the number of violated
// rows (or their weighted violation), doubles the weight of rows that stay
// violated, and restarts from a perturbed reference point when it stalls.
//
// Row slacks are sense-adjusted: s_i = rhs_i - a_i x for '<' and '=' rows
// and a_i x - rhs_i for '>' rows, so that a row is violated when s_i <
// -1e-6, or, for an equality row, when s_i > 1e-6.  The objective counts as
// one more violated item while it exceeds 1e100.
#pragma once

#include <cstdint>

struct Model;
struct ModelData;
struct WorkCounter;

// The value of best on failure.
constexpr int32_t VIOLATION_WALK_FAILED = 2000000000;

// Walks from x (n values within lb and ub, in/out) at most 200 iterations,
// until no row is violated or the work limit (raw counter units, on work)
// is spent.  ref is the reference point (in/out: the first restart flips
// binary values of it); rng advances.  *best is the smallest number of
// violated items since the last restart (0: x satisfies every row).  The
// model's data are read in their unscaled form and left as they were.
// 0, or 10001 / the error of the objective or of the row-wise copy with
// *best = VIOLATION_WALK_FAILED.
int weighted_violation_walk(Model *model, uint64_t *rng, double *x, double *ref,
                            const char *types, const double *lb, const double *ub,
                            int32_t *best, double work_limit, WorkCounter *work);

// The number of violated rows among m and the sum of |s_i| w_i over them.
void violation_totals(int32_t m, const char *senses, const double *slacks, const double *weights,
                      int32_t *count, double *sum, WorkCounter *work);

// The change of the violated count and of the weighted violation if x_j
// moved by step, with the slacks of d's rows and the objective value f
// (weight O for the objective item).
void move_violation_delta(const ModelData *d, int32_t j, double step, const double *slacks,
                          double f, const double *weights, double objective_weight,
                          int32_t *count_delta, double *sum_delta, WorkCounter *work);

// The sense-adjusted slacks of d's rows at x (m values).
void walk_row_slacks(const ModelData *d, const double *x, double *slacks);
// Whether a row of the given sense with slack s is violated.
inline bool walk_row_violated(char sense, double s) {
    return s < -1e-6 || (sense == '=' && s > 1e-6);
}
