// Dense-column selection for the barrier's normal matrix.
//
// One column of A with many nonzeros fills a dense block of A D A'.
// dense_columns_select picks such columns before the normal-matrix graph is
// built and ordered: they are left out of the sparse product and handled
// apart, each as one extra row of the factor after the m constraint rows.
// Besides the model's columns it judges the barrier's cone columns (one
// rank-one column per second-order cone, whose row pattern is the union of
// the rows of the cone's columns).
//
// Two ways of choosing exist.  By length (the default): long columns are
// dense outright, with thresholds derived from the distribution of the
// lengths; among the shorter candidates the longest are added while the
// fill they would cause in the normal matrix outweighs the cost of
// handling them apart.  KEST_PAR_BARDENSETHRESH (a fixed length threshold)
// and KEST_PAR_BARDENSECOUNT (a wanted number of dense columns) override
// the derived thresholds, and a model with fewer than 1000 rows has no
// dense columns.  By separation (when the record's dense-separation
// setting is 1 and there are no cones): a vertex separator of the
// bipartite graph of rows and columns is computed by the graph
// partitioner, and its columns are the dense ones, so that the remaining
// columns split the rows into two independent blocks (plus the rows of the
// separator).
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct Model;

// The cone data of the barrier that the selection reads: per column its
// cone or -1 (null without cones), each cone's first column, and each
// cone's row pattern rows[pattern_beg[c] .. pattern_beg[c + 1]).
struct DenseConeData {
    int32_t num_cones;
    const int32_t *col_cone;
    const int32_t *cone_first;
    const int64_t *pattern_beg;
    const int32_t *pattern_row;
};

// The selection: the barrier's fields for its dense columns.  col_index
// (NumVars entries) and cone_index (num_cones entries) belong to the
// caller; list is allocated here from the model's environment and freed
// by dense_columns_clear.
struct DenseColumns {
    DenseConeData cones;
    // Position of each column in the list, or -1; -2 marks the first column
    // of each cone, which is never selected.
    int32_t *col_index;
    // Position of each cone column in the list, or -1.
    int32_t *cone_index;
    // Entry d: the column with position d, or NumVars + cone for a cone
    // column.
    int32_t *list;
    int32_t count;
    int32_t cone_count;  // how many entries are cone columns
    // The dense-separation setting: -1 undecided, 0 off, 1 on.  The barrier
    // starts it at KEST_PAR_BARDENSESEP and the ordering may decide it;
    // the selection only reads it.
    int32_t dense_sep;
};

// Selects the dense columns of the model (its column-wise matrix and
// row-wise copy, which is built when missing): by separation when
// dense_sep is 1 and there are no cones, by length otherwise.  The
// separation's random state starts at the Seed parameter, so equal seeds
// select equal columns.  Returns 0, 10001 (the scratch, the row-wise copy,
// the partitioner or the list cannot allocate; the record may hold a
// partial selection, which dense_columns_clear drops), 10002 for a missing
// model or array, or 10003 for a negative cone count, a cone index outside
// the cones, or a model too large for the separation's graph (an error of
// the partitioner is passed on).  A limit reached during the fill estimate
// is stored in the model's status word and the routine returns 0 with the
// selection unfinished.
int dense_columns_select(Model *model, DenseColumns *dense, WorkCounter *counter);

// Drops a selection: frees the list, sets every position per column and per
// cone to -1 and both counts to 0.
void dense_columns_clear(Model *model, DenseColumns *dense);
