// The root relaxation solved once more, and solved again while bounds or
// the relaxation change; the reactions to each outcome, the root bound and
// the ranges of the root relaxation values.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipNode;
struct MipSearch;
struct NodeRelaxation;
struct WorkCounter;

// Re-solves the root node *node: degenerate_moves asked for the solve,
// round the root round, final 1 for the last re-solve of the root,
// helper_kind the kind of helper searches to start (0 none),
// drop_allowance nonzero lets slack cuts go after the solve.  The outcome
// is left in the node and the search records.  0 or an error code.
int root_resolve(MipNode **node, NodeRelaxation *relaxation, int32_t degenerate_moves,
                 int32_t round, int final, int32_t helper_kind, int32_t drop_allowance,
                 WorkCounter *work);

// The root bound from a solved root node: in round 0 also the root LP
// objective; both raise the search's best bound, as does the node's bound.
// *changed (may be null) is 1 when the root bound was set.
void root_update_bounds(MipNode *node, int32_t round, int *changed);

// The sum of the search model's equality rows over integer columns, each
// divided by the gcd of its unfixed coefficients: sum coefs x = rhs over
// the columns that joined.
struct RootAggregatedRow {
    int32_t count = 0;
    EnvArray<int32_t> cols;
    EnvArray<double> coefs;
    double rhs = 0.0;
};

// Builds the aggregated row; *made is 1 when every column was seen and
// more than two joined (a continuous column in a used row stops it).  0
// or 10001.
int root_gcd_aggregate_build(MipSearch *search, RootAggregatedRow *row, int *made,
                             WorkCounter *work);
// Builds it and hands a made row to the derived-row propagation.  0 or
// 10001.
int root_gcd_aggregate_row(MipSearch *search, WorkCounter *work);

// The switch of a quadratically constrained search from outer
// approximation to quadratic node relaxations: miqcp_method becomes 0 and
// the search goes on (status 1), the outer-approximation cuts leave the
// three pools, the relaxation's model is built again (now with the
// quadratic rows), its loaded marks become -1 and its root and node
// methods the barrier; oa_switched records that it happened, so that it
// happens once.  0 or the error of the pools or the build (the relaxation
// then holds what was built, freed with it).
int root_switch_to_oa(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);

// Not built: the direct solve of a quadratically constrained relaxation.
