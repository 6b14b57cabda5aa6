// Heuristic sub-problems a worker keeps between its nodes: a sub-MIP or an
// LP that stopped at its soft work deadline in a deterministic phase and
// is resumed by the worker's next heuristic call in a later phase.  The
// records are plain data of the worker; the heuristics fill, resume and
// discard them, and the search reaches the discard through its upper
// services when it frees a worker or restarts.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipNode;
struct Model;
struct NodeRelaxation;

// A parked sub-MIP; empty while model is null.
struct PendingSubMip {
    Model *model = nullptr;        // owned
    EnvArray<int32_t> column_map;  // per search column; empty: the sub-model has the search's columns
    EnvArray<double> fixed;        // copy of the fixed values; empty with an empty map
    int32_t source = 0;
    int32_t restricted = 0;
    double best_known = 1e100;     // the node's best known objective at parking
    double work_at_park = 0.0;     // the work counter's value at parking
    int32_t resume = 0;            // 1: may be resumed in the current phase
};

// A parked LP sub-problem; empty while relaxation is null.
struct PendingLp {
    NodeRelaxation *relaxation = nullptr;  // owned, with its LP model
    MipNode *node = nullptr;               // the temporary node, owned
    int32_t source = 0;
    double best_known = 1e100;
    double work_at_park = 0.0;
    int32_t resume = 0;
};
