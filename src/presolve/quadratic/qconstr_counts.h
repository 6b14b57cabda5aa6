// Counts over the quadratic constraints of the presolve working model.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct PresolveModel;

// The number of quadratic constraints of sense '=' (0 without any);
// charges one unit per constraint to work (may be null).
int32_t presolve_count_equality_qcs(const PresolveModel *pm, WorkCounter *work);
