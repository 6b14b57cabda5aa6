// The routines of other parts of the search that the main loop and node
// processing call, each behind a small local routine until its own header
// is in this tree.  Each line names the routine it stands for; when that
// routine arrives, the body here becomes a plain call (or the callers call
// it directly and this file goes).  Until then each answers as the search
// does without that part: nothing found, nothing changed.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// node_relaxation_create(search, 0, out, 1, work) followed by
// node_relaxation_worker_settings; node_relaxation_free; the relaxation's
// search; and the solve of a new relaxation from the basis a node carries.
int loop_relaxation_create(MipSearch *search, int32_t index, NodeRelaxation **out,
                           WorkCounter *work);
void loop_relaxation_free(Env *env, NodeRelaxation **relaxation);
MipSearch *loop_relaxation_search(const NodeRelaxation *relaxation);
int loop_relaxation_warm_start(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work);
// The node whose bounds the relaxation model holds (-1 none), and the
// status of the relaxation model.
double loop_relaxation_loaded_node(const NodeRelaxation *relaxation);
void loop_relaxation_set_loaded_node(NodeRelaxation *relaxation, double number);
int32_t loop_relaxation_state(const NodeRelaxation *relaxation);
// The relaxation model's column bounds in their stored form: its lin.lb
// and lin.ub, scaling.col_scale, cols_flipped and lin.inf_flags.  0 when
// the relaxation has no model.
struct NodeLpBounds;
int loop_relaxation_lp_bounds(const NodeRelaxation *relaxation, NodeLpBounds *out);
// mip_lp_change_bounds(node, relaxation, 1, column, sense, value, work):
// one bound of the relaxation model, in place.
int loop_lp_change_bound(NodeRelaxation *relaxation, int32_t column, char sense, double value,
                         WorkCounter *work);
// excluded_rows_add on the relaxation model, its update and the count of
// rows it now excludes; excluded_rows_release likewise.  No row is
// excluded until the relaxation reads the slacks of excluded rows itself.
int loop_relaxation_exclude_rows(NodeRelaxation *relaxation, int32_t count, const int32_t *rows,
                                 int32_t *excluded, WorkCounter *work);
int loop_relaxation_release_rows(NodeRelaxation *relaxation, WorkCounter *work);
// mip_load_node_lp: loads the node's bounds into the relaxation.
int loop_load_node_lp(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
// mip_solve_relaxation(&node, worker 0, relaxation, 1, -1, degenerate
// moves, null, use cutoff pivots, phase Timers, cut Timers, statistics,
// work): solves and classifies the node.  Until it exists the node is left
// postponed (state 3), which is what an unusable solve gives.
int loop_solve_relaxation(MipNode *node, NodeRelaxation *relaxation, int32_t degenerate_moves,
                          int use_cutoff_pivots, WorkCounter *work);
