// The decisions of the two dominance reductions of a column branching,
// apart from the nodes they are applied to: which child, if any, holds no
// solution that the other child does not match or beat, and which bounds
// may be tightened in one child.  branch_on_column applies them; tests
// check them against enumerated models.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipSearch;
struct WorkCounter;

struct BranchDominance {
    int32_t release = -1;  // child slot to discard (0 down, 1 up), -1 none
    int32_t target = -1;   // child slot the bound changes are for, -1 none
    int32_t count = 0;     // bound changes: column, value, sense ('<' upper, '>' lower)
    EnvArray<int32_t> cols;
    EnvArray<double> values;
    EnvArray<char> senses;
};

// Over the parent's bounds lb/ub: the reduction by the rows in which the
// binary column j at its worse value forces every other column (the
// conflict rows).  0 or 10001.
int dominance_conflict_rows_decide(const MipSearch *search, const double *lb, const double *ub,
                                   int32_t j, BranchDominance *out, WorkCounter *work);

// The reduction by the locks of column j (objective, binding rows and SOS)
// for a branching at value x.  0 or 10001.
int dominance_locks_decide(const MipSearch *search, const double *lb, const double *ub, int32_t j,
                           double x, BranchDominance *out, WorkCounter *work);
