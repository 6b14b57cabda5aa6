// The probing workspace: a compact, array-based copy of the rows that
// presolve probing works on, with column bounds, row activity bounds,
// optional quadratic rows and SOS lists, and auxiliary GUB pieces (cliques
// of binaries inside rows, each a piece row and a continuous piece column
// whose value is the clique's contribution to the row).  The probing search
// and its propagation change only the workspace; the probing driver
// transfers the results to the PresolveModel afterwards.  On several
// threads each worker gets a copy that shares the read-only arrays and owns
// the arrays the search writes.
//
// Index spaces.  Probing rows 0 .. n_sel_rows - 1 are the selected rows of
// the PresolveModel in increasing row order, n_sel_rows .. n_rows_total - 1
// the piece rows.  Probing columns 0 .. n_cols - 1 are the PresolveModel's
// columns, n_cols + k the piece column of piece k.  Activity positions
// (minact, maxact, row_max_range) are the selected rows, then n_sel_rows + q
// for quadratic row q; piece rows have none.  Literal codes: j for x_j = 1,
// ~j for x_j = 0.
//
// Activity encoding.  minact holds (finite part of the minimum activity) -
// rhs when no contribution is infinite, and -(k + 1) 2^400 when k >= 1 are;
// maxact likewise with +(k + 1) 2^400.  A bound at or beyond +-1e30 is
// infinite for activities.  PROBE_INF_RANGE in row_max_range stands for an
// infinite range.  Every inexact addition into an activity rounds outward
// (probe_add_outward).
#pragma once

#include <cmath>
#include <cstdint>

#include "model/model_hooks.h"
#include "runtime/work.h"

struct Env;
struct IndexSet;
struct Model;
struct PresolveCliqueTable;
struct PresolveModel;

// 2^400, the unit of the infinite-contribution encoding, and 5 * 2^399.
constexpr double PROBE_INF_UNIT = 0x1p400;
constexpr double PROBE_INF_RANGE = 5.0 * 0x1p399;

// What the search counted.
struct ProbeFound {
    int32_t tightened;
    int32_t tightened_bin;
    int32_t gub_eq;
};

// Links found by the search: column = slope * binary + offset.
struct ProbeLinks {
    int32_t count;
    int32_t *col;  // per probing column, -1 not linked
    double *slope;
    double *offset;
};

// The quadratic rows: per PresolveModel column (n_cols + 1 starts), the
// terms of the quadratic rows that contain it: row, partner column (-1 for
// a linear term, the column itself for a square term) and coefficient (or
// null); the per-column work arrays of quadratic propagation, and the lists
// of bounds it derives (room for the longest quadratic row: one entry per
// linear and two per product term); only when n_qrows > 0.
struct ProbeQuadRows {
    int32_t *row_kind;  // per quadratic row: 1 when no column repeats across its terms
    int32_t *col_start;
    int32_t *col_row;
    int32_t *col_partner;
    double *col_coef;
    QuadRowWork work;
    int32_t *out_col;
    double *out_lb;
    double *out_ub;
};

// Row-slack implication lists; head is indexed by selected row.
struct ProbeImplications {
    int32_t record;
    int64_t cap;
    int64_t count;
    int64_t *head;
    int64_t *next;
    int32_t *code;
    double *val;
};

// Fixing-literal records: per probed candidate k, the literals made false
// by its down probe in lits[ofs[2k], ofs[2k+1]) and by its up probe in
// lits[ofs[2k+1], ofs[2k+2]).
struct ProbeFixings {
    int64_t limit;
    int32_t record;
    int32_t n_probed;
    int64_t count;
    int64_t cap;
    int64_t *ofs;
    int32_t *lits;
};

// The search's own state.  Everything here is set up by
// presolve_probe_state_create for one search call and freed by
// presolve_probe_state_free; all null and zero between calls, so that a
// worker copy taken then shares none of it.
struct ProbeSearchState {
    // The PresolveModel's clique table, which fixings of binaries follow
    // (null: none); only read.
    const PresolveCliqueTable *cliques;
    // Propagation queues over [-n_rows_total, n_rows_total + num_sos +
    // n_qrows) and the literal queue over [-n_cols, n_cols) (literals made
    // false; only with fixings.record).
    IndexSet *queue_tight;
    IndexSet *queue_other;
    IndexSet *lit_queue;
    int32_t n_sos;           // the PresolveModel's sos.count when the state was made
    // Two outcome slots: bounds per probing column, a changed mark per
    // column, the changed columns in order of change, and the change
    // counts after the literal phase and after full propagation.
    double *slot_lb[2];
    double *slot_ub[2];
    uint8_t *slot_mark[2];
    int32_t *slot_changed[2];
    int32_t slot_n_changed[2];
    int32_t slot_n_lits[2];
    int32_t slot_n_full[2];
    // Shared by both slots, restored from the global values after every
    // fixing: working activities (per activity position), working piece
    // ranges, a flag word per touched-row position (rows, then quadratic
    // rows) and the list of touched positions.
    double *work_minact;
    double *work_maxact;
    int32_t *work_piece_range;
    uint8_t *row_flags;
    int32_t *touched;
    int32_t n_touched;
    // Queue entries deferred by literal-mode propagation (deferred, or the
    // state's own array when the builder gave none).
    int32_t *deferred_own;
    int32_t n_deferred;
    // The search's timer; propagation stops at budget * budget_factor.
    Timer timer;
};

struct ProbeWorkspace {
    Model *model;
    PresolveModel *pm;
    Env *env;

    // Sizes.
    int32_t n_rows_total;
    int32_t n_sel_rows;
    int32_t n_cols_total;
    int32_t n_cols;
    int32_t n_qrows;        // quadratic rows taking part (0 below probing level 3)
    int32_t cols_removed0;  // the PresolveModel's counts.cols_removed at construction

    // Column-wise matrix over all probing rows (n_cols_total + 1 starts).
    int32_t *col_start;
    int32_t *col_row;
    double *col_val;
    // Row-wise matrix (n_rows_total + 1 starts); row_bin_start is each
    // row's first binary entry (entries before it are general or piece
    // columns).
    int32_t *row_start;
    int32_t *row_bin_start;
    int32_t *row_col;
    double *row_val;
    // One byte per entry of the piece rows, from the first piece-row entry:
    // the piece sense ('<' at most one literal true, '=' exactly one) at a
    // piece row's first entry, 1 for a complemented member literal, else 0.
    uint8_t *piece_lit_neg;
    double *piece_const;    // per piece: sum of the complemented members' coefficients
    double *row_rhs;        // per probing row; 0 for piece rows
    double *row_max_range;  // per activity position
    // Quadratic row q is the PresolveModel's quadratic constraint q (its
    // terms, right-hand side and sense are read there); activity position
    // n_sel_rows + q, touched position n_rows_total + q.
    char *col_type;         // per probing column; 'C' for piece columns
    int32_t *col_sos_start; // per column, the SOS constraints containing it (or null)
    int32_t *col_sos;
    double int_tol;

    double budget;          // work budget of the search
    double budget_factor;   // 1.0 at the start
    int32_t stopped;
    int32_t worker;         // thread index, 0 on the calling thread
    int32_t keep_order;     // the caller fixes the candidate order

    // Bounds per probing column, and their copies at construction.
    double *lb;
    double *ub;
    double *lb0;
    double *ub0;
    char *row_sense;        // per probing row: '<' or '='; '=' for piece rows
    double *minact;         // per activity position, encoded
    double *maxact;
    // Two per piece: the member columns giving the piece column's smallest
    // and largest value, -1 when no member can, -2 when no literal true.
    int32_t *piece_range;

    int32_t *n_down;        // per probing column, shared between threads
    int32_t *n_up;

    ProbeFound found;  // written by the search
    ProbeLinks links;
    ProbeQuadRows quad;
    ProbeImplications impl;
    ProbeFixings fixings;

    // num_sos + n_qrows + 2 n_rows_total entries.
    int32_t *deferred;

    // 1 for a worker copy, which owns only the arrays the search writes.
    int32_t is_copy;

    ProbeSearchState search;
};

// s = a + b rounded outward for a maximum (upward) or a minimum (downward)
// activity: an inexact sum is multiplied by 1 +- 2^-52 away from the side
// it must not cross.
inline double probe_add_outward_max(double a, double b) {
    const double s = a + b;
    const bool exact = std::fabs(a) >= std::fabs(b) ? (s - a) == b : (s - b) == a;
    if (exact) return s;
    return s > 0 ? s * (1.0 + 0x1p-52) : s * (1.0 - 0x1p-52);
}
inline double probe_add_outward_min(double a, double b) {
    const double s = a + b;
    const bool exact = std::fabs(a) >= std::fabs(b) ? (s - a) == b : (s - b) == a;
    if (exact) return s;
    return s < 0 ? s * (1.0 + 0x1p-52) : s * (1.0 - 0x1p-52);
}
