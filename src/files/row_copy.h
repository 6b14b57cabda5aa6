// The row-wise matrix a writer walks, without building the model's own
// derived copy: a writer only reads the model.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct ModelData;

// Row i's entries are col/coef[beg[i] .. end[i]) (stored coefficients, in
// column order).  The arrays are the model's row-wise copy when it has one,
// else the record's own, freed with it.
struct RowCopy {
    const int64_t *beg;
    const int64_t *end;
    const int32_t *col;
    const double *coef;
    EnvArray<int64_t> own_beg;
    EnvArray<int64_t> own_end;
    EnvArray<int32_t> own_col;
    EnvArray<double> own_coef;
};

// Points rows at the model's row-wise copy, or builds one from the
// column-wise matrix.  0 or 10001.
int row_copy_load(Env *env, const ModelData *d, RowCopy *rows);
