// Basic values of the QP simplex and the shifts that keep one side of the
// KKT system feasible.  Each iteration first brings the basic values up to
// date: after a pivot or a bound flip they are updated from the entering
// column of the last step; after a refactorization they are computed from
// scratch, with a residual check that may tighten the Markowitz tolerance.
// Every basic variable is then classified against its condition in the
// current mode: the side the mode keeps feasible (x and s in primal mode,
// d and y in dual mode) is shifted back on the spot (bounds in primal mode,
// linear costs in dual mode), and violations of the other side fill the
// violation list of the QpWork, from which the next driving variable is
// chosen.
//
// Numbering (qp_work.h): KKT columns 0..n-1 are x, n..N-1 the multipliers
// y; the slack of row r is N + r (d_i for r < n, s_k for r = n + k); the
// complement of j is j + N for a column, j - N for a slack.
//
// Everything is a template over the scalar type of the simplex values,
// instantiated for double and long double (the extended build).
#pragma once

#include <cstdint>

struct SimplexWork;
struct WorkCounter;

// What the last iteration did to the basis, kept by the QP simplex loop
// from its pivot step for the incremental update of the next iteration.
// The entering column stays in the workspace's ftran_col (as the ratio
// test saw it: compacted, negated when `negated` is 1).
enum QpStepKind : int32_t {
    QP_STEP_NONE = 0,   // nothing moved
    QP_STEP_PIVOT = 1,  // `entering` took basis position `leave_pos`
    QP_STEP_FLIP = 2,   // `entering` moved between its bounds, the basis kept
};

struct QpStep {
    int32_t kind;             // QpStepKind
    int32_t entering;         // entering variable
    int32_t entering_status;  // its status before the step (-1 .. -5)
    int32_t leave_pos;        // basis position the entering variable took (pivot)
    int32_t leaving;          // variable that left (its new status already set), -1 on a flip
    int32_t negated;          // 1 when the column was used negated (the column sign flag)
    int32_t from_target;      // 1 when the entering variable was the change-list target:
                              // it started from the amount `amount`
    double pivot;             // column entry at leave_pos, as held in the column
    double amount;            // the change amount of a target (1e-50 stands for 0)
};

// What one computation of the basic values found.
struct QpValuesOutcome {
    int32_t full;              // 1 when computed from scratch, 0 updated from the column
    double largest_violation;  // largest violation found (0 none), for qp_violation_threshold
};

// Brings the basic values up to date and classifies the basis positions:
// the incremental update from `step` when the QpWork's `incremental` is
// nonzero, else the full computation.  The statuses and the header are
// those after the step (the leaving variable at its new status).  Returns
// 0, or 10005 without a QpWork or a factor.  `violations_found` of the
// QpWork becomes the number of positions found violated: all of them
// after a full computation, those of the column after an update.
//
// A nonbasic variable with a live entry in the change list
// (basis.superbasic_idx / superbasic_val) stands at the entry's amount,
// not at its bound.
template <typename Real>
int qp_basic_values(SimplexWork *work, const QpStep *step, QpValuesOutcome *outcome,
                    WorkCounter *counter);

// The full computation alone: basic values from the adjusted right-hand
// side, the residual check (numeric-trouble count, error estimate,
// Markowitz tolerance), the classification of every position and the
// violation list rebuilt from empty.  Returns 0 or an error code.
template <typename Real>
int qp_values_full(SimplexWork *work, QpValuesOutcome *outcome, WorkCounter *counter);

// The incremental update alone (see QpStep).  A pivot the column cannot
// carry (no pivot element, a position out of range) is taken by a full
// computation instead.  Returns 0 or an error code.
template <typename Real>
int qp_values_update(SimplexWork *work, const QpStep *step, QpValuesOutcome *outcome,
                     WorkCounter *counter);

// Classifies basis position pos against its condition in the current
// mode, shifting the kept side, and sets its position flag; a violation
// divided by `weight` is stored.  With incremental 1 a position already
// listed keeps its flag and a new violation is listed only when it reaches
// the violation threshold; with 0 every violation is listed.  Returns the
// violation (0 when none).
template <typename Real>
double qp_classify_position(SimplexWork *work, int32_t pos, int incremental, double weight);

// Thins the violation list after a full computation: the threshold becomes
// a factor (0.001 with no entering variable pending, or when at least
// `column_count` positions were found violated; else 1e-5) times
// `largest_violation` when the old threshold is zero, the largest does not
// exceed it, or the candidate is larger; listed positions below it leave.
template <typename Real>
void qp_violation_threshold(SimplexWork *work, double largest_violation, int entering_pending,
                            int32_t column_count);
