// Symmetry of the presolve working model: the symmetry detection
// (symmetry_detect.h) on the live part of the model and, when asked, the
// merge of every cell of interchangeable columns into its smallest column.
//
// A merged column is substituted by its representative (x_j = x_rep, a
// REDREC_SUBST_COL record each, so that postsolve gives every member the
// representative's value) after a REDREC_SYMMETRY record per cell; once
// the columns of every cell are one, the rows of a row cell are copies of
// each other and all but the first are dropped.  Only an exact partition
// (codes 1 and 2) is applied: keeping the members of a cell equal keeps an
// optimum there, since the cells are equitable (and the integer cells
// independent blocks).
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Runs the detection with the reduction factor, pass limit and work limit
// (counter units, 1e100 or more: none) given, on the presolve's counter,
// with its progress line and stop test.  *code receives the detection's
// result code (0, -2, 1, 2 or -1).  With apply set and a code of 1 or 2
// the cells are merged as above.
//
// The column-wise matrix handed to the detection has no dead entries: in
// the array form (arr.mode 1) the model's own column arrays are
// compacted in place first (each live column keeps its live entries in
// order; columns stay contiguous); in the linked form a copy is made.
// The merge needs the linked form: with apply set on the array form the
// call returns 10003 before anything changes.
//
// Returns 0; 10001 when memory runs out (the model unchanged but for the
// compaction); 10002 for a null argument; -1 when the presolve's work
// budget was used up during the detection, or the limit status of the
// stop test (9, 11, 16, 17) — nothing is applied then; or the code of the
// substitution (no row is dropped; the cells' records stay once it has
// substituted a column, and go with everything else when it has not).
int presolve_symmetry(Env *env, PresolveModel *pm, double factor, int32_t pass_limit,
                      double work_limit, int32_t apply, int32_t *code);
