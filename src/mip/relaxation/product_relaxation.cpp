// The product-term map of a search and the per-relaxation node refresh.
#include "mip/relaxation/product_relaxation.h"

#include "runtime/errors.h"

int product_map_create(Env *, ProductTermMap **map, int32_t) { *map = nullptr; return ERR_NOT_SUPPORTED; }
void product_map_free(Env *, ProductTermMap **map) { if (map) *map = nullptr; }
int product_map_grow_rows(Env *, ProductTermMap *, int32_t) { return ERR_NOT_SUPPORTED; }
int product_map_build(Env *, MipSearch *, WorkCounter *) { return 0; }
int product_map_add_adaptive_rows(Env *, NodeRelaxation *, MipSearch *, WorkCounter *) { return 0; }
int product_map_append(Env *, ProductTermMap *, const ProductTermEntry *) { return ERR_NOT_SUPPORTED; }
int product_map_add_product(Env *, ProductTermMap *, const MipSearch *, int32_t, int32_t, int32_t) { return ERR_NOT_SUPPORTED; }
int product_map_add_function(Env *, ProductTermMap *, int32_t, int32_t, int32_t) { return ERR_NOT_SUPPORTED; }
int product_map_add_adaptive(Env *, ProductTermMap *, const MipSearch *, int32_t, double, double, double, int32_t, int32_t, int32_t, char, double) { return ERR_NOT_SUPPORTED; }
int product_map_build_column_index(Env *, ProductTermMap *, const MipSearch *, WorkCounter *) { return 0; }
int32_t product_map_count(const ProductTermMap *) { return 0; }
int32_t product_map_entry_kind(const ProductTermMap *, int32_t) { return -1; }
void product_map_entry_info(const ProductTermMap *, int32_t, int32_t *, int32_t *, int32_t *, double *) {}
int32_t product_map_entry_index(const ProductTermMap *, int32_t) { return -1; }
const int64_t *product_map_column_starts(const ProductTermMap *) { return nullptr; }
int product_map_has_row(const ProductTermMap *, int32_t) { return 0; }
int product_row_relax_loose(const ProductTermMap *, const NodeRelaxation *, int32_t) { return 0; }
int product_row_relax_changed(const ProductTermMap *, const NodeRelaxation *, int32_t) { return 0; }
int product_relax_create(Env *, ProductRelaxation **relax, const MipSearch *, WorkCounter *) { *relax = nullptr; return 0; }
int product_relax_create_empty(Env *, ProductRelaxation **relax, int32_t) { *relax = nullptr; return 0; }
void product_relax_free(Env *, ProductRelaxation **relax) { if (relax) *relax = nullptr; }
void product_relax_mark_bounds(ProductRelaxation *, const ProductTermMap *, const double *, const double *, WorkCounter *) {}
void product_relax_mark_changes(ProductRelaxation *, const ProductTermMap *, int32_t, const int32_t *, const char *, const double *, WorkCounter *) {}
int product_relax_refresh(Env *, const ProductTermMap *, ProductRelaxation *, NodeRelaxation *, const MipSearch *, const double *, const double *, WorkCounter *) { return 0; }
int product_relax_queue_coef(Env *, ProductRelaxation *, int32_t, int32_t, double) { return ERR_NOT_SUPPORTED; }
int product_relax_queue_rhs(Env *, ProductRelaxation *, int32_t, double) { return ERR_NOT_SUPPORTED; }
int product_relax_flush(Env *, ProductRelaxation *, Model *, WorkCounter *) { return 0; }
int product_relax_node_refresh(NodeRelaxation *, const double *, const double *, WorkCounter *) { return 0; }
int product_row_redundant(const Model *, int32_t, const double *, const double *, WorkCounter *) { return 0; }
int product_row_factor_fixed(const Model *, int32_t, const double *, const double *) { return 0; }
int product_rows_relax_violation(Env *, MipWorker *, const double *, double *, WorkCounter *) { return 0; }
int product_map_count_violated(Model *, const MipSearch *, const double *, int32_t *count, double) { *count = 0; return 0; }
int product_rows_list_violated(const MipSearch *, const double *, const double *, const double *, NodeLpData *, int32_t, WorkCounter *) { return 0; }
int mip_nonlinear_row_senses(Env *, MipSearch *, WorkCounter *) { return 0; }
void add_product_term_locks(int32_t, const int32_t *, const int32_t *, const double *, double, const double *, const double *, int32_t *, int32_t *, WorkCounter *) {}
int nonlinear_row_forced_tight(int32_t, const int32_t *, const double *, int32_t, const int32_t *, const int32_t *, const double *, double, const double *, const double *, const char *, const int32_t *, const int32_t *, WorkCounter *) { return 0; }
