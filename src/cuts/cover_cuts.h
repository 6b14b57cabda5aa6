// Lifted cover cuts and the row relaxation and lifting they are made of.
//
// A source row (a model row, a tight pool cut, a learned row) is relaxed to
// a knapsack over binary columns by substituting bounds, variable-bound
// expressions and implications for the other columns; the knapsack is
// complemented so that all weights are positive, a minimal cover violated
// at the point is searched, and the cover inequality is lifted
// sequentially with a minimum-weight table.  The GUB cover separator and
// the aggregated-row cut generator reuse the relaxation and the lifting.
//
// Validity at nodes: the relaxation reads the search domain's bounds
// (mip_domain_lb/_ub), not the node's own.  Whenever a bound it used
// differs from the global one (or a variable-bound expression was
// substituted, whose constants may rest on node bounds),
// the relaxed row is marked local and a cut from it at a node of depth > 0
// goes to the node's subtree only (add_local_cut_to_pool).
#pragma once

#include <cstdint>

#include "cuts/row_cut_out.h"

#include "mip/search/plugin_tables.h"

struct CutRound;
struct Env;
struct ImplicationStore;
struct MipNode;
struct MipSearch;
struct VarBoundTables;
struct WorkCounter;

// What the relaxation of a row reads besides the row itself.  Arrays over
// positions run over the columns, then the row slacks.
struct CoverRelaxContext {
    Env *env = nullptr;  // of the search's working model
    double feas_tol = 1e-6;  // FeasibilityTol
    double int_tol = 1e-5;   // IntFeasTol
    int32_t ncols = 0;
    int32_t nrows = 0;
    const char *types = nullptr;  // 'B' marks a binary column; columns only are read
    const double *x = nullptr;    // the point; null: no point-based substitution
    const double *lb = nullptr;   // node bounds over positions
    const double *ub = nullptr;
    // Global bounds over positions; null: no bound counts as local.
    const double *global_lb = nullptr;
    const double *global_ub = nullptr;
    // Best implication entry per position for the lower and the upper
    // side (-1 none); either may be null (no implications).
    const int32_t *best_lower = nullptr;
    const int32_t *best_upper = nullptr;
    const ImplicationStore *implications = nullptr;  // null: no implications
    const VarBoundTables *tables = nullptr;          // null: no expressions
    int32_t use_sources = 0;  // 1: the tables' row sources are compared with the row id
    int32_t rank = 0;         // the rank of the cuts filed (0: from model rows)
};

// The relaxed knapsack of one row: count binary entries sum val * x <= rhs.
// local is 1 when the relaxation used a bound that only the node allows.
struct CoverRelaxedRow {
    int32_t count = 0;
    int32_t *ind = nullptr;  // caller's arrays of one slot per column
    double *val = nullptr;
    double rhs = 0.0;
    int32_t local = 0;
};

// The work arrays of the cover routines, each one slot per column (the
// position map one per column and row slack), owned by the caller.
struct CoverWork {
    Env *env = nullptr;
    int32_t ncols = 0;
    int32_t *relax_ind = nullptr;
    double *relax_val = nullptr;
    double *weight = nullptr;    // dense, by column
    double *xprime = nullptr;    // dense, by column
    int32_t *position = nullptr; // zeroed once; then also the complemented flags
    int32_t *scratch1 = nullptr;
    int32_t *scratch2 = nullptr;
    int32_t *cut_ind = nullptr;
    double *cut_val = nullptr;
    const double *sort_key = nullptr;  // dense |reduced cost|, or null
};

// Allocates the arrays of *w for ncols columns and nrows rows (position
// map zeroed); 0 or 10001 with nothing left allocated.  cover_work_free
// frees them.
int cover_work_alloc(Env *env, int32_t ncols, int32_t nrows, CoverWork *w);
void cover_work_free(CoverWork *w);

// Relaxes sign * (sum val[k] * x[ind[k]] <= rhs) to a knapsack over binary
// columns into *out (its ind and val are the caller's column-sized
// arrays).  row_id is the model row's index or -1.  position is the
// caller's position map (one per column and row slack, zeroed once, never
// cleared).  Returns the number of binary entries (0 also when an infinite
// bound would have to be substituted).
int32_t cover_relax_row(const CoverRelaxContext *ctx, int32_t row_id, int32_t len,
                        const int32_t *ind, const double *val, double rhs, double sign,
                        int32_t *position, CoverRelaxedRow *out, WorkCounter *work);

// A complemented binary knapsack sum weight[j] * x'[j] <= cap over the n
// entries cols[0 .. n), with x' = 1 - x where complemented[j] is nonzero
// and x' = x elsewhere.  weight, complemented, xprime (x' at the point)
// and sort_key (the order of the lifting steps; may be null) are dense, by
// column.  The lifting table starts with room for max(size_hint, n).
struct CoverKnapsack {
    int32_t size_hint = 0;
    int32_t n = 0;
    const int32_t *cols = nullptr;
    const double *weight = nullptr;
    double cap = 0.0;
    const int32_t *complemented = nullptr;
    const double *xprime = nullptr;
    const double *sort_key = nullptr;
    double feas_tol = 0.0;
    double int_tol = 0.0;
};

// The cut a lifting writes, sum val * x <= rhs over count columns ind (the
// caller's arrays of n entries at least), and the two scratch arrays of n
// entries each it works in.
struct CoverCutBuffer {
    int32_t *ind = nullptr;
    double *val = nullptr;
    int32_t *scratch1 = nullptr;
    int32_t *scratch2 = nullptr;
    int32_t count = 0;
    double rhs = 0.0;
};

// Minimal cover and sequential lifting of *knapsack into *cut: integral
// coefficients over uncomplemented columns; cut->count 0 means no cut.
// 0 or 10001.
int cover_lift_knapsack(Env *env, const CoverKnapsack *knapsack, CoverCutBuffer *cut,
                        WorkCounter *work);

// A row a cover cut is separated from: sign * (sum val[k] * x[ind[k]] <=
// rhs) over len entries, the model row's index or -1, whether the row
// itself holds only below some node, and the type of its cut.
struct CoverSourceRow {
    int32_t row_id = -1;
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double rhs = 0.0;
    double sign = 1.0;
    int32_t source_local = 0;
    int32_t cut_type = 0;
};

// One row in, at most one cover cut of the row's type into the node's
// deferred buffer (local to the node's subtree when it rests on node
// bounds at depth > 0).  *added (may be null) is raised by one for a cut.
// 0, or the error of the lifting or of the pool.
int cover_separate_row(MipNode *node, const CoverRelaxContext *ctx, CoverWork *w,
                       const CoverSourceRow *row, int32_t *added, WorkCounter *work);

// One aggregated row (its nz columns on cols, coefficients in the dense
// array dense_val by column) in, one cover cut handed back in
// *cut_count, *cut_rhs, w->cut_ind, w->cut_val (count 0: none).  It adds
// nothing itself.  *local receives whether the cut rests on node bounds.
// 0 or 10001.
int cover_cut_from_row(const CoverRelaxContext *ctx, CoverWork *w, int32_t nz,
                       const int32_t *cols, const double *dense_val, double rhs,
                       int32_t *cut_count, double *cut_rhs, int32_t *local, WorkCounter *work);

// The readings of a row of the given sense as '<' rows, by the sign
// multiplying it: an '=' row negated first, then as it stands; a '>' row
// negated unless its entries are stored negated already (a model's
// rows_negated).  Returns the number of readings.
int32_t cover_row_signs(char sense, int32_t stored_negated, double signs[2]);

// The separator of one cut round: model rows, at the root the tight cuts
// of the active pool, and with round->inf_proof_rows the worker's learned
// rows.  Raises *round->found by the cuts added.  0 or 10001 (or the
// pool's error); a limit stops it quietly with 0.
int separate_cover_cuts(const CutRound *round, WorkCounter *work);

// The separator row's exec.
int cover_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                         PluginOutcome *outcome, WorkCounter *work);
// The row's test in the cut loop: asked while cover cuts are on, with the
// loop's row marks made first (the separator marks the rows it used).
int cover_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

// The relaxation context of a round: node bounds, global bounds,
// implications and the round's tables.  0, or 10002 when the search has
// no domain or no model.
int cover_context_for_round(const CutRound *round, CoverRelaxContext *ctx);
