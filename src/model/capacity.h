// Capacity growth of the model data for the model update, and the lookup of
// the matrix entries that buffered coefficient changes refer to.
//
// The update decides when to grow and by how much; these routines decide
// which arrays follow a capacity and what their new slots hold.  Every fill
// equals the value the array's getter reports for an element that never had
// a value, so an element reads the same whether its slot came from the
// array's creation or from a later growth.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct PendingTriplets;

// Grows (or shrinks) every per-variable array of the model and its model
// data to new_cap entries and sets cap.cols.  0 or 10001; on failure the
// arrays grown so far keep their new size and cap.cols its old value.
int grow_col_capacity(Model *model, int32_t new_cap);

// The same for the per-constraint arrays and cap.rows.
int grow_row_capacity(Model *model, int32_t new_cap);

// For each change j of `changes` whose constraint index is 0 or more, writes
// to position[j] the place in row_ind/coef of the existing entry (constraint,
// variable), or -1 when the variable's column has no entry in that row.
// Changes with a negative constraint index are skipped.  0 or 10001.
int locate_coef_changes(ModelData *data, Env *env, const PendingTriplets *changes,
                        int64_t *position);
