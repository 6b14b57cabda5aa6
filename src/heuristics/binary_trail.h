// The assignment engine of the binary local search: a partial 0/1
// assignment of a search's all-binary model with, for every linear row,
// the smallest and largest activity still reachable; assignments grouped
// into decision levels, propagation of the rows an assignment made tight,
// conflict detection and undo of the last level.
//
// The rows are the search model's '<' and '=' rows.  Per row, lo is the
// smallest reachable activity minus the right-hand side and hi the largest
// one minus it: an unassigned column with a positive coefficient counts at
// 0 in lo and at 1 in hi, one with a negative coefficient the other way
// round.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct IndexSet;
struct MipNode;
struct MipSearch;
struct Model;
struct WorkCounter;

struct BinaryTrailRows {
    EnvArray<double> lo;          // smallest reachable activity - rhs
    EnvArray<double> hi;          // largest reachable activity - rhs
    EnvArray<double> w;           // magnitude of the row's first coefficient (0 empty)
    EnvArray<int32_t> conflicts;  // assignments that made the row impossible
    // +1, or -1 for a '>' row held as given: the factor that reads the
    // stored coefficients and right-hand side as a '<' or '=' row.
    EnvArray<double> sign;
    EnvArray<uint8_t> equality;   // 1 for an equality row
};

// The decision levels: level b holds trail[start[b] .. start[b + 1]).
struct BinaryTrailLevels {
    int32_t level = 0;             // levels opened and not undone
    int32_t assigned = 0;          // assigned columns, the trail's length
    EnvArray<int32_t> start;       // n + 1
    EnvArray<int32_t> trail;       // n, assigned columns in assignment order
    EnvArray<int32_t> reason;      // n, row that caused each level; made by the search
    EnvArray<int32_t> decided;     // n, value last decided per column (-1); made by the search
};

struct BinaryTrail {
    MipSearch *search = nullptr;
    Model *model = nullptr;        // the search's model
    WorkCounter *work = nullptr;   // may be null: nothing is charged
    int32_t conflict = 0;          // an assignment made a row impossible
    EnvArray<int32_t> value;       // per column: 1, 0 or -1 unassigned
    // The caller's arrays the search reads (not owned; may be null).
    const double *lp_x = nullptr;
    const int32_t *order = nullptr;
    const int32_t *preferred = nullptr;
    BinaryTrailRows rows;
    double flips = 0.0;
    BinaryTrailLevels levels;
    // Rows to propagate over [-m, m): i for the '<' side of row i, ~i for
    // the '>' side of an equality row.
    IndexSet *queue = nullptr;
};

// Fills the record for the node's search (the node's own bounds when it
// carries them, else the search domain's): columns fixed at 0 or 1 are
// assigned and on the trail, the rows' reachable activities computed and
// the conflict flag set when the bounds already make a row impossible.
// The search's model must have its row-wise copy.  0 or 10001 (the caller
// then frees the record with binary_trail_free).
int binary_trail_init(BinaryTrail *trail, MipNode *node, WorkCounter *work);
void binary_trail_free(BinaryTrail *trail);

// The value on which every row of column j agrees, -1 when there is none:
// an equality row gives -1; rows that cannot become violated express no
// preference; without any preference the objective decides (0 for a
// positive cost, else 1).
int32_t binary_trail_implied_value(BinaryTrail *trail, int32_t j);

// Sets unassigned column j to v within the current level and appends it
// to the trail; rows made tight are queued, a row made impossible sets the
// conflict flag.
void binary_trail_set(BinaryTrail *trail, int32_t j, int32_t v);

// Sets the unassigned columns that row i (side +1 its '<' side, -1 the
// '>' side of an equality row) forces, in row order, until the first one
// whose coefficient is too small to be forced or a conflict.
void binary_trail_propagate_row(BinaryTrail *trail, int32_t i, int32_t side);

// Assigns column j.  At level 0, or when j has no implied value, a new
// level is opened (reason its row, -1 none), j takes value and the queue
// is propagated; otherwise j takes its implied value within the current
// level.  Returns the work value of the final queue clear.
double binary_trail_assign(BinaryTrail *trail, int32_t j, int32_t value, int32_t reason,
                           WorkCounter *work);

// Undoes the last level (nothing at level 0); the conflict flag stays.
void binary_trail_undo(BinaryTrail *trail);
