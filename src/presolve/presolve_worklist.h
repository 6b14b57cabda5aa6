// The change tracker of a PresolveModel: which rows and columns changed
// since the passes last looked at them.
//
// This holds the sizes and the per-row and per-column change marks that
// the working model's growth keeps in step; the pending lists and their
// sets are added with the passes that read them.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

struct PresolveWorklist {
    int32_t num_rows;
    int32_t num_cols;
    int32_t row_capacity;
    int32_t col_capacity;
    uint8_t *row_changed;  // 1 when the row changed; zero for new rows
    uint8_t *col_changed;
};

// Builds the tracker for the model's current rows and columns (nothing
// marked) and stores it in pm->worklist; 0 or 10001 (pm->worklist null).
int presolve_worklist_create(Env *env, PresolveModel *pm);
// Frees the tracker and nulls the pointer; null accepted.
void presolve_worklist_free(PresolveWorklist **handle, Env *env);
// Room for n more rows (columns), unmarked; the capacity doubles or grows
// to the need.  n <= 0 changes nothing.  0 or 10001 (sizes unchanged).
int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n);
int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n);
