// Small routines of the main presolve loop: the column-type and bound
// check that opens every run, the integer-to-binary retyping of the quick
// loop, and two tests on the result (linearizable quadratic constraints,
// the presolved model's coefficient statistics).
#pragma once

#include <cstdint>

struct Env;
struct PresolvePassTable;
struct Model;
struct PresolveModel;

// Rounds the bounds of the n integer and binary columns inward to
// integers (within the working model's settings.int_feas_tol), makes integer
// columns of bounds [0, 1] binary, and turns a column fixed at a value
// that is not integral but within the tolerance of one continuous.
// Counts load.num_integer and load.num_binary.  3 at the first column that can take
// no integral value (its index in infeas.col; later columns untouched),
// else 0.
int presolve_check_col_types(PresolveModel *pm, int32_t n, double *lower, double *upper,
                             char *types);

// Makes every live integer column of the pending list with bounds exactly
// [0, 1] binary (marked changed, counted in counts.col_transforms).  Returns the
// number of pending columns examined.
int32_t presolve_int_to_binary(PresolveModel *pm);

// 1 when one of the working model's quadratic constraints can be
// linearized (the passes' qc_linearizable_one accepts it), else 0; 0 when
// this build has no such test.
int presolve_qconstrs_linearizable(Env *env, PresolveModel *pm);
int presolve_qconstrs_linearizable_with(Env *env, PresolveModel *pm,
                                        const PresolvePassTable *passes);

// Makes sure the model's coefficient statistics are computed (the
// model's cache, model/coef_stats.h); 0 or 10001.
int presolve_coef_stats(Model *model);
