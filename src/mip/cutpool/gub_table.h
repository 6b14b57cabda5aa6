// The GUB table of a cut round: the rows of the search's model that are
// generalized upper bounds over binary literals, as literal lists, and for
// each column the GUB rows that hold it.  The cut loop builds it when the
// GUB cover class is on and hands it to the GUB cover separator and the
// aggregation family; it is read-only for them.
#pragma once

#include <cstdint>

struct Env;
struct GubTable;
struct Model;

// Classifies the rows of model (the search's model) with the node bounds
// lb, ub and the model's right-hand sides rhs, and sets *out to a new
// table, or to null when the model has no rows, no GUB row or no mixed row.
// 0, or 10001 with *out null.
int classify_rows_for_cuts(Model *model, const int32_t *best_lower, const int32_t *best_upper,
                           const char *types, const double *lb, const double *ub,
                           const double *rhs, GubTable **out);
// Frees the table's arrays, then the record; clears the pointer.
void gub_table_free(Env *env, GubTable **table);
