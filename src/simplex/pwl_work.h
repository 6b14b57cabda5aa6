// The piecewise-linear state of a simplex workspace.
//
// A column with a piecewise-linear objective of two or more pieces is seen
// by the simplex as a column whose bounds and cost are those of its current
// piece: lower bound the piece's left end (the column's LB for its first
// piece, else the right end of the piece before), upper bound the piece's
// right end, cost the piece's slope.  The intercepts of the current pieces
// add up to obj_offset, so the simplex objective is cost' x + obj_offset.
// A column at a breakpoint moves to the neighbouring piece by changing its
// bounds and cost; its value does not change.
//
// PwlWork is created once per SimplexWork (pwl_work_create) and lives as
// long as it: simplex_work_free frees it (pwl_work_free).  At creation the
// workspace's bound and cost pointers (lp.lb, lp.ub, lp.obj) are pointed at
// the record's own arrays; pwl_work_free points them back.  The piece table
// itself is the model data's (model/pwl_objective.h) and is only borrowed.
//
// Invariant once the pieces are installed (piece_state 1): for a column j
// with pieces, current piece k and p = first_piece[j] + k,
//   lb[j]   = (k == 0 ? model_lb[j] : piece_end[p - 1]),
//   ub[j]   = piece_end[p],
//   cost[j] = piece_slope[p],
// and obj_offset is the sum of piece_intercept[p] over those columns.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct SimplexWork;

// piece_state values.
constexpr int32_t PWL_STATE_FRESH = 0;       // the simplex arrays hold no pieces yet
constexpr int32_t PWL_STATE_CHOSEN = -1;     // current pieces chosen, not installed
constexpr int32_t PWL_STATE_NONBASIC = -2;   // nonbasic pieces installed, basic ones to fit
constexpr int32_t PWL_STATE_INSTALLED = 1;   // every piece installed

// target_piece values besides a breakpoint index (relative to the first
// piece of the column: breakpoint b is the right end of piece b).
constexpr int32_t PWL_TARGET_FIRST_LEFT = -1;  // the left end of the first piece
constexpr int32_t PWL_TARGET_NONE = -2;

struct PwlWork {
    int32_t error_code;         // error left by a failed piece step of the dual ratio test
    int32_t piece_step_count;   // consecutive dual iterations that only moved a piece
    int32_t piece_step_growth;  // those of them that made the leaving row worse
    int32_t num_pwl_vars;       // columns with two or more pieces (at creation)
    double obj_offset;          // sum of the intercepts of the current pieces
    int32_t piece_state;        // PWL_STATE_*
    int32_t target_piece;       // last primal ratio test: breakpoint landed on, PWL_TARGET_*
    double step_length;         // distance of the entering column's last move on its own

    // The last ratio test of a primal iteration on the pieces
    // (simplex/pwl_primal_ratio.h): 1 when the breakpoint test chose the
    // step, the step, the entry of the entering column that leaves (-1
    // none), the breakpoint it lands on (PWL_TARGET_*), the alpha threshold
    // of the test, and 1 when carrying the step out moved basic columns to
    // pieces of other costs.
    int32_t primal_ratio_used;
    int32_t leave_entry;
    int32_t leave_target;
    double primal_step;
    double primal_threshold;
    int32_t basic_costs_moved;

    int32_t num_cols;  // n
    int32_t num_rows;  // m

    // Borrowed from the model data (scaled with it).
    const int32_t *first_piece;      // n + m: first piece of each column (0 for rows)
    const int32_t *num_pieces;       // n + m: pieces of each column; 0 plain column or row
    const double *piece_slope;       // per piece; 1e30 or more: infinite (forbidden) piece
    const double *piece_intercept;   // per piece
    const double *piece_end;         // per piece: right end
    const double *model_lb;          // n + m: the model data's LB, left end of a first piece

    // Owned.
    double *lb;          // n + m: working lower bounds (the workspace's lp.lb)
    double *ub;          // n + m: working upper bounds (lp.ub)
    double *cost;        // n + m: working costs (lp.obj)
    int32_t *cur_piece;  // n: current piece relative to first_piece, -1 plain column
    int32_t *saved_piece;  // n: cur_piece at the last basis snapshot

    // The workspace's own bound and cost arrays, given back when the record
    // is freed.
    double *work_lb;
    double *work_ub;
    double *work_obj;

    // Scratch of the dual ratio test (stop pieces and the kept candidate
    // list), kept from one iteration to the next and grown when a row
    // needs more, so that the common iteration allocates nothing.
    int32_t *dual_scratch;
    int64_t dual_scratch_len;
};

// True when column j (structural or slack) has pieces in the record.
inline bool pwl_column(const PwlWork *pwl, int32_t j) {
    return pwl != nullptr && pwl->num_pieces != nullptr && j >= 0 && j < pwl->num_cols &&
           pwl->num_pieces[j] > 0;
}

// Creates the model's SimplexWork's PwlWork from its LP data: the owned
// arrays, the borrowed piece table, the slack entries of lb, ub and cost
// (rows: lb 0, ub 0 for '=' rows and the infinite bound otherwise, cost 0),
// and redirects the workspace's lp.lb, lp.ub and lp.obj to the new arrays.
// The structural entries are set by pwl_load_pieces.  Nothing happens when
// the record exists already.  0; 10001 when memory runs out (the workspace
// then has no PwlWork and its arrays are as before); 10005 without a
// loaded workspace.
int pwl_work_create(Model *model);
// Frees the record of the workspace (if any), pointing lp.lb, lp.ub and
// lp.obj back to the workspace's own arrays; clears work->pwl_work.
void pwl_work_free(SimplexWork *work);

// Loads the structural entries by piece_state: FRESH: every column plain
// (cur_piece -1, Obj, LB, UB of the data), obj_offset 0, state CHOSEN;
// any negative state: plain columns from the data, pieced columns with
// cur_piece clamped into [0, pieces - 1] and the bounds and cost of that
// piece, obj_offset the sum of intercepts, state INSTALLED; INSTALLED:
// nothing.
void pwl_load_pieces(SimplexWork *work, const ModelData *data);

// At least len ints of the record's dual ratio-test scratch (contents not
// kept when it grows); null when memory runs out.
int32_t *pwl_dual_scratch(Env *env, PwlWork *pwl, int64_t len);

// Moves column j to piece k (relative to its first piece): bounds and cost
// of the workspace (lp.lb, lp.ub, lp.obj), cur_piece and obj_offset.
void pwl_set_piece(SimplexWork *work, int32_t j, int32_t piece);
// The same on the record's own arrays, to piece old_piece + step; the old
// piece's intercept leaves obj_offset.
void pwl_set_piece_arrays(PwlWork *pwl, int32_t j, int32_t old_piece, int32_t step);

// Loads a given start of a model with pieces: the column and row statuses
// (superbasic columns put at a finite bound when they have one), and with
// primal values (and optionally duals, both in user space) the piece of
// every column chosen from its value.  Creates the PwlWork when missing.
// 0 or 10001.
int pwl_warm_start(Model *model, const int32_t *col_status, const int32_t *row_status,
                   const double *x, const double *pi);

// Moves every basic pieced column to the piece that contains its value
// (xb: basic values by basis position); with piece_state INSTALLED a value
// inside the current piece (within 0.1 of the feasibility tolerance) keeps
// it.  Leaves piece_state INSTALLED.
template <typename Real>
void pwl_fit_basic_pieces(SimplexWork *work, const Real *xb);
// The same for the listed basis positions only, always moving to the
// piece that contains the value.
template <typename Real>
void pwl_fit_listed_pieces(SimplexWork *work, int32_t count, const int32_t *positions,
                           const Real *xb);

// The piece of column j that contains value v: the first whose right end
// is at least v, else the last.
int32_t pwl_piece_of_value(const PwlWork *pwl, int32_t j, double v);

// Copies cur_piece into saved_piece (taken with the workspace's basis
// snapshot) and back.
void pwl_save_pieces(PwlWork *pwl);
void pwl_restore_pieces(PwlWork *pwl);
