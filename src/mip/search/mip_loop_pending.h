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
// excluded_rows_add on the relaxation model, its update and the count of
// rows it now excludes; excluded_rows_release likewise.  No row is
// excluded until the relaxation reads the slacks of excluded rows itself.
int loop_relaxation_exclude_rows(NodeRelaxation *relaxation, int32_t count, const int32_t *rows,
                                 int32_t *excluded, WorkCounter *work);
int loop_relaxation_release_rows(NodeRelaxation *relaxation, WorkCounter *work);
