// Mixing cuts from the rows of one aggregation.  The aggregated-row cut
// generator stores the row it was given at every level of an aggregation
// in the first AggregatedRowList of the separator's pair; afterwards the
// rows are brought to one complemented form (a continuous column with a
// variable upper bound moves onto its binary), kept only while their
// right-hand sides grow, scaled, and mixed prefix by prefix.  Every prefix
// whose mixing inequality the point violates enough gives a CUT_MIXING
// cut.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct AggregationContext;
struct Env;
struct WorkCounter;

// The arrays of the mixing runs of one separator call, each over the
// extended columns; made once by mixing_scratch_alloc, dense entries at
// 1e-200 between runs.
struct MixingScratch {
    EnvArray<double> dense;   // a row being complemented; then the cut
    EnvArray<int32_t> code;   // 1 plain, 2 through its binary; negated: at the lower bound
    EnvArray<double> dist;    // distance of the complemented value
    EnvArray<double> coef;    // mixed coefficient (continuous) or fractional part (integer)
    EnvArray<double> int_part;
    EnvArray<double> cap;
    EnvArray<int32_t> ind;    // a row's or the cut's index list
    EnvArray<double> out;     // the cut's final coefficients
};

// 0 or 10001 (nothing kept on failure).
int mixing_scratch_alloc(Env *env, int32_t N, MixingScratch *s);

// One mixing run over the rows stored in ctx->mixing (the first list of
// the pair; its second list is cleared and refilled).  Bounds are the
// context's (the node bounds over columns and model-row slacks, [0, inf)
// for pool-cut slacks), the point the context's.  local nonzero: the cuts
// hold in the node's subtree only.  *cut_count receives the cuts added.
// 0, 10001, or the first error of the add step.
int separate_mixing_cuts(AggregationContext *ctx, MixingScratch *scratch, int32_t local,
                         int32_t *cut_count, WorkCounter *work);
