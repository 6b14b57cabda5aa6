// Symmetry detection by colour refinement (symmetry_detect.h).
#include "mip/symmetry_detect.h"

// Sets the outputs to an empty result and returns 0: both cell counts and the code become 0 and
// the four array pointers null, whatever the arguments. An output passed as null is skipped.
// Nothing is allocated, so the caller has no array to free after this call.
int detect_symmetry(Env *, PresolveModel *, int32_t, int32_t, const int64_t *, const int32_t *,
                    const int32_t *, const double *, const double *, const double *,
                    const double *, const double *, const double *, const char *,
                    const int32_t *, const int32_t *, const char *, const int32_t *, int, double,
                    int32_t, int32_t, double, int32_t *num_col_cells, int32_t **col_cell,
                    int32_t **col_order, int32_t *num_row_cells, int32_t **row_cell,
                    int32_t **row_order, int32_t *code, WorkCounter *) {
    if (num_col_cells != nullptr) *num_col_cells = 0;
    if (col_cell != nullptr) *col_cell = nullptr;
    if (col_order != nullptr) *col_order = nullptr;
    if (num_row_cells != nullptr) *num_row_cells = 0;
    if (row_cell != nullptr) *row_cell = nullptr;
    if (row_order != nullptr) *row_order = nullptr;
    if (code != nullptr) *code = 0;
    return 0;
}
