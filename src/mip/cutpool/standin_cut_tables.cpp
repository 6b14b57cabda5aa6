// Stand-ins for the table builders of the cut loop until they exist: no
// variable-bound expression and no GUB table, so the separators that read
// them get none.
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/gub_table.h"
#include "mip/cutpool/variable_bound_tables.h"

int build_variable_bound_tables(MipSearch *search, const double *x, int32_t mode,
                                const int32_t *best_lower, const int32_t *best_upper,
                                VarBoundTables *tables) {
    (void)search;
    (void)x;
    (void)mode;
    (void)best_lower;
    (void)best_upper;
    tables->packed_int = nullptr;
    tables->packed_val = nullptr;
    return 0;
}

int classify_rows_for_cuts(Model *model, const int32_t *best_lower, const int32_t *best_upper,
                           const char *types, const double *lb, const double *ub,
                           const double *rhs, GubTable **out) {
    (void)model;
    (void)best_lower;
    (void)best_upper;
    (void)types;
    (void)lb;
    (void)ub;
    (void)rhs;
    *out = nullptr;
    return 0;
}

void gub_table_free(Env *env, GubTable **table) {
    (void)env;
    if (table != nullptr) *table = nullptr;
}
