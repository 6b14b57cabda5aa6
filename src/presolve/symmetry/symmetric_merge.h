// Columns identified with each other through the symmetry record of the
// MIP search that the main presolve runs for.
#pragma once

#include <cstdint>

#include "model/model_hooks.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// Applies the entries of kinds 3, 4 and 5 of the record.  Kinds 3 and 4,
// pair by pair in entry order: the second column of a pair is replaced by
// the first (REDREC_SUBST_COL, its cost joins the first's), every row that
// holds the replaced column is removed and every SOS set holding it is
// dropped; entries that overlap an earlier one on both sides are dropped
// first (kind 0).  Kind 5: all paired columns of an entry are made equal,
// each column substituted by the root of its class through
// presolve_substitute; with general constraints
// present an entry whose first column of some pair is used by one is
// dropped.  Paired columns get the intersection of their boxes; an entry
// with a pair of disjoint boxes, or a column that has left the model, is
// not applied.  A column is only replaced by one whose type implies its
// own, and kinds 3 and 4 replace no column with quadratic, piecewise-linear,
// semi-continuous, general-constraint or nonlinear roles.  Entries with a
// column outside the model are dropped.  *out receives the number of
// columns presolve_substitute substituted.  With keep_activity 0 the
// activity data are left for the caller to recompute, else they are
// current on return.  0, 10001, or the code of the record writer or of
// presolve_substitute (with its count).
int presolve_merge_symmetric_cols(PresolveModel *pm, Env *env, MipSymmetryData *sym,
                                  int keep_activity, int32_t *out);
