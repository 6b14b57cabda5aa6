// Cliques of the presolve working model's rows and SOS sets, and the cover
// of one row by them.
//
// A clique is a set of literals of which at most one leaves its base bound
// (sense '<'), or exactly one (sense '=').  Literal j: column j leaves its
// lower bound (x_j = 1 for a binary); ~j: column j leaves its upper bound
// (x_j = 0).  Extraction reads the linked form and the row activities
// (row_min_gap, row_max_gap, row_min_inf, row_max_inf), which must be
// current; it fixes on the way the columns whose bounds have met.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct PresolveModel;

// The cliques extraction returns; every array comes from the environment
// and is released by presolve_cliques_free.
struct PresolveCliques {
    int32_t num_cliques;
    int32_t num_cols;         // columns the per-column index covers
    int32_t *clique_beg;      // num_cliques + 1: members of q in clique_ind[beg[q], beg[q + 1])
    int32_t *clique_ind;      // member literals, clique by clique
    char *clique_sense;       // per clique: '<' or '='
    // Per clique, 1 when at most one member's column is not binary (the
    // at-most-one rule then holds for partial moves too); null unless asked.
    int32_t *clique_exact;
    // Per column, the cliques holding it in increasing clique order: q when
    // it occurs as literal j, ~q when as ~j, in
    // col_clique_ind[col_clique_beg[j], col_clique_beg[j + 1]).
    int32_t *col_clique_beg;  // num_cols + 1 used
    int32_t *col_clique_ind;
};

// A column whose bounds have met (range at most 1e-10) leaves the model
// when its largest coefficient times the range stays below FeasibilityTol:
// fixed at 0 when the bounds enclose it within 1e-10, else at the bound its
// cost prefers (the upper one for a cost of 0); *fixed tells.  0; 3 when
// the bounds cross by more than FeasibilityTol (infeas.col set); or the
// code of the fixing.
int presolve_fix_met_col(Env *env, PresolveModel *pm, int32_t j, bool *fixed);

// Releases the arrays and zeroes the record (a zeroed record is accepted).
void presolve_cliques_free(Env *env, PresolveCliques *cliques);

// Bits of a listed row's flag: a clique was taken from the row, and pair
// cliques were derived through it (so that a reduction that replaces the
// row must not rest on them).
enum : char { CLIQUES_TAKEN = 1, CLIQUES_DERIVED = 2 };

// Scans rows rows[0 .. count - 1] (rows null: rows 0 .. count - 1) for
// cliques; with want_exact also the SOS sets of type 1 and, unless
// binaries_only, the pair cliques that equalities and SOS sets imply.
// binaries_only: only binary columns become members.  The rows examined
// that are not wholly one clique go to listed_rows (room for count
// entries), with listed_flags[i] (may be null) holding the bits above,
// 0 when no clique came from the row; *num_listed and *max_listed_len receive their
// number and their greatest current length.  *cliques is filled (zeroed
// first; everything zero when no clique is found).
// 0; 3 when a column's bounds cross by more than FeasibilityTol (infeas.col
// set); 10001 (nothing returned); or the code of the column fixing.
int presolve_extract_cliques(Env *env, PresolveModel *pm, int32_t count, const int32_t *rows,
                             int binaries_only, int want_exact, int32_t *listed_rows,
                             char *listed_flags, int32_t *num_listed, int32_t *max_listed_len,
                             PresolveCliques *cliques);

// The cover of one row by cliques: the caller's arrays, sized for the
// row's current length (beg: one more), and the results.
struct RowCliqueCover {
    char *sense;        // per covering clique
    int32_t *exact;     // per covering clique; may be null
    int32_t *beg;       // covering clique k: entries beg[k] .. beg[k + 1] - 1
    int32_t *ind;       // covered literals, then (with activities) the uncovered columns
    double *val;        // the row's coefficient of each
    // Per covering clique, the smallest (at most 0) and largest (at least
    // 0) move of a member away from its base; null: no activities.
    double *min_move;
    double *max_move;

    int32_t num_cover;
    // Entries written to ind/val: the covered ones, then (with
    // activities) the uncovered ones.
    int32_t num_entries;
    // With activities and at least one covering clique: the row's maximum
    // and minimum activity when at most one member of each covering clique
    // leaves its base (infinite terms left out; the row's infinity counts
    // tell), and 1 when the magnitudes summed on that side stay below 1e7.
    double max_act;
    double min_act;
    int32_t min_safe;
    int32_t max_safe;
};

// Covers the row's entries greedily by the cliques holding most of its
// uncovered columns.  counts: one zero per clique, zero again on return;
// touched: room for one entry per clique.  Uses scratch.dim_zero_f64 (zero on
// entry and on return).  Stops at the timer's limit (timer may be null)
// or after 1e8 scan steps with the cover found so far.
void presolve_row_clique_cover(PresolveModel *pm, Env *env, Timer *timer, int32_t row,
                               const PresolveCliques *cliques, int32_t *counts, int32_t *touched,
                               RowCliqueCover *cover);
