// The aggregation of equality quadratic constraints through a continuous
// column of their linear part, which the reduction round over quadratic
// constraints runs under KEST_PAR_QCAGG.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// The modes of presolve_qconstr_aggregate (KEST_PAR_QCAGG 1, 2, 3).
enum : int32_t {
    QCAGG_MODE_IMPLIED = 1,  // only columns whose bounds the constraint implies, in no row
    QCAGG_MODE_ONE_ROW = 2,  // any bounds (kept as inequalities), at most one row
    QCAGG_MODE_ALL = 3,      // any number of rows, other quadratic constraints rewritten
};

// Solves equality quadratic constraints a x + ... = rhs for a continuous
// column x of their linear part (created before presolve, no flag but the
// linear-part and keep bits, at most max_rows rows) and substitutes x in
// the objective, in the rows that hold it (each becomes a quadratic
// constraint) and, in mode 3, in the other quadratic constraints.  The
// constraint goes, or stays as the inequalities for the bounds of x it
// does not imply.  With convexity_guard set and outer_count positive a
// substitution may not move a non-convex part into the objective.
// 0; 10001; 10025 when a rebuilt constraint list would pass 2,000,000,000
// terms; or the factor service's error (the model may be partly
// rewritten).
int presolve_qconstr_aggregate(Env *env, PresolveModel *pm, int32_t convexity_guard,
                               int32_t max_rows, int32_t mode, int32_t outer_count,
                               WorkCounter *work);

// The number of quadratic constraints with sense '='; one unit per
// constraint when work is given.
int32_t presolve_count_eq_qconstrs(const PresolveModel *pm, WorkCounter *work);
