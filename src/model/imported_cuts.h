// The imported-cut block of a model (Model::imported_cuts): rows received
// from another search, kept until the model's next MIP search loads them.
#pragma once

#include <cstdint>

struct Model;

// Frees the block's arrays and clears count, to_lp and rejected; a model
// without rows is left as it is.
void imported_cuts_free(Model *model);

// Whether row k of count received rows may be read and used over columns
// 0 .. ncols - 1.  The rows' entries are ind/val[0 .. begins[count]): the
// row's begins must satisfy 0 <= begins[k] <= begins[k + 1] <=
// begins[count], its sense must be '<', '=' or '>', its right-hand side
// and every coefficient finite, and every column index in [0, ncols).
// Only begins[0 .. count], the row's own entries and senses[k], rhs[k]
// are read, and the entries only once the begins passed.  1 or 0.
int imported_row_valid(int32_t count, const int32_t *begins, const int32_t *ind,
                       const double *val, const char *senses, const double *rhs, int32_t k,
                       int32_t ncols);
