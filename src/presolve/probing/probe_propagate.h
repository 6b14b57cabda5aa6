// Bound propagation of presolve probing: one tentative bound change of a
// column and the queue loop that follows it through the workspace's
// selected rows, GUB piece rows and SOS constraints, and through the
// conflict pairs of the presolve clique table.  Everything works on one
// outcome slot of the search (its bounds, changed marks and change list)
// and on the working activities, row flags and touched rows that both
// slots share (ProbeWorkspace, the search state at the end of the record).
//
// Constraint codes of the queues: 0 <= i < n_sel_rows the less-or-equal
// side of selected row i, ~i the greater-or-equal side of equality row i;
// n_sel_rows <= i < n_rows_total a piece row; n_rows_total + s the SOS
// constraint s; n_rows_total + n_sos + q the quadratic row q.  The tight
// queue takes row sides at their bound, piece rows and SOS constraints,
// the other queue the remaining row sides and quadratic rows.
//
// Quadratic rows (when n_qrows > 0) are the PresolveModel's quadratic
// constraints; their activities sit at positions n_sel_rows + q of the
// activity arrays, and they are propagated by the quadratic-row
// propagation of node propagation (through the model hook table).
#pragma once

#include <cstdint>

#include "presolve/probing/probe_workspace.h"

struct WorkCounter;

// Bits of the flag word per touched-row position.
enum : uint8_t {
    PROBE_ROW_TOUCHED = 1,       // in the touched list
    PROBE_ROW_LE_REDUNDANT = 2,  // the less-or-equal side can no longer be violated
    PROBE_ROW_GE_REDUNDANT = 4,  // the greater-or-equal side likewise
    PROBE_ROW_SLACK = 8,         // a '<' row with slack above 0.001 under this probe
};

// Depth argument of presolve_probe_fix: clique implications not followed,
// pending in the literal queue, followed at once from depth 0 up to
// PROBE_DEPTH_LIMIT (exclusive).
constexpr int PROBE_DEPTH_NO_CLIQUES = -2;
constexpr int PROBE_DEPTH_PENDING = -1;
constexpr int PROBE_DEPTH_LIMIT = 1000;

// Allocates the search state of the workspace (queues, the literal queue
// when fixings.record is set, both slots with their bounds copied from lb/ub,
// working activities and piece ranges copied from the global ones, row
// flags, touched list, deferred list) and starts search.timer on counter.
// Takes the PresolveModel's num_sos and clique table (none without a
// PresolveModel).  0, or
// 10001 with nothing left allocated.
int presolve_probe_state_create(ProbeWorkspace *ws, WorkCounter *counter);
// Frees the search state and nulls its fields; a state never made is fine.
void presolve_probe_state_free(ProbeWorkspace *ws);

// Empties both propagation queues and the literal queue.
void presolve_probe_clear_queues(ProbeWorkspace *ws, WorkCounter *counter);
// Puts the slot's bounds back to lb/ub for every changed column and clears
// its marks, list and counts.
void presolve_probe_slot_restore(ProbeWorkspace *ws, int slot, WorkCounter *counter);
// Clears the flag words of the touched rows and copies their global
// activities (piece rows: piece ranges) back into the working copies.
void presolve_probe_touched_restore(ProbeWorkspace *ws, WorkCounter *counter);

// One bound change of column col in the slot, which the caller has already
// stored there: sign +1 an upper bound fell, -1 a lower bound rose, from
// old_bound to new_bound.  Updates the working activities of the column's
// rows, queues the constraints that may now imply more (queue non-zero)
// and follows the clique table by depth.  1 when the change proves the
// probe infeasible, else 0.
int presolve_probe_fix(ProbeWorkspace *ws, int slot, int depth, int queue, int32_t col, int sign,
                       double old_bound, double new_bound, WorkCounter *counter);
// The queue loop.  In literal mode binaries forced by rows and SOS
// constraints become literals of the literal queue, and constraints that
// need more (rows with general entries, piece rows) wait in the deferred
// list, which is queued again when the loop ends.  1 on infeasibility,
// else 0 (also when the work budget ran out: the queues then stay).
int presolve_probe_propagate(ProbeWorkspace *ws, int slot, int literal_mode,
                             WorkCounter *counter);

// The encoded minimum activity act after a positive coefficient a had its
// column's lower bound rise from old_lb to new_lb (for a negative
// coefficient pass -a and the negated bounds of the upper bound); row r is
// recomputed from the slot bounds lb/ub when the last infinite
// contribution goes or the step is 1e10 or more.  Rounds downwards.
double presolve_probe_minact_update(const ProbeWorkspace *ws, int32_t r, double act, double a,
                                    double old_lb, double new_lb, const double *lb,
                                    const double *ub, WorkCounter *counter);
// The mirror image for the maximum: positive a, upper bound falling from
// old_ub to new_ub.  Rounds upwards.
double presolve_probe_maxact_update(const ProbeWorkspace *ws, int32_t r, double act, double a,
                                    double old_ub, double new_ub, const double *lb,
                                    const double *ub, WorkCounter *counter);
// The encoded minimum and maximum activity of quadratic row q (the
// PresolveModel's quadratic constraint q) over the bounds lb/ub, minus its
// right-hand side, rounded outwards; a term whose minimum (maximum) is
// unbounded counts as one infinite contribution.  3 units per linear and 7
// per product term.
void presolve_probe_qrow_activity(const ProbeWorkspace *ws, int32_t q, const double *lb,
                                  const double *ub, double *minact, double *maxact,
                                  WorkCounter *counter);
// The quadratic rows of column col follow its bound change from [old_lb,
// old_ub] to the bounds now in lb/ub: the encoded activities minact and
// maxact (per activity position) are updated term by term, and a row whose
// last infinite contribution goes is recomputed.  In slot mode (the
// working activities of a probe) the rows are touched and, with queue set,
// queued when their minimum rose (or an equality's maximum fell) by more
// than 0.001 while some column's range exceeds the slack.  lb and ub are
// as on entry when it returns.  3 units per term.
void presolve_probe_qrow_update(ProbeWorkspace *ws, double *lb, double *ub, double *minact,
                                double *maxact, int slot_mode, int queue, int32_t col,
                                double old_lb, double old_ub, WorkCounter *counter);
// The encoded minimum and maximum activity of selected row r over the
// bounds lb/ub, minus its right-hand side, rounded outwards.
void presolve_probe_row_activity(const ProbeWorkspace *ws, int32_t r, const double *lb,
                                 const double *ub, double *minact, double *maxact,
                                 WorkCounter *counter);
