// What the LP driver and the special simplex methods keep on a model: the
// simplex workspace, in-place scaling of the model data, the sparse
// row-shift vector of a stored basis and the piecewise-linear objective
// data.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct PwlPending;

// The simplex workspace of a model.  The LP driver extends it; the model
// store only frees it.
struct SimplexWork {
    Model *model;  // the model whose environment allocated the workspace
};

// A sparse vector: count entries of (index, value).
struct SparseVector {
    int32_t count;
    int32_t *index;
    double *value;
};

// Frees the workspace with its sub-records and clears the pointer.
void simplex_work_free(SimplexWork **handle);
// Undoes in-place scaling of the model data; with mode 0 and no request to
// keep the saved scaling it also frees the workspace with its model-data
// copy, sets the objective scale to 1 and frees the saved scaling.
void model_unscale(Model *model, int mode);
void sparse_vector_free(Env *env, SparseVector **handle);

// Piecewise-linear objective.
// Releases the per-variable point arrays and the derived segment arrays,
// takes pwl_obj_con out of obj_con and clears the counters.
void pwl_free_model_data(Env *env, ModelData *data);
void pwl_pending_free(Env *env, PwlPending **handle);
// Grows the per-variable arrays of a pending record to n variables.
int pwl_pending_grow(Env *env, PwlPending *pwl, int32_t n);
