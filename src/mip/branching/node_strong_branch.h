// Strong branching at a node of the MIP search, on the node's relaxation
// model: bringing the relaxation into the state the strong-branching
// kernel needs, and running the kernel over a candidate list, on several
// threads at once (each on its own copy of the relaxation) when asked.
#pragma once

#include <cstdint>

struct MipNode;
struct Model;
struct WorkCounter;

// Outcomes of node_strong_branch_prepare.
enum : int32_t {
    NODE_SB_PREPARE_INFEASIBLE = -1,  // the re-solve found the relaxation infeasible or cut off
    NODE_SB_PREPARE_READY = 0,        // ready as it stood, or re-solved without an iteration
    NODE_SB_PREPARE_CHANGED = 1,      // re-solved with iterations (the node's result is read again)
    NODE_SB_PREPARE_NO_FRESH_FACTOR = 2,  // re-solves left the factor with updates
    NODE_SB_PREPARE_OTHER = 3,        // the re-solve ended with another status
};

// 1 when the model's simplex workspace exists, its status equals the
// model's, that status is optimal, it holds a dual pricing or QP record
// and a basis factor without updates; else 0.
int node_lp_ready(const Model *model);

// Brings the relaxation model into the state node_lp_ready asks for,
// re-solving it when needed; *outcome as above.  With a node, a changed
// relaxation is read into the node again and, unless keep_unpacked, the
// node's basis is packed.  0 or an error code.
int node_strong_branch_prepare(MipNode *node, Model *model, int32_t *outcome, int keep_unpacked,
                               WorkCounter *work);

// A strong-branching probe over a candidate list at a node.
struct NodeStrongBranchCall {
    Model *model;               // the node's relaxation model
    MipNode *node;              // the node (its bounds and path); null none
    const int32_t *orbit_of;    // per column, -1 for none; null without symmetry
    int32_t count;
    const int32_t *candidates;  // count columns
    int32_t threads;            // copies of the relaxation run at once
    const char *types;          // column types
    double limit;               // the kernel's work limit; 1e100 none
    int32_t max_no_improve;     // evaluations without improvement before the kernel stops
    double *down;               // count child objectives
    double *up;                 // count child objectives
};

// Runs the strong-branching kernel over the call's candidates; down[i]
// and up[i] receive the child objectives of candidates[i] as the kernel
// defines them and *iterations the children's simplex iterations.
// orbit_of makes binary candidates of one orbit share one evaluation.
// With threads > 1 and more than five evaluations the kernel runs on that
// many copies of the relaxation at once; when a copy cannot reproduce the
// optimal basis or a thread cannot start, the whole list is evaluated
// again on the relaxation itself.  0 or an error code.
int node_strong_branch(const NodeStrongBranchCall *call, double *iterations, WorkCounter *work);
