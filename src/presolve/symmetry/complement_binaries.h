// Binary columns complemented or split so that columns equal up to
// complementation share one orientation, for the symmetry detection of the
// MIP search, which sees x in one place and 1 - x in another as different.
//
// Every binary column without structure flags gets a class by the signs of
// its cost and coefficients: 1 (prefers 0: positive cost, or more positive
// than other entries), 2 (the opposite), 3 (zero cost, as many positive
// entries as others: balanced).  Rows and then columns are hashed with the
// classes' orientation, and the columns are grouped by a hash table over
// signed indices (c for x_c, ~c for 1 - x_c).  Then
// - a column whose group was entered the other way round is complemented:
//   x = 1 - x' (a REDREC_COL_AFFINE record (c, 1, -1) maps it back);
// - a balanced column equal to its own complement, and the balanced
//   columns of its group, are split: a new binary x' takes the entries of
//   x that are not positive (negated, the right-hand sides moved) and a new
//   row x + x' = 1 ties the two.  The new column and row are not mapped
//   back: postsolve reads x.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The pass; sets pm->symmetry_result to the number of split columns.  Does
// nothing (0) for a model with a quadratic objective or with records in
// primal-only form (load.dual_postsolve_lost).  0, or 10001 (or a primitive's
// code) with the columns rewritten before the failure kept and the model
// consistent.
int presolve_complement_binaries(Env *env, PresolveModel *pm);

// The hash-table callbacks over signed column indices (owner: the pass's
// record): the column hash of an index, and 0 when a stored index and a
// probe are equal (same hash, same length, objectives within 1e-10 as
// read in their orientation).
int32_t presolve_symm_col_hash(void *owner, int32_t index, const void *probe_data);
int32_t presolve_symm_col_compare(void *owner, int32_t stored, int32_t probe,
                                  const void *probe_data);

