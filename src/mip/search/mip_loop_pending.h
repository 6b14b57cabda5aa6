// The steps of the relaxation that the main loop and node processing call
// before the relaxation offers them, each behind a small local routine
// that answers as a relaxation without that step does: nothing changed.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// The solve of a new relaxation from the basis a node carries (its row
// part extended to the relaxation's rows, by the simplex from those
// statuses).  Until it exists the relaxation starts cold.
int loop_relaxation_warm_start(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work);

