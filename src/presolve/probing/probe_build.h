// Construction of the probing workspace (ProbeWorkspace of
// presolve/probe_workspace.h): the GUB pieces found inside the selected
// rows, the probing rows and columns built from the PresolveModel, the
// initial activity bounds, the per-thread copies, and the piece bounds that
// construction and propagation share.
//
// A GUB piece is a clique of binary literals inside a row (at most one
// literal true, or exactly one for sense '='), with the coefficients the
// row gives them divided by their common divisor.  The workspace
// represents each piece by a piece row  -w_k + sum v_i x_i = 0  and a
// continuous piece column w_k (probing column n_cols + k); a GUB row of the
// PresolveModel holds m * w_k in place of the piece's entries.
//
// Everything here allocates through the environment's allocator and
// returns 0 or an error code (10001 when memory runs out); on an error
// nothing is left allocated in the outputs.
#pragma once

#include <cstdint>

#include "presolve/cliques/clique_extraction.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/work.h"

struct Env;
struct Model;
struct PresolveModel;

// The GUB pieces of one probing round, and the clique lists that the
// extraction found (the row lifting of the round reads them afterwards).
// Zero-initialise before probe_extract_gub_pieces; free with
// probe_gub_pieces_free.
struct ProbeGubPieces {
    // Pieces: piece k has the entries pool_lit/pool_val[piece_start[k] ..
    // piece_start[k + 1]), literal codes ascending (j for x_j = 1, ~j for
    // x_j = 0) with the row coefficient of the literal's column divided by
    // the piece's common divisor; piece_sense[k] is '<' (at most one
    // literal true) or '=' (exactly one).
    int32_t n_pieces;
    int64_t *piece_start;  // n_pieces + 1
    int32_t *pool_lit;
    double *pool_val;
    char *piece_sense;

    // GUB rows: row_gub[i] (per PresolveModel row) is the GUB index of row
    // i, -1 when the row has no piece; GUB row g refers to the pieces
    // ref[ref_start[g] .. ref_start[g + 1]).
    int32_t n_gub_rows;
    int32_t n_rows;     // length of row_gub (the PresolveModel's num_rows)
    int32_t *row_gub;
    int64_t *ref_start;  // n_gub_rows + 1
    int32_t *ref;

    // The cliques that the extraction found over all rows (binaries only);
    // the row lifting of the round reads them too.  Zeroed when there are
    // none.
    PresolveCliques cliques;
};

// Frees every array of the record and zeroes it; a zeroed record is
// accepted.
void probe_gub_pieces_free(Env *env, ProbeGubPieces *gub);

// Finds the GUB pieces of the rows the driver selected.  row_map has one
// entry per PresolveModel row: the probing-row index of a selected row, -1
// for one not selected.  The cliques of all rows are extracted first
// (presolve_extract_cliques, which may fix columns); a selected clique row
// with more than two live entries and a finite maximum activity (or, for an
// equality, a finite minimum activity) is covered by cliques, and each
// accepted piece is stored once, shared by the rows whose pieces have the
// same literals and coefficients within 1e-10 (then '=' when either had
// it).  gub must be zeroed on entry.  0, 10001, 3 when the extraction
// finds crossing bounds (infeas.col set), or the code of the extraction's
// column fixing, presolve_log_progress or presolve_check_stop; on a
// non-zero code gub is freed.
int probe_extract_gub_pieces(Env *env, PresolveModel *pm, const int32_t *row_map,
                             ProbeGubPieces *gub);

// The number of entries the workspace of these selected rows would hold:
// the selected rows' live entries, less the entries the pieces replace,
// plus one per piece reference, plus one per piece and the pieces' entries.
// gub may be null (no pieces).  The driver builds no workspace when this
// exceeds 2e9.
int64_t probe_workspace_estimate(const PresolveModel *pm, int32_t n_sel_rows,
                                 const int32_t *sel_rows, const ProbeGubPieces *gub);

// What the driver decided for the search of this round.
struct ProbeBuildArgs {
    double budget;        // work budget of the search
    int32_t record_lits;  // record the fixing literals of each probe
    int32_t record_impl;  // record row-slack implications
    int32_t keep_order;   // the caller fixes the candidate order
    int32_t n_qrows;      // quadratic rows asked to take part (see probe_workspace_build)
    double int_tol;       // IntFeasTol
};

// Builds the main workspace from the selected rows sel_rows[0 ..
// n_sel_rows) (PresolveModel rows in increasing order) and the pieces of
// gub (null or n_pieces 0: no pieces): rows and piece rows, the column
// data and piece bounds, the row order the search needs, the column-wise
// matrix, the SOS lists and the initial activity bounds.  With
// args->n_qrows positive every quadratic constraint of the PresolveModel
// takes part as a quadratic row (n_qrows = num_qconstrs): per-column term
// lists, row kinds, activities with their largest column ranges and the
// work arrays of quadratic propagation.  Work goes to the PresolveModel's
// counter.  *out is the new workspace (null on failure).  0, 10001, or the
// code of build_var_qconstr_lists.
int probe_workspace_build(Env *env, PresolveModel *pm, const ProbeBuildArgs *args,
                          int32_t n_sel_rows, const int32_t *sel_rows,
                          const ProbeGubPieces *gub, ProbeWorkspace **out);

// The encoded activity bounds of selected probing row i over the bounds
// lb/ub (per probing column): *minact and *maxact as in probe_workspace.h,
// *range the largest |a| (ub - lb) of the row's entries (PROBE_INF_RANGE
// when a bound is infinite).  4 units per entry and 9 per row.
void probe_row_activity(const ProbeWorkspace *ws, int32_t i, const double *lb, const double *ub,
                        double *minact, double *maxact, double *range, WorkCounter *counter);

// Allocates the fixing-literal records of a workspace for n_candidates
// candidates: fixings.ofs (2 n_candidates + 1 offsets), lits (lit_capacity
// literals, fixings.cap set) and deferred (num_sos + n_qrows + 2 n_rows_total
// entries), replacing any the workspace owned.  0 or 10001 (the workspace
// as it was).
int probe_workspace_alloc_lits(Env *env, ProbeWorkspace *ws, int32_t n_candidates,
                               int64_t lit_capacity);

// A worker copy of the main workspace for thread `worker`: the record
// copied whole, is_copy 1, new arrays of lb, ub, row_sense, minact,
// maxact, piece_range and links.col copied from the main workspace, new
// zeroed links.slope and links.offset (and the quadratic work arrays and
// derived-bound lists when quadratic rows take part); every other array is
// shared with the main
// workspace.  With fixings.record set the copy gets its own literal records
// (probe_workspace_alloc_lits with n_candidates and lit_capacity).  *out is
// null on failure.  0 or 10001.
int probe_workspace_copy(Env *env, const ProbeWorkspace *main_ws, int32_t worker,
                         int32_t n_candidates, int64_t lit_capacity, ProbeWorkspace **out);

// Frees a workspace and clears the handle: for a copy only the arrays it
// owns (above, and the implication lists the search allocated in it), for
// the main workspace every array.  Copies are to be freed before the main
// workspace they share arrays with.  A null handle or workspace is
// accepted.
void probe_workspace_free(Env *env, ProbeWorkspace **ws);

// The bounds of the piece column of piece row `row` (a probing-row index at
// or above n_sel_rows) under the member bounds lb/ub: *new_lb and *new_ub
// (optional) receive the piece column's bounds clipped by its current ones,
// *pos_lo and *pos_hi (optional) the entry positions (indices into row_col)
// of the members that give the smallest and the largest value, -2 when that
// value comes from no literal being true, -1 when no member can give it.
// piece_range (two per piece) receives the member columns at those
// positions, or the negative codes.  4 units per member examined.  Returns
// twice the piece number (the index of its first piece_range entry).
int32_t presolve_probe_piece_bounds(const ProbeWorkspace *ws, int32_t row, const double *lb,
                                    const double *ub, int32_t *piece_range, double *new_lb,
                                    double *new_ub, int32_t *pos_lo, int32_t *pos_hi,
                                    WorkCounter *counter);
