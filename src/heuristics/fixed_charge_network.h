// Fixed-charge network repair.  On a model whose continuous columns are
// arc flows in [0, u] meeting flow-balance equalities at node rows, each
// arc with a fixed cost switched on by a binary through a row
// x - M y <= 0, a flow becomes a MIP point by opening exactly the binaries
// of the arcs that carry flow; network-simplex pivots then push flow
// around cycles while arc costs plus the fixed costs opened or closed
// drop.  The record is built for one call and freed at its end.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct WorkCounter;

// The spanning tree over the node rows and the cycle of one pivot.
struct FixedChargeTree {
    // Per node row: ~parent when the row is the head of its tree arc,
    // parent + 1 when it is the tail; 0 at the root.
    EnvArray<int32_t> parent;
    EnvArray<int32_t> parent_arc;  // the tree arc to the parent; -1 at the root and off the tree
    EnvArray<int32_t> depth;       // -1 for rows the tree does not reach
    // ~arc for an arc whose flow decreases, arc + 1 for one that increases;
    // the entering arc first.
    EnvArray<int32_t> cycle;
    int32_t cycle_length = 0;
};

// The node-arc matrix, row-wise over the node rows and column-wise over
// the arcs.
struct FixedChargeIncidence {
    EnvArray<int64_t> row_beg;  // R + 1 into row_arc and row_coef
    EnvArray<int32_t> row_arc;
    EnvArray<double> row_coef;
    EnvArray<int64_t> arc_beg;    // A + 1 into arc_row and arc_coef
    EnvArray<int32_t> arc_count;  // entries per arc
    EnvArray<int32_t> arc_row;
    EnvArray<double> arc_coef;
};

struct FixedChargeNetwork {
    Env *env = nullptr;
    int32_t rows = 0;  // node rows R
    int32_t arcs = 0;  // arcs A: the continuous columns in index order
    int32_t cols = 0;  // columns of the model
    EnvArray<double> capacity;  // per arc: the search-domain upper bound at build
    EnvArray<int32_t> tail;     // per arc: node row, -1 for no network arc
    EnvArray<int32_t> head;
    EnvArray<int32_t> sign;     // per node row: the orientation's scratch
    FixedChargeIncidence incidence;
    EnvArray<int32_t> arc_partner;  // per arc: the fixed-charge binary, -1 none
    EnvArray<int32_t> state;        // per arc: -1 at zero, -2 at capacity, 0 free (tree)
    EnvArray<double> rhs;           // per node row
    EnvArray<int32_t> node_row;     // per node row: the model row
    EnvArray<int32_t> arc_column;   // per arc: the model column
    EnvArray<int32_t> column_arc;   // per column: the arc, -1 for no continuous column
    const double *objective = nullptr;  // the model's, borrowed
    EnvArray<int32_t> column_partner;   // per column, from fixed_charge_pairs
    EnvArray<double> lower;             // per column: search-domain bounds at build
    EnvArray<double> upper;
    FixedChargeTree tree;
    EnvArray<double> flow;   // per arc
    EnvArray<double> point;  // per column: the MIP point
    int32_t pivots = 0;      // improving pivots of the last repair
};

// Sets the search's fixed-charge flag (search->heuristics.fixed_charge)
// to 1 when its model has the structure, else to 0.  The search's
// creation calls it.  0 or 10001.
int detect_fixed_charge_network(MipSearch *search, WorkCounter *work);

// Builds the record on the search's model and domain bounds; *applicable
// 0 when the model does not have the structure.  The caller frees the
// record whatever the result.  0 or 10001.
int fixed_charge_network_build(MipSearch *search, int32_t *applicable,
                               FixedChargeNetwork *record, WorkCounter *work);
void fixed_charge_network_free(Env *env, FixedChargeNetwork *record);

// Orients the network: head and tail of every arc from a consistent
// labelling of the node rows with signs.  0.
int fixed_charge_orient_network(Env *env, FixedChargeNetwork *record);
// Parent, direction and depth of the node rows from row 0 over the free
// network arcs.  0 or 10001.
int fixed_charge_spanning_tree(Env *env, FixedChargeNetwork *record);
// The MIP point of the record's flow in record->point: every arc column at
// its flow, the partner of a column that carries flow at its upper bound,
// columns fixed in the domain at their value; *violation its largest row
// violation (capped at 1e-6), *objective its objective.  0 or an error of
// the evaluation.
int fixed_charge_network_point(Model *model, FixedChargeNetwork *record, double *violation,
                               double *objective, WorkCounter *work);
// Takes record->point as the flow and repairs it into a MIP point by
// pivots; *objective 1e100 without a result.  Work is charged per scan
// and pivot and the limits are tested after each pivot: a limit ends the
// pivots with the point reached.  0, 10001 or an error of the evaluation.
int fixed_charge_network_repair(Model *model, FixedChargeNetwork *record, double *objective,
                                WorkCounter *work);

// The node heuristic (source 33): repairs the node's LP point and submits
// the result when it beats the incumbent and the cutoff.
int run_fixed_charge_heuristic(MipNode *node, MipWorker *worker, double nodes,
                               WorkCounter *work);
// Improves the feasible point x of the search's model in place; *objective
// (in and out) its objective, lowered only when a better point was found.
int fixed_charge_improve_point(MipSearch *search, double *x, double *objective,
                               WorkCounter *work);
