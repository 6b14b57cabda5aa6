// Proof rows of the LP-based bound tightening, kept for the search.
//
// When the tightening LP (the root relaxation with an objective cutoff row
// c x <= a) proves a tighter bound of a column, its duals combine the
// model's rows and the cutoff row, entered with multiplier b, into a valid
// row sum a_j x_j <= rhs.  Each such row is strengthened into a derived
// row that still holds the column and kept in the derived row store
// (learned_rows[0], id = the column), where node propagation re-derives
// the bound.  A row with b != 0 depends on the cutoff: it is kept as well
// in the cutoff row store (learned_rows[1]) with the cutoff term taken out
// of its right-hand side and b in search->parts.cutoff_multipliers, and
// the derived rows built from it (tag 1) are rebuilt with the incumbent
// value whenever that improves.
//
// The routines of the tightening's own loop (choosing the next column,
// applying a bound, compacting a proof row) live here too.
#pragma once

#include <cstdint>

struct BoundTighteningWork;
struct Env;
struct MipNode;
struct MipSearch;
struct WorkCounter;

// Rebuilds the cutoff-dependent rows of the derived row store with the
// incumbent objective z (mip_incumbent_obj) when z is below the value they
// were last built with: the rows of tag 1 go, and every row of the cutoff
// row store comes back with right-hand side rhs + b z.  Nothing without
// cutoff rows.  0, 10001, or the first error of a step; after an error the
// last cutoff value is left as it was.
int learned_rows_update_for_incumbent(Env *env, MipSearch *search, WorkCounter *work);

// A row sum val[k] x[ind[k]] <= rhs proving a bound of column id, to be
// staged in the derived row store with tag (and the store merged when
// merge is nonzero); scratch holds one double per column.
struct LearnedRowDraft {
    int32_t len = 0;
    int32_t *ind = nullptr;
    double *val = nullptr;
    double rhs = 0.0;
    int32_t tag = 0;
    int merge = 0;
    int32_t id = -1;
    double *scratch = nullptr;
};

// Strengthens the draft's row over the search domain's bounds, scales it
// and drops its tiny entries, and stages it in the derived row store; a
// row that keeps fewer than two entries or no longer holds column id is
// dropped.  The draft's ind and val are overwritten.  0, 10001 or the
// error of the strengthening.
int learned_rows_derive_and_add(Env *env, MipSearch *search, const LearnedRowDraft *draft,
                                WorkCounter *work);

// Picks the next column to tighten and prunes the candidate lists (slots
// below 0 are empty).  lower_list holds columns whose lower bound is to be
// raised (direction +1), upper_list those whose upper bound is to be
// lowered (direction -1).  With an LP point x, a column with an infinite
// bound on its side goes first; otherwise the one whose value lies nearest
// the middle of its domain relative to its width, and a column whose value
// sits within t times the width of the bound to tighten, or whose domain
// is narrower than 1e-6, leaves its list.  Without x the first entry of
// the lower list, then of the upper list.  *column is -1 when none is
// left; the chosen slot becomes -1.
void bound_tightening_pick_candidate(int32_t *lower_list, int32_t *lower_count,
                                     int32_t *upper_list, int32_t *upper_count, const double *lb,
                                     const double *ub, const double *x, double t,
                                     int32_t *column, int32_t *direction, WorkCounter *work);

// Applies the bound value an LP gave for column (sense '<' new upper bound,
// '>' new lower bound) as a global bound change, rounded for a column of
// type 'I' with IntFeasTol, when it tightens the search domain's bound;
// values beyond 1e8 in magnitude are not applied.  *applied grows by one
// when the change took effect at once; *reduction is the share of the
// domain cut away (0 when nothing was applied).  0 or the error of the
// bound change.
int bound_tightening_apply_bound(MipNode *node, int32_t column, char sense, double value,
                                 char vtype, int32_t *applied, double *reduction,
                                 WorkCounter *work);

// Reads the proof row's coefficients from the dense array (marking each
// column read with 1e-200) and keeps the entries whose coefficient is set
// and nonzero; returns the new length.
int32_t bound_tightening_compact_row(BoundTighteningWork *bt, WorkCounter *work);

// Keeps the compacted proof row of column's bound, built with cutoff value
// a and cutoff multiplier b: in the cutoff row store when b != 0, and
// strengthened in the derived row store.  Rows that are long (more than a
// quarter of the columns while OBBT is below 3), empty, without a
// coefficient above 0.001 or with one above 1e8 are not kept.  0, 10001
// or the error of the strengthening.
int bound_tightening_store_proof_row(BoundTighteningWork *bt, double a, double b, int32_t column,
                                     WorkCounter *work);
