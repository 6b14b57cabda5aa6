// Assembly of the normal-equations matrix A Theta A^T (normal_matrix.h), one
// panel at a time, straight into the panel's dense block and its storage
// rows.
//
// The model is the caller's copy with its rows in factor order: the
// column-wise matrix with each column's rows ascending, its row-wise copy,
// and the senses.  The regular part is A Theta A^T plus theta of each
// inequality row's slack on the diagonal; each dense column (and each dense
// cone) is an extra row at position regular_dim + k holding its
// coefficients, with minus its reciprocal scaling on the diagonal; each
// sparse cone column is assembled like a column of A.  Column groups add
// their part as one dense product per group.
#pragma once

#include <cstdint>

struct Model;
struct NormalMatrix;
struct CholeskyFactor;

// The checks a run makes once before the panels are assembled: every array
// the assembly reads is there (10002), and the sizes, indices, sorted rows,
// entry maps and column groups fit the factor (10003).  0 otherwise.
int normal_assembly_check(const Model *model, const NormalMatrix *normal, const CholeskyFactor *f);

// Fills the lower triangle of the w x w dense block of the fresh panel p
// (row-major, leading dimension w) and its storage rows below the block;
// map is the relative map of the panel's rows (built), map2 the second
// dim-entry scratch map, scratch the thread's scratch block (the
// accumulator from double element 115,200 all zero between uses, and left
// so).  Computes in double in both builds.  0, or 10003 for an entry outside
// the analysed pattern (the accumulator is then cleared again).
int assemble_normal_panel(const Model *model, const NormalMatrix *normal, const CholeskyFactor *f,
                          int32_t p, const int32_t *map, int32_t *map2, double *blk, double *st,
                          double *scratch);
int assemble_normal_panel(const Model *model, const NormalMatrix *normal, const CholeskyFactor *f,
                          int32_t p, const int32_t *map, int32_t *map2, float *blk, float *st,
                          double *scratch);

// Adds the products of the column groups listed for panel p into its block
// and storage rows (computed in double with DGEMM).  0 or 10003.
int assemble_column_groups(const Model *model, const NormalMatrix *normal, const CholeskyFactor *f,
                           int32_t p, const int32_t *map, int32_t *map2, double *blk, double *st,
                           double *scratch);
int assemble_column_groups(const Model *model, const NormalMatrix *normal, const CholeskyFactor *f,
                           int32_t p, const int32_t *map, int32_t *map2, float *blk, float *st,
                           double *scratch);

// Adds row j's cone-column entries to the accumulator acc (dim doubles);
// map is the relative map of the panel holding j.  0 or 10003 for a row
// outside the panel's row list.
int assemble_extra_entries(const NormalMatrix *normal, const CholeskyFactor *f, int32_t j,
                           const int32_t *map, double *acc);
