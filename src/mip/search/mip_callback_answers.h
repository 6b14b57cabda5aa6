// What a running MIP search answers to the user callback: the progress
// values of its MIP, MIPSOL and MIPNODE points, the node at hand, points
// mapped into the user's model, and a restart asked for from a callback.
// The model layer reaches these through its hook table (MipHooks).
//
// The where data of a MIP or MIPNODE call is the MipNode being processed
// (or null); a node without its record counts as no node.
#pragma once

#include <cstdint>

struct CallbackMipValues;
struct CallbackNodeValues;
struct MipSearch;
struct Model;
struct WorkCounter;

// Every value of the MIP queries at once, from the search and its root.
void mip_callback_values(MipSearch *search, CallbackMipValues *out);

// The values of the node a MIP or MIPNODE call is made at.  A node that is
// not solved to a fractional point (or has no relaxation results) has
// bound -1e100 before the maximum with the plain search bound, and level
// and candidate count -1.  The search's own root node during the root
// processing takes its bound and level from the root search's sample of
// open nodes (at slot explored nodes modulo the sample's size); an empty
// sample gives level 9 and the search bound.
void mip_callback_node_values(MipSearch *search, const void *where_data,
                              CallbackNodeValues *out);

// The phase a callback reads: 2 once the search runs its improvement
// phase, else 1.
int32_t mip_callback_phase(MipSearch *search);

// The node's relaxation point mapped to the user's model: through the
// reduction logs of the chain to the root search's model, then through the
// root's log.  After an unbounded relaxation the point is a direction, and
// the answer is map(2x) - map(x), so that only the direction is mapped.
// The first min(n, user columns) entries of out are written.  0; 10011
// without a node; 10005 when the node has no relaxation point; 10001; or
// the error of a mapping step.
int mip_callback_node_point(MipSearch *search, const void *where_data, int n, double *out);

// A point of the search's model mapped to the user's model the same way
// (the first min(n, user columns) entries of out).  0, 10001, or the
// error of a mapping step.
int mip_callback_user_point(MipSearch *search, const double *point, int n, double *out);

// The objective of a point of the search's model on that model, in
// minimization form.  0, 10002 without a model, or 10001.
int mip_callback_point_objective(MipSearch *search, const double *point, double *out);

// The column the node's branching changed, in the user's model; -1 when
// the node has none or presolve removed it.  0, 10011 without a node, or
// the error of the column map.
int mip_callback_node_branch_col(MipSearch *search, const void *where_data, int32_t *out);

// Marks the root search's restart request at level 1 or more.
void mip_callback_restart_trigger(MipSearch *search);

// Puts the cuts added during a callback to work at the node: activates the
// violated stored cuts, compacts the active pool of the search that
// processes the node and resets that search's domain row activities.
// Nothing without a node.  0 or the first error.
int mip_callback_cuts_added(MipSearch *search, void *where_data, WorkCounter *work);

// A callback row in the user's model (type CUT_USER or CUT_LAZY) handed to
// the search through add_callback_cut, stamped with the node of a MIPNODE
// call (where_data, or null).  A search split into independent components
// drops the row (0).  0, CRUSH_REFUSED for a lazy constraint the
// presolved model cannot state, or an error code.
int mip_callback_add_row(Model *model, MipSearch *search, void *where_data, int32_t type,
                         int32_t len, const int32_t *ind, const double *val, char sense,
                         double rhs, WorkCounter *work);

// A solution of model (the user's model) posted at a MIPNODE call:
// completed and queued at the node (submit_callback_solution) with
// *objective its objective in the model's sense, or 1e101 when dropped.
// 10011 without a node.  0 or an error code.
int mip_callback_submit_solution(MipSearch *search, void *where_data, Model *model,
                                 const double *solution, double *objective, WorkCounter *work);
