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

// node_relaxation_create with the worker settings, node_relaxation_free,
// the search a relaxation belongs to, and the solve of a new relaxation
// from the basis a node carries.
int loop_relaxation_create(MipSearch *search, int32_t index, NodeRelaxation **out,
                           WorkCounter *work);
void loop_relaxation_free(Env *env, NodeRelaxation **relaxation);
MipSearch *loop_relaxation_search(const NodeRelaxation *relaxation);
int loop_relaxation_warm_start(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work);
// The relaxation's loaded node number (-1 none) and model status.
double loop_relaxation_loaded_node(const NodeRelaxation *relaxation);
void loop_relaxation_set_loaded_node(NodeRelaxation *relaxation, double number);
int32_t loop_relaxation_state(const NodeRelaxation *relaxation);
// The relaxation LP's column bounds as node processing reads them; 0 when
// the relaxation has no LP.
struct NodeLpBounds;
int loop_relaxation_lp_bounds(const NodeRelaxation *relaxation, NodeLpBounds *out);
// mip_lp_change_bounds: one bound of the relaxation LP.
int loop_lp_change_bound(NodeRelaxation *relaxation, int32_t column, char sense, double value,
                         WorkCounter *work);
// mip_load_node_lp: loads all of the node's bounds into the relaxation.
int loop_load_node_lp(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
// mip_solve_relaxation(node, relaxation, degenerate moves, use cutoff
// pivots, work): solves and classifies the node.  Until it exists the node
// is left postponed (state 3), which is what an unusable solve gives.
int loop_solve_relaxation(MipNode *node, NodeRelaxation *relaxation, int32_t degenerate_moves,
                          int use_cutoff_pivots, WorkCounter *work);
