// The array form of the presolve working model's matrix: compressed
// row-wise and column-wise copies, built from the model data (the loader in
// array mode) or from the linked lists, and the linked lists rebuilt from
// them in fresh node storage.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct PresolveModel;

// Builds both array forms from the model data's column-wise matrix: entries
// of magnitude 1e-13 or less are left out, '>' rows negated unless the
// model data hold them so (gt_sign -1).  row_count (num_rows + 2 entries,
// zero) receives the entries of each row in its first num_rows entries and
// *kept the number of entries; sets the structure code.  0 or 10001.
int presolve_arrays_from_model(Model *model, const ModelData *data, PresolveModel *pm,
                               double gt_sign, int64_t *row_count, int64_t *kept);

// Rebuilds both array forms from the linked lists (live entries only).  0
// or 10001 (the old arrays stay).
int presolve_linked_to_arrays(Env *env, PresolveModel *pm);

// Builds fresh linked lists from the column-wise arrays in a new node block
// (with a slack of free nodes); the old node storage, its free and deferred
// lists are released.  0 or 10001 (the old lists stay).
int presolve_arrays_to_linked(PresolveModel *pm, Env *env);
