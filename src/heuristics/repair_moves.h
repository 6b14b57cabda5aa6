// Single-column moves on a point of the search's model, with the slacks
// and the objective they change kept up to date, the SOS checks of such a
// point, and the local search that repairs violated rows, quadratic and
// bilinear constraints and SOS constraints of a rounded point by
// single-column moves.
//
// Slacks are kept in '<' form: for row i with the factor s_i that turns it
// into a '<' (or '=') row (model_row_le_sign), the slack is
// s_i (rhs_i - a_i x).  A row is violated when its slack is below -1e-6,
// an equality row also when it is above 1e-6.  The quadratic constraints,
// then the bilinear constraints, have slacks of the same form in one array
// of their own (the "nonlinear slacks", index c: quadratic constraint c
// below the quadratic count, else bilinear constraint c - that count).
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

#include "model/model.h"

struct Env;
struct IndexedHeap;
struct MipSearch;
struct Model;
struct WorkCounter;

// The repair level of a constraint that has none.
constexpr int32_t REPAIR_NO_LEVEL = 2000000000;

// Moves (column, change) in the order they were found.
struct RepairMoveList {
    int32_t count = 0;
    EnvArray<int32_t> columns;
    EnvArray<double> changes;
};

// Makes the search model's row-wise copy and its per-column SOS,
// quadratic and bilinear lists when they are missing (they belong to the
// model).  0 or 10001.
int repair_model_index(MipSearch *search);

// The '<'-form slack of every row of the search's model at x.
void repair_row_slacks(const ModelData *d, const double *x, double *slack, WorkCounter *work);
// Whether a '<'-form slack violates row r.
bool repair_row_violated(const ModelData *d, int32_t r, double slack);

// The count of quadratic and bilinear constraints, their '<'-form slacks
// at x, and whether a slack violates constraint c by more than tol.
int32_t repair_nl_count(const ModelData *d);
void repair_nl_slacks(Model *model, const double *x, double *nl_slack, WorkCounter *work);
bool repair_nl_violated(const ModelData *d, int32_t c, double slack, double tol);
// The factor that turns quadratic or bilinear constraint c into '<' form.
double repair_nl_sign(const ModelData *d, int32_t c);

// The change of the search's objective (linear and quadratic parts) when
// x[j] moves by change.
double repair_objective_change(const MipSearch *search, const double *x, int32_t j,
                               double change);

// Adds change to x[j], to *objective (may be null) and to the slacks of
// the rows (row_slack, may be null) and the quadratic and bilinear
// constraints (nl_slack, may be null) of column j.  With a heap, every
// such constraint whose slack is then below -1e-6 (rows) or violated by
// more than 1e-6 (the others) and that is not yet in the heap is pushed
// with its level (row r as r, constraint c as rows + c; levels null:
// REPAIR_NO_LEVEL).
void heur_shift_column(MipSearch *search, const int32_t *levels, IndexedHeap *heap, double *x,
                       double *row_slack, double *nl_slack, double *objective, int32_t j,
                       double change, WorkCounter *work);
// heur_shift_column without a heap; the move is appended to moves when
// given.  0 or 10001 (the move is applied, not listed).
int heur_shift_column_logged(MipSearch *search, double *objective, double *x, double *row_slack,
                             double *nl_slack, RepairMoveList *moves, int32_t j, double change,
                             WorkCounter *work);
// The change of the '<'-form activity of each quadratic or bilinear
// constraint of column j when x[j] moves by change, handed to visit(c,
// activity change) once per constraint.
template <typename Visit>
void repair_nl_changes(const ModelData *d, const double *x, int32_t j, double change,
                       Visit &&visit);

// Per SOS of d: counts[s] its members with |x| > tol, first[s] the
// position (within the set) of its first such member, -1 when none.
// *violated (may be null) is 1 when some SOS has two such members at
// least its type apart; with stop_at_first the scan ends at the first
// violated SOS (the later ones are not written).  Charges 2 per member
// and 5 per set.
void sos_count_nonzeros(const ModelData *d, const double *x, double tol, int32_t *counts,
                        int32_t *first, int32_t stop_at_first, int32_t *violated,
                        WorkCounter *work);
// Whether every SOS of d holds at x (no two members with |x| > tol at
// least its type apart).  Charges 2 per member.
bool sos_all_hold(const ModelData *d, const double *x, double tol, WorkCounter *work);
// Recounts SOS s (counts[s], first[s]) after a move of one of its members.
void sos_recount(const ModelData *d, const double *x, double tol, int32_t *counts,
                 int32_t *first, int32_t s, WorkCounter *work);
// Whether SOS s has more non-zero members than its type allows, or, for a
// count of 2, neither neighbour of the non-zero member at first[s] is
// non-zero.  first[s] may be -1 (unknown): it is then found by a scan and
// stored.  Charges 2 per member scanned.
bool sos_is_violated(const ModelData *d, const double *x, double tol, const int32_t *counts,
                     int32_t *first, int32_t s, WorkCounter *work);

// The state of a point that single-column moves keep up to date: the
// point, its '<'-form row slacks, its quadratic and bilinear slacks (null
// when the model has none), and per SOS the count of non-zero members
// (beyond IntFeasTol) and the position within the set of one non-zero
// member of a type-2 set (-1: unknown, found again by the next scan),
// both null when the model has no SOS; and the bounds a move must respect
// (null: none).  The model's function constraints are not kept: the
// routines below are for models without them.  They read the model's
// per-column SOS, quadratic and bilinear lists, which repair_model_index
// makes.
struct RepairPoint {
    double *x;
    double *row_slack;
    double *nl_slack;
    int32_t *sos_count;
    int32_t *sos_first;
    const double *lb;
    const double *ub;
};

// The change of the search's objective when x[j] moves by delta;
// charges 3 per off-diagonal quadratic objective entry of column j.
double move_objective_delta(const MipSearch *search, const double *x, int32_t j, double delta,
                            WorkCounter *work);

// Adds delta to x[j], appending the move to log (may be null) first, its
// objective change to *objective (may be null), and updates the slacks and
// the SOS counts of the point's sets of column j: a member that becomes
// non-zero adds 1 to the count, one that becomes zero subtracts 1 and
// clears a first position that named it.  0 or 10001 (the log could not
// grow; the move is then not applied).  Moves are taken back by applying
// them again with the negated delta.
int move_apply(MipSearch *search, double *objective, RepairPoint *point, RepairMoveList *log,
               int32_t j, double delta, WorkCounter *work);

// heur_shift_column under the name of the move kernel: the move with its
// objective and slack changes, each constraint of the column whose slack
// becomes violated pushed on the queue (may be null) with its key.
inline void move_apply_queued(MipSearch *search, const int32_t *keys, IndexedHeap *queue,
                              double *x, double *row_slack, double *nl_slack, double *objective,
                              int32_t j, double delta, WorkCounter *work) {
    heur_shift_column(search, keys, queue, x, row_slack, nl_slack, objective, j, delta, work);
}

// Whether x[j] + delta keeps the point feasible, testing in this order
// and stopping at the first failure: the bounds (1e-6), the objective
// when threshold exceeds -1e100 (threshold plus the change below -1e-6),
// the rows of column j (1e-6), its quadratic and bilinear constraints
// (FeasibilityTol), and its SOS when a zero member becomes non-zero (room
// in every set of the column; in a type-2 set with one non-zero member,
// only next to it).  A first position that is unknown is found and
// stored.  1 feasible, 0 not.
int move_is_feasible(MipSearch *search, RepairPoint *point, double threshold, int32_t j,
                     double delta, WorkCounter *work);

// Looks for single-column moves that repair the listed constraints
// (indices: rows, then the quadratic and bilinear constraints as rows + c,
// then the SOS constraints as rows + repair_nl_count + s), in list order.
// Each candidate move passes move_is_feasible with *objective_slack as
// its threshold (the slack then grows by the move's change when it
// exceeds -1e100).  A violated constraint without such a move, or the
// work limit reached before a listed constraint, fails the search.  The
// moves are taken back before the return: *moves lists them, with count
// -1 on failure; the point is as on entry (a type-2 first position may
// have become unknown).  0 or 10001.
int local_search_repair(MipSearch *search, int32_t count, const int32_t *list,
                        RepairPoint *point, RepairMoveList *moves, double *objective_slack,
                        double work_limit, WorkCounter *work);

template <typename Visit>
void repair_nl_changes(const ModelData *d, const double *x, int32_t j, double change,
                       Visit &&visit) {
    if (d->quad.qc_var_beg == nullptr) return;
    const double v = x[j] + change;
    const int32_t end = d->quad.qc_var_beg[j + 1];
    // The entries of one constraint lie side by side in the column's list.
    for (int32_t e = d->quad.qc_var_beg[j]; e < end;) {
        const int32_t c = d->quad.qc_var_con[e];
        double delta = 0.0;
        for (; e < end && d->quad.qc_var_con[e] == c; e++) {
            const int32_t p = d->quad.qc_var_partner[e];
            const double a = d->quad.qc_var_coef[e];
            if (p < 0) delta += a * change;
            else if (p == j) delta += a * (v * v - x[j] * x[j]);
            else delta += a * x[p] * change;
        }
        visit(c, repair_nl_sign(d, c) * delta);
    }
}
